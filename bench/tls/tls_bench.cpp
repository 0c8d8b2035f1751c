// Full TLS 1.2 handshakes per second and the throughput of a 64 MiB HTTPS body on loopback, ours
// against `openssl s_time -new` and curl, all on the same openssl s_server (TLS 1.2,
// AES128-SHA256, a PKI made by openssl at start-up). Runs alternate, three of each; the table
// gives the best of each and the ratio ours / peer (above 1: ours is faster).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "TLSTestSupport.h"
#include "TestSupport.h"
#include "net/OrvaneHTTP.h"
#include "net/OrvaneTLS.h"
#include "net/OrvaneTLSInternal.h"

using namespace Orvane;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHandshakeSeconds = 3;
constexpr size_t kBodyBytes = 64u << 20;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Full handshakes (with the chain and name verified) in kHandshakeSeconds; per second.
double oursHandshakes(int port) {
    const std::string target = "localhost:" + std::to_string(port);
    int count = 0;
    auto start = Clock::now();
    while (since(start) < kHandshakeSeconds) {
        SSL ssl;
        ssl.setTrustStore(tlstest::testRoots());
        if (!ssl.connect(target.c_str(), 5) || !sslHandshakeProcess(ssl.internals, 5)) return 0;
        count++;
    }
    return count / since(start);
}

double sTimeHandshakes(int port) {
    const std::string out = testsupport::capture("openssl s_time -connect localhost:" + std::to_string(port) +
                                                 " -new -tls1_2 -cipher AES128-SHA256 -time " +
                                                 std::to_string(int(kHandshakeSeconds)) + " 2>&1");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(\\d+) connections in ([0-9.]+) real seconds"))) return 0;
    return std::stod(m[1]) / std::stod(m[2]);
}

// Bytes per second of the whole exchange (connect, handshake, body into memory).
double oursBody(int port) {
    httpRequest request(("https://localhost:" + std::to_string(port) + "/big").c_str());
    auto start = Clock::now();
    httpResponse* r = request.sendBlocking(nullptr, nullptr, nullptr, false, nullptr);
    const double seconds = since(start);
    const bool ok = r->statusCode == 200 && size_t(r->bodySize) == kBodyBytes;
    delete r;
    return ok ? kBodyBytes / seconds : 0;
}

double curlBody(int port) {
    const std::string out = testsupport::capture(
        "curl -s -o /dev/null --cacert " + tlstest::pkiDir() + "/root.pem --tlsv1.2 --tls-max 1.2 --ciphers AES128-SHA256"
        " -w '%{size_download} %{time_total}' https://localhost:" + std::to_string(port) + "/big");
    double bytes = 0, seconds = 0;
    if (std::sscanf(out.c_str(), "%lf %lf", &bytes, &seconds) != 2 || bytes != double(kBodyBytes)) return 0;
    return bytes / seconds;
}

double best(const std::vector<double>& v) {
    double b = 0;
    for (double x : v) b = x > b ? x : b;
    return b;
}

}  // namespace

int main() {
    testsupport::TempDir dir;
    std::vector<char> response;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(kBodyBytes) + "\r\n\r\n";
    response.assign(head.begin(), head.end());
    uint32_t seed = 99;
    for (size_t i = 0; i < kBodyBytes; i++) response.push_back(char((seed = seed * 1664525u + 1013904223u) >> 24));
    testsupport::writeFile(dir.file("big"), response.data(), response.size());
    SSL::setDefaultTrustStore(tlstest::testRoots());
    tlstest::SServer server("localhost", true, {"-tls1_2", "-cipher", "AES128-SHA256", "-HTTP", "-quiet"}, dir.path());

    std::vector<double> ours, theirs, oursRate, curlRate;
    for (int run = 0; run < 3; run++) {
        ours.push_back(oursHandshakes(server.port));
        theirs.push_back(sTimeHandshakes(server.port));
        oursRate.push_back(oursBody(server.port));
        curlRate.push_back(curlBody(server.port));
    }
    std::printf("\nloopback, openssl s_server, TLS 1.2 AES128-SHA256, best of 3\n");
    std::printf("%-34s %12s %12s %8s\n", "", "ours", "peer", "ratio");
    const double h = best(ours), ht = best(theirs), b = best(oursRate), bc = best(curlRate);
    std::printf("%-34s %12.0f %12.0f %8.2f   (target >= 0.5)\n", "full handshakes/s (s_time -new)", h, ht,
                ht > 0 ? h / ht : 0.0);
    std::printf("%-34s %12.0f %12.0f %8.2f   (target >= 0.7)\n", "64 MiB body MB/s (curl)", b / 1e6, bc / 1e6,
                bc > 0 ? b / bc : 0.0);
    std::printf("ratio: ours over the peer's rate (above 1: ours is faster)\n");
    return h > 0 && ht > 0 && b > 0 && bc > 0 ? 0 : 1;
}
