// The command line and start-up failures of hexwarden-server.
#include "harness.h"

// Each case runs the binary with its arguments, then checks the exit status and looks for the
// expected text in the combined output: status 0 for --help and 2 for any argument the parser
// refuses.
TEST(CommandLine, HelpAndBadArguments) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    // Several cases repeat --help because each one checks a single substring of the same help
    // text; a missing value (--port alone) and an out-of-range one (70000, -1) fail the same way
    // as an unknown flag.
    std::vector<Case> cases = {
        {{"--help"}, 0, "usage: hexwarden-server [--db PATH] [--listen ADDR] [--port N]"},
        {{"--port", "70000"}, 2, "bad argument '--port'"},
        {{"--port", "-1"}, 2, "bad argument '--port'"},
        {{"--port"}, 2, "bad argument '--port'"},
        {{"--db"}, 2, "bad argument '--db'"},
        {{"--frobnicate"}, 2, "bad argument '--frobnicate'"},
        // Every limit is in the help, and a value out of its range is refused.
        {{"--help"}, 0, "--max-worlds-per-account N"},
        {{"--help"}, 0, "--login-backoff-max S"},
        {{"--max-text-bytes", "8193"}, 2, "bad argument '--max-text-bytes'"},
        {{"--max-connections", "2.5"}, 2, "bad argument '--max-connections'"},
        {{"--login-timeout", "0"}, 2, "bad argument '--login-timeout'"},
        {{"--max-output-total", "lots"}, 2, "bad argument '--max-output-total'"},
        {{"--hash-threads"}, 2, "bad argument '--hash-threads'"},
        // TLS: its options in the help, and the fingerprint subcommand takes only --db.
        {{"--help"}, 0, "--tls-cert PATH"},
        {{"--help"}, 0, "--plaintext"},
        {{"--help"}, 0, "hexwarden-server fingerprint --db PATH"},
        {{"--tls-key"}, 2, "--tls-key"},
        {{"fingerprint", "--port", "1"}, 2, "usage: hexwarden-server fingerprint --db PATH"},
    };
    for (const Case &k : cases) {
        std::string out;
        // Streaming k.args[0] names the failing case; every case has at least one argument, so the
        // index is in range.
        EXPECT_EQ(runServerBinary(k.args, &out), k.status) << k.args[0];
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
    }
}

// Here the arguments parse, but opening the database, the address, the port or TLS then fails, and
// the exit status is 1 rather than the 2 of a refused argument.
TEST(CommandLine, StartUpFailuresExitWithOne) {
    TempDir dir;
    ServerProcess holder;
    // A running server holds a port so that the third case can ask for that same port and be
    // refused.
    ASSERT_TRUE(holder.start(dir.file("held.db")));
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // Each case uses its own database file; a missing parent folder makes opening fail, and a
    // certificate given without its key is refused.
    std::vector<Case> cases = {
        {{"--db", dir.file("missing/folder/x.db"), "--port", "0"}, "cannot open database"},
        {{"--db", dir.file("a.db"), "--listen", "not-an-address", "--port", "0"}, "not an IP address"},
        {{"--db", dir.file("b.db"), "--port", std::to_string(holder.port)}, "cannot listen on 127.0.0.1"},
        {{"--db", dir.file("c.db"), "--port", "0", "--tls-cert", dir.file("tls-certificate.pem")},
         "--tls-cert and --tls-key go together"},
        {{"--db", dir.file("d.db"), "--port", "0", "--tls-cert", dir.file("none.pem"), "--tls-key",
          dir.file("none.pem")},
         "cannot start TLS: cannot use"},
    };
    for (const Case &k : cases) {
        std::string out;
        EXPECT_EQ(runServerBinary(k.args, &out), 1) << k.says;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
    }
    // Stopping the holder last shows the failed starts left it running: a clean SIGTERM exit
    // returns 0.
    EXPECT_EQ(holder.stop(), 0);
}
