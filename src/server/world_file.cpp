/*
 * Converts one world between the store and a JSON text in both directions. THING_FIELDS is the one
 * table both directions walk: export reads each field that applies through its accessor into JSON,
 * and import writes it back through the same accessor, so the keys and their order follow the
 * table. Export renumbers database ids into small file refs, accounts first. Import parses with
 * size and depth limits, reads everything into an ImportedWorld, checks its shape, and only then
 * stores it in one transaction under new ids, turning any thrown WorldFileError into a false
 * return with its message.
 */
#include "server/world_file.h"

#include "server/server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

using Json = nlohmann::ordered_json;

// The value the top-level 'format' key must hold; import refuses any other.
static const char *const WORLD_FILE_FORMAT = "hexwarden-world";
// Deeper nesting than the format has is refused while parsing.
constexpr u32 WORLD_FILE_MAX_DEPTH = 8;

// Picks how a field's bytes are cast through its accessor and how import checks them; FIELD_REF
// holds a ThingRef that the file writes as its file number.
enum FieldKind : u32 {
    FIELD_U8,
    FIELD_U16,
    FIELD_U32,
    FIELD_U64,
    FIELD_I32,
    FIELD_F32,
    FIELD_REF,
    FIELD_TEXT
};
// Which thing types carry a field: every type, only the World, or every type but the World, as
// _fieldApplies decides.
enum FieldTypes : u32 { FOR_ALL, FOR_WORLD, FOR_NOT_WORLD };

// Every field of a thing record but its ref and type, in the order the file gives them.
struct ThingField {
    // The JSON key, also quoted in refusal messages.
    const char *key;
    FieldKind kind;
    FieldTypes types;
    u32 maxBytes; // texts
    // Returns the address of the member inside the given Thing; callers cast it by kind.
    void *(*at)(Thing *);
};

// A captureless lambda, so it converts to the plain function pointer that ThingField::at holds.
#define AT(member) ([](Thing *t) -> void * { return &t->member; })
// An entry added here is both written and required on import, since _member refuses a file without
// the key.
static const ThingField THING_FIELDS[] = {
    {"state", FIELD_U32, FOR_NOT_WORLD, 0, AT(state)},
    {"detailHexSize", FIELD_F32, FOR_WORLD, 0, AT(scales.detailHexSize)},
    {"detailPerAdventure", FIELD_U8, FOR_WORLD, 0, AT(scales.detailPerAdventure)},
    {"adventurePerDomain", FIELD_U8, FOR_WORLD, 0, AT(scales.adventurePerDomain)},
    {"domainPerCampaign", FIELD_U8, FOR_WORLD, 0, AT(scales.domainPerCampaign)},
    {"roadShape", FIELD_U32, FOR_ALL, 0, AT(roadShape)},
    {"riverShape", FIELD_U32, FOR_ALL, 0, AT(riverShape)},
    {"quantity", FIELD_U32, FOR_ALL, 0, AT(quantity)},
    {"opaque", FIELD_U16, FOR_ALL, 0, AT(opaque)},
    {"parent", FIELD_REF, FOR_ALL, 0, AT(parent)},
    {"world", FIELD_REF, FOR_ALL, 0, AT(world)},
    {"owner", FIELD_REF, FOR_ALL, 0, AT(owner)},
    {"place", FIELD_REF, FOR_ALL, 0, AT(place)},
    {"extraA", FIELD_U64, FOR_ALL, 0, AT(extraA)},
    {"extraB", FIELD_U64, FOR_ALL, 0, AT(extraB)},
    {"startedAt", FIELD_U64, FOR_ALL, 0, AT(startedAt)},
    {"time", FIELD_U64, FOR_ALL, 0, AT(time)},
    {"hexX", FIELD_I32, FOR_ALL, 0, AT(hexCoord.x)},
    {"hexY", FIELD_I32, FOR_ALL, 0, AT(hexCoord.y)},
    {"hexZ", FIELD_I32, FOR_ALL, 0, AT(hexCoord.z)},
    {"x", FIELD_F32, FOR_ALL, 0, AT(worldPos.x)},
    {"y", FIELD_F32, FOR_ALL, 0, AT(worldPos.y)},
    {"name", FIELD_TEXT, FOR_ALL, SERVER_NAME_MAX, AT(name)},
    {"description", FIELD_TEXT, FOR_ALL, SERVER_TEXT_MAX, AT(description)},
    {"notes", FIELD_TEXT, FOR_ALL, SERVER_TEXT_MAX, AT(notes)},
};
#undef AT

// FOR_ALL always applies; otherwise the field applies when "is FOR_WORLD" equals "is a World".
// Example: detailHexSize on a Hex gives true == false, so it is skipped; state (FOR_NOT_WORLD) on
// the World gives false == true, so it is skipped too.
static bool _fieldApplies(const ThingField &f, ThingType type) {
    return f.types == FOR_ALL || (f.types == FOR_WORLD) == (type == THING_TYPE_WORLD);
}

// The search starts at 1, so entry 0 never matches, and an unknown name also returns 0; callers
// compare the result with their NULL value.
static u32 _enumFromName(const char *const *table, u32 count, const std::string &name) {
    for (u32 i = 1; i < count; i++)
        if (name == table[i]) return i;
    return 0;
}

// Builds a string of exactly the list's length; an empty list skips the copy and yields an empty
// string.
static std::string _textOf(StringChunkList list) {
    std::string s(list.length, '\0');
    if (list.length) stringChunkCopyToBuffer(list, (u8 *)s.data(), (u32)list.length);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Export

struct ExportRefs {
    std::map<u32, u64> things; // database id -> the file's reference
    std::map<u32, std::string> accounts;
};

// The file's number for a reference: 0 for none, or for a record outside the file.
static u64 _fileRef(const ExportRefs &refs, ThingRef ref) {
    // An id not in the map gives 0, so references to records outside the file are written as
    // "none".
    auto it = refs.things.find(ref.id);
    return it == refs.things.end() ? 0 : it->second;
}

bool worldFileExport(Store *store, ThingRef worldRef, std::string *json, std::string *error) {
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    std::vector<Thing> things;
    std::vector<Link> links;
    if (storeThingsOfWorld(store, worldRef, &pool, &things) != STORE_OK ||
        storeLinksOfWorld(store, worldRef, &links) != STORE_OK) {
        *error = "the database could not be read";
        return false;
    }
    // Accounts named by a thing or a link, numbered by name before the things in id order: the
    // numbers of a world exported, imported elsewhere and exported again are the same.
    std::set<u32> inWorld;
    // Ids of the world's own things, so noteAccount skips references that stay inside the world.
    for (const Thing &t : things)
        inWorld.insert(t.ref.id);
    std::map<std::string, ThingRef> accounts;
    // Keeps a reference only if it points outside the world, can be read, and is an Account; the
    // map is keyed by name, so accounts come out in name order.
    auto noteAccount = [&](ThingRef ref) {
        if (ref.id == 0 || inWorld.count(ref.id)) return;
        Thing account = {};
        if (storeThingGet(store, ref, &pool, &account) == STORE_OK && account.type == THING_TYPE_ACCOUNT)
            accounts[_textOf(account.name)] = ref;
        thingReleaseTexts(&pool, &account);
    };
    for (Thing &t : things)
        for (const ThingField &f : THING_FIELDS)
            if (f.kind == FIELD_REF) noteAccount(*(ThingRef *)f.at(&t));
    for (const Link &l : links) {
        noteAccount(l.from);
        noteAccount(l.to);
    }
    ExportRefs refs;
    // File refs start at 1 because 0 means none. Example: accounts "ann" and "bob" get 1 and 2,
    // then the things, in the order read, get 3, 4 and so on.
    u64 next = 1;
    Json out;
    out["format"] = WORLD_FILE_FORMAT;
    out["version"] = WORLD_FILE_VERSION;
    out["accounts"] = Json::array();
    for (const auto &[name, ref] : accounts) {
        refs.things[ref.id] = next;
        out["accounts"].push_back(Json{{"ref", next++}, {"name", name}});
    }
    for (const Thing &t : things)
        refs.things[t.ref.id] = next++;
    // Stays 0 if the World itself is not among the things read.
    out["world"] = _fileRef(refs, worldRef);
    out["things"] = Json::array();
    for (Thing &t : things) {
        Json j;
        j["ref"] = _fileRef(refs, t.ref);
        j["type"] = ENUM_STRING(THING_TYPE_STRINGS, t.type);
        for (const ThingField &f : THING_FIELDS) {
            if (!_fieldApplies(f, t.type)) continue;
            void *v = f.at(&t);
            switch (f.kind) {
            case FIELD_U8:
                j[f.key] = *(u8 *)v;
                break;
            case FIELD_U16:
                j[f.key] = *(u16 *)v;
                break;
            case FIELD_U32:
                j[f.key] = *(u32 *)v;
                break;
            case FIELD_U64:
                j[f.key] = *(u64 *)v;
                break;
            case FIELD_I32:
                j[f.key] = *(i32 *)v;
                break;
            case FIELD_F32:
                // f32 widens to double exactly, so the written number is the stored float's value.
                j[f.key] = (double)*(f32 *)v;
                break;
            case FIELD_REF:
                j[f.key] = _fileRef(refs, *(ThingRef *)v);
                break;
            case FIELD_TEXT:
                j[f.key] = _textOf(*(StringChunkList *)v);
                break;
            }
        }
        out["things"].push_back(j);
    }
    out["links"] = Json::array();
    // Links get their own numbering from 1, apart from thing refs; a skipped link takes no number.
    u64 nextLink = 1;
    for (const Link &l : links) {
        if (!_fileRef(refs, l.from) || !_fileRef(refs, l.to)) continue; // an end outside the file
        out["links"].push_back(Json{{"ref", nextLink++},
                                    {"type", ENUM_STRING(LINK_TYPE_STRINGS, l.type)},
                                    {"from", _fileRef(refs, l.from)},
                                    {"to", _fileRef(refs, l.to)},
                                    {"opaque", l.opaque}});
    }
    thingsReleaseTexts(&pool, &things);
    *json = out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return true;
}

// ---------------------------------------------------------------------------------------------
// Import

// A refusal: the file is wrong at `where`.
struct WorldFileError {
    std::string message;
};

// Every import check reports through this exception, which worldFileImport catches; the message
// reads "where: what".
[[noreturn]] static void refuse(const std::string &where, const std::string &what) {
    throw WorldFileError{where + ": " + what};
}

// Refuses an absent key; the reference returned lives as long as the object.
static const Json &_member(const Json &object, const char *key, const std::string &where) {
    auto it = object.find(key);
    if (it == object.end()) refuse(where, std::string("'") + key + "' is missing");
    return *it;
}

// Only unsigned JSON integers pass, so -1 and 1.0 are refused, then the value is capped. Example:
// highest UINT8_MAX with 300 is refused.
static u64 _unsignedMember(const Json &object, const char *key, u64 highest, const std::string &where) {
    const Json &v = _member(object, key, where);
    if (!v.is_number_unsigned() || v.get<u64>() > highest)
        refuse(where,
               std::string("'") + key + "' must be a whole number from 0 to " + std::to_string(highest));
    return v.get<u64>();
}

// maxBytes counts bytes of the unescaped UTF-8 string, not characters.
static std::string _textMember(const Json &object, const char *key, u32 maxBytes, const std::string &where) {
    const Json &v = _member(object, key, where);
    if (!v.is_string()) refuse(where, std::string("'") + key + "' must be a string");
    const std::string &s = v.get_ref<const std::string &>();
    if (s.size() > maxBytes)
        refuse(where, std::string("'") + key + "' is longer than " + std::to_string(maxBytes) + " bytes");
    return s;
}

static void _readField(const Json &object, const ThingField &f, Thing *t, StringChunkPool *pool,
                       const std::string &where) {
    void *v = f.at(t);
    switch (f.kind) {
    case FIELD_U8:
        *(u8 *)v = (u8)_unsignedMember(object, f.key, UINT8_MAX, where);
        break;
    case FIELD_U16:
        *(u16 *)v = (u16)_unsignedMember(object, f.key, UINT16_MAX, where);
        break;
    case FIELD_U32:
        *(u32 *)v = (u32)_unsignedMember(object, f.key, UINT32_MAX, where);
        break;
    case FIELD_U64:
        *(u64 *)v = _unsignedMember(object, f.key, UINT64_MAX, where);
        break;
    case FIELD_REF:
        // The file's number for now; replaced by the new reference once all are known.
        *(ThingRef *)v = ThingRef{(u32)_unsignedMember(object, f.key, UINT32_MAX, where), 0};
        break;
    // The range is checked before the narrowing cast, so an out-of-range value is refused instead
    // of wrapping.
    case FIELD_I32: {
        const Json &j = _member(object, f.key, where);
        if (!j.is_number_integer() || j.get<i64>() < INT32_MIN || j.get<i64>() > INT32_MAX)
            refuse(where, std::string("'") + f.key + "' must be a whole number of 32 bits");
        *(i32 *)v = (i32)j.get<i64>();
        break;
    }
    // Integers pass too; NaN, infinities and magnitudes past 3.4e38 are refused, so the cast to
    // f32 stays finite.
    case FIELD_F32: {
        const Json &j = _member(object, f.key, where);
        if (!j.is_number() || !std::isfinite(j.get<double>()) || std::fabs(j.get<double>()) > 3.4e38)
            refuse(where, std::string("'") + f.key + "' must be a finite number");
        *(f32 *)v = (f32)j.get<double>();
        break;
    }
    // An empty string leaves an empty list with nothing allocated; otherwise a list is allocated
    // from pool, and the Thing holds it until its texts are released.
    case FIELD_TEXT: {
        std::string s = _textMember(object, f.key, f.maxBytes, where);
        *(StringChunkList *)v =
            s.empty() ? StringChunkList{}
                      : allocStringChunkList(pool, String{(u32)s.size(), (u32)s.size(), (u8 *)s.data()});
        break;
    }
    }
}

struct ImportAccount {
    u64 fileRef;
    std::string name;
};

struct ImportedWorld {
    // A file number until _storeWorld maps it to the new reference.
    u64 world = 0;
    std::vector<ImportAccount> accounts;
    std::vector<Thing> things; // references still the file's numbers
    std::vector<Link> links;
};

// The longest string of the JSON text as written (escapes count as written), in one quick pass: a
// huge one is refused before the parser spends time on it.
static size_t _longestRawString(const std::string &text) {
    size_t longest = 0, start = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A backslash skips the next character, so an escaped quote does not end the string.
        if (inString && c == '\\') {
            i++;
        } else if (c == '"') {
            // The length leaves out the quotes: start is one past the opening quote.
            if (inString) longest = std::max(longest, i - start);
            inString = !inString;
            start = i + 1;
        }
    }
    // An unterminated string counts to the end of the text.
    return inString ? std::max(longest, text.size() - start) : longest;
}

static Json _parseLimited(const std::string &text) {
    // A text byte takes at most six characters written (\u00XX).
    if (size_t raw = _longestRawString(text); raw > 6 * SERVER_TEXT_MAX)
        throw WorldFileError{"the file holds a text of " + std::to_string(raw) +
                             " bytes, longer than any field takes (" + std::to_string(SERVER_TEXT_MAX) + ")"};
    try {
        // The callback sees each parse event, with depth counting open objects and arrays. A
        // WorldFileError thrown here is not a Json::exception, so it passes the catch below
        // unchanged with its own message.
        return Json::parse(text, [](int depth, Json::parse_event_t event, Json &parsed) {
            if ((u32)depth > WORLD_FILE_MAX_DEPTH)
                throw WorldFileError{"the file nests deeper than a world file"};
            // No field takes a longer text: refused before the rest is read.
            size_t bytes = parsed.is_string() ? parsed.get_ref<const std::string &>().size() : 0;
            // Only finished values are checked; keys are covered by the raw scan above.
            if (event == Json::parse_event_t::value && bytes > SERVER_TEXT_MAX)
                throw WorldFileError{"the file holds a text of " + std::to_string(bytes) +
                                     " bytes, longer than any field takes (" +
                                     std::to_string(SERVER_TEXT_MAX) + ")"};
            return true;
        });
    } catch (const Json::exception &e) {
        // Syntax errors from the library become a refusal that carries its message.
        throw WorldFileError{std::string("not a JSON file: ") + e.what()};
    }
}

static const Json &_arrayMember(const Json &object, const char *key) {
    const Json &v = _member(object, key, "the file");
    if (!v.is_array()) refuse("the file", std::string("'") + key + "' must be a list");
    return v;
}

// Reads and checks the whole file before anything is stored.
static void _readWorldFile(const std::string &text, StringChunkPool *pool, ImportedWorld *w) {
    Json root = _parseLimited(text);
    if (!root.is_object()) refuse("the file", "not a world file (no object at its top)");
    const Json &format = _member(root, "format", "the file");
    if (!format.is_string() || format.get<std::string>() != WORLD_FILE_FORMAT)
        refuse("the file", "not a world file ('format' is not \"hexwarden-world\")");
    // Read with a u32 cap only to get a clear message; any value but WORLD_FILE_VERSION is
    // refused.
    u64 version = _unsignedMember(root, "version", UINT32_MAX, "the file");
    if (version != WORLD_FILE_VERSION)
        refuse("the file", "unknown version " + std::to_string(version) + " (this server reads version " +
                               std::to_string(WORLD_FILE_VERSION) + ")");
    w->world = _unsignedMember(root, "world", UINT32_MAX, "the file");
    // The set starts with 0, so a ref of 0 fails as a duplicate. Accounts and things share it, so
    // an account and a thing can never share a number.
    std::set<u64> refs = {0};
    auto newRef = [&](u64 ref, const std::string &where) {
        if (!refs.insert(ref).second)
            refuse(where, "ref " + std::to_string(ref) + " is used twice (or is 0)");
    };
    const Json &accounts = _arrayMember(root, "accounts");
    for (size_t i = 0; i < accounts.size(); i++) {
        std::string where = "accounts[" + std::to_string(i) + "]";
        if (!accounts[i].is_object()) refuse(where, "must be an object");
        ImportAccount a = {_unsignedMember(accounts[i], "ref", UINT32_MAX, where),
                           _textMember(accounts[i], "name", SERVER_NAME_MAX, where)};
        newRef(a.fileRef, where);
        // The name is checked by building a throwaway Account and running the same field
        // validation used for stored things.
        Thing probe = {};
        probe.type = THING_TYPE_ACCOUNT;
        if (a.name.empty()) refuse(where, "the name is empty");
        probe.name =
            allocStringChunkList(pool, String{(u32)a.name.size(), (u32)a.name.size(), (u8 *)a.name.data()});
        const char *why = serverValidateThingFields(&probe, SERVER_HEX_LEVELS);
        thingReleaseTexts(pool, &probe);
        if (why) refuse(where, why);
        w->accounts.push_back(a);
    }
    const Json &things = _arrayMember(root, "things");
    for (size_t i = 0; i < things.size(); i++) {
        std::string where = "things[" + std::to_string(i) + "]";
        if (!things[i].is_object()) refuse(where, "must be an object");
        w->things.emplace_back();
        Thing *t = &w->things.back();
        // Zeroes even the fields _fieldApplies skips, so, for example, a World's state stays 0.
        memset(t, 0, sizeof(*t));
        t->ref = ThingRef{(u32)_unsignedMember(things[i], "ref", UINT32_MAX, where), 0};
        newRef(t->ref.id, where);
        const Json &type = _member(things[i], "type", where);
        // A non-string or unknown name becomes THING_TYPE_NULL; Accounts belong only in
        // 'accounts', so they are refused here too.
        t->type = type.is_string() ? (ThingType)_enumFromName(THING_TYPE_STRINGS, THING_TYPE_COUNT,
                                                              type.get<std::string>())
                                   : THING_TYPE_NULL;
        if (t->type == THING_TYPE_NULL || t->type == THING_TYPE_ACCOUNT)
            refuse(where, "'type' must name a kind of thing of a world");
        for (const ThingField &f : THING_FIELDS)
            if (_fieldApplies(f, t->type)) _readField(things[i], f, t, pool, where);
    }
    const Json &links = _arrayMember(root, "links");
    // Link refs are numbered apart from thing refs, but follow the same rule: nonzero and unique.
    std::set<u64> linkRefs = {0};
    for (size_t i = 0; i < links.size(); i++) {
        std::string where = "links[" + std::to_string(i) + "]";
        if (!links[i].is_object()) refuse(where, "must be an object");
        Link l = {};
        l.ref = LinkRef{(u32)_unsignedMember(links[i], "ref", UINT32_MAX, where), 0};
        if (!linkRefs.insert(l.ref.id).second)
            refuse(where, "ref " + std::to_string(l.ref.id) + " is used twice (or is 0)");
        const Json &type = _member(links[i], "type", where);
        l.type = type.is_string()
                     ? (LinkType)_enumFromName(LINK_TYPE_STRINGS, LINK_TYPE_COUNT, type.get<std::string>())
                     : LINK_TYPE_NULL;
        if (l.type == LINK_TYPE_NULL) refuse(where, "'type' must name a kind of link");
        l.from = ThingRef{(u32)_unsignedMember(links[i], "from", UINT32_MAX, where), 0};
        l.to = ThingRef{(u32)_unsignedMember(links[i], "to", UINT32_MAX, where), 0};
        l.opaque = (u8)_unsignedMember(links[i], "opaque", UINT8_MAX, where);
        // Refs holds 0 from the start, so the explicit test is what refuses a link end of 0; each
        // end must be a thing or account of the file.
        for (u32 end : {l.from.id, l.to.id})
            if (end == 0 || !refs.count(end))
                refuse(where, "names ref " + std::to_string(end) + ", which the file lacks");
        w->links.push_back(l);
    }
}

// The world's shape: one World, every thing in it, every parent chain leading to it without a
// cycle, every reference to a record of the file; each record's fields valid at its hex level.
static void _checkWorld(ImportedWorld *w) {
    // Runs after the whole file is read, so references may point forward in the list; the pointers
    // stay valid because w->things is not resized here.
    std::map<u32, const Thing *> byRef;
    for (const Thing &t : w->things)
        byRef[t.ref.id] = &t;
    std::set<u32> accountRefs;
    for (const ImportAccount &a : w->accounts)
        accountRefs.insert((u32)a.fileRef);
    auto found = byRef.find((u32)w->world);
    if (found == byRef.end() || found->second->type != THING_TYPE_WORLD)
        refuse("the file", "'world' must be the ref of its World thing");
    for (size_t i = 0; i < w->things.size(); i++) {
        Thing *t = &w->things[i];
        std::string where = "things[" + std::to_string(i) + "]";
        if (t->type == THING_TYPE_WORLD && t->ref.id != w->world) refuse(where, "a second World");
        // This includes the World itself, whose 'world' must be its own ref.
        if (t->world.id != w->world) refuse(where, "'world' is not the file's world");
        for (const ThingField &f : THING_FIELDS) {
            // Fields that are not refs give 0, and a ref of 0 means none; both are skipped.
            u32 ref = f.kind == FIELD_REF ? ((ThingRef *)f.at(t))->id : 0;
            if (ref && !byRef.count(ref) && !accountRefs.count(ref))
                refuse(where, std::string("'") + f.key + "' names ref " + std::to_string(ref) +
                                  ", which the file lacks");
        }
        // Up the parents to the World, counting the hexes above.
        u32 hexLevel = 0, steps = 0;
        // Climbs parents until a World; a parent that is an account is not in byRef and is
        // refused. Steps bound the climb: with A.parent = B, B.parent = A and two things, steps
        // reaches 3 > 2 and the cycle is refused. hexLevel counts hex ancestors only, not the
        // thing itself.
        for (const Thing *at = t; at->type != THING_TYPE_WORLD; steps++) {
            auto up = byRef.find(at->parent.id);
            if (up == byRef.end()) refuse(where, "its parents do not lead to the World");
            if (steps > w->things.size()) refuse(where, "its parents go round in a cycle");
            at = up->second;
            if (at->type == THING_TYPE_HEX) hexLevel++;
        }
        if (t->type == THING_TYPE_HEX && hexLevel >= SERVER_HEX_LEVELS)
            refuse(where, "hexes nest only four deep");
        // Hexes are validated at their own level; everything else at SERVER_HEX_LEVELS.
        if (const char *why =
                serverValidateThingFields(t, t->type == THING_TYPE_HEX ? hexLevel : SERVER_HEX_LEVELS))
            refuse(where, why);
    }
}

// Stores the checked world under new references; throws on a database failure.
static ThingRef _storeWorld(Store *store, ImportedWorld *w, StringChunkPool *pool) {
    // 0 maps to the null ref, so fields meaning none stay none after mapping.
    std::map<u32, ThingRef> newRefs = {{0, NULL_THING_REF}};
    auto fail = [](const char *what) {
        throw WorldFileError{std::string("the database refused the world: ") + what};
    };
    for (const ImportAccount &a : w->accounts) {
        ThingRef ref;
        std::string hash;
        // An account already stored under this name is reused; its hash is ignored.
        StoreResult r = storeAccountFind(store, (const u8 *)a.name.data(), (u32)a.name.size(), &ref, &hash);
        if (r == STORE_ERROR) fail("an account could not be looked up");
        if (r == STORE_NOT_FOUND) {
            u32 id;
            if (!storeNextThingId(store, &id)) fail("no identifier for an account");
            ref = ThingRef{id, 1};
            Thing account = {};
            account.type = THING_TYPE_ACCOUNT;
            account.ref = ref;
            account.name = allocStringChunkList(
                pool, String{(u32)a.name.size(), (u32)a.name.size(), (u8 *)a.name.data()});
            // Not an Argon2id string: no password matches it until the host sets one.
            bool ok = storeThingPut(store, &account) &&
                      storeAccountPut(store, ref, (const u8 *)a.name.data(), (u32)a.name.size(), "!imported");
            thingReleaseTexts(pool, &account);
            if (!ok) fail("an account could not be stored");
        }
        newRefs[(u32)a.fileRef] = ref;
    }
    // Ids for every thing are taken before any is stored, so a ref to a thing later in the list
    // can already be rewritten.
    for (const Thing &t : w->things) {
        u32 id;
        if (!storeNextThingId(store, &id)) fail("no identifier for a thing");
        newRefs[t.ref.id] = ThingRef{id, 1};
    }
    for (Thing &t : w->things) {
        t.ref = newRefs[t.ref.id];
        for (const ThingField &f : THING_FIELDS)
            if (f.kind == FIELD_REF) *(ThingRef *)f.at(&t) = newRefs[((ThingRef *)f.at(&t))->id];
        if (!storeThingPut(store, &t)) fail("a thing could not be stored");
    }
    for (Link &l : w->links) {
        u32 id;
        if (!storeNextLinkId(store, &id)) fail("no identifier for a link");
        l.ref = LinkRef{id, 1};
        l.from = newRefs[l.from.id];
        l.to = newRefs[l.to.id];
        if (!storeLinkPut(store, &l)) fail("a link could not be stored");
    }
    // The World's new reference, which the caller returns through *world.
    return newRefs[(u32)w->world];
}

// Reads and checks first and opens the transaction only after that, so a refused file touches
// nothing; a throw while storing leaves the scope before commit.
bool worldFileImport(Store *store, const std::string &json, ThingRef *world, std::string *error) {
    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    ImportedWorld w;
    try {
        _readWorldFile(json, &pool, &w);
        _checkWorld(&w);
        StoreTransaction tx(store);
        if (!tx.open) throw WorldFileError{"the database could not begin a transaction"};
        *world = _storeWorld(store, &w, &pool);
        if (!tx.commit()) throw WorldFileError{"the database could not commit the world"};
    } catch (const WorldFileError &e) {
        *error = e.message;
        // Texts read into things are released on both the failure and success paths.
        thingsReleaseTexts(&pool, &w.things);
        return false;
    }
    thingsReleaseTexts(&pool, &w.things);
    return true;
}
