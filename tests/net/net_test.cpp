/*
 * Tests the client networking layer against a loopback server. In these tests, TCP frames carry a
 * two-byte big-endian length prefix, and the read loop runs on its own thread in ReadLoopTest. The
 * loop must reassemble frames across any segment boundaries and pass each payload to a handler.
 * The recording handler appends to a global list under a mutex that the loop thread and the test
 * thread share, and tests index that list directly only after joining the loop. Further cases
 * cover datagram filtering and truncation, inline and external send buffers, connecting,
 * reconnecting without descriptor leaks, and parsing a server list.
 */
#include "net/loopback.h"
#include "net/net.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// One handler call as the test saw it. The length is kept apart from the payload because a
// non-positive length is stored as an empty payload.
struct Received {
    std::string payload;
    i32 length;
    sockaddr_in sender;
    i32 socket;
};

// The loop thread appends while the test thread polls, so accesses made while a loop may be
// running take received_mutex.
std::mutex received_mutex;
std::vector<Received> received;

// The bytes are copied into a string so the record does not depend on the handler's buffer once
// the call returns.
void recordingHandler(u8 *payload, i32 length, sockaddr_in *sender, i32 socket) {
    std::lock_guard<std::mutex> lock(received_mutex);
    received.push_back(
        {std::string((char *)payload, length > 0 ? (size_t)length : 0), length, *sender, socket});
}

// Marks the end of a read among the handled payloads.
void recordingDone() {
    // The marker has length -2, socket -1 and payload "<done>", so receivedPayloads shows where
    // each read's frames end.
    std::lock_guard<std::mutex> lock(received_mutex);
    received.push_back({"<done>", -2, {}, -1});
}

// Returns a copy taken under the lock, so a test can poll while the loop is still appending.
std::vector<std::string> receivedPayloads() {
    std::lock_guard<std::mutex> lock(received_mutex);
    std::vector<std::string> out;
    for (const Received &r : received)
        out.push_back(r.payload);
    return out;
}

size_t receivedCount() {
    std::lock_guard<std::mutex> lock(received_mutex);
    return received.size();
}

// The count includes the directory stream's own descriptor and the . and .. entries. Tests only
// compare two counts, so these extras cancel out.
int openDescriptorCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// fcntl with F_GETFD returns -1 for a descriptor that is not open.
bool descriptorOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Builds raw bytes from small integers, mostly for length prefixes: bytes({0, 5}) is the header of
// a 5-byte payload, high byte first.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back((char)v);
    return s;
}

// A connected client and the server's end of its connection, with the read loop on its own thread.
class ReadLoopTest : public ::testing::Test {
  protected:
    // One server lasts for the fixture's lifetime. Each SetUp connects a new client to it and
    // accepts the server's end as peer.
    LoopbackServer server;
    MultiClient client;
    int peer = -1;
    std::atomic<u8> stop{0};
    std::thread loop;

    void SetUp() override {
        // Cleared before connecting, so each case sees only its own records, including cases that
        // rerun TearDown and SetUp in a loop.
        received.clear();
        ASSERT_GE(server.listener, 0);
        client = netCreateMultiClient(server.port, "127.0.0.1");
        ASSERT_TRUE(client.tcp.ready);
        ASSERT_TRUE(client.udp.ready);
        peer = server.acceptOne();
        ASSERT_GE(peer, 0);
    }
    // The peer is closed before the join so a running loop sees the hang-up and the join can
    // return.
    void TearDown() override {
        if (peer >= 0) close(peer);
        if (loop.joinable()) loop.join();
        if (client.udp.socket >= 0) close(client.udp.socket);
    }
    void startLoop() {
        loop = std::thread([this] { netInfiniteReadMultiClient(&client, &stop, recordingHandler); });
    }
    // Sends each segment only once the client has read everything before it.
    void sendSegments(const std::vector<std::string> &segments) {
        for (const std::string &segment : segments) {
            writeAll(peer, segment);
            // Once the client socket has no unread bytes, the loop has taken this segment in its
            // own read. The next write then arrives separately, which forces the segment boundary
            // the case describes.
            waitUntilRead(client.tcp.socket);
        }
    }
    void hangUp() {
        close(peer);
        peer = -1;
        loop.join();
    }
};

TEST_F(ReadLoopTest, FramesAreReassembledWhateverTheSegmentBoundaries) {
    struct Case {
        const char *name;
        std::vector<std::string> segments;
        std::vector<std::string> messages;
    };
    // 65535 is the largest length two bytes hold. The bytes i * 7 vary, so a misplaced chunk would
    // change the content.
    std::string big(65535, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7);
    // More frames than one read takes, so that a partial frame waits at the end of the read-ahead.
    std::string burst;
    std::vector<std::string> burstMessages;
    for (u32 i = 0; i < 3000; i++) {
        // Payloads run from 9 bytes ("message 0") to 8 + 4 + 89 = 101. All are under 256, so the
        // header's high byte is 0 and the low byte is the length.
        std::string payload = "message " + std::to_string(i) + std::string(i % 90, 'x');
        burst += bytes({0, (u8)payload.size()}) + payload;
        burstMessages.push_back(payload);
    }
    burstMessages.push_back(big);
    std::vector<Case> cases = {
        {"one frame", {bytes({0, 5}) + "hello"}, {"hello"}},
        {"two frames in one segment", {bytes({0, 3}) + "abc" + bytes({0, 2}) + "de"}, {"abc", "de"}},
        {"length bytes split", {bytes({0}), bytes({3}) + "xyz"}, {"xyz"}},
        {"payload split", {bytes({0, 4}) + "ab", "cd"}, {"abcd"}},
        {"frame ends inside the next segment",
         {bytes({0, 1}) + "p" + bytes({0}), bytes({2}) + "qr"},
         {"p", "qr"}},
        {"largest frame", {bytes({0xFF, 0xFF}) + big.substr(0, 30000), big.substr(30000)}, {big}},
        {"a burst, then the largest frame split",
         {burst + bytes({0xFF, 0xFF}) + big.substr(0, 100), big.substr(100)},
         burstMessages},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown followed by SetUp gives each case a fresh connection, a fresh loop and an empty
        // record list.
        TearDown();
        SetUp();
        startLoop();
        sendSegments(c.segments);
        hangUp();
        // The exact count allows no extra handler calls. Each record must name the client's TCP
        // socket and carry the server's port as its sender.
        ASSERT_EQ(received.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); i++) {
            EXPECT_EQ(received[i].payload, c.messages[i]);
            EXPECT_EQ(received[i].length, (i32)c.messages[i].size());
            EXPECT_EQ(received[i].socket, client.tcp.socket.load());
            EXPECT_EQ(ntohs(received[i].sender.sin_port), server.port);
        }
    }
}

// What the handler gathers is passed on after each read's frames, before the loop waits for more,
// and before it returns: also when the frame that ends the connection follows others in one read.
TEST_F(ReadLoopTest, EachReadsFramesAreFollowedByDoneAlsoBeforeTheLoopReturns) {
    // Started with recordingDone as well, so "<done>" markers are interleaved with the payloads.
    loop =
        std::thread([this] { netInfiniteReadMultiClient(&client, &stop, recordingHandler, recordingDone); });
    writeAll(peer, bytes({0, 1}) + "a" + bytes({0, 1}) + "b");
    // Polls for up to about 10 s (10000 x 1 ms) until "a", "b" and at least one marker have
    // arrived.
    for (u32 i = 0; i < 10000 && receivedPayloads().size() < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> got = receivedPayloads();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got.back(), "<done>") << "the loop waits for more only after passing on what it read";
    // The {0, 0} header is a zero-length frame, which ends the loop without the peer closing, so
    // the join returns.
    writeAll(peer, bytes({0, 1}) + "c" + bytes({0, 0}));
    loop.join();
    got = receivedPayloads();
    std::vector<std::string> payloads;
    for (const std::string &p : got)
        if (p != "<done>") payloads.push_back(p);
    EXPECT_EQ(payloads, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(got.back(), "<done>") << "the frame before the connection's end is passed on too";
    EXPECT_FALSE(client.tcp.ready);
}

TEST_F(ReadLoopTest, HangUpOrZeroLengthFrameClosesOnlyTheTcpSide) {
    struct Case {
        const char *name;
        std::string lastBytes;
        bool closePeer;
    } cases[] = {
        {"hang-up", "", true},
        {"hang-up inside a frame", bytes({0, 9}) + "abc", true},
        {"zero-length frame, more data behind it", bytes({0, 0, 0, 1}) + "z", false},
    };
    // Each case first delivers one complete "ok" frame. Then comes either a plain hang-up, a
    // hang-up after only 3 of 9 announced bytes, or a zero-length frame followed by a complete
    // 1-byte frame. In every case only "ok" may reach the handler.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startLoop();
        sendSegments({bytes({0, 2}) + "ok"});
        writeAll(peer, c.lastBytes);
        if (c.closePeer) {
            hangUp();
        } else {
            loop.join(); // the zero-length frame alone must end the loop
        }
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].payload, "ok");
        EXPECT_FALSE(client.tcp.ready);
        // The loop closes its TCP descriptor but leaves the UDP one open.
        EXPECT_FALSE(descriptorOpen(client.tcp.socket));
        EXPECT_TRUE(descriptorOpen(client.udp.socket));
    }
}

TEST_F(ReadLoopTest, DatagramsAreTakenOnlyFromTheServer) {
    // The server's datagrams come from its own address and port.
    int serverUdp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in serverEnd = LoopbackServer::loopback(server.port);
    ASSERT_EQ(bind(serverUdp, (sockaddr *)&serverEnd, sizeof(serverEnd)), 0);
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 gives the stranger an ephemeral port that differs from the server's.
    sockaddr_in strangerEnd = LoopbackServer::loopback(0);
    ASSERT_EQ(bind(stranger, (sockaddr *)&strangerEnd, sizeof(strangerEnd)), 0);
    sockaddr_in clientEnd = LoopbackServer::loopback(client.udp.localPort);
    EXPECT_NE(client.udp.localPort, 0);

    // The loop reports a dropped datagram on stdout, and capturing stdout lets the test check that
    // report.
    testing::internal::CaptureStdout();
    startLoop();
    std::string forged(40, 'F');
    std::string genuine(508, 'G');
    // The distinct last byte makes the comparison below catch a payload cut short.
    genuine[507] = 'E';
    sendto(stranger, forged.data(), forged.size(), 0, (sockaddr *)&clientEnd, sizeof(clientEnd));
    sendto(serverUdp, genuine.data(), genuine.size(), 0, (sockaddr *)&clientEnd, sizeof(clientEnd));
    // Datagrams on one socket are read in order: once the genuine one is in, the forged one was seen.
    while (receivedCount() < 1)
        std::this_thread::yield();
    hangUp();
    fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].payload, genuine);
    EXPECT_EQ(received[0].socket, client.udp.socket);
    EXPECT_EQ(ntohs(received[0].sender.sin_port), server.port);
    // The report must give the dropped datagram's size, 40, and the address it came from.
    EXPECT_NE(log.find("dropped a datagram of 40 bytes from 127.0.0.1:"), std::string::npos) << log;
    close(serverUdp);
    close(stranger);
}

// A datagram is read with a 508-byte buffer: a longer one reaches the handler cut to 508 bytes, and
// an empty one still reaches it (with length 0) so that it is reported rather than lost.
TEST_F(ReadLoopTest, DatagramsReachTheHandlerAtMost508BytesLong) {
    int serverUdp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in serverEnd = LoopbackServer::loopback(server.port);
    ASSERT_EQ(bind(serverUdp, (sockaddr *)&serverEnd, sizeof(serverEnd)), 0);
    sockaddr_in clientEnd = LoopbackServer::loopback(client.udp.localPort);
    // The lengths sit around the 508-byte buffer: 0 and 1 pass unchanged, 508 fits exactly, and
    // 509 and 1400 are cut to 508.
    struct Case {
        size_t sent;
        i32 handed;
    } cases[] = {{0, 0}, {1, 1}, {508, 508}, {509, 508}, {1400, 508}};
    // A repeating alphabet, so each cut payload must equal the leading bytes of the same string.
    std::string all;
    for (size_t i = 0; i < 1400; i++)
        all.push_back((char)('a' + i % 26));

    startLoop();
    for (const Case &c : cases)
        sendto(serverUdp, all.data(), c.sent, 0, (sockaddr *)&clientEnd, sizeof(clientEnd));
    // Waits for one record per datagram, the empty one included. The records are then checked in
    // the order the datagrams were sent.
    while (receivedCount() < std::size(cases))
        std::this_thread::yield();
    hangUp();

    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].sent);
        EXPECT_EQ(received[i].length, cases[i].handed);
        EXPECT_EQ(received[i].payload, all.substr(0, (size_t)cases[i].handed));
        EXPECT_EQ(received[i].socket, client.udp.socket);
    }
    close(serverUdp);
}

TEST_F(ReadLoopTest, StopFlagAlreadySetReturnsAtOnce) {
    // The stop flag is set before the loop starts, so the loop must return without reading
    // anything.
    stop = 1;
    startLoop();
    loop.join();
    EXPECT_EQ(received.size(), 0u);
    EXPECT_TRUE(client.tcp.ready); // stopping is not a failure
}

// Reuses the connected client and peer without starting the read loop, so each test reads the peer
// end itself.
class SendTest : public ReadLoopTest {};

TEST_F(SendTest, PayloadsUpTo508BytesTravelInlineLargerOnesExternally) {
    struct Case {
        u16 length;
        bool external;
    } cases[] = {{1, false}, {508, false}, {509, true}, {65535, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Up to 508 bytes the payload sits in inlinePayload with external null. Above 508 it comes
        // from external, while inlinePayload is filled with 'X' bytes that must not appear in the
        // frame.
        std::vector<u8> outside(c.length);
        OutgoingMessage m;
        memset(&m, 0, sizeof(m));
        m.isTcp = true;
        m.length = c.length;
        m.socket = client.tcp.socket;
        std::string expected(c.length, '\0');
        // i % 251 + 1 runs from 1 to 251 and is never 0, so a zeroed or unsent region would not
        // match.
        for (u32 i = 0; i < c.length; i++)
            expected[i] = (char)(i % 251 + 1);
        if (c.external) {
            memcpy(outside.data(), expected.data(), c.length);
            memset(m.inlinePayload, 'X', sizeof(m.inlinePayload)); // must not be sent
            m.external = outside.data();
        } else {
            memcpy(m.inlinePayload, expected.data(), c.length);
            m.external = nullptr; // must not be touched
        }
        std::string got;
        // The frame is read on another thread while sendTCPMessage runs. The return value must
        // equal the payload length alone, without the 2 header bytes.
        std::thread reader([&] { readFrame(peer, &got); });
        EXPECT_EQ(sendTCPMessage(&m), (i32)c.length);
        reader.join();
        EXPECT_EQ(got, expected);
    }
}

TEST_F(SendTest, FrameLengthIsBigEndian) {
    OutgoingMessage m;
    memset(&m, 0, sizeof(m));
    m.isTcp = true;
    m.length = 0x0102;
    m.socket = client.tcp.socket;
    std::vector<u8> outside(0x0102, 0xAB);
    m.external = outside.data();
    // 0x0102 = 258 must go out as header bytes 0x01 then 0x02, high byte first.
    ASSERT_EQ(sendTCPMessage(&m), 0x0102);
    u8 header[2];
    ASSERT_EQ(recv(peer, header, 2, MSG_WAITALL), 2);
    EXPECT_EQ(header[0], 0x01);
    EXPECT_EQ(header[1], 0x02);
}

TEST_F(SendTest, SendOnAShutConnectionFails) {
    // With the write side shut, both the framed send and the plain sendall return -1.
    shutdown(client.tcp.socket, SHUT_WR);
    OutgoingMessage m;
    memset(&m, 0, sizeof(m));
    m.isTcp = true;
    m.length = 3;
    m.socket = client.tcp.socket;
    EXPECT_EQ(sendTCPMessage(&m), -1);
    EXPECT_EQ(sendall(client.tcp.socket, (const u8 *)"abc", 3), -1);
}

TEST_F(SendTest, DatagramGoesOutWholeAndUnframed) {
    int serverUdp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in serverEnd = LoopbackServer::loopback(server.port);
    ASSERT_EQ(bind(serverUdp, (sockaddr *)&serverEnd, sizeof(serverEnd)), 0);
    std::string payload = "datagram";
    // Both UDP senders return the byte count. The server socket then receives exactly 8 and 2
    // bytes, with no length prefix added.
    EXPECT_EQ(sendUDPu8List(client.udp.socket, &client.udp.serverAddress, (const u8 *)payload.data(),
                            (u32)payload.size()),
              (i32)payload.size());
    EXPECT_EQ(sendallto(client.udp.socket, (const u8 *)"xy", 2, &client.udp.serverAddress), 2);
    char buffer[64];
    EXPECT_EQ(recv(serverUdp, buffer, sizeof(buffer), 0), (ssize_t)payload.size());
    EXPECT_EQ(std::string(buffer, payload.size()), payload);
    EXPECT_EQ(recv(serverUdp, buffer, sizeof(buffer), 0), 2);
    close(serverUdp);
}

TEST(NetConnectTest, OpeningReportsWhetherTheServerAnswered) {
    LoopbackServer server;
    TcpClient up = netCreateTCPClient(server.port, nullptr); // null means the local host
    EXPECT_TRUE(up.ready);
    EXPECT_EQ(up.serverAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(up.serverAddress.sin_port), server.port);
    close(up.socket);

    u16 closedPort = server.port;
    // With the listener closed, connecting to its port is refused. An unparsable host name fails
    // as well.
    close(server.listener);
    server.listener = -1;
    TcpClient refused = netCreateTCPClient(closedPort, "127.0.0.1");
    EXPECT_FALSE(refused.ready);
    close(refused.socket);

    TcpClient nonsense = netCreateTCPClient(closedPort, "not an address");
    EXPECT_FALSE(nonsense.ready);
    close(nonsense.socket);

    UdpClient udp = netCreateUDPClient(closedPort, "127.0.0.1");
    EXPECT_TRUE(udp.ready); // binding needs no server
    EXPECT_NE(udp.localPort, 0);
    close(udp.socket);
}

TEST(NetConnectTest, FailedReconnectsLeakNoDescriptorsAndALaterOneSucceeds) {
    u16 port;
    MultiClient client;
    {
        // The first server exists only inside this block, so once it is gone every reconnect to
        // its port fails.
        LoopbackServer first;
        port = first.port;
        client = netCreateMultiClient(port, "127.0.0.1");
        ASSERT_TRUE(client.tcp.ready);
        EXPECT_EQ(client.tcp.connections, 1u);
    }
    close(client.tcp.socket);
    client.tcp.ready = false;

    // Fifty failed attempts must leave the descriptor count unchanged and the connections counter
    // at 1.
    int before = openDescriptorCount();
    for (int i = 0; i < 50; i++)
        EXPECT_FALSE(netReconnectTCPClient(&client));
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_FALSE(client.tcp.ready);
    EXPECT_EQ(client.tcp.connections, 1u); // failed attempts are not connections

    // A new server binds the same port, which SO_REUSEADDR in LoopbackServer allows.
    LoopbackServer back(port);
    ASSERT_GE(back.listener, 0);
    EXPECT_TRUE(netReconnectTCPClient(&client));
    EXPECT_TRUE(client.tcp.ready);
    EXPECT_EQ(client.tcp.connections, 2u);
    int peer = back.acceptOne();
    ASSERT_GE(peer, 0);
    writeAll(peer, bytes({0, 2}) + "hi");
    u8 buffer[MAX_PAYLOAD_LEN];
    // netRecvMessage returns the payload length, 2 for "hi", and returns 0 once the peer has
    // closed.
    EXPECT_EQ(netRecvMessage(client.tcp.socket, buffer), 2);
    EXPECT_EQ(memcmp(buffer, "hi", 2), 0);
    close(peer);
    EXPECT_EQ(netRecvMessage(client.tcp.socket, buffer), 0);
    close(client.tcp.socket);
    close(client.udp.socket);
}

// The client's server field: one address or a list of servers sharing a database.
TEST(NetServerListTest, EachEntryKeepsItsPortOrTakesTheDefault) {
    struct Case {
        const char *list;
        std::vector<std::pair<std::string, u16>> servers;
        const char *error = ""; // the first entry refused, and why
    } cases[] = {
        {"10.0.0.1", {{"10.0.0.1", 7777}}},
        {"10.0.0.1:9000", {{"10.0.0.1", 9000}}},
        {"host1:7000,host2", {{"host1", 7000}, {"host2", 7777}}},
        {" a:1 , b:2 ,, c ", {{"a", 1}, {"b", 2}, {"c", 7777}}},
        {"", {}},
        {"1,2,3,4,5,6,7,8,9",
         {{"1", 7777},
          {"2", 7777},
          {"3", 7777},
          {"4", 7777},
          {"5", 7777},
          {"6", 7777},
          {"7", 7777},
          {"8", 7777}},
         "'9': more servers than a list holds"},
        // A port that is not read whole is refused, never taken as 0 or as its leading digits.
        {"a:abc,b", {{"b", 7777}}, "'a:abc': the port is not a number from 1 to 65535"},
        {"a:70000", {}, "'a:70000': the port is not a number from 1 to 65535"},
        {"a:0", {}, "'a:0': the port is not a number from 1 to 65535"},
        {"a:12x", {}, "'a:12x': the port is not a number from 1 to 65535"},
        {"a:", {}, "'a:': the port is not a number from 1 to 65535"},
        {"a:-1", {}, "'a:-1': the port is not a number from 1 to 65535"},
        {":7000,b:1", {{"b", 1}}, "':7000': no host name, or one too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        NetServer servers[NET_MAX_SERVERS];
        char error[320];
        // Entries without a port take the default 7777. Spaces around entries are trimmed and
        // empty entries are skipped. A refused entry is left out while later ones are still read,
        // as "a:abc,b" shows. error names only the first refused entry and is empty when none is
        // refused. The nine-entry case keeps eight, the capacity passed here.
        u32 n = netParseServers(c.list, 7777, servers, NET_MAX_SERVERS, error, sizeof(error));
        EXPECT_STREQ(error, c.error);
        ASSERT_EQ(n, c.servers.size());
        for (u32 i = 0; i < n; i++) {
            EXPECT_EQ(servers[i].host, c.servers[i].first);
            EXPECT_EQ(servers[i].port, c.servers[i].second);
        }
    }
}

// A server of the list that cannot be reached is followed by the next, in the same attempt; with
// none reachable each is tried once and the attempt fails as with one.
TEST(NetConnectTest, AnUnreachableServerIsFollowedByTheNextOfTheList) {
    // closedPort had a listener that is now gone, so connecting there is refused.
    u16 closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.port;
    }
    LoopbackServer live;
    std::string list = "127.0.0.1:" + std::to_string(closedPort) + ",127.0.0.1:" + std::to_string(live.port);
    MultiClient client = netPrepareMultiClient(7777, list.c_str());
    ASSERT_EQ(client.tcp.serverCount, 2u);
    // Entry 0 is refused and entry 1 succeeds within one call, so serverIndex is 1 and the stored
    // address holds the live port.
    EXPECT_TRUE(netReconnectTCPClient(&client));
    EXPECT_EQ(client.tcp.serverIndex, 1u);
    EXPECT_EQ(ntohs(client.tcp.serverAddress.sin_port), live.port);
    int peer = live.acceptOne();
    EXPECT_GE(peer, 0);
    close(peer);
    close(client.tcp.socket);

    std::string none = "127.0.0.1:" + std::to_string(closedPort) + ",127.0.0.1:" + std::to_string(closedPort);
    MultiClient stranded = netPrepareMultiClient(7777, none.c_str());
    int before = openDescriptorCount();
    // With both entries closed, the call fails with NET_FAILURE_UNREACHABLE and serverIndex ends
    // on the last entry tried. No descriptor is left open.
    EXPECT_FALSE(netReconnectTCPClient(&stranded));
    EXPECT_EQ(stranded.tcp.failure.load(), (u32)NET_FAILURE_UNREACHABLE);
    EXPECT_EQ(stranded.tcp.serverIndex, 1u);
    EXPECT_EQ(openDescriptorCount(), before);
    close(client.udp.socket);
    close(stranded.udp.socket);
}

TEST(NetFrameTest, LengthPrefixRoundTripsBigEndian) {
    struct Case {
        u16 length;
        u8 hi, lo;
    } cases[] = {{0, 0, 0}, {5, 0, 5}, {508, 0x01, 0xFC}, {509, 0x01, 0xFD}, {65535, 0xFF, 0xFF}};
    // 508 is 0x01FC (1 x 256 + 252) and 509 is 0x01FD. Writing puts the high byte first, and
    // reading the two bytes back gives the same length.
    for (const Case &c : cases) {
        u8 out[2];
        frameLengthWrite(out, c.length);
        EXPECT_EQ(out[0], c.hi);
        EXPECT_EQ(out[1], c.lo);
        EXPECT_EQ(frameLengthRead(out), c.length);
    }
}

} // namespace
