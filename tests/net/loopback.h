// A small server on 127.0.0.1 for driving the client's sockets from inside the test program.
#pragma once

#include "net/net.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

struct LoopbackServer {
    int listener = -1;
    u16 port = 0;

    // Port 0 picks a free port; a given port is reused (for a server that comes back).
    explicit LoopbackServer(u16 wanted = 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a = loopback(wanted);
        if (bind(listener, (sockaddr *)&a, sizeof(a)) != 0 || listen(listener, 8) != 0) {
            close(listener);
            listener = -1;
            return;
        }
        socklen_t len = sizeof(a);
        getsockname(listener, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~LoopbackServer() {
        if (listener >= 0) close(listener);
    }
    int acceptOne() { return accept(listener, nullptr, nullptr); }

    static sockaddr_in loopback(u16 port) {
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
};

// Waits until the peer has read everything queued for it, so the next write arrives on its own.
inline void waitUntilRead(int readerSocket) {
    for (;;) {
        int pending = 0;
        if (ioctl(readerSocket, FIONREAD, &pending) != 0 || pending == 0) return;
        std::this_thread::yield();
    }
}

inline void writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return;
        done += (size_t)r;
    }
}

// Reads one frame; returns false when the stream ends first.
inline bool readFrame(int fd, std::string *payload) {
    u8 header[2];
    size_t got = 0;
    while (got < 2) {
        ssize_t r = recv(fd, header + got, 2 - got, 0);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    payload->assign(frameLengthRead(header), '\0');
    got = 0;
    while (got < payload->size()) {
        ssize_t r = recv(fd, payload->data() + got, payload->size() - got, 0);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}
