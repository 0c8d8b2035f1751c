#pragma once
// nginx on 127.0.0.1 for the HLS tests (decoder and player): serves www/ from a fresh folder,
// logs every request, and serves www/slow/ at 24 kB/s. Started in the constructor (as a daemon
// whose pid file names it), stopped by that pid in the destructor.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "decoder/OrvaneHLSPlaylist.h"

#include "tests/support/TestSupport.h"

namespace hlstest {

// nginx on 127.0.0.1 serving www/, with an access log and a rate-limited folder www/slow/.
class Nginx {
public:
    Nginx() {
        port_ = testsupport::freeLoopbackPort();
        std::string d = dir_.path();
        std::string conf = "daemon on; master_process off; worker_processes 1; pid " + d + "/nginx.pid; error_log " + d +
                           "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log " + d +
                           "/access.log;\n client_body_temp_path " + d + "; proxy_temp_path " + d +
                           "; fastcgi_temp_path " + d + "; uwsgi_temp_path " + d + "; scgi_temp_path " + d +
                           ";\n server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + d +
                           "/www; location /slow/ { limit_rate 24k; } }\n}\n";
        testsupport::writeFile(d + "/nginx.conf", conf.data(), conf.size());
        mkdir((d + "/www").c_str(), 0755);
        ok_ = testsupport::run("/usr/sbin/nginx -p " + testsupport::shellQuote(d) + " -c " + testsupport::shellQuote(d + "/nginx.conf") + " -e " +
                  testsupport::shellQuote(d + "/error.log")) == 0;
        for (int i = 0; ok_ && i < 100 && !pid(); i++) usleep(20000);
    }
    ~Nginx() {
        if (pid_t p = pid()) kill(p, SIGTERM);
    }
    bool ok() const { return ok_; }
    std::string www(const std::string& name) const { return dir_.path() + "/www/" + name; }
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    std::string log() const { return dir_.path() + "/access.log"; }
    // Requests logged for paths that contain `needle`.
    int requests(const std::string& needle) const {
        std::ifstream log(dir_.path() + "/access.log");
        int n = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find(needle) != std::string::npos) n++;
        return n;
    }

private:
    pid_t pid() const {
        std::ifstream f(dir_.path() + "/nginx.pid");
        long p = 0;
        f >> p;
        return pid_t(p);
    }
    testsupport::TempDir dir_;
    int port_ = 0;
    bool ok_ = false;
};

// A stepped tone (0.5 full scale, stereo): a new frequency every `step` seconds, so that a
// repeated or skipped segment shows.
inline bool steppedTone(const std::string& path, int rate, int seconds, double step) {
    // Commas inside a filter's arguments are escaped for the filter graph.
    std::string expr;
    for (int i = 0; i * step < seconds; i++) {
        if (i) expr += '+';
        expr += "gte(t\\," + std::to_string(i * step) + ")*lt(t\\," + std::to_string((i + 1) * step) +
                ")*0.5*sin(2*PI*" + std::to_string(300 + 97 * i) + "*t)";
    }
    std::string source = "aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    return testsupport::run("ffmpeg -nostdin -v error -y -f lavfi -i " + testsupport::shellQuote(source) + " -ac 2 " +
                            testsupport::shellQuote(path)) == 0;
}

// Writes `folder`/p.m3u8 (atomically) as a live window of three segments of `all` (a VOD
// playlist in the sibling folder "all") from segment `from`; the last window ends the stream.
inline void publishLiveWindow(const Nginx& nginx, const Orvane::M3U8& all, const std::string& folder, int from) {
    const int n = all.segmentCount();
    std::string p = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(from) + "\n";
    int last = std::min(n, from + 3);
    for (int i = from; i < last; i++)
        p += "#EXTINF:" + std::to_string(all.segments[size_t(i)].durationSeconds) + ",\n../all/p" + std::to_string(i) +
             ".ts\n";
    if (last == n) p += "#EXT-X-ENDLIST\n";
    std::string tmp = nginx.www(folder + "/p.tmp");
    testsupport::writeFile(tmp, p.data(), p.size());
    std::rename(tmp.c_str(), nginx.www(folder + "/p.m3u8").c_str());
}

}  // namespace hlstest
