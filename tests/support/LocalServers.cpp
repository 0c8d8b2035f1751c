#include "LocalServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

namespace testsupport {

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

bool waitForPort(int port) {
    for (int i = 0; i < 200; i++) {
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

Child::Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return;
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
}

std::string Child::line() {
    std::string s;
    char c;
    while (read(output, &c, 1) == 1 && c != '\n') s += c;
    return s;
}

void Child::stop() {
    if (input >= 0) close(input);
    input = -1;
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

Child::~Child() {
    stop();
    if (output >= 0) close(output);
}

Nginx::Nginx(const std::string& serverConfigTemplate) {
    std::string serverConfig = serverConfigTemplate;
    for (size_t at; (at = serverConfig.find("{www}")) != std::string::npos;) serverConfig.replace(at, 5, dir.file("www"));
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
    for (auto& b : data) b = uint8_t(rng());
    writeFile(dir.file("www/" + name), data.data(), data.size());
    return data;
}

}  // namespace testsupport
