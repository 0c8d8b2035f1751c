// The compiled PS codebooks as the parser will walk them: every book is a tree of byte pairs
// whose child indexes stay inside it, reaches each pair once, is a complete prefix code (every
// bit string ends in a leaf) and decodes to exactly the deltas of its kind. The codewords
// themselves are checked against libfaad by ps_codebooks_check.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "AACdecoder/OrvanePSInternal.h"

using namespace Orvane::ps;

namespace {

struct Expected {
    psCodebookId id;
    const char* name;
    int lo, hi;
};

const Expected kBooks[] = {
    {tIID, "tIID", -14, 14},    {fIID, "fIID", -14, 14}, {tIIDFine, "tIIDFine", -30, 30},
    {fIIDFine, "fIIDFine", -30, 30}, {tICC, "tICC", -7, 7},   {fICC, "fICC", -7, 7},
    {tIPD, "tIPD", 0, 7},       {fIPD, "fIPD", 0, 7},    {tOPD, "tOPD", 0, 7},
    {fOPD, "fOPD", 0, 7},
};

TEST(PSCodebooks, EveryBookIsACompleteTreeOverItsDeltas) {
    for (const Expected& e : kBooks) {
        SCOPED_TRACE(e.name);
        const Orvane::sbr::sbrHuffmanTree& book = codebooks[e.id];
        ASSERT_NE(book.pairs, nullptr);
        ASSERT_GT(book.count, 0u);
        std::vector<int> visits(book.count, 0);
        std::multiset<int> deltas;
        uint64_t kraft = 0;  // in units of 2^-40
        struct Node {
            uint32_t pair;
            int depth;
        };
        std::vector<Node> stack{{0, 0}};
        while (!stack.empty()) {
            const Node n = stack.back();
            stack.pop_back();
            ASSERT_LT(n.pair, book.count);
            ASSERT_EQ(visits[n.pair]++, 0) << "pair " << n.pair << " reached twice";
            ASSERT_LT(n.depth, 40);
            for (int bit = 0; bit < 2; ++bit) {
                const uint8_t v = book.pairs[n.pair][bit];
                if (v >= 128) {
                    deltas.insert(int(int8_t(v)) + 31);
                    kraft += uint64_t(1) << (39 - n.depth);
                } else {
                    stack.push_back({v, n.depth + 1});
                }
            }
        }
        for (uint32_t i = 0; i < book.count; ++i) EXPECT_EQ(visits[i], 1) << "pair " << i;
        EXPECT_EQ(kraft, uint64_t(1) << 40);
        std::multiset<int> want;
        for (int d = e.lo; d <= e.hi; ++d) want.insert(d);
        EXPECT_EQ(deltas, want);
    }
}

}  // namespace
