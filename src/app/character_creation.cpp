/*
 * Draws the new-character scroll as a form that opens one step at a time: a name field, then a
 * description box, then a list of starting places. The current step is kept in
 * view->newCharacterStep, so it carries over between frames. Leaving a field that holds text moves
 * to the next step, and emptying a field moves back to it. Clicking a place sends one CreateThing
 * command built from both fields, marks the step as sent and closes the scroll. Game masters are
 * offered every place, and other players are offered every place whose type is not "other".
 */
#include <cstdio>
#include <cstring>

#include "app/panels.h"
#include "protocol/protocol.h"

namespace {

constexpr u32 DESCRIPTION_LINES = 8;
// Added to a large text line's height to give a location row's height, which is also the step the
// list scrolls and clips by.
constexpr f32 LOCATION_ROW_EXTRA = 2;
// One title per purpose: the title is also the window's identity, so it must keep its pointer.
const char WELCOME_TITLE[] = "Welcome, new player.";
const char CREATE_TITLE[] = "Create a new character:";

// For example, a style with fontSize 24 and spacing 2 gives rows 26 pixels apart.
f32 _lineHeight(const TextStyle &style) {
    return style.fontSize + style.spacing;
}

// The character is a child of the chosen place and shares its world position, in the current world
// and owned by the current account. Its name and description are copied into chunk lists only for
// the send and released right after, so the local Thing holds no chunks once this returns.
void _sendCharacter(const Thing *place, const WorldView *view) {
    Thing character = {};
    character.type = THING_TYPE_CHARACTER;
    character.parent = place->ref;
    character.world = state.currentWorld;
    character.owner = state.accountId;
    character.worldPos = place->worldPos;
    character.name = allocStringChunkList(&state.chunkPool, view->newCharacterName.text);
    character.description = allocStringChunkList(&state.chunkPool, view->newCharacterDescription.text);
    sendCommandCreateThing(&character);
    releaseStringChunkList(&state.chunkPool, &character.name);
    releaseStringChunkList(&state.chunkPool, &character.description);
}

} // namespace

// places holds placeCount candidate starting locations, and scratch holds this frame's filtered
// list and place names. welcome hides the close button and adds the introduction, and gameMaster
// also offers the "other" places.
void drawNewCharacterScroll(Arena *scratch, ScrollWindow *scroll, ScreenDimensions screen, TextStyle large,
                            TextStyle medium, TextStyle small, WorldView *view, u32 placeCount,
                            Thing *const *places, bool welcome, bool gameMaster) {
    scroll->title = welcome ? WELCOME_TITLE : CREATE_TITLE;
    TextEdit *name = &view->newCharacterName;
    TextEdit *description = &view->newCharacterDescription;
    // A capacity of zero means the buffer has never been allocated. The name starts active so
    // typing goes straight into it, and the description stays inactive until the name step is
    // passed.
    if (name->text.capacity == 0) {
        printf("allocing new_character string space\n");
        name->text = stringAlloc(&permanent_arena, NAME_FIELD_CAPACITY);
        name->active = 1;
    }
    if (description->text.capacity == 0) {
        printf("allocing new_character_description string space\n");
        description->text = stringAlloc(&permanent_arena, TEXT_FIELD_CAPACITY);
        description->active = 0;
    }

    ScrollWindowInit init = {};
    init.mouseOverFlag = &view->mouseOverUi;
    init.hideCloseButton = welcome ? 1 : 0;
    init.width = (f32)screen.width / 2;
    init.height = 2 * (f32)screen.height / 3;
    init.minWidth = 250;
    init.minHeight = 12 * large.fontSize;
    UINode *node = initAndDrawScrollWindow(scroll, &init, screen, large).node;
    if (!scroll->open) {
        // Closed by its cross: the flow starts again, and the contents of a closed scroll would
        // only step it forward again.
        view->newCharacterStep = NEW_CHARACTER_STEP_NAME;
        return;
    }

    // Content starts 40 pixels down. Each row adds its height to y, and the i32 cast rounds that
    // down to whole pixels.
    f32 y = 40;
    if (welcome) {
        UIInteraction intro =
            guiText(node, "You must create your first character\nbefore you can see anything in this world.",
                    medium, Vector2{5, y});
        y = (f32)(i32)(y + intro.node->rect.height);
    }

    UIInteraction label = guiText(node, "Name:", large, Vector2{5, y});
    if (guiEditText(node, "Name", name, large, Vector2{label.node->rect.width + 10, y}).clicked)
        name->active = 1;
    // A large line plus a 9 pixel gap below the name row.
    y = (f32)(i32)(y + _lineHeight(large) + 9);

    u32 *step = &view->newCharacterStep;
    if (*step == NEW_CHARACTER_STEP_NAME && !name->active && name->text.length > 0) {
        // Leaving the name (Tab, Enter or a click elsewhere) moves on to the description.
        *step = NEW_CHARACTER_STEP_DESCRIPTION;
        description->active = 1;
    }
    // Clearing the name at any step returns the flow to the name, which hides the description and
    // the locations again.
    if (name->text.length == 0) *step = NEW_CHARACTER_STEP_NAME;

    if (name->active && name->text.length > 0) {
        guiText(node, "(TAB to accept)", small, Vector2{75, y});
        y = (f32)(i32)(y + _lineHeight(medium) + 1);
    }

    // The description appears only once the name has been left with text in it.
    if (*step != NEW_CHARACTER_STEP_NAME) {
        guiText(node, "Description:", large, Vector2{5, y});
        y = (f32)(i32)(y + _lineHeight(large));
        UIInteraction box = guiEditMultiLineText(node, UIid{"Description", {}, 0}, &state.chunkPool, nullptr,
                                                 description, DESCRIPTION_LINES, medium, Vector2{5, y});
        // The box's top and bottom padding are counted, because its rect height excludes them.
        y = (f32)(i32)(y + box.node->padding.top + box.node->rect.height + box.node->padding.bottom);
        if (box.clicked) description->active = 1;
        // Uses the same rule as the name. Leaving a non-empty description opens the locations, and
        // emptying it falls back to the description step unless the flow is already back at the
        // name.
        if (*step == NEW_CHARACTER_STEP_DESCRIPTION && !description->active && description->text.length > 0)
            *step = NEW_CHARACTER_STEP_LOCATION;
        if (description->text.length == 0 && *step != NEW_CHARACTER_STEP_NAME)
            *step = NEW_CHARACTER_STEP_DESCRIPTION;
    }

    // This comparison relies on NAME and DESCRIPTION being numbered below LOCATION and SENT.
    if (*step <= NEW_CHARACTER_STEP_DESCRIPTION) return;
    guiText(node, "Choose your starting location:", large, Vector2{5, y});
    y = (f32)(i32)(y + _lineHeight(large) + 1);

    // "Other" places (dungeons, lairs) are the game master's secret.
    Thing **offered = arenaPushArray(scratch, Thing *, placeCount ? placeCount : 1);
    u32 count = 0;
    for (u32 i = 0; i < placeCount; i++)
        if (gameMaster || places[i]->state != SETTLEMENT_TYPE_OTHER) offered[count++] = places[i];

    // A long list scrolls like the panels' lists; rows below the scroll are not made at all.
    f32 rowHeight = _lineHeight(large) + LOCATION_ROW_EXTRA;
    panelListScroll(scroll, node, y, rowHeight, 3);
    PanelRows rows = panelVisibleRows(scroll, node, y, rowHeight, count);
    // The row index i also keys the link and its type label, which keeps widget IDs distinct
    // between rows.
    for (u32 i = rows.first; i < rows.end; i++) {
        const Thing *place = offered[i];
        String placeName = stringChunkToString(scratch, place->name);
        UIInteraction link =
            guiLinkI(node, panelLabel((const char *)placeName.data), large, Vector2{15, y}, (i32)i);
        guiTextI(node, ENUM_STRING(SETTLEMENT_TYPE_STRINGS, place->state), medium,
                 Vector2{link.node->rect.width + 25, y + 4}, (i32)i);
        y = (f32)(i32)(y + rowHeight);
        // Only one character per flow: after the first click the step is no longer 2.
        if (link.clicked && *step == NEW_CHARACTER_STEP_LOCATION) {
            // The step becomes SENT on the same click, so later clicks in this or any later frame
            // send nothing more.
            _sendCharacter(place, view);
            *step = NEW_CHARACTER_STEP_SENT;
            scroll->open = 0;
        }
    }
}
