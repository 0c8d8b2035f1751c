// The platform decoder over this system's platform audio services: lossless FLAC and ALAC
// bit-exact against ffmpeg and libsndfile, lossy Vorbis, Opus and MPEG-2 Layer III against ffmpeg
// and mpg123 aligned by the encoder delay the layer records, the WAV files the own reader refuses
// played through it, and precise seeks that give the frames of the continuous decode.
#include "decoder/OrvaneAppleCodec.h"
#include "decoder/OrvaneDecoder.h"
#include "decoder/audiofilereader.h"
#include "decoder/progressiveaudiofilereader.h"
#include "net/OrvaneHTTP.h"
#include "player/OrvaneAdvancedAudioPlayer.h"
#include "services/OrvanePlatformServices.h"
#include "tests/support/LocalServers.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>
#include <string>
#include <vector>

namespace {

using casenames::PrintTo;
using testsupport::shellQuote;

testsupport::TempDir* dir = nullptr;
bool made = false;

std::string file(const std::string& name) { return dir->file(name); }

bool sh(const std::string& command) { return testsupport::run(command + " >/dev/null 2>&1") == 0; }

// Apple Lossless in CAF as libsndfile writes it (it reads its own files; ffmpeg reads them too).
bool writeAlacCaf(const std::string& wav, const std::string& caf) {
    testsupport::Audio a;
    if (!testsupport::readAudio(wav, a)) return false;
    SF_INFO info{};
    info.samplerate = a.sampleRate;
    info.channels = a.channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_ALAC_16;
    SNDFILE* f = sf_open(caf.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<short> s(a.samples.size());
    for (size_t i = 0; i < s.size(); i++) s[i] = short(std::lrint(a.samples[i] * 32768.0f));
    bool ok = sf_writef_short(f, s.data(), sf_count_t(a.frames())) == sf_count_t(a.frames());
    return sf_close(f) == 0 && ok;
}

void makeFixtures() {
    dir = new testsupport::TempDir();
    const std::string src = file("src.wav"), mono = file("mono.wav");
    // Noise and a sweep: every bit of the 16-bit samples matters.
    made = sh("sox -R -n -r 44100 -c 2 -b 16 " + src + " synth 4 sine 200-4000 brownnoise gain -6") &&
           sh("sox -R -n -r 44100 -c 1 -b 16 " + mono + " synth 3.3 sine 300-2500 pinknoise gain -8");
    const std::string ff = "ffmpeg -v error -y -i ";
    made = made && sh(ff + src + " -c:a flac " + file("stereo.flac")) && sh(ff + mono + " -c:a flac " + file("mono.flac")) &&
           writeAlacCaf(src, file("stereo.caf")) && writeAlacCaf(mono, file("mono.caf")) &&
           sh(ff + src + " -c:a alac " + file("stereo.m4a")) &&
           sh(ff + src + " -c:a libvorbis -q:a 5 " + file("stereo.ogg")) &&
           sh(ff + src + " -ar 48000 -c:a libopus -b:a 160k " + file("stereo.opus")) &&
           sh("lame --quiet --resample 22.05 -b 96 " + src + " " + file("mpeg2.mp3")) &&
           // No Xing header and a changing bit rate: the duration estimated from the first frame is off.
           sh("lame --quiet -t -V 9 --resample 22.05 " + src + " " + file("vbr.mp3")) &&
           // Blocks of 16384 frames of noise: packets larger than 32768 bytes.
           sh("sox -R -n -r 44100 -c 2 -b 16 " + file("noise.wav") + " synth 3 whitenoise") &&
           sh(ff + file("noise.wav") + " -c:a flac -frame_size 16384 -compression_level 0 " + file("large.flac")) &&
           sh("sox -R " + src + " -b 8 -e unsigned " + file("u8.wav")) &&
           sh("sox -R " + src + " -e u-law " + file("ulaw.wav")) &&
           sh(ff + src + " -c:a adpcm_ima_wav " + file("adpcm.wav")) &&
           sh("sox -R -n -r 44100 -c 6 -b 16 " + file("six.wav") + " synth 2 sine 220 sine 330 sine 440 sine 550 sine 660 sine 770 gain -12");
}

struct PlatformEnvironment : ::testing::Environment {
    void SetUp() override {
        orvaneservices::registerPlatformServices();
        if (testsupport::haveTool("ffmpeg") && testsupport::haveTool("sox") && testsupport::haveTool("lame")) makeFixtures();
    }
    void TearDown() override {
        delete dir;
        dir = nullptr;
    }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

#define REQUIRE_FIXTURES()                                 \
    do {                                                   \
        if (!dir) GTEST_SKIP() << "ffmpeg, sox or lame missing"; \
        ASSERT_TRUE(made) << "fixture tools failed";       \
    } while (0)

std::vector<int16_t> toShorts(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Interleaved stereo: a single channel stands on both sides.
std::vector<int16_t> asStereo(std::vector<int16_t> s, int channels) {
    if (channels == 2) return s;
    std::vector<int16_t> out(s.size() * 2);
    for (size_t i = 0; i < s.size(); i++) out[2 * i] = out[2 * i + 1] = s[i];
    return out;
}

// ffmpeg's decode as 16-bit, in the file's own channel count (1 or 2).
std::vector<int16_t> ffmpegDecode(const std::string& path, int channels) {
    int status = 0;
    std::string raw = testsupport::capture("ffmpeg -v error -i " + shellQuote(path) + " -f s16le -acodec pcm_s16le -", &status);
    EXPECT_EQ(status, 0);
    return asStereo(toShorts(raw), channels);
}

std::vector<int16_t> sndfileDecode(const std::string& path) {
    testsupport::Audio a;
    EXPECT_TRUE(testsupport::readAudio(path, a)) << path;
    std::vector<int16_t> s(a.samples.size());
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(std::lrint(a.samples[i] * 32768.0f));
    return asStereo(s, a.channels);
}

// The whole file through the decoder front, chunk by chunk.
std::vector<int16_t> frontDecode(Orvane::Decoder& d) {
    std::vector<int16_t> out;
    std::vector<short> buffer(size_t(std::max(d.getFramesPerChunk(), 4096u)) * 2 + 64);
    for (;;) {
        int n = d.decodeAudio(buffer.data(), 4096);
        if (n <= 0) {
            EXPECT_EQ(n, 0);
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    }
    return out;
}

struct losslessCase {
    const char* name;
    const char* file;
    int channels;
    bool sndfile;  // libsndfile reads it too
    unsigned chunk;  // frames per packet (ffmpeg's FLAC blocks are 4608, ALAC packets 4096)
};

class Lossless : public ::testing::TestWithParam<losslessCase> {};

TEST_P(Lossless, BitExactAgainstReferenceDecoders) {
    REQUIRE_FIXTURES();
    const losslessCase& c = GetParam();
    Orvane::Decoder d;
    ASSERT_EQ(d.open(file(c.file).c_str()), 0);
    EXPECT_EQ(d.getFormat(), 4);
    EXPECT_EQ(d.getSamplerate(), 44100u);
    EXPECT_EQ(d.getFramesPerChunk(), c.chunk);  // the packets' own frames, above 1024
    std::vector<int16_t> ours = frontDecode(d);
    std::vector<int16_t> ref = ffmpegDecode(file(c.file), c.channels);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref) << "differs from ffmpeg";
    EXPECT_EQ(d.getDurationFrames(), int(ref.size() / 2));
    if (c.sndfile) {
        EXPECT_TRUE(ours == sndfileDecode(file(c.file))) << "differs from libsndfile";
    }
}

INSTANTIATE_TEST_SUITE_P(PlatformFiles, Lossless,
                         ::testing::Values(losslessCase{"FlacStereo", "stereo.flac", 2, true, 4608},
                                           losslessCase{"FlacMono", "mono.flac", 1, true, 4608},
                                           losslessCase{"AlacCafStereo", "stereo.caf", 2, true, 4096},
                                           losslessCase{"AlacCafMono", "mono.caf", 1, true, 4096},
                                           losslessCase{"AlacM4aStereo", "stereo.m4a", 2, false, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

struct refusedCase {
    const char* name;
    const char* file;
    int frames;
};

class RefusedWav : public ::testing::TestWithParam<refusedCase> {};

// WAV files the own reader does not take play through the platform decoder, as ffmpeg decodes
// them (six channels mixed down to two the way ffmpeg's -ac 2 does).
TEST_P(RefusedWav, PlaysThroughThePlatformDecoder) {
    REQUIRE_FIXTURES();
    const refusedCase& c = GetParam();
    Orvane::Decoder d;
    ASSERT_EQ(d.open(file(c.file).c_str()), 0);
    EXPECT_EQ(d.getFormat(), 4);
    std::vector<int16_t> ours = frontDecode(d);
    int status = 0;
    std::vector<int16_t> ref = toShorts(testsupport::capture(
        "ffmpeg -v error -i " + shellQuote(file(c.file)) + " -ac 2 -f s16le -acodec pcm_s16le -", &status));
    ASSERT_EQ(status, 0);
    if (c.frames) {
        EXPECT_EQ(ours.size() / 2, size_t(c.frames));
    }  // 0: whole blocks, as ffmpeg gives them
    EXPECT_EQ(ours.size(), ref.size());
    EXPECT_TRUE(ours == ref) << "differs from ffmpeg";
}

INSTANTIATE_TEST_SUITE_P(PlatformFiles, RefusedWav,
                         ::testing::Values(refusedCase{"Unsigned8", "u8.wav", 176400},
                                           refusedCase{"MuLaw", "ulaw.wav", 176400},
                                           refusedCase{"ImaAdpcm", "adpcm.wav", 0},
                                           refusedCase{"SixChannels", "six.wav", 88200}),
                         [](const auto& info) { return std::string(info.param.name); });

// A precise seek hands out exactly the frames the continuous decode has there; a quick seek
// lands at or before the frame, on frames of the continuous decode too.
TEST(PlatformSeek, PreciseSeeksEqualTheContinuousDecode) {
    REQUIRE_FIXTURES();
    const int targets[] = {0, 1, 783, 1024, 4095, 4096, 10000, 44100, 65553, 120000, 170000};
    for (const char* name : {"stereo.flac", "mono.flac", "stereo.caf", "stereo.m4a", "u8.wav", "adpcm.wav"}) {
        SCOPED_TRACE(name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(file(name).c_str()), 0);
        std::vector<int16_t> whole = frontDecode(d);
        int total = int(whole.size() / 2);
        std::vector<short> buffer(size_t(std::max(d.getFramesPerChunk(), 5000u)) * 2 + 64);
        for (int target : targets) {
            if (target >= total) continue;
            SCOPED_TRACE(target);
            for (bool precise : {true, false}) {
                ASSERT_TRUE(precise ? d.setPositionPrecise(target) : d.setPositionQuick(target));
                int at = d.getPositionFrames();
                if (precise) {
                    EXPECT_EQ(at, target);
                }
                EXPECT_LE(at, target);
                EXPECT_GE(at, 0);
                int n = d.decodeAudio(buffer.data(), 3000);
                ASSERT_GT(n, 0);
                int expect = std::min(n, total - at);
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + expect * 2, whole.begin() + ptrdiff_t(at) * 2))
                    << (precise ? "precise" : "quick");
                EXPECT_EQ(d.getPositionFrames(), at + n);
            }
        }
    }
}

// The whole file through the platform decoder itself, which also tells the encoder delay.
std::vector<int16_t> codecDecode(const std::string& path, int* delay, unsigned* rate) {
    Orvane::localAudioFileReader source;
    std::vector<int16_t> out;
    if (source.open(path.c_str(), true, nullptr, 0, 0, nullptr) != 0) return out;
    Orvane::appleCodec codec;
    Orvane::audioFormatHelp hint{};
    hint.formatHint = 100;
    hint.pcmDecodeType = Orvane::pcmDecodeNotSet;
    int duration = 0;
    unsigned chunk = 0, end = 0;
    bool readError = false;
    if (!codec.open(&source, 0, &hint, &duration, rate, &chunk, &end, false, &readError)) return out;
    *delay = codec.encoderDelay();
    std::vector<short> buffer(size_t(chunk) * 2 + 64);
    for (;;) {
        unsigned n = chunk;
        int r = codec.decode(buffer.data(), &n);
        out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n) * 2);
        if (r != Orvane::Decoder_OK) break;
    }
    return out;
}

// Signal-to-difference ratio in dB of ours[lag + i] against ref[i] over the overlap.
double alignedSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t lagFrames) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < ref.size() && lagFrames * 2 + i < ours.size(); i++) {
        double r = ref[i], d = double(ours[lagFrames * 2 + i]) - r;
        signal += r * r;
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

struct lossyCase {
    const char* name;
    const char* file;
    const char* reference;  // command printing interleaved stereo s16le; {} is the file
    unsigned rate;
    double minimumSnr;
};

class Lossy : public ::testing::TestWithParam<lossyCase> {};

// Lossy streams decode like the reference decoders once aligned by the encoder delay the layer
// records: the best alignment is that delay, and the difference there is small.
TEST_P(Lossy, MatchesReferenceAlignedByEncoderDelay) {
    REQUIRE_FIXTURES();
    const lossyCase& c = GetParam();
    int delay = -1;
    unsigned rate = 0;
    std::vector<int16_t> ours = codecDecode(file(c.file), &delay, &rate);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(rate, c.rate);
    std::string command = c.reference;
    command.replace(command.find("{}"), 2, shellQuote(file(c.file)));
    int status = 0;
    std::vector<int16_t> ref = toShorts(testsupport::capture(command, &status));
    ASSERT_EQ(status, 0);
    ASSERT_GT(ref.size(), size_t(rate));
    size_t best = 0;
    double bestSnr = -1e9;
    for (size_t lag = 0; lag < 4096; lag++) {
        double snr = alignedSnr(ours, std::vector<int16_t>(ref.begin(), ref.begin() + 20000), lag);
        if (snr > bestSnr) {
            bestSnr = snr;
            best = lag;
        }
    }
    EXPECT_EQ(int(best), delay);
    double snr = alignedSnr(ours, ref, size_t(delay));
    std::printf("%s: encoder delay %d, SNR %.1f dB against the reference\n", c.name, delay, snr);
    EXPECT_GE(snr, c.minimumSnr);
    // Everything the reference plays is there after the delay.
    EXPECT_GE(ours.size() / 2, ref.size() / 2 + size_t(delay) - 1152);
}

INSTANTIATE_TEST_SUITE_P(
    PlatformFiles, Lossy,
    ::testing::Values(
        lossyCase{"VorbisFfmpeg", "stereo.ogg", "ffmpeg -v error -i {} -f s16le -acodec pcm_s16le -", 44100, 90},
        lossyCase{"OpusFfmpeg", "stereo.opus", "ffmpeg -v error -i {} -f s16le -acodec pcm_s16le -", 48000, 90},
        lossyCase{"Mpeg2Layer3Ffmpeg", "mpeg2.mp3", "ffmpeg -v error -i {} -f s16le -acodec pcm_s16le -", 22050, 90},
        lossyCase{"Mpeg2Layer3Mpg123", "mpeg2.mp3", "mpg123 -q -e s16 -s {}", 22050, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// A reopen after the platform's media services were reset goes on at the frame it stood on.
TEST(PlatformSeek, ReopenGoesOnWhereItStood) {
    REQUIRE_FIXTURES();
    Orvane::Decoder d;
    ASSERT_EQ(d.open(file("stereo.flac").c_str()), 0);
    std::vector<int16_t> whole = frontDecode(d);
    ASSERT_TRUE(d.setPositionPrecise(0));
    std::vector<short> buffer(size_t(d.getFramesPerChunk()) * 2 + 64);
    std::vector<int16_t> played;
    for (int i = 0; i < 40; i++) {
        if (i % 7 == 3) d.reconnectToMediaserver();
        int n = d.decodeAudio(buffer.data(), 1000);
        ASSERT_GT(n, 0);
        played.insert(played.end(), buffer.begin(), buffer.begin() + n * 2);
    }
    EXPECT_EQ(d.getFormat(), 4);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), whole.begin()));
}

// Lossy streams after a precise seek: on the frame, and equal to the continuous decode there
// (Vorbis, MPEG Layer III: the pre-roll covers what the decoder reaches back into) or close to it
// (Opus: 80 ms of pre-roll bring the decoder's state close to, not onto, the continuous one).
TEST(PlatformSeek, LossyPreciseSeeksLandOnTheFrame) {
    REQUIRE_FIXTURES();
    const std::pair<const char*, double> files[] = {{"stereo.ogg", 200}, {"stereo.opus", 20}, {"mpeg2.mp3", 200}};
    for (auto [name, minimumSnr] : files) {
        SCOPED_TRACE(name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(file(name).c_str()), 0);
        EXPECT_EQ(d.getFormat(), 4);
        // MPEG-2 Layer III keeps its 576 frames per packet as the chunk; the others get at least 1024.
        EXPECT_EQ(d.getFramesPerChunk(), std::string(name) == "mpeg2.mp3" ? 576u : 1024u);
        std::vector<int16_t> whole = frontDecode(d);
        std::vector<short> buffer(size_t(std::max(d.getFramesPerChunk(), 5000u)) * 2 + 64);
        double worst = 200;
        for (int target : {3000, 10000, 33333, 60000}) {
            ASSERT_TRUE(d.setPositionPrecise(target));
            EXPECT_EQ(d.getPositionFrames(), target);
            int n = d.decodeAudio(buffer.data(), 3000);
            ASSERT_GT(n, 0);
            std::vector<int16_t> got(buffer.begin(), buffer.begin() + n * 2);
            std::vector<int16_t> ref(whole.begin() + ptrdiff_t(target) * 2, whole.begin() + ptrdiff_t(target + n) * 2);
            worst = std::min(worst, alignedSnr(got, ref, 0));
        }
        std::printf("%s: precise seeks within %.1f dB of the continuous decode\n", name, worst);
        EXPECT_GE(worst, minimumSnr);
    }
}

// The end of a stream whose length the container only estimates: every frame the reference
// decodes comes out, the duration ends as the frames given, and the end is reported once.
TEST(PlatformEnd, EstimatedDurationsEndOnTheFramesThere) {
    REQUIRE_FIXTURES();
    Orvane::Decoder d;
    ASSERT_EQ(d.open(file("vbr.mp3").c_str()), 0);
    EXPECT_EQ(d.getFormat(), 4);
    const int estimate = d.getDurationFrames();
    std::vector<int16_t> ours = frontDecode(d);
    int delay = -1;
    unsigned rate = 0;
    (void)codecDecode(file("vbr.mp3"), &delay, &rate);
    std::vector<int16_t> ref = ffmpegDecode(file("vbr.mp3"), 2);
    std::printf("estimated %d frames, decoded %zu, reference %zu plus %d of delay\n", estimate, ours.size() / 2,
                ref.size() / 2, delay);
    EXPECT_EQ(d.getDurationFrames(), int(ours.size() / 2));
    EXPECT_GE(ours.size() / 2, ref.size() / 2 + size_t(delay));
    EXPECT_GE(alignedSnr(ours, ref, size_t(delay)), 90.0);
    std::vector<short> buffer(size_t(d.getFramesPerChunk()) * 2 + 64);
    EXPECT_EQ(d.decodeAudio(buffer.data(), 576), 0);
}

// A container whose estimate runs past its audio (ALAC in CAF: whole packets of 4096 frames,
// the last one short) ends at the audio with the duration corrected; asked again, the decoder
// gives silence up to the estimate, at most the frames asked for.
TEST(PlatformEnd, LongEstimatesEndAtTheAudio) {
    REQUIRE_FIXTURES();
    Orvane::localAudioFileReader source;
    ASSERT_EQ(source.open(file("stereo.caf").c_str(), true, nullptr, 0, 0, nullptr), 0);
    Orvane::appleCodec codec;
    Orvane::audioFormatHelp hint{};
    hint.pcmDecodeType = Orvane::pcmDecodeNotSet;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool readError = false;
    ASSERT_TRUE(codec.open(&source, 0, &hint, &duration, &rate, &chunk, &end, false, &readError));
    const int estimate = duration;
    EXPECT_EQ(estimate, 44 * 4096);
    std::vector<short> buffer(size_t(chunk) * 2 + 64, 1);
    int total = 0, r = Orvane::Decoder_OK;
    while (r == Orvane::Decoder_OK) {
        unsigned n = chunk;
        r = codec.decode(buffer.data(), &n);
        total += int(n);
    }
    EXPECT_EQ(r, Orvane::Decoder_EndOfFile);
    EXPECT_EQ(total, 176400);
    EXPECT_EQ(duration, 176400);
    for (unsigned ask : {1000u, 4096u}) {
        std::fill(buffer.begin(), buffer.end(), short(1));
        unsigned n = ask;
        EXPECT_EQ(codec.decode(buffer.data(), &n), Orvane::Decoder_EndOfFile);
        EXPECT_EQ(n, std::min(ask, unsigned(estimate - 176400)));
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + n * 2, [](short v) { return v == 0; }));
        EXPECT_EQ(buffer[n * 2], 1) << "nothing written past the silence";
    }
}

// Packets larger than the usual queue buffer (noise in blocks of 16384 frames: about 42 KB each)
// still decode, bit-exact.
TEST(PlatformSizing, PacketsLargerThanABufferDecode) {
    REQUIRE_FIXTURES();
    int delay = -1;
    unsigned rate = 0;
    std::vector<int16_t> ours = codecDecode(file("large.flac"), &delay, &rate);
    EXPECT_EQ(delay, 0);
    EXPECT_TRUE(ours == ffmpegDecode(file("large.flac"), 2));
    EXPECT_TRUE(ours == sndfileDecode(file("large.flac")));
}

// A download stored masked in the temporary folder reaches the platform decoder unmasked: the
// readers undo the mask, and the decode equals ffmpeg's of the original file.
TEST(PlatformDownload, MaskedDownloadsDecodeThroughThePlatformDecoder) {
    REQUIRE_FIXTURES();
    if (!testsupport::haveTool("nginx")) GTEST_SKIP() << "nginx missing";
    static testsupport::TempDir* folder = new testsupport::TempDir();
    Orvane::AdvancedAudioPlayer::setTempFolder(folder->path().c_str());
    testsupport::Nginx server;
    ASSERT_TRUE(sh("cp " + file("stereo.flac") + " " + server.www() + "/plain.flac"));
    ASSERT_TRUE(sh("cp " + file("stereo.flac") + " " + server.www() + "/masked.flac"));
    const std::vector<int16_t> want = ffmpegDecode(file("stereo.flac"), 2);
    const std::vector<uint8_t> original = testsupport::readFile(file("stereo.flac"));
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        Orvane::httpRequest request("");
        if (masked) request.addHeader("QeldLoader", Orvane::httpDataNotOwned, "1", Orvane::httpDataNotOwned);
        Orvane::Decoder d;
        std::string url = server.url(masked ? "masked.flac" : "plain.flac");
        int status;
        auto start = std::chrono::steady_clock::now();
        while ((status = d.open(url.c_str(), false, 0, 0, 0, masked ? &request : nullptr)) == Orvane::statusBuffering &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(status, 0);
        EXPECT_EQ(d.getFormat(), 4);
        EXPECT_TRUE(frontDecode(d) == want);
        const char* stored = d.getFullyDownloadedPath();
        ASSERT_NE(stored, nullptr);
        std::vector<uint8_t> bytes = testsupport::readFile(stored);
        ASSERT_EQ(bytes.size(), original.size());
        if (masked)
            for (auto& b : bytes) b ^= Orvane::storageMask;
        EXPECT_TRUE(bytes == original) << "stored as asked";
    }
}

}  // namespace

namespace {

// FLAC and Ogg Vorbis tags written by ffmpeg (a PNG attached to the FLAC file as its picture) and
// an unsigned 8-bit WAV behind a leading ID3v2.3 tag, made in a folder of their own.
struct TaggedFiles {
    testsupport::TempDir dir;
    bool made = false;
    TaggedFiles() {
        const std::string ff = "ffmpeg -v error -y ";
        const std::string tags = " -metadata title=" + shellQuote("Pl\xC3\xA4tform Title") + " -metadata artist=" +
                                 shellQuote("Platform Artist") + " -metadata album=" + shellQuote("Platform Album") +
                                 " -metadata comment=" + shellQuote("A comment of more than thirty bytes") +
                                 " -metadata BPM=120.5 ";
        made = sh("sox -R -n -r 44100 -c 2 -b 16 " + dir.file("t.wav") + " synth 1 sine 440 gain -6") &&
               sh(ff + "-f lavfi -i color=c=blue:s=8x8 -frames:v 1 " + dir.file("cover.png")) &&
               sh(ff + "-i " + dir.file("t.wav") + " -i " + dir.file("cover.png") +
                  " -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic" + tags + dir.file("tagged.flac")) &&
               sh(ff + "-i " + dir.file("t.wav") + " -c:a libvorbis -q:a 4" + tags + dir.file("tagged.ogg")) &&
               sh("sox -R " + dir.file("t.wav") + " -b 8 -e unsigned " + dir.file("u8.wav"));
        if (!made) return;
        // Ten-byte header, a TIT2 frame of 11 bytes, 20 bytes of padding.
        std::string tag("ID3\x03\x00\x00\x00\x00\x00\x29", 10);
        tag += std::string("TIT2\x00\x00\x00\x0b\x00\x00\x00Tagged WAV", 21);
        tag += std::string(20, '\0');
        const std::vector<uint8_t> wav = testsupport::readFile(dir.file("u8.wav"));
        // FFmpeg skips a leading ID3v2 tag itself, not a leading ID3v1 one.
        std::string v1 = "TAG" + std::string("Tagged WAV") + std::string(125 - 10, '\0');
        made = write("tagged_u8.wav", tag, wav) && write("v1_u8.wav", v1, wav);
    }
    bool write(const char* name, const std::string& tag, const std::vector<uint8_t>& wav) {
        FILE* f = std::fopen(dir.file(name).c_str(), "wb");
        bool ok = f && std::fwrite(tag.data(), 1, tag.size(), f) == tag.size() &&
                  std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
        if (f) ok = std::fclose(f) == 0 && ok;
        return ok;
    }
};

}  // namespace

// Metadata of files only the platform decoder reads comes from the platform's info dictionary
// and artwork; the comment is not handed on as a frame, and skipped pictures are not kept.
TEST(PlatformMetadata, TagsAndArtworkThroughTheLayer) {
    REQUIRE_FIXTURES();
    static TaggedFiles tagged;
    ASSERT_TRUE(tagged.made);
    const std::vector<uint8_t> cover = testsupport::readFile(tagged.dir.file("cover.png"));
    ASSERT_GT(cover.size(), 11u);
    for (const char* name : {"tagged.flac", "tagged.ogg"}) {
        SCOPED_TRACE(name);
        const bool flac = !std::strcmp(name, "tagged.flac");
        for (bool skipImages : {false, true}) {
            Orvane::Decoder d;
            ASSERT_EQ(d.open(tagged.dir.file(name).c_str()), 0);
            ASSERT_EQ(d.getFormat(), 4);
            d.startParsingID3Frames(skipImages, 1 << 20);
            EXPECT_EQ(d.readNextID3Frame(), 0);
            auto text = [](char* t) {
                std::string s = t ? t : "<null>";
                std::free(t);
                return s;
            };
            EXPECT_EQ(text(d.getArtist(true)), "Platform Artist");
            EXPECT_EQ(text(d.getTitle(true)), "Pl\xC3\xA4tform Title");
            EXPECT_EQ(text(d.getAlbum(true)), "Platform Album");
            EXPECT_FLOAT_EQ(d.getBPM(), 120.5f);
            void* image = d.getImage(true);
            if (flac && !skipImages) {
                ASSERT_NE(image, nullptr);
                const uint8_t* b = static_cast<const uint8_t*>(image);
                EXPECT_EQ(std::vector<uint8_t>(b, b + d.getImageSizeBytes()), cover);
            } else {
                EXPECT_EQ(image, nullptr);
            }
            std::free(image);
        }
    }
}

// A WAV file the own reader refuses, behind a leading tag: the platform decoder opens it at the
// tag's end and decodes it as ffmpeg decodes the untagged file; the metadata is the tag's.
TEST(PlatformMetadata, RefusedWavBehindALeadingTag) {
    REQUIRE_FIXTURES();
    static TaggedFiles tagged;
    ASSERT_TRUE(tagged.made);
    int status = 0;
    const std::vector<int16_t> ref = toShorts(testsupport::capture(
        "ffmpeg -v error -i " + shellQuote(tagged.dir.file("u8.wav")) + " -f s16le -acodec pcm_s16le -", &status));
    ASSERT_EQ(status, 0);
    for (const char* name : {"tagged_u8.wav", "v1_u8.wav"}) {
        SCOPED_TRACE(name);
        Orvane::Decoder d;
        ASSERT_EQ(d.open(tagged.dir.file(name).c_str()), 0);
        EXPECT_EQ(d.getFormat(), 4);
        const std::vector<int16_t> ours = frontDecode(d);
        EXPECT_EQ(ours.size(), 2u * 44100);
        EXPECT_TRUE(ours == ref) << "differs from ffmpeg";
        Orvane::Decoder m;
        ASSERT_EQ(m.open(tagged.dir.file(name).c_str()), 0);
        m.parseAllID3Frames(false, 1 << 20);
        char* title = m.getTitle(true);
        EXPECT_STREQ(title, "Tagged WAV");
        std::free(title);
    }
}

// FLAC files of white noise (a new random seed each run) are not taken for MP3: they reach the
// platform decoder and decode as ffmpeg decodes them.
TEST(PlatformDetection, NoiseFlacReachesThePlatformDecoder) {
    REQUIRE_FIXTURES();
    testsupport::TempDir noise;
    constexpr int kFiles = 60;
    ASSERT_TRUE(sh("cd " + shellQuote(noise.path()) + " && for i in $(seq " + std::to_string(kFiles) +
                   "); do sox -n -r 44100 -c 2 -b 16 $i.flac synth 0.5 whitenoise || exit 1; done"));
    int platform = 0;
    for (int i = 1; i <= kFiles; ++i) {
        const std::string name = noise.file(std::to_string(i) + ".flac");
        Orvane::Decoder d;
        ASSERT_EQ(d.open(name.c_str()), 0) << name;
        if (d.getFormat() != 4) continue;
        ++platform;
        if (i > 3) continue;
        int status = 0;
        const std::vector<int16_t> ref = toShorts(
            testsupport::capture("ffmpeg -v error -i " + shellQuote(name) + " -f s16le -acodec pcm_s16le -", &status));
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(frontDecode(d) == ref) << name;
    }
    EXPECT_EQ(platform, kFiles);
}
