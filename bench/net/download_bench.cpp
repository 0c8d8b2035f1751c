// Loopback download throughput: one body from nginx on 127.0.0.1 into a file of a temporary
// folder, by the exchange (sendBlocking, as the progressive download calls it: a flush after each
// write and a progress callback) and by `curl -s -o` on the same server, alternating, rounds of
// each. Prints the median wall time, throughput and CPU time of both and their ratios; then the
// whole progressive download (its own thread at the lowest priority, a reader reading the
// growing file from start to end and handing over) beside the same curl times.
//
//     download_bench [MiB per body, 256] [rounds, 5]
#include "LocalServers.h"
#include "TestSupport.h"
#include "decoder/audiofilereader.h"
#include "decoder/progressiveaudiofilereader.h"
#include "net/OrvaneHTTP.h"
#include "player/OrvaneAdvancedAudioPlayer.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

struct Sample {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the downloading thread or program
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

bool countCalls(void* clientData, Orvane::httpRequest*, Orvane::httpResponse*) {
    ++*static_cast<long*>(clientData);
    return true;
}

Sample ours(const std::string& url, const std::string& folder, uint64_t bytes, long* calls) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    auto t0 = clock_type::now();
    Orvane::httpRequest request(url.c_str());
    request.maxBodyBytes = UINT32_MAX;
    Orvane::httpResponse* r = request.sendBlocking(countCalls, calls, folder.c_str(), true, nullptr);
    Sample s;
    s.wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    getrusage(RUSAGE_THREAD, &after);
    s.cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    if (r->statusCode != 200 || r->receivedBytes != bytes) {
        std::fprintf(stderr, "exchange: status %u, %u bytes\n", r->statusCode, r->receivedBytes);
        std::exit(1);
    }
    if (r->filePath) unlink(r->filePath);
    delete r;
    return s;
}

// Open to hand-over, reading every byte once in 256 KiB steps as they become readable.
double progressive(const std::string& url, uint64_t bytes) {
    auto t0 = clock_type::now();
    float start = 0, end = 0;
    Orvane::localAudioFileReader local;
    Orvane::progressiveAudioFileReader reader(&start, &end, &local, nullptr, nullptr);
    if (reader.open(url.c_str(), true, nullptr, 0, 0, nullptr) != 0) {
        std::fprintf(stderr, "progressive open failed\n");
        std::exit(1);
    }
    uint64_t offset = 0;
    while (offset < bytes) {
        unsigned char* data = nullptr;
        int n = 262144, status = 0;
        int r = reader.readAudioBytesUnaligned(&data, int(offset), &n, &status);
        if (r < 0) {
            std::fprintf(stderr, "progressive read failed: %d\n", status);
            std::exit(1);
        }
        if (r == 0 || n == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        offset += uint64_t(n);
    }
    double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    reader.close();
    // The download and its file go before the next round.
    while (Orvane::progressiveDownloadCount()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return wall;
}

Sample curl(const std::string& url, const std::string& out) {
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.wall = std::chrono::duration<double>(clock_type::now() - t0).count();
    s.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    unlink(out.c_str());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!testsupport::haveTool("curl")) {
        std::fprintf(stderr, "curl missing\n");
        return 1;
    }
    testsupport::Nginx server;
    testsupport::TempDir out;
    const uint64_t bytes = mib << 20;
    server.makeFile("body.bin", size_t(bytes), 1);
    const std::string url = server.url("body.bin");
    Orvane::AdvancedAudioPlayer::setTempFolder(out.path().c_str());
    std::vector<double> ourWall, ourCpu, curlWall, curlCpu, progressiveWall;
    long calls = 0;
    curl(url, out.file("warm"));  // the file into the page cache
    for (int i = 0; i < rounds; i++) {
        // Alternate who goes first, so that a change of load falls on both alike.
        for (int k = 0; k < 2; k++) {
            if ((i + k) % 2 == 0) {
                Sample s = ours(url, out.path(), bytes, &calls);
                ourWall.push_back(s.wall);
                ourCpu.push_back(s.cpu);
            } else {
                Sample s = curl(url, out.file("curl.bin"));
                curlWall.push_back(s.wall);
                curlCpu.push_back(s.cpu);
            }
        }
        progressiveWall.push_back(progressive(url, bytes));
    }
    const double mb = double(bytes) / 1048576.0;
    const double ow = median(ourWall), oc = median(ourCpu), cw = median(curlWall), cc = median(curlCpu);
    std::printf("%llu MiB over loopback from nginx into a file, %d rounds, medians\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("  exchange  %8.3f s  %9.1f MiB/s  CPU %6.3f s  (%ld progress calls per body)\n", ow, mb / ow, oc,
                calls / rounds);
    std::printf("  curl -o   %8.3f s  %9.1f MiB/s  CPU %6.3f s\n", cw, mb / cw, cc);
    std::printf("  throughput ratio exchange / curl: %.2f\n", cw / ow);
    std::printf("  CPU ratio exchange / curl: %.2f\n", cc > 0 ? oc / cc : 0.0);
    const double pw = median(progressiveWall);
    std::printf("  progressive download, read to its end: %8.3f s  %9.1f MiB/s  throughput ratio / curl: %.2f\n", pw,
                mb / pw, cw / pw);
    return 0;
}
