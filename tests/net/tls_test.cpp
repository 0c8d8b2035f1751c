// The TLS client against openssl s_server on 127.0.0.1 (a PKI made by openssl at test time) and
// scripted peers (tls_peer.py): every version and suite with data both ways, the certificate and
// host-name checks, relays that spoil or cut the server's records, renegotiation requests, the
// ends of the stream and malformed server flights.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "TLSTestSupport.h"
#include "TestSupport.h"
#include "net/OrvaneTLS.h"

using namespace Orvane;
using tlstest::ScriptedPeer;
using tlstest::SServer;

namespace {

using casenames::PrintTo;

struct Connection {
    SSL ssl;
    explicit Connection(const std::string& hostAndPort, int timeout = 5) {
        ssl.setTrustStore(tlstest::testRoots());
        connected = ssl.connect(hostAndPort.c_str(), timeout);
    }
    bool connected = false;
    int write(const std::string& s) { return ssl.write(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), 5); }
    // Reads until `bytes` arrived or a read gives 0 or less; that last result in *last.
    std::string read(size_t bytes, int* last = nullptr, int timeout = 5) {
        std::string out;
        char buffer[4096];
        int n = 0;
        while (out.size() < bytes && (n = ssl.read(buffer, sizeof buffer, timeout)) > 0) out.append(buffer, size_t(n));
        if (last) *last = n;
        return out;
    }
};

// ---- the version and suite matrix against s_server ----

struct SuiteCase {
    const char* name;
    const char* versionFlag;
    const char* opensslSuite;
    int minor;
    int suite;
};

const SuiteCase kMatrix[] = {
    {"tls10_aes128_sha", "-tls1", "AES128-SHA", 1, 0x2F},
    {"tls10_aes256_sha", "-tls1", "AES256-SHA", 1, 0x35},
    {"tls11_aes128_sha", "-tls1_1", "AES128-SHA", 2, 0x2F},
    {"tls11_aes256_sha", "-tls1_1", "AES256-SHA", 2, 0x35},
    {"tls12_aes128_sha", "-tls1_2", "AES128-SHA", 3, 0x2F},
    {"tls12_aes256_sha", "-tls1_2", "AES256-SHA", 3, 0x35},
    {"tls12_aes128_sha256", "-tls1_2", "AES128-SHA256", 3, 0x3C},
    {"tls12_aes256_sha256", "-tls1_2", "AES256-SHA256", 3, 0x3D},
};

class Matrix : public testing::TestWithParam<SuiteCase> {};

// Data both ways through s_server -rev, which sends every line back reversed; large writes span
// several records.
TEST_P(Matrix, DataBothWays) {
    const SuiteCase& c = GetParam();
    SServer server("localhost", true,
                   {c.versionFlag, "-cipher", std::string(c.opensslSuite) + ":@SECLEVEL=0", "-rev"});
    Connection conn(server.hostAndPort());
    ASSERT_TRUE(conn.connected);
    ASSERT_EQ(conn.write("hello world\n"), 12);
    EXPECT_EQ(conn.read(12), "dlrow olleh\n");
    EXPECT_EQ(conn.ssl.negotiatedMinorVersion(), c.minor);
    EXPECT_EQ(conn.ssl.negotiatedCiphersuite(), c.suite);
    // Three lines (s_server reverses lines of up to 16 KiB) in one write of two records.
    std::string lines, reversed;
    for (int l = 0; l < 3; l++) {
        std::string line(10000, 'a');
        for (size_t i = 0; i < line.size(); i++) line[i] = char('a' + (i * 7 + size_t(l)) % 26);
        lines += line + "\n";
        reversed += std::string(line.rbegin(), line.rend()) + "\n";
    }
    ASSERT_EQ(conn.write(lines), int(lines.size()));
    EXPECT_TRUE(conn.read(reversed.size()) == reversed);
}

INSTANTIATE_TEST_SUITE_P(Suites, Matrix, testing::ValuesIn(kMatrix),
                         [](const testing::TestParamInfo<SuiteCase>& i) { return std::string(i.param.name); });

// ---- certificates and names ----

struct CertificateCase {
    const char* name;
    const char* leaf;
    bool chain;
    const char* host;  // as given to connect
    const char* listen;
    bool succeeds;
};

const CertificateCase kCertificates[] = {
    {"good_chain", "localhost", true, "localhost", "127.0.0.1", true},
    {"ip_address_named_in_san", "localhost", true, "127.0.0.1", "127.0.0.1", true},
    {"wrong_host", "other", true, "localhost", "127.0.0.1", false},
    {"ipv6_address_not_named", "localhost", true, "[::1]", "[::1]", false},
    {"expired", "expired", true, "localhost", "127.0.0.1", false},
    {"self_signed", "selfsigned", false, "localhost", "127.0.0.1", false},
    {"untrusted_root", "untrusted", false, "localhost", "127.0.0.1", false},
    {"missing_intermediate", "localhost", false, "localhost", "127.0.0.1", false},
};

class Certificates : public testing::TestWithParam<CertificateCase> {};

// A failed check ends the handshake before any application data is sent: s_server (which prints
// what it receives) never sees the marker.
TEST_P(Certificates, VerifiedBeforeAnyData) {
    const CertificateCase& c = GetParam();
    // -tlsextdebug prints the extensions received: a name goes out as server_name (length
    // 9 + 5 for "localhost"), an IP literal sends none.
    SServer server(c.leaf, c.chain, {"-tls1_2", "-tlsextdebug"}, "", c.listen);
    Connection conn(std::string(c.host) + ":" + std::to_string(server.port));
    ASSERT_TRUE(conn.connected);
    int written = conn.write("MARKER-DATA\n");
    if (c.succeeds) {
        EXPECT_EQ(written, 12);
        EXPECT_TRUE(server.child->waitFor("MARKER-DATA", 5));
        const bool name = std::string(c.host) == "localhost";
        EXPECT_EQ(server.child->output().find("\"server name\" (id=0), len=14") != std::string::npos, name);
        EXPECT_EQ(server.child->output().find("\"server name\"") != std::string::npos, name);
    } else {
        EXPECT_EQ(written, -1);
        EXPECT_EQ(conn.ssl.read(nullptr, 0, 1), -1) << "a failed connection stays failed";
        usleep(100000);
        EXPECT_EQ(server.child->output().find("MARKER-DATA"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, Certificates, testing::ValuesIn(kCertificates),
                         [](const testing::TestParamInfo<CertificateCase>& i) { return std::string(i.param.name); });

// Without any trusted root every handshake fails.
TEST(Certificates, NoTrustedRootsFails) {
    SServer server("localhost", true, {"-tls1_2"});
    X509TrustStore empty{};
    SSL ssl;
    ssl.setTrustStore(&empty);
    ASSERT_TRUE(ssl.connect(server.hostAndPort().c_str(), 5));
    EXPECT_EQ(ssl.write(reinterpret_cast<const unsigned char*>("x"), 1, 5), -1);
}

// A connection given no store verifies against the system bundle, which does not hold the test
// root.
TEST(Certificates, SystemBundleByDefault) {
    if (!X509SystemTrustStore()) GTEST_SKIP() << "no system bundle";
    SServer server("localhost", true, {"-tls1_2"});
    SSL ssl;
    ASSERT_TRUE(ssl.connect(server.hostAndPort().c_str(), 5));
    EXPECT_EQ(ssl.write(reinterpret_cast<const unsigned char*>("x"), 1, 5), -1);
}

// ---- relays between the client and s_server ----

struct RelayCase {
    const char* name;
    const char* mode;
    bool handshakeSucceeds;
};

const RelayCase kRelays[] = {
    {"bit_flipped_in_server_finished", "relay_flip_finished", false},
    {"bit_flipped_in_later_record", "relay_flip_data", true},
    {"record_cut_midway", "relay_cut_data", true},
};

class Relays : public testing::TestWithParam<RelayCase> {};

TEST_P(Relays, FailCleanly) {
    const RelayCase& c = GetParam();
    SServer server("localhost", true, {"-tls1_2", "-rev"});
    ScriptedPeer relay(c.mode, server.port);
    Connection conn("localhost:" + std::to_string(relay.port));
    ASSERT_TRUE(conn.connected);
    int written = conn.write("abc\n");
    if (!c.handshakeSucceeds) {
        EXPECT_EQ(written, -1);
        return;
    }
    ASSERT_EQ(written, 4);
    int last = 0;
    EXPECT_EQ(conn.read(4, &last), "");
    EXPECT_EQ(last, -1);
}

INSTANTIATE_TEST_SUITE_P(Spoiled, Relays, testing::ValuesIn(kRelays),
                         [](const testing::TestParamInfo<RelayCase>& i) { return std::string(i.param.name); });

// ---- renegotiation ----

// s_server's renegotiation request ("r" on its input) draws the warning no_renegotiation; the
// server then aborts, and the read fails.
TEST(Renegotiation, OpensslServerAbortsAfterTheRefusal) {
    SServer server("localhost", true, {"-tls1_2", "-msg"});
    Connection conn(server.hostAndPort());
    ASSERT_TRUE(conn.connected);
    ASSERT_EQ(conn.write("ping\n"), 5);
    ASSERT_TRUE(server.child->waitFor("ping", 5));
    server.child->send("r\n");
    int last = 0;
    EXPECT_EQ(conn.read(1, &last), "");
    EXPECT_EQ(last, -1);
    // -msg traces the records: the client's alert is a warning (1) no_renegotiation (100).
    EXPECT_TRUE(server.child->waitFor("Alert", 2)) << server.child->output();
    EXPECT_NE(server.child->output().find("no_renegotiation"), std::string::npos) << server.child->output();
}

// ---- scripted peers ----

struct ScriptedCase {
    const char* name;
    const char* scenario;
    const char* reply;  // what read gives after the write, up to the end of the stream
    int last;           // the read result that ends it
    const char* outcome;
};

const ScriptedCase kScripted[] = {
    // A HelloRequest draws the warning alert 100 and the read goes on with the next data.
    {"hello_request_refused_then_data", "hello_request", "after the hello request", 0, "alert 1 100"},
    {"close_notify_ends_the_stream", "close_notify", "reply:hi", 0, "ok"},
    {"two_empty_records_are_not_the_end", "empty_records", "after two empty records", 0, "ok"},
    {"tcp_close_between_records_ends_the_stream", "tcp_close", "reply:hi", 0, "ok"},
    {"tcp_close_inside_a_record_fails", "cut_record", "reply:hi", -1, "cut"},
    {"no_renegotiation_info_is_accepted", "no_renegotiation_info", "reply:hi", 0, "ok"},
    {"certificate_request_gets_an_empty_list", "certificate_request", "reply:hi", 0, "ok"},
};

class Scripted : public testing::TestWithParam<ScriptedCase> {};

TEST_P(Scripted, ReadsAsExpected) {
    const ScriptedCase& c = GetParam();
    ScriptedPeer peer(c.scenario);
    Connection conn("localhost:" + std::to_string(peer.port));
    ASSERT_TRUE(conn.connected);
    ASSERT_EQ(conn.write("hi"), 2);
    int last = 99;
    EXPECT_EQ(conn.read(1 << 20, &last), c.reply);
    EXPECT_EQ(last, c.last);
    if (last == 0) {
        EXPECT_EQ(conn.ssl.read(nullptr, 0, 1), 0) << "the end stays the end";
    }
    EXPECT_EQ(peer.outcome(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Peers, Scripted, testing::ValuesIn(kScripted),
                         [](const testing::TestParamInfo<ScriptedCase>& i) { return std::string(i.param.name); });

struct MalformedCase {
    const char* name;
    const char* scenario;
    const char* outcome;  // what the client sent back: an alert, or nothing before closing
};

const MalformedCase kMalformed[] = {
    {"server_version_3_0_draws_alert_70", "version_3_0", "alert 2 70"},
    {"server_version_3_4_fails_without_alert", "version_3_4", "eof"},
    {"unoffered_suite", "unoffered_suite", "eof"},
    {"renegotiation_scsv_as_suite", "scsv_as_suite", "eof"},
    {"sha256_suite_in_tls11", "sha256_suite_in_tls11", "eof"},
    {"compression_1", "compression", "eof"},
    {"session_id_of_33_bytes", "session_id_33", "eof"},
    {"renegotiation_info_of_length_2_draws_alert_40", "bad_renegotiation_info", "alert 2 40"},
    {"server_hello_shorter_than_its_fields", "short_server_hello", "eof"},
    {"extensions_longer_than_the_message", "extensions_overrun", "eof"},
    {"certificate_entry_under_128_bytes", "short_certificate_entry", "eof"},
    {"certificate_request_shorter_than_its_types", "short_certificate_request", "eof"},
    {"oversized_record", "oversized_record", "eof"},
    {"content_type_24_draws_alert_10", "content_type_24", "alert 2 10"},
};

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, FailsCleanly) {
    const MalformedCase& c = GetParam();
    ScriptedPeer peer(c.scenario);
    {
        Connection conn("localhost:" + std::to_string(peer.port));
        ASSERT_TRUE(conn.connected);
        EXPECT_EQ(conn.write("never sent"), -1);
    }  // the connection closes here
    EXPECT_EQ(peer.outcome(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Peers, Malformed, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

// A listener that never answers: the handshake gives up at the read time-out.
TEST(Malformed, SilentListenerTimesOut) {
    ScriptedPeer peer("silent");
    SSL ssl;
    ssl.setTrustStore(tlstest::testRoots());
    ASSERT_TRUE(ssl.connect(("127.0.0.1:" + std::to_string(peer.port)).c_str(), 1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ssl.write(reinterpret_cast<const unsigned char*>("x"), 1, 1), -1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 0.9);
    EXPECT_LT(seconds, 2.5);
}

// Host and port: the last ':' splits them, IPv6 literals in brackets; bad ports fail at once.
TEST(Connect, HostAndPortForms) {
    for (const char* bad : {"localhost:0", "localhost:65536", "localhost:x", "[::1", "[::1]x", ":443", ""}) {
        SSL ssl;
        EXPECT_FALSE(ssl.connect(bad, 1)) << bad;
    }
    SServer server("localhost", true, {"-tls1_2", "-rev"}, "", "[::1]");
    Connection conn("[::1]:" + std::to_string(server.port));
    EXPECT_TRUE(conn.connected) << "bracketed IPv6 literal with a port";
}

}  // namespace
