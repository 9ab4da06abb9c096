// Logs in to a running server as a given account and creates a world, the way another player's
// client would; end-to-end journeys use it to populate the server. With a member's name and
// password, that account then asks to join the world and the world's owner accepts it; with a
// character's name as well, the member makes that character in the town and the owner grants it.
//   hw_e2e_seed ADDRESS PORT NAME PASSWORD WORLD_NAME [MEMBER MEMBER_PASSWORD [CHARACTER]]
// As a probe it prints, one line each, the things of a world exactly as the server sends them
// to that account:
//   hw_e2e_seed --probe ADDRESS PORT NAME PASSWORD WORLD_NAME
// As a painter it creates the world and paints it out to the last level, as a game master who
// details a whole campaign: every hex of every level gets its 37 children, some 52,000 hexes.
//   hw_e2e_seed --paint ADDRESS PORT NAME PASSWORD WORLD_NAME
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/frame.h"
#include "net/tls_stream.h"
#include "protocol/wire.h"
#include "world/geometry.h"
#include "world/terrain.h"

#include <vector>

// Over TLS, as the journeys' servers run; HW_SEED_PLAINTEXT=1 for a server run with --plaintext.
static bool plaintext() {
    const char *mode = getenv("HW_SEED_PLAINTEXT");
    return mode && strcmp(mode, "1") == 0;
}

static bool sendFrame(int fd, TlsStream *tls, const u8 *payload, u32 length) {
    std::vector<u8> frame(FRAME_LENGTH_BYTES + length);
    frameLengthWrite(frame.data(), (u16)length);
    memcpy(frame.data() + FRAME_LENGTH_BYTES, payload, length);
    ssize_t sent =
        tls->ssl ? tlsStreamWrite(tls, frame.data(), frame.size()) : write(fd, frame.data(), frame.size());
    return sent == (ssize_t)frame.size();
}

static bool readExact(int fd, TlsStream *tls, u8 *out, u32 n) {
    u32 got = 0;
    while (got < n) {
        ssize_t r = tls->ssl ? tlsStreamRead(tls, out + got, n - got) : read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += (u32)r;
    }
    return true;
}

static String str(const char *text) {
    return String{(u32)strlen(text), (u32)strlen(text), (u8 *)text};
}

// One logged-in connection.
struct Connection {
    int fd = -1;
    TlsStream tls;
    u32 version = 3;
    bool keepTexts = false; // the probe prints descriptions and notes
    StringChunkPool pool;
    u8 payload[MAX_PAYLOAD_LEN];

    bool open(const char *address, const char *port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((u16)atoi(port));
        inet_pton(AF_INET, address, &addr.sin_addr);
        stringChunkPoolInit(&pool);
        return connect(fd, (sockaddr *)&addr, sizeof(addr)) == 0 && (plaintext() || tlsStreamStart(&tls, fd));
    }
    bool send(u32 n) { return n > 0 && sendFrame(fd, &tls, payload, n); }
    // The next message that decodes; false when the connection ends.
    bool next(ParsedServerMessage *m) {
        for (;;) {
            u8 header[FRAME_LENGTH_BYTES];
            if (!readExact(fd, &tls, header, sizeof(header))) return false;
            u16 len = frameLengthRead(header);
            if (len == 0 || !readExact(fd, &tls, payload, len)) return false;
            *m = ParsedServerMessage{};
            u32 announced = 0;
            if (wireDecodeMessage(payload, len, version, &pool, m, &announced) != WIRE_OK) continue;
            if (m->kind == MESSAGE_TYPE_ACCOUNT_ID || m->kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED)
                version = announced;
            if (!keepTexts) {
                releaseStringChunkList(&pool, &m->thing.description);
                releaseStringChunkList(&pool, &m->thing.notes);
            }
            return true;
        }
    }
    bool login(const char *name, const char *password) {
        if (!send(wireEncodeLogin(payload, sizeof(payload), 0, 0, str(name), str(password)))) return false;
        ParsedServerMessage m{};
        while (next(&m)) {
            releaseStringChunkList(&pool, &m.thing.name);
            if (m.kind == MESSAGE_TYPE_BAD_PW) return false;
            if (m.kind == MESSAGE_TYPE_ACCOUNT_ID || m.kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED) return true;
        }
        return false;
    }
    // Waits for a link of `type` and returns it.
    bool waitLink(u32 type, Link *out) {
        ParsedServerMessage m{};
        while (next(&m)) {
            releaseStringChunkList(&pool, &m.thing.name);
            if (m.kind == MESSAGE_TYPE_UPSERT_LINK && m.link.type == type) {
                *out = m.link;
                return true;
            }
        }
        return false;
    }
    // The next Upsert Thing of `type`, named `name` when that is given.
    bool waitThing(u32 type, const char *name, Thing *out) {
        ParsedServerMessage m{};
        while (next(&m)) {
            bool found = m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == type &&
                         (!name || stringChunkListEqString(m.thing.name, str(name)));
            releaseStringChunkList(&pool, &m.thing.name);
            if (found) {
                *out = m.thing;
                out->name = StringChunkList{};
                return true;
            }
        }
        return false;
    }
    bool waitAck(u32 command) {
        ParsedServerMessage m{};
        while (next(&m)) {
            releaseStringChunkList(&pool, &m.thing.name);
            if (m.kind == MESSAGE_TYPE_ACK && m.ackCommand == command) return true;
        }
        return false;
    }
};

static void printText(const char *label, StringChunkList *text, StringChunkPool *pool) {
    printf(" %s=\"", label);
    u64 left = text->length;
    for (StringChunk *c = text->first; c && left > 0; c = c->next) {
        u32 n = left < STRING_CHUNK_BYTES ? (u32)left : STRING_CHUNK_BYTES;
        for (u32 i = 0; i < n; i++) {
            // One line per thing, whatever the text holds.
            u8 b = c->bytes[i];
            if (b == '\n')
                printf("\\n");
            else if (b == '"' || b == '\\')
                printf("\\%c", b);
            else
                putchar(b);
        }
        left -= n;
    }
    printf("\"");
    releaseStringChunkList(pool, text);
}

// Every thing of the world as the server sends it to this account, until the server answers a
// second login (refused, or the connection closed): by then the world's contents have all come.
static int probe(Connection *c, const char *worldName) {
    Thing world{};
    if (!c->waitThing(THING_TYPE_WORLD, worldName, &world)) return 1;
    c->keepTexts = true;
    if (!c->send(wireEncodeGetWorld(c->payload, sizeof(c->payload), world.ref))) return 1;
    if (!c->send(wireEncodeLogin(c->payload, sizeof(c->payload), 0, 0, str("probe"), str("probe")))) return 1;
    ParsedServerMessage m{};
    while (c->next(&m) && m.kind != MESSAGE_TYPE_BAD_PW) {
        if (m.kind != MESSAGE_TYPE_UPSERT_THING) {
            releaseStringChunkList(&c->pool, &m.thing.name);
            releaseStringChunkList(&c->pool, &m.thing.description);
            releaseStringChunkList(&c->pool, &m.thing.notes);
            continue;
        }
        Thing *t = &m.thing;
        printf("thing type=%s id=%u parent=%u state=%u quantity=%u", ENUM_STRING(THING_TYPE_STRINGS, t->type),
               t->ref.id, t->parent.id, t->state, t->quantity);
        printText("name", &t->name, &c->pool);
        printText("description", &t->description, &c->pool);
        printText("notes", &t->notes, &c->pool);
        printf("\n");
    }
    printf("probe done\n");
    return 0;
}

// The coordinates of a hex's 37 children, the cells within three steps of its centre. On the map a
// step changes x, y or both by one in the same direction (xyFromHex): (1, 1) is a neighbour of the
// centre, (1, -1) is not.
static std::vector<Xyz> childCoords() {
    std::vector<Xyz> all;
    for (i32 x = -3; x <= 3; x++)
        for (i32 y = -3; y <= 3; y++)
            if (std::abs(x - y) <= 3) all.push_back(Xyz{x, y, -x - y});
    return all;
}

// A Get World of this is answered with Not in World, after everything sent before it.
constexpr ThingRef NO_WORLD = {0x7FFFFFFFu, 9};

// Creates in windows over several connections of the owner, for a turn takes only a few commands
// from each connection: one connection would make a commit of every few hexes. Each window is
// closed on every connection by a command that is always answered (a Get World of a world that does
// not exist): a refused create sends nothing back, so a connection short of Acks is the failure.
struct Painter {
    std::vector<Connection *> cs;
    ThingRef world;
    std::vector<u32> inWindow = std::vector<u32>(cs.size(), 0);
    u32 next = 0, made = 0;
    static constexpr u32 WINDOW = 32; // on each connection

    bool flush() {
        for (Connection *c : cs)
            if (!c->send(wireEncodeGetWorld(c->payload, sizeof(c->payload), NO_WORLD))) return false;
        bool ok = true;
        for (size_t i = 0; i < cs.size(); i++) {
            u32 acks = 0;
            ParsedServerMessage m{};
            while (cs[i]->next(&m) && m.kind != MESSAGE_TYPE_NOT_IN_WORLD) {
                releaseStringChunkList(&cs[i]->pool, &m.thing.name);
                if (m.kind == MESSAGE_TYPE_ACK && m.ackCommand == COMMAND_TYPE_CREATE_THING) acks++;
            }
            if (m.kind != MESSAGE_TYPE_NOT_IN_WORLD) return false;
            if (acks != inWindow[i])
                fprintf(stderr, "%u of %u hexes refused: see the server's log\n", inWindow[i] - acks,
                        inWindow[i]);
            ok = ok && acks == inWindow[i];
            made += acks;
            inWindow[i] = 0;
        }
        return ok;
    }
    // The 37 children of `parent`, `size` yards across, each of `state`, but for those already
    // `there`; false when one was refused.
    bool children(const Thing &parent, u32 size, u32 state, const std::vector<Thing> &there) {
        for (const Xyz &at : childCoords()) {
            bool taken = false;
            for (const Thing &t : there)
                taken = taken ||
                        (thingRefsEq(t.parent, parent.ref) && t.hexCoord.x == at.x && t.hexCoord.y == at.y);
            if (taken) continue;
            Thing hex{};
            hex.type = THING_TYPE_HEX;
            hex.world = world;
            hex.parent = parent.ref;
            hex.hexCoord = at;
            hex.quantity = size;
            hex.state = state;
            Vec2 offset = xyFromHex(&at, size);
            hex.worldPos = Vec2{parent.worldPos.x + offset.x, parent.worldPos.y + offset.y};
            u32 i = next++ % (u32)cs.size();
            Connection *c = cs[i];
            if (!c->send(wireEncodeCreateThing(c->payload, sizeof(c->payload), c->version, &hex)))
                return false;
            if (++inWindow[i] == WINDOW && !flush()) return false;
        }
        return flush();
    }
};

// Paints the world made with `made` (its campaign, domain and adventure hex) out to the detail
// level. The parents are read back from the server's Upserts, which carry their refs; the detail
// hexes of the adventure hex the world was made with go last, so that they come last in the
// server's tables as well.
static int paint(std::vector<Connection *> cs, ThingRef world, const std::vector<Thing> &made) {
    Connection *c = cs[0];
    const Thing *campaign = nullptr, *domain = nullptr, *adventure = nullptr;
    for (const Thing &t : made)
        if (thingRefsEq(t.parent, world)) campaign = &t;
    for (const Thing &t : made)
        if (campaign && thingRefsEq(t.parent, campaign->ref)) domain = &t;
    for (const Thing &t : made)
        if (domain && thingRefsEq(t.parent, domain->ref)) adventure = &t;
    if (!adventure) return 1;
    WorldScales scales = {1760.0f, 6, 6, 6};
    u32 domainSize = scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_CAMPAIGN);
    u32 adventureSize = scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_DOMAIN);
    u32 detailSize = scaleFromWorldScalesAtLevel(scales, MAP_LEVEL_ADVENTURE);
    Painter p{cs, world};
    // Sent hexes come back with their refs; the parents of the next level are those.
    auto refsOf = [&](u32 size) {
        std::vector<Thing> got;
        if (!c->send(wireEncodeGetWorld(c->payload, sizeof(c->payload), world))) return got;
        if (!c->send(wireEncodeGetWorld(c->payload, sizeof(c->payload), NO_WORLD))) return got;
        ParsedServerMessage m{};
        while (c->next(&m) && m.kind != MESSAGE_TYPE_NOT_IN_WORLD) {
            releaseStringChunkList(&c->pool, &m.thing.name);
            if (m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_HEX &&
                m.thing.quantity == size)
                got.push_back(m.thing);
        }
        return got;
    };
    if (!p.children(*campaign, domainSize, HABITATION_CIVILIZATION, made)) return 1;
    for (const Thing &d : refsOf(domainSize))
        if (!p.children(d, adventureSize, TERRAIN_GRASSY_PLAIN, made)) return 1;
    for (const Thing &a : refsOf(adventureSize))
        if (!thingRefsEq(a.ref, adventure->ref) && !p.children(a, detailSize, DETAIL_FEATURE_HILL, made))
            return 1;
    if (!p.children(*adventure, detailSize, DETAIL_FEATURE_LAKE, made)) return 1;
    printf("painted %u hexes\n", p.made);
    return 0;
}

int main(int argc, char **argv) {
    bool probing = argc == 7 && strcmp(argv[1], "--probe") == 0;
    bool painting = argc == 7 && strcmp(argv[1], "--paint") == 0;
    if (probing || painting) argv++;
    if (!probing && !painting && argc != 6 && argc != 8 && argc != 9) {
        fprintf(stderr,
                "usage: %s ADDRESS PORT NAME PASSWORD WORLD_NAME [MEMBER MEMBER_PASSWORD [CHARACTER]]\n"
                "       %s --probe ADDRESS PORT NAME PASSWORD WORLD_NAME\n"
                "       %s --paint ADDRESS PORT NAME PASSWORD WORLD_NAME\n",
                argv[0], argv[0], argv[0]);
        return 2;
    }
    static Connection owner;
    if (!owner.open(argv[1], argv[2])) {
        perror("connect");
        return 1;
    }
    if (!owner.login(argv[3], argv[4])) {
        fprintf(stderr, "login refused\n");
        return 1;
    }
    if (probing) return probe(&owner, argv[5]);

    WireCreateWorld world{};
    world.worldName = str(argv[5]);
    world.climate = 1;
    world.habitation = 1;
    world.terrain = 1;
    world.domainCoord = Xyz{1, 0, -1};
    world.adventureCoord = Xyz{0, 1, -1};
    world.townPos = Vec2{100, 100};
    world.dungeonPos = Vec2{-100, -100};
    world.townName = str("Townsend");
    world.dungeonName = str("Deepdelve");
    world.scales = WorldScales{1760.0f, 6, 6, 6};
    if (!owner.send(wireEncodeCreateWorld(owner.payload, sizeof(owner.payload), &world))) return 1;
    ThingRef worldRef = {};
    Thing town = {};
    std::vector<Thing> hexes; // its campaign, domain and adventure hex
    ParsedServerMessage m{};
    while ((worldRef.id == 0 || town.ref.id == 0 || (painting && hexes.size() < 3)) && owner.next(&m)) {
        if (m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_HEX) {
            hexes.push_back(m.thing);
            hexes.back().name = StringChunkList{};
        }
        bool created = m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_WORLD &&
                       stringChunkListEqString(m.thing.name, world.worldName);
        if (m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_POINT_OF_INTEREST &&
            stringChunkListEqString(m.thing.name, world.townName)) {
            town = m.thing;
            town.name = StringChunkList{};
        }
        releaseStringChunkList(&owner.pool, &m.thing.name);
        if (created) worldRef = m.thing.ref;
    }
    if (worldRef.id == 0) return 1;
    printf("world created\n");
    if (painting) {
        static Connection more[7];
        std::vector<Connection *> cs = {&owner};
        for (Connection &c : more) {
            if (!c.open(argv[1], argv[2]) || !c.login(argv[3], argv[4])) return 1;
            cs.push_back(&c);
        }
        return paint(cs, worldRef, hexes);
    }
    if (argc == 6) {
        close(owner.fd);
        return 0;
    }

    static Connection member;
    if (!member.open(argv[1], argv[2]) || !member.login(argv[6], argv[7])) {
        fprintf(stderr, "member login refused\n");
        return 1;
    }
    Link request{}, joined{};
    if (!member.send(wireEncodeJoinWorld(member.payload, sizeof(member.payload), worldRef)) ||
        !member.waitLink(LINK_TYPE_ACCOUNT_WANTS_TO_JOIN_WORLD, &request))
        return 1;
    if (!owner.send(wireEncodeAcceptRequest(owner.payload, sizeof(owner.payload), request.ref)) ||
        !member.waitLink(LINK_TYPE_ACCOUNT_IN_WORLD, &joined))
        return 1;
    printf("member joined\n");
    if (argc == 9) {
        // The character starts in the town; the owner grants it, as the Personae panel would.
        Thing seen{}, made{}; // the town as the member sees it
        if (!member.send(wireEncodeGetWorld(member.payload, sizeof(member.payload), worldRef)) ||
            !member.waitThing(THING_TYPE_POINT_OF_INTEREST, "Townsend", &seen))
            return 1;
        Thing character{};
        character.type = THING_TYPE_CHARACTER;
        character.world = worldRef;
        character.parent = seen.ref;
        character.worldPos = seen.worldPos;
        character.name = allocStringChunkList(&member.pool, str(argv[8]));
        u32 n = wireEncodeCreateThing(member.payload, sizeof(member.payload), member.version, &character);
        releaseStringChunkList(&member.pool, &character.name);
        if (!member.send(n) || !member.waitThing(THING_TYPE_CHARACTER, argv[8], &made)) return 1;
        Thing grant{};
        grant.ref = made.ref;
        grant.state = CHARACTER_STATE_IDLE;
        if (!owner.send(wireEncodeUpdateThing(owner.payload, sizeof(owner.payload), owner.version, &grant)) ||
            !owner.waitAck(COMMAND_TYPE_UPDATE_THING))
            return 1;
        printf("character granted\n");
    }
    close(member.fd);
    close(owner.fd);
    return 0;
}
