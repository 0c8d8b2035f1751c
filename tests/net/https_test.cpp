// HTTPS through the HTTP exchange: bodies from openssl s_server -HTTP and from nginx with TLS on
// 127.0.0.1 in every protocol version and suite, compared by SHA-256 with the served file;
// certificate failures as network errors before any request is sent; IPv6 literals in brackets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "NetTestSupport.h"
#include "TLSTestSupport.h"
#include "TestSupport.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneHash.h"
#include "net/OrvaneTLS.h"

using namespace Orvane;
using tlstest::Child;
using tlstest::SServer;

namespace {

using casenames::PrintTo;

// Fetches files over HTTPS from local openssl and nginx servers and compares status, length and
// SHA-256 with the served file. Both fixtures set the test roots as the default trust store before
// their first test and clear it after the last. HTTPFile or Nginx writes the file and takes its
// digest with the sha256sum tool, then fetch sends one blocking request and hashes the received
// body with simpleHash. The two digests therefore come from separate implementations.
class HTTPS : public testing::Test {
protected:
    static void SetUpTestSuite() { SSL::setDefaultTrustStore(tlstest::testRoots()); }
    static void TearDownTestSuite() { SSL::setDefaultTrustStore(nullptr); }
};

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run; each byte
// is the low 8 bits of one draw.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::vector<uint8_t> data(n);
    std::mt19937 rng(seed);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

// The tool prints 64 hex digits before the file name, and substr keeps just those.
std::string sha256sum(const std::string& path) {
    std::string out = testsupport::capture("sha256sum " + testsupport::shellQuote(path));
    return out.substr(0, 64);
}

std::string sha256(const unsigned char* data, size_t n) {
    unsigned char digest[32];
    simpleHash(hashSHA256, uint32_t(n), data, digest);
    return nettest::toHex(digest, 32);
}

struct Result {
    uint32_t status;
    std::string digest;
    int32_t bytes;
};

Result fetch(const std::string& url, int timeout = 10) {
    httpRequest request(url.c_str());
    request.timeoutSeconds = timeout;
    // Failures come back as a response too: the tests below read status 3 from this same object.
    httpResponse* r = request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    // Body and size must be read before the delete, because the caller owns the response. A null
    // body gives an empty digest.
    Result out{r->statusCode, r->body ? sha256(r->body, size_t(r->bodySize)) : "", r->bodySize};
    delete r;
    return out;
}

// A 4 MiB body served by s_server -HTTP from a prepared response that carries Content-Length.
struct HTTPFile {
    testsupport::TempDir dir;
    std::string digest;
    explicit HTTPFile(size_t bytes) {
        const auto body = randomBytes(bytes, 11);
        // The body gets a file of its own so that sha256sum covers it without the header, as the
        // hash in fetch does.
        testsupport::writeFile(dir.file("body"), body.data(), body.size());
        digest = sha256sum(dir.file("body"));
        // With -HTTP, s_server sends the file as it stands, so the status line, the headers and
        // the blank line must be part of it.
        std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(bytes) + "\r\n\r\n";
        std::vector<uint8_t> response(head.begin(), head.end());
        response.insert(response.end(), body.begin(), body.end());
        testsupport::writeFile(dir.file("response"), response.data(), response.size());
    }
};

struct SuiteCase {
    const char* name;
    const char* versionFlag;
    const char* opensslSuite;
};

// The SHA-256 suites stand only beside TLS 1.2, the version that introduced them.
const SuiteCase kMatrix[] = {
    {"tls10_aes128_sha", "-tls1", "AES128-SHA"},       {"tls10_aes256_sha", "-tls1", "AES256-SHA"},
    {"tls11_aes128_sha", "-tls1_1", "AES128-SHA"},     {"tls11_aes256_sha", "-tls1_1", "AES256-SHA"},
    {"tls12_aes128_sha", "-tls1_2", "AES128-SHA"},     {"tls12_aes256_sha", "-tls1_2", "AES256-SHA"},
    {"tls12_aes128_sha256", "-tls1_2", "AES128-SHA256"}, {"tls12_aes256_sha256", "-tls1_2", "AES256-SHA256"},
};

class HTTPSMatrix : public testing::TestWithParam<SuiteCase> {
protected:
    static void SetUpTestSuite() { SSL::setDefaultTrustStore(tlstest::testRoots()); }
    static void TearDownTestSuite() { SSL::setDefaultTrustStore(nullptr); }
};

TEST_P(HTTPSMatrix, FourMiBBodyFromSServer) {
    const SuiteCase& c = GetParam();
    HTTPFile file(4 << 20);
    // Security level 0 lets OpenSSL use the old protocol versions and SHA-1, which higher levels
    // may turn off. -HTTP looks up /response in the server's current directory, hence the
    // directory argument.
    SServer server("localhost", true, {c.versionFlag, "-cipher", std::string(c.opensslSuite) + ":@SECLEVEL=0", "-HTTP"},
                   file.dir.path());
    Result r = fetch("https://localhost:" + std::to_string(server.port) + "/response");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.bytes, 4 << 20);
    EXPECT_EQ(r.digest, file.digest);
}

INSTANTIATE_TEST_SUITE_P(Suites, HTTPSMatrix, testing::ValuesIn(kMatrix),
                         [](const testing::TestParamInfo<SuiteCase>& i) { return std::string(i.param.name); });

// nginx with TLS: one server block per protocol version, and one per failing certificate.
struct Nginx {
    testsupport::TempDir dir;
    struct Block {
        std::string listen, leaf, protocols;
    };
    // Entry i is the port of blocks[i]; the tests pick a server by this index.
    std::vector<int> ports;
    Child* child = nullptr;
    explicit Nginx(const std::vector<Block>& blocks) {
        const std::string& pki = tlstest::pkiDir();
        std::string servers;
        for (const Block& b : blocks) {
            ports.push_back(testsupport::freeLoopbackPort());
            const std::string listen = b.listen + ":" + std::to_string(ports.back());
            // An empty leaf means plain http, and protocols is then ignored.
            if (b.leaf.empty()) {
                servers += " server { listen " + listen + "; root " + dir.file("www") + "; }\n";
                continue;
            }
            servers += " server { listen " + listen + " ssl; root " + dir.file("www") + "; ssl_certificate " + pki +
                       "/" + b.leaf + ".chain.pem; ssl_certificate_key " + pki + "/" + b.leaf + ".key; ssl_protocols " +
                       b.protocols + "; ssl_ciphers AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:@SECLEVEL=0; }\n";
        }
        // Without daemon and master process, nginx stays the one process that Child started. The
        // temp paths point into dir so that nginx does not need its default directories to be
        // writable.
        std::string conf = "daemon off; master_process off; worker_processes 1; pid " + dir.file("nginx.pid") +
                           "; error_log " + dir.file("error.log") + ";\nevents { worker_connections 64; }\nhttp {\n" +
                           " access_log off; client_body_temp_path " + dir.path() + "; proxy_temp_path " + dir.path() +
                           "; fastcgi_temp_path " + dir.path() + "; uwsgi_temp_path " + dir.path() +
                           "; scgi_temp_path " + dir.path() + ";\n" + servers + "}\n";
        testsupport::writeFile(dir.file("nginx.conf"), conf.data(), conf.size());
        testsupport::run("mkdir -p " + dir.file("www"));
        child = new Child({"/usr/sbin/nginx", "-p", dir.path(), "-c", dir.file("nginx.conf"), "-e", dir.file("error.log")}, "", true);
        for (int port : ports) waitForPort(port);
    }
    // The destructor body runs before the members are destroyed, so child goes while dir still
    // exists.
    ~Nginx() { delete child; }
    // Tries IPv4, then IPv6, because a block listens on one of the two. Up to 200 rounds with 20
    // ms of sleep give about 4 seconds plus the time of the attempts; after that it returns
    // without a report, and the later fetch shows the failure.
    static void waitForPort(int port) {
        for (int i = 0; i < 200; i++) {
            if (testsupport::run("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "' 2>/dev/null") == 0 ||
                testsupport::run("bash -c 'exec 3<>/dev/tcp/::1/" + std::to_string(port) + "' 2>/dev/null") == 0)
                return;
            usleep(20000);
        }
    }
    std::string file(const std::string& name, size_t bytes, unsigned seed) {
        const auto data = randomBytes(bytes, seed);
        testsupport::writeFile(dir.file("www/" + name), data.data(), data.size());
        return sha256sum(dir.file("www/" + name));
    }
};

// Every protocol version against nginx; certificate failures are network errors (status 3) and
// nothing is received; an IP literal verifies against the certificate's iPAddress name; IPv6
// literals go in brackets (bare for the connect, bracketed in the Host header).
TEST_F(HTTPS, Nginx) {
    if (!testsupport::haveTool("nginx") && access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx missing";
    // The indexes are used below: 0 to 2 are the protocol versions, 3 to 5 the failing
    // certificates, 6 is TLS on IPv6 and 7 plain http on IPv6.
    Nginx nginx({{"127.0.0.1", "localhost", "TLSv1"},
                 {"127.0.0.1", "localhost", "TLSv1.1"},
                 {"127.0.0.1", "localhost", "TLSv1.2"},
                 {"127.0.0.1", "other", "TLSv1.2"},
                 {"127.0.0.1", "expired", "TLSv1.2"},
                 {"127.0.0.1", "untrusted", "TLSv1.2"},
                 {"[::1]", "localhost", "TLSv1.2"},
                 {"[::1]", "", ""}});
    const std::string digest = nginx.file("f.bin", 3 << 20, 5);
    auto url = [&](const std::string& host, size_t block) {
        return "https://" + host + ":" + std::to_string(nginx.ports[block]) + "/f.bin";
    };
    for (size_t v = 0; v < 3; v++) {
        Result r = fetch(url("localhost", v));
        EXPECT_EQ(r.status, 200u) << "version block " << v;
        EXPECT_EQ(r.digest, digest) << "version block " << v;
    }
    Result byAddress = fetch(url("127.0.0.1", 2));
    EXPECT_EQ(byAddress.status, 200u) << "the address named by the certificate";
    EXPECT_EQ(byAddress.digest, digest);
    // These blocks differ from block 2 in the leaf alone, so status 3 here comes from the
    // certificate and not from the version, the suite or the file.
    for (size_t bad : {size_t(3), size_t(4), size_t(5)}) {
        Result r = fetch(url("localhost", bad));
        EXPECT_EQ(r.status, 3u) << "block " << bad;
        EXPECT_EQ(r.bytes, 0) << "block " << bad;
    }
    EXPECT_EQ(fetch(url("[::1]", 6)).status, 3u) << "an IPv6 address the certificate does not name";
    Result plain6 = fetch("http://[::1]:" + std::to_string(nginx.ports[7]) + "/f.bin");
    EXPECT_EQ(plain6.status, 200u) << "plain http to a bracketed IPv6 literal";
    EXPECT_EQ(plain6.digest, digest);
}

// A server that offers none of the client's suites (ECDHE only) refuses the connection.
TEST_F(HTTPS, NoCommonSuiteIsANetworkError) {
    // The protocol version is one that works in the other tests, which leaves the suite list as
    // the cause of the failure.
    SServer server("localhost", true, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-www"});
    EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port) + "/", 5).status, 3u);
}

}  // namespace
