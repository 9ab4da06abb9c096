// The new-world wizard driven like a user: clicks where the pickers, hexes and entries are drawn,
// keys typed into the name fields, and the Create World payload read back from the send queue.
#include "app_fixture.h"

#include <cstring>

namespace {

const Vector2 CENTRE = {512, 384}; // of the 1024 x 768 window
const Xyz DOMAIN_HEX = {1, 0, -1};
const Xyz ADVENTURE_HEX = {-1, 0, 1};
const Vector2 TOWN_AT = {612, 334};
const Vector2 DUNGEON_AT = {420, 450};

class NewWorldTest : public AppTest {
  protected:
    NewWorldWizard &w = state.newWorld;

    void SetUp() override {
        AppTest::SetUp();
        state.accountId = ThingRef{40, 1};
        enter();
    }

    void enter() {
        state.screen = SCREEN_LIST_WORLDS;
        screenChangeToNewWorld();
        frame();
    }

    static Vector2 hexPixel(Xyz hex) {
        Vec2 p = vec2FromHexCube(Vec2{CENTRE.x, CENTRE.y}, hex, 50, 2);
        return Vector2{p.x, p.y};
    }

    // The first (or last) text drawn with this label, clicked a little inside its button.
    void clickText(const std::string &label, bool last = false) {
        frame(); // what the last click changed is drawn from the next frame on
        const ScriptDrawCall *found = nullptr;
        for (const ScriptDrawCall &c : scriptDrawCalls()) {
            if (c.kind != SCRIPT_DRAW_TEXT || c.text != label) continue;
            found = &c;
            if (!last) break;
        }
        ASSERT_TRUE(found) << label;
        click(found->points[0].x + 5, found->points[0].y + 5);
    }

    void clickAt(Vector2 p) { click(p.x, p.y); }

    void nameAndAccept(const char *name) {
        type(name);
        tapKey(KEY_TAB);
    }

    // Frames until the shown step changes; the count includes the frame that changed it.
    u32 framesUntilStepChanges() {
        u32 before = w.viewStep;
        for (u32 n = 1; n <= 100; n++) {
            frame();
            if (w.viewStep != before) return n;
        }
        return 0;
    }

    void walkToTheAdventureHex() {
        nameAndAccept("Eldora");
        clickText("Temperate");
        clickAt(hexPixel(DOMAIN_HEX));
        clickText("Wilderness");
        ASSERT_EQ(framesUntilStepChanges(), 25u);
    }

    void walkToReady(const char *flora = "Forest") {
        walkToTheAdventureHex();
        clickAt(hexPixel(ADVENTURE_HEX));
        clickText("Flat");
        clickText(flora);
        ASSERT_EQ(framesUntilStepChanges(), 25u);
        clickAt(TOWN_AT);
        nameAndAccept("Brin");
        clickAt(DUNGEON_AT);
        type("Cave");
        tapKey(KEY_ENTER);
        ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    }

    std::vector<u8> save() {
        clickText("Save World");
        std::vector<std::vector<u8>> commands = sent();
        EXPECT_EQ(commands.size(), 1u);
        return commands.empty() ? std::vector<u8>{} : commands[0];
    }

    static f32 f32At(const std::vector<u8> &bytes, u32 at) {
        f32 v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

// ---- the advancing rule

TEST(NewWorldAdvance, RedoneStepsReturnToTheFurthestOrLeadOnToTheValueOfWhatChanged) {
    struct Case {
        u32 view, step, wantView, wantStep;
    };
    const Case cases[] = {
        {0, 0, 1, 1},    {4, 4, 5, 5},     {10, 10, 11, 11}, {0, 6, 6, 6},    {1, 6, 6, 6},   {2, 6, 3, 6},
        {3, 6, 6, 6},    {4, 11, 5, 11},   {5, 11, 6, 11},   {6, 11, 11, 11}, {7, 11, 8, 11}, {8, 11, 11, 11},
        {9, 11, 10, 11}, {10, 11, 11, 11}, {11, 11, 11, 11}, // the last step has nowhere further to go
    };
    for (const Case &c : cases) {
        u32 view = c.view, step = c.step;
        EXPECT_TRUE(newWorldStepAdvanceViewAndStep(&view, &step));
        EXPECT_EQ(view, c.wantView) << "from " << c.view << " of " << c.step;
        EXPECT_EQ(step, c.wantStep) << "from " << c.view << " of " << c.step;
    }
}

// ---- one whole run

TEST_F(NewWorldTest, AWholeRunSendsTheEightyNineByteCommandOnSave) {
    EXPECT_EQ(scriptWindow().title, "New World Setup");
    EXPECT_TRUE(textCall("Name your World (TAB to finish)"));
    walkToReady();
    EXPECT_TRUE(textCall("You are ready to start playing!"));
    EXPECT_EQ(w.climate, (u32)CLIMATE_TEMPERATE);
    EXPECT_EQ(w.habitation, (u32)HABITATION_WILDERNESS);
    EXPECT_TRUE(xyzEq(w.domainCoord, DOMAIN_HEX));
    EXPECT_TRUE(xyzEq(w.adventureCoord, ADVENTURE_HEX));
    EXPECT_TRUE(sent().empty()); // nothing goes out before Save World

    std::vector<u8> payload = save();
    ASSERT_EQ(payload.size(), 89u);
    auto bytes = [&](u32 from, u32 count) {
        return std::vector<u8>(payload.begin() + from, payload.begin() + from + count);
    };
    EXPECT_EQ(bytes(0, 15), (std::vector<u8>{8, 6, 0, 0, 0, 0, 0, 0, 0, 'E', 'l', 'd', 'o', 'r', 'a'}));
    EXPECT_EQ(bytes(15, 3), (std::vector<u8>{CLIMATE_TEMPERATE, HABITATION_WILDERNESS, TERRAIN_FOREST}));
    EXPECT_EQ(bytes(18, 24), (std::vector<u8>{1,    0,    0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1,    0,    0,    0}));
    // Places in yards from the adventure hex's centre, y to the north.
    f32 pixelsPerYard = (f32)(SQRT3 * 50.0) / 1760;
    EXPECT_NEAR(f32At(payload, 42), (TOWN_AT.x - CENTRE.x) / pixelsPerYard, 0.5);
    EXPECT_NEAR(f32At(payload, 46), (CENTRE.y - TOWN_AT.y) / pixelsPerYard, 0.5);
    EXPECT_NEAR(f32At(payload, 50), (DUNGEON_AT.x - CENTRE.x) / pixelsPerYard, 0.5);
    EXPECT_NEAR(f32At(payload, 54), (CENTRE.y - DUNGEON_AT.y) / pixelsPerYard, 0.5);
    EXPECT_EQ(bytes(58, 31),
              (std::vector<u8>{4, 0, 0, 0, 0,   0,   0,   0,   'B',  'r',  'i',  'n',  4, 0, 0, 0,
                               0, 0, 0, 0, 'C', 'a', 'v', 'e', 0x00, 0x00, 0xDC, 0x44, 6, 6, 6}));

    EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
    frame();
    EXPECT_TRUE(textCall("My Worlds"));
}

// Whether the last run was saved or ceased, the next one starts with every text empty, and what is
// typed then is all the name holds.
TEST_F(NewWorldTest, EveryRunStartsWithEmptyTexts) {
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "after Save World" : "after Cease");
        walkToReady();
        if (saved) {
            save();
        } else {
            clickText("Cease");
            EXPECT_TRUE(sent().empty());
        }
        EXPECT_EQ(state.screen, SCREEN_LIST_WORLDS);
        frame();
        clickText("New World");
        frame();
        EXPECT_EQ(state.screen, SCREEN_NEW_WORLD);
        EXPECT_EQ(w.step, 0u);
        EXPECT_EQ(w.viewStep, 0u);
        EXPECT_EQ(w.climate, 0u);
        EXPECT_EQ(w.townName.length, 0u);
        EXPECT_EQ(w.dungeonName.length, 0u);
        EXPECT_TRUE(textCall("Name: _"));
        type("Eldmark");
        EXPECT_EQ(std::string((const char *)state.worldNameInput.data, state.worldNameInput.length),
                  "Eldmark");
        clickText("Cease");
        frame();
        clickText("New World");
        frame();
    }
}

// ---- the zoom

TEST_F(NewWorldTest, AZoomLastsExactlyTwentyFiveFramesAndLogsEachOfThem) {
    nameAndAccept("Eldora");
    clickText("Temperate");
    clickAt(hexPixel(DOMAIN_HEX));
    testing::internal::CaptureStdout();
    clickText("Wilderness"); // the pick is on the release, the last frame of the click
    u32 frames = framesUntilStepChanges();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames, 25u);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_ADVENTURE_HEX);
    EXPECT_TRUE(textCall("Choose your starting Adventure Hex")); // shown on the 25th frame
    EXPECT_EQ(state.animationStartFrame, 0u);
    size_t lines = 0;
    for (size_t at = log.find("new world zoom: t="); at != std::string::npos;
         at = log.find("new world zoom: t=", at + 1))
        lines++;
    EXPECT_EQ(lines, 24u);
    EXPECT_NE(log.find("t=0.04 scale=1.15"), std::string::npos) << log;
    EXPECT_NE(log.find("t=0.96 scale=4.65"), std::string::npos) << log;
    EXPECT_NE(log.find("coord=(1, 0, -1)"), std::string::npos) << log;
}

// ---- names

TEST_F(NewWorldTest, AnEmptyNameNeverCompletesItsStep) {
    tapKey(KEY_TAB);
    tapKey(KEY_ENTER);
    EXPECT_EQ(w.viewStep, 0u);
    walkToTheAdventureHex();
    clickAt(hexPixel(ADVENTURE_HEX));
    clickText("Flat");
    clickText("Forest");
    framesUntilStepChanges();
    clickAt(TOWN_AT);
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_TOWN_NAME);
    tapKey(KEY_TAB);
    tapKey(KEY_ENTER);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_TOWN_NAME);
    EXPECT_TRUE(textCall("Town Name: _"));
}

TEST_F(NewWorldTest, ANameLongerThanItsBufferStaysInsideIt) {
    walkToReady();
    clickText("Brin", true); // the town's name button
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_TOWN_SPOT);
    clickAt(TOWN_AT);
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_TOWN_NAME);
    std::string letters;
    for (u32 i = 0; i < 260; i++)
        letters += (char)('a' + i % 26);
    type(letters.c_str()); // 4 + 260: more than the server keeps of a name
    EXPECT_EQ(w.townName.capacity, 256u);
    EXPECT_EQ(w.townName.length, 255u); // one byte kept for the terminator
    EXPECT_EQ(std::string((const char *)w.townName.data, 255), "Brin" + letters.substr(0, 251))
        << "a full name refuses what follows and keeps what it holds";
    tapKey(KEY_TAB);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    std::vector<u8> payload = save();
    EXPECT_EQ(payload.size(), 89u + 251);
}

// ---- going back through the summary and the name buttons

TEST_F(NewWorldTest, TheClimateEntryAsksAgainAndReturnsStraightToTheFurthestStep) {
    walkToReady();
    clickText("Temperate", true);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_CLIMATE);
    EXPECT_EQ(w.climate, 0u);
    clickText("Polar");
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    EXPECT_EQ(w.climate, (u32)CLIMATE_POLAR);
    EXPECT_EQ(w.habitation, (u32)HABITATION_WILDERNESS);
    EXPECT_EQ(w.flora, (u32)FLORA_FOREST);
    EXPECT_EQ(save()[15], CLIMATE_POLAR);
}

TEST_F(NewWorldTest, TheHabitationEntryAsksForANewDomainHexThenItsHabitation) {
    walkToReady();
    clickText("Wilderness", true);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_DOMAIN_HEX);
    Xyz other = {0, 1, -1};
    clickAt(hexPixel(other));
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_HABITATION);
    EXPECT_TRUE(xyzEq(w.domainCoord, other));
    clickText("Civilization");
    EXPECT_EQ(framesUntilStepChanges(), 25u);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    EXPECT_EQ(w.habitation, (u32)HABITATION_CIVILIZATION);
}

TEST_F(NewWorldTest, TheElevationEntryLeadsThroughTheFloraAgain) {
    walkToReady();
    clickText("Flat", true);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_ADVENTURE_HEX);
    clickAt(hexPixel(ADVENTURE_HEX));
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_ELEVATION);
    clickText("Hills");
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_FLORA);
    frame();
    EXPECT_TRUE(textCall("Choose Adventure Hex's landscape"));
    clickText("Forest");
    EXPECT_EQ(framesUntilStepChanges(), 25u);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    EXPECT_EQ(save()[17], TERRAIN_FORESTED_HILLS);
}

// A flora kept from another elevation, or a choice cleared and then skipped by jumping back to
// the furthest step, would send terrain 0.
TEST_F(NewWorldTest, TheTerrainSentIsNeverZeroWhateverWayBackIsTaken) {
    walkToReady("Marsh");
    clickText("Flat", true);
    clickAt(hexPixel(ADVENTURE_HEX));
    clickText("Mountains"); // Marsh makes no terrain with mountains
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_FLORA);
    clickText("Temperate", true);
    clickText("Arid");
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_FLORA);
    EXPECT_FALSE(textCall("Save World"));

    // An elevation cleared and never chosen again.
    clickText("Mountains", true);
    ASSERT_EQ(w.elevation, 0u);
    clickText("Arid", true);
    clickText("Tropical");
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_ADVENTURE_HEX);

    clickAt(hexPixel(ADVENTURE_HEX));
    clickText("Mountains");
    clickText("Bare Rock");
    EXPECT_EQ(framesUntilStepChanges(), 25u);
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
    EXPECT_EQ(save()[17], TERRAIN_ROCKY_MOUNTAINS);
}

TEST_F(NewWorldTest, NameButtonsGoBackToTheirStep) {
    walkToReady();
    clickText("Eldora");
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_WORLD_NAME);
    frame();
    EXPECT_TRUE(textCall("Name: Eldora_"));
    tapKey(KEY_TAB);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);

    clickText("Cave", true);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_DUNGEON_SPOT);
    Vec2 before = w.dungeonPos;
    clickAt(Vector2{DUNGEON_AT.x + 30, DUNGEON_AT.y});
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_DUNGEON_NAME);
    EXPECT_GT(w.dungeonPos.x, before.x);
    tapKey(KEY_ENTER); // the kept name completes the step again
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_READY);
}

// Pressing the town's name button while placing the dungeon goes back to the town; it does not
// drop the dungeon under the button.
TEST_F(NewWorldTest, TheTownButtonTakesItsClickBeforeTheDungeonSpot) {
    walkToReady();
    clickText("Cave", true);
    ASSERT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_DUNGEON_SPOT);
    Vec2 dungeon = w.dungeonPos;
    clickText("Brin", true);
    EXPECT_EQ(w.viewStep, (u32)NEW_WORLD_STEP_TOWN_SPOT);
    EXPECT_TRUE(vec2Eq(w.dungeonPos, dungeon));
}

} // namespace
