// Logs in to a running server as a given account and creates a world, the way another player's
// client would; end-to-end journeys use it to populate the server. With a member's name and
// password, that account then asks to join the world and the world's owner accepts it; with a
// character's name as well, the member creates that character at the town and the owner grants it.
//   hw_e2e_seed ADDRESS PORT NAME PASSWORD WORLD_NAME [MEMBER MEMBER_PASSWORD [CHARACTER]]
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/frame.h"
#include "protocol/wire.h"

static bool sendFrame(int fd, const u8 *payload, u32 length) {
    u8 header[FRAME_LENGTH_BYTES];
    frameLengthWrite(header, (u16)length);
    return write(fd, header, sizeof(header)) == (ssize_t)sizeof(header) &&
           write(fd, payload, length) == (ssize_t)length;
}

static bool readExact(int fd, u8 *out, u32 n) {
    u32 got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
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
    u32 version = 3;
    StringChunkPool pool;
    u8 payload[MAX_PAYLOAD_LEN];

    bool open(const char *address, const char *port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((u16)atoi(port));
        inet_pton(AF_INET, address, &addr.sin_addr);
        stringChunkPoolInit(&pool);
        return connect(fd, (sockaddr *)&addr, sizeof(addr)) == 0;
    }
    bool send(u32 n) { return n > 0 && sendFrame(fd, payload, n); }
    // The next message that decodes; false when the connection ends.
    bool next(ParsedServerMessage *m) {
        for (;;) {
            u8 header[FRAME_LENGTH_BYTES];
            if (!readExact(fd, header, sizeof(header))) return false;
            u16 len = frameLengthRead(header);
            if (len == 0 || !readExact(fd, payload, len)) return false;
            *m = ParsedServerMessage{};
            u32 announced = 0;
            if (wireDecodeMessage(payload, len, version, &pool, m, &announced) != WIRE_OK) continue;
            if (m->kind == MESSAGE_TYPE_ACCOUNT_ID || m->kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED)
                version = announced;
            releaseStringChunkList(&pool, &m->thing.description);
            releaseStringChunkList(&pool, &m->thing.notes);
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
};

int main(int argc, char **argv) {
    if (argc != 6 && argc != 8 && argc != 9) {
        fprintf(stderr,
                "usage: %s ADDRESS PORT NAME PASSWORD WORLD_NAME [MEMBER MEMBER_PASSWORD [CHARACTER]]\n",
                argv[0]);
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
    ParsedServerMessage m{};
    while ((worldRef.id == 0 || town.ref.id == 0) && owner.next(&m)) {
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
        Thing character{};
        character.type = THING_TYPE_CHARACTER;
        character.world = worldRef;
        character.parent = town.ref;
        character.worldPos = town.worldPos;
        character.name = allocStringChunkList(&member.pool, str(argv[8]));
        u32 n = wireEncodeCreateThing(member.payload, sizeof(member.payload), member.version, &character);
        releaseStringChunkList(&member.pool, &character.name);
        if (!member.send(n)) return 1;
        ThingRef made = {};
        while (made.id == 0 && member.next(&m)) {
            if (m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_CHARACTER &&
                stringChunkListEqString(m.thing.name, str(argv[8])))
                made = m.thing.ref;
            releaseStringChunkList(&member.pool, &m.thing.name);
        }
        if (made.id == 0) return 1;
        // The game master's grant: the reference and the new state only.
        Thing grant{};
        grant.ref = made;
        grant.state = CHARACTER_STATE_IDLE;
        if (!owner.send(wireEncodeUpdateThing(owner.payload, sizeof(owner.payload), owner.version, &grant)))
            return 1;
        bool granted = false;
        while (!granted && owner.next(&m)) {
            granted = m.kind == MESSAGE_TYPE_UPSERT_THING && thingRefsEq(m.thing.ref, made) &&
                      m.thing.state == CHARACTER_STATE_IDLE;
            releaseStringChunkList(&owner.pool, &m.thing.name);
        }
        if (!granted) return 1;
        printf("character granted\n");
    }
    close(member.fd);
    close(owner.fd);
    return 0;
}
