/*
 * Computes a character's wealth and draws the transaction ledger for the character chosen by a
 * sheet's Use button. Coins are coin-stack things parented to the character. Every spend or
 * earning also creates a ledger-entry thing whose state is the coin type for a spend, or the coin
 * type plus LEDGER_EARNED_OFFSET for an earning. The window shows the holdings for each coin type
 * from copper to platinum, each row with Spend and Earn buttons, and then the newest entries. All
 * rows share the single amount text in v->ledgerAmount. Amounts are filtered as typed and parsed
 * into whole coins.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/sheets.h"
#include "app/widget_ids.h"
#include "protocol/protocol.h"

namespace {

// What one coin is worth in gold pieces. The small coins are added in double precision so that
// many of them do not vanish into the float's rounding.
struct CoinRate {
    u32 coinType;
    f64 rate;
    bool inDouble;
};
// For example, 200 copper, 20 silver or 2 electrum are each worth 1 gp, and one platinum is worth
// 5 gp.
const CoinRate COIN_RATES[] = {
    {COIN_TYPE_COPPER, 0.005, true}, {COIN_TYPE_SILVER, 0.05, true}, {COIN_TYPE_ELECTRUM, 0.5, true},
    {COIN_TYPE_GOLD, 1, false},      {COIN_TYPE_PLATINUM, 5, false},
};

const char LEDGER_TITLE[] = "Transaction Ledger";
const char AMOUNT_ID[] = "Amount";
// The number in this message is the u32 maximum, the same limit ledgerAmountParse enforces.
const char TOO_MANY_COINS[] = "At most 4294967295 coins at once";
constexpr f32 AMOUNT_WIDTH = 60;

bool _isDigit(u8 c) {
    return c >= '0' && c <= '9';
}

// A coin stack or ledger entry of the character; the server sets the owner to the sender anyway.
void _sendCoinThing(ThingType type, u32 thingState, u32 coins, ThingRef character, ThingRef world) {
    Thing t = {};
    t.type = type;
    t.state = thingState;
    t.quantity = coins;
    t.parent = character;
    t.world = world;
    t.owner = state.accountId;
    sendCommandCreateThing(&t);
}

// Held coins are summed wide: stacks of one type can together hold more than a u32.
u64 _held(Thing *const *stacks, u32 count, u32 coinType) {
    // For example, two stacks of 3000000000 each give 6000000000, which a u32 could not hold.
    u64 held = 0;
    for (u32 i = 0; i < count; i++)
        if (stacks[i]->state == coinType) held += stacks[i]->quantity;
    return held;
}

} // namespace

// Each coin stack whose parent is the character adds its quantity times its rate. A coin type
// missing from COIN_RATES adds nothing, and a null character gives 0. The running sum is f32, and
// small-coin additions pass through f64 before rounding back.
f32 gpValueFromCharacterHolding(const ThingTable *things, const Thing *character) {
    if (character->type == THING_TYPE_NULL || thingRefsEq(character->ref, NULL_THING_REF)) return 0;
    f32 sum = 0;
    // Stacks in slot order, as a pass over the whole table would add them.
    for (u32 i = thingTableNextOfType(things, THING_TYPE_COIN_STACK, 0); i;
         i = thingTableNextOfType(things, THING_TYPE_COIN_STACK, i)) {
        const Thing *t = &things->slots[i];
        if (!thingRefsEq(t->parent, character->ref)) continue;
        f32 amount = (f32)t->quantity;
        for (const CoinRate &r : COIN_RATES) {
            if (r.coinType != t->state) continue;
            if (r.inDouble)
                sum = (f32)((f64)sum + (f64)amount * r.rate);
            else
                sum += amount * (f32)r.rate;
        }
    }
    return sum;
}

// Only leading digits count, so "12.49" gives 12, "12.5" gives 13, and "" or "abc" gives 0 and is
// not too large.
LedgerAmount ledgerAmountParse(String text) {
    constexpr u64 LIMIT = 0xFFFFFFFFull;
    u64 whole = 0;
    u32 i = 0;
    for (; i < text.length && _isDigit(text.data[i]); i++) {
        whole = whole * 10 + (text.data[i] - '0');
        if (whole > LIMIT) whole = LIMIT + 1; // stays past the limit without overflowing
    }
    // Half away from zero: only the first decimal decides.
    if (i + 1 < text.length && text.data[i] == '.' && _isDigit(text.data[i + 1]) && text.data[i + 1] >= '5')
        whole++;
    // Rounding can also cross the limit: "4294967295.5" reaches LIMIT + 1 and reports tooLarge.
    if (whole > LIMIT) return LedgerAmount{0, true};
    return LedgerAmount{(u32)whole, false};
}

// Removes in place every character except digits and the first dot, stepping by whole characters.
// Cursor and anchor move left once for each character removed before them. For example, "1a2" with
// the cursor at column 3 becomes "12" with the cursor at column 2.
void ledgerAmountFilter(TextEdit *edit) {
    String *t = &edit->text;
    if (!t->data) return;
    bool dot = false;
    u32 out = 0, column = 0;
    TextPos cursor = edit->cursor, anchor = edit->anchor;
    for (u32 in = 0; in < t->length; column++) {
        u32 n = _guiTextCharLen(*t, in);
        // A length of 0 is treated as one byte so that the loop always advances.
        if (n == 0) n = 1;
        u8 c = t->data[in];
        bool keep = _isDigit(c) || (c == '.' && !dot);
        if (keep) {
            dot = dot || c == '.';
            memmove(t->data + out, t->data + in, n);
            out += n;
        } else {
            // The original columns are compared while the copies are adjusted, so earlier removals
            // do not shift later comparisons.
            if (column < edit->cursor.column) cursor.column--;
            if (column < edit->anchor.column) anchor.column--;
        }
        in += n;
    }
    // When nothing was removed, the text and cursor are left exactly as they were.
    if (out == t->length) return;
    // Zeroing the freed tail makes bytes past the new length read as zero.
    memset(t->data + out, 0, t->length - out);
    t->length = out;
    edit->cursor = cursor;
    edit->anchor = anchor;
}

// The spend is capped at what the given stacks hold of that coin type, and the entry records the
// capped count. Stacks are then drained in order, and each touched stack is reduced locally and
// sent as an update. For example, stacks of 3 and 5 with 6 wanted give an entry of 6 and stacks of
// 0 and 2. The capped count is returned, and an entry is sent even when it is 0.
u32 ledgerSpend(ThingRef character, Thing *const *stacks, u32 stackCount, u32 coinType, u32 wanted,
                ThingRef world) {
    u64 held = _held(stacks, stackCount, coinType);
    // The cast happens only when held is at most wanted, so the value fits in a u32.
    u32 coins = wanted < held ? wanted : (u32)held;
    _sendCoinThing(THING_TYPE_LEDGER_ENTRY, coinType, coins, character, world);
    u32 left = coins;
    for (u32 i = 0; i < stackCount && left > 0; i++) {
        Thing *stack = stacks[i];
        // Stacks that are empty or of another coin type are not updated.
        if (stack->state != coinType || stack->quantity == 0) continue;
        u32 take = stack->quantity < left ? stack->quantity : left;
        stack->quantity -= take;
        left -= take;
        sendCommandUpdateThing(stack);
    }
    return coins;
}

// Earning creates a new stack instead of growing an existing one, and its entry state is offset to
// mark it as earned.
void ledgerEarn(ThingRef character, u32 coinType, u32 coins, ThingRef world) {
    _sendCoinThing(THING_TYPE_COIN_STACK, coinType, coins, character, world);
    _sendCoinThing(THING_TYPE_LEDGER_ENTRY, coinType + LEDGER_EARNED_OFFSET, coins, character, world);
}

void drawTransactionLedger(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    Thing *character = thingGet(state.things, v->ledgerCharacter);
    // A character the server dropped shows nothing until another sheet's "Use" picks one.
    if (character->type != THING_TYPE_CHARACTER) return;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = LEDGER_TITLE;
    // A row's controls: the amount field and the two buttons (text plus their padding). Narrowed,
    // the window still holds them.
    f32 spendWidth = guiMeasureText("Spend", &ctx->mediumStyle).x + 16;
    f32 earnWidth = guiMeasureText("Earn", &ctx->mediumStyle).x + 16;
    f32 controls = AMOUNT_WIDTH + 4 + spendWidth + 4 + earnWidth;
    // Keeps 8 pixels on each side of the controls. The window starts at a quarter of the screen
    // width but never below that minimum.
    init.minWidth = 8 + controls + 8;
    init.width = std::max((f32)ctx->screen.width / 4, init.minWidth);
    UINode *node =
        initAndDrawScrollWindow(&v->transactionLedgerWindow, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;

    // Collected fresh each frame in slot order and capped. A row's held count covers only the
    // collected stacks, while the total uses every stack in the table.
    Thing **stacks = arenaPushArray(ctx->frameArena, Thing *, LEDGER_STACKS_MAX);
    Thing **entries = arenaPushArray(ctx->frameArena, Thing *, LEDGER_ENTRIES_MAX);
    u32 stackCount = 0, entryCount = 0;
    ThingTable *things = state.things;
    for (u32 i = thingTableNextOfType(things, THING_TYPE_COIN_STACK, 0); i && stackCount < LEDGER_STACKS_MAX;
         i = thingTableNextOfType(things, THING_TYPE_COIN_STACK, i)) {
        Thing *t = thingByIndex(things, i);
        if (thingRefsEq(t->parent, character->ref)) stacks[stackCount++] = t;
    }
    for (u32 i = thingTableNextOfType(things, THING_TYPE_LEDGER_ENTRY, 0);
         i && entryCount < LEDGER_ENTRIES_MAX; i = thingTableNextOfType(things, THING_TYPE_LEDGER_ENTRY, i)) {
        Thing *t = thingByIndex(things, i);
        if (thingRefsEq(t->parent, character->ref)) entries[entryCount++] = t;
    }

    f64 wealth = gpValueFromCharacterHolding(state.things, character);
    guiText(node, sheetText(ctx, "Total $: %.2fgp", wealth), ctx->mainStyle, Vector2{8, 40});
    TextEdit *amount = &v->ledgerAmount;
    // The amount buffer is allocated on first draw and then kept.
    if (!amount->text.data) amount->text = stringAlloc(&permanent_arena, LEDGER_AMOUNT_CAPACITY);

    // The controls follow the coins held, but a count too wide for the row gives way to them: no
    // count pushes a button out of the window.
    f32 lastFieldX = node->rect.width - 8 - controls;
    f32 y = 40 + 32;
    for (u32 c = COIN_TYPE_COPPER; c <= COIN_TYPE_PLATINUM; c++) {
        const char *heldText = sheetText(ctx, "%llu%s - ", (unsigned long long)_held(stacks, stackCount, c),
                                         COIN_TYPE_ABRV_STRINGS[c]);
        f32 x = 8 + guiMeasureText(heldText, &ctx->mediumStyle).x + 4;
        // For example, a count text ending past lastFieldX is cut, and the field moves to
        // lastFieldX, or to 8 if the window is narrower still.
        if (x > lastFieldX) x = lastFieldX > 8 ? lastFieldX : 8;
        guiTextI(node, panelFitText(ctx, heldText, ctx->mediumStyle, x - 4 - 8), ctx->mediumStyle,
                 Vector2{8, y}, (i32)c);
        // The field and buttons sit 4 pixels higher than the count text. The row's step below adds
        // those pixels back.
        y -= 4;
        // Each coin type gets its own field ID even though every row edits the same text.
        UIid fieldId = {AMOUNT_ID, Xyz{0, 0, 0}, (i32)c + WIDGET_ID_LEDGER_AMOUNT};
        if (guiEditTextSized(node, fieldId, amount, ctx->mediumStyle, Vector2{x, y}, AMOUNT_WIDTH, 0).clicked)
            amount->active = 1;
        // Filtering after each edit means a paste or a keystroke is cleaned before any parse.
        ledgerAmountFilter(amount);
        x += AMOUNT_WIDTH + 4;
        UIInteraction spend = guiTxtBtnI(node, "Spend", ctx->mediumStyle, Vector2{x, y}, (i32)c);
        x += spendWidth + 4;
        UIInteraction earn = guiTxtBtnI(node, "Earn", ctx->mediumStyle, Vector2{x, y}, (i32)c);
        if (spend.clicked || earn.clicked) {
            LedgerAmount coins = ledgerAmountParse(amount->text);
            // A count that is too large sends nothing.
            if (coins.tooLarge)
                printf("%s\n", TOO_MANY_COINS);
            else if (spend.clicked)
                ledgerSpend(character->ref, stacks, stackCount, c, coins.coins, map->world->ref);
            else
                ledgerEarn(character->ref, c, coins.coins, map->world->ref);
        }
        y += 24 + 9;
    }
    // The warning stays in the window for as long as the typed amount is too large.
    if (ledgerAmountParse(amount->text).tooLarge) {
        guiText(node, TOO_MANY_COINS, ctx->mediumStyle, Vector2{8, y});
        y += 24 + 2;
    }

    // Newest first; rows below the window are not made.
    for (u32 j = entryCount; j > 0 && y + 32 <= node->rect.height; j--, y += 32) {
        const Thing *entry = entries[j - 1];
        // A state up to platinum is a spend. Anything higher is an earning, and subtracting the
        // offset recovers its coin type.
        bool spent = entry->state <= COIN_TYPE_PLATINUM;
        u32 coinType = spent ? entry->state : entry->state - LEDGER_EARNED_OFFSET;
        const char *line = sheetText(ctx, "- %s %u%s", spent ? "spent" : "earned", entry->quantity,
                                     ENUM_STRING(COIN_TYPE_ABRV_STRINGS, coinType));
        guiTextI(node, line, ctx->mainStyle, Vector2{8, y}, (i32)j);
    }
}
