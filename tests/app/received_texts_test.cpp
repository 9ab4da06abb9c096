// Texts another member sent, of the largest size the server takes, in every panel that shows them:
// the client keeps running, shows the start of each text, and whatever it cuts ends between
// characters; a label that does not fit ends in "..." after as much as fits. Also: the ledger's
// controls stay inside its window whatever the coin counts, and a click there never reaches the map.
#include "map_fixture.h"

#include <algorithm>

#include "app/panels.h"
#include "app/sessions.h"
#include "app/sheets.h"

namespace {

constexpr size_t LONGEST_TEXT = 8192;
const ThingRef HERO = {900, 1};
const ThingRef TOWN = {800, 1};
const ThingRef SESSION = {810, 1};
const ThingRef STRANGER = {42, 1};
// 2024-03-14 00:00 UTC.
const u64 MARCH_14 = 1710374400ull * MICROSECONDS_PER_SECOND;

// `unit` as many times as fits `bytes`, topped up with dots to exactly that size.
std::string fill(const std::string &unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes)
        out += unit;
    out.append(bytes - out.size(), '.');
    return out;
}

// The first `n` characters of a well-formed text.
std::string head(const std::string &text, u32 n) {
    size_t i = 0;
    for (u32 c = 0; c < n && i < text.size(); c++)
        i += utf8CharacterClassify((u8)text[i]);
    return text.substr(0, i);
}

bool wellFormed(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        u32 size = utf8CharacterClassifyUnsafe((u8)text[i]);
        if (size == 0 || i + size > text.size()) return false;
        for (u32 k = 1; k < size; k++)
            if (utf8CharacterClassifyUnsafe((u8)text[i + k]) != 0) return false;
        i += size;
    }
    return true;
}

// Every line that wrapping ended (all but the last) ends after a space: no word is broken.
bool wrapsBetweenWords(const std::string &text) {
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        if (end == from || text[end - 1] != ' ') return false;
    return true;
}

class ReceivedTextsTest : public MapScreenTest {
  protected:
    std::string text;

    void SetUp() override {
        MapScreenTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // A thing of the open world from another member, its name, description and notes all `text`.
    ThingRef add(ThingRef ref, ThingType type, ThingRef parent, u32 value) {
        Thing t = worldThing(ref, type, parent, value, text.c_str());
        t.owner = STRANGER;
        String s = {(u32)text.size(), (u32)text.size(), (u8 *)text.data()};
        t.description = allocStringChunkList(&state.chunkPool, s);
        t.notes = allocStringChunkList(&state.chunkPool, s);
        t.worldPos = thingGet(state.things, parent)->worldPos;
        return thingAdd(state.things, &t);
    }
    // A world at the Adventure level with a town and a hero in it, both named by the stranger.
    void enter(ThingRef viewer) {
        open(viewer);
        buildNest();
        show(MAP_LEVEL_ADVENTURE);
        add(TOWN, THING_TYPE_POINT_OF_INTEREST, adventure, SETTLEMENT_TYPE_TOWN);
        add(HERO, THING_TYPE_CHARACTER, TOWN, CHARACTER_STATE_PENDING);
        thingGet(state.things, HERO)->owner = viewer;
    }
    // A running session with the hero in its party and a stayed and a died event in its log.
    void runSession(ThingRef viewer) {
        enter(viewer);
        Thing s = {};
        s.type = THING_TYPE_SESSION;
        s.ref = SESSION;
        s.world = WORLD;
        s.owner = GM;
        s.state = SESSION_STATE_STARTED;
        s.startedAt = MARCH_14;
        thingAdd(state.things, &s);
        addLink(LINK_TYPE_PERSON_IN_SESSION, HERO, SESSION);
        u32 id = 820;
        for (u32 kind : {SESSION_EVENT_TYPE_STAYED, SESSION_EVENT_TYPE_DIED}) {
            ThingRef event = add(ThingRef{id, 1}, THING_TYPE_SESSION_EVENT, SESSION, kind);
            Thing *e = thingGet(state.things, event);
            e->time = e->startedAt = MARCH_14 + (id - 819) * MICROSECONDS_PER_HOUR;
            e->place = TOWN;
            addLink(LINK_TYPE_EVENT_IN_SESSION, event, SESSION);
            id++;
        }
        wide(&state.view.sessionManagerWindow, "Session Manager");
    }
    // A window opened wide and tall enough to show several characters of each text.
    static void wide(ScrollWindow *w, const char *title) {
        w->open = 1;
        w->title = title;
        w->x = 100;
        w->y = 40;
        w->width = 640;
        w->height = 700;
    }

  public:
    // One panel showing the received text, each.
    void worldList() {
        state.accountId = PLAYER;
        Thing w = world(WORLD.id, STRANGER, text.c_str());
        thingAdd(state.things, &w);
        state.screen = SCREEN_LIST_WORLDS;
    }
    void personae() {
        enter(GM);
        wide(&state.view.personaePanel, "Personae");
    }
    void joinRequests() {
        enter(GM);
        Thing account = {};
        account.type = THING_TYPE_ACCOUNT;
        account.ref = STRANGER;
        account.name = allocStringChunkList(&state.chunkPool, stringFromCString(text.c_str()));
        thingAdd(state.things, &account);
        addLink(LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, STRANGER, WORLD);
        wide(&state.view.joinRequestsWindow, "Requests to Join:");
    }
    void sessionManager() { runSession(GM); }
    void sessionLog() { runSession(PLAYER); }
    void characterSheet() {
        enter(PLAYER);
        personaeToggleSheet(HERO);
    }
    void ledgerHistory() {
        enter(PLAYER);
        for (u32 i = 0; i < 4; i++) {
            ThingRef entry = add(ThingRef{830 + i, 1}, THING_TYPE_LEDGER_ENTRY, HERO, COIN_TYPE_GOLD + i % 2);
            thingGet(state.things, entry)->quantity = 1000 * i;
            add(ThingRef{840 + i, 1}, THING_TYPE_COIN_STACK, HERO, COIN_TYPE_GOLD);
        }
        state.view.ledgerCharacter = HERO;
        state.view.transactionLedgerWindow.open = 1;
    }
    void places() {
        enter(PLAYER);
        state.view.placesPanel.open = 1;
    }
    void placeSheet() {
        enter(GM);
        wide(&state.view.poiSheet.window, "");
        state.view.poiSheet.poi = TOWN;
    }
    void hoverHint() {
        enter(PLAYER);
        thingGet(state.things, detail)->name =
            allocStringChunkList(&state.chunkPool, stringFromCString(text.c_str()));
        Vector2 at = pixelOf(Xyz{1, -1, 0});
        scriptSetMouse(at.x, at.y);
    }
};

TEST_F(ReceivedTextsTest, EveryPanelShowsTheLongestTextsCutBetweenCharacters) {
    struct Texts {
        const char *what;
        std::string text;
        bool words; // wrapped, it breaks only between words
    };
    const Texts texts[] = {
        {"words", fill("Bartholomew the Great of the Northern Marches ", LONGEST_TEXT), true},
        {"two-byte characters", fill("\xc3\xa9", LONGEST_TEXT), false},
        {"three-byte characters", fill("\xe2\x82\xac", LONGEST_TEXT), false},
        {"four-byte characters", fill("\xf0\x9f\x90\x89", LONGEST_TEXT), false},
    };
    struct Panel {
        const char *what;
        void (ReceivedTextsTest::*show)();
        u32 textsShown; // drawn texts that start with the received text
    };
    const Panel panels[] = {
        {"world list", &ReceivedTextsTest::worldList, 1},
        {"Personae", &ReceivedTextsTest::personae, 1},
        {"join requests", &ReceivedTextsTest::joinRequests, 1},
        // the party's name and location, and both events of the log
        {"Session Manager", &ReceivedTextsTest::sessionManager, 4},
        {"session log", &ReceivedTextsTest::sessionLog, 4},
        // title, location and notes
        {"character sheet", &ReceivedTextsTest::characterSheet, 3},
        {"ledger history", &ReceivedTextsTest::ledgerHistory, 0},
        {"Places", &ReceivedTextsTest::places, 1},
        // title, notes and game-master notes
        {"place sheet", &ReceivedTextsTest::placeSheet, 3},
        {"hover hint", &ReceivedTextsTest::hoverHint, 1},
    };
    for (const Texts &t : texts) {
        for (const Panel &p : panels) {
            SCOPED_TRACE(std::string(p.what) + " x " + t.what);
            SetUp();
            text = t.text;
            (this->*p.show)();
            frames(3);
            std::string start = head(text, 6);
            u32 shown = 0;
            for (const std::string &drawn : textsDrawn()) {
                EXPECT_TRUE(wellFormed(drawn)) << "a cut split a character: " << drawn.substr(0, 80);
                EXPECT_NE(drawn, "...") << "a label was replaced by dots alone";
                if (drawn.find(start) == std::string::npos) continue;
                shown++;
                EXPECT_TRUE(!t.words || wrapsBetweenWords(drawn)) << drawn.substr(0, 200);
            }
            EXPECT_GE(shown, p.textsShown);
            // Showing a window writes nothing back: only a user's edit sends.
            std::vector<WireCommand> written = commands();
            EXPECT_TRUE(written.empty()) << written.size() << " commands, the first of kind "
                                         << (written.empty() ? 0u : written[0].kind);
            for (const ScriptDrawCall &call : scriptDrawCalls()) {
                if (call.kind != SCRIPT_DRAW_TEXT || call.text.find(start) == std::string::npos) continue;
                f32 right = call.points[0].x +
                            platMeasureTextEx(Font{}, call.text.c_str(), call.fontSize, call.spacing).x;
                EXPECT_LE(right, (f32)platGetScreenWidth())
                    << "runs off the screen: " << call.text.substr(0, 80);
            }

            EXPECT_TRUE(wellFormed(scriptWindow().title));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The ledger with huge coin counts

class LedgerTest : public ReceivedTextsTest {
  protected:
    ScrollWindow *window() { return &state.view.transactionLedgerWindow; }
    // A node of the last frame by label and index; index -1 takes the window, whatever its index.
    UINode *node(const char *label, i32 index) {
        for (u32 i = 0; i < _gui_state.lastFrameNodeCount; i++) {
            UINode *n = &_gui_state.nodes[i];
            if (!n->id.label || strcmp(n->id.label, label) != 0) continue;
            if (index < 0 ? !n->parent : n->id.index == index) return n;
        }
        return nullptr;
    }
    // Moves the window so that `point` of it (relative to its corner) lies over the detail hex.
    void overTheHex(Vector2 point) {
        Vector2 hex = pixelOf(Xyz{1, -1, 0});
        window()->x = hex.x - point.x;
        window()->y = hex.y - point.y;
        frames(2);
    }
};

TEST_F(LedgerTest, HugeCoinCountsKeepEveryControlWholeInsideTheNarrowestWindowAndClicksOffTheMap) {
    text = "Tenser";
    enter(GM);
    thingGet(state.things, HERO)->owner = GM;
    u32 id = 5000;
    for (u32 coin = COIN_TYPE_COPPER; coin <= COIN_TYPE_PLATINUM; coin++)
        for (u32 i = 0; i < 25; i++) {
            ThingRef stack = add(ThingRef{id++, 1}, THING_TYPE_COIN_STACK, HERO, coin);
            thingGet(state.things, stack)->quantity = UINT32_MAX;
        }
    state.view.ledgerCharacter = HERO;
    window()->open = 1;
    frames(2);
    window()->width = window()->minWidth;
    frames(2);

    UINode *ledger = node("Transaction Ledger", -1);
    ASSERT_TRUE(ledger);
    Rectangle w = ledger->rect;
    for (u32 coin = COIN_TYPE_COPPER; coin <= COIN_TYPE_PLATINUM; coin++) {
        for (const char *label : {"Spend", "Earn"}) {
            UINode *button = node(label, (i32)coin);
            ASSERT_TRUE(button) << label << coin;
            EXPECT_GE(button->rect.x, w.x) << label << coin;
            EXPECT_LE(button->rect.x + button->rect.width, w.x + w.width) << label << coin;
        }
    }
    std::vector<std::string> texts = textsDrawn();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Spend"), 5) << "every button shows its whole label";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Earn"), 5);

    // Earn over a hex of the map earns, and the hex is not edited.
    UINode *earn = node("Earn", (i32)COIN_TYPE_GOLD);
    overTheHex(Vector2{earn->rect.x - w.x + 6, earn->rect.y - w.y + 6});
    sent();
    earn = node("Earn", (i32)COIN_TYPE_GOLD);
    click(earn->rect.x + 6, earn->rect.y + 6);
    std::vector<WireCommand> c = commands();
    ASSERT_EQ(c.size(), 2u) << "a coin stack and its ledger entry";
    EXPECT_EQ(c[0].thing.type, THING_TYPE_COIN_STACK);
    EXPECT_FALSE(state.view.editMode);

    // Nor does a click on the window's empty part reach the hex under it.
    overTheHex(Vector2{20, window()->height - 20});
    Vector2 at = {window()->x + 20, window()->y + window()->height - 20};
    click(at.x, at.y);
    EXPECT_FALSE(state.view.editMode);
    EXPECT_TRUE(sent().empty());
    // With the window closed the same click edits the hex.
    window()->open = 0;
    click(at.x, at.y);
    EXPECT_TRUE(state.view.editMode);
}

} // namespace
