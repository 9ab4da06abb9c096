// Frames of the world screen in a real window, each as a ratio to a bare raylib window's frame (clear
// and end drawing) measured in the same run, in the same window, in blocks that alternate with the
// measured ones so that a busy machine weighs on both alike (the first frame of ours after a block of
// bare ones is drawn whole, having lost its pixels to them, and is left out). Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_frame_bench [frames [row]]
// (frames: 500 a figure unless given; row: only the rows whose "<hexes> <title>" contain it).
// Worlds of 1,000, 10,000 and 50,000 hexes are painted campaigns: seven campaign hexes, their domain
// hexes, and adventure and detail hexes filled in from the hexes the view looks into, with roads,
// rivers, named hexes and places. Each level is shown with the pointer walking over the window,
// never pressed; then the Adventure level while it pans every frame, three pixels a frame (the
// map's layer is shown moved until the pan leaves its margin, then drawn again); then every panel
// open over the biggest world. The goal is a frame within 3x the bare one. The frames are not
// limited (target FPS 0): a frame costs what its work costs. Before the window opens, one headless
// frame through the scripted platform checks that every panel and the hexes were drawn, so that a
// figure never comes from a screen missing half its content. After each row its last frame is
// compared, pixel for pixel, with the same frame drawn whole and with it drawn keeping no layer.
#include "app/sessions.h"
#include "app/sheets.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr f64 GOAL = 3;
constexpr i32 SCREEN_W = 1024;
constexpr i32 SCREEN_H = 768;
constexpr u32 WARM_UP = 20;
constexpr u32 ROUNDS = 5;
constexpr u32 PLACES_MAX = 512;
constexpr u32 PANEL_COUNT = 512;
constexpr u32 EVENTS = SESSION_EVENTS_MAX;
constexpr u64 HOUR = MICROSECONDS_PER_HOUR;
constexpr u64 START = 1710374400ull * MICROSECONDS_PER_SECOND;
// The hexes within three steps of a centre: the children of one hex.
constexpr i32 CHILD_RADIUS = 3;

const ThingRef GM = {40, 1};
const ThingRef PLAYER = {41, 1};
const ThingRef WORLD = {500, 1};

u32 next_id = 1000;
u32 next_link = 1;

ThingRef add(Thing t) {
    return thingAdd(state.things, &t);
}

Thing thing(ThingType type, ThingRef parent, u32 value, const char *name) {
    Thing t = {};
    t.type = type;
    t.ref = ThingRef{next_id++, 1};
    t.world = WORLD;
    t.parent = parent;
    t.owner = GM;
    t.state = value;
    if (name) t.name = allocStringChunkList(&state.chunkPool, stringFromCString(name));
    return t;
}

void link(u32 type, ThingRef from, ThingRef to) {
    Link l = {};
    l.type = (LinkType)type;
    l.ref = LinkRef{next_link++, 1};
    l.from = from;
    l.to = to;
    linkAdd(state.links, &l);
}

ThingRef hex(ThingRef parent, u32 level, Xyz coord, u32 value, const char *name, u32 road, u32 river) {
    Thing t = thing(THING_TYPE_HEX, parent, value, name);
    t.hexCoord = coord;
    t.quantity = scaleFromWorldScalesAtLevel(NEW_WORLD_SCALES, level);
    t.roadShape = road;
    t.riverShape = river;
    t.worldPos = worldPosFromThing(state.things, &t);
    return add(t);
}

std::vector<Xyz> childCoords() {
    std::vector<Xyz> out;
    // On the map a step changes x, y or both by one in the same direction (xyFromHex): (1, 1) is a
    // neighbour of the centre, (1, -1) is not.
    for (i32 x = -CHILD_RADIUS; x <= CHILD_RADIUS; x++)
        for (i32 y = -CHILD_RADIUS; y <= CHILD_RADIUS; y++)
            if (std::abs(x - y) <= CHILD_RADIUS) out.push_back(Xyz{x, y, -x - y});
    // The centre first, then outwards: a partly painted parent is painted around its middle.
    std::stable_sort(out.begin(), out.end(), [](Xyz a, Xyz b) {
        auto ring = [](Xyz c) { return std::max({std::abs(c.x), std::abs(c.y), std::abs(c.x - c.y)}); };
        return ring(a) < ring(b);
    });
    return out;
}

struct World {
    u32 hexes;
    ThingRef campaign, domain, adventure; // the hexes the view looks into
    Xyz campaignSel, domainSel;
    std::vector<ThingRef> places;
};

// Children under each parent in turn, `budget` in all at most.
std::vector<ThingRef> paint(const std::vector<ThingRef> &parents, u32 level, u32 budget, u32 valueCount,
                            bool lines, u32 *made) {
    std::vector<ThingRef> out;
    std::vector<Xyz> coords = childCoords();
    for (ThingRef parent : parents)
        for (Xyz c : coords) {
            if (out.size() >= budget) return out;
            u32 n = (*made)++;
            char name[32];
            snprintf(name, sizeof(name), "Hex %u", n);
            // Every 9th hex is named; Adventure hexes carry a road on every other one, a river on
            // every third.
            out.push_back(hex(parent, level, c, 1 + n % (valueCount - 1), n % 9 == 0 ? name : nullptr,
                              lines && n % 2 ? 1 + n % 15 : 0, lines && n % 3 == 0 ? 1 + (n / 3) % 15 : 0));
        }
    return out;
}

World buildWorld(u32 hexes) {
    thingTableInit(state.things, &state.chunkPool);
    linkTableInit(state.links);
    next_id = 1000;
    World w{};
    Thing world = thing(THING_TYPE_WORLD, NULL_THING_REF, 0, "Hexland");
    world.ref = WORLD;
    world.world = NULL_THING_REF;
    world.scales = NEW_WORLD_SCALES;
    add(world);

    u32 made = 0;
    std::vector<ThingRef> campaigns;
    std::vector<Xyz> ring = childCoords();
    for (u32 i = 0; i < 7; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Campaign %u", i);
        campaigns.push_back(hex(WORLD, MAP_LEVEL_WORLD, ring[i], 1 + i % (CLIMATE_COUNT - 1), name, 0, 0));
        made++;
    }
    std::vector<ThingRef> domains =
        paint(campaigns, MAP_LEVEL_CAMPAIGN, 7 * 37, HABITATION_COUNT, false, &made);
    u32 rest = hexes > made ? hexes - made : 0;
    u32 adventureBudget = std::min(rest / 4, (u32)domains.size() * 37);
    std::vector<ThingRef> adventures =
        paint(domains, MAP_LEVEL_DOMAIN, adventureBudget, TERRAIN_COUNT, false, &made);
    std::vector<ThingRef> details =
        paint(adventures, MAP_LEVEL_ADVENTURE, hexes - made, DETAIL_FEATURE_COUNT, true, &made);
    w.hexes = made;
    w.campaign = campaigns[0];
    w.domain = domains[0];
    w.adventure = adventures[0];
    w.campaignSel = thingGet(state.things, w.domain)->hexCoord;
    w.domainSel = thingGet(state.things, w.adventure)->hexCoord;

    // Places on detail hexes, a little off their centres.
    u32 placeCount = std::min(PLACES_MAX, hexes / 20);
    for (u32 i = 0; i < placeCount && !details.empty(); i++) {
        char name[32];
        snprintf(name, sizeof(name), "Place %u of the vale", i);
        const Thing *on = thingGet(state.things, details[(i * 7) % details.size()]);
        Thing t = thing(THING_TYPE_POINT_OF_INTEREST, on->ref, i % SETTLEMENT_TYPE_COUNT, name);
        t.worldPos = Vec2{on->worldPos.x + 300, on->worldPos.y - 200};
        t.description =
            allocStringChunkList(&state.chunkPool, stringFromCString("A quiet place by the river."));
        t.notes = allocStringChunkList(&state.chunkPool, stringFromCString("The miller hides a dragon egg."));
        w.places.push_back(add(t));
    }
    return w;
}

void show(const World &w, u32 level) {
    state.accountId = GM;
    state.currentWorld = WORLD;
    state.screen = SCREEN_WORLD;
    WorldView *v = &state.view;
    *v = WorldView{};
    v->inWorld = 1;
    v->mapLevel = level;
    v->deepestLevel = MAP_LEVEL_ADVENTURE;
    v->campaignHex = w.campaign;
    v->domainHex = w.domain;
    v->adventureHex = w.adventure;
    v->campaignSel = w.campaignSel;
    v->domainSel = w.domainSel;
}

// Characters, join requests, a running session and purses for every panel to list.
struct Table {
    ThingRef characters[PANEL_COUNT];
    ThingRef events[EVENTS];
    ThingRef session;
};

void buildTable(const World &w, Table *table) {
    for (u32 i = 0; i < PANEL_COUNT; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Ulf%u", i);
        u32 characterState = i % 3 == 0 ? CHARACTER_STATE_PENDING : CHARACTER_STATE_IDLE;
        ThingRef at = w.places[i % w.places.size()];
        Thing t = thing(THING_TYPE_CHARACTER, at, characterState, name);
        t.owner = PLAYER;
        t.worldPos = thingGet(state.things, at)->worldPos;
        t.description = allocStringChunkList(&state.chunkPool, stringFromCString("Tall, grim, owes money."));
        table->characters[i] = add(t);
    }
    for (u32 i = 0; i < PANEL_COUNT; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Bob%u", i);
        Thing t = thing(THING_TYPE_ACCOUNT, NULL_THING_REF, 0, name);
        t.world = NULL_THING_REF;
        link(LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, add(t), WORLD);
    }
    // The running session: eight in the party, 256 events an hour apart.
    Thing s = thing(THING_TYPE_SESSION, NULL_THING_REF, SESSION_STATE_STARTED, nullptr);
    s.startedAt = START;
    s.worldPos = thingGet(state.things, w.places[0])->worldPos;
    table->session = add(s);
    for (u32 k = 0; k < PARTY_MEMBERS_MAX; k++)
        link(LINK_TYPE_PERSON_IN_SESSION, table->characters[k], table->session);
    for (u32 i = 0; i < EVENTS; i++) {
        bool stayed = i % 2 == 0;
        ThingRef place = w.places[(i * 7) % w.places.size()];
        Thing e = thing(THING_TYPE_SESSION_EVENT, table->session,
                        stayed ? SESSION_EVENT_TYPE_STAYED : SESSION_EVENT_TYPE_TRAVELLED, nullptr);
        e.time = START + (i + 1) * HOUR;
        e.startedAt = e.time;
        e.place = place;
        e.worldPos = thingGet(state.things, place)->worldPos;
        e.description = allocStringChunkList(
            &state.chunkPool, stringFromCString(stayed ? "stayed a while" : "moved to the ford"));
        table->events[i] = add(e);
        link(LINK_TYPE_EVENT_IN_SESSION, table->events[i], table->session);
    }
    // The purse: the ledger's character holds the most stacks and entries a ledger shows, the
    // other sheets a few stacks each.
    for (u32 i = 0; i < LEDGER_STACKS_MAX; i++) {
        Thing t = thing(THING_TYPE_COIN_STACK, table->characters[0],
                        COIN_TYPE_COPPER + i % COIN_TYPE_PLATINUM, nullptr);
        t.quantity = 10 + i;
        add(t);
    }
    for (u32 k = 1; k < CHARACTER_SHEET_SLOTS; k++)
        for (u32 i = 0; i < 8; i++) {
            Thing t = thing(THING_TYPE_COIN_STACK, table->characters[k],
                            COIN_TYPE_COPPER + i % COIN_TYPE_PLATINUM, nullptr);
            t.quantity = 100;
            add(t);
        }
    for (u32 i = 0; i < LEDGER_ENTRIES_MAX; i++) {
        Thing t =
            thing(THING_TYPE_LEDGER_ENTRY, table->characters[0],
                  COIN_TYPE_COPPER + i % COIN_TYPE_PLATINUM + (i % 2 ? LEDGER_EARNED_OFFSET : 0), nullptr);
        t.quantity = i + 1;
        add(t);
    }
}

void setText(TextEdit *edit, const char *text) {
    u32 n = (u32)strlen(text);
    if (!edit->text.data || edit->text.capacity <= n) return;
    memcpy(edit->text.data, text, n);
    edit->text.length = n;
    edit->active = 0;
}

void frame() {
    guiLoopFrame(updateAndRender, &state);
}

// The Adventure level with every panel open, after the frames that make their buffers; the creation
// scroll needs a name and a description to stay at its location step, the new place a name.
void openEverything(const World &w, const Table *table) {
    show(w, MAP_LEVEL_ADVENTURE);
    WorldView *v = &state.view;
    v->personaePanel.open = 1;
    v->placesPanel.open = 1;
    v->sessionManagerWindow.open = 1;
    v->joinRequestsWindow.open = 1;
    for (u32 k = 0; k < CHARACTER_SHEET_SLOTS; k++)
        personaeToggleSheet(table->characters[k]);
    v->ledgerCharacter = table->characters[0];
    v->transactionLedgerWindow.open = 1;
    v->poiSheet.window.open = 1;
    v->poiSheet.poi = w.places[1];
    v->editTimeWindow.open = 1;
    v->editTimeEvent = table->events[EVENTS - 1];
    v->addingPointOfInterest = 1;
    v->pendingPoiPosition = thingGet(state.things, w.places[2])->worldPos;
    v->newCharacterScroll.open = 1;
    frame();
    frame();
    setText(&v->newCharacterName, "Tenser");
    setText(&v->newCharacterDescription, "A wizard of some renown");
    v->newCharacterStep = NEW_CHARACTER_STEP_LOCATION;
    setText(&v->newPoiName, "Mill");
    setText(&v->ledgerAmount, "12");
    frame();
}

// A text drawn whole, or cut short to fit its window ("Transaction Le...").
bool drawnText(const char *text) {
    for (const ScriptDrawCall &c : scriptDrawCalls()) {
        if (c.kind != SCRIPT_DRAW_TEXT) continue;
        std::string shown = c.text;
        bool cut = shown.size() > 3 && shown.compare(shown.size() - 3, 3, "...") == 0;
        if (cut) shown.resize(shown.size() - 3);
        if (cut ? strncmp(text, shown.c_str(), shown.size()) == 0 && shown.size() >= 8 : shown == text)
            return true;
    }
    return false;
}

// What a frame with every panel open shows: every list and panel, and hexes matched to their cells.
bool checkShown() {
    bool ok = true;
    for (const char *want :
         {"Points of Interest", "Personae", "Session Manager", "Requests to Join:", "Transaction Ledger",
          "Edit Time", "\"Ulf0\" - Pending", "- Bob0 wishes to play", "DM Notes:", "Stay awhile", "Hamlet"}) {
        if (drawnText(want)) continue;
        fprintf(stderr, "  not drawn: %s\n", want);
        ok = false;
    }
    u32 lakes = 0, lines = 0;
    for (const ScriptDrawCall &c : scriptDrawCalls()) {
        lakes += c.kind == SCRIPT_DRAW_POLY && ColorIsEqual(c.color, RIVER_DRAW_COLOR) && c.radius == 50;
        lines += c.kind == SCRIPT_DRAW_LINE &&
                 (ColorIsEqual(c.color, RIVER_DRAW_COLOR) || ColorIsEqual(c.color, ROAD_DRAW_COLOR));
    }
    if (lakes < 10 || lines < 100) {
        fprintf(stderr, "  only %u lakes and %u road and river strokes drawn: hexes off their cells\n", lakes,
                lines);
        ok = false;
    }
    return ok;
}

f64 nowMs() {
    return std::chrono::duration<f64, std::milli>(Clock::now().time_since_epoch()).count();
}

// raylib itself; the platform is told, so that the next frame of the screen is drawn whole.
void bareFrame() {
    BeginDrawing();
    ClearBackground(PARCHMENT_COLOR);
    EndDrawing();
    platForgetPixels();
}

struct Figures {
    f64 mean, p99;
};

Figures figures(std::vector<f64> ms) {
    std::sort(ms.begin(), ms.end());
    f64 sum = 0;
    for (f64 m : ms)
        sum += m;
    return Figures{sum / (f64)ms.size(), ms[(size_t)((f64)(ms.size() - 1) * 0.99)]};
}

// A step of the measured frames besides walking the pointer (e.g. a pan).
typedef void (*StepFn)(u32 frameIndex);

void noStep(u32) {}

void panStep(u32 i) {
    // Back and forth, so that the view stays over the painted hexes.
    f32 dx = (i / 100) % 2 ? -3.0f : 3.0f;
    state.view.tools.pan[MAP_LEVEL_ADVENTURE].x += dx;
}

// Pixels that differ, and the most that any colour channel of one of them differs by.
struct Apart {
    u32 pixels;
    u32 most;
};

Apart pixelsApart(Image a, Image b) {
    if (a.width != b.width || a.height != b.height) return Apart{(u32)(a.width * a.height), 255};
    Apart apart = {};
    const Color *p = (const Color *)a.data, *q = (const Color *)b.data;
    for (i32 i = 0; i < a.width * a.height; i++) {
        u32 most =
            (u32)std::max({std::abs(p[i].r - q[i].r), std::abs(p[i].g - q[i].g), std::abs(p[i].b - q[i].b)});
        apart.pixels += most > 0;
        apart.most = std::max(apart.most, most);
    }
    return apart;
}

struct Differing {
    Apart damage; // from the same frame drawn whole
    Apart layer;  // from the same frame with the map's layer drawn straight into the window
};

// Where the frame last drawn (only where it changed, its map from a layer kept and perhaps moved)
// differs from the same frame drawn whole, and from it drawn with no layer kept: a frame that skips
// work must still show everything.
Differing differingPixels() {
    platSetMousePosition(SCREEN_W / 3, SCREEN_H / 3);
    for (u32 i = 0; i < 3; i++)
        frame();
    Image kept = LoadImageFromScreen();
    platForgetPixels();
    frame();
    Image whole = LoadImageFromScreen();
    hexMapDrawLayerDirectly(true);
    platForgetPixels();
    frame();
    Image direct = LoadImageFromScreen();
    hexMapDrawLayerDirectly(false);
    Differing d = {pixelsApart(kept, whole), pixelsApart(kept, direct)};
    UnloadImage(kept);
    UnloadImage(whole);
    UnloadImage(direct);
    return d;
}

u32 measure_frames = 100;
// Only the rows whose "<hexes> <title>" contains this (all when null): for profiling one of them.
const char *only_rows = nullptr;
u32 world_hexes = 0;

void measure(const char *title, StepFn step) {
    char row[96];
    snprintf(row, sizeof(row), "%u %s", world_hexes, title);
    if (only_rows && !strstr(row, only_rows)) return;
    u32 i = 0;
    auto measured = [&]() {
        platSetMousePosition((i32)((i * 97) % SCREEN_W), (i32)((i * 61) % SCREEN_H));
        step(i++);
        frame();
    };
    for (u32 k = 0; k < WARM_UP; k++) {
        bareFrame();
        measured();
    }
    std::vector<f64> bare, drawn;
    for (u32 round = 0; round < ROUNDS; round++) {
        for (u32 k = 0; k < measure_frames; k++) {
            f64 start = nowMs();
            bareFrame();
            bare.push_back(nowMs() - start);
        }
        // The bare frames drew over the window: the first of ours after them is drawn whole, as
        // after anything drawn past the platform, which a window showing only ours never needs.
        measured();
        for (u32 k = 0; k < measure_frames; k++) {
            f64 start = nowMs();
            measured();
            drawn.push_back(nowMs() - start);
        }
    }
    Figures b = figures(bare), d = figures(drawn);
    f64 ratio = d.mean / b.mean;
    Differing differing = differingPixels();
    fprintf(stderr, "  %-36s %6.2f ms (p99 %6.2f)  bare %5.2f ms (p99 %5.2f)  %5.1fx  goal %.0fx: %s\n",
            title, d.mean, d.p99, b.mean, b.p99, ratio, GOAL, ratio <= GOAL ? "met" : "NOT met");
    if (differing.damage.pixels)
        fprintf(stderr, "    %u PIXELS DIFFER (by up to %u in a channel) from the same frame drawn whole\n",
                differing.damage.pixels, differing.damage.most);
    if (differing.layer.pixels)
        fprintf(
            stderr,
            "    %u PIXELS DIFFER (by up to %u in a channel) from the same frame drawn with no layer kept\n",
            differing.layer.pixels, differing.layer.most);
}

u32 drainCommands() {
    u32 n = 0;
    while (network_send_queue->count > 0) {
        OutgoingMessage m{};
        outgoingMessageQueuePop(network_send_queue, &m);
        n++;
    }
    return n;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) measure_frames = (u32)std::max(1, atoi(argv[1]) / (i32)ROUNDS);
    if (argc > 2) only_rows = argv[2];
    // The app's log lines are not figures.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    osInit();
    ThreadContext context{};
    tctxInit(&context);
    arenaInit(&permanent_arena);
    static Arena arena{};
    arenaInitSized(&arena, 64ull << 20);
    appStateInit(&arena);
    state.dataVersion = 3;
    state.netClient.tcp.ready = true;
    state.netClient.tcp.connections = 1;
    state.netClient.udp.localPort = 0x1234;
    network_send_queue = newOutgoingMessageQueue(&arena);
    network_recv_queue = newPSMThreadQueue(&arena);
    net_env.netClient = &state.netClient;
    net_env.dataVersion = &state.dataVersion;
    net_env.chunkPool = &state.chunkPool;
    WindowConfig config{SCREEN_W, SCREEN_H, DEFAULT_WINDOW_TITLE, 0, "src/assets/GermaniaOne-Regular.ttf"};

    static Table table{};
    const u32 SIZES[] = {1000, 10000, 50000};

    // The check, headless.
    platformScriptInstall();
    guiLoopStart(&config, fonts);
    World big = buildWorld(SIZES[2]);
    buildTable(big, &table);
    openEverything(big, &table);
    bool shown = checkShown();
    guiLoopEnd();
    platformScriptUninstall();
    if (!shown) fprintf(stderr, "every panel open: SOMETHING MISSING, see above\n");

    guiLoopStart(&config, fonts);
    fprintf(stderr,
            "frames in a %d x %d window, %u a figure, beside a bare window's frame (clear, end drawing)\n",
            SCREEN_W, SCREEN_H, ROUNDS * measure_frames);
    for (u32 size : SIZES) {
        World w = buildWorld(size);
        world_hexes = size;
        fprintf(stderr, "%u hexes, %zu places:\n", w.hexes, w.places.size());
        for (u32 level = MAP_LEVEL_WORLD; level <= MAP_LEVEL_ADVENTURE; level++) {
            show(w, level);
            char title[64];
            snprintf(title, sizeof(title), "%s level", MAP_LEVEL_STRINGS[level]);
            measure(title, noStep);
        }
        show(w, MAP_LEVEL_ADVENTURE);
        measure("Adventure level, panning each frame", panStep);
        if (size == SIZES[2]) {
            buildTable(w, &table);
            openEverything(w, &table);
            measure("Adventure level, every panel open", noStep);
        }
    }
    u32 sent = drainCommands();
    if (sent) fprintf(stderr, "%u commands sent (unexpected)\n", sent);
    guiLoopEnd();
    return shown ? 0 : 1;
}
