// Parametric stereo payloads: the parser, the decoding of deltas into indexes and the envelope
// borders, on payloads written bit by bit. A six-word stand-in codebook serves every PS table:
// 0 -> 0, 10 -> +1, 110 -> -1, 1110 -> +2, 11110 -> +7, 11111 -> -7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AACdecoder/OrvanePSInternal.h"
#include "AacBitWriter.h"

using namespace Orvane;
using namespace Orvane::ps;

namespace {

// Leaves are a delta minus 31 as a byte: 225 is 0.
const uint8_t kPairs[5][2] = {{225, 1}, {226, 2}, {224, 3}, {227, 4}, {232, 218}};
// Each row holds the outcome for a 0 bit and for a 1 bit: a small value is the next row, one of
// 218 or more is a leaf. The code 110 goes through rows 0, 1 and 2 and ends on 224, which is -1;
// row 4 has two leaves, so no code is longer than five bits.
const sbr::sbrHuffmanTree kTree{kPairs, 5};
const sbr::sbrHuffmanTree kBooks[codebookCount] = {kTree, kTree, kTree, kTree, kTree, kTree, kTree, kTree, kTree, kTree};

// The AAC writer with chained fields.
struct PsWriter : BitWriter {
    // Hides the base method so that a chain of puts stays on PsWriter.
    PsWriter& put(uint32_t value, int n) {
        BitWriter::put(value, n);
        return *this;
    }
};

// Only the codebooks are replaced. The copy keeps the address of kBooks, so that array has to
// outlive each context built on these tables.
psTables testTables() {
    psTables t = defaultTables;
    t.codebooks = kBooks;
    return t;
}
const psTables kTables = testTables();

// FAIL returns from this helper alone: after a delta without a code the test goes on with a
// payload that lacks it, and is already marked as failed.
void delta(PsWriter& w, int d) {
    switch (d) {
        case 0: w.put(0, 1); break;
        case 1: w.put(0b10, 2); break;
        case -1: w.put(0b110, 3); break;
        case 2: w.put(0b1110, 4); break;
        case 7: w.put(0b11110, 5); break;
        case -7: w.put(0b11111, 5); break;
        default: FAIL() << "no code for " << d;
    }
}
void deltas(PsWriter& w, std::initializer_list<int> ds, int zerosAfter = 0) {
    for (int d : ds) delta(w, d);
    for (int i = 0; i < zerosAfter; ++i) delta(w, 0);
}

// A PS header: IID and ICC enabled with their modes, extension flag.
void header(PsWriter& w, int iidMode, int iccMode, bool ext = false) {
    w.put(1, 1);
    // An enable bit comes before each 3-bit mode; a disabled tool sends no mode at all, as the
    // payloads written without this helper show.
    w.put(1, 1).put(uint32_t(iidMode), 3);
    w.put(1, 1).put(uint32_t(iccMode), 3);
    w.put(ext, 1);
}

struct Parsed {
    uint16_t bits;
    uint8_t header;
};

// A negative available means the whole payload as written. A smaller number lets a test bound the
// parser below what the writer holds.
Parsed parse(psContext* ps, const PsWriter& w, int32_t available = -1) {
    std::vector<uint8_t> data = w.bytes;
    // The bytes after the payload are ones and lie outside the length given to the reader, so the
    // buffer does not end where the payload does.
    data.resize(data.size() + 8, 0xFF);
    sbr::sbrBitReader bs;
    bs.init(data.data(), uint32_t(w.bytes.size()));
    Parsed p{};
    p.bits = psData(ps, bs, available < 0 ? w.bits : available, &p.header);
    // The returned count and the reader's own position have to agree, also when a payload is
    // skipped rather than read.
    EXPECT_EQ(bs.advanceBits(), int32_t(p.bits));
    return p;
}

// The destructor frees the context even when a failed ASSERT leaves the test body early.
struct Context {
    psContext* ps = psInit(&kTables);
    ~Context() { psFree(ps); }
};

TEST(PsSyntax, PayloadBeforeAnyHeaderIsOneBit) {
    Context c;
    PsWriter w;
    // The sixteen ones after the header bit must stay unread: 17 bits are available and 1 is
    // consumed.
    w.put(0, 1).put(0xFFFF, 16);
    const Parsed p = parse(c.ps, w);
    EXPECT_EQ(p.bits, 1);
    EXPECT_EQ(p.header, 0);
    EXPECT_EQ(c.ps->dataFresh, 0);
}

TEST(PsSyntax, HeaderFrameAndExtensionAreReadExactly) {
    Context c;
    PsWriter x;  // IID mode 1 (20 bins), ICC mode 0 (10 bins), 11 phase bins
    header(x, 1, 0, true);
    // Frame class 1 with index 1 is two envelopes. Borders are sent minus one, so 9 and 31 come
    // back as 10 and 32.
    x.put(1, 1).put(1, 2).put(9, 5).put(31, 5);
    // The leading 0 selects deltas along frequency: 1, then 1 + 1 = 2, and eighteen zeros hold 2
    // up to bin 19.
    for (int e = 0; e < 2; ++e) { x.put(0, 1); deltas(x, {1, 1}, 18); }
    // The flag is e itself, so envelope 0 is coded in frequency and envelope 1 in time, against
    // envelope 0.
    for (int e = 0; e < 2; ++e) { x.put(uint32_t(e), 1); deltas(x, {2}, 9); }
    // The extension size counts bytes: 8 is the 64 bits measured from start.
    x.put(8, 4);
    const int start = x.bits;
    x.put(0, 2).put(1, 1);
    for (int e = 0; e < 2; ++e) {
        x.put(0, 1);
        deltas(x, {0, 7}, 9);  // IPD: bin 1 at 7
        x.put(0, 1);
        // 0 - 1 wraps to 7, so OPD reaches the same index as IPD by the other direction.
        deltas(x, {0, -1}, 9);  // OPD: bin 1 at 7
    }
    // 3 bits of extension head, 2 * (16 + 14) of phases and this one make exactly 64, so the fill
    // loop below adds nothing here. It matters once the deltas are changed.
    x.put(0, 1);  // reserved
    while (x.bits - start < 64) x.put(0, 1);
    const Parsed p = parse(c.ps, x);
    EXPECT_EQ(p.bits, x.bits);
    EXPECT_EQ(p.header, 1);
    EXPECT_EQ(c.ps->dataFresh, 1);
    EXPECT_EQ(c.ps->enableIpdopd, 1);
    psParseData(c.ps);
    ASSERT_EQ(c.ps->numEnv, 2);
    EXPECT_EQ(c.ps->borderPosition[1], 10);
    EXPECT_EQ(c.ps->borderPosition[2], 32);
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(c.ps->iidIndex[e][0], 1);
        EXPECT_EQ(c.ps->iidIndex[e][19], 2);
        EXPECT_EQ(c.ps->ipdIndex[e][0], 0);  // bin 0 carries no phase
        EXPECT_EQ(c.ps->ipdIndex[e][1], 7);
        EXPECT_EQ(c.ps->opdIndex[e][1], 7);
    }
    // ICC: coarse (10 sent, widened to 20); envelope 1 in time adds 2 to every second bin.
    EXPECT_EQ(c.ps->iccIndex[0][0], 2);
    EXPECT_EQ(c.ps->iccIndex[0][1], 2);
    EXPECT_EQ(c.ps->iccIndex[0][19], 2);
    EXPECT_EQ(c.ps->iccIndex[1][0], 4);
    EXPECT_EQ(c.ps->iccIndex[1][2], 2);  // 2 + 0
    EXPECT_EQ(c.ps->iccIndex[1][19], 2);
}

// A payload of one or more envelopes (frame class 0 or 1) with IID mode 1 and ICC mode 1, the
// deltas of each envelope given; parsed and decoded.
struct FrameCase {
    const char* name;
    int frameClass, envIdx;
    std::vector<int> borders;                 // class 1: the sent borders
    std::vector<std::vector<int>> iidDeltas;  // per envelope, frequency direction
    // Can exceed the envelopes sent: when the last border of class 1 falls short of 32, one more
    // envelope repeats the last indexes up to the frame end.
    int wantEnvelopes;
    std::vector<int> wantBorders;
    std::vector<std::vector<int>> wantIid;    // first bins per envelope
};

TEST(PsParameters, BordersEnvelopesAndClamping) {
    // In class1_crowded the borders 31, 32, 32 are pulled down to 30, 31, 32 so that no envelope
    // is empty. In clamp_at_7 the limit acts at each bin and feeds the next: 7, 7, 7, then 6,
    // where a sum limited only at the end would give 8 and so 7.
    const FrameCase kCases[] = {
        {"fixed_four", 0, 3, {}, {{1}, {1}, {1}, {1}}, 4, {0, 8, 16, 24, 32}, {{1}, {1}, {1}, {1}}},
        {"fixed_two", 0, 2, {}, {{-1}, {-1}}, 2, {0, 16, 32}, {{-1}, {-1}}},
        {"class1_short_last", 1, 0, {20}, {{2, 1}}, 2, {0, 20, 32}, {{2, 3}, {2, 3}}},
        {"class1_crowded", 1, 2, {31, 32, 32}, {{0}, {0}, {0}}, 3, {0, 30, 31, 32}, {{0}, {0}, {0}}},
        {"clamp_at_7", 0, 1, {}, {{7, 1, 1, -1}}, 1, {0, 32}, {{7, 7, 7, 6}}},
        {"clamp_at_minus_7", 0, 1, {}, {{-7, -7, 1}}, 1, {0, 32}, {{-7, -7, -6}}},
    };
    for (const FrameCase& k : kCases) {
        Context c;
        PsWriter w;
        w.put(1, 1).put(1, 1).put(1, 3).put(0, 1).put(0, 1);  // IID mode 1 only
        w.put(uint32_t(k.frameClass), 1).put(uint32_t(k.envIdx), 2);
        // Sent minus one, so that a border of 32 fits five bits.
        for (int b : k.borders) w.put(uint32_t(b - 1), 5);
        for (const auto& ds : k.iidDeltas) {
            w.put(0, 1);
            for (int d : ds) delta(w, d);
            for (size_t i = ds.size(); i < 20; ++i) delta(w, 0);
        }
        const Parsed p = parse(c.ps, w);
        EXPECT_EQ(p.bits, w.bits) << k.name;
        psParseData(c.ps);
        ASSERT_EQ(c.ps->numEnv, k.wantEnvelopes) << k.name;
        for (int e = 0; e <= k.wantEnvelopes; ++e) EXPECT_EQ(c.ps->borderPosition[e], k.wantBorders[size_t(e)]) << k.name << ' ' << e;
        for (int e = 0; e < k.wantEnvelopes; ++e)
            for (size_t j = 0; j < k.wantIid[size_t(e)].size(); ++j)
                EXPECT_EQ(c.ps->iidIndex[e][j], k.wantIid[size_t(e)][j]) << k.name << " env " << e << " bin " << j;
        for (int j = 0; j < 34; ++j) EXPECT_EQ(c.ps->iccIndex[0][j], 0) << k.name;  // ICC disabled
    }
}

TEST(PsParameters, FrameWithoutDataRepeatsTheLastEnvelopeOverTheFrame) {
    Context c;
    PsWriter w;
    w.put(1, 1).put(1, 1).put(1, 3).put(0, 1).put(0, 1);
    w.put(0, 1).put(2, 2);  // two envelopes
    w.put(0, 1);
    deltas(w, {1}, 19);
    w.put(0, 1);
    deltas(w, {2}, 19);
    parse(c.ps, w);
    psParseData(c.ps);
    ASSERT_EQ(c.ps->iidIndex[1][5], 2);
    // The envelopes differ, 1 and then 2, so the value 2 below shows that the last one is repeated
    // and not the first.
    psParseData(c.ps);  // no payload this frame
    EXPECT_EQ(c.ps->numEnv, 1);
    EXPECT_EQ(c.ps->borderPosition[0], 0);
    EXPECT_EQ(c.ps->borderPosition[1], 32);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(c.ps->iidIndex[0][j], 2) << j;
}

TEST(PsParameters, PhasesWrapModuloEight) {
    Context c;
    PsWriter w;
    header(w, 1, 1, true);
    w.put(0, 1).put(1, 2);  // one envelope
    w.put(0, 1);
    deltas(w, {}, 20);
    w.put(0, 1);
    deltas(w, {}, 20);
    w.put(5, 4);  // 40 bits of extension
    const int start = w.bits;
    w.put(0, 2).put(1, 1).put(0, 1);
    // 7 + 7 = 14, which is 6 modulo 8; the index wraps and is not clamped as IID is.
    deltas(w, {0, 7, 7}, 8);  // IPD 0 7 6 6 ...
    w.put(0, 1);
    deltas(w, {}, 11);
    w.put(0, 1);
    while (w.bits - start < 40) w.put(0, 1);
    EXPECT_EQ(parse(c.ps, w).bits, w.bits);
    psParseData(c.ps);
    EXPECT_EQ(c.ps->ipdIndex[0][1], 7);
    EXPECT_EQ(c.ps->ipdIndex[0][2], 6);
    // Next frame in time: 7 + 2 is 1.
    PsWriter v;
    // No header is sent, yet an extension follows: the extension flag of the first frame's header
    // is still in force.
    v.put(0, 1).put(0, 1).put(1, 2);
    v.put(0, 1);
    deltas(v, {}, 20);
    v.put(0, 1);
    deltas(v, {}, 20);
    v.put(4, 4);
    const int vStart = v.bits;
    // The last bit selects time direction for IPD, with the phases of the previous frame as
    // reference.
    v.put(0, 2).put(1, 1).put(1, 1);
    deltas(v, {0, 2}, 9);
    v.put(0, 1);
    deltas(v, {}, 11);
    v.put(0, 1);
    while (v.bits - vStart < 32) v.put(0, 1);
    EXPECT_EQ(parse(c.ps, v).bits, v.bits);
    psParseData(c.ps);
    EXPECT_EQ(c.ps->ipdIndex[0][1], 1);
    EXPECT_EQ(c.ps->ipdIndex[0][2], 6);
}

TEST(PsParameters, FineModesClampAtFifteenAndCoarseRowsReadEverySecondReference) {
    Context c;
    PsWriter w;
    w.put(1, 1).put(1, 1).put(3, 3).put(0, 1).put(0, 1);  // IID mode 3: fine, 10 bins
    w.put(0, 1).put(2, 2);
    w.put(0, 1);
    // 14 + 7 = 21 is held at 15, and the next delta starts from there: 15 - 7 = 8.
    deltas(w, {7, 7, 7, -7}, 6);  // 7 14 15 8 ...
    w.put(1, 1);
    // The reference row is already widened to pairs, so sent bin b reads entry 2b: 7 + 1, 14 + 0,
    // 15 - 1. Reading entry b instead would give 8, 7, 13.
    deltas(w, {1, 0, -1}, 7);     // in time: 8 14 14 ...
    EXPECT_EQ(parse(c.ps, w).bits, w.bits);
    psParseData(c.ps);
    const int want0[] = {7, 7, 14, 14, 15, 15, 8, 8};
    const int want1[] = {8, 8, 14, 14, 14, 14, 8, 8};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(c.ps->iidIndex[0][j], want0[j]) << j;
        EXPECT_EQ(c.ps->iidIndex[1][j], want1[j]) << j;
    }
}

// Reserved modes: the payload is skipped to the bits available, the header in force stays.
TEST(PsSyntax, ReservedModesKeepTheHeaderAndSkipThePayload) {
    for (int reserved : {6, 7}) {
        for (bool inIcc : {false, true}) {
            Context c;
            PsWriter good;
            header(good, 1, 1);
            good.put(0, 1).put(1, 2);
            good.put(0, 1);
            deltas(good, {1}, 19);
            good.put(0, 1);
            deltas(good, {}, 20);
            parse(c.ps, good);
            psParseData(c.ps);
            PsWriter bad;
            header(bad, inIcc ? 1 : reserved, inIcc ? reserved : 1);
            bad.put(0xFFFFFF, 24);
            // The writer holds 34 bits, so a result of 30 shows that the skip ends at the bits
            // available and not at the end of the data.
            const Parsed p = parse(c.ps, bad, 30);
            EXPECT_EQ(p.bits, 30);
            EXPECT_EQ(p.header, 0);
            EXPECT_EQ(c.ps->iidMode, 1);
            EXPECT_EQ(c.ps->iccMode, 1);
            EXPECT_EQ(c.ps->nrIidPar, 20);
            EXPECT_EQ(c.ps->dataFresh, 0);
            psParseData(c.ps);  // the previous parameters hold
            EXPECT_EQ(c.ps->numEnv, 1);
            EXPECT_EQ(c.ps->iidIndex[0][7], 1);
        }
    }
}

// Had ICC been decoded normally, the count would stop six bits short of the payload's end.
TEST(PsSyntax, MissingCodebookSkipsThePayload) {
    static sbr::sbrHuffmanTree books[codebookCount];
    std::copy(kBooks, kBooks + codebookCount, books);
    books[fICC] = {nullptr, 0};  // a book not there
    psTables tables = kTables;
    tables.codebooks = books;
    psContext* ps = psInit(&tables);
    PsWriter w;
    header(w, 1, 1);
    w.put(0, 1).put(1, 2).put(0, 1);
    deltas(w, {}, 20);
    w.put(0, 1);
    deltas(w, {}, 20);
    w.put(0x3F, 6);  // the rest of the extension
    const Parsed p = parse(ps, w);
    EXPECT_EQ(p.bits, w.bits);
    EXPECT_EQ(ps->dataFresh, 0);
    // The context is freed by hand, so the checks above are EXPECTs, which do not leave the test
    // before this line.
    psFree(ps);
}

}  // namespace
