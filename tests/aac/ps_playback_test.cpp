// HE-AACv2 (parametric stereo) files of the shared fixtures (shared/testdata or ORVANE_TESTDATA)
// through the decoder front: stereo at twice the core rate, frames x 2048 frames, the ADTS/M4A and
// explicit/backward-compatible pairs identical, and per channel the third-octave band energies
// between the crossover and the SBR stop frequency and the low band against ffmpeg and faad
// (tests/aac/sbr_band_compare.py), the low band judged by how far ffmpeg and faad agree with
// each other, so it is judged by third-octave energies too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/OrvaneDecoder.h"
#include "tests/support/TestSupport.h"

namespace {

struct V2File {
    const char* name;
    unsigned outputRate;
    int frames;
    int kx, M;
    const char* samePcmAs;
};
const V2File kFiles[] = {
    {"heaacv2-44k.aac", 44100, 90, 16, 27, nullptr},
    {"heaacv2-48k.aac", 48000, 98, 18, 27, nullptr},
    {"heaacv2-44k.m4a", 44100, 90, 16, 27, "heaacv2-44k.aac"},
    {"heaacv2-44k-explicit.m4a", 44100, 90, 16, 27, nullptr},
    {"heaacv2-44k-explicit-bc.m4a", 44100, 90, 16, 27, "heaacv2-44k-explicit.m4a"},
};

std::vector<int16_t> decodeAll(const std::string& path, unsigned* rate, int* duration) {
    Orvane::Decoder d;
    std::vector<int16_t> out;
    EXPECT_EQ(d.open(path.c_str()), 0) << path;
    *rate = d.getSamplerate();
    *duration = d.getDurationFrames();
    std::vector<int16_t> buf((4096 + 8192) * 2);
    int r;
    while ((r = d.decodeAudio(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
    EXPECT_EQ(r, 0);
    return out;
}

// Interleaved stereo 16-bit data with channel `ch` on both sides (a WAV's header kept).
std::vector<uint8_t> oneChannel(const std::vector<uint8_t>& data, size_t header, int ch) {
    std::vector<uint8_t> out = data;
    for (size_t i = header; i + 4 <= out.size(); i += 4) {
        out[i + 2 * (1 - ch)] = out[i + 2 * ch];
        out[i + 2 * (1 - ch) + 1] = out[i + 2 * ch + 1];
    }
    return out;
}

TEST(PsPlayback, SharedHEAACv2FilesDecodeInStereo) {
    const std::string dir = testsupport::testdataDir() + "/heaac";
    if (testsupport::readFile(dir + "/" + kFiles[0].name).empty()) GTEST_SKIP() << "no HE-AACv2 files in " << dir;
    ASSERT_TRUE(testsupport::haveTool("faad"));
    ASSERT_TRUE(testsupport::haveTool("ffmpeg"));
    testsupport::TempDir tmp;
    std::map<std::string, std::vector<int16_t>> decoded;
    for (const V2File& f : kFiles) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        unsigned rate = 0;
        int duration = -1;
        const std::vector<int16_t> ours = decodeAll(path, &rate, &duration);
        EXPECT_EQ(rate, f.outputRate);
        EXPECT_EQ(duration, f.frames * 2048);
        ASSERT_EQ(ours.size(), size_t(f.frames) * 2048 * 2);
        size_t sides = 0;  // frames whose channels differ
        for (size_t n = 0; n < ours.size(); n += 2) sides += ours[n] != ours[n + 1];
        if (f.samePcmAs) {
            ASSERT_TRUE(decoded.count(f.samePcmAs));
            EXPECT_TRUE(decoded[f.samePcmAs] == ours) << "differs from " << f.samePcmAs;
            continue;
        }
        decoded[f.name] = ours;
        const std::string ffm = tmp.file("ffmpeg.raw"), faad = tmp.file("faad.wav");
        ASSERT_EQ(testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + testsupport::shellQuote(path) +
                                   " -ac 2 -f s16le -acodec pcm_s16le " + testsupport::shellQuote(ffm)),
                  0);
        ASSERT_EQ(testsupport::run("faad -q -o " + testsupport::shellQuote(faad) + " " + testsupport::shellQuote(path)), 0);
        const std::vector<uint8_t> ffmData = testsupport::readFile(ffm), faadData = testsupport::readFile(faad);
        EXPECT_EQ(ffmData.size(), ours.size() * 2) << "ffmpeg's length";
        std::vector<uint8_t> oursData(ours.size() * 2);
        std::memcpy(oursData.data(), ours.data(), oursData.size());
        for (int ch = 0; ch < 2; ++ch) {
            const std::string o = tmp.file("ours1.raw"), r = tmp.file("ffmpeg1.raw"), g = tmp.file("faad1.wav");
            const std::vector<uint8_t> oc = oneChannel(oursData, 0, ch), rc = oneChannel(ffmData, 0, ch),
                                       gc = oneChannel(faadData, 44, ch);
            ASSERT_TRUE(testsupport::writeFile(o, oc.data(), oc.size()));
            ASSERT_TRUE(testsupport::writeFile(r, rc.data(), rc.size()));
            ASSERT_TRUE(testsupport::writeFile(g, gc.data(), gc.size()));
            const auto compare = [&](int kx, int m, double* v) {
                const std::string out = testsupport::capture(
                    testsupport::python() + " " +
                    testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/sbr_band_compare.py") + " " + o +
                    " " + r + " " + g + " " + std::to_string(f.outputRate) + " " + std::to_string(kx) + " " +
                    std::to_string(m));
                int lag = -1;
                EXPECT_EQ(std::sscanf(out.c_str(), "%d %lf %lf %lf %lf %lf %lf", &lag, &v[0], &v[1], &v[2], &v[3], &v[4],
                                      &v[5]),
                          7)
                    << out;
                return lag;
            };
            // Columns: band dB vs ffmpeg, vs faad, low band LSB RMS vs ffmpeg, vs faad, then the two
            // between ffmpeg and faad.
            double high[6] = {99, 99, 99, 99, 99, 99}, low[6] = {99, 99, 99, 99, 99, 99};
            const int lag = compare(f.kx, f.M, high);
            compare(1, f.kx - 3, low);  // third-octave energies from QMF band 1 to the guard band
            std::printf("%s %s: lag %d; high band worst %.3f dB vs ffmpeg, %.3f dB vs faad (%.3f between them); low "
                        "band %.3f dB vs ffmpeg, %.3f dB vs faad (%.3f between them), %.1f LSB RMS vs ffmpeg, %.1f vs "
                        "faad (%.1f between them); %zu of %zu frames with distinct channels\n",
                        f.name, ch ? "right" : "left", lag, high[0], high[1], high[4], low[0], low[1], low[4], high[2],
                        high[3], high[5], sides, ours.size() / 2);
            EXPECT_EQ(lag, 0);
            EXPECT_LE(high[0], 1.0);
            EXPECT_LE(high[1], 1.0);
            // The low band: ffmpeg and faad agree within a fraction of an LSB RMS; judged by energy.
            EXPECT_LE(low[0], 1.0);
            EXPECT_LE(low[1], 1.0);
        }
    }
}

}  // namespace
