/*
 * Draws the Points of Interest list, a place's sheet with its notes, and the order in which record
 * panels appear. A click on a place row either puts down the character being moved or opens that
 * place's sheet. The sheet edits the description and, for the game master, the DM notes in the
 * local replica. Only Save sends them. drawRecordPanels is the entry point: character sheets, then
 * the ledger, list and place sheet, each drawn only while its window is open.
 */
#include "app/map_tools.h"
#include "app/sheets.h"
#include "app/widget_ids.h"
#include "protocol/protocol.h"

namespace {

const char PLACES_TITLE[] = "Points of Interest";
const char CLOSE_ID[] = "ClosePoISheetScroll";
const char DESCRIPTION_ID[] = "poi_Description";
const char DM_NOTES_ID[] = "poi_Dm_notes";
constexpr u32 NOTES_LINES = 8;

// The description cursor is reset and its field made inactive, so a position left in another
// place's text is not reused. The DM notes edit is left as it was.
void _openSheet(const Thing *place) {
    PoiSheet *sheet = &state.view.poiSheet;
    scrollWindowOpenBeside(&sheet->window, &state.view.placesPanel);
    sheet->poi = place->ref;
    sheet->descriptionEdit.cursor = TextPos{};
    sheet->descriptionEdit.anchor = TextPos{};
    sheet->descriptionEdit.active = 0;
}

// The character being moved goes to the place, in the replica and to the server.
void _moveTo(Thing *character, const Thing *place) {
    // The replica changes before the command goes out, so the character shows at the place in this
    // frame. Clearing the move makes later clicks open sheets again.
    character->parent = place->ref;
    character->worldPos = place->worldPos;
    sendCommandUpdateThing(character);
    state.view.movingCharacter = NULL_THING_REF;
}

// One notes box of the place sheet; a click on it makes its text the one typed into.
f32 _notesBox(UINode *node, FrameContext *ctx, UIid id, StringChunkList *text, TextEdit *edit, f32 y) {
    UIInteraction box = guiEditMultiLineText(node, id, &state.chunkPool, text, edit, NOTES_LINES,
                                             ctx->mediumStyle, Vector2{5, y});
    if (box.clicked) edit->active = 1;
    // The next y is the box's bottom plus a 5-pixel gap, or y plus 5 when no box node was made.
    return y + (box.node ? box.node->rect.height : 0) + 5;
}

} // namespace

void drawPlacesPanel(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    Thing *moving = thingGet(state.things, v->movingCharacter);
    // A moved character that the server dropped can never be put down: end the move, or the list
    // would stay forced open for the rest of the visit.
    if (moving->type != THING_TYPE_CHARACTER) v->movingCharacter = NULL_THING_REF;

    ScrollWindow *panel = &v->placesPanel;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = PLACES_TITLE;
    init.width = 500;
    init.minWidth = 200;
    UINode *node = initAndDrawScrollWindow(panel, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;
    panelListScroll(panel, node, PLACES_ROW_HEIGHT, PLACES_ROW_HEIGHT, 3);
    PanelRows shown =
        panelVisibleRows(panel, node, PLACES_ROW_HEIGHT, PLACES_ROW_HEIGHT, map->lists->placeCount);

    // Matches the `firstRowY` passed above, so drawn rows line up with the visible range.
    f32 y = PLACES_ROW_HEIGHT;
    for (u32 i = shown.first; i < shown.end; i++, y += PLACES_ROW_HEIGHT) {
        const Thing *place = map->lists->places[i];
        const char *name =
            panelNameLabel(ctx, place->name, "", "", ctx->mainStyle, node->rect.width - 16 - 8);
        UIInteraction link =
            guiLinkI(node, name, ctx->mainStyle, Vector2{16, y}, (i32)i + WIDGET_ID_PLACE_ROW);
        // Measured from the panel's left edge: a 120-pixel name puts the type at x 155, 19 pixels
        // past the name's end at 136.
        f32 typeX = (link.node ? link.node->rect.width : 0) + 35;
        guiTextI(node, ENUM_STRING(SETTLEMENT_TYPE_STRINGS, place->state), ctx->mediumStyle,
                 Vector2{typeX, y + 4}, (i32)i);
        if (link.hovered) v->trackedThing = place->ref;
        if (!link.clicked) continue;
        // A click ends a move only when the moving thing is still a character with a set
        // reference. Any other click opens the sheet.
        if (moving->type == THING_TYPE_CHARACTER && !thingRefsEq(v->movingCharacter, NULL_THING_REF))
            _moveTo(moving, place);
        else
            _openSheet(place);
    }
}

void drawPoiSheet(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    PoiSheet *sheet = &v->poiSheet;
    Thing *place = thingGet(state.things, sheet->poi);
    // Dropped by the server: nothing is drawn, the window stays marked open.
    if (place->type != THING_TYPE_POINT_OF_INTEREST) return;
    // Set every frame, so a renamed place shows its new name at once.
    sheet->window.title = sheetTitle(ctx, place->name);

    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.hideCloseButton = 1;
    init.width = 300;
    // Centres the 300-wide window: on a 1280-pixel screen, x is 490.
    init.x = (f32)ctx->screen.width / 2 - 150;
    init.minWidth = 150;
    UINode *node = initAndDrawScrollWindow(&sheet->window, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;
    // Closing clears `poi`, and the early return leaves the notes undrawn in this frame.
    if (guiXBtn(node, CLOSE_ID, Vector2{node->rect.width - 29, 9}).clicked) {
        sheet->window.open = 0;
        sheet->poi = NULL_THING_REF;
        return;
    }

    guiText(node, "Notes:", ctx->mainStyle, Vector2{5, 40});
    // 74 places the box under the "Notes:" line at 40, which is 32 pixels tall, plus a 2-pixel
    // gap.
    f32 y = 40 + 32 + 2;
    // A player may type here too: without Save the change stays in their own replica.
    y = _notesBox(node, ctx, UIid{DESCRIPTION_ID, Xyz{0, 0, 0}, WIDGET_ID_PLACE_DESCRIPTION},
                  &place->description, &sheet->descriptionEdit, y);
    // Players stop here: no DM notes, Save or Erase.
    if (!map->gameMaster) return;
    guiText(node, "DM Notes:", ctx->mainStyle, Vector2{5, y});
    y += 34;
    _notesBox(node, ctx, UIid{DM_NOTES_ID, Xyz{0, 0, 0}, WIDGET_ID_PLACE_DM_NOTES}, &place->notes,
              &sheet->dmNotesEdit, y);
    // Save sends the whole place, name and both notes included, and closes the sheet. Erase sits
    // on the same row at the left.
    if (guiTxtBtnI(node, "Save", ctx->mediumStyle,
                   Vector2{(node->rect.width - 70) / 2, node->rect.height - 50}, WIDGET_ID_PLACE_SAVE)
            .clicked) {
        sendCommandUpdateThing(place);
        sheet->window.open = 0;
    }
    if (guiTxtBtnI(node, "Erase", ctx->mediumStyle, Vector2{5, node->rect.height - 50}, WIDGET_ID_PLACE_ERASE)
            .clicked)
        mapToolsAskErase(place->ref);
}

void drawRecordPanels(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    drawCharacterSheets(map, ctx);
    if (v->transactionLedgerWindow.open) drawTransactionLedger(map, ctx);
    if (v->placesPanel.open) drawPlacesPanel(map, ctx);
    // The place sheet comes after the list, so a row click that opens it is drawn in the same
    // frame.
    if (v->poiSheet.window.open) drawPoiSheet(map, ctx);
}
