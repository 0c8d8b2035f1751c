// The decoder reads no memory it did not write: an HE-AACv2 file (shared/testdata or
// ORVANE_TESTDATA) decodes to the same PCM, the first parametric-stereo frame's right channel
// included, when every allocation comes back filled with a pattern as when it comes back as the
// system gives it (the test support's allocation fill; off under the sanitizers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/OrvaneDecoder.h"
#include "tests/support/RealtimeCheck.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<int16_t> decodeAll(const std::string& path, int pattern) {
    testsupport::setAllocationFill(pattern);
    std::vector<int16_t> out;
    out.reserve(size_t(100) * 2048 * 2);
    {
        Orvane::Decoder d;
        EXPECT_EQ(d.open(path.c_str()), 0) << path;
        std::vector<int16_t> buf((4096 + 8192) * 2);
        int r;
        while ((r = d.decodeAudio(buf.data(), 4096)) > 0) out.insert(out.end(), buf.begin(), buf.begin() + size_t(r) * 2);
        EXPECT_EQ(r, 0);
    }
    testsupport::setAllocationFill(-1);
    return out;
}

TEST(PsPoison, PoisonedAllocationsDecodeTheSame) {
    REQUIRE_REALTIME_CHECK();
    const std::string root = testsupport::testdataDir();
    for (const char* name : {"heaacv2-44k.aac", "heaacv2-48k.aac"}) {
        const std::string path = root + "/heaac/" + name;
        if (testsupport::readFile(path).empty()) GTEST_SKIP() << path << " missing";
        const std::vector<int16_t> clean = decodeAll(path, -1);
        ASSERT_GT(clean.size(), size_t(4 * 2048 * 2));
        for (int pattern : {0xA5, 0xFF, 0x7F}) {
            testsupport::setAllocationFill(pattern);
            void* probe = std::malloc(64);
            const volatile unsigned char* bytes = static_cast<unsigned char*>(probe);
            EXPECT_EQ(bytes[17], pattern) << "the fill is in force";
            std::free(probe);
            const std::vector<int16_t> dirty = decodeAll(path, pattern);
            ASSERT_EQ(dirty.size(), clean.size()) << name;
            // The first frame that carries parametric stereo is the first whose right channel
            // the stereo synthesis writes; every frame is compared, that one named.
            size_t first = clean.size();
            for (size_t i = 0; i < clean.size(); ++i)
                if (clean[i] != dirty[i]) {
                    first = i;
                    break;
                }
            EXPECT_EQ(first, clean.size()) << name << " pattern " << pattern << ": first difference at frame "
                                           << first / 2 / 2048 << ", channel " << first % 2;
        }
    }
}

}  // namespace
