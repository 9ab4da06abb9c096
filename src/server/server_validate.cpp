// Checks of a command's own fields, before any lookup: sizes, known values, finite numbers.
#include "server/server_internal.h"
#include "world/terrain.h"

#include <cmath>
#include <cstring>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
static bool _utf8Valid(const u8 *s, u32 n) {
    u32 i = 0;
    while (i < n) {
        u8 c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        u32 extra, cp;
        // Lead bytes C0, C1 and F5 to FF are refused here. C0 and C1 could only start overlong
        // two-byte forms, and F5 upward would pass U+10FFFF. A stray continuation byte 80..BF is
        // refused too.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, cp = c & 0x07;
        else
            return false;
        // Refuses a sequence cut off by the end of the input. With n = 3 and a two-byte lead at i
        // = 2, n - i is 1, which is not more than extra.
        if (n - i <= extra) return false;
        for (u32 k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Catches three- and four-byte overlongs and values past U+10FFFF. E0 80 80 decodes to 0,
        // and F4 90 80 80 decodes to 0x110000; both are refused.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        // ED A0 80 decodes to 0xD800, a surrogate, and is refused.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += extra + 1;
    }
    return true;
}

// A name is text without NUL: the client and the log end a name there.
static bool _nameValid(const u8 *s, u32 n) {
    // A NUL byte passes _utf8Valid as a one-byte character, so it needs its own scan.
    return _utf8Valid(s, n) && !memchr(s, 0, n);
}

// The rules of a record's texts, one row each; their lengths are checked before.
struct TextRule {
    StringChunkList Thing::*field;
    bool (*valid)(const u8 *s, u32 n);
    const char *refusal;
};
// The rules run in this order, and the first failing one supplies the refusal.
static const TextRule TEXT_RULES[] = {
    {&Thing::name, _nameValid, "name is not UTF-8 without NUL"},
    {&Thing::description, _utf8Valid, "description is not UTF-8"},
    {&Thing::notes, _utf8Valid, "notes are not UTF-8"},
};

static const char *_textRefusal(const Thing *t) {
    // The buffer holds SERVER_TEXT_MAX bytes. A longer text is refused before the copy, so the
    // copy never writes past the buffer.
    u8 bytes[SERVER_TEXT_MAX];
    for (const TextRule &rule : TEXT_RULES) {
        StringChunkList list = t->*rule.field;
        if (list.length > sizeof(bytes)) return rule.refusal;
        // An empty text skips the copy and is validated at length 0.
        if (list.length) stringChunkCopyToBuffer(list, bytes, (u32)list.length);
        if (!rule.valid(bytes, (u32)list.length)) return rule.refusal;
    }
    return nullptr;
}

static bool _cubeValid(Xyz c) {
    // Cube coordinates must lie on x + y + z = 0, summed as i64. (2,-1,-1) passes; (1,1,0) does
    // not.
    return (i64)c.x + (i64)c.y + (i64)c.z == 0;
}
static bool _vecFinite(Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

static const char *_validateScales(WorldScales s) {
    // The negated comparison refuses zero and negative sizes.
    if (!std::isfinite(s.detailHexSize) || !(s.detailHexSize > 0.0f))
        return "world scale is not positive and finite";
    if (s.detailPerAdventure == 0 || s.adventurePerDomain == 0 || s.domainPerCampaign == 0)
        return "world scale has a zero factor";
    // Every level's hex size must be a whole number of yards that a u32 holds and that is not 0.
    f64 largest = (f64)s.detailHexSize * s.detailPerAdventure * s.adventurePerDomain * s.domainPerCampaign;
    if (largest >= 4294967295.0) return "world scale too large";
    // A scale of 0 at the adventure level is refused.
    if (scaleFromWorldScalesAtLevel(s, MAP_LEVEL_ADVENTURE) == 0) return "detail hex smaller than a yard";
    return nullptr;
}

// Number of values of a hex's `state` at each level; SERVER_HEX_LEVELS means the level is not
// known yet (any value of any level).
static u32 _hexStateCount(u32 level) {
    switch (level) {
    case 0:
        return CLIMATE_COUNT;
    case 1:
        return HABITATION_COUNT;
    case 2:
        return TERRAIN_COUNT;
    case 3:
        return DETAIL_FEATURE_COUNT;
    default:
        return TERRAIN_COUNT;
    }
}

const char *serverValidateState(ThingType type, u32 state, u32 hexLevel) {
    bool ok = true;
    switch (type) {
    case THING_TYPE_HEX:
        ok = state < _hexStateCount(hexLevel);
        break;
    case THING_TYPE_CHARACTER:
        ok = state < CHARACTER_STATE_COUNT;
        break;
    case THING_TYPE_POINT_OF_INTEREST:
        ok = state < SETTLEMENT_TYPE_COUNT;
        break;
    case THING_TYPE_SESSION:
        ok = state < SESSION_STATE_COUNT;
        break;
    case THING_TYPE_SESSION_EVENT:
        ok = state < SESSION_EVENT_TYPE_COUNT;
        break;
    case THING_TYPE_COIN_STACK:
        // Coin stacks and ledger entries refuse state 0. A ledger entry may go up to
        // COIN_TYPE_COUNT + LEDGER_EARNED_OFFSET - 1.
        ok = state >= 1 && state < COIN_TYPE_COUNT;
        break;
    case THING_TYPE_LEDGER_ENTRY:
        ok = state >= 1 && state < COIN_TYPE_COUNT + LEDGER_EARNED_OFFSET;
        break;
    case THING_TYPE_WORLD:
        // A World's state is not checked here.
        break; // scales, checked apart
    default:
        ok = state == 0;
        break;
    }
    return ok ? nullptr : "state value unknown for its type";
}

const char *serverValidateThingFields(const Thing *t, u32 hexLevel) {
    // Lengths are checked first, so each text fits _textRefusal's buffer.
    if (t->name.length > SERVER_NAME_MAX) return "name too long";
    if (t->description.length > SERVER_TEXT_MAX) return "description too long";
    if (t->notes.length > SERVER_TEXT_MAX) return "notes too long";
    if (const char *why = _textRefusal(t)) return why;
    if (t->roadShape >= LINE_SHAPE_COUNT || t->riverShape >= LINE_SHAPE_COUNT) return "line shape unknown";
    if (!_vecFinite(t->worldPos)) return "position not finite";
    if (t->type == THING_TYPE_HEX && !_cubeValid(t->hexCoord)) return "hex coordinate off the cube plane";
    // A World returns its scale check and skips the state check.
    if (t->type == THING_TYPE_WORLD) return _validateScales(t->scales);
    // An untyped thing only needs a state under 256.
    if (t->type == THING_TYPE_NULL) return t->state < 256 ? nullptr : "state out of range";
    return serverValidateState(t->type, t->state, hexLevel);
}

const char *serverValidateCommand(const WireCommand *cmd) {
    switch (cmd->kind) {
    case COMMAND_TYPE_LOGIN:
        // Login needs a non-empty name of valid text and a non-empty password. The password's
        // bytes are not checked.
        if (cmd->login.name.length == 0 || cmd->login.name.length > SERVER_NAME_MAX) return "name length";
        if (!_nameValid(cmd->login.name.data, cmd->login.name.length)) return "name is not UTF-8 without NUL";
        if (cmd->login.password.length == 0) return "empty password";
        return nullptr;
    case COMMAND_TYPE_CREATE_THING:
    case COMMAND_TYPE_UPDATE_THING:
        // The hex level cannot be known before the parent is looked up. serverHandleCreateThing
        // checks the fields again with it.
        return serverValidateThingFields(&cmd->thing, SERVER_HEX_LEVELS);
    case COMMAND_TYPE_CREATE_WORLD: {
        const WireCreateWorld *w = &cmd->createWorld;
        // Create World names may be empty; only their length and encoding are checked.
        if (w->worldName.length > SERVER_NAME_MAX || w->townName.length > SERVER_NAME_MAX ||
            w->dungeonName.length > SERVER_NAME_MAX)
            return "name too long";
        for (String name : {w->worldName, w->townName, w->dungeonName})
            if (!_nameValid(name.data, name.length)) return "name is not UTF-8 without NUL";
        if (w->climate >= CLIMATE_COUNT || w->habitation >= HABITATION_COUNT || w->terrain >= TERRAIN_COUNT)
            return "hex value unknown";
        if (!_cubeValid(w->domainCoord) || !_cubeValid(w->adventureCoord))
            return "hex coordinate off the cube plane";
        if (!_vecFinite(w->townPos) || !_vecFinite(w->dungeonPos)) return "position not finite";
        return _validateScales(w->scales);
    }
    case COMMAND_TYPE_CREATE_LINK:
        return cmd->link.type < LINK_TYPE_COUNT ? nullptr : "link type unknown";
    // Commands not listed pass with no field checks.
    default:
        return nullptr;
    }
}
