#pragma once
// Real servers on 127.0.0.1 for the network tests: child processes of the test (nginx, Python
// peers), stopped when their object goes.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// True once something accepts connections on 127.0.0.1:port (waits up to 4 s).
bool waitForPort(int port);

// A child process of this test with its stdin and stdout on pipes (its stderr too with
// withStderr), started in `cwd` when given; a thread collects its output. Stopped (stdin closed,
// which ends the Python peers, then SIGTERM to its own pid) when the object goes or stop() is
// called.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& cwd = "", bool withStderr = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits up to `seconds` for the collected output to hold `text`.
    bool waitFor(const std::string& text, double seconds);
    // The collected output so far.
    std::string output();
    // Writes to the child's stdin.
    void send(const std::string& text);
    // The next whole line of output, without the line feed (waits up to `seconds`; empty on
    // time-out or when the output has ended).
    std::string line(double seconds = 30);
    void stop();

private:
    pid_t pid = -1;
    int input = -1;
    int outputFd = -1;
    std::mutex mutex;
    std::string collected;
    size_t consumed = 0;
    bool ended = false;
    std::thread reader;
};

// nginx serving the folder dir/www on a free port, one worker, no logs. `serverConfig` is added
// inside the server block (locations such as a rate-limited alias of the folder), every "{www}"
// in it replaced by the served folder's path.
struct Nginx {
    TempDir dir;
    int port = freeLoopbackPort();
    Child* child = nullptr;
    explicit Nginx(const std::string& serverConfig = "");
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + name; }
    std::string www() const { return dir.file("www"); }
    // A file of pseudo-random bytes in the served folder.
    std::vector<uint8_t> makeFile(const std::string& name, size_t bytes, unsigned seed);
    // Ends the server at once (connections in flight are cut).
    void stop();
};

}  // namespace testsupport
