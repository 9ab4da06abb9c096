// Sends to many sockets at once: every item gets exactly its own result, batched through the
// kernel's ring or one call each, and a socket that cannot take more never makes the call wait.
#include "server/send_batch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A connected loopback TCP pair; both ends close with it.
struct TcpPair {
    int sender = -1, receiver = -1;
    TcpPair() {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (bind(listener, (sockaddr *)&a, n) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, (sockaddr *)&a, &n) == 0) {
            receiver = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(receiver, (sockaddr *)&a, sizeof(a)) == 0)
                sender = accept(listener, nullptr, nullptr);
        }
        close(listener);
    }
    ~TcpPair() {
        if (sender >= 0) close(sender);
        if (receiver >= 0) close(receiver);
    }
    TcpPair(const TcpPair &) = delete;
    TcpPair &operator=(const TcpPair &) = delete;
    // Everything received so far, without waiting for more.
    std::vector<u8> drain() const {
        std::vector<u8> all;
        u8 buffer[65536];
        for (ssize_t got; (got = recv(receiver, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;)
            all.insert(all.end(), buffer, buffer + got);
        return all;
    }
};

std::vector<u8> bytes(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(seed + i * 7);
    return v;
}

// The two ways a batch goes: through io_uring (where the kernel gives one) and one call each.
struct Mode {
    const char *name;
    bool ring;
};
const Mode MODES[] = {{"ring", true}, {"one call each", false}};

class SendBatchTest : public ::testing::TestWithParam<Mode> {
  protected:
    SendBatcher batcher;
    void SetUp() override {
        const char *why = "";
        // Few entries, so that one batch of the tests below takes several rounds.
        if (GetParam().ring && !sendBatcherInit(&batcher, 4, &why))
            GTEST_SKIP() << "io_uring is not available here: " << why;
    }
    void TearDown() override { sendBatcherClose(&batcher); }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Modes, SendBatchTest, ::testing::ValuesIn(MODES), [](const auto &mode) {
    return std::string(mode.param.ring ? "Ring" : "OneCallEach");
});

// More sockets than the ring has entries, each with its own length: each gets its own bytes
// exactly once, and its result is their count.
TEST_P(SendBatchTest, EachSocketGetsItsOwnBytesOnce) {
    constexpr u32 COUNT = 10;
    std::vector<TcpPair> pairs(COUNT);
    std::vector<std::vector<u8>> data;
    std::vector<SendItem> items;
    for (u32 i = 0; i < COUNT; i++) {
        ASSERT_GE(pairs[i].sender, 0);
        data.push_back(bytes(1 + i * 300, (u8)i));
        items.push_back(SendItem{pairs[i].sender, data[i].data(), data[i].size()});
    }
    std::vector<i64> results(COUNT, 12345);
    sendBatcherRun(&batcher, items.data(), COUNT, results.data());
    for (u32 i = 0; i < COUNT; i++) {
        EXPECT_EQ(results[i], (i64)data[i].size()) << "socket " << i;
        // Loopback delivers within the call, but give it a moment under a loaded machine.
        std::vector<u8> got;
        for (int tries = 0; tries < 1000 && got.size() < data[i].size(); tries++) {
            std::vector<u8> more = pairs[i].drain();
            got.insert(got.end(), more.begin(), more.end());
            if (got.size() < data[i].size()) usleep(1000);
        }
        EXPECT_EQ(got, data[i]) << "socket " << i;
    }
}

// A socket whose reader stopped: the batch never waits for it, reports -EAGAIN once it is full,
// and the sockets beside it in the same batch are served as usual.
TEST_P(SendBatchTest, AFullSocketSaysSoWithoutHoldingUpTheOthers) {
    TcpPair stuck, beside;
    ASSERT_GE(stuck.sender, 0);
    ASSERT_GE(beside.sender, 0);
    std::vector<u8> chunk = bytes(64 << 10, 3), small = bytes(100, 9);
    size_t accepted = 0;
    i64 last = 0;
    for (int round = 0; round < 10000 && last != -EAGAIN; round++) {
        SendItem items[] = {{stuck.sender, chunk.data(), chunk.size()},
                            {beside.sender, small.data(), small.size()}};
        i64 results[2] = {0, 0};
        sendBatcherRun(&batcher, items, 2, results);
        last = results[0];
        ASSERT_TRUE(last > 0 || last == -EAGAIN) << last;
        if (last > 0) accepted += (size_t)last;
        ASSERT_EQ(results[1], (i64)small.size());
        beside.drain();
    }
    EXPECT_EQ(last, -EAGAIN);
    // What it said it took is what the reader finds, no more.
    size_t read = 0;
    for (int tries = 0; tries < 1000 && read < accepted; tries++) {
        read += stuck.drain().size();
        if (read < accepted) usleep(1000);
    }
    EXPECT_EQ(read, accepted);
}

// A peer that has gone: an error for that socket alone, and no SIGPIPE for the process.
TEST_P(SendBatchTest, AGonePeerIsAnErrorForItsSocketOnly) {
    TcpPair gone, fine;
    ASSERT_GE(gone.sender, 0);
    // Closing with unread data resets the connection.
    std::vector<u8> data = bytes(1000, 1);
    ASSERT_EQ(send(gone.sender, data.data(), data.size(), 0), (ssize_t)data.size());
    close(gone.receiver);
    gone.receiver = -1;
    // The reset may come back after the first send of the batch has gone; by the third it has.
    i64 results[2] = {0, 0};
    for (int round = 0; round < 3 && results[0] >= 0; round++) {
        SendItem items[] = {{gone.sender, data.data(), data.size()}, {fine.sender, data.data(), data.size()}};
        sendBatcherRun(&batcher, items, 2, results);
        EXPECT_EQ(results[1], (i64)data.size());
    }
    EXPECT_TRUE(results[0] == -ECONNRESET || results[0] == -EPIPE) << results[0];
}
