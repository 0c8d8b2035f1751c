#pragma once
// Peers of the TLS tests and benchmark: a PKI made by openssl once per process, openssl s_server
// children on 127.0.0.1 and the scripted peers of tls_peer.py.
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/OrvaneX509.h"

namespace tlstest {

// The PKI of make_tls_pki.sh (made once for all the test processes of a build), and a trust store
// holding its root.
const std::string& pkiDir();
const Orvane::X509TrustStore* testRoots();

// The peers' processes, their stderr collected with their stdout.
using testsupport::Child;

// openssl s_server on 127.0.0.1 (or "[::1]") with a leaf of the PKI: NAME.pem and NAME.key, and
// the intermediate sent as its chain when withChain.
struct SServer {
    int port = testsupport::freeLoopbackPort();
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
