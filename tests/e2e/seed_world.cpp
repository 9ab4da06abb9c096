// Logs in to a running server as a given account and creates a world, the way another player's
// client would; end-to-end journeys use it to populate the server.
//   hw_e2e_seed ADDRESS PORT NAME PASSWORD WORLD_NAME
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

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s ADDRESS PORT NAME PASSWORD WORLD_NAME\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u16)atoi(argv[2]));
    inet_pton(AF_INET, argv[1], &addr.sin_addr);
    if (connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        perror("connect");
        return 1;
    }
    static u8 payload[MAX_PAYLOAD_LEN];
    u32 n = wireEncodeLogin(payload, sizeof(payload), 0, 0, str(argv[3]), str(argv[4]));
    if (!sendFrame(fd, payload, n)) return 1;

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

    StringChunkPool pool;
    stringChunkPoolInit(&pool);
    u32 version = 3;
    bool sentWorld = false;
    for (;;) {
        u8 header[FRAME_LENGTH_BYTES];
        if (!readExact(fd, header, sizeof(header))) return 1;
        u16 len = frameLengthRead(header);
        if (len == 0 || !readExact(fd, payload, len)) return 1;
        ParsedServerMessage m{};
        u32 announced = 0;
        if (wireDecodeMessage(payload, len, version, &pool, &m, &announced) != WIRE_OK) continue;
        if (m.kind == MESSAGE_TYPE_BAD_PW) {
            fprintf(stderr, "login refused\n");
            return 1;
        }
        if ((m.kind == MESSAGE_TYPE_ACCOUNT_ID || m.kind == MESSAGE_TYPE_NEW_ACCOUNT_CREATED) && !sentWorld) {
            version = announced;
            n = wireEncodeCreateWorld(payload, sizeof(payload), &world);
            if (!sendFrame(fd, payload, n)) return 1;
            sentWorld = true;
        }
        if (sentWorld && m.kind == MESSAGE_TYPE_UPSERT_THING && m.thing.type == THING_TYPE_WORLD &&
            stringChunkListEqString(m.thing.name, world.worldName)) {
            printf("world created\n");
            close(fd);
            return 0;
        }
        releaseStringChunkList(&pool, &m.thing.name);
        releaseStringChunkList(&pool, &m.thing.description);
        releaseStringChunkList(&pool, &m.thing.notes);
    }
}
