#include "app/state.h"

#include <cstdio>
#include <cstring>

#include "app/map_tools.h"
#include "protocol/protocol.h"

AppState state;
std::atomic<u8> should_quit{0};
std::atomic<u64> frame_index{0};
const char WINDOW_TITLE_NEW_WORLD[] = "New World Setup";

static const Color ALERT_COLOR = {100, 0, 0, 255};

void appStateInit(Arena *arena) {
    stringChunkPoolInit(&state.chunkPool);
    state.things = (ThingTable *)arenaAllocZero(arena, sizeof(ThingTable));
    thingTableInit(state.things, &state.chunkPool);
    state.links = (LinkTable *)arenaAllocZero(arena, sizeof(LinkTable));
    linkTableInit(state.links);
    state.worldNameInput = stringAlloc(arena, NAME_FIELD_CAPACITY);
    state.screen = SCREEN_LOGIN;
    state.frameWait = FrameWait{};
    state.frameWait.getWorldSeen = get_world_sent;
}

// Every run of the wizard starts empty: what an earlier run typed (saved or ceased) is wiped, and the
// name buffers are kept for the next.
void newWorldForget() {
    NewWorldWizard *w = &state.newWorld;
    appWipeString(&w->townName);
    appWipeString(&w->dungeonName);
    appWipeString(&state.worldNameInput);
    String town = w->townName, dungeon = w->dungeonName;
    *w = NewWorldWizard{};
    w->townName = town;
    w->dungeonName = dungeon;
}

void screenChangeToNewWorld() {
    if (state.screen == SCREEN_LOGIN) return;
    newWorldForget();
    state.screen = SCREEN_NEW_WORLD;
}

void appWipeString(String *s) {
    if (s->data) memset(s->data, 0, s->capacity);
    s->length = 0;
}

void appWipeEdit(TextEdit *edit) {
    appWipeString(&edit->text);
    edit->cursor = TextPos{};
    edit->anchor = TextPos{};
}

// The view's typed texts live in the permanent arena: wiped, so that clearing the view also
// clears what was typed.
static void _worldViewClear() {
    WorldView *v = &state.view;
    appWipeString(&v->hexNameInput);
    appWipeString(&v->newPoiName.text);
    appWipeString(&v->newCharacterName.text);
    appWipeString(&v->newCharacterDescription.text);
    appWipeString(&v->ledgerAmount.text);
    mapToolsForget();
    state.view = WorldView{};
}

void screenChangeToListWorlds() {
    if (state.screen == SCREEN_LOGIN) return;
    _worldViewClear();
    state.screen = SCREEN_LIST_WORLDS;
}

static void _wipeChunks(StringChunkList *list) {
    for (StringChunk *c = list->first; c; c = c->next)
        memset(c->bytes, 0, sizeof(c->bytes));
}

void appReplicaEmpty() {
    for (u32 i = 1; i < THING_TABLE_SLOTS; i++) {
        Thing *t = thingByIndex(state.things, i);
        if (t->type == THING_TYPE_NULL) continue;
        _wipeChunks(&t->name);
        _wipeChunks(&t->description);
        _wipeChunks(&t->notes);
        thingRemove(state.things, t->ref);
    }
    // Whatever a remove left behind (a record the table could not find by its ref) goes too.
    for (u32 i = 0; i < THING_TABLE_SLOTS; i++) {
        Thing *t = thingByIndex(state.things, i);
        if (t->type == THING_TYPE_NULL) continue;
        thingReleaseTexts(&state.chunkPool, t);
        memset((void *)t, 0, sizeof(*t));
    }
    thingTableInit(state.things, &state.chunkPool);
    linkTableInit(state.links);
    state.thingsRefused = 0;
    _worldViewClear();
    newWorldForget();
    state.currentWorld = NULL_THING_REF;
    state.characterId = NULL_THING_REF;
}

void appConnectionLost() {
    if (state.screen != SCREEN_LOGIN && !thingRefsEq(state.accountId, NULL_THING_REF))
        state.resume = ResumeRecord{1, state.screen, state.accountId, state.currentWorld};
    state.screen = SCREEN_LOGIN;
    // A connection being made for a login is not the one that went.
    if (state.loginStatus != LOGIN_STATUS_CONNECTING) state.loginStatus = LOGIN_STATUS_IDLE;
}

// A logged-in client keeps its connection, and makes it again when it goes. Back on the login box
// with nothing to resume (a logout), it holds none.
static void _followConnection() {
    TcpClient *tcp = &state.netClient.tcp;
    bool loggedIn = state.screen != SCREEN_LOGIN || state.resume.pending;
    if (loggedIn)
        tcp->want = NET_WANT_KEEP;
    else if (!loggedIn && tcp->want.load() == NET_WANT_KEEP)
        netDisconnect(tcp);
}

void appLoggedIn(ThingRef account) {
    ResumeRecord resume = state.resume;
    state.resume = ResumeRecord{};
    state.screen = SCREEN_LIST_WORLDS;
    if (!resume.pending || !thingRefsEq(resume.account, account)) return;
    WorldView *v = &state.view;
    // What was sent and never acknowledged may not have reached the disk: sent again.
    for (SessionEventEntry &e : v->sessionEvents) {
        if (!e.dirty) continue;
        e.dirty = 0;
        e.edited = 1;
    }
    if (resume.screen == SCREEN_WORLD && !thingRefsEq(resume.world, NULL_THING_REF)) {
        printf("reopening the world after a lost connection\n");
        sendCommandGetWorld(resume.world);
        v->worldRequested = 1;
        state.currentWorld = resume.world;
    }
    state.screen = resume.screen;
}

// A change that did not go out is said, and the open world is asked for again so that the
// replica loses whatever it changed ahead of the server. Without a connection, the reopening
// after the reconnect does that.
static void _followCommandsNotSent() {
    if (commands_not_sent.count == state.commandsNotSentSeen) return;
    state.commandsNotSentSeen = commands_not_sent.count;
    char text[128];
    snprintf(text, sizeof(text), "Not sent: %s (%s)", commandTypeName(commands_not_sent.lastKind),
             commands_not_sent.lastReason);
    mapToolsNotice(text);
    if (state.screen != SCREEN_WORLD || thingRefsEq(state.currentWorld, NULL_THING_REF) ||
        !state.netClient.tcp.ready.load())
        return;
    if (sendCommandGetWorld(state.currentWorld)) state.view.worldRequested = 1;
    // A refused Get World is not said again, nor asked again frame after frame.
    state.commandsNotSentSeen = commands_not_sent.count;
}

bool toggleGlobalMapScaleSetting() {
    state.hideMapScale = !state.hideMapScale;
    return !state.hideMapScale;
}

static TextStyle _style(Color color, f32 size, f32 spacing, Font *font) {
    TextStyle s;
    s.color = color;
    s.fontSize = size;
    s.spacing = spacing;
    s.font = font;
    return s;
}

static void _frameContextInit(FrameContext *ctx, Arena *frameArena) {
    memset(ctx, 0, sizeof(*ctx));
    ctx->frameArena = frameArena;
    ctx->screen = guiScreenDimensions();
    ctx->mouse = guiGetMousePos();
    const Color black = {0, 0, 0, 255};
    ctx->mainStyle = _style(black, 32, 1, &fonts[0]);
    ctx->mediumStyle = _style(black, 24, 0, &fonts[1]);
    ctx->smallStyle = _style(black, 18, 0, &fonts[2]);
    ctx->alertStyle = _style(ALERT_COLOR, 32, 0, &fonts[0]);
    ctx->inputStyle.textStyle = ctx->mainStyle;
    ctx->inputStyleFocused.textStyle = ctx->mainStyle;
    ctx->inputStyleFocused.focused = 1;
    ctx->scrollPadding = UIPadding{8, 8, 16, 16};
    ctx->corner = Vector2{15, 15};
}

static void _drawFullWindowNotice(const char *text, TextStyle *style) {
    guiClearBackground(PARCHMENT_COLOR);
    Vector2 at = guiCenterText(text, style);
    guiDrawText(text, at, style);
}

bool updateAndRender(void *userData, u64 frameIndex, Arena *frameArena) {
    (void)userData;
    state.frameNumber = frameIndex;
    frame_index.store(frameIndex);
    state.screenAtFrameStart = state.screen;

    FrameContext ctx;
    _frameContextInit(&ctx, frameArena);

    // What arrived on a lost connection belongs to a session the server has ended: applying it
    // later would show a logged-in screen on a connection that has not logged in.
    // Only a logged-in user hears of a lost connection: the login box holds none until "Proceed".
    if (!state.netClient.tcp.ready.load()) {
        discardServerMessages();
        // A refusal that asking again cannot mend ends the wait: the login box says why.
        if (state.netClient.tcp.want.load() == NET_WANT_NONE && state.resume.pending) {
            state.resume = ResumeRecord{};
            state.loginStatus = LOGIN_STATUS_FAILED;
        }
        if (state.screen != SCREEN_LOGIN || state.resume.pending) {
            appConnectionLost();
            _drawFullWindowNotice("Network disconnected. Reconnecting...", &ctx.alertStyle);
            drawTrustWindow(&ctx);
            return should_quit.load() != 0;
        }
        if (state.loginStatus == LOGIN_STATUS_WAITING) state.loginStatus = LOGIN_STATUS_FAILED;
    }
    // Read after `ready`: the receive thread counts a connect before it raises `ready`.
    u32 connection = state.netClient.tcp.connections.load();
    if (connection != state.connectionSeen) {
        if (state.connectionSeen != 0) {
            discardServerMessages();
            appConnectionLost();
        }
        state.connectionSeen = connection;
    }
    if (state.dataVersion.load() > 3) {
        state.screen = SCREEN_LOGIN;
        state.loginStatus = LOGIN_STATUS_IDLE;
        _drawFullWindowNotice("Your client version is too old. Please update.", &ctx.alertStyle);
        return should_quit.load() != 0;
    }

    applyServerMessages();
    _followCommandsNotSent();
    _followConnection();

    // Cleared rather than painted over: filling the whole window every frame costs far more.
    guiClearBackground(state.screen == SCREEN_LOGIN ? LOGIN_BACKDROP_COLOR : PARCHMENT_COLOR);
    switch (state.screen) {
    case SCREEN_LOGIN:
        drawLoginScreen(&ctx);
        break;
    case SCREEN_LIST_WORLDS:
        drawListWorldsScreen(&ctx);
        break;
    case SCREEN_NEW_WORLD:
        drawNewWorldScreen(&ctx);
        break;
    case SCREEN_WORLD: {
        Thing *world = thingGet(state.things, state.currentWorld);
        if (world->type == THING_TYPE_NULL) {
            screenChangeToListWorlds();
            return updateAndRender(userData, frameIndex, frameArena);
        }
        drawWorldScreen(&ctx, world);
        break;
    }
    }
    drawTrustWindow(&ctx);
    applyChooseFrameWait();
    return should_quit.load() != 0;
}
