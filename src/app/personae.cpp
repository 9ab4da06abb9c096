/*
 * Draws the Personae panel and carries out what its rows do. A click on a row toggles that
 * character's sheet or, while the party is being chosen, adds the character to the party. For a
 * pending character, the game master also gets Grant and Banish buttons that send a new state.
 * Rows come from the map's character lists, and only the rows in view are made. Every action here
 * reads and writes the shared world view in `state.view`.
 */
#include <cstdio>
#include <cstring>

#include "app/panels.h"
#include "protocol/protocol.h"

namespace {

const Color REJECTED_COLOR = {100, 0, 0, 255};

// "Grant" and "Banish" send only the reference and the new state: the server changes nothing else.
void _sendState(ThingRef character, u32 characterState) {
    Thing change = {};
    change.ref = character;
    change.state = characterState;
    sendCommandUpdateThing(&change);
}

bool _isNull(ThingRef ref) {
    return thingRefsEq(ref, NULL_THING_REF);
}

} // namespace

// Slots are scanned in order, and the first slot that either holds the character or is empty ends
// the scan.
void personaeToggleSheet(ThingRef character) {
    for (CharacterSheetSlot &slot : state.view.characterSheets) {
        if (thingRefsEq(slot.character, character)) {
            // Reopening puts the sheet beside the Personae panel again rather than where it was
            // last closed.
            if (slot.window.open)
                slot.window.open = 0;
            else
                scrollWindowOpenBeside(&slot.window, &state.view.personaePanel);
            return;
        }
        if (_isNull(slot.character)) {
            slot.character = character;
            scrollWindowOpenBeside(&slot.window, &state.view.personaePanel);
            return;
        }
    }
}

// Returns false with nothing changed for a character that is not Idle, already a member or facing
// a full party. Every slot is checked for the character before the remembered free one is filled.
bool personaeChoosePartyMember(const Thing *character) {
    WorldView *v = &state.view;
    if (character->state != CHARACTER_STATE_IDLE) return false;
    ThingRef *free = nullptr;
    for (ThingRef &member : v->partyMembers) {
        if (thingRefsEq(member, character->ref)) return false;
        if (!free && _isNull(member)) free = &member;
    }
    if (!free) return false;
    *free = character->ref;
    // Each added member ends choosing mode and closes the panel, so one Add in the session manager
    // picks exactly one character.
    v->choosingPartyMember = 0;
    v->personaePanel.open = 0;
    return true;
}

void personaeBeget() {
    WorldView *v = &state.view;
    // The step and the name are reset on every press, closing included, so the next opening always
    // starts at the name.
    v->newCharacterScroll.open = !v->newCharacterScroll.open;
    v->newCharacterStep = NEW_CHARACTER_STEP_NAME;
    appWipeEdit(&v->newCharacterName);
}

void drawPersonaePanel(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    ScrollWindow *panel = &v->personaePanel;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.hideCloseButton = 1;
    init.title = "Personae";
    init.width = 300;
    init.x = 10;
    init.y = 60;
    init.minWidth = 250;
    UINode *node = initAndDrawScrollWindow(panel, &init, ctx->screen, ctx->mainStyle).node;

    if (v->choosingPartyMember) guiText(node, "(choose one)", ctx->mediumStyle, Vector2{110, 10});
    if (guiTxtBtn(node, "Beget", ctx->mainStyle,
                  Vector2{panelButtonX(node->rect.width, 90, "Beget", ctx->mainStyle), 10})
            .clicked)
        personaeBeget();

    // The game master sees every character of the world, a player only their own.
    Thing *const *rows = map->gameMaster ? map->lists->characters : map->lists->ownCharacters;
    u32 count = map->gameMaster ? map->lists->characterCount : map->lists->ownCharacterCount;
    // The wheel scrolls only past four rows: with three characters `scrollOffset` stays as it is.
    if (count > 4) panelListScroll(panel, node, PERSONAE_ROW_HEIGHT, PERSONAE_ROW_HEIGHT, 3);
    PanelRows shown = panelVisibleRows(panel, node, PERSONAE_ROW_HEIGHT, PERSONAE_ROW_HEIGHT, count);

    TextStyle rejected = ctx->mainStyle;
    rejected.color = REJECTED_COLOR;
    // Starts at the same `firstRowY` given to panelVisibleRows, so the first drawn row is the
    // first visible one whatever the scroll.
    f32 y = PERSONAE_ROW_HEIGHT;
    for (u32 i = shown.first; i < shown.end; i++, y += PERSONAE_ROW_HEIGHT) {
        const Thing *character = rows[i];
        // Only the name is cut to the row: the state after it stays readable.
        snprintf(ctx->label, sizeof(ctx->label), "\" - %s",
                 ENUM_STRING(CHARACTER_STATE_STRINGS, character->state));
        bool isRejected = character->state == CHARACTER_STATE_REJECTED;
        TextStyle look = isRejected ? rejected : ctx->mainStyle;
        // The label reads as the quoted name followed by ` - ` and the state. The width takes off
        // the 16-pixel indent and an 8-pixel right margin.
        const char *label =
            panelNameLabel(ctx, character->name, "\"", ctx->label, look, node->rect.width - 16 - 8);
        // The row index keeps two characters with equal labels from being one widget.
        UIInteraction link = guiLinkI(node, label, look, Vector2{16, y}, (i32)i);
        if (link.hovered) v->trackedThing = character->ref;
        if (map->gameMaster && character->state == CHARACTER_STATE_PENDING) {
            // Banish sits 60 pixels left of the right edge and Grant 50 pixels left of Banish,
            // each moved further left if its text would be cut.
            f32 banishX = panelButtonX(node->rect.width, 60, "Banish", ctx->smallStyle);
            f32 grantX = panelButtonX(banishX, 50, "Grant", ctx->smallStyle);
            if (guiTxtBtnI(node, "Grant", ctx->smallStyle, Vector2{grantX, y + 5}, (i32)i).clicked)
                _sendState(character->ref, CHARACTER_STATE_IDLE);
            if (guiTxtBtnI(node, "Banish", ctx->smallStyle, Vector2{banishX, y + 5}, (i32)i).clicked)
                _sendState(character->ref, CHARACTER_STATE_REJECTED);
        }
        // Tested after the buttons, so a Grant or Banish press on the same row is already sent.
        if (!link.clicked) continue;
        if (v->choosingPartyMember)
            personaeChoosePartyMember(character);
        else
            personaeToggleSheet(character->ref);
    }
}
