// The SBR decoder object on hand-built payloads: the plain 2:1 resampling before the first header,
// the false result of a channel without envelopes, the table rebuild after a reset, and no
// allocation in steady decoding. Payloads use a three-word stand-in codebook (0 -> 0, 10 -> +1,
// 11 -> -1) for every Huffman table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "AACdecoder/OrvaneSBRInternal.h"
#include "SbrPayloadBits.h"
#include "RealtimeCheck.h"

using namespace Orvane::sbr;

namespace {

using sbrtest::Bits;
using sbrtest::kBooks;

using sbrtest::putHeader;

// The parts of one channel's data in a valid frame: one FIXFIX envelope at high resolution coded
// in frequency, envelope value 20 in every band, noise floor 10, inverse filtering mode 2.
void putGrid(Bits& b) { b.put(0, 2).put(0, 2).put(1, 1); }
void putDirections(Bits& b) { b.put(0, 1).put(0, 1); }
void putInverseFiltering(Bits& b) { b.put(2, 2).put(2, 2); }
void putEnvelope(Bits& b) { b.put(20, 7).zeros(3); }  // 1.5 dB steps: 20 20 20 20
void putNoise(Bits& b) { b.put(10, 5).zeros(1); }     // 10 10

void putChannel(Bits& b) {
    putGrid(b);
    putDirections(b);
    putInverseFiltering(b);
    putEnvelope(b);
    putNoise(b);
}

std::vector<uint8_t> monoPayload(bool header) {
    Bits b;
    b.put(13, 4);
    if (header) putHeader(b); else b.put(0, 1);
    b.put(0, 1);  // bs_data_extra
    putChannel(b);
    b.put(0, 1).put(0, 1);  // no sinusoids, no extended data
    return b.bytes();
}

// A channel pair with a header whose first grid breaks (a FIXVAR walk below zero).
std::vector<uint8_t> pairWithBrokenGrid() {
    Bits b;
    b.put(13, 4);
    putHeader(b);
    b.put(0, 1).put(0, 1);                                     // bs_data_extra, no coupling
    b.put(1, 2).put(0, 2).put(3, 2).put(3, 2).put(3, 2).put(3, 2);  // FIXVAR, three borders of 8 from 16
    b.zeros(3 + 4);
    return b.bytes();
}

void parse(sbrDecoder& d, const std::vector<uint8_t>& payload) {
    sbrBitReader bs;
    bs.init(payload.data(), uint32_t(payload.size()));
    readExtensionData(bs, d.state, uint32_t(payload.size()));
}

struct Decoder {
    sbrDecoder* d;
    Decoder(uint8_t kind, uint32_t rate) : d(createSBRDecoder(kind, rate)) { d->state.codebooks = kBooks; }
    ~Decoder() { destroySBRDecoder(d); }
};

// Core sine at 22050 Hz, 1024 samples of frame `frame`.
void coreSine(std::vector<int16_t>& buf, int frame, double hz, double amplitude) {
    buf.assign(2048, 0);
    for (int n = 0; n < 1024; ++n)
        buf[n] = int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * hz * (1024.0 * frame + n) / 22050.0)));
}

// Amplitude of the best-fitting sine of `hz` at `rate` and the residual RMS after removing it.
void fitSine(const int16_t* x, int n, double hz, double rate, double& amplitude, double& residual) {
    std::complex<double> acc = 0;
    for (int i = 0; i < n; ++i) acc += double(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * i / rate);
    const std::complex<double> c = acc * (2.0 / n);
    amplitude = std::abs(c);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double e = x[i] - (c * std::polar(1.0, 2.0 * M_PI * hz * i / rate)).real();
        sum += e * e;
    }
    residual = std::sqrt(sum / n);
}

TEST(SbrDecoder, BeforeTheFirstHeaderAMonoFrameIsThe1kHzSineAtTwiceTheRate) {
    Decoder dec(0, 44100);
    std::vector<int16_t> buf, right(2048, 12345);
    for (int frame = 0; frame < 4; ++frame) {
        coreSine(buf, frame, 1000.0, 10000.0);
        parse(*dec.d, monoPayload(false));  // a payload without header: nothing to read yet
        bool stereo = true;
        ASSERT_TRUE(sbrDecodeMonoFrame(dec.d, buf.data(), right.data(), &stereo));
        EXPECT_FALSE(stereo);
        for (int16_t v : right) ASSERT_EQ(v, 12345) << "the right channel is not touched without stereo";
        if (frame >= 2) {  // past the banks' delay
            double amplitude, residual;
            fitSine(buf.data(), 2048, 1000.0, 44100.0, amplitude, residual);
            EXPECT_NEAR(amplitude, 10000.0, 100.0) << "frame " << frame;
            EXPECT_LT(residual, 20.0) << "frame " << frame;
        }
    }
}

TEST(SbrDecoder, APairWhoseFirstChannelHasNoEnvelopeReturnsFalseAndWritesBothOutputs) {
    Decoder dec(1, 44100);
    parse(*dec.d, pairWithBrokenGrid());
    ASSERT_TRUE(dec.d->state.tablesValid);
    ASSERT_EQ(dec.d->state.ch[0].numEnvelopes, 0);
    std::vector<int16_t> left, right;
    coreSine(left, 0, 1000.0, 8000.0);
    coreSine(right, 0, 1500.0, 8000.0);
    for (int n = 1024; n < 2048; ++n) left[n] = right[n] = 777;
    EXPECT_FALSE(sbrDecodeStereoFrame(dec.d, left.data(), right.data()));
    int leftPoison = 0, rightPoison = 0;
    for (int n = 1024; n < 2048; ++n) {
        leftPoison += left[n] == 777;
        rightPoison += right[n] == 777;
    }
    EXPECT_LT(leftPoison, 10);
    EXPECT_LT(rightPoison, 10);
    EXPECT_EQ(dec.d->prevKx, 14);  // the previous band edges are kept whatever the result
    EXPECT_EQ(dec.d->prevM, 9);
}

TEST(SbrDecoder, AfterResetARepeatedHeaderRebuildsTheTables) {
    Decoder dec(0, 44100);
    std::vector<int16_t> buf, right(2048);
    bool stereo = false;
    parse(*dec.d, monoPayload(true));
    coreSine(buf, 0, 1000.0, 8000.0);
    ASSERT_TRUE(sbrDecodeMonoFrame(dec.d, buf.data(), right.data(), &stereo));
    ASSERT_EQ(dec.d->state.tables.kx, 14);

    dec.d->state.tables.kx = 99;  // a marker a rebuild overwrites
    parse(*dec.d, monoPayload(true));
    EXPECT_EQ(dec.d->state.tables.kx, 99) << "the same header again does not rebuild";
    dec.d->state.tables.kx = 14;
    coreSine(buf, 1, 1000.0, 8000.0);
    ASSERT_TRUE(sbrDecodeMonoFrame(dec.d, buf.data(), right.data(), &stereo));

    resetSBRDecoder(dec.d);
    dec.d->state.tables.kx = 99;
    parse(*dec.d, monoPayload(true));
    EXPECT_EQ(dec.d->state.tables.kx, 14) << "after a reset the repeated header rebuilds";
}

TEST(SbrDecoder, SteadyDecodingGeneratesTheHighBandAndAllocatesNothing) {
    Decoder mono(0, 44100), pair(1, 44100);
    std::vector<int16_t> a, b;
    std::vector<uint8_t> first = monoPayload(true), next = monoPayload(false);
    Bits pb;
    pb.put(13, 4);
    putHeader(pb);
    pb.put(0, 1).put(0, 1);  // no extra data, no coupling
    for (auto part : {putGrid, putGrid, putDirections, putDirections, putInverseFiltering, putInverseFiltering,
                      putEnvelope, putEnvelope, putNoise, putNoise})
        part(pb);
    pb.put(0, 1).put(0, 1).put(0, 1);  // sinusoids of both channels, no extended data
    const std::vector<uint8_t> pairPayload = pb.bytes();
    bool stereo = false;
    auto frame = [&](int i) {
        coreSine(a, i, 1000.0, 8000.0);
        coreSine(b, i, 3000.0, 8000.0);
        parse(*mono.d, i == 0 ? first : next);
        parse(*pair.d, pairPayload);
        EXPECT_TRUE(sbrDecodeMonoFrame(mono.d, a.data(), b.data(), &stereo));
        coreSine(b, i, 3000.0, 8000.0);
        EXPECT_TRUE(sbrDecodeStereoFrame(pair.d, a.data(), b.data()));
    };
    for (int i = 0; i < 3; ++i) frame(i);
    {
        testsupport::AudioSection section;
        testsupport::RealtimeCheck check("steady SBR decoding");
        for (int i = 3; i < 40; ++i) frame(i);
    }
    // The mono output carries energy in the generated band (kx 14 .. 23 of 64 at 44.1 kHz:
    // 4.8 to 7.9 kHz), where the 1 kHz core has none.
    coreSine(a, 40, 1000.0, 8000.0);
    parse(*mono.d, next);
    ASSERT_TRUE(sbrDecodeMonoFrame(mono.d, a.data(), b.data(), &stereo));
    double high = 0;
    for (double hz = 5000; hz < 7800; hz += 43.0) {
        double amplitude, residual;
        fitSine(a.data(), 2048, hz, 44100.0, amplitude, residual);
        high += amplitude * amplitude;
    }
    EXPECT_GT(std::sqrt(high), 10.0);
}

}  // namespace
