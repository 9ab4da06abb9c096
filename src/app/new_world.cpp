// The new-world wizard: a hex map that zooms into each chosen hex, the shown step's prompt and input
// over it, the choices made so far (each a way back to its step), and the buttons that leave.
#include <cstdio>
#include <cstring>

#include "app/state.h"
#include "map/hex_map.h"
#include "map/pickers.h"
#include "protocol/protocol.h"

namespace {

constexpr f32 SUMMARY_FROM_RIGHT = 250;
constexpr f32 TOP_Y = 24;
constexpr f32 PROMPT_Y = 80;
constexpr Vec2 SIDE_PICKER_AT = {16, 80};
constexpr Color NO_COLOR = {0, 0, 0, 0};
constexpr u32 NO_STEP = ~0u;

struct NewWorldStepRule {
    const char *prompt;
    // Redoing this step after going back leads on to the next one (a changed hex needs its value
    // chosen again, a changed place its name) instead of straight back to the furthest step.
    u8 redoLeadsOn;
};

const NewWorldStepRule NEW_WORLD_STEPS[NEW_WORLD_STEP_COUNT] = {
    {"Name your World (TAB to finish)", 0},
    {"Choose Starting Campaign Hex's Climate", 0},
    {"Choose your starting Domain Hex", 1},
    {"Is the Domain Hex inhabited?", 0},
    {"Choose your starting Adventure Hex", 1},
    {"Choose Adventure Hex's topography", 1},
    {"Choose Adventure Hex's landscape", 0},
    {"Choose starting town location", 1},
    {"Name the starting town", 0},
    {"Choose starting dungeon location", 1},
    {"Name the starting dungeon", 0},
    {"You are ready to start playing!", 0},
};

// One map phase: the steps up to `lastStep` show the children of the hex chosen before them.
struct NewWorldPhase {
    u32 lastStep;
    u32 level; // map level shown, which gives the size of a child hex
    u8 hoverDisabled;
    u32 NewWorldWizard::*parentValue; // colours the parent outline; null: no outline
    const Rgba *parentColors;
    u32 parentColorCount;
    const Rgba *palette;
    u32 paletteCount;
    HexPaletteIndexFn paletteIndexOf;
    Xyz NewWorldWizard::*selected; // the hex chosen in this phase; null: none
    u32 selectStep;                // the step that chooses it; raised after it
};

const NewWorldPhase NEW_WORLD_PHASES[] = {
    {NEW_WORLD_STEP_CLIMATE, MAP_LEVEL_WORLD, 1, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, NO_STEP},
    {NEW_WORLD_STEP_HABITATION, MAP_LEVEL_CAMPAIGN, 0, &NewWorldWizard::climate, CLIMATE_COLORS,
     CLIMATE_COUNT, INHABITATION_COLORS, HABITATION_COUNT, chooseDomainHexColor, &NewWorldWizard::domainCoord,
     NEW_WORLD_STEP_DOMAIN_HEX},
    {NEW_WORLD_STEP_FLORA, MAP_LEVEL_DOMAIN, 0, &NewWorldWizard::habitation, INHABITATION_COLORS,
     HABITATION_COUNT, ELEVATION_COLORS, ELEVATION_COUNT, chooseAdventureHexColor,
     &NewWorldWizard::adventureCoord, NEW_WORLD_STEP_ADVENTURE_HEX},
    {NEW_WORLD_STEP_READY, MAP_LEVEL_ADVENTURE, 0, &NewWorldWizard::flora, FLORA_COLORS, FLORA_COUNT, nullptr,
     0, nullptr, nullptr, NO_STEP},
};

// A choice shown down the right side; clicking it clears it and shows `backTo`.
struct NewWorldChoice {
    u32 NewWorldWizard::*value;
    const char *const *strings;
    const Rgba *colors;
    u32 count;
    const LineGlyph *glyphs; // null: a colour swatch instead
    u32 backTo;
};

const NewWorldChoice NEW_WORLD_CHOICES[] = {
    {&NewWorldWizard::climate, CLIMATE_STRINGS, CLIMATE_COLORS, CLIMATE_COUNT, nullptr,
     NEW_WORLD_STEP_CLIMATE},
    {&NewWorldWizard::habitation, HABITATION_STRINGS, INHABITATION_COLORS, HABITATION_COUNT, nullptr,
     NEW_WORLD_STEP_DOMAIN_HEX},
    {&NewWorldWizard::elevation, ELEVATION_STRINGS, ELEVATION_COLORS, ELEVATION_COUNT, ELEVATION_SHAPES,
     NEW_WORLD_STEP_ADVENTURE_HEX},
    {&NewWorldWizard::flora, FLORA_STRINGS, FLORA_COLORS, FLORA_COUNT, nullptr, NEW_WORLD_STEP_FLORA},
};

// The town and the dungeon: a spot chosen on the adventure hex, then its name.
struct NewWorldPlace {
    u32 spotStep; // the name follows at spotStep + 1
    Vec2 NewWorldWizard::*pos;
    String NewWorldWizard::*name;
    const char *label;
};

const NewWorldPlace NEW_WORLD_PLACES[] = {
    {NEW_WORLD_STEP_TOWN_SPOT, &NewWorldWizard::townPos, &NewWorldWizard::townName, "Town Name"},
    {NEW_WORLD_STEP_DUNGEON_SPOT, &NewWorldWizard::dungeonPos, &NewWorldWizard::dungeonName, "Dungeon Name"},
};

// A value that must be there once the wizard is past `after`; when it is not, the wizard shows
// `redoFrom` instead. Going back to one choice and then jumping to the furthest step must never
// skip another choice that was cleared or no longer fits (a flora kept from another elevation).
struct NewWorldRequirement {
    u32 after;
    u32 redoFrom;
    bool (*missing)(const NewWorldWizard *w, const String *worldName);
};

const NewWorldRequirement NEW_WORLD_REQUIREMENTS[] = {
    {NEW_WORLD_STEP_WORLD_NAME, NEW_WORLD_STEP_WORLD_NAME,
     [](const NewWorldWizard *, const String *name) { return name->length == 0; }},
    {NEW_WORLD_STEP_CLIMATE, NEW_WORLD_STEP_CLIMATE,
     [](const NewWorldWizard *w, const String *) { return w->climate == 0; }},
    {NEW_WORLD_STEP_HABITATION, NEW_WORLD_STEP_DOMAIN_HEX,
     [](const NewWorldWizard *w, const String *) { return w->habitation == 0; }},
    {NEW_WORLD_STEP_ELEVATION, NEW_WORLD_STEP_ADVENTURE_HEX,
     [](const NewWorldWizard *w, const String *) { return w->elevation == 0; }},
    {NEW_WORLD_STEP_FLORA, NEW_WORLD_STEP_FLORA,
     [](const NewWorldWizard *w, const String *) {
         return terrainFromElevationAndFlora(w->elevation, w->flora) == TERRAIN_NULL;
     }},
    {NEW_WORLD_STEP_TOWN_NAME, NEW_WORLD_STEP_TOWN_NAME,
     [](const NewWorldWizard *w, const String *) { return w->townName.length == 0; }},
    {NEW_WORLD_STEP_DUNGEON_NAME, NEW_WORLD_STEP_DUNGEON_NAME,
     [](const NewWorldWizard *w, const String *) { return w->dungeonName.length == 0; }},
};

const NewWorldPhase *_newWorldPhaseOf(u32 viewStep) {
    for (const NewWorldPhase &phase : NEW_WORLD_PHASES)
        if (viewStep <= phase.lastStep) return &phase;
    return &NEW_WORLD_PHASES[0];
}

void _newWorldAdvance(NewWorldWizard *w) {
    newWorldStepAdvanceViewAndStep(&w->viewStep, &w->step);
    for (const NewWorldRequirement &r : NEW_WORLD_REQUIREMENTS) {
        if (w->viewStep > r.after && r.missing(w, &state.worldNameInput)) {
            w->viewStep = r.redoFrom;
            return;
        }
    }
}

void _newWorldGoBack(NewWorldWizard *w, u32 toStep) {
    w->viewStep = toStep;
    // A zoom still running would advance from the step just shown.
    state.animationStartFrame = 0;
}

char *_newWorldText(Arena *arena, String s) {
    char *out = (char *)arenaAlloc(arena, (u64)s.length + 1);
    if (s.length) memcpy(out, s.data, s.length);
    out[s.length] = 0;
    return out;
}

Vector2 _newWorldHexPixel(Vector2 centre, Xyz hex, f32 radius) {
    HexLayout layout = {radius, HEX_GAP, {}};
    return guiHexAxialToPoint(centre, &hex, &layout);
}

Vector2 _newWorldPlacePixel(const HexMapResult &map, Vec2 pos) {
    return Vector2{map.centre.x + pos.x * map.pixelsPerYard, map.centre.y - pos.y * map.pixelsPerYard};
}

// A self-sized button of `label` in the parchment look: its rectangle, then whether it was clicked.
IntRect _parchmentButtonRect(FrameContext *ctx, const char *label, f32 centreX, f32 y) {
    Vector2 text = guiMeasureText(label, &ctx->mainStyle);
    IntRect rect = mapPlacement(centreX - (text.x + 36) / 2, y);
    rect.width = (u32)(text.x + 36);
    rect.height = (u32)(text.y + 18);
    return rect;
}

bool _parchmentButton(FrameContext *ctx, const char *label, IntRect rect) {
    WidgetStyle look = {};
    look.textStyle = ctx->mainStyle;
    look.color = Color{0, 0, 0, 255};
    look.fillColor = PARCHMENT_COLOR;
    look.borderColor = DARK_PARCHMENT_COLOR;
    return guiButton(rect, label, &look);
}

// The name button of a place, centred over it, when it has a name and its name step is behind.
bool _newWorldPlaceButton(FrameContext *ctx, const NewWorldPlace &place, const HexMapResult &map,
                          char **label, IntRect *rect) {
    NewWorldWizard *w = &state.newWorld;
    String name = w->*place.name;
    if (name.length == 0 || w->viewStep <= place.spotStep + 1) return false;
    *label = _newWorldText(ctx->frameArena, name);
    Vector2 at = _newWorldPlacePixel(map, w->*place.pos);
    f32 height = guiMeasureText(*label, &ctx->mainStyle).y + 18;
    *rect = _parchmentButtonRect(ctx, *label, at.x, at.y - 32 - height);
    return true;
}

// A name field centred on `at`: its top there, or with `above` its bottom 20 pixels over it. Tab or
// Enter completes it only when it is not empty.
void _newWorldNameInput(FrameContext *ctx, String *name, const char *label, Vector2 at, bool above) {
    snprintf(ctx->label, sizeof(ctx->label), "%s: %.*s_", label, (int)name->length,
             name->data ? (const char *)name->data : "");
    Vector2 size = guiMeasureText(ctx->label, &ctx->mainStyle);
    f32 y = above ? at.y - 20 - size.y : at.y;
    WidgetStyle input = ctx->inputStyleFocused;
    UIInteraction typed = guiSimpleText(Vector2{at.x - size.x / 2, y}, label, name, &input);
    if ((typed.accepted || typed.submitted) && name->length > 0) _newWorldAdvance(&state.newWorld);
}

void _newWorldSend(const NewWorldWizard *w) {
    WireCreateWorld command = {};
    command.worldName = state.worldNameInput;
    command.climate = w->climate;
    command.habitation = w->habitation;
    command.terrain = terrainFromElevationAndFlora(w->elevation, w->flora);
    command.domainCoord = w->domainCoord;
    command.adventureCoord = w->adventureCoord;
    command.townPos = w->townPos;
    command.dungeonPos = w->dungeonPos;
    command.townName = w->townName;
    command.dungeonName = w->dungeonName;
    command.scales = NEW_WORLD_SCALES;
    sendCommandCreateWorld(&command);
}

} // namespace

bool newWorldStepAdvanceViewAndStep(u32 *viewStep, u32 *step) {
    if (*step >= NEW_WORLD_STEP_READY) *step = NEW_WORLD_STEP_READY;
    if (*viewStep > *step) *viewStep = *step;
    if (*viewStep == *step) {
        if (*step < NEW_WORLD_STEP_READY) {
            *viewStep += 1;
            *step += 1;
        }
    } else {
        *viewStep = NEW_WORLD_STEPS[*viewStep].redoLeadsOn ? *viewStep + 1 : *step;
    }
    return true;
}

void drawNewWorldScreen(FrameContext *ctx) {
    NewWorldWizard *w = &state.newWorld;
    guiEnsureWindowTitle(WINDOW_TITLE_NEW_WORLD);

    // The zoom after a pick: the 25th frame shows the next phase.
    f64 zoom = 0;
    bool zooming = false;
    if (state.animationStartFrame != 0) {
        u64 passed = state.frameNumber - state.animationStartFrame;
        if (passed == ZOOM_FRAMES) _newWorldAdvance(w);
        if (passed >= 1 && passed < ZOOM_FRAMES) {
            zooming = true;
            zoom = (f64)passed / (f64)ZOOM_FRAMES;
        } else {
            state.animationStartFrame = 0;
        }
    }

    const NewWorldPhase *phase = _newWorldPhaseOf(w->viewStep);
    f32 width = (f32)ctx->screen.width, height = (f32)ctx->screen.height;
    Vector2 windowCentre = {width / 2, height / 2};
    HexMapParams params = {};
    params.hexLayout = HexLayout{HEX_PIXEL_SIZE, HEX_GAP, {}};
    params.childrenAcross = 6;
    params.textStyle = ctx->mainStyle;
    params.hideMapScale = state.hideMapScale;
    params.hexWorldSize = scaleFromWorldScalesAtLevel(NEW_WORLD_SCALES, phase->level);
    params.hoverDisabled = phase->hoverDisabled || zooming;
    if (phase->parentValue) {
        params.drawParentHex = 1;
        params.confineToParent = 1;
        params.parentColor =
            mapTableColor(phase->parentColors, phase->parentColorCount, w->*phase->parentValue, NO_COLOR);
    }
    params.palette = phase->palette;
    params.paletteCount = phase->paletteCount;
    params.paletteIndexOf = phase->paletteIndexOf;
    params.paletteContext = w;
    Xyz *selected = phase->selected ? &(w->*phase->selected) : nullptr;
    params.selectedHex = selected;
    params.selectOnClick = selected && w->viewStep == phase->selectStep;
    params.raiseSelected = selected && w->viewStep > phase->selectStep;
    MapMark marks[2] = {};
    for (const NewWorldPlace &place : NEW_WORLD_PLACES) {
        if (w->viewStep == place.spotStep) params.showPointerPosition = 1;
        if (w->step > place.spotStep && w->viewStep != place.spotStep && phase->level == MAP_LEVEL_ADVENTURE)
            marks[params.markCount++] = MapMark{NULL_THING_REF, w->*place.pos};
    }
    params.marks = marks;

    if (zooming && selected) {
        f64 scale = 1 + ZOOM_IN_GROWTH * zoom;
        params.hexLayout.radius = (f32)(HEX_PIXEL_SIZE * scale);
        Vector2 hex = _newWorldHexPixel(windowCentre, *selected, params.hexLayout.radius);
        params.panOffset =
            Vec2{(f32)((windowCentre.x - hex.x) * zoom), (f32)((windowCentre.y - hex.y) * zoom)};
        printf("new world zoom: t=%.2f scale=%.2f offset=(%.1f, %.1f) hex=(%.1f, %.1f) coord=(%d, %d, %d)\n",
               zoom, scale, params.panOffset.x, params.panOffset.y, hex.x, hex.y, selected->x, selected->y,
               selected->z);
    }

    IntRect whole = {0, 0, ctx->screen.height, ctx->screen.width};
    HexMapResult map = drawHexMap(ctx->frameArena, whole, nullptr, 0, &params);
    if (map.clicked) _newWorldAdvance(w);

    // The name buttons over the places take their clicks before the X under the pointer does.
    char *placeLabels[2] = {};
    IntRect placeRects[2] = {};
    bool placeShown[2] = {};
    bool overPlaceButton = false;
    for (u32 i = 0; i < 2; i++) {
        placeShown[i] = _newWorldPlaceButton(ctx, NEW_WORLD_PLACES[i], map, &placeLabels[i], &placeRects[i]);
        if (placeShown[i] && guiPointInRect(ctx->mouse, &placeRects[i])) overPlaceButton = true;
    }
    if (map.markClicked && !overPlaceButton) {
        for (const NewWorldPlace &place : NEW_WORLD_PLACES) {
            if (w->viewStep != place.spotStep) continue;
            w->*place.pos = map.mouseWorld;
            _newWorldAdvance(w);
            break;
        }
    }

    const char *prompt = NEW_WORLD_STEPS[w->viewStep].prompt;
    WidgetStyle scroll = {};
    scroll.textStyle = ctx->mainStyle;
    scroll.padding = ctx->scrollPadding;
    guiDrawScroll(prompt, Vector2{guiCenterText(prompt, &ctx->mainStyle).x - 8, PROMPT_Y}, &scroll);

    Vec2 sidePicker = SIDE_PICKER_AT;
    switch (w->viewStep) {
    case NEW_WORLD_STEP_WORLD_NAME:
        _newWorldNameInput(ctx, &state.worldNameInput, "Name", Vector2{width / 2, TOP_Y}, false);
        break;
    case NEW_WORLD_STEP_CLIMATE:
        if (u32 climate = drawClimatePicker(sidePicker, w->climate, ctx->mainStyle, nullptr)) {
            w->climate = climate;
            _newWorldAdvance(w);
        }
        break;
    case NEW_WORLD_STEP_HABITATION: {
        if (zooming) break;
        Vector2 hex = _newWorldHexPixel(Vector2{map.centre.x, map.centre.y}, w->domainCoord, HEX_PIXEL_SIZE);
        Vec2 at = habitationPickerAboveHex(hex, ctx->mainStyle);
        if (u32 habitation = drawHabitationPicker(at, w->habitation, ctx->mainStyle, nullptr)) {
            w->habitation = habitation;
            state.animationStartFrame = state.frameNumber;
        }
        break;
    }
    case NEW_WORLD_STEP_ELEVATION: {
        Vector2 hex =
            _newWorldHexPixel(Vector2{map.centre.x, map.centre.y}, w->adventureCoord, HEX_PIXEL_SIZE);
        Vec2 at = {hex.x - HEX_PIXEL_SIZE, hex.y - 2.5f * HEX_PIXEL_SIZE};
        if (u32 elevation = drawElevationPicker(at, w->elevation, ctx->mainStyle, true)) {
            w->elevation = elevation;
            _newWorldAdvance(w);
        }
        break;
    }
    case NEW_WORLD_STEP_FLORA:
        if (zooming) break;
        if (u32 flora = drawFloraPicker(sidePicker, w->elevation, w->flora, ctx->mainStyle)) {
            w->flora = flora;
            state.animationStartFrame = state.frameNumber;
        }
        break;
    case NEW_WORLD_STEP_TOWN_NAME:
    case NEW_WORLD_STEP_DUNGEON_NAME: {
        const NewWorldPlace &place = NEW_WORLD_PLACES[w->viewStep == NEW_WORLD_STEP_TOWN_NAME ? 0 : 1];
        String *name = &(w->*place.name);
        if (name->capacity == 0) *name = stringAlloc(&permanent_arena, NAME_FIELD_CAPACITY);
        _newWorldNameInput(ctx, name, place.label, _newWorldPlacePixel(map, w->*place.pos), true);
        break;
    }
    default:
        break;
    }

    // The choices made so far, each a way back to its step.
    if (w->viewStep != NEW_WORLD_STEP_WORLD_NAME) {
        char *name = _newWorldText(ctx->frameArena, state.worldNameInput);
        if (_parchmentButton(ctx, name, _parchmentButtonRect(ctx, name, width / 2, TOP_Y)))
            _newWorldGoBack(w, NEW_WORLD_STEP_WORLD_NAME);
    }
    f32 y = TOP_Y;
    for (const NewWorldChoice &choice : NEW_WORLD_CHOICES) {
        u32 value = w->*choice.value;
        if (value == 0 || value >= choice.count) continue;
        WidgetStyle look = {};
        look.textStyle = ctx->mainStyle;
        look.color = mapColorFromRgba(choice.colors[value]);
        IntRect rect = mapPlacement(width - SUMMARY_FROM_RIGHT, y);
        RadioResult r;
        if (choice.glyphs) {
            ShapeLine lines[MAP_GLYPH_MAX_LINES];
            Shape glyph = mapShapeFromGlyph(&choice.glyphs[value], lines);
            r = guiImgRadioButton(true, &rect, choice.strings[value], &glyph, &look);
        } else {
            r = guiRadioButton(true, &rect, choice.strings[value], &look);
        }
        y += (f32)r.rect.height + 8;
        if (r.clicked) {
            w->*choice.value = 0;
            _newWorldGoBack(w, choice.backTo);
        }
    }
    for (u32 i = 0; i < 2; i++) {
        if (placeShown[i] && _parchmentButton(ctx, placeLabels[i], placeRects[i]))
            _newWorldGoBack(w, NEW_WORLD_PLACES[i].spotStep);
    }

    WidgetStyle button = {};
    button.textStyle = ctx->mainStyle;
    if (w->viewStep == NEW_WORLD_STEP_READY) {
        const char *save = "Save World";
        Vector2 text = guiMeasureText(save, &ctx->mainStyle);
        if (guiButton(mapPlacement((width - (text.x + 36)) / 2, height - 75), save, &button)) {
            _newWorldSend(w);
            state.animationStartFrame = 0;
            state.screen = SCREEN_LIST_WORLDS;
            return;
        }
    }
    if (guiButton(mapPlacement(ctx->corner.x, ctx->corner.y), "Cease", &button)) {
        state.animationStartFrame = 0;
        newWorldForget();
        screenChangeToListWorlds();
    }
}
