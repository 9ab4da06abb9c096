// The records a campaign lives on: character sheets with their coin ledger, and the places list
// with the sheet of one place. Drawn by the panels pass after the Personae panel.
#pragma once

#include "app/panels.h"

constexpr f32 PLACES_ROW_HEIGHT = 40;
constexpr u32 LEDGER_STACKS_MAX = 128;
constexpr u32 LEDGER_ENTRIES_MAX = 512;
constexpr u32 LEDGER_AMOUNT_CAPACITY = 128;

// A character's wealth in gold pieces; 0 for anything that is not a character.
f32 gpValueFromCharacterHolding(const ThingTable *things, const Thing *character);

// The amount typed in the ledger, rounded half away from zero. `tooLarge` when it does not fit
// a coin count: such an amount is refused, never wrapped.
struct LedgerAmount {
    u32 coins;
    bool tooLarge;
};
LedgerAmount ledgerAmountParse(String text);
// Keeps only digits and the first "." of the amount field, moving the cursor and the anchor with
// the characters they stood behind.
void ledgerAmountFilter(TextEdit *edit);
// Coins of `coinType` taken from the stacks in order, at most what they hold; every stack changed
// is lowered in the replica and sent. Returns the number taken, which is also what is recorded.
u32 ledgerSpend(ThingRef character, Thing *const *stacks, u32 stackCount, u32 coinType, u32 wanted,
                ThingRef world);
void ledgerEarn(ThingRef character, u32 coinType, u32 coins, ThingRef world);

// A formatted text in the frame arena: each text node keeps its own label until it is drawn.
const char *sheetText(FrameContext *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The sheet windows are titled with their record's name, kept in a stable label so that the window
// stays the same widget while the name does not change.
const char *sheetTitle(FrameContext *ctx, StringChunkList name);

void drawCharacterSheets(MapFrame *map, FrameContext *ctx);
void drawTransactionLedger(MapFrame *map, FrameContext *ctx);
void drawPlacesPanel(MapFrame *map, FrameContext *ctx);
void drawPoiSheet(MapFrame *map, FrameContext *ctx);
// Sheets, the ledger, the places list and the place sheet, in that order.
void drawRecordPanels(MapFrame *map, FrameContext *ctx);
