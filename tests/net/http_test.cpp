// The HTTP client against real peers on 127.0.0.1: nginx (started here with a configuration and
// files made at test time, bodies compared with curl's) and http_peer.py, a raw Python peer for
// redirects, chunked edge cases, oversized or lying headers, stalls and early closes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneHome.h"
#include "CaseNames.h"
#include "LocalServers.h"
#include "TestSupport.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneSocket.h"

using namespace Orvane;
using testsupport::Child;
using testsupport::freeLoopbackPort;
using testsupport::Nginx;
using testsupport::TempDir;

namespace {

using casenames::PrintTo;

// The steady clock never jumps when the system time is set, so the time limits checked with this
// stay valid; the result keeps fractions of a second.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the Python peer and learns its port from the first line it prints. The member order
// matters: members are initialised in declaration order, and port reads from child. A line that
// doesn't start with a number makes atoi return 0, which the parameterised test checks before it
// sends anything.
struct Peer {
    Child child{{testsupport::python(), testsupport::sourceDir() + "/tests/net/http_peer.py"}};
    int port = std::atoi(child.line().c_str());
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Reads the body from wherever the response holds it, file first, so one comparison serves both
// modes. A response with neither gives an empty vector, so a failed request shows up as a mismatch
// and not as a null dereference.
std::vector<uint8_t> bodyOf(const httpResponse* r) {
    if (r->filePath) return testsupport::readFile(r->filePath);
    if (!r->body) return {};
    return std::vector<uint8_t>(r->body, r->body + r->bodySize);
}

// Built from the byte range and not from a C string, so a zero byte inside a body doesn't cut the
// text short.
std::string text(const httpResponse* r) {
    auto b = bodyOf(r);
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------------------------------------

TEST(HttpNginx, BodiesWithContentLengthEqualCurls) {
    if (!testsupport::haveTool("curl")) GTEST_SKIP() << "curl missing";
    Nginx nginx;
    TempDir out;
    // Empty and one-byte bodies, then sizes at or next to powers of two: 4095 and 4096, 65537 =
    // 65536 + 1, 1048579 = 1048576 + 3, and exactly 3 MiB.
    const size_t sizes[] = {0, 1, 4095, 4096, 65537, 1048576 + 3, 3 * 1048576};
    for (size_t size : sizes) {
        std::string name = "f";
        name += std::to_string(size);
        std::vector<uint8_t> want = nginx.makeFile(name, size, unsigned(size));
        // curl fetches the file first and must match the generated bytes, so a failure here points
        // at the server or the file and not at the client under test.
        ASSERT_EQ(testsupport::run("curl -s -o " + out.file(name) + " " + nginx.url(name)), 0);
        ASSERT_EQ(testsupport::readFile(out.file(name)), want) << "curl " << size;
        // A null folder keeps the body in memory; a folder path makes the client write it to a new
        // file there.
        for (bool toFile : {false, true}) {
            httpRequest request(nginx.url(name).c_str());
            httpResponse* r = request.sendBlocking(nullptr, nullptr, toFile ? out.path().c_str() : nullptr, false, nullptr);
            EXPECT_EQ(r->statusCode, 200u) << size;
            EXPECT_EQ(r->contentLength, size);
            EXPECT_EQ(r->receivedBytes, size);
            EXPECT_EQ(size_t(r->bodySize), size);
            EXPECT_TRUE(bodyOf(r) == want) << size << (toFile ? " file" : " memory");
            if (!toFile) {
                // This holds for size 0 too: an empty body still needs a buffer, because the next
                // line reads body[0]. The ASSERT leaves the test before a null pointer could be
                // read.
                ASSERT_NE(r->body, nullptr);
                EXPECT_EQ(r->body[size], 0);  // NUL-terminated
            } else {
                // The path belongs to the response, so the file has to be unlinked before the
                // response is deleted.
                unlink(r->filePath);
            }
            delete r;
        }
    }
}

TEST(HttpNginx, RangeScramblingAndCancel) {
    Nginx nginx;
    TempDir out;
    std::vector<uint8_t> want = nginx.makeFile("big", 3 * 1048576, 5);

    httpRequest range(nginx.url("big").c_str());
    range.addHeader("Range", httpDataNotOwned, "bytes=100-1099", httpDataNotOwned);
    httpResponse* r = range.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 200u);  // 206 is accepted as 200
    // The last position of an HTTP range is inclusive while the iterator pair is half-open: bytes
    // 100 to 1099 are 1000 bytes, hence the end at begin + 1100.
    EXPECT_TRUE(bodyOf(r) == std::vector<uint8_t>(want.begin() + 100, want.begin() + 1100));
    delete r;

    httpRequest masked(nginx.url("big").c_str());
    r = masked.sendBlocking(nullptr, nullptr, out.path().c_str(), false, ORVANE_HTTP_SCRAMBLE);
    ASSERT_EQ(r->statusCode, 200u);
    std::vector<uint8_t> stored = bodyOf(r);
    // An ASSERT because the loop below indexes stored with positions taken from want.
    ASSERT_EQ(stored.size(), want.size());
    // Applying the same XOR mask again restores the original byte. Differences are counted and
    // checked once, so a wrong mask gives one number and not a failure message for each of 3145728
    // bytes.
    size_t unmasked = 0;
    for (size_t i = 0; i < want.size(); i++) unmasked += (stored[i] ^ httpStorageMask) != want[i];
    EXPECT_EQ(unmasked, 0u);
    unlink(r->filePath);
    delete r;
    // The same request object is sent a second time, now without a folder, so only the destination
    // of the body differs from the run above.
    r = masked.sendBlocking(nullptr, nullptr, nullptr, false, ORVANE_HTTP_SCRAMBLE);
    EXPECT_TRUE(bodyOf(r) == want);  // a memory body is never masked
    delete r;

    struct Calls {
        int count = 0;
        uint32_t lastStatus = 0;
    } calls;
    // The lambda captures nothing and reaches its counters through the data pointer given to
    // sendBlocking. Returning false asks the client to stop: the callback sees status 7 while the
    // transfer is running, isn't called again, and the finished response carries 6.
    auto cancel = [](void* data, httpRequest*, httpResponse* response) {
        auto* c = static_cast<Calls*>(data);
        c->count++;
        c->lastStatus = response->statusCode;
        return false;
    };
    httpRequest cancelled(nginx.url("big").c_str());
    r = cancelled.sendBlocking(cancel, &calls, out.path().c_str(), false, nullptr);
    EXPECT_EQ(r->statusCode, 6u);
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.lastStatus, 7u);
    // The path stays set in the response after a cancel even though the file is gone, so the
    // caller can still tell which file it was.
    ASSERT_NE(r->filePath, nullptr);
    EXPECT_NE(access(r->filePath, F_OK), 0);  // removed
    delete r;
}

// poll, not select: descriptors of 1024 and more are waited on like any other.
TEST(HttpNginx, DescriptorsAbove1024) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // An unprivileged process can raise its soft limit only up to the hard limit, so a hard limit
    // below 1200 leaves no way to run this test.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    rlimit raised = limit;
    // Only the soft limit changes, and max keeps a higher existing value from being lowered. 1200
    // leaves room for the client's own descriptors above the 1100 that are filled below.
    raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    Nginx nginx;
    std::vector<uint8_t> want = nginx.makeFile("small", 50000, 9);
    std::vector<int> held;
    // dup returns the lowest free number, so holding each result until one reaches 1100 fills the
    // gaps below. The socket the client opens next then gets a number above 1024. The server is
    // started and its file made before this, while low numbers are still free.
    for (int fd = dup(0); fd >= 0 && fd < 1100; fd = dup(0)) held.push_back(fd);
    httpRequest request(nginx.url("small").c_str());
    request.timeoutSeconds = 5;
    httpResponse* r = request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 200u);
    EXPECT_TRUE(bodyOf(r) == want);
    delete r;
    for (int fd : held) close(fd);
    // The limit applies to the whole process, so later tests would run with the raised value if it
    // weren't put back.
    setrlimit(RLIMIT_NOFILE, &limit);
}

// ---------------------------------------------------------------------------------------------

struct PeerCase {
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* path;
    // The limit counts one more than the redirects followed: 2 follows one and refuses the second,
    // 3 follows two and refuses the third. Both 0 and 1 refuse the first. A refusal ends with
    // status 5.
    int maxRedirects;
    // The status is reported either way; this decides whether the body of an error reply is kept.
    // For /missing the body size is 0 without it and 13 with it.
    bool acceptAnyStatus;
    bool toFile;
    // Either the server's HTTP status or a small code from the client itself. In this table 3 is a
    // body that ended early, 4 a reply or redirect target that can't be used, and 5 a refused
    // redirect.
    uint32_t status;
    const char* body;  // null: not checked; for an echoed request, a text the body must contain
    int bodySize;      // -1: not checked
};

// Rows that expect a "GET ..." text read the request line echoed by the peer, which shows the
// target the client really asked for after a redirect. The two rows for /no-length/10000 differ
// only in destination: the file receives all 10000 bytes, while the memory body ends at 4096.
const PeerCase kPeerCases[] = {
    {"noRedirectAllowedAt0", "/redirect/1", 0, false, false, 5, nullptr, -1},
    {"noRedirectAllowedAt1", "/redirect/1", 1, false, false, 5, nullptr, -1},
    {"oneFollowedAt2", "/redirect/1", 2, false, false, 200, "done", 4},
    {"secondRefusedAt2", "/redirect/2", 2, false, false, 5, nullptr, -1},
    {"twoFollowedAt3", "/redirect/2", 3, false, false, 200, "done", 4},
    {"thirdRefusedAt3", "/redirect/3", 3, false, false, 5, nullptr, -1},
    {"status308NotFollowed", "/r308", 20, false, false, 308, nullptr, -1},
    {"absoluteLocation", "/absolute", 20, false, false, 200, "done", 4},
    {"parentLocationLosesQuery", "/a/b/parent", 20, false, false, 200, "GET /a/x HTTP/1.1\r\n", -1},
    {"rootedLocation", "/rooted/deep/path", 20, false, false, 200, "done", 4},
    {"spaceInLocationPathEncoded", "/spacey", 20, false, false, 200, "GET /echo/a%20b HTTP/1.1\r\n", -1},
    {"spaceInLocationHostRefused", "/badhost", 20, false, false, 4, nullptr, -1},
    {"chunked", "/chunked/plain", 20, false, false, 200, "hello world", 11},
    {"chunkedIntoFile", "/chunked/plain", 20, false, true, 200, "hello world", 11},
    {"chunkedExtensions", "/chunked/extensions", 20, false, false, 200, "hello world", 11},
    {"chunkedBareLineFeeds", "/chunked/bare-lf", 20, false, false, 200, "hello world", 11},
    {"chunkedSplitIntoBytes", "/chunked/split", 20, false, false, 200, "hello world", 11},
    {"chunkedWithoutBlank", "/chunked/no-blank", 20, false, false, 200, "hello world", 11},
    {"chunkedUpperHex", "/chunked/upper-hex", 20, false, false, 200, "0123456789", 10},
    {"chunkedEmptyBody", "/chunked/empty", 20, false, false, 3, nullptr, -1},
    {"chunkedEndsBeforeLastChunk", "/chunked/eof-before-last", 20, false, false, 3, nullptr, -1},
    {"chunkedEndsMidChunk", "/chunked/eof-mid-chunk", 20, false, true, 3, nullptr, -1},
    {"headerOver4096", "/header/6000", 20, false, false, 200, "ok", 2},
    {"headerOverBuffer", "/header/20000", 20, false, false, 4, nullptr, -1},
    {"lengthAllBitsSet", "/huge-length", 20, false, false, 3, nullptr, -1},
    {"closedMidBody", "/close-mid", 20, false, false, 3, nullptr, -1},
    {"noLengthMemoryWindow", "/no-length/10000", 20, false, false, 200, nullptr, 4096},
    {"noLengthFile", "/no-length/10000", 20, false, true, 200, nullptr, 10000},
    {"slowPieces", "/slow", 20, false, false, 200, "ssssssssssssssssssssssssssssssssssssssssssssssssss", 50},
    {"statusNotDecimal", "/bad-status/0", 20, true, false, 4, nullptr, -1},
    {"statusLineHttp2", "/bad-status/1", 20, true, false, 4, nullptr, -1},
    {"statusBelow100", "/bad-status/2", 20, true, false, 4, nullptr, -1},
    {"statusLineNotHttp", "/bad-status/3", 20, true, false, 4, nullptr, -1},
    {"notFound", "/missing", 20, false, false, 404, nullptr, 0},
    {"notFoundAccepted", "/missing", 20, true, false, 404, "no such thing", 13},
};

// GoogleTest builds a new fixture object for each case, so the peer is static: one Python process
// is started before the first case and serves them all until the last has run.
class HttpPeer : public ::testing::TestWithParam<PeerCase> {
protected:
    static Peer* peer;
    static void SetUpTestSuite() { peer = new Peer; }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
};
Peer* HttpPeer::peer = nullptr;

TEST_P(HttpPeer, Answers) {
    const PeerCase& c = GetParam();
    ASSERT_GT(peer->port, 0);
    TempDir out;
    httpRequest request(peer->url(c.path).c_str());
    request.maxRedirects = c.maxRedirects;
    request.acceptAnyStatus = c.acceptAnyStatus;
    request.timeoutSeconds = 5;
    httpResponse* r = request.sendBlocking(nullptr, nullptr, c.toFile ? out.path().c_str() : nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, c.status);
    // A substring match, because an echoed request also holds headers that aren't listed in the
    // table. Where the exact body matters, bodySize pins it too: "done" together with 4 leaves no
    // room for extra bytes.
    if (c.body) {
        EXPECT_NE(text(r).find(c.body), std::string::npos) << text(r);
    }
    if (c.bodySize >= 0) {
        EXPECT_EQ(r->bodySize, c.bodySize);
    }
    if (c.status != 200 && r->filePath) {
        EXPECT_NE(access(r->filePath, F_OK), 0);  // a failed download leaves no file
    }
    // An early close shows how much arrived.
    const std::string name = c.name;
    if (name == "closedMidBody" || name == "lengthAllBitsSet") {
        EXPECT_EQ(r->receivedBytes, name == "closedMidBody" ? 5000u : 10000u);
    }
    if (r->filePath && c.status == 200) unlink(r->filePath);
    delete r;
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpPeer, ::testing::ValuesIn(kPeerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpPeerHeaders, HostCarriesThePortAndCredentialsStayWithTheirOrigin) {
    Peer peer;
    const std::string port = std::to_string(peer.port);
    httpRequest same(peer.url("/echo").c_str());
    same.addHeader("Authorization", httpDataNotOwned, "Bearer secret", httpDataNotOwned);
    httpResponse* r = same.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_NE(text(r).find("Host: 127.0.0.1:" + port + "\r\n"), std::string::npos) << text(r);
    // Added headers go out as key, colon, value with no space put in between, unlike the client's
    // own Host line above.
    EXPECT_NE(text(r).find("Authorization:Bearer secret\r\n"), std::string::npos);
    delete r;

    // /cross answers 307 to localhost: another origin (resolved to ::1 first, then 127.0.0.1).
    httpRequest cross(peer.url("/cross").c_str());
    // All three credentials share one value, so the single search for "secret" below covers each
    // of them. Range and X-Kept are ordinary headers and must survive the change of origin.
    for (const char* key : {"Authorization", "Proxy-Authorization", "Cookie"})
        cross.addHeader(key, httpDataNotOwned, "secret", httpDataNotOwned);
    cross.addHeader("Range", httpDataNotOwned, "bytes=0-", httpDataNotOwned);
    cross.addHeader("X-Kept", httpDataCopy, "yes", httpDataCopy);
    r = cross.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    ASSERT_EQ(r->statusCode, 200u);
    std::string echoed = text(r);
    EXPECT_NE(echoed.find("Host: localhost:" + port + "\r\n"), std::string::npos) << echoed;
    EXPECT_EQ(echoed.find("secret"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Range:bytes=0-\r\n"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("X-Kept:yes\r\n"), std::string::npos) << echoed;
    delete r;
}

// Form fields go into the query for GET and into the body otherwise; an upload is a multipart
// body whose Content-Length the peer reads exactly.
TEST(HttpPeerHeaders, FormsAndUploads) {
    Peer peer;
    // The space in the second value tells the two encodings apart: the query carries it as %20,
    // the form body as a plus sign.
    auto fields = [](httpRequest& r) {
        r.addData("a", httpDataNotOwned, "1", httpDataNotOwned);
        r.addData("b", httpDataNotOwned, "x y", httpDataNotOwned);
    };
    httpRequest get(peer.url("/echo").c_str());
    fields(get);
    httpResponse* r = get.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(text(r).rfind("GET /echo?a=1&b=x%20y HTTP/1.1\r\n", 0), 0u) << text(r);
    delete r;

    httpRequest post(peer.url("/echo").c_str());
    // A lower-case method name must still select the form body. The expected Content-Length is the
    // encoded size: "a=1&b=x+y" is 9 bytes.
    post.method = "post";
    fields(post);
    r = post.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    std::string echoed = text(r);
    EXPECT_NE(echoed.find("Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\na=1&b=x+y"),
              std::string::npos)
        << echoed;
    delete r;

    httpRequest custom(peer.url("/echo").c_str());
    custom.method = "PUT";
    custom.setCustomContent("text/plain", "payload", 7);
    r = custom.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_NE(text(r).find("Content-Type: text/plain\r\nContent-Length: 7\r\n\r\npayload"), std::string::npos);
    delete r;

    TempDir dir;
    std::string file(40000, 'u');
    file += "end";
    testsupport::writeFile(dir.file("up.bin"), file.data(), file.size());
    httpRequest upload(peer.url("/echo").c_str());
    upload.method = "POST";
    upload.addData("k", httpDataNotOwned, "v", httpDataNotOwned);
    // With a null second argument the name sent is the last part of the path, up.bin, without its
    // folder.
    upload.addFileToPost(dir.file("up.bin").c_str(), nullptr);
    r = upload.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    ASSERT_EQ(r->statusCode, 200u);
    echoed = text(r);
    EXPECT_NE(echoed.find("name=\"k\"\r\n\r\nv\r\n"), std::string::npos);
    EXPECT_NE(echoed.find("filename=\"up.bin\""), std::string::npos);
    // The tail holds the whole 40003-byte file followed by the closing boundary, so this one
    // comparison checks the uploaded bytes, their end and the terminator. The extra "--" after the
    // boundary marks the last part of a multipart body.
    const std::string tail = file + "\r\n----------------------------147378324523452346641449--\r\n";
    EXPECT_EQ(echoed.substr(echoed.size() - tail.size()), tail);
    delete r;
}

// A slow stream is read with pauses between reads, so that its bytes arrive in few large reads
// (each one a write, a flush and a progress call) rather than one per packet.
TEST(HttpPeerTiming, SlowStreamIsReadInFewReads) {
    Peer peer;
    TempDir out;
    httpRequest request(peer.url("/trickle").c_str());
    long calls = 0;
    auto count = [](void* c, httpRequest*, httpResponse*) {
        ++*static_cast<long*>(c);
        return true;
    };
    httpResponse* r = request.sendBlocking(count, &calls, out.path().c_str(), true, nullptr);
    ASSERT_EQ(r->statusCode, 200u);
    // 400 pieces of 100 equal letters make 40000 bytes. The letter moves from A to Z and starts
    // over at i = 26, so a lost or swapped piece changes the text.
    std::string want;
    for (int i = 0; i < 400; i++) want += std::string(100, char(65 + i % 26));
    EXPECT_EQ(text(r), want);
    // About 0.8 s of stream: one read per 50 ms pause, not one per 100-byte piece.
    EXPECT_LT(calls, 60) << calls;
    unlink(r->filePath);
    delete r;
}

TEST(HttpPeerTiming, StalledResponseEndsAtTheTimeout) {
    Peer peer;
    httpRequest request(peer.url("/stall").c_str());
    request.timeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    httpResponse* r = request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    double took = secondsSince(start);
    EXPECT_EQ(r->statusCode, 3u);
    // The lower bound shows that the client really waited; status 3 alone would also come from a
    // connection that failed at once.
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 3.0);
    delete r;
}

TEST(HttpConnect, RefusedPortAndUnreachableAddressGiveNetworkError) {
    httpRequest refused(("http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/").c_str());
    httpResponse* r = refused.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 3u);
    delete r;

    // Nothing answers on a reserved documentation address: the connect ends at its deadline
    // (or at once where the network is closed).
    httpRequest silent("http://192.0.2.1:81/");
    silent.timeoutSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    r = silent.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 3u);
    EXPECT_LT(secondsSince(start), 2.5);
    delete r;

    // A space in the host of the caller's own URL ends as 3, while the same fault in a redirect's
    // Location ends as 4 in the table above.
    httpRequest spaceInHost("http://127.0.0.1 x/");  // never reaches the request line
    r = spaceInHost.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 3u);
    delete r;

    httpRequest tls("https://127.0.0.1:1/");  // TLS is not built in yet
    r = tls.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 3u);
    delete r;
}

TEST(HttpSocket, BrokenPipeIsAResultNotASignal) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // With the other end closed, a plain write would raise SIGPIPE, whose default action kills the
    // process. Reaching the check after netSend is therefore part of the test.
    close(pair[1]);
    unsigned char bytes[64] = {};
    EXPECT_EQ(netSend(pair[0], bytes, sizeof bytes), netErrorBrokenPipe);
    close(pair[0]);

    // This time the far end stays open until the wait is over; closing it earlier would give the
    // receiver an end of stream and not a silent peer.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(netRecv(pair[0], bytes, 1, 1), -1);  // silent peer: the wait ends after the time-out
    EXPECT_GT(secondsSince(start), 0.9);
    close(pair[0]);
    close(pair[1]);
}

TEST(HttpFile, LocalFiles) {
    TempDir dir;
    std::vector<uint8_t> want(70000);
    // The factor 7 is odd, so the pattern runs through all 256 byte values, zero included, before
    // it repeats.
    for (size_t i = 0; i < want.size(); i++) want[i] = uint8_t(i * 7);
    testsupport::writeFile(dir.file("local file.bin"), want.data(), want.size());
    const std::string url = "file://" + dir.file("local file.bin");

    httpRequest memory(url.c_str());
    httpResponse* r = memory.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 200u);
    EXPECT_TRUE(bodyOf(r) == want);
    delete r;

    // With a folder the body is a new file there that the caller may delete. The path, space
    // included, is used as written.
    httpRequest copied(url.c_str());
    r = copied.sendBlocking(nullptr, nullptr, dir.path().c_str(), false, nullptr);
    EXPECT_EQ(r->statusCode, 200u);
    ASSERT_NE(r->filePath, nullptr);
    // The copy must not be the source itself, since the caller may delete it. The source is read
    // again after the unlink below to show that it survived.
    EXPECT_NE(std::string(r->filePath), dir.file("local file.bin"));
    EXPECT_EQ(std::string(r->filePath).rfind(dir.file("file"), 0), 0u);
    EXPECT_TRUE(bodyOf(r) == want);
    EXPECT_EQ(r->bodySize, int(want.size()));
    unlink(r->filePath);
    delete r;
    EXPECT_EQ(testsupport::readFile(dir.file("local file.bin")), want);

    httpRequest small(url.c_str());
    // The file has 70000 bytes, well over this limit. The request fails with status 2, the same
    // code a missing file gives, so the caller can't tell the two apart by status.
    small.maxBodyBytes = 1000;
    r = small.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 2u);
    delete r;
    httpRequest missing(("file://" + dir.file("none")).c_str());
    r = missing.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(r->statusCode, 2u);
    delete r;
}

TEST(HttpAsync, RunsOnALibraryThreadAndReportsTheResult) {
    Peer peer;
    // Static so that the lambda can use it without a capture, and atomic because a library thread
    // writes it while this thread polls. It outlives one run of the test, hence the reset on the
    // next line.
    static std::atomic<uint32_t> finalStatus{0};
    finalStatus = 0;
    // Allocated on the heap and not deleted here, because the library thread goes on using the
    // request after sendAsync has returned.
    auto* request = new httpRequest(peer.url("/redirect/0").c_str());
    auto progress = [](void*, httpRequest*, httpResponse* response) {
        // Status 7 means the transfer is still running. Storing it would end the polling loop
        // below too early, as that loop stops at the first value other than 0.
        if (response->statusCode != 7) finalStatus.store(response->statusCode);
        return true;
    };
    ASSERT_EQ(request->sendAsync(progress, nullptr, nullptr, false, nullptr), 0);
    for (int i = 0; i < 500 && !finalStatus.load(); i++) usleep(10000);
    EXPECT_EQ(finalStatus.load(), 200u);
    // The final status is reported from inside the library thread, which is still running then.
    // Waiting up to 5 s (500 times 10 ms) for the thread count to fall lets it finish before the
    // peer is destroyed.
    for (int i = 0; i < 500 && backgroundThread.load() > 0; i++) usleep(10000);
}

// ---------------------------------------------------------------------------------------------

TEST(HttpText, UrlEncodingAndForms) {
    char out[64];
    // The comma operator drops the return value and compares the buffer. Each escaped byte grows
    // to three characters, so an output buffer needs up to three times the input plus the
    // terminator.
    EXPECT_STREQ((urlEncode("a b~\xC3", out, false), out), "a%20b~%c3");
    EXPECT_STREQ((urlEncode("a b", out, true), out), "a+b");
    EXPECT_EQ(urlEncode("", out, false), out);
    httpRequest r("x");
    r.addData("q", httpDataNotOwned, "x y", httpDataNotOwned);
    r.addData("n", httpDataCopy, "1", httpDataCopy);
    // The caller owns the returned text and releases it with free, not delete.
    char* form = urlencodedData(r.dataList.first, false);
    EXPECT_STREQ(form, "q=x%20y&n=1");
    std::free(form);
    form = urlencodedData(r.dataList.first, true);
    EXPECT_STREQ(form, "q=x+y&n=1");
    std::free(form);
}

TEST(HttpText, HeadersCopiesAndGrowingText) {
    httpRequest r("http://a/");
    ASSERT_NE(r.addFullHeader("X-A: 1"), nullptr);
    EXPECT_STREQ(r.headerList.last->key, "X-A");
    // The split is at the colon and the value keeps its leading space. A line with an empty name
    // or without a colon is refused with null.
    EXPECT_STREQ(r.headerList.last->value, " 1");
    EXPECT_EQ(r.addFullHeader(":x"), nullptr);
    EXPECT_EQ(r.addFullHeader("no colon"), nullptr);
    // httpDataOwned hands the heap string over to the request, so the key comes from strdup. The
    // value is a literal and must be passed as not owned.
    r.addHeader(strdup("Owned"), httpDataOwned, "v", httpDataNotOwned);
    r.acceptAnyStatus = r.chunkStreaming = true;
    httpRequest* c = r.copy(nullptr);
    EXPECT_STREQ(c->url, "http://a/");
    EXPECT_NE(c->headerList.last->key, r.headerList.last->key);  // its own copy
    // A copy takes the URL and headers but not these two options, both set on the original above;
    // a caller who needs them must set them again.
    EXPECT_FALSE(c->acceptAnyStatus || c->chunkStreaming);
    delete c;

    OrvString s;
    // The first argument is the room to reserve, and it drives the growth, not the length of the
    // text: asking for 1025 gives a capacity of 2048 for a single character.
    ASSERT_TRUE(s.append(1025, "%s", "x"));
    EXPECT_EQ(s.capacity, 2048u);
    // A room smaller than the text grows and formats again instead of running past the end.
    std::string longText(5000, 'y');
    ASSERT_TRUE(s.append(4, "%s", longText.c_str()));
    EXPECT_EQ(s.length, 5001u);
    // The length leaves out the terminator, so it must stay below the capacity: 1 + 5000
    // characters need at least 5002 bytes.
    EXPECT_LT(s.length, s.capacity);
    EXPECT_EQ(std::string(s.buffer), "x" + longText);
}

}  // namespace
