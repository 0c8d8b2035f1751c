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
        const int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) std::abort();
        struct stat ready;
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
        if (!Orvane::X509TrustStoreLoad(&store, (dir + "/root.pem").c_str())) std::abort();
    }
    ~PKI() { Orvane::X509TrustStoreFree(&store); }
};

PKI& pki() {
    static PKI instance;
    return instance;
}

}  // namespace

const std::string& pkiDir() { return pki().dir; }
const Orvane::X509TrustStore* testRoots() { return &pki().store; }

Child::Child(const std::vector<std::string>& argv, const std::string& cwd) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return;
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    outputFd = out[0];
    reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(outputFd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex);
            collected.append(buffer, size_t(n));
        }
    });
}

Child::~Child() {
    if (input >= 0) close(input);
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
    if (outputFd >= 0) close(outputFd);
}

bool Child::waitFor(const std::string& text, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (output().find(text) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

std::string Child::output() {
    std::lock_guard<std::mutex> lock(mutex);
    return collected;
}

void Child::send(const std::string& text) {
    if (::write(input, text.data(), text.size()) != ssize_t(text.size())) return;
}

std::string Child::line(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            size_t newline = collected.find('\n', consumed);
            if (newline != std::string::npos) {
                std::string s = collected.substr(consumed, newline - consumed);
                consumed = newline + 1;
                return s;
            }
        }
        if (std::chrono::steady_clock::now() >= end) return "";
        usleep(5000);
    }
}

SServer::SServer(const std::string& leaf, bool withChain, const std::vector<std::string>& extra, const std::string& cwd,
                 const std::string& host) {
    const std::string& d = pkiDir();
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", host + ":" + std::to_string(port),
                                     "-cert", d + "/" + leaf + ".pem", "-key", d + "/" + leaf + ".key"};
    if (withChain) {
        argv.push_back("-cert_chain");
        argv.push_back(d + "/inter.pem");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = new Child(argv, cwd);
    child->waitFor("ACCEPT", 10);
}

ScriptedPeer::ScriptedPeer(const std::string& scenario, int upstreamPort)
    : child({testsupport::python(), testsupport::sourceDir() + "/tests/net/tls_peer.py", pkiDir(), scenario,
             std::to_string(upstreamPort)}),
      port(std::atoi(child.line(10).c_str())) {}

}  // namespace tlstest
