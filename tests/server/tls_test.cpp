// TLS between client and server: the server's own key and fingerprint, the client's trust on
// first use against the real server, clients of the other kind refused on both sides, handshakes
// held to the login deadline, and bad records that end only their own connection.
#include "harness.h"
#include "net/net.h"

#include <openssl/bio.h>

#include <atomic>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

std::string loggedFingerprint(ServerProcess *server) {
    const std::string mark = "certificate fingerprint (SHA-256) ";
    std::string log = server->logText();
    size_t at = log.find(mark);
    return at == std::string::npos ? "" : log.substr(at + mark.size(), 95);
}

class TlsTest : public ServerTest {
  protected:
    void SetUp() override {
        server.plaintext = false;
        ServerTest::SetUp();
    }
    // Waits, at most 10 s, for `count` lines that hold `text`.
    bool waitForLines(const char *text, size_t count) {
        for (int i = 0; i < 200; i++) {
            std::string log = server.logText();
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                n++;
            if (n >= count) return true;
            usleep(50000);
        }
        return false;
    }
};

// The client's own connection code, trusting through a known_servers file of the test's own.
struct RealClient {
    MultiClient client;
    TlsClient tls;
    std::atomic<u8> stop{0};

    RealClient(u16 port, const std::string &configHome, bool withTls, bool trustLoopback) {
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        client = netPrepareMultiClient(port, "127.0.0.1");
        if (withTls) {
            tlsClientInit(&tls, "127.0.0.1", port);
            tls.trustLoopback = trustLoopback;
            client.tls = &tls;
        }
    }
    ~RealClient() {
        if (client.tcp.ready) {
            if (client.tls) tlsClientEnd(client.tls);
            close(client.tcp.socket);
        }
        if (client.udp.socket >= 0) close(client.udp.socket);
        if (tls.context) SSL_CTX_free(tls.context);
    }
    // Connects, answering a trust question (if one comes) with `answer`.
    bool connect(u32 answer) {
        std::thread user([&] {
            while (tls.prompt.load() != TLS_PROMPT_ASK && stop.load() == 0)
                std::this_thread::yield();
            if (tls.prompt.load() == TLS_PROMPT_ASK) tls.answer = answer;
        });
        bool connected = netReconnectTCPClient(&client, &stop);
        stop = 1;
        user.join();
        stop = 0;
        return connected;
    }
};

} // namespace

// The server makes its key once, keeps it private, and shows one fingerprint everywhere: in its
// log, to `fingerprint`, and to a client's handshake; a full login works inside TLS.
TEST_F(TlsTest, TheServersOwnKeyIsKeptPrivateAndItsFingerprintIsTheOneClientsSee) {
    std::string logged = loggedFingerprint(&server);
    ASSERT_EQ(logged.size(), 95u) << server.logText();
    for (const char *file : {"tls-key.pem", "tls-certificate.pem"}) {
        struct stat st = {};
        ASSERT_EQ(stat(dir.file(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    TestClient c;
    c.tls = true;
    ASSERT_TRUE(c.connect(server.port));
    EXPECT_EQ(std::string(c.stream.fingerprint), logged);
    std::vector<Msg> answers = c.login("tess", "pw");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].m.kind, (u32)MESSAGE_TYPE_NEW_ACCOUNT_CREATED);

    std::string out;
    EXPECT_EQ(runServerBinary({"fingerprint", "--db", dbPath()}, &out), 0);
    EXPECT_EQ(out, logged + "\n");
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start(dbPath())) << server.logText();
    EXPECT_EQ(loggedFingerprint(&server), logged) << "the same key after a restart";
}

// A certificate and key given (from a CA, say) are used as they are: none is made.
TEST_F(TlsTest, AGivenCertificateIsUsedInsteadOfMakingOne) {
    std::string made = loggedFingerprint(&server);
    ASSERT_EQ(server.stop(), 0);
    mkdir(dir.file("given").c_str(), 0700);
    ASSERT_TRUE(server.start(dir.file("given/world.db"), {"--tls-cert", dir.file("tls-certificate.pem"),
                                                          "--tls-key", dir.file("tls-key.pem")}))
        << server.logText();
    EXPECT_EQ(loggedFingerprint(&server), made);
    struct stat st = {};
    EXPECT_NE(stat(dir.file("given/tls-key.pem").c_str(), &st), 0) << "no key of its own";
    TestClient c;
    c.tls = true;
    ASSERT_TRUE(c.connect(server.port));
    EXPECT_EQ(std::string(c.stream.fingerprint), made);
}

// Trust on first use, as the client does it: asked once, kept, then a changed key is refused with
// both fingerprints; loopback servers are trusted without asking unless told otherwise.
TEST_F(TlsTest, AServerIsTrustedOnceAndAChangedKeyIsRefused) {
    std::string config = dir.file("config");
    std::string known = config + "/hexwarden/known_servers";
    {
        RealClient left(server.port, config, true, false);
        EXPECT_FALSE(left.connect(TLS_ANSWER_LEAVE));
        EXPECT_EQ(left.client.tcp.failure.load(), (u32)NET_FAILURE_NOT_TRUSTED);
        struct stat st = {};
        EXPECT_NE(stat(known.c_str(), &st), 0) << "nothing kept for a server left";
    }
    {
        RealClient first(server.port, config, true, false);
        ASSERT_TRUE(first.connect(TLS_ANSWER_TRUST));
        EXPECT_STREQ(first.tls.fingerprint, loggedFingerprint(&server).c_str());
        struct stat st = {};
        ASSERT_EQ(stat(known.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {
        RealClient again(server.port, config, true, false);
        ASSERT_TRUE(again.connect(TLS_ANSWER_LEAVE)) << "known: not asked again";
    }
    std::string trusted = loggedFingerprint(&server);
    u16 port = server.port;
    ASSERT_EQ(server.stop(), 0);
    // Another server (another key) where the trusted one was.
    mkdir(dir.file("other").c_str(), 0700);
    ASSERT_TRUE(server.start(dir.file("other/world.db"), {"--port", std::to_string(port)}))
        << server.logText();
    ASSERT_NE(loggedFingerprint(&server), trusted);
    {
        RealClient changed(port, config, true, false);
        EXPECT_FALSE(changed.connect(TLS_ANSWER_TRUST));
        EXPECT_EQ(changed.client.tcp.failure.load(), (u32)NET_FAILURE_CHANGED);
        EXPECT_EQ(changed.tls.prompt.load(), (u32)TLS_PROMPT_CHANGED);
        EXPECT_STREQ(changed.tls.knownFingerprint, trusted.c_str());
        EXPECT_STREQ(changed.tls.fingerprint, loggedFingerprint(&server).c_str());
        EXPECT_TRUE(netFailureFinal(changed.client.tcp.failure.load()));
    }
    {
        RealClient loopback(port, dir.file("fresh"), true, true);
        EXPECT_TRUE(loopback.connect(TLS_ANSWER_LEAVE)) << "loopback is trusted without a word";
    }
}

// A plain client on a TLS server and a TLS client on a plain server: each side says so, in the
// log and in the client's failure, and nothing hangs.
TEST(TlsMismatchTest, AClientOfTheOtherKindIsRefusedOnBothSides) {
    struct Case {
        const char *name;
        bool serverPlain;
        const char *logged;
        u32 failure;
    } cases[] = {
        {"plain client, TLS server", false, "not TLS: a plain client (--plaintext) on a TLS server",
         NET_FAILURE_TLS_SERVER},
        {"TLS client, plain server", true, "TLS from a client, but the server runs with --plaintext",
         NET_FAILURE_PLAIN_SERVER},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        ServerProcess server;
        server.plaintext = k.serverPlain;
        ASSERT_TRUE(server.start(dir.file("world.db")));
        RealClient c(server.port, dir.file("config"), k.serverPlain, true);
        if (k.serverPlain) {
            EXPECT_FALSE(c.connect(TLS_ANSWER_NONE));
        } else {
            ASSERT_TRUE(c.connect(TLS_ANSWER_NONE));
            OutgoingMessage login = {};
            login.isTcp = true;
            login.socket = c.client.tcp.socket;
            std::vector<u8> payload = loginPayload("pat", "pw");
            login.length = (u16)payload.size();
            memcpy(login.inlinePayload, payload.data(), payload.size());
            ASSERT_EQ(sendTCPMessage(&login), (i32)payload.size());
            netInfiniteReadMultiClient(
                &c.client, &c.stop, [](u8 *, i32, sockaddr_in *, i32) { ADD_FAILURE() << "a message came"; });
            EXPECT_FALSE(c.client.tcp.ready);
        }
        EXPECT_EQ(c.client.tcp.failure.load(), k.failure);
        EXPECT_TRUE(server.waitForLog(k.logged)) << server.logText();
        EXPECT_EQ(server.stop(), 0);
    }
}

// The handshake counts against the login deadline: a peer that starts one and stops is dropped.
TEST_F(TlsTest, AStalledHandshakeIsDroppedAtTheLoginDeadline) {
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(server.start(dbPath(), {"--login-timeout", "0.5"}));
    TestClient stalled;
    stalled.tls = false;
    ASSERT_TRUE(stalled.connect(server.port));
    const u8 partialHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01};
    ASSERT_TRUE(stalled.sendRaw(partialHello, sizeof(partialHello)));
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_TRUE(server.waitForLog("it did not log in in time")) << server.logText();
}

// A record that does not decrypt (garbage, or one bit flipped in a sealed command) ends that
// connection, and only that one.
TEST_F(TlsTest, ABadRecordClosesOnlyItsConnection) {
    TestClient bystander;
    bystander.tls = true;
    connectAs(&bystander, "bystander");
    struct Case {
        const char *name;
        bool flipOneBit; // else bytes that are no record at all
    } cases[] = {{"garbage", false}, {"one bit flipped", true}};
    size_t closedSoFar = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestClient victim;
        victim.tls = true;
        connectAs(&victim, std::string("victim-") + (k.flipOneBit ? "flip" : "junk"));
        std::vector<u8> bytes(64, 0x17);
        if (k.flipOneBit) {
            // Sealed as the client would send it, then spoiled on the way.
            BIO *sealed = BIO_new(BIO_s_mem());
            BIO_up_ref(SSL_get_wbio(victim.stream.ssl));
            BIO *socketSide = SSL_get_wbio(victim.stream.ssl);
            SSL_set0_wbio(victim.stream.ssl, sealed);
            std::vector<u8> frame = {0, 9};
            std::vector<u8> get = getWorldPayload(ThingRef{0x7FFFFFFFu, 9});
            frame.insert(frame.end(), get.begin(), get.end());
            ASSERT_EQ(SSL_write(victim.stream.ssl, frame.data(), (int)frame.size()), (int)frame.size());
            char *data = nullptr;
            long n = BIO_get_mem_data(sealed, &data);
            bytes.assign((u8 *)data, (u8 *)data + n);
            bytes[bytes.size() / 2] ^= 0x10;
            SSL_set0_wbio(victim.stream.ssl, socketSide);
        }
        ASSERT_EQ(send(victim.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
        EXPECT_TRUE(victim.waitClosed());
        EXPECT_TRUE(waitForLines("closed: a bad TLS record", closedSoFar + 1)) << server.logText();
        closedSoFar++;
        EXPECT_TRUE(bystander.sync().empty()) << "the other connection is served on";
    }
    ASSERT_TRUE(server.running());
}
