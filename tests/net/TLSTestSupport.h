#pragma once
// Peers of the TLS tests and benchmark: a PKI made by openssl once per process, openssl s_server
// children on 127.0.0.1 and the scripted peers of tls_peer.py.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "net/OrvaneX509.h"

namespace tlstest {

// The PKI of make_tls_pki.sh (made once for all the test processes of a build), and a trust store
// holding its root.
const std::string& pkiDir();
const Orvane::X509TrustStore* testRoots();

// A child process with its stdin and stdout on pipes; its output is collected by a thread.
// Stopped with SIGTERM to its own pid when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& cwd = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits up to `seconds` for the collected output to hold `text`.
    bool waitFor(const std::string& text, double seconds);
    // The collected output so far.
    std::string output();
    // Writes to the child's stdin.
    void send(const std::string& text);
    // The next whole line of output (waits up to `seconds`; empty on time-out).
    std::string line(double seconds);

private:
    int pid = -1;
    int input = -1;
    int outputFd = -1;
    std::mutex mutex;
    std::string collected;
    size_t consumed = 0;
    std::thread reader;
};

// openssl s_server on 127.0.0.1 (or "[::1]") with a leaf of the PKI: NAME.pem and NAME.key, and
// the intermediate sent as its chain when withChain.
struct SServer {
    int port = nettest::freePort();
    Child* child = nullptr;
    SServer(const std::string& leaf, bool withChain, const std::vector<std::string>& extra,
            const std::string& cwd = "", const std::string& host = "127.0.0.1");
    ~SServer() { delete child; }
    std::string hostAndPort(const std::string& host = "localhost") const { return host + ":" + std::to_string(port); }
};

// One run of tls_peer.py: the port it listens on, and its outcome line.
struct ScriptedPeer {
    Child child;
    int port;
    ScriptedPeer(const std::string& scenario, int upstreamPort = 0);
    std::string outcome() { return child.line(10); }
};

}  // namespace tlstest
