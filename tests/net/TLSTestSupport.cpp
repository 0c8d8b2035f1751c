/*
 * Starts the TLS peers the tests talk to and supplies the certificates they share. The first use
 * of pkiDir or testRoots builds or reuses the PKI folder and loads its root into a trust store
 * kept for the rest of the process. Both peer constructors go through pkiDir, so the certificates
 * exist before any child process starts.
 */
#include "TLSTestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>

#include "TestSupport.h"

namespace tlstest {

namespace {

// The PKI is shared by every test process of a build (ctest runs each case as its own process):
// made once under a lock in a folder beside the programs and remade when older than a week, well
// inside the leaves' 30 days of validity.
struct PKI {
    std::string dir;
    Orvane::X509TrustStore store{};
    PKI() {
        const char* bin = std::getenv("ORVANE_BIN_DIR");
        dir = std::string(bin ? bin : "/tmp") + "/tls-test-pki";
        // The lock file sits beside the folder, not in it, because the rebuild deletes the folder
        // while other processes may be waiting on the lock.
        const int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) std::abort();
        struct stat ready;
        // The age is taken from the "ready" marker, which the && chain touches only after the
        // script succeeds. A failed or interrupted build leaves no marker, so the next process
        // starts over.
        const bool fresh = stat((dir + "/ready").c_str(), &ready) == 0 && std::time(nullptr) - ready.st_mtime < 7 * 86400;
        if (!fresh) {
            const std::string script = testsupport::sourceDir() + "/tests/net/make_tls_pki.sh";
            const std::string d = testsupport::shellQuote(dir);
            if (testsupport::run("rm -rf " + d + " && mkdir -p " + d + " && bash " + testsupport::shellQuote(script) +
                                 " " + d + " && touch " + d + "/ready") != 0)
                std::abort();
        }
        flock(lock, LOCK_UN);
        close(lock);
        // Loading happens after the lock is released; it needs only the finished root.pem.
        if (!Orvane::X509TrustStoreLoad(&store, (dir + "/root.pem").c_str())) std::abort();
    }
    ~PKI() { Orvane::X509TrustStoreFree(&store); }
};

PKI& pki() {
    // Built on first call, once per process even with several threads, and its destructor frees
    // the store at exit.
    static PKI instance;
    return instance;
}

}  // namespace

const std::string& pkiDir() { return pki().dir; }
const Orvane::X509TrustStore* testRoots() { return &pki().store; }

SServer::SServer(const std::string& leaf, bool withChain, const std::vector<std::string>& extra, const std::string& cwd,
                 const std::string& host) {
    const std::string& d = pkiDir();
    // The port was already chosen by the member's initializer, which runs before this body.
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", host + ":" + std::to_string(port),
                                     "-cert", d + "/" + leaf + ".pem", "-key", d + "/" + leaf + ".key"};
    if (withChain) {
        argv.push_back("-cert_chain");
        argv.push_back(d + "/inter.pem");
    }
    // Extra options go last, after the certificate arguments.
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = new Child(argv, cwd, true);
    // s_server prints ACCEPT once it is listening, so waiting here keeps a test from connecting
    // too early.
    child->waitFor("ACCEPT", 10);
}

// The child is declared before the port and so starts first; the port is then parsed from the
// first line read from it. That line is used up here, leaving later output for outcome.
ScriptedPeer::ScriptedPeer(const std::string& scenario, int upstreamPort)
    : child({testsupport::python(), testsupport::sourceDir() + "/tests/net/tls_peer.py", pkiDir(), scenario,
             std::to_string(upstreamPort)},
            "", true),
      port(std::atoi(child.line(10).c_str())) {}

}  // namespace tlstest
