#include "app/preferences.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char MOVE_SPEEDS_FILE[] = "move_speeds";
// Lines beyond this many are dropped oldest first: the file stays small however many worlds.
constexpr size_t MOVE_SPEEDS_KEPT = 1000;

// The folder, made on the way when `make`; empty when there is no home to put it in.
std::string _folder(bool make) {
    char folder[900];
    if (!osUserConfigFolder(folder, sizeof(folder))) return "";
    if (make) {
        // Its parent first: ~/.config may not exist yet.
        mkdir(std::string(folder, strrchr(folder, '/') - folder).c_str(), 0700);
        mkdir(folder, 0700);
    }
    return folder;
}

// A line is "<world id> <world generation> <speed> <server>": the server last, since an address
// may hold anything but a line feed.
struct SpeedLine {
    u32 id, generation;
    u32 speed;
    std::string server;
};

std::vector<SpeedLine> _read() {
    std::vector<SpeedLine> lines;
    std::string folder = _folder(false);
    if (folder.empty()) return lines;
    FILE *f = fopen((folder + "/" + MOVE_SPEEDS_FILE).c_str(), "r");
    if (!f) return lines;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), f)) {
        SpeedLine line{};
        int used = 0;
        if (sscanf(buffer, "%" SCNu32 " %" SCNu32 " %" SCNu32 " %n", &line.id, &line.generation, &line.speed,
                   &used) != 3 ||
            line.speed > 255)
            continue; // a damaged line is forgotten, not fatal
        line.server = buffer + used;
        while (!line.server.empty() && line.server.back() == '\n')
            line.server.pop_back();
        lines.push_back(line);
    }
    fclose(f);
    return lines;
}

bool _same(const SpeedLine &line, const char *server, ThingRef world) {
    return line.id == world.id && line.generation == world.generation && line.server == server;
}

} // namespace

u8 prefsMoveSpeed(const char *server, ThingRef world) {
    if (!server[0]) return 0;
    for (const SpeedLine &line : _read())
        if (_same(line, server, world)) return (u8)line.speed;
    return 0;
}

void prefsSetMoveSpeed(const char *server, ThingRef world, u8 speed) {
    if (!server[0] || strchr(server, '\n')) return;
    std::vector<SpeedLine> lines = _read();
    std::vector<SpeedLine> kept;
    for (const SpeedLine &line : lines)
        if (!_same(line, server, world)) kept.push_back(line);
    kept.push_back(SpeedLine{world.id, world.generation, speed, server});
    if (kept.size() > MOVE_SPEEDS_KEPT) kept.erase(kept.begin(), kept.end() - MOVE_SPEEDS_KEPT);

    std::string folder = _folder(true);
    if (folder.empty()) return;
    std::string path = folder + "/" + MOVE_SPEEDS_FILE;
    std::string temporary = path + ".new";
    // Written aside and renamed over: a crash mid-write leaves the old file whole.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        printf("could not keep the move speed in %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    for (const SpeedLine &line : kept)
        fprintf(f, "%" PRIu32 " %" PRIu32 " %" PRIu32 " %s\n", line.id, line.generation, line.speed,
                line.server.c_str());
    bool written = fflush(f) == 0 && fsync(fileno(f)) == 0;
    written = fclose(f) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        printf("could not keep the move speed in %s: %s\n", path.c_str(), strerror(errno));
        unlink(temporary.c_str());
    }
}
