// The game master's map tools over the map screen: pan at every level, the brush that paints every
// empty hex the pointer enters, and undo and redo of their own map changes. Each change still goes
// out as a command, so every client sees it; the history lives in the world view.
#pragma once

#include "app/map_screen.h"

// Keeps a change just sent (`before` THING_TYPE_NULL for a thing created, `after` for one deleted)
// for undo; a new change forgets what could be redone. Only the game master's changes are kept.
void mapToolsRecord(const Thing *before, const Thing *after);
// The value the brush paints with at `level` from now on.
void mapToolsBrushChosen(u32 level, u32 value);
// Shows `text` over the map for a few seconds (and logs it).
void mapToolsNotice(const char *text);
// The level's pan, and the brush's preview of the hex under the pointer.
void mapToolsParams(const MapFrame *map, HexMapParams *params);
// Pan with the right or middle button, and the brush stroke of the left one.
void mapToolsInput(MapFrame *map, FrameContext *ctx);
// Arrow keys and Ctrl+Z / Ctrl+Shift+Z, once no text field took the frame's keys; and the notice.
void mapToolsKeys(MapFrame *map, FrameContext *ctx);
// Sends the inverse of the newest change (or the newest undone one again). A change whose thing
// was changed since by someone else is skipped with a notice, never forced. False when nothing
// was left to undo or redo.
bool mapToolsUndo();
bool mapToolsRedo();
// The erase cross beside the hex being edited: asks before the hex goes.
void mapToolsEraseCross(MapFrame *map, FrameContext *ctx);
// Asks to erase `thing` (a hex or a place): the confirmation says how much lies inside it.
void mapToolsAskErase(ThingRef thing);
// The confirmation, while one is asked; Erase sends a Delete Thing for everything inside, the
// innermost first (the server deletes only what has nothing under it), then the thing itself.
void mapToolsEraseConfirm(MapFrame *map, FrameContext *ctx);
struct EraseCount {
    u32 hexes;
    u32 places;
};
// The hexes and places that lie inside `thing`, at any depth.
EraseCount mapToolsInside(ThingRef thing);
// Draws the level shown off-screen at `scale` (1, 2 or 4) times the screen's and writes it as a PNG
// under $XDG_PICTURES_DIR/Hexwarden (else ~/Pictures/Hexwarden): the whole painted area with
// the scale bar and the labels, without the pointer, the selection or the pins. The notice names
// the file and its folder.
bool mapToolsExport(MapFrame *map, FrameContext *ctx, u32 scale);
// "Export 1x 2x 4x" under the zoom panel.
void mapToolsExportPanel(MapFrame *map, FrameContext *ctx);
// Wipes and releases the history's texts, as a different account must find nothing of them.
void mapToolsForget();
