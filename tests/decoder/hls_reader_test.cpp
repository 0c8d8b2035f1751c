// The HLS reader through the decoder front, against streams ffmpeg makes at test time and nginx
// serves on 127.0.0.1: video-on-demand MP3 transport streams (48 kHz and 44.1 kHz), byte ranges,
// AES-128 with explicit and with sequence-number IVs (segments encrypted by openssl), a live window
// the test advances until ENDLIST, variant switching, and failing servers. The output is compared
// with ffmpeg's decode of the same URL (at 44.1 kHz passed through a model of the linear
// resampler), after the reader's start silence.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneHome.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/OrvaneHLSPlaylist.h"
#include "decoder/hlsreader.h"
#include "tests/decoder/HlsTestServer.h"
#include "tests/support/TestSupport.h"

using namespace Orvane;
using testsupport::run;
using testsupport::shellQuote;

namespace {

// The process-wide temporary folder the reader downloads into.
const std::string& tempFolder() {
    static testsupport::TempDir dir;
    static std::string folder = [] {
        std::string f = dir.file("OrvaneAAP") + "/";
        mkdir(f.c_str(), 0700);
        char* expected = nullptr;
        char* mine = strdup(f.c_str());
        if (!OrvaneCommonData.tempFolderPath.compare_exchange_strong(expected, mine)) std::free(mine);
        return std::string(OrvaneCommonData.tempFolderPath.load());
    }();
    return folder;
}

// Waits until every library thread has ended (the downloaders free their streams then).
bool threadsEnded() {
    for (int i = 0; i < 500 && backgroundThread.load() > 0; i++) usleep(10000);
    return backgroundThread.load() == 0;
}

struct decoded {
    std::vector<short> pcm;  // interleaved stereo
    int lastResult = 0;
};

// Decodes until the end (0), -2, or `seconds` of waiting. `each` runs after every call.
template <typename Each>
decoded decodeAll(Decoder& d, double seconds, Each each) {
    decoded out;
    std::vector<short> buffer(size_t(8192 + 8192) * 2);
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        int r = d.decodeAudio(buffer.data(), 4096);
        out.lastResult = r;
        if (r > 0) out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + r * 2);
        each(r);
        if (r == 0 || r == -2) break;
        if (r < 0) usleep(10000);
    }
    return out;
}
decoded decodeAll(Decoder& d, double seconds = 60) {
    return decodeAll(d, seconds, [](int) {});
}

std::vector<short> ffmpegDecode(const std::string& url, const std::string& out, const char* rate = "48000") {
    EXPECT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(url) + " -f s16le -ac 2 " +
                  (rate ? std::string("-ar ") + rate : std::string()) + " " + shellQuote(out)),
              0);
    std::vector<uint8_t> bytes = testsupport::readFile(out);
    std::vector<short> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// The player's linear resampler from a fresh start: output frame j interpolates input position
// j * rate - 1 (frame -1 is silence), in the resampler's own float steps.
std::vector<short> linearResampleModel(const std::vector<short>& in, float rate) {
    std::vector<short> out;
    size_t frames = in.size() / 2;
    float t = 0;
    long k = -1;  // index of y4
    auto at = [&](long i, int c) { return i < 0 || size_t(i) >= frames ? 0.0f : float(in[size_t(i) * 2 + c]) * (1.0f / 32767.0f); };
    while (true) {
        while (t > 1.0f) {
            t -= 1.0f;
            k++;
        }
        if (size_t(k + 1) >= frames) break;
        for (int c = 0; c < 2; c++) {
            float v = at(k, c) * (1.0f - t) + at(k + 1, c) * t;
            v = std::max(-1.0f, std::min(1.0f, v));
            out.push_back(short(std::lrintf(v * 32767.0f)));
        }
        t = rate + t;
    }
    return out;
}

// RMS difference (in LSB) of ours against the reference over [from, from + frames), after
// finding the lag within +-maxLag frames that fits best.
double rmsDifference(const std::vector<short>& ours, const std::vector<short>& ref, size_t from, size_t frames,
                     int maxLag, int* lagOut) {
    double best = 1e30;
    int bestLag = 0;
    for (int lag = -maxLag; lag <= maxLag; lag++) {
        if (long(from) + lag < 0) continue;
        size_t r = size_t(long(from) + lag);
        if ((from + frames) * 2 > ours.size() || (r + frames) * 2 > ref.size()) continue;
        double sum = 0;
        for (size_t i = 0; i < frames * 2; i += 16) {
            double d = double(ours[from * 2 + i]) - ref[r * 2 + i];
            sum += d * d;
        }
        if (sum < best) best = sum, bestLag = lag;
    }
    if (best == 1e30) return 1e30;
    size_t r = size_t(long(from) + bestLag);
    double sum = 0;
    for (size_t i = 0; i < frames * 2; i++) {
        double d = double(ours[from * 2 + i]) - ref[r * 2 + i];
        sum += d * d;
    }
    if (lagOut) *lagOut = bestLag;
    return std::sqrt(sum / double(frames * 2));
}

// Ours against the reference after `skip` frames of start silence: no lag and within 4 LSB RMS.
void expectMatches(const decoded& got, const std::vector<short>& ref, size_t skip, const char* label) {
    size_t frames = got.pcm.size() / 2;
    ASSERT_GT(frames, skip + 4000) << label;
    int lag = 0;
    double rms = rmsDifference(got.pcm, ref, skip, frames - skip - 2000, 1200, &lag);
    std::printf("%s: %zu frames (reference %zu), lag %d, RMS difference %.3f LSB\n", label, frames, ref.size() / 2, lag,
                rms);
    EXPECT_EQ(lag, 0) << label;
    EXPECT_LT(rms, 4.0) << label;
}

// Opens a URL through the decoder front and decodes it to its end.
decoded playToEnd(const std::string& url) {
    Decoder d;
    decoded got;
    int status = d.openHLS(url.c_str(), -1, nullptr);
    EXPECT_EQ(status, 0) << url;
    if (status) return got;
    got = decodeAll(d);
    EXPECT_EQ(got.lastResult, 0) << url;
    EXPECT_EQ(d.getDurationFrames(), d.getPositionFrames()) << "the exact end once decoded";
    return got;
}

class HlsReader : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "openssl", "nginx"})
            if (!testsupport::haveTool(tool) && access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << tool;
        tempFolder();
        ASSERT_TRUE(nginx.ok());
    }
    void TearDown() override {
        EXPECT_TRUE(threadsEnded());
        EXPECT_TRUE(testsupport::listFolder(tempFolder()).empty()) << "files left in the temporary folder";
    }
    std::string steppedTone(int rate, int seconds, double step, const std::string& name) {
        std::string out = dir.file(name);
        EXPECT_TRUE(hlstest::steppedTone(out, rate, seconds, step));
        return out;
    }
    void hls(const std::string& input, const std::string& folder, const std::string& options) {
        mkdir(nginx.www(folder).c_str(), 0755);
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(input) + " " + options + " " +
                      shellQuote(nginx.www(folder + "/p.m3u8"))),
                  0);
    }
    // ADTS segments of `seconds` each and their playlist p.m3u8 in `folder`, cut by ffmpeg with
    // the codec options `codec`.
    void adtsSegments(const std::string& input, const std::string& folder, const std::string& codec, int seconds) {
        mkdir(nginx.www(folder).c_str(), 0755);
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(input) + " " + codec + " -f segment -segment_time " +
                      std::to_string(seconds) + " -segment_format adts -segment_list " +
                      shellQuote(nginx.www(folder + "/p.m3u8")) + " -segment_list_type m3u8 " +
                      shellQuote(nginx.www(folder + "/s%d.aac"))),
                  0);
    }
    testsupport::TempDir dir;
    hlstest::Nginx nginx;
};

TEST_F(HlsReader, VodMp3At48kMatchesFfmpeg) {
    std::string tone = steppedTone(48000, 8, 2.0, "t48.wav");
    hls(tone, "vod48", "-c:a libmp3lame -b:a 192k -f hls -hls_time 2 -hls_playlist_type vod");
    Decoder d;
    ASSERT_EQ(d.openHLS(nginx.url("vod48/p.m3u8").c_str(), -1, nullptr), 0);
    EXPECT_EQ(d.getFormat(), 5);
    EXPECT_EQ(d.getSamplerate(), 48000u);
    EXPECT_EQ(d.getDurationFrames(), 8 * 48000);
    decoded got = playToEnd(nginx.url("vod48/p.m3u8"));
    std::vector<short> ref = ffmpegDecode(nginx.url("vod48/p.m3u8"), dir.file("ref48.raw"));
    EXPECT_NEAR(double(got.pcm.size() / 2), double(ref.size() / 2), 2 * 1152.0);
    expectMatches(got, ref, 2304, "48 kHz MP3 over HLS");
}

TEST_F(HlsReader, VodMp3At44kThroughTheResamplerModel) {
    std::string tone = steppedTone(44100, 6, 2.0, "t44.wav");
    hls(tone, "vod44", "-c:a libmp3lame -b:a 192k -f hls -hls_time 2 -hls_playlist_type vod");
    decoded got = playToEnd(nginx.url("vod44/p.m3u8"));
    std::vector<short> native = ffmpegDecode(nginx.url("vod44/p.m3u8"), dir.file("ref44.raw"), nullptr);
    expectMatches(got, linearResampleModel(native, 44100.0f / 48000.0f), 3000, "44.1 kHz MP3 over HLS at 48 kHz");
}

TEST_F(HlsReader, ByteRangesOfOneFile) {
    std::string tone = steppedTone(48000, 6, 2.0, "tr.wav");
    hls(tone, "range", "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_flags single_file -hls_playlist_type vod");
    decoded got = playToEnd(nginx.url("range/p.m3u8"));
    std::vector<uint8_t> text = testsupport::readFile(nginx.www("range/p.m3u8"));
    M3U8 playlist("http://x/p.m3u8", reinterpret_cast<const char*>(text.data()), text.size());
    EXPECT_EQ(nginx.requests("GET /range/p.ts"), playlist.segmentCount());  // one ranged request per segment
    EXPECT_GT(playlist.segments.back().byteRangeOffset, 0);
    expectMatches(got, ffmpegDecode(nginx.url("range/p.m3u8"), dir.file("refr.raw")), 2304, "byte ranges");
}

// AES-128: ffmpeg's own encryption with an explicit IV, and hand-made segments encrypted by
// openssl with the sequence-number IV (media sequence 7).
TEST_F(HlsReader, Aes128BothIvKinds) {
    std::string tone = steppedTone(48000, 6, 2.0, "ta.wav");
    hls(tone, "clear", "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod");
    std::vector<short> ref = ffmpegDecode(nginx.url("clear/p.m3u8"), dir.file("refa.raw"));
    const char* keyHex = "00112233445566778899aabbccddeeff";
    mkdir(nginx.www("seq").c_str(), 0755);
    const unsigned char key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    testsupport::writeFile(nginx.www("seq/k.key"), key, sizeof key);
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                           "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
    std::vector<uint8_t> clearText = testsupport::readFile(nginx.www("clear/p.m3u8"));
    M3U8 parsed("http://x/p.m3u8", reinterpret_cast<const char*>(clearText.data()), clearText.size());
    ASSERT_GE(parsed.segmentCount(), 3);
    for (int i = 0; i < parsed.segmentCount(); i++) {
        char iv[33];
        std::snprintf(iv, sizeof iv, "%032x", 7 + i);
        std::string name = "s";
        name += std::to_string(i);
        name += ".ts";
        ASSERT_EQ(run(std::string("openssl enc -aes-128-cbc -K ") + keyHex + " -iv " + iv + " -in " +
                      shellQuote(nginx.www("clear/p" + std::to_string(i) + ".ts")) + " -out " +
                      shellQuote(nginx.www("seq/" + name))),
                  0);
        playlist += "#EXTINF:" + std::to_string(parsed.segments[size_t(i)].durationSeconds) + ",\n" + name + "\n";
    }
    playlist += "#EXT-X-ENDLIST\n";
    testsupport::writeFile(nginx.www("seq/p.m3u8"), playlist.data(), playlist.size());

    std::string keyinfo = dir.file("keyinfo");
    std::string keyFile = dir.file("ff.key");
    testsupport::writeFile(keyFile, "0123456789abcdef", 16);
    std::string info = "k.key\n" + keyFile + "\n000102030405060708090a0b0c0d0e0f\n";
    testsupport::writeFile(keyinfo, info.data(), info.size());
    hls(tone, "explicit", "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod -hls_key_info_file " +
                              shellQuote(keyinfo));
    run("cp " + shellQuote(keyFile) + " " + shellQuote(nginx.www("explicit/k.key")));

    for (const char* folder : {"seq", "explicit"}) {
        SCOPED_TRACE(folder);
        expectMatches(playToEnd(nginx.url(std::string(folder) + "/p.m3u8")), ref, 2304, folder);
        EXPECT_EQ(nginx.requests(std::string("GET /") + folder + "/k.key"), 1);  // one key request per key URL
    }
}

// A live window of three segments that the test slides on whenever the reader waits, then ends.
TEST_F(HlsReader, LiveWindowUntilEndList) {
    std::string tone = steppedTone(48000, 10, 1.0, "tl.wav");
    hls(tone, "all", "-c:a libmp3lame -b:a 128k -f hls -hls_time 1 -hls_playlist_type vod");
    std::vector<uint8_t> text = testsupport::readFile(nginx.www("all/p.m3u8"));
    M3U8 all("http://x/p.m3u8", reinterpret_cast<const char*>(text.data()), text.size());
    const int n = all.segmentCount();
    ASSERT_GE(n, 8);
    mkdir(nginx.www("live").c_str(), 0755);
    int first = 0;
    auto publish = [&](int from) { hlstest::publishLiveWindow(nginx, all, "live", from); };
    publish(0);
    Decoder d;
    ASSERT_EQ(d.openHLS(nginx.url("live/p.m3u8").c_str(), -1, nullptr), 0);
    EXPECT_EQ(d.getDurationFrames(), 2147483647);
    size_t consumed = 0;
    decoded got = decodeAll(d, 90, [&](int r) {
        if (r > 0) consumed += size_t(r);
        // Slide on once the listener has played into the window's last segment.
        if (first + 3 < n && consumed > size_t(first + 2) * 48000) publish(++first);
    });
    EXPECT_EQ(got.lastResult, 0) << "the stream ends after ENDLIST";
    std::vector<short> ref = ffmpegDecode(nginx.url("all/p.m3u8"), dir.file("refl.raw"));
    EXPECT_NEAR(double(got.pcm.size() / 2), double(ref.size() / 2), 2 * 1152.0) << "no segment repeated or skipped";
    expectMatches(got, ref, 2304, "live window");
}

// Two variants of the same timeline with different tones: after a switch each segment matches
// the variant it came from.
TEST_F(HlsReader, SwitchesVariantsAtSegmentBoundaries) {
    std::string a = steppedTone(48000, 8, 2.0, "va.wav");
    std::string b = dir.file("vb.wav");
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(a) + " -af volume=0.5 " + shellQuote(b)), 0);
    hls(a, "va", "-c:a libmp3lame -b:a 192k -f hls -hls_time 2 -hls_playlist_type vod");
    hls(b, "vb", "-c:a libmp3lame -b:a 96k -f hls -hls_time 2 -hls_playlist_type vod");
    std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\"mp4a.40.34\"\nva/p.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"mp4a.40.34\"\nvb/p.m3u8\n";
    testsupport::writeFile(nginx.www("master.m3u8"), master.data(), master.size());
    std::vector<short> refA = ffmpegDecode(nginx.url("va/p.m3u8"), dir.file("ra.raw"));
    std::vector<short> refB = ffmpegDecode(nginx.url("vb/p.m3u8"), dir.file("rb.raw"));
    bool autoSwitch = false;
    int attempts = 100, buffering = 86400;
    std::vector<short> buffer(16384 * 2), out;
    hlsreader reader(autoSwitch, attempts, buffering, nullptr);
    ASSERT_EQ(reader.open(nginx.url("master.m3u8").c_str(), -1), 0);
    EXPECT_EQ(reader.getCurrentAlternative(), 0);
    for (int guard = 0; guard < 6000; guard++) {
        int r = reader.decodeAudio(buffer.data(), 4096);
        if (r > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + r * 2);
        if (out.size() / 2 > 48000 && reader.getCurrentAlternative() == 0) reader.switchToAlternative(1);
        if (r == 0 || r == -2) break;
        if (r < 0) usleep(10000);
    }
    EXPECT_EQ(reader.getCurrentAlternative(), 1);
    size_t frames = out.size() / 2;
    ASSERT_GT(frames, size_t(7 * 48000));
    int lag = 0;
    // Segment 0 from a, segments 1.. from b (each segment 2 s; a frame or two after the switch
    // may miss its reservoir bytes).
    EXPECT_LT(rmsDifference(out, refA, 2304, 96000 - 2304 - 2000, 0, &lag), 4.0);
    EXPECT_LT(rmsDifference(out, refB, 96000 + 4 * 1152, 6 * 48000 - 4 * 1152 - 2000, 0, &lag), 4.0);
}

TEST_F(HlsReader, FailuresAreBoundedAndSaySo) {
    std::string tone = steppedTone(48000, 4, 2.0, "tf.wav");
    hls(tone, "bad", "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod");
    unlink(nginx.www("bad/p1.ts").c_str());  // a 404 segment
    {
        Decoder d;
        d.hlsMaxDownloadAttempts = 3;
        ASSERT_EQ(d.openHLS(nginx.url("bad/p.m3u8").c_str(), -1, nullptr), 0);
        decoded got = decodeAll(d, 30);
        EXPECT_EQ(got.lastResult, -2);
        EXPECT_GT(got.pcm.size() / 2, size_t(48000));  // the first segment played
        EXPECT_EQ(nginx.requests("GET /bad/p1.ts"), 3);
    }
    // SAMPLE-AES is refused at once, without a segment request.
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n"
                           "#EXTINF:2,\np0.ts\n#EXT-X-ENDLIST\n";
    testsupport::writeFile(nginx.www("bad/sample.m3u8"), playlist.data(), playlist.size());
    {
        bool autoSwitch = true;
        int attempts = 100, buffering = 86400;
        hlsreader reader(autoSwitch, attempts, buffering, nullptr);
        ASSERT_EQ(reader.open(nginx.url("bad/sample.m3u8").c_str(), -1), 0);
        std::vector<short> buffer(8192 * 2);
        int r = -1;
        for (int i = 0; i < 500 && r == -1; i++, usleep(10000)) r = reader.decodeAudio(buffer.data(), 4096);
        EXPECT_EQ(r, -2);
        EXPECT_NE(std::string(reader.failureText()).find("SAMPLE-AES"), std::string::npos) << reader.failureText();
        EXPECT_EQ(nginx.requests("GET /bad/k.key"), 0);
    }
    // Master and variants that fail.
    Decoder d;
    EXPECT_EQ(d.openHLS(nginx.url("nothing.m3u8").c_str(), -1, nullptr), 404);
    std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx/a.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nx/b.m3u8\n";
    testsupport::writeFile(nginx.www("m404.m3u8"), master.data(), master.size());
    EXPECT_EQ(d.openHLS(nginx.url("m404.m3u8").c_str(), -1, nullptr), 2002);
}

}  // namespace

namespace {

// Seeking: a precise seek 100 frames past a chunk boundary drops those frames and lands on the
// frame asked for; a quick seek to a chunk start silences the start again.
TEST_F(HlsReader, SeeksPreciseAndQuick) {
    std::string tone = steppedTone(48000, 6, 2.0, "ts.wav");
    hls(tone, "seek", "-c:a libmp3lame -b:a 192k -f hls -hls_time 2 -hls_playlist_type vod");
    std::vector<short> ref = ffmpegDecode(nginx.url("seek/p.m3u8"), dir.file("refs.raw"));
    Decoder d;
    d.hlsBufferingSeconds = 86401;  // everything, so that every segment is at hand
    ASSERT_EQ(d.openHLS(nginx.url("seek/p.m3u8").c_str(), -1, nullptr), 0);
    std::vector<short> buffer(8192 * 2);
    for (int i = 0; i < 3000 && d.getBufferedEndPercent() < 0.999f; i++) usleep(2000);
    // Segment starts come from the playlist's durations; each segment has its 1152-frame grid.
    std::vector<uint8_t> text = testsupport::readFile(nginx.www("seek/p.m3u8"));
    M3U8 playlist("http://x/p.m3u8", reinterpret_cast<const char*>(text.data()), text.size());
    ASSERT_GE(playlist.segmentCount(), 3);
    auto segmentStart = [&](int i) { return int(playlist.segments[size_t(i)].startSeconds * 48000); };
    const int target = segmentStart(1) + 37 * 1152 + 100;
    ASSERT_TRUE(d.setPositionPrecise(target));
    EXPECT_EQ(d.getPositionFrames(), target);
    decoded got = decodeAll(d, 30);
    ASSERT_GT(got.pcm.size(), size_t(48000) * 2);
    std::vector<short> tail(ref.begin() + long(target) * 2, ref.end());
    int lag = 0;
    // Nothing was decoded before: the start silence (two MP3 chunks) still applies.
    double rms = rmsDifference(got.pcm, tail, 2304, 40000, 0, &lag);
    std::printf("precise seek: RMS difference %.3f LSB\n", rms);
    EXPECT_LT(rms, 4.0);

    const int chunkStart = segmentStart(2) + 10 * 1152;
    ASSERT_TRUE(d.setPositionQuick(chunkStart));
    EXPECT_EQ(d.getPositionFrames(), chunkStart);
    int r = d.decodeAudio(buffer.data(), 4096);
    ASSERT_EQ(r, 4096);
    for (int i = 0; i < 1152 + 576; i++) ASSERT_EQ(buffer[size_t(i) * 2], 0) << i;  // start silence again
    bool audible = false;
    for (int i = 1152 + 576; i < 4096; i++) audible |= std::abs(buffer[size_t(i) * 2]) > 1000;
    EXPECT_TRUE(audible);
    EXPECT_EQ(d.setPositionPrecise(60 * 48000), false);  // outside the known segments
}

// Three variants; the highest is served at 24 kB/s (192 kbit/s), below its announced bandwidth:
// the reader switches down to the variant closest below the measured rate and never back up.
// Each segment matches the variant it came from.
TEST_F(HlsReader, SwitchesDownFromARateLimitedVariant) {
    std::string base = steppedTone(48000, 8, 2.0, "v.wav");
    const char* volumes[3] = {"1.0", "0.5", "0.25"};
    const char* folders[3] = {"slow/hi", "mid", "lo"};
    std::vector<short> refs[3];
    mkdir(nginx.www("slow").c_str(), 0755);
    for (int i = 0; i < 3; i++) {
        std::string in = dir.file(std::string("v") + std::to_string(i) + ".wav");
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(base) + " -af volume=" + volumes[i] + " " + shellQuote(in)), 0);
        hls(in, folders[i], "-c:a libmp3lame -b:a 128k -f hls -hls_time 2 -hls_playlist_type vod");
    }
    std::string master = "#EXTM3U\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=1000000,CODECS=\"mp4a.40.34\"\nslow/hi/p.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.34\"\nmid/p.m3u8\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=48000,CODECS=\"mp4a.40.34\"\nlo/p.m3u8\n";
    testsupport::writeFile(nginx.www("three.m3u8"), master.data(), master.size());
    bool autoSwitch = true;
    int attempts = 100, buffering = 86400;
    hlsreader reader(autoSwitch, attempts, buffering, nullptr);
    ASSERT_EQ(reader.open(nginx.url("three.m3u8").c_str(), -1), 0);
    EXPECT_EQ(reader.getCurrentAlternative(), 0);
    std::vector<short> buffer(8192 * 2), out;
    std::vector<int> alternatives;
    for (int guard = 0; guard < 20000; guard++) {
        int r = reader.decodeAudio(buffer.data(), 4096);
        if (r > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + r * 2);
        alternatives.push_back(reader.getCurrentAlternative());
        if (r == 0 || r == -2) break;
        if (r < 0) usleep(5000);
    }
    std::printf("measured rate %d bit/s, playing variant %d\n", reader.getCurrentBps(), reader.getCurrentAlternative());
    EXPECT_EQ(reader.getCurrentAlternative(), 1);
    for (size_t i = 1; i < alternatives.size(); i++) EXPECT_GE(alternatives[i], alternatives[i - 1]) << "switched up";
    for (int i = 0; i < 3; i++) refs[i] = ffmpegDecode(nginx.url(std::string(folders[i]) + "/p.m3u8"), dir.file("r" + std::to_string(i) + ".raw"));
    size_t frames = out.size() / 2;
    ASSERT_GT(frames, size_t(7 * 48000));
    int fromMid = 0;
    for (size_t s = 0; s + 1 < frames / 96000; s++) {
        size_t from = s * 96000 + 4 * 1152;
        int lag = 0;
        double hi = rmsDifference(out, refs[0], from, 96000 - 4 * 1152 - 2000, 0, &lag);
        double mid = rmsDifference(out, refs[1], from, 96000 - 4 * 1152 - 2000, 0, &lag);
        EXPECT_LT(std::min(hi, mid), 4.0) << "segment " << s << " matches neither variant";
        if (mid < hi) fromMid++;
        else EXPECT_EQ(fromMid, 0) << "segment " << s << " went back up";
    }
    EXPECT_GT(fromMid, 0);
}

// A live playlist whose reloads fail: -1 while they fail, -2 once the attempts are used, with a
// bounded number of requests.
TEST_F(HlsReader, FailingReloadsEndInMinusTwo) {
    std::string tone = steppedTone(48000, 3, 1.0, "tfr.wav");
    hls(tone, "lr", "-c:a libmp3lame -b:a 128k -f hls -hls_time 1 -hls_playlist_type vod");
    std::string live = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\np0.ts\n#EXTINF:1,\np1.ts\n";
    testsupport::writeFile(nginx.www("lr/live.m3u8"), live.data(), live.size());
    Decoder d;
    d.hlsMaxDownloadAttempts = 4;
    ASSERT_EQ(d.openHLS(nginx.url("lr/live.m3u8").c_str(), -1, nullptr), 0);
    unlink(nginx.www("lr/live.m3u8").c_str());
    decoded got = decodeAll(d, 40);
    EXPECT_EQ(got.lastResult, -2);
    int requests = nginx.requests("GET /lr/live.m3u8");
    EXPECT_GE(requests, 1 + 4);
    EXPECT_LE(requests, 1 + 4 + 1);
}

// AAC at low rates: one frame resampled to 48 kHz is 4459 frames at 11.025 kHz and 6145 at
// 8 kHz, more than the first scratch holds (ASan build). Until the AAC frame decoder is built
// its frames decode as silence; the frame count is what matters here.
TEST_F(HlsReader, LowRateAacSegmentsSizeTheScratch) {
    for (int rate : {8000, 11025, 12000}) {
        SCOPED_TRACE(rate);
        std::string tone = steppedTone(rate, 4, 2.0, "low" + std::to_string(rate) + ".wav");
        std::string folder = "low" + std::to_string(rate);
        adtsSegments(tone, folder, "-c:a aac -aac_pns 0", 2);
        Decoder d;
        ASSERT_EQ(d.openHLS(nginx.url(folder + "/p.m3u8").c_str(), -1, nullptr), 0);
        decoded got = decodeAll(d, 30);
        EXPECT_EQ(got.lastResult, 0);
        EXPECT_NEAR(double(got.pcm.size() / 2), 4.0 * 48000, 3 * 1024.0 * 48000 / rate);
        EXPECT_GE(d.getFramesPerChunk(), unsigned(1024 * 48000 / rate));
    }
}

}  // namespace

// HE-AAC over HLS: ADTS segments cut by ffmpeg (stream copy) from the shared 48 kHz HE-AAC file
// (shared/testdata or ORVANE_TESTDATA) play at 48 kHz with their full length, and the
// third-octave band energies of the SBR range match ffmpeg's and faad's decodes of the file
// within 1 dB (tests/aac/sbr_band_compare.py; crossover 18, 27 SBR bands).
TEST_F(HlsReader, HeAacSegmentsPlayTheirHighBand) {
    const std::string source = testsupport::testdataDir() + "/heaac/heaac-48k-mono.aac";
    if (testsupport::readFile(source).empty()) GTEST_SKIP() << "no " << source;
    ASSERT_TRUE(testsupport::haveTool("faad"));
    const std::string folder = "heaac";
    adtsSegments(source, folder, "-c copy", 1);
    Decoder d;
    ASSERT_EQ(d.openHLS(nginx.url(folder + "/p.m3u8").c_str(), -1, nullptr), 0);
    decoded got = decodeAll(d, 30);
    EXPECT_EQ(got.lastResult, 0);
    EXPECT_EQ(d.getSamplerate(), 48000u);
    EXPECT_EQ(d.getFramesPerChunk(), 2048u);
    const size_t frames = got.pcm.size() / 2;
    EXPECT_NEAR(double(frames), 97.0 * 2048, 2048.0);
    const std::string ours = dir.file("heaac.raw"), ffm = dir.file("heaac.ffmpeg.raw"), faad = dir.file("heaac.faad.wav");
    ASSERT_TRUE(testsupport::writeFile(ours, got.pcm.data(), got.pcm.size() * 2));
    ffmpegDecode(source, ffm, nullptr);
    ASSERT_EQ(run("faad -q -o " + shellQuote(faad) + " " + shellQuote(source)), 0);
    const std::string out = testsupport::capture(testsupport::python() + " " +
                                                 shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_band_compare.py") +
                                                 " " + shellQuote(ours) + " " + shellQuote(ffm) + " " + shellQuote(faad) +
                                                 " 48000 18 27");
    int lag = 0;
    double vsFfmpeg = 99, vsFaad = 99;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %lf %lf", &lag, &vsFfmpeg, &vsFaad), 3) << out;
    std::printf("HE-AAC over HLS: %zu frames, lag %d, high band worst %.3f dB vs ffmpeg, %.3f dB vs faad\n", frames, lag,
                vsFfmpeg, vsFaad);
    EXPECT_LE(vsFfmpeg, 1.0);
    EXPECT_LE(vsFaad, 1.0);
}

namespace {

// Packed MP3 segments (the segment muxer, one ID3 tag in front of each file): the tag is skipped
// and the frames play as ffmpeg decodes the segments' frames joined into one stream.
TEST_F(HlsReader, PackedMp3Segments) {
    std::string tone = steppedTone(48000, 6, 2.0, "tp.wav");
    mkdir(nginx.www("packed").c_str(), 0755);
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + shellQuote(tone) + " -c:a libmp3lame -b:a 192k -f segment " +
                  "-segment_time 2 -segment_format mp3 -segment_format_options write_xing=0 -segment_list " +
                  shellQuote(nginx.www("packed/p.m3u8")) + " -segment_list_type m3u8 " +
                  shellQuote(nginx.www("packed/s%d.mp3"))),
              0);
    std::vector<uint8_t> first = testsupport::readFile(nginx.www("packed/s1.mp3"));
    ASSERT_GT(first.size(), 10u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 3), "ID3");
    decoded got = playToEnd(nginx.url("packed/p.m3u8"));
    // ffmpeg decodes each packed segment on its own (dropping the frames whose reservoir lies in
    // the segment before), so the reference is its decode of the segments' frames joined up.
    std::vector<uint8_t> text = testsupport::readFile(nginx.www("packed/p.m3u8"));
    M3U8 playlist("http://x/p.m3u8", reinterpret_cast<const char*>(text.data()), text.size());
    ASSERT_GE(playlist.segmentCount(), 3);
    std::vector<uint8_t> joined;
    for (int i = 0; i < playlist.segmentCount(); i++) {
        std::vector<uint8_t> b = testsupport::readFile(nginx.www("packed/s" + std::to_string(i) + ".mp3"));
        ASSERT_GT(b.size(), 10u);
        size_t tag = size_t(b[6] & 0x7F) << 21 | size_t(b[7] & 0x7F) << 14 | size_t(b[8] & 0x7F) << 7 | (b[9] & 0x7F);
        joined.insert(joined.end(), b.begin() + long(tag + 10), b.end());
    }
    testsupport::writeFile(dir.file("joined.mp3"), joined.data(), joined.size());
    std::vector<short> ref = ffmpegDecode(dir.file("joined.mp3"), dir.file("refp.raw"));
    EXPECT_NEAR(double(got.pcm.size() / 2), double(ref.size() / 2), 2 * 1152.0);
    expectMatches(got, ref, 2304, "packed MP3");
}

}  // namespace

namespace {

// AAC-LC over HLS at 48 kHz, in MPEG-TS segments (the hls muxer) and in ADTS segments (the
// segment muxer): the output is ffmpeg's decode of the same stream, frame for frame and within
// 1 LSB RMS after the reader's start silence (two AAC frames and a sixteenth of the third). Our
// decoder truncates its output where ffmpeg rounds: about half the samples differ by one step.
TEST_F(HlsReader, AacLcSegmentsMatchFfmpeg) {
    struct Case {
        const char* folder;
        std::string options;
    };
    const std::string aac = "-c:a aac -b:a 160k -aac_pns 0 ";
    const Case cases[] = {
        {"aacts", aac + "-f hls -hls_time 2 -hls_playlist_type vod"},
        {"aacadts", aac + "-f segment -segment_time 2 -segment_format adts -segment_list_type m3u8 -segment_list"},
    };
    std::string tone = steppedTone(48000, 7, 1.5, "taac.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string folder = c.folder;
        mkdir(nginx.www(folder).c_str(), 0755);
        std::string list = shellQuote(nginx.www(folder + "/p.m3u8"));
        std::string command = "ffmpeg -nostdin -v error -y -i " + shellQuote(tone) + " " + c.options + " " + list;
        if (folder == "aacadts") command += " " + shellQuote(nginx.www(folder + "/s%d.aac"));
        ASSERT_EQ(run(command), 0);
        std::string url = nginx.url(folder + "/p.m3u8");
        decoded got = playToEnd(url);
        std::vector<short> ref = ffmpegDecode(url, dir.file(folder + ".raw"));
        EXPECT_EQ(got.pcm.size() / 2, ref.size() / 2) << "frames";
        size_t frames = std::min(got.pcm.size(), ref.size()) / 2;
        ASSERT_GT(frames, size_t(48000));
        int lag = 0;
        const size_t skip = 2 * 1024 + 1024 / 16;
        double rms = rmsDifference(got.pcm, ref, skip, frames - skip - 1200, 1200, &lag);
        std::printf("AAC-LC over HLS (%s): %zu frames (reference %zu), lag %d, RMS difference %.3f LSB\n", c.folder,
                    got.pcm.size() / 2, ref.size() / 2, lag, rms);
        EXPECT_EQ(lag, 0);
        EXPECT_LT(rms, 1.0);
    }
}

}  // namespace

namespace {

// The call that finds the end after some frames counts those frames in the stream's length: a
// player that stops at the reported length plays them, and asks nothing more.
TEST_F(HlsReader, TheLengthAtTheEndHoldsTheLastCallsFrames) {
    std::string tone = steppedTone(48000, 5, 1.0, "tend.wav");
    hls(tone, "end", "-c:a libmp3lame -b:a 128k -f hls -hls_time 1 -hls_playlist_type vod");
    Decoder d;
    ASSERT_EQ(d.openHLS(nginx.url("end/p.m3u8").c_str(), -1, nullptr), 0);
    const int estimate = d.getDurationFrames();
    int checked = 0;
    decoded got = decodeAll(d, 60, [&](int r) {
        if (r > 0 && d.getDurationFrames() != estimate) {
            EXPECT_EQ(d.getDurationFrames(), d.getPositionFrames());
            checked++;
        }
    });
    EXPECT_EQ(got.lastResult, 0);
    EXPECT_EQ(checked, 1) << "the end found by a call that produced frames";
    EXPECT_EQ(d.getDurationFrames(), int(got.pcm.size() / 2));
}

}  // namespace
