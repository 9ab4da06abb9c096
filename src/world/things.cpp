#include "world/things.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

const char *const THING_TYPE_STRINGS[THING_TYPE_COUNT] = {
    "NULL",    "World",      "Item",    "Door",          "Character",    "Hex", "Room", "Point of Interest",
    "Account", "Coin Stack", "Session", "Session Event", "Ledger Entry",
};
const char *const LINK_TYPE_STRINGS[LINK_TYPE_COUNT] = {
    "NULL",
    "Account in World",
    "Account Wants to Join World",
    "Holding",
    "Knows Of",
    "Person in Session",
    "Event in Session",
};
const char *const CHARACTER_STATE_STRINGS[CHARACTER_STATE_COUNT] = {
    "Null", "Pending", "Rejected", "Idle", "Active", "Busy", "Dead",
};
const char *const SETTLEMENT_TYPE_STRINGS[SETTLEMENT_TYPE_COUNT] = {
    "Other", "Single Dwelling", "Thorp",          "Hamlet",      "Village",       "Town",
    "City",  "Castle",          "Ruined Village", "Ruined City", "Ruined Shrine", "Ruined Tomb",
};
const char *const SESSION_STATE_STRINGS[SESSION_STATE_COUNT] = {"Null", "started", "replaying", "complete"};
const char *const SESSION_EVENT_TYPE_STRINGS[SESSION_EVENT_TYPE_COUNT] = {
    "Null", "formed", "stayed", "travelled", "died",
};
const char *const COIN_TYPE_STRINGS[COIN_TYPE_COUNT] = {
    "Null", "Copper Pieces", "Silver Pieces", "Electrum Pieces", "Gold Pieces", "Platinum Pieces",
};
const char *const COIN_TYPE_ABRV_STRINGS[COIN_TYPE_COUNT] = {"--", "cp", "sp", "ep", "gp", "pp"};
const char *const BASE_CLASS_STRINGS[BASE_CLASS_COUNT] = {
    "Null", "Cleric", "Fighter", "Magic-User", "Thief", "Monk",
};

const char *enumString(const char *const *table, u32 count, u32 value) {
    return value < count ? table[value] : "?";
}

const Thing NULL_THING = {};
const Link NULL_LINK = {};

bool thingRefsEq(ThingRef a, ThingRef b) {
    return a.id == b.id && a.generation == b.generation;
}
bool linkRefsEq(LinkRef a, LinkRef b) {
    return a.id == b.id && a.generation == b.generation;
}
u32 refToIdx(ThingRef ref) {
    return ref.id & (THING_HOME_SLOTS - 1);
}
u32 linkRefToIdx(LinkRef ref) {
    return ref.id & (LINK_HOME_SLOTS - 1);
}

// Shared by every table, so that a table made anew at the address of another never repeats a value.
static std::atomic<u64> thing_table_changes{0};

static void _thingTableChanged(ThingTable *table) {
    table->changes = thing_table_changes.fetch_add(1, std::memory_order_relaxed) + 1;
}

// What the shared table code needs to know about each kind of record.
struct ThingTableKind {
    typedef ThingTable Table;
    typedef Thing Record;
    typedef ThingRef Ref;
    static constexpr u32 HOME = THING_HOME_SLOTS;
    static constexpr u32 OVERFLOW = THING_OVERFLOW_SLOTS;
    static constexpr const char *NAME = "thing";
    static u32 home(Ref ref) { return refToIdx(ref); }
    static bool eq(Ref a, Ref b) { return thingRefsEq(a, b); }
    static const Record *none() { return &NULL_THING; }

    // Gives back the texts of `old` that `replacement` (which may share them) does not keep.
    static void releaseTexts(Table *table, Record *old, const Record *replacement) {
        if (!table->pool) return;
        StringChunkList *lists[] = {&old->name, &old->description, &old->notes};
        for (StringChunkList *list : lists) {
            if (!list->first) continue;
            if (replacement &&
                (list->first == replacement->name.first || list->first == replacement->description.first ||
                 list->first == replacement->notes.first))
                continue;
            releaseStringChunkList(table->pool, list);
        }
    }

    // Called after every write of slot `index`. Every type's bit is cleared, not just the old
    // type's: a record edited in place and stored again may no longer show its old type.
    static void reindex(Table *table, u32 index) {
        u64 bit = 1ull << (index & 63);
        for (u32 t = 0; t < THING_TYPE_COUNT; t++)
            table->typeBits[t][index >> 6] &= ~bit;
        u32 type = table->slots[index].type;
        if (type != THING_TYPE_NULL && type < THING_TYPE_COUNT) table->typeBits[type][index >> 6] |= bit;
        _thingTableChanged(table);
    }
};

static void _linkEndUnlink(LinkTable *table, u32 node) {
    table->endNext[table->endPrev[node]] = table->endNext[node];
    table->endPrev[table->endNext[node]] = table->endPrev[node];
    table->endNext[node] = node;
    table->endPrev[node] = node;
}

static void _linkEndInsert(LinkTable *table, u32 node, ThingRef end) {
    u32 head = 2 * LINK_TABLE_SLOTS + refToIdx(end);
    table->endNext[node] = table->endNext[head];
    table->endPrev[node] = head;
    table->endPrev[table->endNext[head]] = node;
    table->endNext[head] = node;
}

struct LinkTableKind {
    typedef LinkTable Table;
    typedef Link Record;
    typedef LinkRef Ref;
    static constexpr u32 HOME = LINK_HOME_SLOTS;
    static constexpr u32 OVERFLOW = LINK_OVERFLOW_SLOTS;
    static constexpr const char *NAME = "link";
    static u32 home(Ref ref) { return linkRefToIdx(ref); }
    static bool eq(Ref a, Ref b) { return linkRefsEq(a, b); }
    static const Record *none() { return &NULL_LINK; }
    static void releaseTexts(Table *, Record *, const Record *) {}

    // Called after every write of slot `index`: its two ends move to the rings of its present ends
    // (unlinking works whatever ring a node is on).
    static void reindex(Table *table, u32 index) {
        _linkEndUnlink(table, 2 * index);
        _linkEndUnlink(table, 2 * index + 1);
        const Link *link = &table->slots[index];
        if (link->ref.id == 0 && link->ref.generation == 0 && link->type == 0) return;
        _linkEndInsert(table, 2 * index, link->from);
        _linkEndInsert(table, 2 * index + 1, link->to);
    }
};

template <typename K> static bool _slotIsEmpty(const typename K::Record *r) {
    return r->ref.id == 0 && r->ref.generation == 0 && r->type == 0;
}

template <typename K> static u32 _tableDeref(const typename K::Table *table, typename K::Ref ref) {
    if (ref.id == 0) return 0;
    u32 home = K::home(ref);
    return K::eq(table->slots[home].ref, ref) ? home : 0;
}

// Index of the slot holding `ref`, or 0.
template <typename K> static u32 _tableFind(const typename K::Table *table, typename K::Ref ref) {
    if (ref.id == 0) return 0;
    u32 home = _tableDeref<K>(table, ref);
    if (home) return home;
    if (table->overflowInUse == 0) return 0;
    for (u32 i = K::HOME; i < K::HOME + K::OVERFLOW; i++) {
        if (K::eq(table->slots[i].ref, ref)) return i;
    }
    return 0;
}

// Empties a slot. Texts that `replacement` shares with the cleared record are kept.
template <typename K>
static void _tableClear(typename K::Table *table, u32 index, const typename K::Record *replacement) {
    K::releaseTexts(table, &table->slots[index], replacement);
    memset(&table->slots[index], 0, sizeof(table->slots[index]));
    K::reindex(table, index);
    if (index >= K::HOME) table->overflowInUse--;
}

template <typename K>
static typename K::Ref _tableAdd(typename K::Table *table, const typename K::Record *rec) {
    typename K::Ref ref = rec->ref;
    if (ref.id == 0) {
        printf("%s with id 0 not stored: generation %u\n", K::NAME, ref.generation);
        typename K::Record dropped = *rec;
        K::releaseTexts(table, &dropped, nullptr);
        return {};
    }

    // An update, wherever the record lives.
    u32 index = _tableFind<K>(table, ref);
    if (index) {
        typename K::Record *slot = &table->slots[index];
        if (slot != rec) {
            K::releaseTexts(table, slot, rec);
            *slot = *rec;
        }
        K::reindex(table, index);
        return ref;
    }

    // A new generation replaces the previous one of the same id.
    if (ref.generation > 1) {
        u32 previous = _tableFind<K>(table, {ref.id, ref.generation - 1});
        if (previous) _tableClear<K>(table, previous, rec);
    }

    u32 home = K::home(ref);
    if (home != 0 && _slotIsEmpty<K>(&table->slots[home])) {
        table->slots[home] = *rec;
        K::reindex(table, home);
        return ref;
    }
    for (u32 i = K::HOME; i < K::HOME + K::OVERFLOW; i++) {
        if (_slotIsEmpty<K>(&table->slots[i])) {
            table->slots[i] = *rec;
            K::reindex(table, i);
            table->overflowInUse++;
            return ref;
        }
    }
    printf("%s table full: (%u,%u) not stored\n", K::NAME, ref.generation, ref.id);
    typename K::Record dropped = *rec;
    K::releaseTexts(table, &dropped, nullptr);
    return {};
}

template <typename K> static bool _tableRemove(typename K::Table *table, typename K::Ref ref) {
    u32 index = _tableFind<K>(table, ref);
    if (!index) return false;
    _tableClear<K>(table, index, nullptr);
    return true;
}

void thingTableInit(ThingTable *table, StringChunkPool *pool) {
    memset(table->slots, 0, sizeof(table->slots));
    table->pool = pool;
    table->overflowInUse = 0;
    memset(table->typeBits, 0, sizeof(table->typeBits));
    _thingTableChanged(table);
}

void linkTableInit(LinkTable *table) {
    memset(table->slots, 0, sizeof(table->slots));
    table->overflowInUse = 0;
    // Every node alone on its ring: unlinking one that is on no list changes nothing.
    for (u32 i = 0; i < LINK_END_NODES; i++) {
        table->endNext[i] = i;
        table->endPrev[i] = i;
    }
}

u32 thingDeref(const ThingTable *table, ThingRef ref) {
    return _tableDeref<ThingTableKind>(table, ref);
}

const Thing *thingGet(const ThingTable *table, ThingRef ref) {
    u32 index = _tableFind<ThingTableKind>(table, ref);
    return index ? &table->slots[index] : &NULL_THING;
}

// NULL_THING lives in read-only memory: a caller that writes through the "not found" result
// faults at once instead of corrupting a shared record.
Thing *thingGet(ThingTable *table, ThingRef ref) {
    return const_cast<Thing *>(thingGet((const ThingTable *)table, ref));
}

Thing *thingByIndex(ThingTable *table, u32 index) {
    if (index >= THING_TABLE_SLOTS) fatal("thingByIndex: index %u out of range", index);
    return &table->slots[index];
}

ThingRef thingAdd(ThingTable *table, const Thing *thing) {
    return _tableAdd<ThingTableKind>(table, thing);
}
bool thingRemove(ThingTable *table, ThingRef ref) {
    return _tableRemove<ThingTableKind>(table, ref);
}

u32 thingTableNextOfType(const ThingTable *table, ThingType type, u32 after) {
    if (type == THING_TYPE_NULL || type >= THING_TYPE_COUNT)
        fatal("thingTableNextOfType: type %u", (u32)type);
    u32 from = after + 1;
    if (from >= THING_TABLE_SLOTS) return 0;
    const u64 *bits = table->typeBits[type];
    u32 word = from >> 6;
    u64 pending = bits[word] & (~0ull << (from & 63));
    for (;;) {
        if (pending) return (word << 6) + (u32)__builtin_ctzll(pending);
        if (++word == THING_TABLE_WORDS) return 0;
        pending = bits[word];
    }
}

u32 linkDeref(const LinkTable *table, LinkRef ref) {
    return _tableDeref<LinkTableKind>(table, ref);
}

const Link *linkGet(const LinkTable *table, LinkRef ref) {
    u32 index = _tableFind<LinkTableKind>(table, ref);
    return index ? &table->slots[index] : &NULL_LINK;
}

Link *linkGet(LinkTable *table, LinkRef ref) {
    return const_cast<Link *>(linkGet((const LinkTable *)table, ref));
}

Link *linkByIndex(LinkTable *table, u32 index) {
    if (index >= LINK_TABLE_SLOTS) fatal("linkByIndex: index %u out of range", index);
    return &table->slots[index];
}

LinkRef linkAdd(LinkTable *table, const Link *link) {
    return _tableAdd<LinkTableKind>(table, link);
}
bool linkRemove(LinkTable *table, LinkRef ref) {
    return _tableRemove<LinkTableKind>(table, ref);
}

u32 linkRemoveTouching(LinkTable *table, ThingRef thing) {
    u32 head = 2 * LINK_TABLE_SLOTS + refToIdx(thing);
    u32 removed = 0;
    u32 node = table->endNext[head];
    while (node != head) {
        u32 slot = node / 2;
        // Step past this link's other end too: removing the link takes both off their rings.
        u32 next = table->endNext[node];
        while (next != head && next / 2 == slot)
            next = table->endNext[next];
        Link *link = &table->slots[slot];
        if (link->type != LINK_TYPE_NULL &&
            (thingRefsEq(link->from, thing) || thingRefsEq(link->to, thing))) {
            _tableClear<LinkTableKind>(table, slot, nullptr);
            removed++;
        }
        node = next;
    }
    return removed;
}

u32 linkTableSlotsTo(const LinkTable *table, ThingRef thing, u32 *out) {
    u32 head = 2 * LINK_TABLE_SLOTS + refToIdx(thing);
    u32 count = 0;
    for (u32 node = table->endNext[head]; node != head && count < LINK_TABLE_SLOTS;
         node = table->endNext[node]) {
        const Link *link = &table->slots[node / 2];
        if ((node & 1) && link->type != LINK_TYPE_NULL && thingRefsEq(link->to, thing))
            out[count++] = node / 2;
    }
    // The ring holds the newest first; callers list in the order the table does.
    std::sort(out, out + count);
    return count;
}

// Lomuto partition around the element at `high`: every element whose time is at most the
// pivot's moves to the left, in index order. Returns the pivot's final index.
static i32 _sessionEventPartition(Thing **events, i32 low, i32 high) {
    u64 pivot = events[high]->time;
    i32 i = low - 1;
    for (i32 j = low; j < high; j++) {
        if (events[j]->time <= pivot) {
            i++;
            Thing *t = events[i];
            events[i] = events[j];
            events[j] = t;
        }
    }
    Thing *t = events[i + 1];
    events[i + 1] = events[high];
    events[high] = t;
    return i + 1;
}

void sessionEventThingQuicksort(Thing **events, i32 low, i32 high) {
    // Recurse into the smaller side and loop on the larger, so the stack stays shallow even for
    // already sorted input (the usual case: events arrive in time order).
    while (low < high) {
        i32 p = _sessionEventPartition(events, low, high);
        if (p - low < high - p) {
            sessionEventThingQuicksort(events, low, p - 1);
            low = p + 1;
        } else {
            sessionEventThingQuicksort(events, p + 1, high);
            high = p - 1;
        }
    }
}

void thingReleaseTexts(StringChunkPool *pool, Thing *thing) {
    if (thing->name.first) releaseStringChunkList(pool, &thing->name);
    if (thing->description.first) releaseStringChunkList(pool, &thing->description);
    if (thing->notes.first) releaseStringChunkList(pool, &thing->notes);
}
