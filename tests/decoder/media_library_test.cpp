// The media-library reader over this system's media library (platform/audio): registered items
// play sample-identical to the same files opened by path; the packet-table cache is shared by
// readers of an item, walked once for simultaneous first opens, and never left locked.
#include "decoder/OrvaneDecoder.h"
#include "MediaLibrary.h"
#include "decoder/OrvaneMediaLibraryReader.h"
#include "services/OrvanePlatformServices.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using casenames::PrintTo;

// Stays null when a tool is missing, which makes the tests skip; `made` is false when the tools
// are there but a command failed, which makes them fail.
testsupport::TempDir* dir = nullptr;
bool made = false;

std::string file(const std::string& name) { return dir->file(name); }
bool sh(const std::string& command) { return testsupport::run(command + " >/dev/null 2>&1") == 0; }

// Counts the track walks and repositionings: every reader opened on an asset.
std::atomic<int> readersOpened{0};
// Handed to the decoder by address, so it has static storage and outlives every test.
Orvane::mediaLibraryServices countingServices;

// Runs once before all tests. It puts a counting table in front of the platform's media-library
// services, then makes one source sound and converts it to each format, so the tests share the
// fixture files and need only register URLs for them.
struct MediaEnvironment : ::testing::Environment {
    void SetUp() override {
        orvaneservices::registerPlatformServices();
        // A copy is changed, not the platform's own table: the replacement forwards to that table,
        // and would call itself if it had been written there.
        countingServices = *orvaneservices::mediaLibraryServices();
        countingServices.readerOpen = [](void* asset, int track, int64_t start, void** reader) {
            readersOpened++;
            return orvaneservices::mediaLibraryServices()->readerOpen(asset, track, start, reader);
        };
        Orvane::setMediaLibraryServices(&countingServices);
        // The counting services are already in place here; only the fixtures are left out.
        if (!testsupport::haveTool("ffmpeg") || !testsupport::haveTool("sox") || !testsupport::haveTool("lame")) return;
        dir = new testsupport::TempDir();
        const std::string src = file("src.wav");
        const std::string ff = "ffmpeg -v error -y -i ";
        // -R makes sox's noise repeatable. The source lasts 5 seconds, 220500 frames at 44100 Hz,
        // and has to come first because the other commands read it. The chain stops at the first
        // failure and leaves `made` false.
        made = sh("sox -R -n -r 44100 -c 2 -b 16 " + src + " synth 5 sine 200-4000 brownnoise gain -6") &&
               sh("lame --quiet -b 160 " + src + " " + file("item.mp3")) &&
               sh(ff + src + " -c:a aac -b:a 128k " + file("item.m4a")) &&
               sh(ff + src + " -c:a aac -b:a 128k " + file("item.aac")) &&
               sh(ff + src + " -c:a alac " + file("alac.m4a")) &&
               sh("sox -R " + src + " " + file("pcm16.wav")) && sh("sox -R " + src + " -c 1 " + file("mono.wav")) &&
               sh("sox -R " + src + " -b 24 " + file("pcm24.wav"));
    }
    void TearDown() override {
        // The registrations name files in the directory, so they go before it is deleted. Deleting
        // a null `dir` does nothing.
        platformaudio::mediaClearItems();
        delete dir;
        dir = nullptr;
    }
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. gtest takes ownership of the environment and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test itself.
#define REQUIRE_FIXTURES()                                       \
    do {                                                         \
        if (!dir) GTEST_SKIP() << "ffmpeg, sox or lame missing"; \
        ASSERT_TRUE(made) << "fixture tools failed";             \
    } while (0)

// Returns interleaved samples, two per frame, from the decoder's current position until a call
// gives no frames. A decoding error ends the loop in the same way, so callers also check that
// enough came out.
std::vector<int16_t> decodeAll(Orvane::Decoder& d) {
    std::vector<int16_t> out;
    std::vector<short> buffer(size_t(std::max(d.getFramesPerChunk(), 4096u)) * 2 + 64);
    for (;;) {
        int n = d.decodeAudio(buffer.data(), 4096);
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * 2);
    }
    return out;
}

// `name` becomes both the test's name and part of the registered URL; `file` is the fixture behind
// it.
struct itemCase {
    const char* name;
    const char* file;
};

class RegisteredItem : public ::testing::TestWithParam<itemCase> {};

// A registered item decodes, from frame 0, to exactly the frames of the file opened by path.
TEST_P(RegisteredItem, PlaysLikeTheFileByPath) {
    REQUIRE_FIXTURES();
    const itemCase& c = GetParam();
    // The URL ends in the case name, such as "item.ADTS", and not in the file's own extension; the
    // hash of the name serves as the id.
    const std::string url = std::string("ipod-library://item/item.") + c.name + "?id=" + std::to_string(std::hash<std::string>()(c.name));
    platformaudio::mediaRegisterItem(url.c_str(), file(c.file).c_str());
    Orvane::Decoder byPath, byItem;
    ASSERT_EQ(byPath.open(file(c.file).c_str()), 0);
    ASSERT_EQ(byItem.open(url.c_str()), 0);
    EXPECT_EQ(byItem.getSamplerate(), byPath.getSamplerate());
    std::vector<int16_t> a = decodeAll(byPath), b = decodeAll(byItem);
    // Requires more than one of the five seconds, so two empty or broken decodes cannot pass as
    // equal.
    ASSERT_GT(a.size(), 44100u * 2);
    EXPECT_EQ(b.size(), a.size());
    // Counts samples, not frames, hence the division by 2 in the message. Since the sizes are
    // compared as well, reaching a.size() means the whole output matches.
    size_t same = 0;
    while (same < std::min(a.size(), b.size()) && a[same] == b[same]) same++;
    EXPECT_EQ(same, a.size()) << "first difference at frame " << same / 2;
    // A precise seek gives the same frames as the same seek in the file opened by path.
    std::vector<short> chunkPath(size_t(std::max(byPath.getFramesPerChunk(), 3000u)) * 2 + 64), chunkItem(chunkPath.size());
    // Both decoders stand at their end here, so this is a seek backwards, to about 2.27 seconds.
    ASSERT_TRUE(byPath.setPositionPrecise(100000));
    ASSERT_TRUE(byItem.setPositionPrecise(100000));
    EXPECT_EQ(byItem.getPositionFrames(), byPath.getPositionFrames());
    int n = byPath.decodeAudio(chunkPath.data(), 3000);
    ASSERT_GT(n, 0);
    ASSERT_EQ(byItem.decodeAudio(chunkItem.data(), 3000), n);
    EXPECT_TRUE(std::equal(chunkPath.begin(), chunkPath.begin() + n * 2, chunkItem.begin())) << "after a precise seek";
}

INSTANTIATE_TEST_SUITE_P(MediaLibrary, RegisteredItem,
                         ::testing::Values(itemCase{"MP3", "item.mp3"}, itemCase{"AAC", "item.m4a"}, itemCase{"ADTS", "item.aac"},
                                           itemCase{"ALAC", "alac.m4a"}, itemCase{"PCM16", "pcm16.wav"},
                                           itemCase{"PCMMono", "mono.wav"}, itemCase{"PCM24", "pcm24.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A registered stems item (five AAC tracks and a "stem" atom in moov/udta) plays each stem as the
// file by path does, and hands on the same stems description.
TEST(MediaLibraryStems, EveryStemPlaysLikeTheFileByPath) {
    REQUIRE_FIXTURES();
    std::string inputs, maps;
    // Each track gets its own pitch, 300 to 700 Hz, and its own length, 1 to 2 seconds, so a
    // reader that picks the wrong track gives different samples.
    for (int i = 0; i < 5; ++i) {
        inputs += " -f lavfi -i " + testsupport::shellQuote("sine=frequency=" + std::to_string(300 + 100 * i) +
                                                            ":sample_rate=44100:duration=" + std::to_string(1.0 + 0.25 * i));
        maps += " -map " + std::to_string(i) + ":a";
    }
    const std::string path = file("stems.m4a");
    ASSERT_TRUE(sh("ffmpeg -v error -y" + inputs + maps + " -c:a aac -b:a 96k " + testsupport::shellQuote(path)));
    const std::string json = R"({"version":1,"mastering_dsp":{},"stems":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"}]})";
    // The atom is added to the finished file, which is then written back under the same path; an
    // empty result means it could not be added.
    const std::vector<uint8_t> bytes = testsupport::withStemAtom(testsupport::readFile(path), json);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(testsupport::writeFile(path, bytes.data(), bytes.size()));
    const char* url = "ipod-library://item/stems.m4a?id=5";
    platformaudio::mediaRegisterItem(url, path.c_str());
    {
        // Checks the platform's view of the item first, so that a failure there is told apart from
        // one in the decoder. The text comes with a size, which is used instead of relying on a
        // terminator.
        void* asset = nullptr;
        ASSERT_EQ(platformaudio::mediaAssetOpen(url, true, &asset), 0);
        EXPECT_EQ(platformaudio::mediaAssetTrackCount(asset), 5);
        uint32_t size = 0;
        const char* text = platformaudio::mediaAssetStemsText(asset, &size);
        EXPECT_EQ(std::string(text ? text : "", size), json);
        platformaudio::mediaAssetClose(asset);
    }
    for (int stem : {0, 2, 3}) {
        SCOPED_TRACE(stem);
        Orvane::Decoder byPath, byItem;
        ASSERT_EQ(byPath.open(path.c_str(), false, 0, 0, stem), 0);
        ASSERT_EQ(byItem.open(url, false, 0, 0, stem), 0);
        ASSERT_NE(byItem.getStemsJSONString(), nullptr);
        EXPECT_EQ(std::string(byItem.getStemsJSONString()), json);
        std::vector<int16_t> a = decodeAll(byPath), b = decodeAll(byItem);
        // 40000 samples are 20000 stereo frames, less than half of the shortest track, so this
        // only rules out an empty or cut-off decode.
        ASSERT_GT(a.size(), 40000u);
        EXPECT_TRUE(a == b) << a.size() << " against " << b.size();
    }
}

// open fills in the hint it is given, the format and the packet table among others, so each open
// needs one of its own. Whoever holds it releases the tables with freeFormatHelpItems.
Orvane::audioFormatHelp freshHint() {
    Orvane::audioFormatHelp h{};
    h.formatHint = 100;
    h.pcmDecodeType = Orvane::pcmDecodeNotSet;
    h.littleEndian = 1;
    return h;
}

const char* kSharedItem = "ipod-library://item/item.mp3?id=4711";

TEST(MediaLibraryCache, ReadersOfAnItemShareOneEntry) {
    REQUIRE_FIXTURES();
    platformaudio::mediaRegisterItem(kSharedItem, file("item.mp3").c_str());
    // Entries are counted relative to this value, so the test does not depend on what else is
    // cached.
    const int before = Orvane::iPodReader::cachedEntries();
    {
        Orvane::iPodReader first, second;
        Orvane::audioFormatHelp h1 = freshHint(), h2 = freshHint();
        // Reset right before the opens, because decoders in other tests go through the same
        // counter.
        readersOpened = 0;
        ASSERT_EQ(first.open(kSharedItem, true, &h1, 0, 0, nullptr), 0);
        ASSERT_EQ(second.open(kSharedItem, true, &h2, 0, 0, nullptr), 0);
        EXPECT_EQ(readersOpened.load(), 1) << "one walk over the track";
        EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before + 1);
        EXPECT_EQ(first.length, second.length);
        // An MP3 packet holds 1152 frames at this rate, so 220500 frames need at least 192
        // packets.
        EXPECT_GT(h1.offsetCount, 100);
        EXPECT_EQ(h1.offsetCount, h2.offsetCount);
        EXPECT_EQ(h1.formatHint, 0);
        // The last packet reads as the end; the first does not.
        unsigned char* data = nullptr;
        int bytes = 4096, status = 0;
        // The table has offsetCount + 1 entries: the start of each packet, then the total length,
        // as the next check shows. Reading from the start of the last packet therefore leaves less
        // than the 4096 bytes requested, which gives the end code.
        EXPECT_EQ(first.readAudioBytesUnaligned(&data, int(h1.offsetTable[h1.offsetCount - 1]), &bytes, &status), 2);
        EXPECT_EQ(uint32_t(first.length), h1.offsetTable[h1.offsetCount]);
        bytes = 4096;
        EXPECT_EQ(first.readAudioBytesUnaligned(&data, 0, &bytes, &status), 1);
        ASSERT_GE(bytes, 4);
        EXPECT_EQ(data[0], 0xFF);  // a frame starts there
        // The entry lives as long as any reader of the item is open: the first close leaves it for
        // the second reader, the last one removes it.
        first.close();
        EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before + 1);
        second.close();
        EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before);
        Orvane::freeFormatHelpItems(&h1);
        Orvane::freeFormatHelpItems(&h2);
    }
}

// First opens of one item at the same moment share a single walk, which runs without the lock.
TEST(MediaLibraryCache, SimultaneousFirstOpensShareOneWalk) {
    REQUIRE_FIXTURES();
    const char* url = "ipod-library://item/simultaneous.m4a?id=9";
    platformaudio::mediaRegisterItem(url, file("alac.m4a").c_str());
    const int before = Orvane::iPodReader::cachedEntries();
    constexpr int kReaders = 8;
    // Both vectors and the results have their full size before a thread starts, and each thread
    // touches only its own index, so the elements neither move nor need a lock.
    std::vector<Orvane::iPodReader> readers(kReaders);
    std::vector<Orvane::audioFormatHelp> hints(kReaders, freshHint());
    std::vector<int> results(kReaders, -1);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    readersOpened = 0;
    std::vector<std::thread> threads;
    // The threads wait on one future, so that the opens start as close together as possible
    // instead of one after the other as threads are created. The index is captured by value
    // because the loop goes on changing it.
    for (int i = 0; i < kReaders; i++)
        threads.emplace_back([&, i] {
            start.wait();
            results[i] = readers[size_t(i)].open(url, true, &hints[size_t(i)], 0, 0, nullptr);
        });
    go.set_value();
    for (auto& t : threads) t.join();
    for (int i = 0; i < kReaders; i++) {
        EXPECT_EQ(results[size_t(i)], 0);
        EXPECT_EQ(readers[size_t(i)].length, readers[0].length);
        EXPECT_EQ(hints[size_t(i)].formatHint, 4);
        Orvane::freeFormatHelpItems(&hints[size_t(i)]);
    }
    // Eight opens, one walk: the readers that came later waited for its result or found it in the
    // cache.
    EXPECT_EQ(readersOpened.load(), 1);
    EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before + 1);
    for (auto& r : readers) r.close();
    EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before);
}

// Items are found by the exact URL registered, never by a path read out of the URL; a failed
// open leaves the cache unlocked and empty of its entry.
TEST(MediaLibraryCache, FailedOpensLeaveTheCacheUsable) {
    REQUIRE_FIXTURES();
    const std::string good = "ipod-library://item/good.wav?id=1";
    platformaudio::mediaRegisterItem(good.c_str(), file("pcm16.wav").c_str());
    // 16 is the length of the text without its terminator.
    testsupport::writeFile(file("notes.txt"), "not audio at all", 16);
    platformaudio::mediaRegisterItem("ipod-library://item/notes?id=2", file("notes.txt").c_str());
    const int before = Orvane::iPodReader::cachedEntries();
    const std::pair<std::string, int> cases[] = {
        {"ipod-library://" + file("pcm16.wav"), 1009},  // a path in the URL is not a registration
        {"ipod-library://item/good.wav?id=12", 1009},   // one character more
        {"IPOD-LIBRARY://item/good.wav?id=1", 1009},    // not the same text
        {"ipod-library://item/notes?id=2", 1009},       // registered, but nothing the platform reads
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        Orvane::iPodReader reader;
        Orvane::audioFormatHelp h = freshHint();
        EXPECT_EQ(reader.open(url.c_str(), true, &h, 0, 0, nullptr), expected);
        // A failed open must not leave an entry behind, not even for the registered item that
        // cannot be read.
        EXPECT_EQ(Orvane::iPodReader::cachedEntries(), before);
        // A lock left held would stall this open: it runs with a deadline.
        auto later = std::async(std::launch::async, [&] {
            // `other` is not closed by hand. The next round again expects the count to equal
            // `before`, which also checks that destroying a reader releases its entry.
            Orvane::iPodReader other;
            Orvane::audioFormatHelp h2 = freshHint();
            int r = other.open(good.c_str(), true, &h2, 0, 0, nullptr);
            Orvane::freeFormatHelpItems(&h2);
            return r;
        });
        ASSERT_EQ(later.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "cache left locked";
        EXPECT_EQ(later.get(), 0);
        Orvane::freeFormatHelpItems(&h);
    }
}

}  // namespace
