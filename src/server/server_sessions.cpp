// Play sessions: a world's one calendar, and what ending a session does to the characters in it.
#include "server/server_internal.h"

#include <algorithm>

bool serverSessionStart(Server *server, ThingRef world, u64 *startedAt) {
    if (*startedAt) return true; // the game master's own date
    if (!storeLatestSessionTime(&server->store, world, startedAt)) return false;
    // Game time never runs backwards; the wall clock only starts a world's first session.
    if (!*startedAt) *startedAt = osNowMicroseconds();
    return true;
}

// The log's last event: the latest `time`, and of equal times the one made last.
static const Thing *_lastEvent(const std::vector<Thing> &events) {
    const Thing *last = nullptr;
    for (const Thing &e : events)
        if (!last || e.time > last->time || (e.time == last->time && e.ref.id > last->ref.id)) last = &e;
    return last;
}

bool serverSessionEndChanges(Server *server, const Thing *stored, const Thing *next,
                             std::vector<Thing> *changed) {
    if (next->type != THING_TYPE_SESSION || next->state != SESSION_STATE_REPLAYING ||
        stored->state == SESSION_STATE_REPLAYING)
        return true;
    Store *store = &server->store;
    HeldThings events(server);
    std::vector<Link> party;
    // An event's parent is its session for good, as its "Event in Session" link says.
    if (storeThingsUnder(store, next->ref, THING_TYPE_SESSION_EVENT, &server->pool, &events.v) != STORE_OK ||
        storeLinksToOfType(store, next->ref, LINK_TYPE_PERSON_IN_SESSION, &party) != STORE_OK)
        return false;
    const Thing *last = _lastEvent(events.v);
    bool placeFits = false;
    if (last && !refIsNull(last->place) &&
        !serverParentFits(server, THING_TYPE_CHARACTER, next->world, last->place, &placeFits))
        return false;

    // The party moves to where the log ends; whoever died in it, party or not, is marked so.
    std::vector<ThingRef> members, dead;
    for (const Link &l : party)
        members.push_back(l.from);
    for (const Thing &e : events.v)
        if (e.state == SESSION_EVENT_TYPE_DIED) dead.push_back(e.owner);
    auto named = [](const std::vector<ThingRef> &refs, ThingRef ref) {
        return std::any_of(refs.begin(), refs.end(), [&](ThingRef r) { return thingRefsEq(r, ref); });
    };
    std::vector<ThingRef> touched = members;
    for (ThingRef r : dead)
        if (!named(touched, r)) touched.push_back(r);
    for (ThingRef ref : touched) {
        Thing c = {};
        StoreResult r = storeThingGet(store, ref, &server->pool, &c);
        if (r == STORE_ERROR) return false;
        if (r == STORE_NOT_FOUND) continue;
        bool ours = c.type == THING_TYPE_CHARACTER && thingRefsEq(c.world, next->world);
        bool moves = ours && last && named(members, ref);
        bool dies = ours && named(dead, ref);
        if (moves) {
            if (placeFits) c.parent = last->place;
            c.worldPos = last->worldPos;
        }
        if (dies) c.state = CHARACTER_STATE_DEAD;
        if (!moves && !dies) {
            thingReleaseTexts(&server->pool, &c);
            continue;
        }
        changed->push_back(c);
    }
    return true;
}
