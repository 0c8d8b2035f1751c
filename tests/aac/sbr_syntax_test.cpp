// SBR payload syntax: the bit reader, the header and its table rebuilds, the grid, the delta
// decoding of envelopes and noise floors and their dequantisation, on hand-built payloads. The
// payloads use a three-word stand-in codebook (0 -> 0, 10 -> +1, 11 -> -1) for every Huffman table,
// so each delta is visible in the bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "AACdecoder/OrvaneAACInternal.h"
#include "AACdecoder/OrvanePSInternal.h"
#include "AACdecoder/OrvaneSBRInternal.h"
#include "SbrPayloadBits.h"
#include "TestSupport.h"

using namespace Orvane::sbr;

namespace {

using sbrtest::Bits;
using sbrtest::kBooks;

using sbrtest::putHeader;

struct Payload {
    std::vector<uint8_t> data;
    uint32_t bytes;
};

Payload finish(const Bits& b, int trim = 0) {
    Payload p{b.bytes(), 0};
    p.bytes = uint32_t(p.data.size()) - trim;
    p.data.resize(p.data.size() + 8, 0xFF);  // bytes past the payload must never be read
    return p;
}

int32_t parse(sbrContext& sbr, const Payload& p) {
    sbrBitReader bs;
    bs.init(p.data.data(), p.bytes);
    readExtensionData(bs, sbr, p.bytes);
    return bs.advanceBits();
}

sbrContext* makeContext(uint8_t kind) {
    static sbrContext contexts[4];
    static int next = 0;
    sbrContext* c = &contexts[next++ % 4];
    initContext(*c, kind, 4);
    c->codebooks = kBooks;
    return c;
}

TEST(SbrBitReader, MatchesAPlainReaderAndYieldsZerosPastTheEnd) {
    std::mt19937 rng(7);
    for (uint32_t size : {1u, 3u, 4u, 5u, 8u, 9u, 31u, 64u}) {
        std::vector<uint8_t> data(size + 8, 0xFF);
        for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(rng());
        sbrBitReader bs;
        bs.init(data.data(), size);
        uint64_t pos = 0;
        for (int step = 0; step < 200; ++step) {
            const uint32_t n = 1 + rng() % 31;
            uint32_t want = 0;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t bit = pos + i;
                want = (want << 1) | (bit < 8u * size ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
            }
            const uint32_t got = (n == 1 && step % 2) ? bs.get1Bit() : bs.getBits(n);
            ASSERT_EQ(got, want) << "size " << size << " step " << step << " n " << n;
            pos += n;
            ASSERT_EQ(bs.advanceBits(), int32_t(pos));
        }
    }
}

TEST(SbrSyntax, PayloadBeforeAnyHeaderReadsTypeAndFlagOnly) {
    sbrContext& sbr = *makeContext(0);
    Bits b;
    b.put(13, 4).put(0, 1).put(0x3FF, 10);
    EXPECT_EQ(parse(sbr, finish(b)), 5);
    EXPECT_FALSE(sbr.frameUsable);
    EXPECT_FALSE(sbr.tablesValid);
}

// One single channel element frame: two FIXFIX envelopes (one resolution bit for both), the
// first coded in frequency, the second in time; two noise floors likewise; sinusoid flags.
Bits twoEnvelopeFrame(bool header) {
    Bits b;
    b.put(13, 4);
    if (header) putHeader(b); else b.put(0, 1);
    b.put(0, 1);                        // bs_data_extra
    b.put(0, 2).put(1, 2).put(1, 1);    // FIXFIX, two envelopes, high resolution
    b.put(0, 1).put(1, 1);              // bs_df_env
    b.put(0, 1).put(1, 1);              // bs_df_noise
    b.put(2, 2).put(3, 2);              // bs_invf_mode of the two noise bands
    b.put(10, 6).delta(1).delta(0).delta(-1);        // envelope 0: 10 11 11 10
    b.delta(0).delta(1).delta(0).delta(-1);          // envelope 1: 10 12 11 9
    b.put(7, 5).delta(-1);                           // noise 0: 7 6
    b.delta(1).delta(1);                             // noise 1: 8 7
    b.put(1, 1).put(0b1010, 4);                      // sinusoids
    b.put(0, 1);                                     // no extended data
    return b;
}

TEST(SbrSyntax, SingleChannelFrameDecodesGridEnvelopesNoiseAndSinusoids) {
    sbrContext& sbr = *makeContext(0);
    const Bits b = twoEnvelopeFrame(true);
    EXPECT_EQ(parse(sbr, finish(b)), int32_t(b.bits.size()));
    ASSERT_TRUE(sbr.frameUsable);
    ASSERT_TRUE(sbr.tablesValid);
    EXPECT_TRUE(sbr.headerChanged);
    const sbrChannelData& c = sbr.ch[0];
    EXPECT_EQ(sbr.tables.nQ, 2);
    ASSERT_EQ(c.numEnvelopes, 2);
    EXPECT_EQ(c.numNoise, 2);
    EXPECT_EQ(c.freqRes[0], 1);
    EXPECT_EQ(c.freqRes[1], 1);
    const int tE[3] = {0, 16, 32};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.tE[i], tE[i]);
    EXPECT_EQ(c.tQ[1], 16);
    EXPECT_EQ(c.tQ[2], 32);
    const int env[2][4] = {{10, 11, 11, 10}, {10, 12, 11, 9}};
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c.envelope[l][k], env[l][k]) << l << ' ' << k;
            EXPECT_FLOAT_EQ(c.envelopeEnergy[l][k], 64.0f * std::exp2(float(env[l][k])));
        }
    const int noise[2][2] = {{7, 6}, {8, 7}};
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(c.noise[l][k], noise[l][k]);
            const float q = std::exp2(float(6 - noise[l][k]));
            EXPECT_FLOAT_EQ(c.noiseQuotient[l][k][0], 1.0f / (1.0f + q));
            EXPECT_FLOAT_EQ(c.noiseQuotient[l][k][1], q / (1.0f + q));
        }
    EXPECT_EQ(c.invfMode[0], 2);
    EXPECT_EQ(c.invfMode[1], 3);
    const uint8_t harmonics[5] = {1, 0, 1, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.addHarmonic[k], harmonics[k]);

    // The next frame codes its one envelope in time against the last one (10 12 11 9) at low
    // resolution (bands 14 and 18 take high bands 14 and 18), at 1.5 dB as one FIXFIX envelope must.
    Bits n;
    n.put(13, 4).put(0, 1).put(0, 1);
    n.put(0, 2).put(0, 2).put(0, 1);  // FIXFIX, one envelope, low resolution
    n.put(1, 1).put(1, 1);            // time direction for envelope and noise
    n.put(0, 2).put(0, 2);
    n.delta(1).delta(-1);             // 11 10
    n.delta(0).delta(-1);             // noise: 8 6
    n.put(0, 1).put(0, 1);
    parse(sbr, finish(n));
    ASSERT_TRUE(sbr.frameUsable);
    EXPECT_FALSE(sbr.headerChanged);
    EXPECT_EQ(c.ampRes, 0);
    EXPECT_EQ(c.envelope[0][0], 11);
    EXPECT_EQ(c.envelope[0][1], 10);
    EXPECT_FLOAT_EQ(c.envelopeEnergy[0][0], 64.0f * std::exp2(5.5f));
    EXPECT_EQ(c.noise[0][0], 8);
    EXPECT_EQ(c.noise[0][1], 6);
}

TEST(SbrSyntax, ReadingPastThePayloadMakesItUnusable) {
    sbrContext& sbr = *makeContext(0);
    sbr.psPresent = true;
    Bits b = twoEnvelopeFrame(true);
    while (b.bits.size() % 8) b.put(0, 1);  // whole bytes: exactly the payload
    parse(sbr, finish(b));
    EXPECT_TRUE(sbr.frameUsable);
    EXPECT_TRUE(sbr.psPresent);
    Bits c = twoEnvelopeFrame(false);
    c.put(0, 8 - c.bits.size() % 8);
    parse(sbr, finish(c, 1));  // one byte short
    EXPECT_FALSE(sbr.frameUsable);
    EXPECT_FALSE(sbr.psPresent);
}

TEST(SbrSyntax, FailedHeaderKeepsThePreviousHeaderAndTurnsSbrOffUntilOneBuilds) {
    sbrContext& sbr = *makeContext(0);
    parse(sbr, finish(twoEnvelopeFrame(true)));
    ASSERT_TRUE(sbr.tablesValid);
    const sbrHeader good = sbr.header;
    // Start 0 with stop 0 and log scale builds no table at 44.1 kHz.
    Bits bad;
    bad.put(13, 4).put(1, 1).put(1, 1).put(0, 4).put(0, 4).put(0, 3).put(0, 2).put(1, 1).put(0, 1).put(1, 2).put(0, 1).put(2, 2);
    for (int pass = 0; pass < 2; ++pass) {  // twice in a row: both checked
        parse(sbr, finish(bad));
        EXPECT_FALSE(sbr.tablesValid);
        EXPECT_FALSE(sbr.frameUsable);
        EXPECT_TRUE(sbr.header == good);
    }
    parse(sbr, finish(twoEnvelopeFrame(true)));  // the good header again rebuilds
    EXPECT_TRUE(sbr.tablesValid);
    EXPECT_TRUE(sbr.frameUsable);
}

TEST(SbrSyntax, PatchOverflowKeepsTablesButTurnsSbrOff) {
    sbrContext& sbr = *makeContext(0);
    Bits b;  // rate 4, start 0, stop 8, linear, no alter scale: six or more patches
    b.put(13, 4).put(1, 1).put(1, 1).put(0, 4).put(8, 4).put(0, 3).put(0, 2).put(1, 1).put(0, 1).put(0, 2).put(0, 1).put(2, 2);
    parse(sbr, finish(b));
    EXPECT_TRUE(sbr.tablesValid);
    EXPECT_TRUE(sbr.sbrOff);
}

TEST(SbrGrid, BordersAndNoiseBorders) {
    struct Case {
        const char* name;
        uint32_t gridBits;
        int gridWidth;
        bool ok;
        int numEnvelopes;
        int tE[6];
        int tQ1;
    } const kCases[] = {
        // FIXFIX with eight envelopes acts as four.
        {"fixfix_eight", 0b00'11'0, 5, true, 4, {0, 8, 16, 24, 32}, 16},
        // VARFIX: lead 0, three relative borders of 2 slots, pointer 7: the middle border is
        // clamped to the last envelope border.
        {"varfix_pointer_clamped", 0b10'00'11'00'00'00'111'0000, 19, true, 4, {0, 4, 8, 12, 32}, 32},
        // VARFIX: lead 3 and borders 8 + 8 + 2 slots reach 21: the grid fails.
        {"varfix_past_range", 0b10'11'11'11'11'00'000'0000, 19, false, 0, {}, 0},
        // FIXVAR: trail 19, one relative border of 4 slots, pointer 2 (two bits): middle border 2 + 1 - 2 = 1.
        {"fixvar_pointer", 0b01'11'01'01'10'00, 12, true, 2, {0, 30, 38}, 30},
    };
    for (const Case& c : kCases) {
        sbrContext& sbr = *makeContext(0);
        parse(sbr, finish(twoEnvelopeFrame(true)));
        ASSERT_TRUE(sbr.frameUsable);
        Bits b;
        b.put(13, 4).put(0, 1).put(0, 1).put(c.gridBits, c.gridWidth);
        for (int i = 0; i < 64; ++i) b.put(0, 1);
        parse(sbr, finish(b));
        if (!c.ok) {
            EXPECT_FALSE(sbr.frameUsable) << c.name;
            EXPECT_EQ(sbr.ch[0].numEnvelopes, 2) << c.name;  // put back
            EXPECT_EQ(sbr.ch[0].frameClass, 0) << c.name;
            continue;
        }
        ASSERT_EQ(sbr.ch[0].numEnvelopes, c.numEnvelopes) << c.name;
        for (int l = 0; l <= c.numEnvelopes; ++l) EXPECT_EQ(sbr.ch[0].tE[l], c.tE[l]) << c.name << ' ' << l;
        EXPECT_EQ(sbr.ch[0].tQ[1], c.tQ1) << c.name;
    }
}

TEST(SbrSyntax, ExtendedDataIsSkippedWhole) {
    sbrContext& sbr = *makeContext(0);
    Bits b = twoEnvelopeFrame(true);
    b.bits.pop_back();
    b.put(1, 1).put(2, 4).put(3, 2).put(0x3FFF, 14);  // two bytes: an unknown id and its bits
    EXPECT_EQ(parse(sbr, finish(b)), int32_t(b.bits.size()));
    EXPECT_TRUE(sbr.frameUsable);
}

// The SBR payloads of the shared HE-AAC streams, read with the measured codebooks: every payload
// after the first header parses and ends in its last byte (a codeword of a wrong length would
// move the end).
TEST(SbrSyntax, SharedStreamsParseToTheirLastByte) {
    struct Stream {
        const char* file;
        int sbrRateIndex;
    } const kStreams[] = {
        {"heaac/heaac-32k-stereo.aac", 5}, {"heaac/heaac-44k-stereo.aac", 4}, {"heaac/heaac-48k-mono.aac", 3},
        {"heaac/heaacv2-44k.aac", 4},      {"heaac/heaacv2-48k.aac", 3},
    };
    static Orvane::aacDecoderContext core;
    static sbrContext sbr;
    for (const Stream& st : kStreams) {
        const std::vector<uint8_t> file = testsupport::readFile(testsupport::testdataDir() + "/" + st.file);
        if (file.empty()) GTEST_SKIP() << st.file << " missing (ORVANE_TESTDATA)";
        std::memset(&core, 0, sizeof core);
        Orvane::aac::resetContext(core);
        int payloads = 0, parsed = 0, coupled = 0, beforeHeader = 0;
        bool contextMade = false;
        for (size_t pos = 0; pos + 7 <= file.size();) {
            ASSERT_EQ(file[pos], 0xFF) << st.file;
            const size_t length = ((file[pos + 3] & 3u) << 11) | (file[pos + 4] << 3) | (file[pos + 5] >> 5);
            const size_t header = (file[pos + 1] & 1) ? 7 : 9;
            const int channels = ((file[pos + 2] & 1) << 2) | (file[pos + 3] >> 6);
            ASSERT_LE(pos + length, file.size());
            core.sampleRateIndex = (file[pos + 2] >> 2) & 15;
            core.fillType = core.fillBytes = 0;
            (void)Orvane::aac::decodeRawDataBlock(core, file.data() + pos + header, int(length - header), true);
            pos += length;
            if (core.fillType != 13 && core.fillType != 14) continue;
            if (!contextMade) {
                initContext(sbr, channels == 2 ? 1 : 0, st.sbrRateIndex);
                contextMade = true;
            }
            ++payloads;
            sbrBitReader bs;
            bs.init(core.fillBuffer, uint32_t(core.fillBytes));
            readExtensionData(bs, sbr, uint32_t(core.fillBytes));
            const int32_t bits = bs.advanceBits();
            if (sbr.headerCount == 0) {  // nothing is read before the first header
                EXPECT_EQ(bits, 5) << st.file << " payload " << payloads;
                ++beforeHeader;
                continue;
            }
            EXPECT_TRUE(sbr.frameUsable) << st.file << " payload " << payloads;
            coupled += sbr.elementKind == 1 && sbr.coupling;
            ++parsed;
            EXPECT_LE(bits, 8 * core.fillBytes) << st.file << " payload " << payloads;
            EXPECT_GT(bits, 8 * core.fillBytes - 8) << st.file << " payload " << payloads;
        }
        EXPECT_GT(payloads, 20) << st.file;
        EXPECT_GT(parsed, 0) << st.file;
        EXPECT_EQ(parsed + beforeHeader, payloads) << st.file;
        std::printf("%s: %d payloads, %d before the first header, %d parsed (%d coupled)\n", st.file, payloads,
                    beforeHeader, parsed, coupled);
    }
}


// Parametric stereo in the extended data, read with a PS codebook whose every bit is the delta 0.
const uint8_t kPsPairs[1][2] = {{225, 225}};
const sbrHuffmanTree kPsTree{kPsPairs, 1};
const sbrHuffmanTree kPsBooks[Orvane::ps::codebookCount] = {kPsTree, kPsTree, kPsTree, kPsTree, kPsTree,
                                                            kPsTree, kPsTree, kPsTree, kPsTree, kPsTree};
Orvane::ps::psTables psTestTables() {
    Orvane::ps::psTables t = Orvane::ps::defaultTables;
    t.codebooks = kPsBooks;
    return t;
}
const Orvane::ps::psTables kPsTables = psTestTables();

// A PS payload of 45 bits: header (IID mode `iidMode`, ICC mode 0), one envelope, all deltas 0.
Bits& putPs(Bits& b, int iidMode = 1) {
    b.put(1, 1).put(1, 1).put(uint32_t(iidMode), 3).put(1, 1).put(0, 3).put(0, 1);
    b.put(0, 1).put(1, 2);
    b.put(0, 1);
    for (int i = 0; i < (iidMode == 2 ? 34 : 20); ++i) b.put(0, 1);
    return b.put(0, 1).put(0, 10);
}

TEST(SbrSyntax, ParametricStereoExtensionsAreReadWithExactAccounting) {
    struct Case {
        const char* name;
        int sizeBytes;
        Bits ext;  // the extensions, ids included
        bool usable, psPresent, psCreated, psHeaderSeen;
    };
    Bits ps, reserved, unknown, twice, overrun;
    putPs(ps.put(2, 2));
    reserved.put(2, 2).put(1, 1).put(1, 1).put(6, 3).put(0x1FF, 9);  // IID mode 6: skipped
    putPs(unknown.put(1, 2));                                       // id 1: the rest is skipped
    putPs(putPs(twice.put(2, 2)).put(2, 2), 2);                      // a second PS in one element
    putPs(overrun.put(2, 2));                                       // 47 bits in 8
    const Case kCases[] = {
        {"ps", 6, ps, true, true, true, true},
        {"reserved_mode", 2, reserved, true, false, true, false},
        {"unknown_id", 6, unknown, true, false, false, false},
        {"second_ps_skipped", 14, twice, true, true, true, true},
        {"overrun", 1, overrun, false, false, true, true},
    };
    for (const Case& k : kCases) {
        sbrContext& sbr = *makeContext(0);
        sbr.ps = Orvane::ps::psInit(&kPsTables);
        const bool create = k.psCreated;
        if (!create) {
            Orvane::ps::psFree(sbr.ps);
            sbr.ps = nullptr;
        }
        Bits b = twoEnvelopeFrame(true);
        b.bits.pop_back();
        b.put(1, 1).put(uint32_t(k.sizeBytes), 4);
        const size_t extStart = b.bits.size();
        b.bits.insert(b.bits.end(), k.ext.bits.begin(), k.ext.bits.end());
        while (b.bits.size() < extStart + 8u * uint32_t(k.sizeBytes)) b.put(0, 1);
        const size_t total = std::max(b.bits.size(), extStart + 8u * uint32_t(k.sizeBytes));
        Bits padded = b;
        padded.put(0, 16);  // room for an over-read inside the payload
        const int32_t read = parse(sbr, finish(padded));
        EXPECT_EQ(sbr.frameUsable, k.usable) << k.name;
        EXPECT_EQ(sbr.psPresent, k.psPresent) << k.name;
        if (k.usable) {
            EXPECT_EQ(read, int32_t(total)) << k.name;
        }
        ASSERT_EQ(sbr.ps != nullptr, k.psCreated) << k.name;
        if (sbr.ps) {
            EXPECT_EQ(sbr.ps->headerSeen, k.psHeaderSeen) << k.name;
            EXPECT_EQ(sbr.ps->use34Bands, 0) << k.name;
        }
        releaseContext(sbr);
    }
}


// The parametric-stereo payloads of the shared HE-AACv2 streams with the measured codebooks: the
// first header sets parametric stereo going, every payload whose codebooks are all measured is
// parsed (the SBR payload around it still ends in its last byte, checked above) and its indexes
// decode within their ranges; payloads that need a missing codebook are skipped whole.
TEST(SbrSyntax, SharedStreamsCarryParametricStereo) {
    static Orvane::aacDecoderContext core;
    static sbrContext sbr;
    for (const char* name : {"heaac/heaacv2-44k.aac", "heaac/heaacv2-48k.aac"}) {
        const std::vector<uint8_t> file = testsupport::readFile(testsupport::testdataDir() + "/" + name);
        if (file.empty()) GTEST_SKIP() << name << " missing (ORVANE_TESTDATA)";
        std::memset(&core, 0, sizeof core);
        Orvane::aac::resetContext(core);
        initContext(sbr, 0, name[14] == '4' ? 4 : 3);  // 44.1 or 48 kHz output
        int payloads = 0, fresh = 0;
        for (size_t pos = 0; pos + 7 <= file.size();) {
            const size_t length = ((file[pos + 3] & 3u) << 11) | (file[pos + 4] << 3) | (file[pos + 5] >> 5);
            const size_t header = (file[pos + 1] & 1) ? 7 : 9;
            core.sampleRateIndex = (file[pos + 2] >> 2) & 15;
            core.fillType = core.fillBytes = 0;
            (void)Orvane::aac::decodeRawDataBlock(core, file.data() + pos + header, int(length - header), true);
            pos += length;
            if (core.fillType != 13 && core.fillType != 14) continue;
            sbrBitReader bs;
            bs.init(core.fillBuffer, uint32_t(core.fillBytes));
            readExtensionData(bs, sbr, uint32_t(core.fillBytes));
            if (!sbr.ps) continue;
            ++payloads;
            if (sbr.ps->dataFresh) ++fresh;
            Orvane::ps::psParseData(sbr.ps);
            for (int e = 0; e < sbr.ps->numEnv; ++e)
                for (int b = 0; b < 34; ++b) {
                    ASSERT_LE(std::abs(sbr.ps->iidIndex[e][b]), sbr.ps->iidMode >= 3 ? 15 : 7) << name;
                    ASSERT_GE(sbr.ps->iccIndex[e][b], 0) << name;
                    ASSERT_LE(sbr.ps->iccIndex[e][b], 7) << name;
                }
        }
        EXPECT_TRUE(sbr.psPresent) << name;
        ASSERT_NE(sbr.ps, nullptr) << name;
        std::printf("%s: %d PS payloads, %d parsed; IID %s mode %d, ICC %s mode %d, extension %d\n", name, payloads,
                    fresh, sbr.ps->enableIid ? "on" : "off", sbr.ps->iidMode, sbr.ps->enableIcc ? "on" : "off",
                    sbr.ps->iccMode, sbr.ps->enableExt);
        EXPECT_GT(payloads, 50) << name;
        releaseContext(sbr);
    }
}

}  // namespace
