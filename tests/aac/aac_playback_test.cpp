// AAC files through the decoder front (Decoder picks aacFile for M4A and ADTS) and through the
// advanced audio player. Fixtures: ffmpeg's native encoder at test time (M4A with the movie
// atom last and first, ADTS); references: ffmpeg's 16-bit decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "OrvaneSharedFields.h"
#include "decoder/OrvaneAACDecoder.h"
#include "decoder/OrvaneDecoder.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct File {
    const char* name;
    const char* options;  // ffmpeg output options after the encoder
    int format;           // the decoder front's format code for AAC
};

const File kFiles[] = {
    {"moov_last.m4a", "-f mp4", 1},
    {"moov_first.m4a", "-movflags +faststart -f mp4", 1},
    {"stream.aac", "-f adts", 1},
};

std::vector<int16_t> readS16(const std::string& path) {
    const std::vector<uint8_t> b = testsupport::readFile(path);
    std::vector<int16_t> s(b.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

class AacPlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        const std::string wav = dir_->file("src.wav");
        ok_ = testsupport::run("sox -R -n -r 44100 -c 2 -b 16 " + wav +
                               " synth 1.5 pluck 220 pluck 330 : synth 1.0 sine 440 sine 2500 vol 0.5 2>/dev/null") == 0;
        for (const File& f : kFiles) {
            const std::string path = dir_->file(f.name);
            ok_ = ok_ && testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + wav +
                                          " -c:a aac -aac_pns 0 -b:a 128k " + f.options + " " + path) == 0;
            ok_ = ok_ && testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + path +
                                          " -f s16le -acodec pcm_s16le " + path + ".s16") == 0;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg missing";
        ASSERT_TRUE(ok_);
    }
    static std::vector<int16_t> decodeAll(const std::string& path, int* format, unsigned* rate, int* duration = nullptr) {
        Orvane::Decoder d;
        std::vector<int16_t> out;
        EXPECT_EQ(d.open(path.c_str()), 0) << path;
        *format = d.getFormat();
        *rate = d.getSamplerate();
        if (duration) *duration = d.getDurationFrames();
        EXPECT_EQ(drain(d, out), 0);
        return out;
    }
    // Opens `path`, seeks precisely to frame `target` and decodes to the end into `out` (the end
    // expected); false when the open or the seek fails.
    static bool decodeFrom(const std::string& path, int target, std::vector<int16_t>& out) {
        Orvane::Decoder d;
        if (d.open(path.c_str()) != 0 || !d.setPositionPrecise(target)) return false;
        EXPECT_EQ(drain(d, out), 0);
        return true;
    }
    // Decodes to the end into `out`; returns the last result.
    static int drain(Orvane::Decoder& d, std::vector<int16_t>& out) {
        std::vector<int16_t> buf((4096 + 8192) * 2);
        int r;
        while ((r = d.decodeAudio(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        return r;
    }
    static testsupport::TempDir* dir_;
    static bool ok_;
};
testsupport::TempDir* AacPlayback::dir_ = nullptr;
bool AacPlayback::ok_ = false;

// The reader silences frames 0 and 1 and fades in the first 64 frames of frame 2 (the decoder's
// start-up), so the comparison starts at frame 3 x 1024; after that the decodes agree with
// ffmpeg's within 1 LSB RMS, 4 at most, with ffmpeg's M4A output aligned by its edit list.
TEST_F(AacPlayback, DecoderFrontPlaysM4AAndAdts) {
    for (const File& f : kFiles) {
        SCOPED_TRACE(f.name);
        int format = -1;
        unsigned rate = 0;
        const std::vector<int16_t> ours = decodeAll(dir_->file(f.name), &format, &rate);
        const std::vector<int16_t> ref = readS16(dir_->file(f.name) + ".s16");
        EXPECT_EQ(format, f.format);
        EXPECT_EQ(rate, 44100u);
        ASSERT_GT(ref.size(), size_t(8 * 2048));
        // ffmpeg drops the encoder's priming frame from M4A (edit list), not from ADTS.
        const long shift = std::strstr(f.name, ".m4a") ? 1024 : 0;
        double sum = 0;
        int worst = 0;
        size_t count = 0;
        for (size_t n = 3 * 1024; n + shift < ours.size() / 2 && n < ref.size() / 2; ++n) {
            for (int ch = 0; ch < 2; ++ch) {
                const int e = std::abs(int(ours[(n + shift) * 2 + ch]) - int(ref[n * 2 + ch]));
                sum += double(e) * e;
                worst = std::max(worst, e);
                ++count;
            }
        }
        const double rms = count ? std::sqrt(sum / double(count)) : 1e9;
        std::printf("%s: %zu frames ours, %zu ffmpeg; rms %.3f max %d\n", f.name, ours.size() / 2, ref.size() / 2, rms,
                    worst);
        EXPECT_GT(count, size_t(100000));
        EXPECT_LE(rms, 1.0);
        EXPECT_LE(worst, 4);
    }
}

// A precise seek then decoding gives what the continuous decode gives from that frame, bit for
// bit (streams without noise substitution), at frame boundaries and inside frames.
TEST_F(AacPlayback, PreciseSeekMatchesTheContinuousDecode) {
    for (const File& f : kFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = dir_->file(f.name);
        int format = -1;
        unsigned rate = 0;
        const std::vector<int16_t> whole = decodeAll(path, &format, &rate);
        for (int target : {1024 * 10, 1024 * 37 + 500, 50000, 1024 * 90 + 1}) {
            SCOPED_TRACE(target);
            std::vector<int16_t> got;
            ASSERT_TRUE(decodeFrom(path, target, got));
            ASSERT_EQ(got.size(), whole.size() - size_t(target) * 2);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + size_t(target) * 2));
        }
    }
}

// The shared HE-AAC files (shared/testdata or ORVANE_TESTDATA). Facts of the streams: core rate,
// AAC frames, and the crossover kx and band count M of their SBR headers. Pairs that must decode
// to the same PCM: an ADTS stream and its M4A remux, the explicit and the explicit
// backward-compatible configuration of the same access units.
struct SharedHEAAC {
    const char* name;
    unsigned coreRate;
    int frames;
    int kx, M;
    bool parametricStereo;
    const char* samePcmAs;
};
const SharedHEAAC kSharedHEAAC[] = {
    {"heaac-44k-stereo.aac", 22050, 89, 23, 24, false, nullptr},
    {"heaac-48k-mono.aac", 24000, 97, 18, 27, false, nullptr},
    {"heaac-32k-stereo.aac", 16000, 65, 22, 39, false, nullptr},
    {"heaacv2-44k.aac", 22050, 90, 16, 27, true, nullptr},
    {"heaacv2-48k.aac", 24000, 98, 18, 27, true, nullptr},
    {"heaac-44k-stereo.m4a", 22050, 89, 23, 24, false, "heaac-44k-stereo.aac"},
    {"heaacv2-44k.m4a", 22050, 90, 16, 27, true, "heaacv2-44k.aac"},
    {"heaac-44k-stereo-explicit.m4a", 22050, 89, 23, 24, false, nullptr},
    {"heaacv2-44k-explicit.m4a", 22050, 90, 16, 27, true, nullptr},
    {"heaacv2-44k-explicit-bc.m4a", 22050, 90, 16, 27, true, "heaacv2-44k-explicit.m4a"},
};

std::string sharedHEAACDir() { return testsupport::testdataDir() + "/heaac"; }

// Each file opens at twice its core rate, announces and plays frames x 2048 frames (ffmpeg's
// length), and the pairs give identical PCM. Against ffmpeg and faad (faad one frame behind
// ffmpeg), for the files without parametric stereo: third-octave band energies between the
// crossover and the SBR stop frequency, over the whole file, within 1 dB; the low band (below
// the crossover less two QMF bands) within 2 LSB RMS. The parametric-stereo files are checked
// here for rate and length (ps_playback_test compares their channels).
TEST_F(AacPlayback, SharedHEAACFilesPlayAtTwiceTheCoreRate) {
    const std::string dir = sharedHEAACDir();
    if (testsupport::readFile(dir + "/" + kSharedHEAAC[0].name).empty()) GTEST_SKIP() << "no HE-AAC files in " << dir;
    ASSERT_TRUE(testsupport::haveTool("faad"));
    std::map<std::string, std::vector<int16_t>> decoded;
    for (const SharedHEAAC& f : kSharedHEAAC) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        int format = -1, duration = -1;
        unsigned rate = 0;
        const std::vector<int16_t> ours = decodeAll(path, &format, &rate, &duration);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(rate, 2 * f.coreRate);
        EXPECT_EQ(duration, f.frames * 2048);
        EXPECT_EQ(ours.size(), size_t(f.frames) * 2048 * 2);
        const std::string oursRaw = dir_->file("ours.raw"), ffm = dir_->file("ffmpeg.raw"), faad = dir_->file("faad.wav");
        ASSERT_TRUE(testsupport::writeFile(oursRaw, ours.data(), ours.size() * 2));
        ASSERT_EQ(testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + testsupport::shellQuote(path) +
                                   " -ac 2 -f s16le -acodec pcm_s16le " + testsupport::shellQuote(ffm)),
                  0);
        EXPECT_EQ(testsupport::readFile(ffm).size(), ours.size() * 2) << "ffmpeg's length";
        if (f.samePcmAs) {
            ASSERT_TRUE(decoded.count(f.samePcmAs));
            EXPECT_TRUE(decoded[f.samePcmAs] == ours) << "differs from " << f.samePcmAs;
        }
        decoded[f.name] = ours;
        if (f.parametricStereo) continue;
        ASSERT_EQ(testsupport::run("faad -q -o " + testsupport::shellQuote(faad) + " " + testsupport::shellQuote(path)), 0);
        const std::string out = testsupport::capture(
            testsupport::python() + " " +
            testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_band_compare.py") + " " +
            testsupport::shellQuote(oursRaw) + " " + testsupport::shellQuote(ffm) + " " + testsupport::shellQuote(faad) +
            " " + std::to_string(2 * f.coreRate) + " " + std::to_string(f.kx) + " " + std::to_string(f.M));
        int lag = -1;
        double bandFfmpeg = 99, bandFaad = 99, lowFfmpeg = 99, lowFaad = 99, bandRefs = 99, lowRefs = 99;
        ASSERT_EQ(std::sscanf(out.c_str(), "%d %lf %lf %lf %lf %lf %lf", &lag, &bandFfmpeg, &bandFaad, &lowFfmpeg,
                              &lowFaad, &bandRefs, &lowRefs),
                  7)
            << out;
        std::printf("%s: lag %d; high band worst %.3f dB vs ffmpeg, %.3f dB vs faad (%.3f between them); low band "
                    "%.3f LSB RMS vs ffmpeg, %.3f vs faad (%.3f between them)\n",
                    f.name, lag, bandFfmpeg, bandFaad, bandRefs, lowFfmpeg, lowFaad, lowRefs);
        EXPECT_EQ(lag, 0) << "our output starts with ffmpeg's";
        EXPECT_LE(bandFfmpeg, 1.0);
        EXPECT_LE(bandFaad, 1.0);
        EXPECT_LE(lowFfmpeg, 2.0);
        EXPECT_LE(lowFaad, 2.0);
    }
}

// A stream keeps the rate its first frame announced. ADTS streams joined from an AAC-LC stream
// (ffmpeg's encoder, a 1 kHz sine at 22050 Hz) and the shared HE-AAC file at the same core rate:
// LC first plays every frame at 22050 Hz, its SBR frames at the core rate too; HE-AAC first
// plays every frame at 44100 Hz, the LC frames resampled 2:1. Each call writes no more than the
// room the decoder front asks for (guard words after it), and the LC part keeps its sine.
TEST_F(AacPlayback, AStreamKeepsTheRateItsFirstFrameAnnounced) {
    const std::string dir = sharedHEAACDir();
    const std::vector<uint8_t> he = testsupport::readFile(dir + "/heaac-44k-stereo.aac");
    ASSERT_FALSE(he.empty());
    const std::string lcPath = dir_->file("lc22050.aac");
    ASSERT_EQ(testsupport::run("sox -R -n -r 22050 -c 2 -b 16 " + dir_->file("sine22050.wav") +
                               " synth 2 sine 1000 vol 0.5 && ffmpeg -nostdin -loglevel error -y -i " +
                               dir_->file("sine22050.wav") + " -c:a aac -b:a 64k -f adts " + lcPath),
              0);
    const std::vector<uint8_t> lc = testsupport::readFile(lcPath);
    ASSERT_FALSE(lc.empty());
    auto adtsFrames = [](const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t at = 0; at + 7 <= b.size(); ++n) at += size_t((b[at + 3] & 3) << 11 | b[at + 4] << 3 | b[at + 5] >> 5);
        return n;
    };
    const size_t lcFrames = adtsFrames(lc), heFrames = adtsFrames(he);
    struct Join {
        const char* name;
        bool lcFirst;
        unsigned rate;
    } joins[] = {{"lc_then_he.aac", true, 22050}, {"he_then_lc.aac", false, 44100}};
    for (const Join& j : joins) {
        SCOPED_TRACE(j.name);
        std::vector<uint8_t> joined = j.lcFirst ? lc : he;
        const std::vector<uint8_t>& tail = j.lcFirst ? he : lc;
        joined.insert(joined.end(), tail.begin(), tail.end());
        const std::string path = dir_->file(j.name);
        ASSERT_TRUE(testsupport::writeFile(path, joined.data(), joined.size()));
        Orvane::Decoder d;
        ASSERT_EQ(d.open(path.c_str()), 0);
        ASSERT_EQ(d.getSamplerate(), j.rate);
        const unsigned perFrame = j.rate == 44100 ? 2048 : 1024;
        ASSERT_EQ(d.getFramesPerChunk(), perFrame);
        std::vector<int16_t> out, buf(size_t(perFrame) * 2 + 64);
        int r;
        for (;;) {
            std::fill(buf.begin(), buf.end(), int16_t(0x5A5A));
            r = d.decodeAudio(buf.data(), perFrame);
            for (size_t i = size_t(perFrame) * 2; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5A5A) << "written past the room";
            if (r <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out.size(), (lcFrames + heFrames) * perFrame * 2);
        // The middle of the LC part: a 1 kHz sine at the announced rate, amplitude about 16384.
        const size_t lcStart = j.lcFirst ? 0 : heFrames * perFrame;
        const size_t from = lcStart + lcFrames * perFrame / 4, n = lcFrames * perFrame / 2;
        double c = 0, s2 = 0, energy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = out[(from + i) * 2], w = 2.0 * M_PI * 1000.0 * double(i) / j.rate;
            c += v * std::cos(w);
            s2 += v * std::sin(w);
            energy += v * v;
        }
        const double amplitude = 2.0 * std::hypot(c, s2) / double(n), rms = std::sqrt(energy / double(n));
        EXPECT_NEAR(amplitude, 16384.0, 1000.0);
        EXPECT_NEAR(rms, amplitude / std::sqrt(2.0), 200.0) << "nothing but the sine";
    }
}

// A precise seek into an HE-AAC file: the AAC core and the SBR decoders restart from the
// reader's preroll, so after its first 4096 frames the low band equals the continuous decode's
// within 1 LSB RMS and the SBR range's third-octave energies within 0.25 dB (its noise and
// sinusoid phases run from where the preroll left them, so its waveform may differ).
TEST_F(AacPlayback, PreciseSeekInHEAACKeepsBothBands) {
    const std::string dir = sharedHEAACDir();
    for (const SharedHEAAC& f : kSharedHEAAC) {
        if (f.parametricStereo || f.samePcmAs) continue;
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        int format = -1;
        unsigned rate = 0;
        const std::vector<int16_t> whole = decodeAll(path, &format, &rate);
        for (int target : {2048 * 20, 2048 * 37 + 500}) {
            SCOPED_TRACE(target);
            std::vector<int16_t> got;
            ASSERT_TRUE(decodeFrom(path, target, got));
            ASSERT_EQ(got.size(), whole.size() - size_t(target) * 2);
            const std::string seekRaw = dir_->file("seek.raw"), wholeRaw = dir_->file("whole.raw");
            ASSERT_TRUE(testsupport::writeFile(seekRaw, got.data(), got.size() * 2));
            ASSERT_TRUE(testsupport::writeFile(wholeRaw, whole.data() + size_t(target) * 2, got.size() * 2));
            const std::string out = testsupport::capture(
                testsupport::python() + " " +
                testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_band_compare.py") + " " +
                testsupport::shellQuote(seekRaw) + " " + testsupport::shellQuote(wholeRaw) + " - " +
                std::to_string(rate) + " " + std::to_string(f.kx) + " " + std::to_string(f.M));
            int lag = -1;
            double band = 99, unused = 0, low = 99;
            ASSERT_EQ(std::sscanf(out.c_str(), "%d %lf %lf %lf", &lag, &band, &unused, &low), 4) << out;
            std::printf("%s from %d: high band worst %.3f dB, low band %.3f LSB RMS\n", f.name, target, band, low);
            EXPECT_EQ(lag, 0);
            EXPECT_LE(band, 0.25);
            EXPECT_LE(low, 1.0);
        }
    }
}

// The frame decoder on whole ADTS frames (it finds each header itself, as the HLS reader drives
// it): after the first frames, which create the SBR decoders, decoding allocates nothing, locks
// nothing and makes no system call; every frame gives 2048 frames, a stereo stream two channels
// and a mono one both sides alike.
TEST_F(AacPlayback, SteadyHEAACDecodingAllocatesNothing) {
    const std::string dir = sharedHEAACDir();
    for (const char* name : {"heaac-44k-stereo.aac", "heaac-48k-mono.aac", "heaacv2-48k.aac"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = testsupport::readFile(dir + "/" + name);
        ASSERT_FALSE(bytes.empty());
        Orvane::aacDecoder decoder(false);
        std::vector<short> pcm(2048 * 2);
        unsigned char* cursor = bytes.data();
        unsigned char* const end = bytes.data() + bytes.size();
        int frames = 0, differing = 0;
        auto next = [&]() {
            int sync = 0;
            const int r = decoder.decodeFrame(&sync, &cursor, int(end - cursor), pcm.data());
            if (r != 0) return false;
            ++frames;
            for (int n = 0; n < 2048; ++n) differing += pcm[2 * n] != pcm[2 * n + 1];
            return true;
        };
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(next());
        {
            testsupport::AudioSection section;
            testsupport::RealtimeCheck check(std::string("steady HE-AAC decoding of ") + name);
            while (end - cursor >= 7 && next()) {}
        }
        EXPECT_EQ(cursor, end);
        if (std::strstr(name, "stereo")) {
            EXPECT_GT(differing, 0);
        } else if (std::strstr(name, "mono")) {
            EXPECT_EQ(differing, 0);
        }
        std::printf("%s: %d frames\n", name, frames);
    }
}

// The player built as the player node builds it (44100 Hz output, rate 1): what it plays is the
// decoder front's output, scaled by 1/32767, sample for sample.
void playsAsDecoded(const std::string& path, const std::vector<int16_t>& decoded, const char* name) {
    auto p = std::make_unique<Orvane::AdvancedAudioPlayer>(44100, 0, 2, 0, 0.501f, 2.0f, false);
    Orvane::sharedStore(p->playbackRate, 1.0);
    p->open(path.c_str());
    std::vector<float> buffer;
    auto runBlock = [&]() {
        buffer.assign(512 * 2, 0.0f);
        testsupport::AudioSection section;
        const bool wrote = p->processStereo(buffer.data(), false, 512, 1.0f);
        if (!wrote) std::fill(buffer.begin(), buffer.end(), 0.0f);
        return wrote;
    };
    unsigned event = 0;
    for (auto until = clock_type::now() + std::chrono::seconds(3); clock_type::now() < until;) {
        event = p->getLatestEvent();
        if (event && event != 1) break;
        runBlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(event, 10u) << "open outcome";
    EXPECT_NEAR(p->getDurationMs(), double(decoded.size() / 2) * 1000.0 / 44100.0, 1.0);
    p->play();
    std::vector<float> out;
    for (auto until = clock_type::now() + std::chrono::seconds(30);
         clock_type::now() < until && out.size() < decoded.size() + 16 * 1024;) {
        runBlock();
        out.insert(out.end(), buffer.begin(), buffer.end());
        if (!p->isPlaying()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(512 * 1000000 / 44100 / 4));
    }
    // Both start with the decoder's silent frames: align on the first sounding sample.
    auto firstSound = [](auto begin, auto end) {
        return size_t(std::find_if(begin, end, [](auto v) { return v != 0; }) - begin);
    };
    const size_t a = firstSound(out.begin(), out.end()), b = firstSound(decoded.begin(), decoded.end());
    ASSERT_LT(a, out.size());
    ASSERT_LT(b, decoded.size());
    EXPECT_EQ(a % 2, b % 2);
    const size_t n = std::min(out.size() - a, decoded.size() - b) - 2 * 1024;  // the end fades
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i) mismatches += out[a + i] != float(decoded[b + i]) * (1.0f / 32767.0f);
    std::printf("%s: %zu samples played, %zu compared, %zu differ\n", name, out.size(), n, mismatches);
    EXPECT_GT(n, decoded.size() * 9 / 10);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(AacPlayback, PlayerPlaysM4AAndAdts) {
    ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
    for (const File& f : kFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = dir_->file(f.name);
        int format = -1;
        unsigned rate = 0;
        const std::vector<int16_t> decoded = decodeAll(path, &format, &rate);
        playsAsDecoded(path, decoded, f.name);
    }
}

// HE-AAC at 44.1 kHz output plays at rate 1 as the decoder front decodes it, with its full length.
TEST_F(AacPlayback, PlayerPlaysHEAACAtTheOutputRate) {
    const std::string dir = sharedHEAACDir();
    ASSERT_TRUE(Orvane::AudiobufferPool::initialize());
    for (const char* name : {"heaac-44k-stereo.m4a", "heaac-44k-stereo.aac"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        int format = -1;
        unsigned rate = 0;
        const std::vector<int16_t> decoded = decodeAll(path, &format, &rate);
        ASSERT_EQ(rate, 44100u);
        playsAsDecoded(path, decoded, name);
    }
}

}  // namespace
