#include "app/sessions.h"

#include <cstdio>
#include <cstring>

#include "app/panels.h"
#include "app/preferences.h"
#include "app/widget_ids.h"
#include "protocol/protocol.h"

namespace {

const char *const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const Color PATH_COLOR = {140, 34, 19, 200};
const char MULTIPLE_LOCATIONS[] = "[multiple locations]";
const char DESCRIPTION_FIELD[] = "sessevent_description";
constexpr f32 LINE_32 = 32 + 1;
constexpr f32 LINE_24 = 24;
constexpr f32 CLOSE_CROSS_LEFT = 29; // the window's close cross starts this far from its right edge

bool _isNull(ThingRef ref) {
    return thingRefsEq(ref, NULL_THING_REF);
}

// Buttons carry the window's identity: a label such as "Add" or "Cancel" is also a button of the
// button row, and the same label with the same index would be the same widget.
i32 _buttonIndex(const UINode *window, u32 i) {
    return (i32)(((u32)window->id.index + i) & 0x7FFFFFFFu);
}

bool _running(const WorldView *v) {
    return v->sessionStartedAt != 0 && !_isNull(v->currentSession);
}

// An entry made free; its text buffer stays for the next event that lands in it.
void _entryClear(SessionEventEntry *e) {
    String text = e->descriptionEdit.text;
    appWipeString(&text);
    *e = SessionEventEntry{};
    e->descriptionEdit.text = text;
}

// Fills an entry's text buffer, once it has one, with the event's whole description, byte for byte:
// a text the field cannot hold whole would look edited and be written back cut.
void _entryFillText(SessionEventEntry *e, const Thing *event) {
    String *text = &e->descriptionEdit.text;
    if (!text->data) return;
    u64 length = event->description.length;
    appWipeString(text);
    if (length + 1 > text->capacity) *text = stringAlloc(&permanent_arena, (u32)length + TEXT_FIELD_CAPACITY);
    if (length) stringChunkCopyToBuffer(event->description, text->data, (u32)length);
    text->data[length] = 0;
    text->length = (u32)length;
    e->descriptionEdit.cursor = TextPos{};
    e->descriptionEdit.anchor = TextPos{};
}

// What the log's end says: the latest time and its place, and where the path ends (the position
// of the last entry in list order, or the session's start).
struct LogEnd {
    u64 time;
    ThingRef place;
    Vec2 position;
};

LogEnd _logEnd(WorldView *v) {
    // An empty log ends where and when the session started.
    LogEnd end = {v->sessionStartedAt, NULL_THING_REF, v->sessionStartPos};
    const SessionEventEntry *latest = nullptr;
    for (const SessionEventEntry &e : v->sessionEvents) {
        if (e.time == 0) continue;
        if (!latest || e.time > latest->time) latest = &e;
        end.position = e.position;
    }
    if (latest) {
        end.time = latest->time;
        end.place = thingGet(state.things, latest->event)->place;
    }
    return end;
}

// A new event of the running session at the end of the log; `startedAt` keeps its first time,
// which the time editor's reset marker brings back.
void _sendEvent(MapFrame *map, u32 kind, ThingRef owner, u64 time, const char *text) {
    WorldView *v = &state.view;
    LogEnd end = _logEnd(v);
    Thing event = {};
    event.state = kind;
    event.type = THING_TYPE_SESSION_EVENT;
    event.parent = v->currentSession;
    event.world = map->world->ref;
    event.owner = owner;
    event.place = end.place;
    event.time = time;
    event.startedAt = time;
    event.worldPos = end.position;
    event.description = allocStringChunkList(&state.chunkPool, stringFromCString(text));
    sendCommandCreateThing(&event);
    releaseStringChunkList(&state.chunkPool, &event.description);
}

// A text of the replica as a zero-terminated copy in the frame arena, cut between characters to
// fit `capacity` with its terminator.
char *_textCopy(Arena *arena, StringChunkList list, u32 capacity) {
    char *out = arenaPushArrayZero(arena, char, capacity);
    out[stringChunkCopyCut(list, (u8 *)out, capacity - 1)] = 0;
    return out;
}

// The party: names, Remove or Kill, and where the party stands. Returns the location text (empty
// when there is none) and the first member's location thing.
struct PartyView {
    const char *location;
    const Thing *locationThing;
    const Thing *killed;
    u32 members;
};

PartyView _drawParty(MapFrame *map, FrameContext *ctx, UINode *node, f32 *y) {
    WorldView *v = &state.view;
    bool running = _running(v);
    PartyView party = {"", nullptr, nullptr, 0};
    for (u32 k = 0; k < PARTY_MEMBERS_MAX; k++) {
        if (_isNull(v->partyMembers[k])) continue;
        const Thing *member = thingGet(state.things, v->partyMembers[k]);
        const char *name =
            panelNameLabel(ctx, member->name, "", "", ctx->mediumStyle, node->rect.width - 16 - 8);
        guiTextI(node, name, ctx->mediumStyle, Vector2{16, *y}, (i32)k);
        if (map->gameMaster) {
            const char *label = running ? "Kill" : "Remove";
            f32 x = panelButtonX(node->rect.width, 80, label, ctx->smallStyle);
            if (guiTxtBtnI(node, label, ctx->smallStyle, Vector2{x, *y}, _buttonIndex(node, k)).clicked) {
                if (running)
                    party.killed = member;
                else
                    v->partyMembers[k] = NULL_THING_REF;
            }
        }
        *y += LINE_24;
        const Thing *at = thingGet(state.things, member->parent);
        if (party.members == 0) {
            String text = locationTextFromCharacter(ctx->frameArena, state.things, member);
            party.location = (const char *)text.data;
            party.locationThing = at;
        } else if (party.locationThing && !thingRefsEq(at->ref, party.locationThing->ref)) {
            party.location = MULTIPLE_LOCATIONS;
        }
        party.members++;
    }
    return party;
}

// A description around a received text, which is cut between characters so that the whole fits
// the description's capacity.
char *_describe(Arena *arena, const char *before, String received, const char *after) {
    char *text = arenaPushArrayZero(arena, char, SESSION_DESCRIPTION_CAPACITY);
    u32 room = SESSION_DESCRIPTION_CAPACITY - 1 - (u32)(strlen(before) + strlen(after));
    u32 n = received.length <= room ? received.length : utf8WholePrefix(received.data, room);
    snprintf(text, SESSION_DESCRIPTION_CAPACITY, "%s%.*s%s", before, (int)n, (const char *)received.data,
             after);
    return text;
}

void _startSession(MapFrame *map, FrameContext *ctx, const PartyView *party) {
    char *text = _describe(ctx->frameArena, "party formed at ", stringFromCString(party->location), "");
    Thing session = {};
    session.state = SESSION_STATE_STARTED;
    session.type = THING_TYPE_SESSION;
    session.world = map->world->ref;
    session.owner = state.accountId;
    session.extraA = 2;
    session.worldPos = party->locationThing ? party->locationThing->worldPos : Vec2{0, 0};
    session.description = allocStringChunkList(&state.chunkPool, stringFromCString(text));
    sendCommandCreateThing(&session);
    releaseStringChunkList(&state.chunkPool, &session.description);
    state.view.sessionPending = 1;
}

void _endSession() {
    WorldView *v = &state.view;
    Thing *session = thingGet(state.things, v->currentSession);
    if (session->type != THING_TYPE_SESSION) return;
    // The replica changes at once, so the next frame already finds the session ended.
    session->time = _logEnd(v).time + MICROSECONDS_PER_SECOND;
    session->state = SESSION_STATE_REPLAYING;
    sendCommandUpdateThing(session);
    v->partyPin = PartyPin{};
    // As for the players, the ended session's window goes.
    v->sessionManagerWindow.open = 0;
}

// A "stayed" event's text as an edit field; each change is sent once the last one is acknowledged.
void _descriptionField(FrameContext *ctx, UINode *node, SessionEventEntry *e, Thing *event, u32 i,
                       Vector2 at) {
    String *text = &e->descriptionEdit.text;
    if (!text->data) {
        *text = stringAlloc(&permanent_arena, TEXT_FIELD_CAPACITY);
        _entryFillText(e, event);
    }
    UIid id = {DESCRIPTION_FIELD, Xyz{0, 0, 0}, (i32)i + WIDGET_ID_SESSION_EVENT_TEXT};
    UIInteraction field = guiEditTextI(node, id, &e->descriptionEdit, ctx->mediumStyle, at);
    if (field.clicked) e->descriptionEdit.active = 1;
    // Only the user's typing is sent; showing, scrolling or closing the log writes nothing.
    if (field.edited) e->edited = 1;
    if (e->dirty || !e->edited) return;
    String typed = {text->length, text->capacity, text->data};
    e->edited = 0;
    e->dirty = 1;
    releaseStringChunkList(&state.chunkPool, &event->description);
    event->description = allocStringChunkList(&state.chunkPool, typed);
    sendCommandUpdateThing(event);
}

// The event rows; rows outside the window are not made.
void _drawEventRows(MapFrame *map, FrameContext *ctx, UINode *node, f32 y) {
    WorldView *v = &state.view;
    ScrollWindow *window = &v->sessionManagerWindow;
    PanelRows shown = panelVisibleRows(window, node, y, SESSION_EVENT_ROW_HEIGHT, SESSION_EVENTS_MAX);
    u32 room = shown.end - shown.first;
    u32 drawn = 0;
    for (u32 i = 0; i < SESSION_EVENTS_MAX; i++) {
        SessionEventEntry *e = &v->sessionEvents[i];
        if (e->time == 0) continue;
        Thing *event = thingGet(state.things, e->event);
        if (event->type == THING_TYPE_NULL) {
            _entryClear(e);
            continue;
        }
        // The time editor's change goes out once its drag ends, whether or not its row is in view.
        if (map->gameMaster && thingRefsEq(v->editTimeEvent, e->event) && e->time != event->time &&
            !v->editTimeDragging) {
            event->time = e->time;
            sendCommandUpdateThing(event);
        }
        if (i < shown.first || drawn == room) continue;
        drawn++;

        f32 x = 8;
        String time = prettyTime(ctx->frameArena, e->time, PRETTY_TIME_DATE);
        const char *label = panelLabel((const char *)time.data);
        UIInteraction timeNode;
        if (map->gameMaster) {
            if (guiXBtnI(node, "delete_session_event", Vector2{x, y}, _buttonIndex(node, i)).clicked)
                sendCommandDeleteThing(event);
            x += 20 + 3;
            timeNode = guiTxtBtnI(node, label, ctx->mediumStyle, Vector2{x, y}, (i32)i);
            if (timeNode.clicked) {
                v->editTimeWindow.open = !v->editTimeWindow.open;
                v->editTimeEvent = e->event;
                v->editTimeStart = 0;
                timeEditorPlaceUnder(ctx, node->rect.y + y, SESSION_EVENT_ROW_HEIGHT);
            }
        } else {
            timeNode = guiTextI(node, label, ctx->mediumStyle, Vector2{x, y + 4}, (i32)i);
        }
        x += (timeNode.node ? timeNode.node->rect.width : 0) + 8;
        if (map->gameMaster && event->state == SESSION_EVENT_TYPE_STAYED) {
            _descriptionField(ctx, node, e, event, i, Vector2{x, y});
        } else {
            char *text = _textCopy(ctx->frameArena, event->description, SESSION_DESCRIPTION_CAPACITY);
            panelCutText(ctx, node, text, ctx->mediumStyle, Vector2{x, y + 4}, node->rect.width - x - 8,
                         (i32)i);
        }
        y += SESSION_EVENT_ROW_HEIGHT;
    }
}

bool _risingTimes(Thing *const *events, u32 count) {
    for (u32 i = 1; i < count; i++)
        if (events[i - 1]->time >= events[i]->time) return false;
    return true;
}

// A session's events in time order, at most SESSION_EVENTS_MAX, into `events`.
u32 _eventsOf(Arena *arena, ThingRef session, Thing **events) {
    u32 count = 0;
    u32 *slots = arenaPushArray(arena, u32, LINK_TABLE_SLOTS);
    u32 linked = linkTableSlotsTo(state.links, session, slots);
    for (u32 k = 0; k < linked && count < SESSION_EVENTS_MAX; k++) {
        const Link *link = linkByIndex(state.links, slots[k]);
        if (link->type != LINK_TYPE_EVENT_IN_SESSION) continue;
        Thing *event = thingGet(state.things, link->from);
        if (event->type == THING_TYPE_SESSION_EVENT) events[count++] = event;
    }
    // The log mostly arrives in time order, which the quicksort takes quadratic time over; times
    // strictly rising have only one sorted order, so skipping the sort changes nothing.
    if (count > 1 && !_risingTimes(events, count)) sessionEventThingQuicksort(events, 0, (i32)count - 1);
    return count;
}

void _drawSessionPath(MapFrame *map) {
    WorldView *v = &state.view;
    if (!_running(v)) return;
    Vec2 centre = map->centre->worldPos;
    Vec2 pixelCentre = map->result.centre;
    f32 ppy = map->result.pixelsPerYard;
    Vec2 previous = v->sessionStartPos;
    for (const SessionEventEntry &e : v->sessionEvents) {
        if (e.time == 0 || vec2Eq(e.position, previous)) continue;
        Vec2 a = mapPixelPosFromWorldPos(centre, previous, ppy, pixelCentre);
        Vec2 b = mapPixelPosFromWorldPos(centre, e.position, ppy, pixelCentre);
        guiDrawLine(Vector2{a.x, a.y}, Vector2{b.x, b.y}, 1, PATH_COLOR);
        previous = e.position;
    }
}

// "since" and when the running session started, on the party's line; the game master's date is a
// button that aims the time editor at it, which is how a campaign gets its own calendar.
void _drawStart(MapFrame *map, FrameContext *ctx, UINode *node) {
    WorldView *v = &state.view;
    UINode *since = guiTextI(node, "since", ctx->mediumStyle, Vector2{85, 44}, 0).node;
    f32 x = 85 + (since ? since->rect.width : 0) + 6;
    String date = prettyTime(ctx->frameArena, v->sessionStartedAt, PRETTY_TIME_DATE);
    const char *label = panelLabel((const char *)date.data);
    if (!map->gameMaster) {
        guiTextI(node, label, ctx->mediumStyle, Vector2{x, 44}, 0);
        return;
    }
    if (guiTxtBtnI(node, label, ctx->mediumStyle, Vector2{x, 40}, _buttonIndex(node, 2)).clicked) {
        bool aimedHere = v->editTimeWindow.open && v->editTimeStart;
        v->editTimeWindow.open = !aimedHere;
        v->editTimeStart = 1;
        v->editStartTime = v->sessionStartedAt;
        timeEditorPlaceUnder(ctx, node->rect.y + 40, SESSION_EVENT_ROW_HEIGHT);
    }
}

// The world's ended sessions, newest first.
u32 _pastSessions(ThingRef world, const Thing **out, u32 max) {
    u32 count = 0;
    for (u32 i = thingTableNextOfType(state.things, THING_TYPE_SESSION, 0); i && count < max;
         i = thingTableNextOfType(state.things, THING_TYPE_SESSION, i)) {
        const Thing *t = thingByIndex(state.things, i);
        if (!thingRefsEq(t->world, world) || t->state == SESSION_STATE_STARTED) continue;
        u32 k = count++;
        for (; k > 0 && out[k - 1]->startedAt < t->startedAt; k--)
            out[k] = out[k - 1];
        out[k] = t;
    }
    return count;
}

// "Past Sessions:" and a row for each, its start as a button that opens its log.
void _drawPastSessions(MapFrame *map, FrameContext *ctx, UINode *node, f32 y) {
    WorldView *v = &state.view;
    const Thing **sessions = arenaPushArrayZero(ctx->frameArena, const Thing *, PAST_SESSIONS_MAX);
    u32 count = _pastSessions(map->world->ref, sessions, PAST_SESSIONS_MAX);
    if (count == 0) return;
    guiTextI(node, "Past Sessions:", ctx->mainStyle, Vector2{8, y}, 0);
    y += LINE_32;
    ScrollWindow *window = &v->sessionManagerWindow;
    panelListScroll(window, node, y, SESSION_EVENT_ROW_HEIGHT, 1);
    PanelRows shown = panelVisibleRows(window, node, y, SESSION_EVENT_ROW_HEIGHT, count);
    for (u32 i = shown.first; i < shown.end; i++, y += SESSION_EVENT_ROW_HEIGHT) {
        const Thing *session = sessions[i];
        String date = prettyTime(ctx->frameArena, session->startedAt, PRETTY_TIME_DATE);
        UIInteraction open =
            guiTxtBtnI(node, panelLabel((const char *)date.data), ctx->mediumStyle, Vector2{8, y}, (i32)i);
        if (open.clicked) {
            v->pastSession = session->ref;
            scrollWindowOpenBeside(&v->pastSessionWindow, window);
        }
        f32 x = 8 + (open.node ? open.node->rect.width : 0) + 8;
        char *text = _textCopy(ctx->frameArena, session->description, SESSION_DESCRIPTION_CAPACITY);
        panelCutText(ctx, node, text, ctx->mediumStyle, Vector2{x, y + 4}, node->rect.width - x - 8, (i32)i);
    }
}

// An ended session's log: when it ran, and its events in time order, for reading only.
void _drawPastSessionLog(FrameContext *ctx) {
    WorldView *v = &state.view;
    const Thing *session = thingGet(state.things, v->pastSession);
    // Gone from the world: nothing to show.
    if (session->type != THING_TYPE_SESSION) return;
    ScrollWindow *window = &v->pastSessionWindow;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = "Session Log";
    init.width = 420;
    init.height = ctx->screen.height / 2.0f;
    init.minWidth = 200;
    UINode *node = initAndDrawScrollWindow(window, &init, ctx->screen, ctx->mainStyle).node;
    if (!node) return;
    String from = prettyTime(ctx->frameArena, session->startedAt, PRETTY_TIME_DATE);
    String to = prettyTime(ctx->frameArena, session->time, PRETTY_TIME_DATE);
    char *when = arenaPushArrayZero(ctx->frameArena, char, 2 * PRETTY_TIME_CAPACITY + 8);
    snprintf(when, 2 * PRETTY_TIME_CAPACITY + 8, "%s to %s", (const char *)from.data, (const char *)to.data);
    f32 y = 40;
    guiTextI(node, when, ctx->mediumStyle, Vector2{8, y}, 0);
    y += LINE_24;
    char *about = _textCopy(ctx->frameArena, session->description, SESSION_DESCRIPTION_CAPACITY);
    panelCutText(ctx, node, about, ctx->mediumStyle, Vector2{8, y}, node->rect.width - 16, 0);
    y += LINE_32;

    Thing **events = arenaPushArrayZero(ctx->frameArena, Thing *, SESSION_EVENTS_MAX);
    u32 count = _eventsOf(ctx->frameArena, session->ref, events);
    panelListScroll(window, node, y, SESSION_EVENT_ROW_HEIGHT, 1);
    PanelRows shown = panelVisibleRows(window, node, y, SESSION_EVENT_ROW_HEIGHT, count);
    for (u32 i = shown.first; i < shown.end; i++, y += SESSION_EVENT_ROW_HEIGHT) {
        String time = prettyTime(ctx->frameArena, events[i]->time, PRETTY_TIME_DATE);
        UINode *label = guiTextI(node, panelLabel((const char *)time.data), ctx->mediumStyle,
                                 Vector2{8, y + 4}, (i32)i + 1)
                            .node;
        f32 x = 8 + (label ? label->rect.width : 0) + 8;
        char *text = _textCopy(ctx->frameArena, events[i]->description, SESSION_DESCRIPTION_CAPACITY);
        panelCutText(ctx, node, text, ctx->mediumStyle, Vector2{x, y + 4}, node->rect.width - x - 8,
                     (i32)i + 1);
    }
}

} // namespace

String prettyTime(Arena *scratch, u64 time, u32 flags) {
    HumanTime t = osHumanTimeFromMicroseconds(time);
    u32 hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    const char *suffix = t.hour < 12 ? "am" : "pm";
    char *buffer = arenaPushArrayZero(scratch, char, PRETTY_TIME_CAPACITY);
    if (flags & PRETTY_TIME_DATE)
        snprintf(buffer, PRETTY_TIME_CAPACITY, "%s %d, %d%s", MONTHS[t.monthIndex % 12], (int)t.day,
                 (int)hour, suffix);
    else if (t.minute == 0)
        snprintf(buffer, PRETTY_TIME_CAPACITY, "%d%s", (int)hour, suffix);
    else
        snprintf(buffer, PRETTY_TIME_CAPACITY, "%d:%02d%s", (int)hour, (int)t.minute, suffix);
    return String{(u32)strlen(buffer), PRETTY_TIME_CAPACITY, (u8 *)buffer};
}

void sessionBlockClear(WorldView *v) {
    v->sessionPending = 0;
    v->moveSpeed = 0;
    v->moveSpeedRecalled = 0;
    // An editor aimed at this session's start has nothing left to move.
    if (v->editTimeStart) v->editTimeWindow.open = 0;
    v->editTimeStart = 0;
    for (ThingRef &member : v->partyMembers)
        member = NULL_THING_REF;
    v->currentSession = NULL_THING_REF;
    v->sessionStartedAt = 0;
    v->sessionStartPos = Vec2{0, 0};
    for (SessionEventEntry &e : v->sessionEvents)
        _entryClear(&e);
}

SessionEventEntry *sessionEntryOf(WorldView *v, ThingRef event) {
    if (_isNull(event)) return nullptr;
    for (SessionEventEntry &e : v->sessionEvents)
        if (e.time != 0 && thingRefsEq(e.event, event)) return &e;
    return nullptr;
}

void sessionTrack(MapFrame *map) {
    WorldView *v = &state.view;
    ThingRef world = map->world->ref;
    map->ownCharacterInSession = false;
    for (u32 i = thingTableNextOfType(state.things, THING_TYPE_SESSION, 0); i;
         i = thingTableNextOfType(state.things, THING_TYPE_SESSION, i)) {
        const Thing *t = thingByIndex(state.things, i);
        if (!thingRefsEq(t->world, world)) continue;
        if (t->state == SESSION_STATE_STARTED) {
            v->sessionStartedAt = t->startedAt;
            v->sessionStartPos = t->worldPos;
            v->currentSession = t->ref;
            v->sessionPending = 0;
        } else if (thingRefsEq(t->ref, v->currentSession)) {
            sessionBlockClear(v);
        }
    }
    if (!_running(v)) return;
    // A session the server dropped is over as well.
    if (thingGet(state.things, v->currentSession)->type != THING_TYPE_SESSION) {
        sessionBlockClear(v);
        return;
    }
    if (!v->moveSpeedRecalled) {
        v->moveSpeed = v->moveSpeedKept = prefsMoveSpeed(state.serverName, world);
        v->moveSpeedRecalled = 1;
    }

    for (ThingRef &member : v->partyMembers)
        member = NULL_THING_REF;
    u32 members = 0;
    u32 *slots = arenaPushArray(&_gui_state.frameArena, u32, LINK_TABLE_SLOTS);
    u32 linked = linkTableSlotsTo(state.links, v->currentSession, slots);
    for (u32 k = 0; k < linked && members < PARTY_MEMBERS_MAX; k++) {
        const Link *link = linkByIndex(state.links, slots[k]);
        if (link->type != LINK_TYPE_PERSON_IN_SESSION) continue;
        v->partyMembers[members++] = link->from;
        if (thingRefsEq(thingGet(state.things, link->from)->owner, state.accountId))
            map->ownCharacterInSession = true;
    }
    Thing **events = arenaPushArrayZero(&_gui_state.frameArena, Thing *, SESSION_EVENTS_MAX);
    u32 count = _eventsOf(&_gui_state.frameArena, v->currentSession, events);
    // Before the first event the party stands where the session started.
    v->partyPin.world = v->sessionStartPos;
    for (u32 i = 0; i < count; i++) {
        const Thing *event = events[i];
        v->partyPin.world = event->worldPos;
        SessionEventEntry *e = &v->sessionEvents[i];
        if (thingRefsEq(e->event, event->ref) && e->time != 0) {
            // Only the time editor's change, not yet sent, outlives the event's own time; any
            // other entry follows the event, so every member sees a retimed event.
            if (!thingRefsEq(v->editTimeEvent, event->ref)) {
                e->time = event->time;
                e->position = event->worldPos;
            }
            continue;
        }
        _entryClear(e);
        e->event = event->ref;
        e->time = event->time;
        e->position = event->worldPos;
        _entryFillText(e, event);
    }
    // Entries past the list held events that moved up or are gone: never shown twice.
    for (u32 i = count; i < SESSION_EVENTS_MAX; i++)
        if (v->sessionEvents[i].time != 0 || !_isNull(v->sessionEvents[i].event))
            _entryClear(&v->sessionEvents[i]);
}

void drawSessionManager(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    ScrollWindow *window = &v->sessionManagerWindow;
    ScrollWindowInit init = {};
    init.mouseOverFlag = &v->mouseOverUi;
    init.title = "Session Manager";
    init.width = 360;
    init.height = 2.0f * ctx->screen.height / 3;
    init.minWidth = 200;
    UIInteraction in = initAndDrawScrollWindow(window, &init, ctx->screen, ctx->mainStyle);
    v->sessionManagerHovered = (in.flags & UI_MOUSE_OVER) ? 1 : 0;
    UINode *node = in.node;
    if (!node) return;
    bool running = _running(v);

    guiTextI(node, "Party:", ctx->mainStyle, Vector2{8, 40}, 0);
    if (map->gameMaster && !running) {
        const char *label = v->choosingPartyMember ? "Cancel" : "Add";
        if (guiTxtBtnI(node, label, ctx->mediumStyle, Vector2{85, 40}, _buttonIndex(node, 0)).clicked) {
            v->choosingPartyMember = !v->choosingPartyMember;
            if (v->choosingPartyMember) v->personaePanel.open = 1;
        }
    }
    if (running) _drawStart(map, ctx, node);
    f32 y = 40 + LINE_32;
    PartyView party = _drawParty(map, ctx, node, &y);

    if (map->gameMaster && party.members > 0) {
        // Kept clear of the close cross, which would otherwise take the click.
        f32 right = node->rect.width - CLOSE_CROSS_LEFT;
        const char *label = running ? "End" : "Start";
        f32 x = panelButtonX(right, (running ? 85 : 90) - CLOSE_CROSS_LEFT, label, ctx->mediumStyle);
        if (guiTxtBtnI(node, label, ctx->mediumStyle, Vector2{x, 4}, _buttonIndex(node, 0)).clicked) {
            if (running)
                _endSession();
            else
                _startSession(map, ctx, &party);
        }
    }
    if (party.location[0]) {
        UIInteraction label = guiTextI(node, "Location: ", ctx->mainStyle, Vector2{8, y}, 0);
        f32 x = 8 + (label.node ? label.node->rect.width : 0);
        panelCutText(ctx, node, party.location, ctx->mainStyle, Vector2{x, y}, node->rect.width - x - 8, 0);
        y += LINE_32;
    }
    if (!running) {
        _drawPastSessions(map, ctx, node, y);
        return;
    }

    if (map->gameMaster) {
        guiSliderI(node, &v->moveSpeed, 0, 72, "Move Speed: ", ctx->mainStyle, Vector2{8, y}, 0);
        // Kept once the slider is let go, not at every step of the drag.
        if (v->moveSpeed != v->moveSpeedKept && guiIsMouseLeftUp()) {
            prefsSetMoveSpeed(state.serverName, map->world->ref, v->moveSpeed);
            v->moveSpeedKept = v->moveSpeed;
        }
        y += LINE_32;
    }
    UIInteraction events = guiTextI(node, "Events:", ctx->mainStyle, Vector2{8, y}, 0);
    Vector2 stayAt = {8 + (events.node ? events.node->rect.width : 0) + 5, y + 2};
    y += LINE_32;
    panelListScroll(window, node, y, SESSION_EVENT_ROW_HEIGHT, 1);
    _drawEventRows(map, ctx, node, y);
    if (!map->gameMaster) return;

    LogEnd end = _logEnd(v);
    if (guiTxtBtnI(node, "Stay awhile", ctx->mediumStyle, stayAt, _buttonIndex(node, 0)).clicked)
        _sendEvent(map, SESSION_EVENT_TYPE_STAYED, state.accountId,
                   (u64)((f64)end.time + (f64)MICROSECONDS_PER_HOUR), "stayed a while");
    if (party.killed) {
        String name = stringChunkToString(ctx->frameArena, party.killed->name);
        char *text = _describe(ctx->frameArena, "", name, " died");
        _sendEvent(map, SESSION_EVENT_TYPE_DIED, party.killed->ref, end.time + MICROSECONDS_PER_SECOND, text);
    }
}

void drawSessionWindows(MapFrame *map, FrameContext *ctx) {
    WorldView *v = &state.view;
    _drawSessionPath(map);
    v->sessionManagerHovered = 0;
    if (v->sessionManagerWindow.open) drawSessionManager(map, ctx);
    if (v->editTimeWindow.open) drawTimeEditor(ctx);
    if (v->pastSessionWindow.open) _drawPastSessionLog(ctx);
}

void sessionApplyUpsert(const Thing *session) {
    WorldView *v = &state.view;
    bool started = session->state == SESSION_STATE_STARTED;
    if (v->sessionPending && started && thingRefsEq(session->owner, state.accountId)) {
        for (ThingRef member : v->partyMembers) {
            if (_isNull(member)) continue;
            Link link = {};
            link.type = LINK_TYPE_PERSON_IN_SESSION;
            link.from = member;
            link.to = session->ref;
            sendCommandCreateLink(&link);
        }
        printf("setting started_at %llu\n", (unsigned long long)session->startedAt);
        v->sessionStartedAt = session->startedAt;
        v->sessionStartPos = session->worldPos;
    } else if (thingRefsEq(session->ref, v->currentSession) && !started) {
        v->partyPin = PartyPin{};
        v->sessionManagerWindow.open = 0;
    }
}

void sessionApplyUpdateAck() {
    for (SessionEventEntry &e : state.view.sessionEvents) {
        if (e.time != 0 && e.dirty) {
            e.dirty = 0;
            return;
        }
    }
}

void sessionApplyCreateLinkAck() {
    state.view.sessionPending = 0;
}
