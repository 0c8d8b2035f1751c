// The random byte generator against the NIST CAVP CTR_DRBG known answer (AES-256 with the
// derivation function, no reseed, no additional input), its limits and reseeding, and the
// platform layer's getrandom loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "CryptoVectors.h"
#include "net/OrvanePlatformRandom.h"
#include "net/OrvaneRandom.h"

using namespace Orvane;
using cryptovectors::Bytes;
using cryptovectors::hex;
using cryptovectors::toHex;

namespace {

// A fixed entropy string, counting the reads.
struct FixedEntropy {
    Bytes bytes;
    int reads = 0;
    bool fail = false;
    EntropySource source() {
        return {[](void* c, unsigned char* out, size_t n) {
                    auto* self = static_cast<FixedEntropy*>(c);
                    ++self->reads;
                    if (self->fail || n > self->bytes.size()) return false;
                    std::memcpy(out, self->bytes.data(), n);
                    return true;
                },
                this};
    }
};

// CAVP CTR_DRBG.rsp, [AES-256 use df] [PredictionResistance = False] [EntropyInputLen = 256]
// [NonceLen = 128] [PersonalizationStringLen = 0] [AdditionalInputLen = 0], COUNT 0: the
// generator takes entropy and nonce together as its 48 entropy bytes; the second 64-byte
// output is the returned bits.
TEST(RandomByteGenerator, NistCtrDrbgAes256UseDf) {
    FixedEntropy entropy{hex("36401940fa8b1fba91a1661f211d78a0b9389a74e5bccfece8d766af1a6d3b14"
                             "496f25b0f1301b4f501be30380a137eb")};
    randomByteGenerator g;
    ASSERT_TRUE(g.init(nullptr, 0, 48, entropy.source()));
    unsigned char out[64];
    ASSERT_EQ(g.generate(out, 64), 0);
    ASSERT_EQ(g.generate(out, 64), 0);
    const std::string bits = toHex(out, 64);
    EXPECT_EQ(bits.substr(0, 8), "5862eb38");
    EXPECT_EQ(bits.substr(120), "b4f07e1d");
    EXPECT_EQ(bits,
              "5862eb38bd558dd978a696e6df164782ddd887e7e9a6c9f3f1fbafb78941b535"
              "a64912dfd224c6dc7454e5250b3d97165e16260c2faf1cc7735cb75fb4f07e1d");
    EXPECT_EQ(entropy.reads, 1);
}

TEST(RandomByteGenerator, LimitsAndReseeding) {
    FixedEntropy entropy{Bytes(64, 0x42)};
    randomByteGenerator g;
    // Entropy length over 64, or seed material over 384 bytes, is refused.
    EXPECT_FALSE(g.init(nullptr, 0, 65, entropy.source()));
    const Bytes text(321, 't');
    EXPECT_FALSE(g.init(text.data(), 321, 64, entropy.source()));
    EXPECT_TRUE(g.init(text.data(), 320, 64, entropy.source()));
    // A failing source fails init.
    entropy.fail = true;
    EXPECT_FALSE(g.init(nullptr, 0, 48, entropy.source()));
    entropy.fail = false;

    ASSERT_TRUE(g.init(reinterpret_cast<const unsigned char*>("sixteen byte txt"), 16, 48, entropy.source()));
    std::vector<unsigned char> out(1100, 0xee);
    EXPECT_EQ(g.generate(out.data(), 1025), -1);
    EXPECT_EQ(out[0], 0xee);
    EXPECT_EQ(g.generate(out.data(), 1024), 0);
    EXPECT_EQ(out[1024], 0xee);
    // A request of 0 bytes writes nothing but still moves the state on.
    randomByteGenerator g1, g2;
    ASSERT_TRUE(g1.init(nullptr, 0, 48, entropy.source()));
    ASSERT_TRUE(g2.init(nullptr, 0, 48, entropy.source()));
    unsigned char a[16], b[16];
    ASSERT_EQ(g1.generate(a, 0), 0);
    ASSERT_EQ(g1.generate(a, 16), 0);
    ASSERT_EQ(g2.generate(b, 16), 0);
    EXPECT_NE(toHex(a, 16), toHex(b, 16));

    // The 10001st generate after a seed reads the source again first.
    const int before = entropy.reads;
    randomByteGenerator r;
    ASSERT_TRUE(r.init(nullptr, 0, 48, entropy.source()));
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(r.generate(a, 16), 0);
    EXPECT_EQ(entropy.reads, before + 1);
    entropy.fail = true;
    EXPECT_EQ(r.generate(a, 16), -1);  // the due reseed fails: nothing produced
    entropy.fail = false;
    EXPECT_EQ(r.generate(a, 16), 0);
    EXPECT_EQ(entropy.reads, before + 3);
    EXPECT_EQ(r.reseedCounter, 2);

    r.wipe();
    const std::vector<unsigned char> zero(sizeof r, 0);
    EXPECT_EQ(std::memcmp(&r, zero.data(), sizeof r), 0);
}

TEST(RandomByteGenerator, PlatformSeededGeneratorsDiffer) {
    randomByteGenerator a, b;
    ASSERT_TRUE(a.init(nullptr, 0, 48));
    ASSERT_TRUE(b.init(nullptr, 0, 48));
    unsigned char x[32], y[32];
    ASSERT_EQ(a.generate(x, 32), 0);
    ASSERT_EQ(b.generate(y, 32), 0);
    EXPECT_NE(toHex(x, 32), toHex(y, 32));
}

// getrandom may be interrupted or return fewer bytes than asked: the layer keeps reading.
TEST(PlatformRandom, LoopsOnInterruptsAndShortReads) {
    static int calls;
    static std::vector<ssize_t> script;  // per call: bytes to give (at most what is asked), or -errno
    auto fake = [](void* buffer, size_t length, unsigned) -> ssize_t {
        const ssize_t step = script[size_t(calls++)];
        if (step < 0) {
            errno = int(-step);
            return -1;
        }
        const size_t n = std::min(size_t(step), length);
        std::memset(buffer, 0x10 + calls, n);
        return ssize_t(n);
    };
    unsigned char out[40];
    calls = 0;
    script = {-EINTR, 7, -EINTR, 1, 100};
    ASSERT_TRUE(platformrandom::fill(out, sizeof out, fake));
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[6], 0x12);
    EXPECT_EQ(out[7], 0x14);
    EXPECT_EQ(out[8], 0x15);
    EXPECT_EQ(out[39], 0x15);
    calls = 0;
    script = {5, -EIO};
    EXPECT_FALSE(platformrandom::fill(out, sizeof out, fake));
    calls = 0;
    script = {0};
    EXPECT_FALSE(platformrandom::fill(out, sizeof out, fake));
    // The real source fills a large request.
    std::vector<unsigned char> big(1 << 20, 0);
    ASSERT_TRUE(platformRandomBytes(big.data(), big.size()));
    EXPECT_NE(std::count(big.begin(), big.end(), 0), long(big.size()));
}

}  // namespace
