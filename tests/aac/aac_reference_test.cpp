// The AAC-LC decoder against ffmpeg's and faad's decoders on ADTS streams that ffmpeg's native
// encoder makes at test time: 8 to 96 kHz, mono and stereo, low to high bit rates, M/S, intensity,
// block switching, TNS on and off; noise substitution compared by band energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CaseNames.h"
#include "TestSupport.h"
#include "AACdecoder/OrvaneAACInternal.h"
#include "decoder/OrvaneAACDecoder.h"

namespace {

using casenames::PrintTo;

struct Case {
    const char* name;
    const char* signal;
    int rate;
    int channels;
    const char* bitrate;
    const char* options;
    // Tools the stream must use (S short blocks, M mid/side, I intensity, T TNS); lower case: must not.
    const char* uses;
    // ffmpeg's decoder also inverts intensity bands under ms_mask_present 2 (faad inverts
    // only per flagged band under ms_mask_present 1), so on streams that combine forced M/S with
    // intensity only faad is the reference.
    bool ffmpegReference = true;
};

const Case kCases[] = {
    {"stereo_44k_128k", "music", 44100, 2, "128k", "", "SMIT"},
    {"stereo_44k_320k", "music", 44100, 2, "320k", "", "SMIT"},
    {"stereo_48k_64k_forced_ms", "music", 48000, 2, "64k", "-aac_ms 1", "SMI", false},
    {"stereo_48k_192k_forced_ms", "music", 48000, 2, "192k", "-aac_ms 1 -aac_is 0", "SMiT"},
    {"stereo_44k_32k_intensity", "wide", 44100, 2, "32k", "-aac_is 1", "SMIT"},
    {"stereo_32k_48k_no_intensity", "wide", 32000, 2, "48k", "-aac_is 0 -aac_ms 0", "SmiT"},
    {"mono_44k_64k_transients", "transients", 44100, 1, "64k", "", "S"},
    {"mono_22k_24k_transients_no_tns", "transients", 22050, 1, "24k", "-aac_tns 0", "St"},
    {"stereo_48k_96k_transients_tns", "transients", 48000, 2, "96k", "-aac_tns 1", "SMIT"},
    {"mono_8k_16k", "music", 8000, 1, "16k", "", "ST"},
    {"mono_11k_16k", "music", 11025, 1, "16k", "", "ST"},
    {"stereo_12k_24k", "music", 12000, 2, "24k", "", "SMIT"},
    {"stereo_16k_32k", "transients", 16000, 2, "32k", "", "SMT"},
    {"mono_24k_48k", "music", 24000, 1, "48k", "", "ST"},
    {"stereo_64k_160k", "music", 64000, 2, "160k", "", "SMIT"},
    {"stereo_88k_192k", "music", 88200, 2, "192k", "", "SMIT"},
    {"stereo_96k_256k_transients", "transients", 96000, 2, "256k", "", "SMIT"},
};

std::vector<int16_t> readPcm(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

bool makeStream(const std::string& dir, const Case& c, const char* pns) {
    const std::string options = std::string("-aac_pns ") + pns + " " + c.options;
    const std::string cmd = testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/make_aac_stream.sh") + " " +
                            testsupport::shellQuote(dir) + " s " + c.signal + " " + std::to_string(c.rate) + " " +
                            std::to_string(c.channels) + " " + c.bitrate + " " + testsupport::shellQuote(options);
    return testsupport::run(cmd) == 0;
}

// Decodes the whole stream through the ADTS scan; stereo output, one 1024-frame block per frame.
std::vector<int16_t> decodeAdts(std::vector<uint8_t>& stream, int* failures) {
    Orvane::aacDecoder decoder(false);
    std::vector<int16_t> out;
    std::vector<short> block(2048 + 8, 0x5A5A);
    unsigned char* cursor = stream.data();
    unsigned char* end = stream.data() + stream.size();
    *failures = 0;
    while (cursor < end) {
        int offset = -1;
        const int r = decoder.decodeFrame(&offset, &cursor, static_cast<int>(end - cursor), block.data());
        if (r == Orvane::musicFlowNeedMoreBytes) break;
        if (r != Orvane::musicFlowFrameDecoded) {
            ++*failures;
            if (offset < 0) break;
            continue;
        }
        EXPECT_EQ(block[2048], 0x5A5A) << "wrote past 1024 frames";
        out.insert(out.end(), block.begin(), block.begin() + 2048);
    }
    return out;
}

// What the stream's channel elements use, read by parsing each frame's last channel element.
struct StreamFacts {
    bool shortBlocks = false, midSide = false, intensity = false, tns = false;
};

StreamFacts readFacts(const std::vector<uint8_t>& stream) {
    static Orvane::aacDecoderContext c;
    std::memset(&c, 0, sizeof(c));
    StreamFacts f;
    for (size_t at = 0; at + 7 <= stream.size();) {
        const uint8_t* h = &stream[at];
        const int header = (h[1] & 1) ? 7 : 9;
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (length < header || at + length > stream.size()) break;
        c.sampleRateIndex = (h[2] >> 2) & 15;
        std::memset(&c.icsInfo[1], 0, sizeof(c.icsInfo[1]));  // stays clear under a common window
        const Orvane::aac::aacBlockResult r = Orvane::aac::decodeRawDataBlock(c, h + header, length - header, true);
        at += length;
        if (r.failed) continue;
        const int channels = c.elementId == 1 || c.previousElementId == 1 ? 2 : 1;
        f.shortBlocks |= c.icsInfo[0].windowSequence == 2;
        f.midSide |= c.msMaskPresent != 0;
        for (int ch = 0; ch < channels; ++ch) {
            f.tns |= c.side[ch].tnsPresent != 0;
            const Orvane::aacICSInfo& info = c.icsInfo[c.icsInfo[1].numWindowGroups ? ch : 0];
            for (int i = 0; i < info.numWindowGroups * info.maxSfb; ++i)
                f.intensity |= ch == 1 && c.bandCodebooks[1][i] >= 14;
        }
    }
    return f;
}

struct Difference {
    double rms = 0;
    int max = 0;
    size_t count = 0;
};

// Ours (stereo) against a reference with `channels` channels, from frame `ourStart` of ours.
Difference compare(const std::vector<int16_t>& ours, size_t ourStart, const std::vector<int16_t>& ref, int channels) {
    Difference d;
    const size_t frames = std::min(ours.size() / 2 - ourStart, ref.size() / channels);
    double sum = 0;
    for (size_t n = 0; n < frames; ++n) {
        for (int ch = 0; ch < 2; ++ch) {
            const int a = ours[(ourStart + n) * 2 + ch];
            const int b = ref[n * channels + (channels == 2 ? ch : 0)];
            const int e = std::abs(a - b);
            sum += double(e) * e;
            d.max = std::max(d.max, e);
        }
    }
    d.count = frames;
    d.rms = frames ? std::sqrt(sum / (2.0 * frames)) : 1e9;
    return d;
}

class AacReference : public ::testing::TestWithParam<Case> {};

TEST_P(AacReference, MatchesFfmpegAndFaad) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("faad");
    REQUIRE_TOOL("sox");
    const Case& c = GetParam();
    testsupport::TempDir dir;
    ASSERT_TRUE(makeStream(dir.path(), c, "0"));
    std::vector<uint8_t> stream = testsupport::readFile(dir.file("s.aac"));
    int failures = 0;
    const std::vector<int16_t> ours = decodeAdts(stream, &failures);
    EXPECT_EQ(failures, 0);
    const std::vector<int16_t> ffmpeg = readPcm(dir.file("s.ffmpeg.raw"));
    const std::vector<int16_t> faad = readPcm(dir.file("s.faad.raw"));
    // ffmpeg outputs every frame of an ADTS stream; faad drops the first.
    ASSERT_EQ(ours.size() / 2, ffmpeg.size() / c.channels);
    {  // A probe decoder parses every frame without output and finds no SBR in an LC stream.
        Orvane::aacDecoder probe(true);
        unsigned char* cursor = stream.data();
        int frames = 0, parsed = 0;
        while (cursor < stream.data() + stream.size()) {
            int offset = -1;
            const int r = probe.decodeFrame(&offset, &cursor, int(stream.data() + stream.size() - cursor), nullptr);
            if (r == Orvane::musicFlowNeedMoreBytes || (r == Orvane::musicFlowBadData && offset < 0)) break;
            ++frames;
            parsed += r == Orvane::musicFlowFrameDecoded;
        }
        EXPECT_EQ(parsed, frames);
        EXPECT_EQ(size_t(frames), ours.size() / 2048);
        EXPECT_FALSE(probe.sbrSeen);
    }
    const StreamFacts facts = readFacts(stream);
    const std::pair<char, bool> tools[] = {{'s', facts.shortBlocks}, {'m', facts.midSide}, {'i', facts.intensity}, {'t', facts.tns}};
    for (const auto& [letter, used] : tools) {
        if (std::strchr(c.uses, letter)) {
            EXPECT_FALSE(used) << letter;
        }
        if (std::strchr(c.uses, letter - 32)) {
            EXPECT_TRUE(used) << char(letter - 32);
        }
    }
    std::printf("%s: short %d ms %d intensity %d tns %d\n", c.name, facts.shortBlocks, facts.midSide, facts.intensity,
                facts.tns);
    const Difference vsFfmpeg = compare(ours, 0, ffmpeg, c.channels);
    // libfaad writes mono as two channels. The faad command line plays LC streams of 24 kHz and
    // below through its SBR filter bank at twice the rate; faad_decode.py turns that off, so
    // libfaad is a reference at every rate.
    const bool faadReference = true;
    if (faadReference) {
        ASSERT_EQ(ours.size() / 2 - 1024, faad.size() / 2);
    }
    const Difference vsFaad = faadReference ? compare(ours, 1024, faad, 2) : Difference{};
    if (c.ffmpegReference) {
        EXPECT_LE(vsFfmpeg.rms, 1.0);
        EXPECT_LE(vsFfmpeg.max, 4);
    }
    EXPECT_LE(vsFaad.rms, 1.0);
    EXPECT_LE(vsFaad.max, 4);
    std::printf("%s: ffmpeg rms %.3f max %d, faad rms %.3f max %d over %zu frames\n", c.name, vsFfmpeg.rms,
                vsFfmpeg.max, vsFaad.rms, vsFaad.max, vsFfmpeg.count);
}

// 5.1 (SCE, CPE, CPE, LFE): the output is the front pair, not the centre and front left; each
// channel carries its own tone so that a wrong pick shows.
TEST(AacChannels, FiveOneOutputsTheFrontPair) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = dir.file("s51.wav"), adts = dir.file("s51.aac"), ref = dir.file("s51.front.raw");
    ASSERT_EQ(testsupport::run("sox -R -n -r 48000 -c 6 " + testsupport::shellQuote(wav) +
                               " synth 1.5 sine 300 sine 500 sine 700 sine 60 sine 900 sine 1100 vol 0.4"),
              0);
    ASSERT_EQ(testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + testsupport::shellQuote(wav) +
                               " -channel_layout 5.1 -c:a aac -aac_pns 0 -b:a 384k -f adts " + testsupport::shellQuote(adts)),
              0);
    ASSERT_EQ(testsupport::run("ffmpeg -nostdin -loglevel error -y -i " + testsupport::shellQuote(adts) +
                               " -af 'pan=stereo|c0=FL|c1=FR' -f s16le -acodec pcm_s16le " + testsupport::shellQuote(ref)),
              0);
    std::vector<uint8_t> stream = testsupport::readFile(adts);
    int failures = 0;
    const std::vector<int16_t> ours = decodeAdts(stream, &failures);
    EXPECT_EQ(failures, 0);
    const std::vector<int16_t> front = readPcm(ref);
    ASSERT_EQ(ours.size(), front.size());
    const Difference d = compare(ours, 0, front, 2);
    std::printf("5.1 front pair: ffmpeg rms %.3f max %d over %zu frames\n", d.rms, d.max, d.count);
    EXPECT_LE(d.rms, 1.0);
    EXPECT_LE(d.max, 4);
}

struct NoiseCase {
    const char* name;
    int rate;
    int channels;
    const char* bitrate;
};

const NoiseCase kNoiseCases[] = {
    {"mono_44k_48k", 44100, 1, "48k"},
    {"stereo_44k_64k", 44100, 2, "64k"},
    {"stereo_48k_96k", 48000, 2, "96k"},
    {"mono_22k_32k", 22050, 1, "32k"},
    {"stereo_32k_48k", 32000, 2, "48k"},
};

class AacNoise : public ::testing::TestWithParam<NoiseCase> {};

// Noise substitution draws its own noise, so the decodes agree by band energy only.
TEST_P(AacNoise, BandEnergiesMatchFfmpeg) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("sox");
    const NoiseCase& n = GetParam();
    const Case c{n.name, "noise", n.rate, n.channels, n.bitrate, "", ""};
    testsupport::TempDir dir;
    ASSERT_TRUE(makeStream(dir.path(), c, "1"));
    std::vector<uint8_t> stream = testsupport::readFile(dir.file("s.aac"));
    bool sawNoise = false;
    {
        static Orvane::aacDecoderContext ctx;
        std::memset(&ctx, 0, sizeof(ctx));
        for (size_t at = 0; at + 7 <= stream.size();) {
            const uint8_t* h = &stream[at];
            const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
            if (length < 7 || at + length > stream.size()) break;
            ctx.sampleRateIndex = (h[2] >> 2) & 15;
            (void)Orvane::aac::decodeRawDataBlock(ctx, h + 7, length - 7, true);
            for (int i = 0; i < 128; ++i) sawNoise |= ctx.bandCodebooks[0][i] == 13;
            at += length;
        }
    }
    EXPECT_TRUE(sawNoise) << "the encoder used no noise substitution";
    int failures = 0;
    const std::vector<int16_t> ours = decodeAdts(stream, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(testsupport::writeFile(dir.file("ours.raw"), ours.data(), ours.size() * 2));
    const std::string out = testsupport::capture(
        testsupport::python() + " " + testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/band_energy.py") +
        " " + testsupport::shellQuote(dir.file("ours.raw")) + " 2 " + testsupport::shellQuote(dir.file("s.ffmpeg.raw")) +
        " " + std::to_string(n.channels) + " 0 " + std::to_string(n.rate));
    ASSERT_FALSE(out.empty());
    const double worst = std::stod(out);
    std::printf("%s: largest band energy difference %.3f dB\n", n.name, worst);
    EXPECT_LE(worst, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Noise, AacNoise, ::testing::ValuesIn(kNoiseCases),
                         [](const ::testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Streams, AacReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
