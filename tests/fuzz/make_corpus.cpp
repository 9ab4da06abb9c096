// Writes the seed inputs under tests/fuzz/corpus/ (run by hand when a byte format changes:
// `build-fuzz/tests/fuzz/make_fuzz_corpus tests/fuzz/corpus`). Each seed is a well-formed input
// built by the real encoders, so a fuzzer starts from inputs that reach deep into each reader
// instead of spending its time finding the frame layout.
#include "protocol/wire.h"
#include "server/server.h"
#include "world/serialize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// The one pool every text of the seed records is drawn from. main initialises it before any thing
// is built, so hexThing and account must not run earlier.
static StringChunkPool pool;
// The corpus folder from the command line. seed writes each file at root/target/name.
static std::string root;
static u32 written = 0;

// Creates the target's folder if needed and writes the bytes as one file. Failing to open, to
// write every byte, or to close ends the program with status 1, so a partial corpus is never
// reported as written.
static void seed(const char *target, const std::string &name, const std::vector<u8> &bytes) {
    std::filesystem::create_directories(root + "/" + target);
    std::string path = root + "/" + target + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    written++;
}

// Wraps the C string in place: length and capacity are both its byte count, and data points at the
// string's own bytes.
static String text(const char *s) {
    u32 n = (u32)strlen(s);
    return String{n, n, (u8 *)s};
}

// Sets references, coordinates, road shape, quantity and all three texts, so its encoding carries
// non-zero values through each of those fields. The texts come from the pool, and the caller gives
// them back with thingReleaseTexts.
static Thing hexThing() {
    Thing t = {};
    t.type = THING_TYPE_HEX;
    t.ref = {3, 1};
    t.parent = {2, 1};
    t.world = {2, 1};
    t.owner = {1, 1};
    t.hexCoord = Xyz{1, -1, 0};
    t.roadShape = 5;
    t.quantity = 3;
    t.name = allocStringChunkList(&pool, text("Greyhaven"));
    t.description = allocStringChunkList(&pool, text("A harbour town on the \xc3\xa9tang, walled."));
    t.notes = allocStringChunkList(&pool, text("The mayor owes the guild 300 gp."));
    return t;
}

// Only a name and a description. Its seed is the one written with the password flag set.
static Thing account() {
    Thing t = {};
    t.type = THING_TYPE_ACCOUNT;
    t.ref = {1, 1};
    t.name = allocStringChunkList(&pool, text("gm"));
    t.description = allocStringChunkList(&pool, text("pw"));
    return t;
}

static Link memberLink() {
    return Link{0, LINK_TYPE_ACCOUNT_IN_WORLD, {4, 1}, {1, 1}, {2, 1}};
}

using Encode = u32 (*)(u8 *, u32);

// The command payloads a client sends, in the given data version.
static std::vector<std::pair<std::string, std::vector<u8>>> commands(u32 version) {
    // Each call builds its own hex and releases its texts before returning, so repeated calls
    // across versions leave the pool's use unchanged.
    Thing hex = hexThing();
    Link link = memberLink();
    WireCreateWorld world = {};
    world.worldName = text("Ardent Vale");
    world.climate = world.habitation = world.terrain = 1;
    world.domainCoord = Xyz{1, -1, 0};
    world.townName = text("Greyhaven");
    world.dungeonName = text("Deepdelve");
    world.scales = NEW_WORLD_SCALES;
    std::vector<std::pair<std::string, std::vector<u8>>> out;
    // Every encoder writes into the same buffer. add copies the first n bytes right after each
    // encode, before the next one overwrites them.
    u8 b[1024];
    auto add = [&](const char *name, u32 n) { out.push_back({name, std::vector<u8>(b, b + n)}); };
    // Login, the deletes, create-world, get-world, join-world and accept-request take no version,
    // so their bytes are identical in every version's seed set.
    add("login", wireEncodeLogin(b, sizeof(b), 7777, 0x7F000001, text("gm"), text("pw")));
    add("create-thing", wireEncodeCreateThing(b, sizeof(b), version, &hex));
    add("update-thing", wireEncodeUpdateThing(b, sizeof(b), version, &hex));
    add("delete-thing", wireEncodeDeleteThing(b, sizeof(b), hex.ref));
    add("create-link", wireEncodeCreateLink(b, sizeof(b), version, &link));
    add("update-link", wireEncodeUpdateLink(b, sizeof(b), version, &link));
    add("delete-link", wireEncodeDeleteLink(b, sizeof(b), link.ref));
    add("create-world", wireEncodeCreateWorld(b, sizeof(b), &world));
    add("get-world", wireEncodeGetWorld(b, sizeof(b), {2, 1}));
    add("join-world", wireEncodeJoinWorld(b, sizeof(b), {2, 1}));
    add("accept-request", wireEncodeAcceptRequest(b, sizeof(b), link.ref));
    // The seeds already hold copies of the encoded bytes, so the hex's texts can go back to the
    // pool here.
    thingReleaseTexts(&pool, &hex);
    return out;
}

// The messages a server sends, in the given data version.
static std::vector<std::pair<std::string, std::vector<u8>>> messages(u32 version) {
    Thing hex = hexThing();
    Link link = memberLink();
    std::vector<std::pair<std::string, std::vector<u8>>> out;
    u8 b[1024];
    auto add = [&](const char *name, u32 n) { out.push_back({name, std::vector<u8>(b, b + n)}); };
    add("upsert-thing", wireEncodeUpsertThing(b, sizeof(b), version, &hex));
    add("upsert-link", wireEncodeUpsertLink(b, sizeof(b), version, &link));
    add("drop-thing", wireEncodeDropThing(b, sizeof(b), hex.ref));
    add("drop-link", wireEncodeDropLink(b, sizeof(b), link.ref));
    add("ack", wireEncodeAck(b, sizeof(b), 3));
    add("account", wireEncodeAccount(b, sizeof(b), MESSAGE_TYPE_ACCOUNT_ID, {1, 1}, version));
    add("character-id", wireEncodeCharacterId(b, sizeof(b), {5, 1}));
    add("bad-password", wireEncodeBadPw(b, sizeof(b)));
    add("not-in-world", wireEncodeNotInWorld(b, sizeof(b)));
    thingReleaseTexts(&pool, &hex);
    return out;
}

// Encodes into a 4096-byte scratch vector, then trims it to the byte count the writer returns.
static std::vector<u8> record(u32 version, Thing *thing, bool withPassword) {
    std::vector<u8> out(4096);
    SerDelizeContext w = serDelizeWriter(out.data(), out.size(), version);
    out.resize(thingSerDelizeV(&w, thing, withPassword));
    return out;
}

// Without exactly one argument it prints the usage and exits with status 2.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];
    // Must come before commands, messages or record, since all of them draw texts from this pool.
    stringChunkPoolInit(&pool);

    // fuzz_commands seeds carry no leading byte and only the server's data version.
    for (auto &[name, bytes] : commands(SERVER_DATA_VERSION))
        seed("fuzz_commands", name, bytes);

    // fuzz_messages: the first byte is the version, with bit 3 set for a command.
    for (u32 version = 0; version <= DATA_VERSION_MAX; version++) {
        // Each input is one version byte followed by the message. Commands get bit 3 as well:
        // version 1 gives 0x01 for a message and 1 | 8 = 0x09 for a command.
        for (auto &[name, bytes] : messages(version)) {
            std::vector<u8> input = {(u8)version};
            input.insert(input.end(), bytes.begin(), bytes.end());
            seed("fuzz_messages", name + "-v" + std::to_string(version), input);
        }
        for (auto &[name, bytes] : commands(version)) {
            std::vector<u8> input = {(u8)(version | 8)};
            input.insert(input.end(), bytes.begin(), bytes.end());
            seed("fuzz_messages", "command-" + name + "-v" + std::to_string(version), input);
        }
    }

    // fuzz_records: the first byte is the version, bit 2 "with the password", bit 3 a link.
    for (u32 version = 0; version <= DATA_VERSION_MAX; version++) {
        // The lead byte matches fuzz_records' reading: the hex gets the bare version, the account
        // gets version | 4 (version 3 gives 7), and the link gets version | 8.
        Thing hex = hexThing(), acct = account();
        std::string v = "-v" + std::to_string(version);
        std::vector<u8> input = {(u8)version};
        std::vector<u8> bytes = record(version, &hex, false);
        input.insert(input.end(), bytes.begin(), bytes.end());
        seed("fuzz_records", "hex" + v, input);
        input = {(u8)(version | 4)};
        bytes = record(version, &acct, true);
        input.insert(input.end(), bytes.begin(), bytes.end());
        seed("fuzz_records", "account-with-password" + v, input);
        Link link = memberLink();
        // A 64-byte scratch is resized to what the writer reports. The fuzz target expects every
        // link that reads to be LINK_RECORD_BYTES long.
        std::vector<u8> linkBytes(64);
        SerDelizeContext w = serDelizeWriter(linkBytes.data(), linkBytes.size(), version);
        linkBytes.resize(linkSerDelizeV(&w, &link));
        input = {(u8)(version | 8)};
        input.insert(input.end(), linkBytes.begin(), linkBytes.end());
        seed("fuzz_records", "link" + v, input);
        // Both things' texts go back each pass, so chunks do not pile up over the versions.
        thingReleaseTexts(&pool, &hex);
        thingReleaseTexts(&pool, &acct);
    }
    printf("%u seeds written under %s\n", written, root.c_str());
    return 0;
}
