/*
 * Runs helper processes for tests and talks to them over pipes and loopback ports. A child is
 * forked with its stdin and output piped; a reader thread appends what it prints to a
 * mutex-guarded buffer, which the waiting calls poll until a deadline. The nginx wrapper writes a
 * configuration into its temporary folder, starts such a child and waits for its port to accept
 * connections.
 */
#include "LocalServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace testsupport {

bool waitForPort(int port) {
    for (int i = 0; i < 200; i++) {
        // Each try takes a new socket, since one whose connect failed can't portably be reused.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (up) return true;
        usleep(20000);
    }
    return false;
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, bool withStderr) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return;
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (withStderr) dup2(out[1], 2);
        // Without this the child would itself hold the write end of its stdin and never see end of
        // file there.
        close(in[1]);
        close(out[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path; _exit leaves without running the
        // exit handlers copied from the test process.
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    // The parent's copy of the write end must go, or the reader's read would never return 0 after
    // the child exits.
    close(out[1]);
    input = in[1];
    outputFd = out[0];
    reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(outputFd, buffer, sizeof buffer);
            // Locked only after read returns, so a silent child doesn't block output() or line().
            std::lock_guard<std::mutex> lock(mutex);
            if (n <= 0) {
                ended = true;
                break;
            }
            collected.append(buffer, size_t(n));
        }
    });
}

Child::~Child() {
    // Stopping first closes the child's end of the pipe, which lets the reader finish; outputFd is
    // closed only after the join because the reader uses it.
    stop();
    if (reader.joinable()) reader.join();
    if (outputFd >= 0) close(outputFd);
}

void Child::stop() {
    if (input >= 0) close(input);
    input = -1;
    // The guard matters: kill with pid -1 would signal every process it may. Resetting pid and
    // input makes a second stop() harmless.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

bool Child::waitFor(const std::string& text, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Searches from the start, including lines that line() has already returned.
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
    if (input >= 0 && ::write(input, text.data(), text.size()) != ssize_t(text.size())) return;
}

std::string Child::line(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            size_t newline = collected.find('\n', consumed);
            if (newline != std::string::npos) {
                std::string s = collected.substr(consumed, newline - consumed);
                // With "ab\ncd" collected, the first call returns "ab" and sets consumed to 3;
                // "cd" waits for its line feed.
                consumed = newline + 1;
                return s;
            }
            if (ended) return "";
        }
        if (std::chrono::steady_clock::now() >= end) return "";
        usleep(5000);
    }
}

Nginx::Nginx(const std::string& serverConfigTemplate) {
    std::string serverConfig = serverConfigTemplate;
    for (size_t at; (at = serverConfig.find("{www}")) != std::string::npos;) serverConfig.replace(at, 5, dir.file("www"));
    // One foreground process, so the pid that stop() signals is the server itself.
    std::string conf = "daemon off; master_process off; worker_processes 1; pid " + dir.file("nginx.pid") +
                       "; error_log " + dir.file("error.log") +
                       ";\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                       " client_body_temp_path " + dir.path() + "; proxy_temp_path " + dir.path() +
                       "; fastcgi_temp_path " + dir.path() + "; uwsgi_temp_path " + dir.path() +
                       "; scgi_temp_path " + dir.path() + ";\n server { listen 127.0.0.1:" +
                       std::to_string(port) + "; root " + dir.file("www") + ";\n" + serverConfig + "\n }\n}\n";
    writeFile(dir.file("nginx.conf"), conf.data(), conf.size());
    run("mkdir -p " + dir.file("www"));
    child = new Child({"/usr/sbin/nginx", "-p", dir.path(), "-c", dir.file("nginx.conf"), "-e", dir.file("error.log")});
    waitForPort(port);
}

Nginx::~Nginx() { delete child; }

void Nginx::stop() {
    if (child) child->stop();
}

std::vector<uint8_t> Nginx::makeFile(const std::string& name, size_t bytes, unsigned seed) {
    std::vector<uint8_t> data(bytes);
    std::mt19937 rng(seed);
    // Keeps the low 8 bits of each draw; the same seed gives the same bytes.
    for (auto& b : data) b = uint8_t(rng());
    writeFile(dir.file("www/" + name), data.data(), data.size());
    return data;
}

}  // namespace testsupport
