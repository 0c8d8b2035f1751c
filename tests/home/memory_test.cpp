// Records in aligned memory: createRecord and destroyRecord.
#include <gtest/gtest.h>

#include <cstdint>

#include "OrvaneMemory.h"

namespace {

// Both constructors add one and the destructor takes one off. The tests expect exact counts, so a
// record left undestroyed by one test would also break the counts of the other.
int liveRecords = 0;

// Aligned beyond what the allocator gives by default.
struct alignas(128) WideRecord {
    int32_t untouched;      // no initialiser: starts at zero
    float scale = 0.5f;
    // Neither constructor fills the whole array, so the zeros that the tests read here have to
    // come from createRecord clearing the storage before it constructs.
    int32_t tail[61];
    WideRecord() { ++liveRecords; }
    WideRecord(float s, int32_t first) : scale(s) {
        tail[0] = first;
        ++liveRecords;
    }
    ~WideRecord() { --liveRecords; }
};

struct PlainRecord {
    double values[3];
    char tag;
};

TEST(Record, HonoursTheTypesAlignmentZeroesAndConstructs) {
    for (int i = 0; i < 32; ++i) {
        WideRecord* r = Orvane::createRecord<WideRecord>();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(WideRecord), 0u);
        EXPECT_EQ(r->untouched, 0);
        EXPECT_EQ(r->scale, 0.5f);
        for (int32_t v : r->tail) EXPECT_EQ(v, 0);
        EXPECT_EQ(liveRecords, 1);
        Orvane::destroyRecord(r);
        EXPECT_EQ(liveRecords, 0);
    }
}

TEST(Record, PassesConstructorArgumentsAndDestroysNullAsNothing) {
    WideRecord* r = Orvane::createRecord<WideRecord>(2.0f, 7);
    EXPECT_EQ(r->scale, 2.0f);
    EXPECT_EQ(r->tail[0], 7);
    EXPECT_EQ(r->tail[1], 0);
    Orvane::destroyRecord(r);
    EXPECT_EQ(liveRecords, 0);
    Orvane::destroyRecord(static_cast<WideRecord*>(nullptr));
    EXPECT_EQ(liveRecords, 0);

    PlainRecord* p = Orvane::createRecord<PlainRecord>();
    // PlainRecord has no initialisers and no alignas, so its zeros and its 16-byte alignment both
    // come from createRecord itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(p->values[2], 0.0);
    EXPECT_EQ(p->tag, 0);
    Orvane::destroyRecord(p);
}

}  // namespace
