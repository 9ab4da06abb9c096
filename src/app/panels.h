// The panels over the world's map: the button row that opens them, the list scrolling they share,
// the join requests, new points of interest, the Personae panel and character creation. The world
// screen runs them after the map; later panels (Places, the session manager, character sheets)
// are drawn from drawWorldPanels and use the list helpers below.
#pragma once

#include "app/map_screen.h"

constexpr u32 JOIN_REQUESTS_MAX = 512;
constexpr f32 PERSONAE_ROW_HEIGHT = 40;
constexpr f32 JOIN_REQUEST_ROW_HEIGHT = 40;

// The button row, the notice for outsiders and every open panel. True when the frame ends here
// (Back was pressed and the world view is gone).
bool drawWorldPanels(MapFrame *map, FrameContext *ctx);

// The rows of a list that lie in its panel's visible area: rows above `scrollOffset` are skipped
// and the first shown row sits at `firstRowY`; rows below the panel are not made at all, so a full
// list cannot use up the frame's nodes.
struct PanelRows {
    u32 first;
    u32 end; // one past the last row to draw
};
PanelRows panelVisibleRows(const ScrollWindow *panel, const UINode *node, f32 firstRowY, f32 rowHeight,
                           u32 count);
// The mouse wheel over a list moves its panel's `scrollOffset` by whole rows, never above the top.
// `bottomTrim` is what the list leaves free under it (3, or 1 for the session manager).
void panelListScroll(ScrollWindow *panel, UINode *node, f32 firstRowY, f32 rowHeight, f32 bottomTrim);
// The x of a text button meant to sit `offset` pixels left of `right`, moved further left when its
// text would not fit: a button cut by its window's edge is neither drawn nor clickable.
f32 panelButtonX(f32 right, f32 offset, const char *label, TextStyle style);
// A label whose pointer stays the same while its text does: widget identity is the label's
// pointer, and a row's text formatted anew each frame must still be the same widget.
const char *panelLabel(const char *text);
// A row's label of `prefix`, a received name and `suffix` no wider than `width`: only the name is
// cut ("Bartholomew the Gr..."), so what follows it stays readable. Stable as panelLabel.
const char *panelNameLabel(FrameContext *ctx, StringChunkList name, const char *prefix, const char *suffix,
                           TextStyle style, f32 width);
// A text no wider than `width`, cut with "..." when it is wider, in the frame arena.
const char *panelFitText(FrameContext *ctx, const char *text, TextStyle style, f32 width);
// `text` drawn in `node` at `at`, cut to `width` with "..."; while the pointer is over a cut text
// the whole of it shows in a scroll above everything.
void panelCutText(FrameContext *ctx, UINode *node, const char *text, TextStyle style, Vector2 at, f32 width,
                  i32 index);

// The join requests for the open world, in link-table order.
struct JoinRequests {
    Link *links[JOIN_REQUESTS_MAX];
    u32 count;
};
void joinRequestsCollect(JoinRequests *out, ThingRef world);
void drawNotInWorldNotice(FrameContext *ctx);
void drawJoinRequestsWindow(FrameContext *ctx, const JoinRequests *requests);

// The "Point of Interest Type:" window of a place being added at the Adventure level.
void drawPoiTypeWindow(MapFrame *map, FrameContext *ctx);

void drawPersonaePanel(MapFrame *map, FrameContext *ctx);
// A click on a character: flips the sheet slot already holding it, else fills the first free slot.
// With all eight slots taken by others nothing happens. The sheet itself draws from its slot.
void personaeToggleSheet(ThingRef character);
// Party-choosing mode: an Idle character not yet in the party takes the first free place. True
// when it was added.
bool personaeChoosePartyMember(const Thing *character);
// "Beget": toggles the creation scroll and starts its flow again.
void personaeBeget();

// One frame of character creation. `welcome`: the first character, which replaces the world.
void drawNewCharacterScroll(Arena *scratch, ScrollWindow *scroll, ScreenDimensions screen, TextStyle large,
                            TextStyle medium, TextStyle small, WorldView *view, u32 placeCount,
                            Thing *const *places, bool welcome, bool gameMaster);
