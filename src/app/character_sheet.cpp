/*
 * Draws a window for every character-sheet slot that is open and names a character. Each window
 * shows the character's state, location, wealth and notes, and the game master also gets a
 * Move/Halt toggle, a state dropdown and DM notes. Edits are written straight into the replicated
 * Thing in state.things. Save sends the whole thing with an UpdateThing command and closes the
 * window. The slot index k is mixed into widget IDs so that sheets in different slots do not share
 * widget state. sheetText and sheetTitle format into ctx->frameArena, so their strings live only
 * as long as that arena.
 */
#include <cstdarg>
#include <cstdio>

#include "app/sheets.h"
#include "app/widget_ids.h"
#include "protocol/protocol.h"

namespace {

const char NOTES_ID[] = "Description";
const char CLOSE_ID[] = "CloseCharacterScroll";
const char DM_NOTES_ID[] = "Character_Dm_notes";
// The DM notes box has a fixed height in lines and cannot be resized.
constexpr u32 DM_NOTES_LINES = 4;
constexpr f32 DM_NOTES_ROOM = 6 * 32; // the window is this much taller for the game master
// The notes box starts 8 lines tall. A drag can resize it to between 2 and 200 lines, and 200
// still fits the u8 notesLines.
constexpr u8 NOTES_LINES_FIRST = 8;
constexpr u32 NOTES_LINES_MIN = 2;
constexpr u32 NOTES_LINES_MAX = 200;

// Dragging the box's bottom edge sets its height in whole lines, from its height before the drag.
void _resizeNotes(CharacterSheetSlot *slot, UIInteraction box) {
    if (!box.node) return;
    // Without a drag, the current height is remembered, so a drag that starts next frame measures
    // from it.
    if (!(box.flags & UI_RESIZE_BOTTOM)) {
        slot->notesHeight = box.node->rect.height;
        return;
    }
    // Each line counts as GUI_TEXT_LINE_SPACING + 24 pixels. For example, with a spacing of 2, a
    // 208 pixel box dragged 52 pixels down gives 260 / 26 = 10 lines.
    f32 lines = (slot->notesHeight + guiGetMouseDragDelta().y) / (f32)(GUI_TEXT_LINE_SPACING + 24);
    // A negative result is clamped to 0 before the unsigned cast and then raised to the minimum.
    u32 whole = lines > 0 ? (u32)lines : 0;
    if (whole < NOTES_LINES_MIN) whole = NOTES_LINES_MIN;
    if (whole > NOTES_LINES_MAX) whole = NOTES_LINES_MAX;
    slot->notesLines = (u8)whole;
}

void _drawSheet(MapFrame *map, FrameContext *ctx, CharacterSheetSlot *slot, i32 k) {
    WorldView *v = &state.view;
    Thing *character = thingGet(state.things, slot->character);
    // Dropped by the server: nothing to show, and nothing of the old record is touched.
    if (character->type != THING_TYPE_CHARACTER) return;
    // A slot without a line count yet starts at NOTES_LINES_FIRST.
    if (slot->notesLines == 0) slot->notesLines = NOTES_LINES_FIRST;
    slot->window.title = sheetTitle(ctx, character->name);

    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.hideCloseButton = 1;
    init.width = 300;
    // The window is 15 rows of 32 pixels tall. Subtracting 150, half of its 300 pixel width,
    // centres it horizontally.
    init.height = 15 * 32 + (map->gameMaster ? DM_NOTES_ROOM : 0);
    init.x = (f32)ctx->screen.width / 2 - 150;
    init.minWidth = 150;
    init.minHeight = 12 * 32;
    UIInteraction window = initAndDrawScrollWindow(&slot->window, &init, ctx->screen, ctx->mainStyle);
    UINode *node = window.node;
    if (!node) return;
    // Hovering over the sheet makes its character the view's tracked thing.
    if (window.flags & UI_MOUSE_OVER) v->trackedThing = character->ref;
    f32 width = node->rect.width;
    bool moving = thingRefsEq(v->movingCharacter, character->ref);

    // Move and Halt toggle movingCharacter between this character and none.
    if (map->gameMaster && guiTxtBtnI(node, moving ? "Halt" : "Move", ctx->mediumStyle,
                                      Vector2{width - 90, 2}, k + WIDGET_ID_CHARACTER_MOVE)
                               .clicked)
        v->movingCharacter = moving ? NULL_THING_REF : character->ref;
    // The window's own close button is hidden, so this X closes it. Closing also frees the slot
    // and stops any move of this character, then returns before anything else is drawn.
    if (guiXBtnI(node, CLOSE_ID, Vector2{width - 29, 9}, k).clicked) {
        slot->window.open = 0;
        slot->character = NULL_THING_REF;
        if (thingRefsEq(v->movingCharacter, character->ref)) v->movingCharacter = NULL_THING_REF;
        return;
    }

    f32 y = 40;
    // The dropdown writes character->state in place, and that change is sent only by Save.
    if (map->gameMaster)
        guiDropdown(node, &character->state, CHARACTER_STATE_COUNT, (const char **)CHARACTER_STATE_STRINGS,
                    ctx->mediumStyle, Vector2{5, y});
    else
        guiTextI(node, ENUM_STRING(CHARACTER_STATE_STRINGS, character->state), ctx->mediumStyle,
                 Vector2{5, y}, k);
    y += 24 + 2;
    guiTextI(node, "Location:", ctx->mediumStyle, Vector2{5, y}, k);
    String location = locationTextFromCharacter(ctx->frameArena, state.things, character);
    guiTextI(node, _guiTerminatedCopy(location), ctx->mediumStyle, Vector2{95, y}, k);
    y += 26;
    f64 wealth = gpValueFromCharacterHolding(state.things, character);
    // Wealth gives way to the Use button, whatever the sum.
    const char *wealthText =
        panelFitText(ctx, sheetText(ctx, "$%.2f gp", wealth), ctx->mediumStyle, width - 55 - 5 - 4);
    guiTextI(node, wealthText, ctx->mediumStyle, Vector2{5, y}, k);
    if (guiTxtBtnI(node, "Use", ctx->mediumStyle, Vector2{width - 55, y}, k + WIDGET_ID_CHARACTER_USE)
            .clicked) {
        scrollWindowOpenBeside(&v->transactionLedgerWindow, &slot->window);
        // The amount typed for one character is not another's.
        if (!thingRefsEq(v->ledgerCharacter, character->ref)) appWipeEdit(&v->ledgerAmount);
        v->ledgerCharacter = character->ref;
    }
    y += 26;
    guiTextI(node, "Notes:", ctx->mainStyle, Vector2{5, y}, k);
    y += 32 + 2;

    // Edits character->description directly. The ID carries k, so each slot keeps its own box.
    UIInteraction box =
        guiEditMultiLineText(node, UIid{NOTES_ID, Xyz{0, 0, 0}, k}, &state.chunkPool, &character->description,
                             &slot->notesEdit, slot->notesLines, ctx->mediumStyle, Vector2{5, y});
    if (box.clicked) slot->notesEdit.active = 1;
    // Runs after the box is drawn, so the height it records is this frame's.
    _resizeNotes(slot, box);
    // The server sends `notes` to the game master alone.
    if (map->gameMaster) {
        // Placed below the notes box's actual height, which is 0 when the box has no node.
        y += (box.node ? box.node->rect.height : 0) + 5;
        guiTextI(node, "DM Notes:", ctx->mainStyle, Vector2{5, y}, k);
        y += 34;
        UIInteraction dm = guiEditMultiLineText(node, UIid{DM_NOTES_ID, Xyz{0, 0, 0}, k}, &state.chunkPool,
                                                &character->notes, &slot->dmNotesEdit, DM_NOTES_LINES,
                                                ctx->mediumStyle, Vector2{5, y});
        if (dm.clicked) slot->dmNotesEdit.active = 1;
    }

    // Save sits 50 pixels above the window's bottom. It sends every field of the character,
    // including state and both note texts.
    if (guiTxtBtnI(node, "Save", ctx->mediumStyle, Vector2{(width - 70) / 2, node->rect.height - 50}, k)
            .clicked) {
        sendCommandUpdateThing(character);
        slot->window.open = 0;
    }
}

} // namespace

// vsnprintf is run first on a copy of the argument list, because measuring consumes it. The real
// call then writes into exactly n + 1 bytes. A formatting error (negative n) leaves a one-byte,
// empty string.
const char *sheetText(FrameContext *ctx, const char *format, ...) {
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    u32 size = n > 0 ? (u32)n + 1 : 1;
    char *text = arenaPushArray(ctx->frameArena, char, size);
    vsnprintf(text, size, format, args);
    va_end(args);
    return text;
}

// The chunked name is joined and terminated in the frame arena, then passed through panelLabel.
const char *sheetTitle(FrameContext *ctx, StringChunkList name) {
    return panelLabel(_guiTerminatedCopy(stringChunkToString(ctx->frameArena, name)));
}

// Each slot's index becomes k, which keeps every sheet's widget IDs apart.
void drawCharacterSheets(MapFrame *map, FrameContext *ctx) {
    for (u32 k = 0; k < CHARACTER_SHEET_SLOTS; k++) {
        CharacterSheetSlot *slot = &state.view.characterSheets[k];
        if (slot->window.open && !thingRefsEq(slot->character, NULL_THING_REF))
            _drawSheet(map, ctx, slot, (i32)k);
    }
}
