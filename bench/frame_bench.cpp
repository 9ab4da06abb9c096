// One frame of the world screen with a full table, headless through the scripted platform: 512
// hexes on screen at the Adventure level, 512 characters, 512 places, 512 join requests and a
// running session of 256 events, with every panel open (Personae, Places, Session Manager, join
// requests, eight character sheets, the ledger, a place sheet, the time editor, the new place's
// type window and the creation scroll). The game master's view, so every list is the full one.
// After a warm-up, runs frames (500 if no first argument) with the mouse moving over the window and
// prints the mean and p99 of updateAndRender and of the whole frame (the node pass after it) as a
// fraction of the 20 ms frame, and the frame's node count. The scripted platform records every draw
// call, so its cost is in the figures too: read them as an upper bound. A second run does the same
// with every list window stretched to the window's height (the most rows, so the most nodes).
#include "app/sessions.h"
#include "app/sheets.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr f64 FRAME_MS = 20;
constexpr u32 WARM_UP = 50;
// A screen large enough for 512 hexes of 50 pixels (32 columns by 16 rows).
constexpr i32 SCREEN_W = 2560;
constexpr i32 SCREEN_H = 1600;
constexpr i32 HEX_COLS = 32;
constexpr i32 HEX_ROWS = 16;
constexpr u32 COUNT = 512;
constexpr u32 EVENTS = SESSION_EVENTS_MAX;
constexpr u64 HOUR = MICROSECONDS_PER_HOUR;
constexpr u64 START = 1710374400ull * MICROSECONDS_PER_SECOND;

const ThingRef GM = {40, 1};
const ThingRef PLAYER = {41, 1};
const ThingRef WORLD = {500, 1};
const ThingRef SESSION = {4300, 1};
// Ids keep every thing in its home slot (the low 14 bits differ).
constexpr u32 HEX_ID = 1000, PLACE_ID = 2000, CHARACTER_ID = 3000, EVENT_ID = 4000, ACCOUNT_ID = 5000,
              STACK_ID = 6000, ENTRY_ID = 7000;

u32 next_link = 1;

ThingRef add(Thing t) {
    return thingAdd(state.things, &t);
}

Thing thing(ThingType type, u32 id, ThingRef parent, u32 value, const char *name) {
    Thing t = {};
    t.type = type;
    t.ref = ThingRef{id, 1};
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

ThingRef hex(u32 id, ThingRef parent, u32 level, Xyz coord, u32 value) {
    Thing t = thing(THING_TYPE_HEX, id, parent, value, nullptr);
    t.hexCoord = coord;
    t.quantity = scaleFromWorldScalesAtLevel(NEW_WORLD_SCALES, level);
    t.worldPos = worldPosFromThing(state.things, &t);
    return add(t);
}

struct Table {
    ThingRef adventure;
    ThingRef places[COUNT];
    ThingRef characters[COUNT];
    ThingRef events[EVENTS];
};

void buildTable(Table *table) {
    Thing w = thing(THING_TYPE_WORLD, WORLD.id, NULL_THING_REF, 0, "Hexland");
    w.world = NULL_THING_REF;
    w.scales = NEW_WORLD_SCALES;
    add(w);
    ThingRef campaign = hex(601, WORLD, MAP_LEVEL_WORLD, Xyz{0, 0, 0}, CLIMATE_TEMPERATE);
    ThingRef domain = hex(602, campaign, MAP_LEVEL_CAMPAIGN, Xyz{1, 0, -1}, HABITATION_WILDERNESS);
    table->adventure = hex(603, domain, MAP_LEVEL_DOMAIN, Xyz{0, 1, -1}, TERRAIN_FOREST);

    // The hexes fill a 32 x 16 block of the grid around the map's centre, with features, roads and
    // rivers.
    u32 n = 0;
    for (i32 col = -HEX_COLS / 2; col < HEX_COLS / 2; col++)
        for (i32 row = -HEX_ROWS / 2; row < HEX_ROWS / 2; row++, n++) {
            Xyz coord;
            xyzHexCubeFromRowCol(&coord, row, col);
            Thing t = thing(THING_TYPE_HEX, HEX_ID + n, table->adventure, n % DETAIL_FEATURE_COUNT, nullptr);
            t.hexCoord = coord;
            t.quantity = scaleFromWorldScalesAtLevel(NEW_WORLD_SCALES, MAP_LEVEL_ADVENTURE);
            t.roadShape = n % 16;
            t.riverShape = (n / 3) % 16;
            t.worldPos = worldPosFromThing(state.things, &t);
            add(t);
        }

    // Places spread over the screen (a detail hex is 1760 yards, 86.6 pixels).
    Vec2 centre = thingGet(state.things, table->adventure)->worldPos;
    for (u32 i = 0; i < COUNT; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Place %u of the vale", i);
        Thing t = thing(THING_TYPE_POINT_OF_INTEREST, PLACE_ID + i, table->adventure,
                        i % SETTLEMENT_TYPE_COUNT, name);
        t.worldPos =
            Vec2{centre.x + (f32)((i * 37) % 48 - 24) * 900, centre.y + (f32)((i * 11) % 28 - 14) * 900};
        t.description =
            allocStringChunkList(&state.chunkPool, stringFromCString("A quiet place by the river."));
        t.notes = allocStringChunkList(&state.chunkPool, stringFromCString("The miller hides a dragon egg."));
        table->places[i] = add(t);
    }
    for (u32 i = 0; i < COUNT; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Ulf%u", i);
        u32 characterState = i % 3 == 0 ? CHARACTER_STATE_PENDING : CHARACTER_STATE_IDLE;
        ThingRef at = table->places[i];
        Thing t = thing(THING_TYPE_CHARACTER, CHARACTER_ID + i, at, characterState, name);
        t.owner = PLAYER;
        t.worldPos = thingGet(state.things, at)->worldPos;
        t.description = allocStringChunkList(&state.chunkPool, stringFromCString("Tall, grim, owes money."));
        table->characters[i] = add(t);
    }
    for (u32 i = 0; i < COUNT; i++) {
        char name[32];
        snprintf(name, sizeof(name), "Bob%u", i);
        Thing t = thing(THING_TYPE_ACCOUNT, ACCOUNT_ID + i, NULL_THING_REF, 0, name);
        t.world = NULL_THING_REF;
        ThingRef account = add(t);
        link(LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, account, WORLD);
    }

    // The running session: eight in the party, 256 events an hour apart.
    Thing s = thing(THING_TYPE_SESSION, SESSION.id, NULL_THING_REF, SESSION_STATE_STARTED, nullptr);
    s.startedAt = START;
    s.worldPos = thingGet(state.things, table->places[0])->worldPos;
    add(s);
    for (u32 k = 0; k < PARTY_MEMBERS_MAX; k++)
        link(LINK_TYPE_PERSON_IN_SESSION, table->characters[k], SESSION);
    for (u32 i = 0; i < EVENTS; i++) {
        bool stayed = i % 2 == 0;
        ThingRef place = table->places[(i * 7) % COUNT];
        Thing e = thing(THING_TYPE_SESSION_EVENT, EVENT_ID + i, SESSION,
                        stayed ? SESSION_EVENT_TYPE_STAYED : SESSION_EVENT_TYPE_TRAVELLED, nullptr);
        e.time = START + (i + 1) * HOUR;
        e.startedAt = e.time;
        e.place = place;
        e.worldPos = thingGet(state.things, place)->worldPos;
        e.description = allocStringChunkList(
            &state.chunkPool, stringFromCString(stayed ? "stayed a while" : "moved to the ford"));
        table->events[i] = add(e);
        link(LINK_TYPE_EVENT_IN_SESSION, table->events[i], SESSION);
    }

    // The purse: the ledger's character holds the most stacks and entries a ledger shows, the
    // other sheets a few stacks each.
    u32 stack = 0;
    for (u32 i = 0; i < LEDGER_STACKS_MAX; i++, stack++) {
        Thing t = thing(THING_TYPE_COIN_STACK, STACK_ID + stack, table->characters[0],
                        COIN_TYPE_COPPER + i % COIN_TYPE_PLATINUM, nullptr);
        t.quantity = 10 + i;
        add(t);
    }
    for (u32 k = 1; k < CHARACTER_SHEET_SLOTS; k++)
        for (u32 i = 0; i < 8; i++, stack++) {
            Thing t = thing(THING_TYPE_COIN_STACK, STACK_ID + stack, table->characters[k],
                            COIN_TYPE_COPPER + i % COIN_TYPE_PLATINUM, nullptr);
            t.quantity = 100;
            add(t);
        }
    for (u32 i = 0; i < LEDGER_ENTRIES_MAX; i++) {
        Thing t =
            thing(THING_TYPE_LEDGER_ENTRY, ENTRY_ID + i, table->characters[0],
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

// The map at the Adventure level of the nest, and every panel open.
void openEverything(const Table *table) {
    state.accountId = GM;
    state.currentWorld = WORLD;
    state.screen = SCREEN_WORLD;
    WorldView *v = &state.view;
    *v = WorldView{};
    v->inWorld = 1;
    v->mapLevel = MAP_LEVEL_ADVENTURE;
    v->deepestLevel = MAP_LEVEL_ADVENTURE;
    const Thing *adventure = thingGet(state.things, table->adventure);
    v->campaignHex = thingGet(state.things, adventure->parent)->parent;
    v->domainHex = adventure->parent;
    v->adventureHex = table->adventure;
    v->campaignSel = Xyz{1, 0, -1};
    v->domainSel = Xyz{0, 1, -1};
    v->personaePanel.open = 1;
    v->placesPanel.open = 1;
    v->sessionManagerWindow.open = 1;
    v->joinRequestsWindow.open = 1;
    for (u32 k = 0; k < CHARACTER_SHEET_SLOTS; k++)
        personaeToggleSheet(table->characters[k]);
    v->ledgerCharacter = table->characters[0];
    v->transactionLedgerWindow.open = 1;
    v->poiSheet.window.open = 1;
    v->poiSheet.poi = table->places[1];
    v->editTimeWindow.open = 1;
    v->editTimeEvent = table->events[EVENTS - 1];
    v->addingPointOfInterest = 1;
    v->pendingPoiPosition = thingGet(state.things, table->places[2])->worldPos;
    v->newCharacterScroll.open = 1;
}

void frame() {
    guiLoopFrame(updateAndRender, &state);
}

// The creation scroll needs a name and a description to stay at its location step; the new
// place a name. Their buffers exist after the first frames.
void fillForms() {
    WorldView *v = &state.view;
    setText(&v->newCharacterName, "Tenser");
    setText(&v->newCharacterDescription, "A wizard of some renown");
    v->newCharacterStep = NEW_CHARACTER_STEP_LOCATION;
    setText(&v->newPoiName, "Mill");
    setText(&v->ledgerAmount, "12");
}

void stretchLists() {
    WorldView *v = &state.view;
    for (ScrollWindow *w : {&v->personaePanel, &v->placesPanel, &v->sessionManagerWindow,
                            &v->joinRequestsWindow, &v->transactionLedgerWindow}) {
        w->y = 50;
        w->height = SCREEN_H - 50 - 32;
    }
}

f64 updateMs = 0;

// This thread's CPU time: the machine is shared, and a frame preempted midway is not slower.
f64 cpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec * 1e3 + (f64)t.tv_nsec / 1e6;
}

bool timedUpdate(void *userData, u64 frameIndex, Arena *frameArena) {
    Clock::time_point start = Clock::now();
    bool quit = updateAndRender(userData, frameIndex, frameArena);
    updateMs = std::chrono::duration<f64, std::milli>(Clock::now() - start).count();
    return quit;
}

struct Figures {
    f64 mean, p99;
};

Figures figures(std::vector<f64> ms) {
    std::sort(ms.begin(), ms.end());
    f64 sum = 0;
    for (f64 m : ms)
        sum += m;
    size_t p99 = (size_t)((f64)(ms.size() - 1) * 0.99);
    return Figures{sum / (f64)ms.size(), ms[p99]};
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

void run(const char *title, u32 frames) {
    for (u32 i = 0; i < WARM_UP; i++)
        frame();
    drainCommands();
    std::vector<f64> update, whole, cpu;
    u32 maxNodes = 0, minNodes = GUI_MAX_NODES + 1;
    size_t draws = 0;
    for (u32 i = 0; i < frames; i++) {
        // The mouse walks over the map and the windows, never pressed.
        scriptSetMouse((f32)((i * 97) % SCREEN_W), (f32)((i * 61) % SCREEN_H));
        Clock::time_point start = Clock::now();
        f64 cpuStart = cpuMs();
        guiLoopFrame(timedUpdate, &state);
        cpu.push_back(cpuMs() - cpuStart);
        whole.push_back(std::chrono::duration<f64, std::milli>(Clock::now() - start).count());
        update.push_back(updateMs);
        maxNodes = std::max(maxNodes, _gui_state.lastFrameNodeCount);
        minNodes = std::min(minNodes, _gui_state.lastFrameNodeCount);
        draws += scriptDrawCalls().size();
    }
    u32 sent = drainCommands();
    Figures u = figures(update), w = figures(whole), c = figures(cpu);
    fprintf(stderr, "%s, %u frames:\n", title, frames);
    fprintf(stderr, "  updateAndRender  mean %6.3f ms (%5.1f%% of 20 ms)  p99 %6.3f ms (%5.1f%%)\n", u.mean,
            100 * u.mean / FRAME_MS, u.p99, 100 * u.p99 / FRAME_MS);
    fprintf(stderr, "  whole frame      mean %6.3f ms (%5.1f%% of 20 ms)  p99 %6.3f ms (%5.1f%%)\n", w.mean,
            100 * w.mean / FRAME_MS, w.p99, 100 * w.p99 / FRAME_MS);
    fprintf(stderr, "  whole frame CPU  mean %6.3f ms (%5.1f%% of 20 ms)  p99 %6.3f ms (%5.1f%%)\n", c.mean,
            100 * c.mean / FRAME_MS, c.p99, 100 * c.p99 / FRAME_MS);
    fprintf(stderr, "  nodes %u to %u of %u%s; %zu draw calls a frame; %u commands sent%s\n", minNodes,
            maxNodes, GUI_MAX_NODES, maxNodes >= GUI_MAX_NODES ? " (FULL: widgets were dropped)" : "",
            draws / frames, sent, sent ? " (unexpected)" : "");
    fprintf(stderr, "  goal: whole frame within 10%% of 20 ms: %s\n",
            w.mean <= 0.1 * FRAME_MS ? "met" : "NOT met");
}

// What the first frame shows: every list and panel drawn, and the hexes matched to their cells.
bool checkShown() {
    struct Want {
        const char *text;
    };
    bool ok = true;
    for (Want want :
         {Want{"Points of Interest"}, Want{"Personae"}, Want{"Session Manager"}, Want{"Requests to Join:"},
          Want{"Transaction Ledger"}, Want{"Edit Time"}, Want{"\"Ulf0\" - Pending"},
          Want{"- Bob0 wishes to play"}, Want{"DM Notes:"}, Want{"Stay awhile"}, Want{"Hamlet"}}) {
        bool found = false;
        for (const ScriptDrawCall &c : scriptDrawCalls())
            found = found || (c.kind == SCRIPT_DRAW_TEXT && c.text == want.text);
        if (!found) fprintf(stderr, "  not drawn: %s\n", want.text);
        ok = ok && found;
    }
    // Lakes are the only filled cells at this level.
    u32 lakes = 0;
    for (const ScriptDrawCall &c : scriptDrawCalls())
        lakes += c.kind == SCRIPT_DRAW_POLY && ColorIsEqual(c.color, RIVER_DRAW_COLOR) && c.radius == 50;
    u32 wanted = 0;
    for (u32 n = 0; n < COUNT; n++)
        wanted += n % DETAIL_FEATURE_COUNT == DETAIL_FEATURE_LAKE;
    if (lakes < wanted)
        fprintf(stderr, "  only %u of %u lakes drawn: hexes off their cells\n", lakes, wanted);
    return ok && lakes >= wanted;
}

} // namespace

int main(int argc, char **argv) {
    u32 frames = argc > 1 ? (u32)atoi(argv[1]) : 500;
    if (frames == 0) frames = 1;
    // The app's log lines are not figures.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    osInit();
    ThreadContext context{};
    tctxInit(&context);
    arenaInit(&permanent_arena);
    static Arena arena{};
    arenaInitSized(&arena, 64ull << 20);

    platformScriptInstall();
    WindowConfig config{SCREEN_W, SCREEN_H, DEFAULT_WINDOW_TITLE, 50, "src/assets/GermaniaOne-Regular.ttf"};
    guiLoopStart(&config, fonts);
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

    static Table table{};
    buildTable(&table);
    openEverything(&table);
    frame();
    frame();
    fillForms();
    frame();
    bool shown = checkShown();
    fprintf(stderr,
            "world screen, %d x %d: %u hexes on screen, %u characters, %u places, %u join requests, "
            "%u session events, every panel open%s\n",
            SCREEN_W, SCREEN_H, COUNT, COUNT, COUNT, COUNT, EVENTS,
            shown ? "" : " (SOMETHING MISSING, see above)");

    run("panels where they open", frames);
    stretchLists();
    run("list windows stretched to the window's height", frames);

    guiLoopEnd();
    platformScriptUninstall();
    return shown ? 0 : 1;
}
