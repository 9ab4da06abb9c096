#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/sessions.h"
#include "gui/platform.h"
#include "protocol/protocol.h"

static void _applyUpsertLink(Link *link) {
    linkAdd(state.links, link);
    if (!thingRefsEq(link->from, state.accountId) || !thingRefsEq(link->to, state.currentWorld)) return;
    if (link->type == LINK_TYPE_ACCOUNT_IN_WORLD) {
        state.view.inWorld = 1;
        if (!state.view.worldRequested) {
            sendCommandGetWorld(link->to);
            state.view.worldRequested = 1;
        }
    } else if (link->type == LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD) {
        state.view.joinPending = 1;
    }
}

// The character just created has arrived: the creation scroll has done its work.
static void _applyUpsertThing(Thing *thing) {
    // Compared before the table takes the thing (and its texts) over.
    WorldView *v = &state.view;
    TextEdit *name = &v->newCharacterName;
    bool created =
        thing->type == THING_TYPE_CHARACTER && thingRefsEq(thing->owner, state.accountId) &&
        v->newCharacterScroll.open && name->text.data &&
        stringChunkListEqString(thing->name, String{name->text.length, name->text.capacity, name->text.data});
    ThingRef stored = thingAdd(state.things, thing);
    // The map says so: a thing the table had no room for is never left out silently.
    if (thingRefsEq(stored, NULL_THING_REF) && thing->ref.id != 0) state.thingsRefused++;
    const Thing *added = thingGet(state.things, stored);
    if (added->type == THING_TYPE_SESSION) sessionApplyUpsert(added);
    if (!created) return;
    appWipeEdit(name);
    appWipeEdit(&v->newCharacterDescription);
    v->newCharacterScroll.open = 0;
}

static void _applyDropThing(ThingRef ref) {
    if (thingGet(state.things, ref)->type == THING_TYPE_NULL) return;
    thingRemove(state.things, ref);
    linkRemoveTouching(state.links, ref);
}

static void _applyAck(u32 command) {
    switch (command) {
    case COMMAND_TYPE_CREATE_THING:
        printf("got CreateThing Ack\n");
        if (state.view.newCharacterStep == NEW_CHARACTER_STEP_SENT) {
            printf("making new character step finished\n");
            state.view.newCharacterStep = NEW_CHARACTER_STEP_ACKNOWLEDGED;
            state.view.newCharacterScroll.open = 0;
        }
        break;
    case COMMAND_TYPE_UPDATE_THING:
        sessionApplyUpdateAck();
        break;
    case COMMAND_TYPE_CREATE_LINK:
        sessionApplyCreateLinkAck();
        break;
    case COMMAND_TYPE_ACCEPT_REQUEST:
        break;
    case COMMAND_TYPE_JOIN_WORLD:
        state.view.joinPending = 1;
        break;
    default:
        // Logged and carried on: a server newer than this client may acknowledge more kinds.
        printf("unsupported Ack type %s\n", ENUM_STRING(COMMAND_TYPE_STRINGS, command));
        break;
    }
}

void applyServerMessage(ParsedServerMessage *m) {
    switch (m->kind) {
    case MESSAGE_TYPE_CHARACTER_ID:
        state.characterId = m->ref;
        printf("got character id: %lld\n", (long long)m->ref.id);
        state.screen = SCREEN_LIST_WORLDS;
        break;
    case MESSAGE_TYPE_BAD_PW:
        state.loginStatus = LOGIN_STATUS_REFUSED;
        state.resume = ResumeRecord{}; // the password no longer opens the account: the user decides
        break;
    case MESSAGE_TYPE_NEW_ACCOUNT_CREATED:
    case MESSAGE_TYPE_ACCOUNT_ID:
        printf("account_id=(%d,%d) data_version=%u\n", (int)m->ref.generation, (int)m->ref.id,
               state.dataVersion.load());
        // Another account on this client: nothing of the previous one may stay, least of all what
        // only its game master could see.
        if (!thingRefsEq(state.accountId, NULL_THING_REF) && !thingRefsEq(state.accountId, m->ref))
            appReplicaEmpty();
        state.accountId = m->ref;
        appLoggedIn(m->ref);
        break;
    case MESSAGE_TYPE_UPSERT_THING:
        // The table takes the thing's texts from here on.
        _applyUpsertThing(&m->thing);
        break;
    case MESSAGE_TYPE_UPSERT_LINK:
        _applyUpsertLink(&m->link);
        break;
    case MESSAGE_TYPE_NOT_IN_WORLD:
        state.view.inWorld = 0;
        // Nothing came: the membership link, once the request is accepted, asks again.
        state.view.worldRequested = 0;
        break;
    case MESSAGE_TYPE_ACK:
        _applyAck(m->ackCommand);
        break;
    case MESSAGE_TYPE_DROP_THING:
        _applyDropThing(m->ref);
        break;
    case MESSAGE_TYPE_DROP_LINK:
        if (linkGet(state.links, m->link.ref)->type != LINK_TYPE_NULL) linkRemove(state.links, m->link.ref);
        break;
    default:
        // The receive thread queues only known kinds; anything else is a stray record, not a reason to stop.
        printf("ignored server message of kind %u\n", m->kind);
        break;
    }
}

// Applied this many at a time where they lie in the queue, between looks at the clock and gives
// of slots back to the receive thread.
static constexpr u32 APPLY_STEP = 256;

// Applies the oldest queued messages in place; how many (0: none were queued).
static u32 _applyQueued() {
    ParsedServerMessage *first = nullptr;
    u32 n = psmQueuePeek(network_recv_queue, &first);
    n = n < APPLY_STEP ? n : APPLY_STEP;
    for (u32 i = 0; i < n; i++)
        applyServerMessage(&first[i]);
    psmQueueRelease(network_recv_queue, n);
    return n;
}

// Who waits between frames. The platform does, and reads input at the end of its wait; while a
// world's contents come in, the GUI thread waits itself, on the receive queue, and applies what
// arrives as it arrives: the replica then holds the world as soon as it has come instead of at the
// next frame, and the frame after draws it without applying it first. Input waits one frame more
// meanwhile (the platform has read it before this wait), so only a world's opening does this.

// Nothing at all this long after a Get World, or nothing more this long after something came: the
// world's answer is over (or not coming), and the platform paces the frames again.
static constexpr std::chrono::milliseconds LOAD_FIRST_WAIT{2000}, LOAD_QUIET{250};

static void _applyHeard() {
    state.frameWait.heard = true;
    state.frameWait.since = std::chrono::steady_clock::now();
}

// A frame applies what is queued for up to this long before it draws; while a world loads the wait
// between frames applies the rest, and otherwise the next frame does, in order.
static constexpr std::chrono::milliseconds APPLY_BUDGET{8};

void applyServerMessages() {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + APPLY_BUDGET;
    bool applied = false;
    while (_applyQueued() > 0) {
        applied = true;
        if (std::chrono::steady_clock::now() >= end) break;
    }
    if (applied) _applyHeard();
}

void applyChooseFrameWait() {
    FrameWait *w = &state.frameWait;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (get_world_sent != w->getWorldSeen) {
        w->getWorldSeen = get_world_sent;
        w->loading = true;
        w->heard = false;
        w->since = now;
    }
    // Messages waiting are the answer still coming in, however long this frame took.
    ParsedServerMessage *first = nullptr;
    if (w->loading && psmQueuePeek(network_recv_queue, &first) > 0) _applyHeard();
    if (w->loading && now - w->since > (w->heard ? LOAD_QUIET : LOAD_FIRST_WAIT)) w->loading = false;
    w->applyAfterFrame = w->loading;
    w->frame = state.frameNumber;
    // Told only when it changes: the platform logs every change.
    if (w->platformPaces == w->loading) {
        w->platformPaces = !w->loading;
        platSetTargetFPS(w->loading ? 0 : APP_FRAMES_PER_SECOND);
    }
}

bool appWaitBetweenFrames(std::chrono::steady_clock::time_point until) {
    FrameWait *w = &state.frameWait;
    // Only after a frame that drained the queue itself (not one that showed the lost connection).
    bool apply = w->applyAfterFrame && w->frame == state.frameNumber;
    if (w->platformPaces) return false;
    while (apply) {
        ParsedServerMessage *first = nullptr;
        if (psmQueueWaitPeek(network_recv_queue, until, &first) == 0) return true;
        if (_applyQueued()) _applyHeard();
        if (std::chrono::steady_clock::now() >= until) return true;
    }
    std::this_thread::sleep_until(until);
    return true;
}

void discardServerMessages() {
    ParsedServerMessage message = {};
    u32 dropped = 0;
    while (psmThreadSafeNonblockingQueuePop(network_recv_queue, &message)) {
        if (message.kind == MESSAGE_TYPE_UPSERT_THING) thingReleaseTexts(&state.chunkPool, &message.thing);
        message = ParsedServerMessage{};
        dropped += 1;
    }
    if (dropped) printf("dropped %u server messages from a lost connection\n", dropped);
}
