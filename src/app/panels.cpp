/*
 * Draws the row of buttons along the top of the world map and then the panels those buttons
 * opened. The row depends on the viewer: only Back and a notice outside the world, a game master
 * row, or a player row. Each button flips an open flag in `state.view`, and `drawWorldPanels`
 * draws whichever panels are open. The other functions help the panels' lists: they work out the
 * visible rows from the scroll offset, scroll in whole rows, right-align buttons, cut labels to a
 * width and show the full text on hover. `panelLabel` keeps label text in a fixed table of slots,
 * so a label can outlive the frame arena.
 */
#include "app/panels.h"
#include "app/sessions.h"
#include "app/sheets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr f32 ROW_TOP = 10;
// The envelope, Add/Cancel and Session move x by these fixed amounts, not by their measured
// widths. The buttons after them then stay put whether Add or Cancel is shown.
constexpr f32 ENVELOPE_ADVANCE = 50;
constexpr f32 ADD_ADVANCE = 60;
constexpr f32 CANCEL_ADVANCE = 90;
constexpr f32 SESSION_ADVANCE = 125;
// A wheel turn moves at most this many rows per frame, in either direction.
constexpr i32 SCROLL_STEP_LIMIT = 3;

// Stable label storage: enough slots for every row the open panels can show in one frame.
constexpr u32 LABEL_SLOTS = 256;
constexpr u32 LABEL_BYTES = 320;

// lastFrame is 0 for a slot never used, otherwise the frame of last use plus one. A slot used in
// frame 0 therefore still counts as used.
struct LabelSlot {
    u64 lastFrame;
    char text[LABEL_BYTES];
};

LabelSlot label_slots[LABEL_SLOTS];

// A button of the row; x moves past it by its width and the gap.
bool _rowButton(const char *label, f32 *x, f32 gap, FrameContext *ctx) {
    // When the pointer is over the button, the frame is marked as over the interface. Without a
    // node, x moves by the gap alone.
    UIInteraction b = guiBtnI(label, Vector2{*x, ROW_TOP}, ctx->mainStyle, 0);
    if (b.hovered || (b.flags & UI_MOUSE_OVER)) state.view.mouseOverUi = 1;
    *x += (b.node ? b.node->rect.width : 0) + gap;
    return b.clicked;
}

bool _back(f32 *x, FrameContext *ctx) {
    // Returns true only when Back was clicked and the screen switched to the world list; callers
    // then return at once.
    if (!_rowButton("Back", x, 6, ctx)) return false;
    screenChangeToListWorlds();
    return true;
}

void _toggle(u8 *open) {
    *open = !*open;
}

bool _gameMasterRow(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    JoinRequests *requests = arenaPushArrayZero(ctx->frameArena, JoinRequests, 1);
    joinRequestsCollect(requests, map->world->ref);
    f32 x = 10;
    if (_back(&x, ctx)) return true;
    if (requests->count > 0) {
        IntRect envelope = {(u32)x, (u32)ROW_TOP, 18, 36};
        if (guiPointInRect(ctx->mouse, &envelope)) v->mouseOverUi = 1;
        if (drawMessageNotif(Vector2{x, ROW_TOP}, ctx->mouse)) _toggle(&v->joinRequestsWindow.open);
        x += ENVELOPE_ADVANCE;
    } else {
        // With no join requests, the requests window is closed, so it shuts when the last request
        // goes.
        v->joinRequestsWindow.open = 0;
    }
    if (_rowButton("Personae", &x, 8, ctx)) _toggle(&v->personaePanel.open);
    if (_rowButton("Places", &x, 8, ctx)) _toggle(&v->placesPanel.open);
    if (v->mapLevel == MAP_LEVEL_ADVENTURE) {
        f32 at = x;
        if (_rowButton(v->addingPointOfInterest ? "Cancel" : "Add", &at, 0, ctx)) {
            _toggle(&v->addingPointOfInterest);
            // Each toggle clears the pending position. (0, 0) counts as no position chosen, as the
            // check below shows.
            v->pendingPoiPosition = Vec2{0, 0};
        }
        x += v->addingPointOfInterest ? CANCEL_ADVANCE : ADD_ADVANCE;
    }
    f32 at = x;
    if (_rowButton("Session", &at, 0, ctx)) _toggle(&v->sessionManagerWindow.open);
    x += SESSION_ADVANCE;
    bool pending = v->pendingPoiPosition.x != 0 || v->pendingPoiPosition.y != 0;
    // The type window appears only while adding and after a position was picked.
    if (v->addingPointOfInterest && pending) drawPoiTypeWindow(map, ctx);
    if (v->joinRequestsWindow.open) drawJoinRequestsWindow(ctx, requests);
    return false;
}

bool _playerRow(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    f32 x = 10;
    if (_back(&x, ctx)) return true;
    // Players see Personae only when they have a character of their own.
    if (map->lists->ownCharacterCount > 0 && _rowButton("Personae", &x, 8, ctx))
        _toggle(&v->personaePanel.open);
    if (_rowButton("Places", &x, 8, ctx)) _toggle(&v->placesPanel.open);
    // Members with a character see the running session they play in and the world's past ones.
    if ((map->ownCharacterInSession || map->lists->ownCharacterCount > 0) &&
        _rowButton("Session", &x, 0, ctx))
        _toggle(&v->sessionManagerWindow.open);
    return false;
}

} // namespace

PanelRows panelVisibleRows(const ScrollWindow *panel, const UINode *node, f32 firstRowY, f32 rowHeight,
                           u32 count) {
    PanelRows rows = {};
    // An empty range when the row height is not positive or there is no node. A negative offset
    // counts as 0.
    if (rowHeight <= 0 || !node) return rows;
    // Row i is shown once the offset no longer passes it: the first is the smallest i with
    // offset <= i * h.
    f32 offset = panel->scrollOffset > 0 ? panel->scrollOffset : 0;
    f64 first = std::ceil((f64)offset / rowHeight);
    // Example: with offset 45 and rowHeight 20, ceil(2.25) gives first = 3. first is clamped to
    // count.
    rows.first = first >= count ? count : (u32)first;
    f32 room = node->rect.height - firstRowY;
    u32 fit = room > 0 ? (u32)std::ceil(room / rowHeight) : 0;
    // With room 160 and height 20, fit is 8. For count 10, 10 - 3 < 8, so end = 10; for count 20,
    // end = 11. Comparing against count - first keeps first + fit from passing count.
    rows.end = count - rows.first < fit ? count : rows.first + fit;
    return rows;
}

void panelListScroll(ScrollWindow *panel, UINode *node, f32 firstRowY, f32 rowHeight, f32 bottomTrim) {
    if (!node) return;
    UIInteraction wheel = guiScrollDetector(node, firstRowY, node->rect.height - firstRowY - bottomTrim);
    if (!(wheel.flags & UI_SCROLLED)) return;
    // A scroll of 0.25 becomes 2.5 and rounds to 3 rows (away from zero), then is clamped to ±3.
    // Only the top is bounded here; panelVisibleRows caps first at count.
    f32 steps = std::round(wheel.scroll * 10);
    if (steps > SCROLL_STEP_LIMIT) steps = SCROLL_STEP_LIMIT;
    if (steps < -SCROLL_STEP_LIMIT) steps = -SCROLL_STEP_LIMIT;
    f32 offset = panel->scrollOffset + steps * rowHeight;
    panel->scrollOffset = offset > 0 ? offset : 0;
}

f32 panelButtonX(f32 right, f32 offset, const char *label, TextStyle style) {
    // The text button's padding (8 each side) and a little room before the edge.
    f32 needed = guiMeasureText(label, &style).x + 16 + 4;
    // Example: a label 50 wide needs 70. Offset 60 gives right - 70, and offset 100 gives right -
    // 100.
    return right - (offset > needed ? offset : needed);
}

const char *panelLabel(const char *text) {
    u64 frame = state.frameNumber;
    LabelSlot *oldest = &label_slots[0];
    for (LabelSlot &slot : label_slots) {
        // A text already held reuses its slot and refreshes its frame, so the same label keeps the
        // same pointer from frame to frame.
        if (slot.lastFrame != 0 && strcmp(slot.text, text) == 0) {
            slot.lastFrame = frame + 1;
            return slot.text;
        }
        // Unused slots have lastFrame 0, so they are taken before any slot in use.
        if (slot.lastFrame < oldest->lastFrame) oldest = &slot;
    }
    // The least recently used slot; a longer text is cut between characters (a row's label is cut
    // to its row's width before it gets here).
    oldest->lastFrame = frame + 1;
    // Takes at most 319 bytes, then cuts back to whole UTF-8 sequences so no character is split.
    u32 n = (u32)strnlen(text, LABEL_BYTES - 1);
    n = utf8WholePrefix((const u8 *)text, n);
    memcpy(oldest->text, text, n);
    oldest->text[n] = 0;
    return oldest->text;
}

const char *panelNameLabel(FrameContext *ctx, StringChunkList name, const char *prefix, const char *suffix,
                           TextStyle style, f32 width) {
    String around = stringAlloc(ctx->frameArena, (u32)(strlen(prefix) + strlen(suffix) + 1));
    stringInsertBytesAt(&around, prefix, 0);
    stringInsertBytesAt(&around, suffix, around.length);
    // The room for the name leaves out the width of prefix and suffix and twice the style's
    // spacing.
    f32 room = width - guiMeasureText((const char *)around.data, &style).x - 2 * style.spacing;
    String fitted = guiFitText(stringChunkToString(ctx->frameArena, name), &style, room);
    String label = stringAlloc(ctx->frameArena, around.length + fitted.length + 1);
    stringInsertBytesAt(&label, prefix, 0);
    memcpy(label.data + label.length, fitted.data, fitted.length);
    label.length += fitted.length;
    stringInsertBytesAt(&label, suffix, label.length);
    // Copied into a label slot, so the text survives after the frame arena is reset.
    return panelLabel((const char *)label.data);
}

// The result lives in the frame arena and is valid only for this frame. Zeroed memory supplies the
// terminator.
const char *panelFitText(FrameContext *ctx, const char *text, TextStyle style, f32 width) {
    String fitted = guiFitText(stringFromCString(text), &style, width);
    char *out = arenaPushArrayZero(ctx->frameArena, char, fitted.length + 1);
    memcpy(out, fitted.data, fitted.length);
    return out;
}

void panelCutText(FrameContext *ctx, UINode *node, const char *text, TextStyle style, Vector2 at, f32 width,
                  i32 index) {
    const char *shown = panelFitText(ctx, text, style, width);
    UINode *label = guiTextI(node, shown, style, at, index).node;
    // The hover box appears only when the text was cut and the pointer is over the shown label.
    if (!label || strcmp(shown, text) == 0 || !CheckCollisionPointRec(ctx->mouse, label->rect)) return;
    // A root above every window, wrapped to a readable width and kept on the screen.
    constexpr f32 HOVER_WIDTH = 420;
    constexpr u32 HOVER_LINES = 16;
    constexpr i32 HOVER_Z = 1 << 30;
    UIid id = {text, Xyz{0, 0, 0}, index};
    UINodeSpec spec = {};
    spec.textStyle = style;
    spec.maxLines = HOVER_LINES;
    spec.padding = UIPadding{6, 6, 8, 8};
    // Keeps the box within the screen: x is at most the screen width minus 436, and at least 0.
    f32 x = std::max(0.0f, std::min(ctx->mouse.x, (f32)ctx->screen.width - HOVER_WIDTH - 16));
    spec.rect = Rectangle{x, label->rect.y + label->rect.height + 4, HOVER_WIDTH, 0};
    UINode *hover = guiNodeMake(&id,
                                UI_NODE_ABSOLUTE | UI_NODE_DRAW_BACKGROUND | UI_NODE_DRAW_BORDER |
                                    UI_NODE_DRAW_TEXT | UI_NODE_WRAP_TEXT,
                                &spec);
    hover->z = HOVER_Z;
    hover->background = LIGHT_PARCHMENT_COLOR;
    f32 bottom = (f32)ctx->screen.height;
    // A box that would pass the bottom of the screen is placed above the label instead.
    if (hover->rect.y + hover->rect.height > bottom) hover->rect.y = label->rect.y - 4 - hover->rect.height;
}

bool drawWorldPanels(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    if (!v->inWorld) {
        f32 x = 10;
        if (_back(&x, ctx)) return true;
        drawNotInWorldNotice(ctx);
    } else if (map->gameMaster) {
        if (_gameMasterRow(map, ctx)) return true;
    } else if (_playerRow(map, ctx)) {
        return true;
    }
    // Set again below by whichever row the mouse is over.
    v->trackedThing = NULL_THING_REF;
    // Outside the world, only Back and the notice are drawn, with no panels.
    if (!v->inWorld) return false;

    if (v->personaePanel.open) drawPersonaePanel(map, ctx);
    if (v->newCharacterScroll.open)
        drawNewCharacterScroll(ctx->frameArena, &v->newCharacterScroll, ctx->screen, ctx->mainStyle,
                               ctx->mediumStyle, ctx->smallStyle, v, map->lists->placeCount,
                               map->lists->places, false, map->gameMaster);
    // The session manager and its time editor, then the places list and the sheets.
    drawSessionWindows(map, ctx);
    drawRecordPanels(map, ctx);
    return false;
}
