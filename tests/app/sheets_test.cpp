// Character sheets, the coin ledger, the places list and the place sheet, driven through whole
// frames: money arithmetic, the amount field, notes, moving a character, who sees what.
#include "map_fixture.h"

#include <algorithm>

#include "app/sheets.h"

namespace {

// Fixed references let each test find these things again; HERO is also the parent that addCoins
// and addEntry give every coin stack and ledger entry.
const ThingRef HERO = {900, 1};
const ThingRef TOWN = {800, 1};
const ThingRef DUNGEON = {801, 1};

// The fixture builds a small world on top of MapScreenTest, opens windows through their view
// state, places them side by side, and finds widgets either by drawn text or by the GUI node that
// edits a given TextEdit.
class SheetsTest : public MapScreenTest {
  protected:
    // Loops below call SetUp() again for each case, so nextId is reset here as well, and each case
    // numbers its stacks and entries from 5000.
    void SetUp() override {
        MapScreenTest::SetUp();
        nextId = 5000;
    }

    // A world at the Adventure level with a town, a dungeon and one Idle character of the player.
    void enter(ThingRef account) {
        open(account);
        buildNest();
        show(MAP_LEVEL_ADVENTURE);
        addThing(TOWN, THING_TYPE_POINT_OF_INTEREST, adventure, SETTLEMENT_TYPE_TOWN, 0, "Townsend",
                 Vec2{100, 100});
        addThing(DUNGEON, THING_TYPE_POINT_OF_INTEREST, adventure, SETTLEMENT_TYPE_OTHER, 0, "Deepdelve",
                 Vec2{-100, -100});
        // The hero sits in the town with the Idle state; owner is set afterwards through the
        // stored thing, because addThing takes no owner.
        Thing *hero = thingGet(state.things,
                               addThing(HERO, THING_TYPE_CHARACTER, TOWN, CHARACTER_STATE_IDLE, 0, "Tenser"));
        hero->owner = PLAYER;
    }
    // worldThing takes no quantity or position, so they are set on the copy before thingAdd; the
    // returned reference is what thingAdd gives back.
    ThingRef addThing(ThingRef ref, ThingType type, ThingRef parent, u32 value, u32 quantity,
                      const char *name = nullptr, Vec2 pos = Vec2{0, 0}) {
        Thing t = worldThing(ref, type, parent, value, name);
        t.quantity = quantity;
        t.worldPos = pos;
        return thingAdd(state.things, &t);
    }
    // A coin stack keeps its coin type in state and its count in quantity; each call makes a new
    // stack, so several stacks of one type can coexist.
    ThingRef addCoins(u32 coinType, u32 coins) {
        return addThing(ThingRef{nextId++, 1}, THING_TYPE_COIN_STACK, HERO, coinType, coins);
    }
    // A ledger entry's state is the coin type, plus LEDGER_EARNED_OFFSET for an earning (as the
    // Earn test shows), and its quantity is the coins moved.
    ThingRef addEntry(u32 entryState, u32 coins) {
        return addThing(ThingRef{nextId++, 1}, THING_TYPE_LEDGER_ENTRY, HERO, entryState, coins);
    }
    // The sheet of the hero in slot 0, and the ledger when asked.
    void openSheet(bool ledger = false) {
        personaeToggleSheet(HERO);
        if (ledger) openLedger();
        // The frames let the new windows be drawn and get a width before arrange(), which skips
        // any window whose width is still zero.
        frames(2);
        arrange();
    }
    void openLedger() {
        state.view.ledgerCharacter = HERO;
        state.view.transactionLedgerWindow.open = 1;
        frames(2);
        arrange();
    }
    void openPlaces() {
        state.view.placesPanel.open = 1;
        frames(2);
        arrange();
    }
    // Side by side, so that no window covers a widget another test clicks.
    void arrange() {
        WorldView *v = &state.view;
        struct Spot {
            ScrollWindow *window;
            f32 x, width;
        };
        for (Spot s : {Spot{&v->placesPanel, 0, 300}, Spot{&v->characterSheets[0].window, 310, 300},
                       Spot{&v->poiSheet.window, 310, 300}, Spot{&v->transactionLedgerWindow, 620, 400}}) {
            // A window that was never drawn has width zero and is left untouched, so unopened
            // windows get no size.
            if (s.window->width == 0) continue;
            s.window->x = s.x;
            s.window->y = 40;
            s.window->width = s.width;
        }
        // Two more frames so that the draw calls and nodes read afterwards reflect the new
        // positions.
        frames(2);
    }
    // A row of the places list, which arrange() puts at the left edge (a sheet may show the same name).
    void tapPlace(const char *name) {
        arrange();
        for (const ScriptDrawCall &c : scriptDrawCalls())
            if (c.kind == SCRIPT_DRAW_TEXT && c.text == name && c.points[0].x < 300) {
                click(c.points[0].x + 4, c.points[0].y + 4);
                return;
            }
        ADD_FAILURE() << name << " is not listed";
    }
    void tap(const char *text) {
        arrange();
        clickText(text);
    }
    bool drawn(const char *text) { return textCall(text) != nullptr; }
    // Counts exact matches among every text drawn in the last frame, so a value repeated in
    // several rows is counted once per row.
    u32 countDrawn(const char *text) {
        std::vector<std::string> t = textsDrawn();
        return (u32)std::count(t.begin(), t.end(), std::string(text));
    }
    // Clicks a text button of the ledger's coin row `coinType` (its index is the coin type).
    void clickLedgerButton(const char *label, u32 coinType) {
        UINode *button = nullptr;
        // Every node of the last frame is scanned and the last match wins; the node's id index
        // carries the coin type of its row.
        for (u32 i = 0; i < _gui_state.lastFrameNodeCount; i++) {
            UINode *n = &_gui_state.nodes[i];
            if (n->id.label && strcmp(n->id.label, label) == 0 && n->id.index == (i32)coinType) button = n;
        }
        ASSERT_TRUE(button) << label;
        click(button->rect.x + 6, button->rect.y + 6);
    }
    // Returns null when no node of the last frame edits that TextEdit, for example when the widget
    // is not shown to this account.
    UINode *nodeEditing(const TextEdit *edit) {
        for (u32 i = 0; i < _gui_state.lastFrameNodeCount; i++)
            if (_gui_state.nodes[i].edit == edit) return &_gui_state.nodes[i];
        return nullptr;
    }
    void typeAmount(const char *text) {
        UINode *field = nodeEditing(&state.view.ledgerAmount);
        ASSERT_TRUE(field);
        // The click focuses the field, and the assert makes sure typing goes into it and not into
        // another widget.
        click(field->rect.x + 10, field->rect.y + 8);
        ASSERT_TRUE(state.view.ledgerAmount.active);
        type(text);
    }
    std::string amountText() {
        const String &t = state.view.ledgerAmount.text;
        // The String is read by its length, so no terminating byte is needed.
        return std::string((const char *)t.data, t.length);
    }

    u32 nextId = 5000;
};

// ---------------------------------------------------------------------------------------------
// Wealth and the ledger's arithmetic

TEST_F(SheetsTest, WealthAddsEveryCoinTypeAtItsRateOnTheSheetAndInTheLedger) {
    enter(GM);
    addCoins(COIN_TYPE_COPPER, 150);
    addCoins(COIN_TYPE_SILVER, 3);
    addCoins(COIN_TYPE_ELECTRUM, 1);
    addCoins(COIN_TYPE_GOLD, 2);
    addCoins(COIN_TYPE_PLATINUM, 1);
    addCoins(COIN_TYPE_NULL, 1000); // an unknown type adds nothing
    EXPECT_NEAR(gpValueFromCharacterHolding(state.things, thingGet(state.things, HERO)), 8.40f, 1e-5f);
    EXPECT_EQ(gpValueFromCharacterHolding(state.things, &NULL_THING), 0.0f);
    openSheet(true);
    EXPECT_TRUE(drawn("$8.40 gp"));
    EXPECT_TRUE(drawn("Total $: 8.40gp"));
    EXPECT_TRUE(drawn("150cp - "));
    EXPECT_TRUE(drawn("1pp - "));
}

TEST_F(SheetsTest, SpendingTakesFromStacksInOrderAndNeverMoreThanIsHeld) {
    struct Case {
        const char *amount;
        u32 recorded;
        u32 first, second;
    };
    // Two gold stacks of 5 and 4 hold 9. "7" empties the first and leaves 2 in the second; "20"
    // records only the 9 held; "2.5" rounds to 3 and leaves 2 and 4; "2.4" rounds to 2 and leaves
    // 3 and 4. The first stack added is spent first.
    for (Case k : {Case{"7", 7, 0, 2}, Case{"20", 9, 0, 0}, Case{"2.5", 3, 2, 4}, Case{"2.4", 2, 3, 4}}) {
        SCOPED_TRACE(k.amount);
        SetUp();
        enter(GM);
        ThingRef a = addCoins(COIN_TYPE_GOLD, 5), b = addCoins(COIN_TYPE_GOLD, 4);
        addCoins(COIN_TYPE_SILVER, 50); // another type is left alone
        openSheet(true);
        // Drains what was sent so far, so commands() holds only what the Spend click sends.
        sent();
        typeAmount(k.amount);
        clickLedgerButton("Spend", COIN_TYPE_GOLD);
        std::vector<WireCommand> c = commands();
        ASSERT_GE(c.size(), 1u);
        EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
        EXPECT_EQ(c[0].thing.type, THING_TYPE_LEDGER_ENTRY);
        // A spending entry keeps the plain coin type; earnings add LEDGER_EARNED_OFFSET.
        EXPECT_EQ(c[0].thing.state, (u32)COIN_TYPE_GOLD);
        EXPECT_EQ(c[0].thing.quantity, k.recorded);
        EXPECT_TRUE(thingRefsEq(c[0].thing.parent, HERO));
        EXPECT_TRUE(thingRefsEq(c[0].thing.world, WORLD));
        // The replica is lowered at once and each changed stack sent.
        EXPECT_EQ(thingGet(state.things, a)->quantity, k.first);
        EXPECT_EQ(thingGet(state.things, b)->quantity, k.second);
        for (size_t i = 1; i < c.size(); i++) {
            EXPECT_EQ(c[i].kind, (u32)COMMAND_TYPE_UPDATE_THING);
            EXPECT_EQ(c[i].thing.quantity, thingGet(state.things, c[i].thing.ref)->quantity);
        }
        // One create for the entry plus one update per stack that changed: "7" gives three
        // commands, "2.5" two.
        EXPECT_EQ(c.size(), 1u + (k.first != 5) + (k.second != 4));
    }
}

TEST_F(SheetsTest, SpendingWithoutCoinsRecordsZeroAndEarningZeroMakesAnEmptyStack) {
    enter(GM);
    openSheet(true);
    sent();
    // No platinum is held, so the entry records 0 and no stack update follows.
    clickLedgerButton("Spend", COIN_TYPE_PLATINUM);
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].thing.quantity, 0u);
    EXPECT_EQ(c[0].thing.state, (u32)COIN_TYPE_PLATINUM);

    // There is no copper stack yet, so earning creates an empty stack first and then the earned
    // entry.
    clickLedgerButton("Earn", COIN_TYPE_COPPER);
    c = commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_CREATE_THING);
    EXPECT_EQ(c[0].thing.type, THING_TYPE_COIN_STACK);
    EXPECT_EQ(c[0].thing.state, (u32)COIN_TYPE_COPPER);
    EXPECT_EQ(c[0].thing.quantity, 0u);
    EXPECT_EQ(c[1].thing.type, THING_TYPE_LEDGER_ENTRY);
    EXPECT_EQ(c[1].thing.state, (u32)COIN_TYPE_COPPER + LEDGER_EARNED_OFFSET);
    EXPECT_EQ(c[1].thing.quantity, 0u);
    // The history shows what the server sent back, newest first.
    addEntry(COIN_TYPE_COPPER + LEDGER_EARNED_OFFSET, 0);
    addEntry(COIN_TYPE_GOLD + LEDGER_EARNED_OFFSET, 20);
    addEntry(COIN_TYPE_GOLD, 7);
    // One frame is enough for the ledger to draw the added entries.
    frames(1);
    ASSERT_TRUE(drawn("- earned 0cp"));
    ASSERT_TRUE(drawn("- spent 7gp"));
    EXPECT_LT(textCall("- spent 7gp")->points[0].y, textCall("- earned 20gp")->points[0].y);
    EXPECT_LT(textCall("- earned 20gp")->points[0].y, textCall("- earned 0cp")->points[0].y);
}

TEST_F(SheetsTest, AmountsAreRoundedHalfAwayFromZeroAndTooLargeOnesAreRefused) {
    struct Case {
        const char *text;
        u32 coins;
        bool tooLarge;
    };
    // "" gives 0, "0.5" rounds up to 1, "2.45" gives 2 because only the first fraction matters to
    // the half rule here, and a trailing point is accepted. 4294967295 is the largest u32; adding
    // .5 rounds past it, so that case and the larger ones come back as tooLarge with 0 coins.
    for (Case k :
         {Case{"", 0, false}, Case{"0.5", 1, false}, Case{"2.4", 2, false}, Case{"2.45", 2, false},
          Case{"12.", 12, false}, Case{"4294967295", 4294967295u, false}, Case{"4294967295.5", 0, true},
          Case{"4294967296", 0, true}, Case{"99999999999999999999999999", 0, true}}) {
        LedgerAmount a = ledgerAmountParse(stringFromCString(k.text));
        EXPECT_EQ(a.coins, k.coins) << k.text;
        EXPECT_EQ(a.tooLarge, k.tooLarge) << k.text;
    }
    // In the window: a clear notice, and neither button sends anything.
    enter(GM);
    openSheet(true);
    typeAmount("4294967296");
    EXPECT_TRUE(drawn("At most 4294967295 coins at once"));
    sent();
    clickLedgerButton("Earn", COIN_TYPE_GOLD);
    clickLedgerButton("Spend", COIN_TYPE_GOLD);
    // With the refused amount in the field, neither Earn nor Spend sends anything.
    EXPECT_TRUE(sent().empty());
}

TEST_F(SheetsTest, TheAmountFieldKeepsDigitsAndOneDecimalPointAndShowsInAllFiveRows) {
    enter(GM);
    openSheet(true);
    typeAmount("1");
    // The letter is dropped and the cursor stays after the "1".
    tapKey(KEY_A, 'a');
    EXPECT_EQ(amountText(), "1");
    EXPECT_EQ(state.view.ledgerAmount.cursor.column, 1u);
    // The second decimal point is dropped.
    type(".5.");
    EXPECT_EQ(amountText(), "1.5");
    frames(1);
    // The same amount text is drawn once in each of the five coin rows.
    EXPECT_EQ(countDrawn("1.5"), 5u);

    struct Case {
        const char *text;
        u32 cursor;
        const char *kept;
        u32 cursorAfter;
    };
    // The cursor moves left by the number of bytes dropped before it: "1x2" at 3 ends at 2,
    // "1.2.3" at 5 loses the second point and ends at 4, and "a1" at 0 loses a byte after the
    // cursor and stays at 0.
    for (Case k : {Case{"1x2", 3, "12", 2}, Case{"1.2.3", 5, "1.23", 4}, Case{"a1", 0, "1", 0},
                   Case{"\xc3\xa9"
                        "5",
                        2, "5", 1}}) {
        TextEdit edit = {};
        char buffer[16] = {};
        strcpy(buffer, k.text);
        // Length, capacity and data: the filter edits the 16-byte buffer in place.
        edit.text = String{(u32)strlen(buffer), sizeof(buffer), (u8 *)buffer};
        edit.cursor = TextPos{0, k.cursor};
        // Anchor equal to cursor means no selection; the filter must move both together.
        edit.anchor = edit.cursor;
        ledgerAmountFilter(&edit);
        EXPECT_EQ(std::string(buffer, edit.text.length), k.kept) << k.text;
        EXPECT_EQ(edit.cursor.column, k.cursorAfter) << k.text;
        EXPECT_EQ(edit.anchor.column, k.cursorAfter) << k.text;
    }
}

// ---------------------------------------------------------------------------------------------
// The character sheet

TEST_F(SheetsTest, NotesBoxResizesByItsBottomEdgeInWholeLines) {
    enter(GM);
    // The box grows with its text up to its lines: with more than eight it is eight lines high.
    thingGet(state.things, HERO)->description =
        allocStringChunkList(&state.chunkPool, stringFromCString("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11"));
    openSheet();
    CharacterSheetSlot *slot = &state.view.characterSheets[0];
    EXPECT_EQ(slot->notesLines, 8u);
    // The expected heights, 208 for 8 lines here and 260 for 10 below, are 26 pixels a line, so
    // the 52-pixel drag below adds exactly two lines.
    EXPECT_EQ(slot->notesHeight, 208);
    UINode *box = nodeEditing(&slot->notesEdit);
    ASSERT_TRUE(box);
    // The grab point is 2 pixels above the box's bottom edge, at its horizontal middle.
    f32 x = box->rect.x + box->rect.width / 2, bottom = box->rect.y + box->rect.height - 2;
    scriptSetMouse(x, bottom);
    frame();
    scriptSetLeftButton(true);
    // Hover and press happen in separate frames so the press starts on the edge.
    frame();
    scriptSetMouse(x, bottom + 52);
    frames(2);
    EXPECT_EQ(slot->notesLines, 10u);
    scriptSetMouse(x, bottom - 500); // never below two lines
    frames(2);
    EXPECT_EQ(slot->notesLines, 2u);
    // While the button is still held the drag continues, so the box grows back from the two-line
    // floor.
    scriptSetMouse(x, bottom + 52);
    frames(1);
    scriptSetLeftButton(false);
    frames(2);
    // After release the size is kept.
    EXPECT_EQ(slot->notesLines, 10u);
    EXPECT_EQ(slot->notesHeight, 260);
}

TEST_F(SheetsTest, SaveSendsTheEditedNotesAndTheGameMastersStateAndClosesTheSheet) {
    enter(GM);
    openSheet();
    CharacterSheetSlot *slot = &state.view.characterSheets[0];
    UINode *box = nodeEditing(&slot->notesEdit);
    ASSERT_TRUE(box);
    click(box->rect.x + 20, box->rect.y + 20);
    type("brave");
    // The state is written on the replica directly, and Save must pick it up.
    thingGet(state.things, HERO)->state = CHARACTER_STATE_BUSY; // as the drop-down writes it
    sent();
    frames(1);
    tap("Save");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_EQ(text(c[0].thing.description), "brave");
    EXPECT_EQ(c[0].thing.state, (u32)CHARACTER_STATE_BUSY);
    EXPECT_FALSE(slot->window.open);
    // Save closes the window but keeps the slot's character.
    EXPECT_TRUE(thingRefsEq(slot->character, HERO)); // Save keeps the slot
}

TEST_F(SheetsTest, PlayersSeeTheStateAsTextAndNoMoveButton) {
    struct Case {
        ThingRef account;
        bool gameMaster;
    };
    for (Case k : {Case{GM, true}, Case{PLAYER, false}}) {
        SetUp();
        enter(k.account);
        openSheet();
        // Move is only offered to the game master; both accounts see the state and the parent
        // place's name.
        EXPECT_EQ(drawn("Move"), k.gameMaster);
        EXPECT_TRUE(drawn("Idle"));
        EXPECT_TRUE(drawn("Location:"));
        EXPECT_TRUE(drawn("Townsend"));
        EXPECT_TRUE(drawn("Use"));
    }
}

TEST_F(SheetsTest, ClosingASheetWhileItsCharacterIsMovedStopsTheMove) {
    enter(GM);
    openSheet();
    tap("Move");
    EXPECT_TRUE(thingRefsEq(state.view.movingCharacter, HERO));
    frames(1);
    EXPECT_TRUE(state.view.placesPanel.open);
    EXPECT_TRUE(drawn("Halt"));
    ScrollWindow *w = &state.view.characterSheets[0].window;
    // The click lands near the sheet's top-right corner; the asserts below show it closes the
    // sheet.
    click(w->x + w->width - 29 + 10, w->y + 9 + 10);
    // Closing the sheet of the character being moved ends the move and frees the slot.
    EXPECT_TRUE(thingRefsEq(state.view.movingCharacter, NULL_THING_REF));
    EXPECT_FALSE(w->open);
    EXPECT_TRUE(thingRefsEq(state.view.characterSheets[0].character, NULL_THING_REF));
}

TEST_F(SheetsTest, RecordsDroppedByTheServerDrawNothing) {
    enter(GM);
    addCoins(COIN_TYPE_GOLD, 3);
    openSheet();
    openLedger();
    tap("Move");
    // The first tap moves the hero and ends the move, so the second opens the place's sheet.
    tapPlace("Deepdelve"); // that moves the hero; the next click opens the place's sheet
    sent();
    tapPlace("Deepdelve");
    ASSERT_TRUE(drawn("Notes:"));
    ASSERT_TRUE(drawn("Total $: 3.00gp"));
    // The move ended at the first tap, so it is set again here to see the hero's drop end it.
    state.view.movingCharacter = HERO;
    ParsedServerMessage m{};
    m.kind = MESSAGE_TYPE_DROP_THING;
    m.ref = HERO;
    receive(m);
    m.ref = DUNGEON;
    receive(m);
    frames(2);
    EXPECT_FALSE(drawn("Notes:"));
    EXPECT_FALSE(drawn("Tenser"));
    EXPECT_FALSE(drawn("Total $: 3.00gp"));
    EXPECT_TRUE(state.view.poiSheet.window.open); // marked open, but nothing drawn
    // A move whose character is gone ends, so the list is no longer held open.
    EXPECT_TRUE(thingRefsEq(state.view.movingCharacter, NULL_THING_REF));
    EXPECT_TRUE(sent().empty());
}

TEST_F(SheetsTest, EightSheetsAndAFullLedgerStayWithinTheNodes) {
    enter(GM);
    // Stacks and entries are filled to their caps, one gold coin per stack and entry i holding i
    // coins.
    for (u32 i = 0; i < LEDGER_STACKS_MAX; i++)
        addCoins(COIN_TYPE_GOLD, 1);
    for (u32 i = 0; i < LEDGER_ENTRIES_MAX; i++)
        addEntry(COIN_TYPE_GOLD, i);
    for (u32 i = 0; i < CHARACTER_SHEET_SLOTS; i++)
        state.view.characterSheets[i] = CharacterSheetSlot{{}, HERO, 0, 0, {}, {}};
    for (CharacterSheetSlot &s : state.view.characterSheets)
        s.window.open = 1;
    state.view.ledgerCharacter = HERO;
    state.view.transactionLedgerWindow.open = 1;
    openPlaces();
    // The newest entry holds LEDGER_ENTRIES_MAX - 1 coins, and the gold row totals
    // LEDGER_STACKS_MAX stacks of one.
    EXPECT_TRUE(drawn("- spent 511gp"));
    EXPECT_TRUE(drawn("128gp - "));
    EXPECT_EQ(countDrawn("Notes:"), CHARACTER_SHEET_SLOTS);
    EXPECT_GT(_gui_state.lastFrameNodeCount, 100u);
    // A frame with all of this still stays under the node cap.
    EXPECT_LT(_gui_state.lastFrameNodeCount, GUI_MAX_NODES);
}

// ---------------------------------------------------------------------------------------------
// The places list and the place sheet

TEST_F(SheetsTest, OnlyTheGameMasterSeesDmNotesAndSave) {
    struct Case {
        ThingRef account;
        bool gameMaster;
    };
    for (Case k : {Case{GM, true}, Case{PLAYER, false}}) {
        SCOPED_TRACE(k.gameMaster);
        SetUp();
        enter(k.account);
        openPlaces();
        // The list shows each place's settlement type as well as its name.
        EXPECT_TRUE(drawn("Other")); // the dungeon's type, listed for everyone
        tapPlace("Deepdelve");
        frames(1);
        EXPECT_TRUE(drawn("Notes:"));
        EXPECT_EQ(drawn("DM Notes:"), k.gameMaster);
        EXPECT_EQ(drawn("Save"), k.gameMaster);
        // Typing into the public notes changes the replica only; the player has nothing to send it.
        PoiSheet *sheet = &state.view.poiSheet;
        UINode *box = nodeEditing(&sheet->descriptionEdit);
        ASSERT_TRUE(box);
        sent();
        click(box->rect.x + 20, box->rect.y + 20);
        type("ghosts");
        // The edit goes straight into the place's description on the replica.
        EXPECT_EQ(text(thingGet(state.things, DUNGEON)->description), "ghosts");
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(SheetsTest, TheGameMastersSaveSendsBothNotesAndASecondPlaceReusesTheSheet) {
    enter(GM);
    openPlaces();
    tapPlace("Deepdelve");
    PoiSheet *sheet = &state.view.poiSheet;
    f32 x = sheet->window.x;
    UINode *box = nodeEditing(&sheet->dmNotesEdit);
    ASSERT_TRUE(box);
    click(box->rect.x + 20, box->rect.y + 20);
    type("trap");
    sent();
    tap("Save");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(thingRefsEq(c[0].thing.ref, DUNGEON));
    EXPECT_EQ(text(c[0].thing.notes), "trap");
    EXPECT_FALSE(sheet->window.open);
    // Reopened on another place, the sheet keeps where it was put.
    sheet->window.x = x = 333;
    clickText("Deepdelve");
    // The closed sheet is reopened on Deepdelve, and the next click switches the same sheet to the
    // town.
    clickText("Townsend");
    EXPECT_TRUE(thingRefsEq(sheet->poi, TOWN));
    EXPECT_TRUE(sheet->window.open);
    EXPECT_EQ(sheet->window.x, x);
}

TEST_F(SheetsTest, WhileACharacterIsMovedAClickOnAPlaceMovesItThere) {
    enter(GM);
    openSheet();
    tap("Move");
    frames(1);
    sent();
    tapPlace("Deepdelve");
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, (u32)COMMAND_TYPE_UPDATE_THING);
    EXPECT_TRUE(thingRefsEq(c[0].thing.ref, HERO));
    EXPECT_TRUE(thingRefsEq(c[0].thing.parent, DUNGEON));
    // The hero takes the dungeon's position, -100, along with its parent.
    EXPECT_EQ(c[0].thing.worldPos.x, -100);
    EXPECT_TRUE(thingRefsEq(state.view.movingCharacter, NULL_THING_REF));
    // A click that moves a character does not open the place's sheet.
    EXPECT_FALSE(state.view.poiSheet.window.open);
    frames(1);
    EXPECT_TRUE(drawn("Deepdelve") && drawn("Move")); // the sheet's location follows the replica
    tapPlace("Deepdelve");
    // With no move in progress, the same tap opens the sheet and sends nothing.
    EXPECT_TRUE(state.view.poiSheet.window.open);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SheetsTest, TheWheelScrollsThePlacesByWholeRowsAtMostThreeAFrame) {
    struct Case {
        f32 turn;
        f32 offset;
    };
    // Ten hamlets plus the town and the dungeon give twelve rows. Offsets are multiples of 40, a
    // whole row: 0.1 turn scrolls one row, 0.25 three, a full turn is capped at three, and a turn
    // upward at the top stays at 0.
    for (Case k : {Case{0.1f, 40}, Case{0.25f, 120}, Case{1.0f, 120}, Case{-0.1f, 0}}) {
        SCOPED_TRACE(k.turn);
        SetUp();
        enter(GM);
        for (u32 i = 0; i < 10; i++)
            addThing(ThingRef{700 + i, 1}, THING_TYPE_POINT_OF_INTEREST, adventure, SETTLEMENT_TYPE_HAMLET, 0,
                     "Hamlet place");
        openPlaces();
        const ScriptDrawCall *row = textCall("Hamlet place");
        ASSERT_TRUE(row);
        wheelAt(Vector2{row->points[0].x, row->points[0].y + 10}, k.turn);
        // The wheel is zeroed so that the next frame does not scroll again.
        scriptSetWheel(0, 0);
        frames(1);
        EXPECT_EQ(state.view.placesPanel.scrollOffset, k.offset);
    }
}

} // namespace

namespace {

TEST_F(SheetsTest, TheGameMasterKeepsDmNotesOnACharacterAndSaveSendsThem) {
    for (bool gameMaster : {true, false}) {
        SCOPED_TRACE(gameMaster);
        SetUp();
        enter(gameMaster ? GM : PLAYER);
        openSheet();
        EXPECT_EQ(drawn("DM Notes:"), gameMaster);
        CharacterSheetSlot *slot = &state.view.characterSheets[0];
        UINode *box = nodeEditing(&slot->dmNotesEdit);
        EXPECT_EQ(box != nullptr, gameMaster);
        // The player is shown no DM notes box, so there is nothing to type into.
        if (!box) continue;
        UINode *notes = nodeEditing(&slot->notesEdit);
        ASSERT_TRUE(notes);
        EXPECT_GE(box->rect.y, notes->rect.y + notes->rect.height) << "below the public notes";
        click(box->rect.x + 20, box->rect.y + 20);
        type("cursed");
        sent();
        tap("Save");
        std::vector<WireCommand> c = commands();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(text(c[0].thing.notes), "cursed");
        EXPECT_EQ(c[0].thing.description.length, 0u) << "the public notes stay as they were";
    }
}

} // namespace
