// The AAC decoder's fast paths against their reference forms, bit for bit: the inverse MDCT of
// every kernel set against the scalar set over runs of blocks through all window sequences and
// shapes (overlap carried), including values near the 16-bit limits; the band dequantiser (small
// magnitudes by a table per scale factor) against the per-value form for every magnitude and scale
// factor; the spectral Huffman decoding (direct lookup, search for long codewords, sign bits taken
// from the same peek) on every codeword of every book, and the scale-factor codewords; whole
// ffmpeg-made streams in every kernel set against the scalar set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AACdecoder/OrvaneAACInternal.h"
#include "AacBitWriter.h"
#include "OrvaneKernelSets.h"
#include "TestSupport.h"
#include "decoder/OrvaneAACDecoder.h"

namespace {

using namespace Orvane;

struct Synthesis {
    std::vector<float> overlap = std::vector<float>(6 * 1024, 0.0f), work = std::vector<float>(4096),
                       out = std::vector<float>(2048);
    std::vector<int16_t> pcm = std::vector<int16_t>(3 * 2048);
    aacDecoderContext c{};
    Synthesis() {
        for (int r = 0; r < 6; ++r) c.overlapRows[r] = overlap.data() + r * 1024;
        c.fftWork = work.data();
        c.transformOut = out.data();
        for (int r = 0; r < 3; ++r) c.pcmRows[r] = pcm.data() + r * 2048;
        c.sampleRateIndex = 4;
    }
};

// Window sequences in an order a stream may take, each block with its shape.
constexpr int kSequences[][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {0, 0}, {0, 1}, {1, 0},
                                 {2, 1}, {2, 0}, {3, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {3, 0}, {0, 1}};

TEST(TransformKernels, EverySetGivesTheScalarBits) {
    std::mt19937 rng(7);
    // Magnitudes from quiet to far past full scale (Q5 of 2^15 is 2^20), so the PCM clamp is hit.
    const int magnitudes[] = {40, 3000, 1 << 19, 1 << 21, 1 << 27};
    for (int set = 1; set < kKernelSetCount; ++set) {
        if (!kernelSetSupported(KernelSet(set))) continue;
        for (int magnitude : magnitudes) {
            Synthesis ref, fast;
            std::uniform_int_distribution<int32_t> value(-magnitude, magnitude);
            for (const auto& seq : kSequences) {
                for (Synthesis* s : {&ref, &fast}) {
                    s->c.icsInfo[0].windowSequence = seq[0];
                    s->c.icsInfo[0].windowShape = seq[1];
                    s->c.commonWindow = 0;
                }
                for (int k = 0; k < 1024; ++k) ref.c.coefficients[0][k] = value(rng);
                std::memcpy(fast.c.coefficients[0], ref.c.coefficients[0], sizeof ref.c.coefficients[0]);
                ASSERT_TRUE(useKernelSet(KernelSet::Scalar));
                aac::inverseTransform(ref.c, 0, 0, 0);
                ASSERT_TRUE(useKernelSet(KernelSet(set)));
                aac::inverseTransform(fast.c, 0, 0, 0);
                ASSERT_EQ(0, std::memcmp(ref.c.pcmRows[0], fast.c.pcmRows[0], 1024 * sizeof(int16_t)))
                    << "set " << set << " magnitude " << magnitude << " sequence " << seq[0];
                ASSERT_EQ(0, std::memcmp(ref.c.overlapRows[0], fast.c.overlapRows[0], 1024 * sizeof(float)))
                    << "set " << set << " magnitude " << magnitude << " sequence " << seq[0];
            }
        }
    }
    useKernelSet(bestKernelSet());
}

// Every magnitude 0 .. 8191 (and past it) with both signs, at scale factors -8 .. 400, in every
// kernel set: once with one scale factor over all bands, once with it changing from band to band.
TEST(Dequantise, BandTablesGiveThePerValueResults) {
    Synthesis s;
    aacDecoderContext& c = s.c;
    const int bands = aac::bandTotalLong[c.sampleRateIndex];
    c.icsInfo[0] = aacICSInfo{{1}, 0, 0, bands, 1};
    std::memset(c.bandCodebooks[0], 11, sizeof c.bandCodebooks[0]);
    std::mt19937 rng(3);
    for (int set = 0; set < kKernelSetCount; ++set) {
        if (!useKernelSet(KernelSet(set))) continue;
        for (int pass = 0; pass < 2; ++pass) {
            for (int sf = -8; sf <= 400; ++sf) {
                for (int b = 0; b < bands; ++b)
                    c.scaleFactorsOfBands[0][b] = int16_t(pass ? sf + int(rng() % 3) - 1 : sf);
                for (int block = 0; block < 9; ++block) {
                    int32_t input[1024];
                    for (int k = 0; k < 1024; ++k) {
                        const int magnitude = block * 1024 + k;
                        input[k] = (k & 1) ? -magnitude : magnitude;
                    }
                    std::memcpy(c.coefficients[0], input, sizeof input);
                    ASSERT_TRUE(aac::dequantize(c, 0));
                    const uint16_t* swb = aac::bandOffsetsLong[c.sampleRateIndex];
                    for (int b = 0; b < bands; ++b) {
                        const int bandSf = c.scaleFactorsOfBands[0][b];
                        for (int k = swb[b]; k < swb[b + 1]; ++k) {
                            const int x = input[k], magnitude = std::min(x < 0 ? -x : x, 8191);
                            const int32_t q = bandSf < 0 ? 0 : aac::dequantizeValue(magnitude, bandSf);
                            ASSERT_EQ(c.coefficients[0][k], x < 0 ? -q : q)
                                << "x " << x << " sf " << bandSf << " set " << set;
                        }
                    }
                }
            }
        }
    }
    useKernelSet(bestKernelSet());
}

// The values of codeword `index` of `book`, signs not applied.
std::vector<int> bookValues(int book, int index) {
    if (book <= 4) {
        std::vector<int> v{index / 27, (index / 9) % 3, (index / 3) % 3, index % 3};
        if (book <= 2)
            for (int& x : v) x -= 1;
        return v;
    }
    const int mod = book <= 6 ? 9 : book <= 8 ? 8 : book <= 10 ? 13 : 17;
    std::vector<int> v{index / mod, index % mod};
    if (book <= 6)
        for (int& x : v) x -= 4;
    return v;
}

// An SCE of one long window whose 49 bands all use `book`: every codeword of the book once in a
// shuffled order, with random sign bits and (codebook 11) escapes of every prefix length, then the
// zero codeword up to 1024 values.
TEST(SpectralHuffman, EveryCodewordOfEveryBookDecodesToItsValues) {
    std::mt19937 rng(11);
    for (int book = 1; book <= 11; ++book) {
        const bool unsignedBook = book >= 3 && book != 5 && book != 6;
        const int dims = book <= 4 ? 4 : 2;
        const int entries = aac::spectrumCodebookStart[book] - aac::spectrumCodebookStart[book - 1];
        std::vector<int> order(entries);
        for (int i = 0; i < entries; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        const int zero = book <= 2 ? 40 : book <= 4 ? 0 : book <= 6 ? 40 : 0;
        while (int(order.size()) * dims < 1024) order.push_back(zero);
        BitWriter w;
        w.put(0, 3);
        w.put(0, 4);
        w.put(100, 8);
        w.put(0, 4);  // ics_info: reserved bit, ONLY_LONG, sine; then max_sfb and no
                      // prediction
        w.put(49, 6);
        w.put(0, 1);
        w.put(static_cast<uint32_t>(book), 4);
        w.put(31, 5);
        w.put(18, 5);
        for (int b = 0; b < 49; ++b) w.scaleFactorDelta(0);
        w.put(0, 3);
        std::vector<int32_t> expected;
        for (int index : order) {
            w.spectral(book, index);
            std::vector<int> v = bookValues(book, index);
            if (unsignedBook) {
                for (int& x : v) {
                    if (!x) continue;
                    const bool negative = rng() & 1;
                    w.put(negative, 1);
                    if (negative) x = -x;
                }
            }
            if (book == 11) {
                for (int& x : v) {
                    if (x != 16 && x != -16) continue;
                    const int prefix = static_cast<int>(rng() % 9),
                              low = static_cast<int>(rng() % (1u << (prefix + 4)));
                    w.put((1u << (prefix + 1)) - 2, prefix + 1);
                    w.put(static_cast<uint32_t>(low), prefix + 4);
                    x = (x < 0 ? -1 : 1) * ((1 << (prefix + 4)) + low);
                }
            }
            expected.insert(expected.end(), v.begin(), v.end());
        }
        w.put(7, 3);
        const auto owner = std::make_unique<aacDecoderContext>();
        aacDecoderContext& c = *owner;
        c.sampleRateIndex = 4;
        aac::resetContext(c);
        const aac::aacBlockResult r =
            aac::decodeRawDataBlock(c, w.bytes.data(), static_cast<int>(w.bytes.size()), true);
        ASSERT_FALSE(r.failed) << "book " << book;
        EXPECT_EQ(r.bitsRead, static_cast<uint32_t>(w.bits)) << "book " << book;
        for (int k = 0; k < 1024; ++k)
            ASSERT_EQ(c.coefficients[0][k], expected[k]) << "book " << book << " value " << k;
    }
}

TEST(ScaleFactorHuffman, EveryCodewordGivesItsDeltaAndLength) {
    std::mt19937 rng(5);
    for (int delta = -60; delta <= 60; ++delta) {
        BitWriter w;
        w.put(rng() & 7, 3);
        w.scaleFactorDelta(delta);
        w.put(rng(), 32);  // whatever follows
        aacBitReader bs{w.bytes.data(), static_cast<uint32_t>(w.bytes.size()) * 8u, 3};
        EXPECT_EQ(aac::decodeOneScaleFactor(bs), delta);
        EXPECT_EQ(bs.position, 3u + aac::scaleFactorLengths[delta + 60]) << "delta " << delta;
    }
}

std::vector<int16_t> decodeAll(std::vector<uint8_t>& stream) {
    aacDecoder decoder(false);
    std::vector<int16_t> out;
    std::vector<short> block(2048);
    unsigned char* cursor = stream.data();
    unsigned char* const end = stream.data() + stream.size();
    while (end - cursor >= 7) {
        int offset = 0;
        unsigned char* const before = cursor;
        const int r = decoder.decodeFrame(&offset, &cursor, static_cast<int>(end - cursor), block.data());
        if (r == musicFlowNeedMoreBytes || cursor == before) break;
        if (r == musicFlowFrameDecoded) out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Whole streams from ffmpeg's encoder (block switching, M/S, intensity, TNS, noise substitution,
// several rates) decode to the same bits in every kernel set.
TEST(KernelSets, WholeStreamsDecodeToTheScalarBits) {
    if (!testsupport::haveTool("sox") || !testsupport::haveTool("ffmpeg")) GTEST_SKIP() << "needs sox and ffmpeg";
    const char* const streams[][5] = {
        {"transients", "44100", "2", "96k", "-aac_pns 0 -aac_tns 1"},
        {"wide", "32000", "2", "32k", "-aac_pns 0 -aac_is 1"},
        {"noise", "48000", "2", "64k", "-aac_pns 1 -aac_ms 1"},
        {"music", "8000", "1", "16k", "-aac_pns 0"},
        {"music", "96000", "2", "256k", "-aac_pns 0"},
    };
    for (const auto& st : streams) {
        testsupport::TempDir dir;
        const std::string cmd = testsupport::shellQuote(testsupport::sourceDir() + "/tests/aac/make_aac_stream.sh") +
                                " " + testsupport::shellQuote(dir.path()) + " s " + st[0] + " " + st[1] + " " + st[2] +
                                " " + st[3] + " " + testsupport::shellQuote(st[4]);
        ASSERT_EQ(testsupport::run(cmd), 0) << cmd;
        std::vector<uint8_t> stream = testsupport::readFile(dir.file("s.aac"));
        ASSERT_TRUE(useKernelSet(KernelSet::Scalar));
        const std::vector<int16_t> reference = decodeAll(stream);
        ASSERT_GT(reference.size(), 2048u * 20) << st[0] << " " << st[1];
        for (int set = 1; set < kKernelSetCount; ++set) {
            if (!useKernelSet(KernelSet(set))) continue;
            EXPECT_TRUE(decodeAll(stream) == reference) << st[0] << " " << st[1] << " set " << set;
        }
    }
    useKernelSet(bestKernelSet());
}

}  // namespace
