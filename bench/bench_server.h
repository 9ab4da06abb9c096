// What the server benchmarks share: the hexwarden-server binary run as a child on a free loopback
// port, its log thrown away (or kept in a file), stopped at the end.
#pragma once

#include "base/base.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

struct ServerProc {
    pid_t pid = -1;
    u16 port = 0;
};

// The binary named by --server PATH, else the hexwarden-server next to this program's folder;
// empty (with a message) when there is none.
inline std::string benchServerBinary(int argc, char **argv) {
    std::string binary;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--server") == 0) binary = argv[i + 1];
    if (binary.empty()) {
        std::error_code ec;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        binary = (self.parent_path().parent_path() / "hexwarden-server").string();
    }
    if (access(binary.c_str(), X_OK) != 0) {
        fprintf(stderr, "server binary not found at %s (give --server PATH)\n", binary.c_str());
        return "";
    }
    return binary;
}

// Starts the server on `db` and waits (at most 20 s) for the port it listens on. Its log goes on
// to `logPath` when given, else nowhere, so that it never blocks on a full pipe.
inline bool startServer(const std::string &binary, const std::string &db, ServerProc *out,
                        const std::string &logPath = "") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server must not outlive a benchmark that dies halfway.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(binary.c_str(), binary.c_str(), "--db", db.c_str(), "--port", "0", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string log;
    const char *marker = "listening on 127.0.0.1:";
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        char buffer[1024];
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        log.append(buffer, (size_t)n);
        size_t at = log.find(marker);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            out->pid = pid;
            out->port = (u16)atoi(log.c_str() + at + strlen(marker));
            FILE *keep = logPath.empty() ? nullptr : fopen(logPath.c_str(), "w");
            int fd = fds[0];
            std::thread([fd, keep] {
                char sink[65536];
                ssize_t got;
                while ((got = read(fd, sink, sizeof(sink))) > 0)
                    if (keep) fwrite(sink, 1, (size_t)got, keep);
                if (keep) fclose(keep);
                close(fd);
            }).detach();
            return true;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// SIGTERM, then SIGKILL after 20 s.
inline void stopServer(ServerProc *s) {
    if (s->pid <= 0) return;
    kill(s->pid, SIGTERM);
    for (int i = 0; i < 2000; i++) {
        if (waitpid(s->pid, nullptr, WNOHANG) == s->pid) return;
        usleep(10000);
    }
    kill(s->pid, SIGKILL);
    waitpid(s->pid, nullptr, 0);
}
