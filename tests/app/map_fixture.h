// A world on the map screen: a nest of hexes down to a detail hex, shown at a chosen level, and
// the helpers that click hexes and texts and read the commands sent.
#pragma once

#include "app_fixture.h"

#include <cmath>

#include "app/map_screen.h"

inline const ThingRef GM = {40, 1};
inline const ThingRef PLAYER = {41, 1};
inline const ThingRef WORLD = {500, 1};
inline const Vector2 MIDDLE = {512, 384};

class MapScreenTest : public AppTest {
  protected:
    ThingRef campaign = {}, domain = {}, adventure = {}, detail = {};
    u32 nextLink = 3000;

    void SetUp() override {
        AppTest::SetUp();
        state.newWorld = NewWorldWizard{};
        state.animationStartFrame = 0;
    }

    void open(ThingRef account, WorldScales scales = NEW_WORLD_SCALES) {
        state.accountId = account;
        Thing w = world(WORLD.id, GM, "Hexland");
        w.scales = scales;
        thingAdd(state.things, &w);
        state.currentWorld = WORLD;
        state.screen = SCREEN_WORLD;
        state.view.inWorld = 1;
    }

    // A record of the open world, owned by the game master; the fixtures add what their kind needs.
    Thing worldThing(ThingRef ref, ThingType type, ThingRef parent, u32 value, const char *name = nullptr) {
        Thing t = {};
        t.type = type;
        t.ref = ref;
        t.world = WORLD;
        t.parent = parent;
        t.owner = GM;
        t.state = value;
        if (name) t.name = allocStringChunkList(&state.chunkPool, stringFromCString(name));
        return t;
    }

    // A link of the open world, numbered in order from 3000.
    void addLink(u32 type, ThingRef from, ThingRef to) {
        Link l = {};
        l.type = (LinkType)type;
        l.ref = LinkRef{nextLink++, 1};
        l.from = from;
        l.to = to;
        linkAdd(state.links, &l);
    }

    // A hex shown at `level` (its size is that level's scale) under `parent`.
    ThingRef addHex(u32 id, ThingRef parent, u32 level, Xyz coord, u32 value, const char *name = nullptr) {
        Thing t = worldThing(ThingRef{id, 1}, THING_TYPE_HEX, parent, value, name);
        t.hexCoord = coord;
        t.quantity = scaleFromWorldScalesAtLevel(thingGet(state.things, WORLD)->scales, level);
        t.worldPos = worldPosFromThing(state.things, &t);
        return thingAdd(state.things, &t);
    }

    // One hex at each level, nested, and the map showing `level` with every hex down to it entered.
    void buildNest() {
        campaign = addHex(601, WORLD, MAP_LEVEL_WORLD, Xyz{0, 0, 0}, CLIMATE_TEMPERATE);
        domain = addHex(602, campaign, MAP_LEVEL_CAMPAIGN, Xyz{1, 0, -1}, HABITATION_WILDERNESS);
        adventure = addHex(603, domain, MAP_LEVEL_DOMAIN, Xyz{0, 1, -1}, TERRAIN_FOREST);
        detail = addHex(604, adventure, MAP_LEVEL_ADVENTURE, Xyz{1, -1, 0}, DETAIL_FEATURE_HILL);
    }
    void show(u32 level) {
        WorldView *v = &state.view;
        v->mapLevel = level;
        v->deepestLevel = MAP_LEVEL_ADVENTURE; // no automatic first zoom
        v->campaignHex = level >= 1 ? campaign : NULL_THING_REF;
        v->domainHex = level >= 2 ? domain : NULL_THING_REF;
        v->adventureHex = level >= 3 ? adventure : NULL_THING_REF;
        v->worldSel = Xyz{0, 0, 0};
        v->campaignSel = level >= 2 ? Xyz{1, 0, -1} : Xyz{};
        v->domainSel = level >= 3 ? Xyz{0, 1, -1} : Xyz{};
    }

    void frames(u32 n) {
        for (u32 i = 0; i < n; i++)
            frame();
    }

    static Vector2 pixelOf(Xyz coord) {
        HexLayout layout = {50, 2, {}};
        return guiHexAxialToPoint(MIDDLE, &coord, &layout);
    }

    void clickHex(Xyz coord) {
        Vector2 at = pixelOf(coord);
        click(at.x, at.y);
    }

    void wheelAt(Vector2 at, f32 turn) {
        scriptSetMouse(at.x, at.y);
        frame();
        scriptSetWheel(0, turn);
        frame();
    }

    // Clicks the text drawn last frame (a picker's label).
    void clickText(const char *text) {
        const ScriptDrawCall *call = textCall(text);
        ASSERT_TRUE(call) << text;
        click(call->points[0].x + 4, call->points[0].y + 4);
    }

    std::vector<WireCommand> commands() {
        std::vector<WireCommand> out;
        for (const std::vector<u8> &p : sent()) {
            WireCommand c{};
            EXPECT_EQ(wireDecodeCommand(p.data(), (u32)p.size(), 3, &state.chunkPool, &c), WIRE_OK);
            out.push_back(c);
        }
        return out;
    }

    static std::string text(StringChunkList list) {
        Arena *scratch = &_gui_state.frameArena;
        String s = stringChunkToString(scratch, list);
        return std::string((const char *)s.data, s.length);
    }
};
