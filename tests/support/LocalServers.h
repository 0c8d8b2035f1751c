#pragma once
// Real servers on 127.0.0.1 for the network tests: child processes of the test (nginx, Python
// peers), stopped when their object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// A port no socket of this machine is bound to at the moment of the call.
int freePort();
// True once something accepts connections on 127.0.0.1:port (waits up to 4 s).
bool waitForPort(int port);

// A child process of this test with its stdin and stdout on pipes; stopped (SIGTERM to its own
// pid) when the object goes or stop() is called.
struct Child {
    pid_t pid = -1;
    int input = -1;   // its stdin: closing it ends the Python peer
    int output = -1;  // its stdout
    explicit Child(std::vector<std::string> argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // One line of its stdout, without the line feed.
    std::string line();
    void stop();
};

// nginx serving the folder dir/www on a free port, one worker, no logs. `serverConfig` is added
// inside the server block (locations such as a rate-limited alias of the folder), every "{www}"
// in it replaced by the served folder's path.
struct Nginx {
    TempDir dir;
    int port = freePort();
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
