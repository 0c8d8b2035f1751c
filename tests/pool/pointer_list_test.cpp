// Pointer lists: random operation sequences against a flat model (one record per frame), and
// the cases of sources frames, positions and slice ends.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "OrvaneAudioBuffers.h"
#include "CaseNames.h"

using Orvane::AudiobufferPool;
using Orvane::AudiopointerList;
using Orvane::AudiopointerlistElement;

namespace {

using casenames::PrintTo;

// Reads the reference count kept 32 bytes in front of a pooled buffer's data, without changing it.
// Use it only on the data pointer the pool handed out, and only while some reference is still
// held. A pointer moved on to a later frame would read audio as a count.
int32_t referencesOf(void* data) {
    return reinterpret_cast<std::atomic<int32_t>*>(static_cast<char*>(data) - 32)->load();
}

constexpr int kBufferFrames = 256;

// Pooled buffers of 256 float-stereo frames; frame f of buffer id holds the int32 pair (id, f).
class ListTest : public ::testing::Test {
protected:
    // Ids start at 1 so that 0 can mean "no buffer"; id n is buffers[n - 1]. Each buffer is held
    // by the one reference that getBuffer gave, which is the base count the tests compare against.
    void SetUp() override {
        ASSERT_TRUE(AudiobufferPool::initialize());
        for (int id = 1; id <= 12; ++id) {
            auto* data = static_cast<int32_t*>(AudiobufferPool::getBuffer(kBufferFrames * 8));
            ASSERT_NE(data, nullptr);
            for (int f = 0; f < kBufferFrames; ++f) {
                // Stamping every frame with its own id and index lets a test tell from the audio
                // alone which buffer and which frame a returned pointer refers to.
                data[2 * f] = id;
                data[2 * f + 1] = f;
            }
            buffers.push_back(data);
        }
    }
    // Runs after the test body, when its local lists are already destroyed, so only the fixture's
    // own reference may be left. A higher count means a list kept a reference, a lower one that it
    // gave back too many.
    void TearDown() override {
        for (void* b : buffers) {
            EXPECT_EQ(referencesOf(b), 1);
            AudiobufferPool::releaseBuffer(b);
        }
    }
    // Builds an element from ids, one per pair in order; 0 or an omitted id leaves that pair null.
    // Pass at most four ids, since pair is not checked against the array. The frame range is half
    // open: first 5 and last 25 give 20 frames. No reference is taken here.
    AudiopointerlistElement element(std::initializer_list<int> ids, int first, int last, int position,
                                    float sourceFrames = 0.0f) {
        AudiopointerlistElement e{};
        int pair = 0;
        for (int id : ids) e.buffers[pair++] = id ? buffers[size_t(id - 1)] : nullptr;
        e.firstFrame = first;
        e.lastFrame = last;
        e.positionFrames = position;
        e.sourceFrames = sourceFrames;
        return e;
    }
    std::vector<void*> buffers;
};

// ---------------------------------------------------------------------------------------------
// Flat model.

struct ModelFrame {
    int ids[4];    // buffer id per pair, 0 = none
    int frame;     // frame inside the buffers
    int position;  // timeline position
    int element;   // identity of the element holding it
};

// The frames stand in list order. Positions need not be continuous, because every element brings
// its own start position.
struct Model {
    std::vector<ModelFrame> frames;
};

// Expands an element into one record per frame, all sharing the given key. With firstFrame 5,
// lastFrame 8 and position 500 it yields frames 5, 6, 7 at positions 500, 501, 502.
std::vector<ModelFrame> framesOf(const AudiopointerlistElement& e, const std::vector<void*>& buffers, int key) {
    std::vector<ModelFrame> out;
    ModelFrame m{};
    for (int k = 0; k < 4; ++k) {
        m.ids[k] = 0;
        // The id is found by address: the buffers are distinct, so at most one matches, and its
        // index plus 1 is the id. No match leaves 0.
        for (size_t b = 0; b < buffers.size(); ++b)
            if (e.buffers[k] == buffers[b]) m.ids[k] = int(b) + 1;
    }
    m.element = key;
    for (int f = e.firstFrame; f < e.lastFrame; ++f) {
        m.frame = f;
        m.position = e.positionFrames + (f - e.firstFrame);
        out.push_back(m);
    }
    return out;
}

// Walks the slice with nextSliceItem (or prevSliceItem from its end) for one pair and checks
// every frame against the model.
void checkSlice(AudiopointerList& list, const Model& model, int from, int length, int pair, bool backwards) {
    // Both directions first gather their pieces here in timeline order, so one comparison below
    // serves both. A null address with a positive frame count is a silent stretch, not the end.
    std::vector<std::pair<const int32_t*, int>> pieces;  // (audio or null, frames)
    if (backwards) {
        list.forwardToLastSliceBuffer();
        for (;;) {
            // Values a call would not return by itself: a frame count or source share that is left
            // unwritten shows up in the checks below.
            int frames = -7;
            float source = -1.0f;
            auto* p = static_cast<const int32_t*>(list.prevSliceItem(&frames, &source, pair));
            // Going backwards, the end is null with the count either set to 0 or left untouched.
            // The forward loop is stricter and accepts only 0.
            if (!p && (frames == -7 || frames == 0)) break;
            ASSERT_GT(frames, 0);
            // The random elements leave sourceFrames at 0, and a partial piece of such an element
            // must report 0 too.
            EXPECT_EQ(source, 0.0f);
            // Pieces arrive last to first, so each goes in front of the ones already collected.
            pieces.insert(pieces.begin(), {p, frames});
        }
    } else {
        list.rewindSlice();
        for (;;) {
            int frames = -7;
            float source = -1.0f;
            auto* p = static_cast<const int32_t*>(list.nextSliceItem(&frames, &source, pair));
            if (!p && frames == 0) break;
            ASSERT_GT(frames, 0);
            EXPECT_EQ(source, 0.0f);
            pieces.push_back({p, frames});
        }
    }
    int at = from;
    for (auto [p, frames] : pieces) {
        for (int i = 0; i < frames; ++i, ++at) {
            // Stops at once if the pieces run past the slice, before the model is read at a wrong
            // index.
            ASSERT_LT(at, from + length);
            const ModelFrame& m = model.frames[size_t(at)];
            if (m.ids[pair] == 0) {
                ASSERT_EQ(p, nullptr) << "a missing pair is silence, not an address";
            } else {
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(p[2 * i], m.ids[pair]);
                ASSERT_EQ(p[2 * i + 1], m.frame);
            }
        }
    }
    // Catches the opposite case, pieces that end before the whole slice is covered.
    EXPECT_EQ(at, from + length);
}

TEST_F(ListTest, RandomOperationsMatchFlatModel) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        // Both lists live for one seed only. Their destructors have to return all references, or
        // the counts expected under the next seed would be off.
        AudiopointerList lists[2] = {AudiopointerList(8, 4), AudiopointerList(8, 16)};
        Model models[2];
        // Keys are shared by both lists and not reused within a seed. Otherwise two neighbouring
        // elements could look like one, and the reference count below would merge them.
        int nextKey = 1;

        auto randomElement = [&] {
            const unsigned mask = random() % 16;  // 0: no buffer, ignored
            AudiopointerlistElement e{};
            for (int k = 0; k < 4; ++k)
                e.buffers[k] = (mask >> k) & 1 ? buffers[random() % buffers.size()] : nullptr;
            e.firstFrame = int(random() % kBufferFrames);
            e.lastFrame = e.firstFrame + int(random() % 40);
            // Keeps the range inside the buffer: a first frame of 250 plus 39 would give 289 and
            // is cut to 256.
            if (e.lastFrame > kBufferFrames) e.lastFrame = kBufferFrames;
            if (random() % 10 == 0) e.lastFrame = e.firstFrame;  // empty: ignored
            e.positionFrames = int(random() % 200000) - 1000;
            return e;
        };
        // States which elements the lists must take. For others the model stays as it is, so a
        // list that stored one would differ in length or references.
        auto valid = [](const AudiopointerlistElement& e) {
            return (e.buffers[0] || e.buffers[1] || e.buffers[2] || e.buffers[3]) && e.firstFrame < e.lastFrame;
        };

        for (int op = 0; op < 3000; ++op) {
            const int k = int(random() % 2);
            AudiopointerList& list = lists[k];
            std::vector<ModelFrame>& frames = models[k].frames;
            const int length = int(frames.size());
            switch (random() % 9) {
                case 0:
                case 1: {
                    AudiopointerlistElement e = randomElement();
                    list.append(&e);
                    if (valid(e)) {
                        auto add = framesOf(e, buffers, nextKey++);
                        frames.insert(frames.end(), add.begin(), add.end());
                    }
                    break;
                }
                case 2: {
                    AudiopointerlistElement e = randomElement();
                    list.insert(&e);
                    if (valid(e)) {
                        auto add = framesOf(e, buffers, nextKey++);
                        // The element goes in front as a whole, with its own frames still in
                        // ascending order.
                        frames.insert(frames.begin(), add.begin(), add.end());
                    }
                    break;
                }
                case 3: {
                    // Ranges from -3 to length + 2, so it covers counts that must do nothing (zero
                    // and below) as well as counts larger than the list, which must empty it.
                    const int n = int(random() % (length + 6)) - 3;
                    list.removeFromStart(n);
                    // The model needs the clamp, since erasing past the end of a vector is
                    // undefined.
                    if (n > 0) frames.erase(frames.begin(), frames.begin() + std::min(n, length));
                    break;
                }
                case 4: {
                    const int n = int(random() % (length + 6)) - 3;
                    list.removeFromEnd(n);
                    if (n > 0) frames.erase(frames.end() - std::min(n, length), frames.end());
                    break;
                }
                case 5: {
                    if (random() % 4) break;
                    // The copies are added behind what the other list already holds; this list
                    // stays unchanged.
                    list.copyAllBuffersTo(&lists[1 - k]);
                    // A copied element holds references of its own, so it needs a new key. The map
                    // gives all frames of one source element the same new key, which keeps them
                    // together as one element.
                    std::map<int, int> renamed;
                    for (ModelFrame m : frames) {
                        if (!renamed.count(m.element)) renamed[m.element] = nextKey++;
                        m.element = renamed[m.element];
                        models[1 - k].frames.push_back(m);
                    }
                    break;
                }
                case 6: {
                    if (random() % 8) break;
                    list.clear();
                    frames.clear();
                    break;
                }
                default: {
                    // Start and count each range from -1 to length + 1, so slices that begin
                    // before the list, are empty or reach past its end are tried as well.
                    const int from = int(random() % (length + 3)) - 1;
                    const int count = int(random() % (length + 3)) - 1;
                    const bool ok = list.makeSlice(from, count);
                    const bool expected = from >= 0 && count > 0 && length > 0 && from + count <= length;
                    ASSERT_EQ(ok, expected) << "from " << from << " count " << count << " length " << length;
                    if (!ok) break;
                    const ModelFrame& first = frames[size_t(from)];
                    // The slice position is that of the element holding the first frame, not of
                    // the frame itself. For an element at position 100, a slice that starts 4
                    // frames into it must report 100, so the model walks back to the element's
                    // first remaining frame.
                    int elementStart = from;
                    while (elementStart > 0 && frames[size_t(elementStart - 1)].element == first.element) --elementStart;
                    EXPECT_EQ(list.getSlicePositionFrames(), frames[size_t(elementStart)].position);
                    const int pair = int(random() % 4);
                    checkSlice(list, models[k], from, count, pair, false);
                    checkSlice(list, models[k], from, count, pair, true);
                    break;
                }
            }
            // A failed ASSERT in checkSlice only leaves that helper. This line ends the test as
            // well and names the seed and operation needed to repeat it.
            ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << " op " << op;

            // Lengths, positions and references after every operation.
            for (int l = 0; l < 2; ++l) {
                const auto& f = models[l].frames;
                ASSERT_EQ(lists[l].getLengthFrames(), int(f.size())) << "seed " << seed << " op " << op;
                EXPECT_EQ(lists[l].getPositionFrames(), f.empty() ? INT_MAX : f.front().position);
                // One past the last frame's position, taken from the last element alone, whatever
                // gaps lie before it.
                EXPECT_EQ(lists[l].getNextPositionFrames(), f.empty() ? INT_MAX : f.back().position + 1);
            }
            if (op % 50 == 0) {
                // An element holds one reference per filled pair, however many frames it has, so
                // the frames are first folded into one entry per element.
                std::map<int, std::vector<int>> pairsOfElement;  // element -> buffer ids per pair
                for (const Model& m : models)
                    for (const ModelFrame& f : m.frames)
                        pairsOfElement[f.element] = {f.ids[0], f.ids[1], f.ids[2], f.ids[3]};
                // Starts at 1 for the fixture's reference. An element with ids 3, 3, 0, 5 then
                // adds two to buffer 3 and one to buffer 5.
                std::vector<int> expected(buffers.size(), 1);
                for (auto& [key, ids] : pairsOfElement)
                    for (int id : ids)
                        if (id) ++expected[size_t(id - 1)];
                for (size_t b = 0; b < buffers.size(); ++b)
                    ASSERT_EQ(referencesOf(buffers[b]), expected[b]) << "buffer " << b << " op " << op;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST_F(ListTest, RemovingWholeFirstElementKeepsTheSecondsPosition) {
    AudiopointerList list(8, 8);
    auto a = element({1}, 0, 10, 100);
    auto b = element({2}, 5, 25, 500);
    list.append(&a);
    list.append(&b);
    // Takes exactly the 10 frames of a. The position must then come from b, 500, and not be
    // carried on from a as 110.
    list.removeFromStart(10);
    EXPECT_EQ(list.getLengthFrames(), 20);
    EXPECT_EQ(list.getPositionFrames(), 500);
    EXPECT_EQ(referencesOf(buffers[0]), 1);  // released with its element
    ASSERT_TRUE(list.makeSlice(0, 20));
    int frames = 0;
    auto* p = static_cast<const int32_t*>(list.nextSliceItem(&frames));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(p[0], 2);
    // The pointer already stands at b's firstFrame, so the first stamp read is frame 5, not 0.
    EXPECT_EQ(p[1], 5);
}

// Each case cuts frames from the start of one element with 10 frames at position 100. The
// remaining source share is sourceFrames * (10 - cut) / 10, so 20 with a cut of 3 leaves 14.
struct CutCase {
    const char* name;
    float sourceFrames;
    int cut;
    int expectedPosition;  // after removeFromStart
    float expectedSource;
};

const CutCase kCutCases[] = {
    {"oneToOne", 0.0f, 3, 103, 0.0f},      // sourceFrames 0: one source frame per frame
    {"twice", 20.0f, 3, 106, 14.0f},       // 2 x frames: the position moves twice as far
    {"oneAndAHalf", 15.0f, 3, 104, 10.5f},  // 4.5 source frames, truncated toward zero
    {"reverse", -10.0f, 4, 96, -6.0f},     // negative (reverse play): moves down
};

class ListCut : public ListTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ListCut, RemoveFromStartMovesPositionBySourceShare) {
    const CutCase& c = GetParam();
    AudiopointerList list(8, 8);
    auto e = element({1}, 0, 10, 100, c.sourceFrames);
    list.append(&e);
    // The position moves by cut * sourceFrames / 10: for 15 and a cut of 3 that is 4.5, giving
    // 104.
    list.removeFromStart(c.cut);
    EXPECT_EQ(list.getLengthFrames(), 10 - c.cut);
    EXPECT_EQ(list.getPositionFrames(), c.expectedPosition);
    ASSERT_TRUE(list.makeSlice(0, 10 - c.cut));
    int frames = 0;
    float source = 0.0f;
    list.nextSliceItem(&frames, &source);
    EXPECT_NEAR(source, c.expectedSource, 1e-4f);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ListCut, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTest, RemoveFromEndScalesSourceFramesAndKeepsPosition) {
    AudiopointerList list(8, 8);
    auto a = element({1}, 0, 10, 100, 20.0f);
    auto b = element({2}, 0, 4, 120, 8.0f);
    list.append(&a);
    list.append(&b);
    // Of the 14 frames 9 remain, all from a, so its source share shrinks to 20 * 9 / 10 = 18. The
    // start is untouched and the position stays 100.
    list.removeFromEnd(5);  // drops b whole, cuts one frame of a
    EXPECT_EQ(list.getLengthFrames(), 9);
    EXPECT_EQ(list.getPositionFrames(), 100);
    EXPECT_EQ(referencesOf(buffers[1]), 1);
    ASSERT_TRUE(list.makeSlice(0, 9));
    int frames = 0;
    float source = 0.0f;
    list.nextSliceItem(&frames, &source);
    EXPECT_EQ(frames, 9);
    EXPECT_NEAR(source, 18.0f, 1e-4f);
}

TEST_F(ListTest, SliceSourceFramesOfPartialEnds) {
    AudiopointerList list(8, 8);
    auto a = element({1}, 0, 10, 0, 20.0f);
    auto b = element({2}, 0, 10, 20, 5.0f);
    auto c = element({3}, 0, 10, 25, 10.0f);
    list.append(&a);
    list.append(&b);
    list.append(&c);
    // The expected shares are 20 * 5 / 10 = 10, then b's full 5, then 10 * 5 / 10 = 5.
    ASSERT_TRUE(list.makeSlice(5, 20));  // half of a, all of b, half of c
    const float expected[] = {10.0f, 5.0f, 5.0f};
    for (float want : expected) {
        int frames = 0;
        float source = -1.0f;
        ASSERT_NE(list.nextSliceItem(&frames, &source), nullptr);
        EXPECT_NEAR(source, want, 1e-5f);
    }
    // Starts non-zero to show that the call after the last piece sets the count to 0, which is how
    // loops recognise the end.
    int frames = 5;
    EXPECT_EQ(list.nextSliceItem(&frames), nullptr);
    EXPECT_EQ(frames, 0);
}

TEST_F(ListTest, SliceEndingAtTheEndOfTheList) {
    AudiopointerList list(8, 8);
    auto a = element({1}, 0, 10, 0);
    auto b = element({2}, 0, 10, 10);
    list.append(&a);
    list.append(&b);
    // The list has 20 frames: 5 + 15 ends exactly there and is allowed, while 5 + 16 goes one too
    // far.
    EXPECT_TRUE(list.makeSlice(5, 15));
    EXPECT_FALSE(list.makeSlice(5, 16));
    EXPECT_FALSE(list.makeSlice(-1, 3));
    EXPECT_FALSE(list.makeSlice(0, 0));
    // Frame 10 belongs to the second element, so the first piece must be that element and not an
    // empty rest of the first.
    EXPECT_TRUE(list.makeSlice(10, 10));  // exactly the second element
    int frames = 0;
    auto* p = static_cast<const int32_t*>(list.nextSliceItem(&frames));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(frames, 10);
    EXPECT_EQ(p[0], 2);
}

TEST_F(ListTest, EmptyListAndIgnoredElements) {
    AudiopointerList list(4, 0);
    EXPECT_EQ(list.getPositionFrames(), INT_MAX);
    EXPECT_EQ(list.getNextPositionFrames(), INT_MAX);
    auto empty = element({1}, 7, 7, 0);
    auto noBuffer = element({0, 0, 0, 0}, 0, 7, 0);
    list.append(&empty);
    list.insert(&noBuffer);
    list.append(nullptr);
    EXPECT_EQ(list.getLengthFrames(), 0);
    // An ignored element must not have taken a reference to its buffer.
    EXPECT_EQ(referencesOf(buffers[0]), 1);
    int frames = 3;
    EXPECT_EQ(list.nextSliceItem(&frames), nullptr);  // no slice, no element
    EXPECT_EQ(frames, 0);
    frames = 3;
    // The count is not checked here, in line with checkSlice, which accepts an untouched one at
    // this end.
    EXPECT_EQ(list.prevSliceItem(&frames), nullptr);
}

TEST_F(ListTest, GrowsPastItsCapacityKeepingOrder) {
    AudiopointerList list(8, 0);  // room for 8 elements
    for (int i = 0; i < 100; ++i) {
        auto e = element({1 + i % 12}, i % 200, i % 200 + 1, i);
        // Odd numbers go to the back and even ones to the front, giving 98, 96, ... 0, 1, 3, ...
        // 99. Hence the first position is 98 and the next one after the list is 99 + 1 = 100.
        if (i % 2) list.append(&e);
        else list.insert(&e);
    }
    EXPECT_EQ(list.getLengthFrames(), 100);
    EXPECT_EQ(list.getPositionFrames(), 98);
    EXPECT_EQ(list.getNextPositionFrames(), 100);
}

TEST_F(ListTest, BufferInTwoListsLivesUntilBothDropIt) {
    // 1000 bytes are enough for the 100 frames of 8 bytes used below. The count goes from 1 to 2
    // with append and to 3 with the copy, then to 2 when the caller releases, 1 after clear and 0
    // when second is destroyed.
    void* data = AudiobufferPool::getBuffer(1000);
    ASSERT_NE(data, nullptr);
    static_cast<int32_t*>(data)[0] = 77;
    {
        AudiopointerList first(8, 8), second(8, 8);
        AudiopointerlistElement e{};
        e.buffers[0] = data;
        e.lastFrame = 100;
        first.append(&e);
        first.copyAllBuffersTo(&second);
        AudiobufferPool::releaseBuffer(data);  // the caller's reference
        EXPECT_EQ(referencesOf(data), 2);
        first.clear();
        EXPECT_EQ(referencesOf(data), 1);
        ASSERT_TRUE(second.makeSlice(0, 100));
        int frames = 0;
        auto* p = static_cast<int32_t*>(second.nextSliceItem(&frames));
        ASSERT_EQ(p, data);
        EXPECT_EQ(p[0], 77);
    }
    // The second list's destructor returned the page: a new request gets it again.
    void* again = AudiobufferPool::getBuffer(1000);
    // Getting the same address shows that the page was free again; with a reference left over it
    // would still be taken.
    EXPECT_EQ(again, data);
    AudiobufferPool::releaseBuffer(again);
}

}  // namespace
