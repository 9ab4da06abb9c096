// Index ranges of widgets whose identities could otherwise meet. A node is known from frame to
// frame by (label pointer, hex, index), and a row's index is its place in its list; identical
// label texts may share one pointer (the compiler merges equal string literals), so two families
// of the same text in one frame would answer to each other's clicks and keep each other's focus.
// Each family owns the indices from its base up to the next one: WIDGET_ID_RANGE apart, more
// than the longest list has rows.
#pragma once

#include "app/map_screen.h"
#include "app/sheets.h"
#include "app/state.h"

constexpr i32 WIDGET_ID_RANGE = 1024;

enum WidgetIdBase : i32 {
    WIDGET_ID_PLACE_ROW = 1 * WIDGET_ID_RANGE,         // Places: each place's name
    WIDGET_ID_PLACE_DESCRIPTION = 2 * WIDGET_ID_RANGE, // a place sheet's fields and buttons, one each
    WIDGET_ID_PLACE_DM_NOTES,
    WIDGET_ID_PLACE_SAVE,
    WIDGET_ID_PLACE_ERASE,
    WIDGET_ID_SESSION_EVENT_TEXT = 3 * WIDGET_ID_RANGE, // the Session Manager: each event's text
    WIDGET_ID_CHARACTER_MOVE = 4 * WIDGET_ID_RANGE,     // a character sheet: each slot's Move
    WIDGET_ID_CHARACTER_USE = 5 * WIDGET_ID_RANGE,      // and its Use
    WIDGET_ID_LEDGER_AMOUNT = 6 * WIDGET_ID_RANGE,      // the ledger: each coin's amount
};

static_assert(MAP_LIST_MAX <= WIDGET_ID_RANGE, "every place row has its own index");
static_assert(SESSION_EVENTS_MAX <= WIDGET_ID_RANGE, "every event row has its own index");
static_assert(CHARACTER_SHEET_SLOTS <= WIDGET_ID_RANGE, "every slot has its own index");
static_assert(COIN_TYPE_COUNT <= WIDGET_ID_RANGE, "every coin has its own index");
