// The quantised player node through the host: its schema (the advanced player's items with the
// same records, then its own), its properties and creation keys, "playQuantized", and the
// advanced player's items working on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/nodes/NodeTestHost.h"
#include "vorlax/Json.h"

namespace {

using namespace vorlax;
using nodetest::factory;

// Adds the "Orvane." prefix, so callers pass the bare type name. An unknown name fails an EXPECT,
// which does not stop the test. The empty static record is returned then, so the caller has a
// valid reference to compare instead of a null pointer.
const NodeTypeInfo& typeInfo(const std::string& name) {
    const NodeTypeInfo* found = factory()->findNodeType("Orvane." + name);
    EXPECT_NE(found, nullptr) << name;
    static NodeTypeInfo none;
    return found ? *found : none;
}

// Keys come out in the map's own iteration order, so comparing the result with a vector checks
// order as well as membership. The expected lists are not alphabetical, so a map that sorted its
// keys would fail these tests.
std::vector<std::string> keysOf(const VXAnyMap& m) {
    std::vector<std::string> k;
    for (const auto& [name, value] : m) k.push_back(name);
    return k;
}

std::unique_ptr<Node> createQuantized(const VXAnyMap& creation = VXAnyMap()) {
    return factory()->createNode("Orvane.QuantizedAudioPlayer", creation);
}

TEST(QuantizedPlayerNode, SchemaListsThePlayersItemsThenItsOwn) {
    const NodeTypeInfo& q = typeInfo("QuantizedAudioPlayer");
    const NodeTypeInfo& a = typeInfo("AdvancedAudioPlayer");
    EXPECT_EQ(q.nodeNamespace, "Orvane");
    EXPECT_EQ(q.typeName, "QuantizedAudioPlayer");
    EXPECT_EQ(q.displayName, "Quantized Audio Player");
    EXPECT_EQ(q.description, "Audio playback node with quantized playback features.");
    EXPECT_EQ(q.categories, std::vector<std::string>{NODE_CATEGORY_MUSIC});
    EXPECT_TRUE(q.events.empty());
    // Comparing the JSON text covers nested records in one step, and a mismatch prints both sides.
    EXPECT_EQ(toJson(q.configuration), toJson(a.configuration));

    // This is the schema order. The live node registers the same five in exactly the reverse
    // order, which PropertiesCreationKeysAndTheQueue checks, so a new property has to be placed in
    // both lists.
    const std::vector<std::string> own = {"remainingMsUntilTrigger", "quantizationProgress", "isPlaybackQueued",
                                          "cooldown", "quantization"};
    // The expected list starts from the advanced type's live schema, not from a copy. A property
    // added there needs no edit here, but the test fails if the quantised type does not carry it
    // too.
    std::vector<std::string> expected = keysOf(a.properties);
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_EQ(keysOf(q.properties), expected);
    for (const auto& [name, record] : a.properties) EXPECT_EQ(toJson(q.getProperty(name)), toJson(record.convert<VXAnyMap>())) << name;
    expected = keysOf(a.actions);
    expected.push_back("playQuantized");
    EXPECT_EQ(keysOf(q.actions), expected);
    for (const auto& [name, record] : a.actions) EXPECT_EQ(toJson(q.getAction(name)), toJson(record.convert<VXAnyMap>())) << name;

    // Own records: type, readOnly, description, then default, min, max as doubles.
    struct Row {
        // When numbers is false, def, min and max are never read; the zeros in those rows only
        // fill the initialiser.
        const char* name;
        bool readOnly;
        const char* description;
        bool numbers;
        double def, min, max;
    };
    const Row rows[] = {
        {"remainingMsUntilTrigger", true, "Time remaining in milliseconds until the next quantized trigger.", false, 0, 0,
         0},
        {"quantizationProgress", true, "Progress toward the next quantized trigger. 0.0 after trigger, 1.0 at trigger.",
         false, 0, 0, 0},
        {"isPlaybackQueued", true, "True if a quantized playback trigger is queued.", false, 0, 0, 0},
        {"cooldown", false,
         "Cooldown quantization after a trigger before the next quantized playback can occur. Set to 0 to disable.",
         true, 0.0, -1.0, 4.0},
        {"quantization", false,
         "Quantization note for synced playback (e.g. 0.25 for quarter note). Set to 0 to disable, -1 to trigger on "
         "sync node loop.",
         true, 1.0, -1.0, 4.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const VXAnyMap r = q.getProperty(row.name);
        // The key list is compared whole, so a row without numbers also proves that its record has
        // no default, minimum or maximum field.
        std::vector<std::string> keys = {PROPERTY_FIELD_TYPE, PROPERTY_FIELD_READ_ONLY, PROPERTY_FIELD_DESCRIPTION};
        if (row.numbers)
            keys.insert(keys.end(), {PROPERTY_FIELD_DEFAULT_VALUE, PROPERTY_FIELD_MIN_VALUE, PROPERTY_FIELD_MAX_VALUE});
        EXPECT_EQ(keysOf(r), keys);
        EXPECT_EQ(r.at(PROPERTY_FIELD_TYPE).convert<std::string>(),
                  std::string(row.name) == "isPlaybackQueued" ? PROPERTY_TYPE_BOOLEAN : PROPERTY_TYPE_FLOAT);
        EXPECT_EQ(r.at(PROPERTY_FIELD_READ_ONLY).convert<bool>(), row.readOnly);
        EXPECT_EQ(r.at(PROPERTY_FIELD_DESCRIPTION).convert<std::string>(), row.description);
        if (!row.numbers) continue;
        const std::pair<const char*, double> numbers[] = {
            {PROPERTY_FIELD_DEFAULT_VALUE, row.def}, {PROPERTY_FIELD_MIN_VALUE, row.min}, {PROPERTY_FIELD_MAX_VALUE, row.max}};
        for (const auto& [key, v] : numbers) {
            // The held type is asserted apart from the value because the record's type word is
            // PROPERTY_TYPE_FLOAT while its numbers are stored as doubles.
            ASSERT_TRUE(r.at(key).holds<double>()) << key;
            EXPECT_EQ(r.at(key).convert<double>(), v) << key;
        }
    }
    const VXAnyMap play = q.getAction("playQuantized");
    // An exact list again: the action has a description and the two return fields, and no record
    // of parameters.
    EXPECT_EQ(keysOf(play), (std::vector<std::string>{ACTION_FIELD_DESCRIPTION, ACTION_FIELD_RETURN_TYPE,
                                                      ACTION_FIELD_RETURN_DESCRIPTION}));
    EXPECT_EQ(play.at(ACTION_FIELD_DESCRIPTION).convert<std::string>(),
              "Queues a quantized playback trigger at the next quantization note.");
    EXPECT_EQ(play.at(ACTION_FIELD_RETURN_TYPE).convert<std::string>(), ACTION_RETURN_TYPE_BOOLEAN);
    EXPECT_EQ(play.at(ACTION_FIELD_RETURN_DESCRIPTION).convert<std::string>(),
              "`true` if this call queued a new play, `false` if one was already pending.");
}

TEST(QuantizedPlayerNode, PropertiesCreationKeysAndTheQueue) {
    std::unique_ptr<Node> n = createQuantized();
    // The advanced player's registrations come first, then this type's in its own order.
    EXPECT_EQ(n->getPropertyNames(),
              (std::vector<std::string>{"playbackRate", "isLoopingEnabled", "isMaster", "isPlaying", "syncMode",
                                        "quantization", "cooldown", "isPlaybackQueued", "quantizationProgress",
                                        "remainingMsUntilTrigger"}));
    EXPECT_EQ(n->getActionNames(), (std::vector<std::string>{"open", "play", "pause", "playSynchronized",
                                                             "setBeatGridInformation", "setNodeToSyncWith",
                                                             "playQuantized"}));
    // Read before anything is set, so these are the defaults of a node created without keys. They
    // must agree with the schema's default values, 1.0 and 0.0.
    const VXAny quant = n->getValue("quantization").value(), cool = n->getValue("cooldown").value();
    ASSERT_TRUE(quant.holds<double>());
    EXPECT_EQ(quant.convert<double>(), 1.0);
    EXPECT_EQ(cool.convert<double>(), 0.0);
    // 0.25 is exact in both float and double, so the equality below holds without a tolerance. A
    // value such as 0.1f would differ from 0.1 after widening.
    ASSERT_TRUE(n->setValue("quantization", VXAny(0.25f)).hasValue());  // a float, as a host types it
    EXPECT_EQ(n->getValue("quantization").value().convert<double>(), 0.25);
    // A value of the wrong type throws out of setValue instead of coming back as an error result.
    // The next line checks that the old cooldown survived the throw.
    EXPECT_THROW((void)n->setValue("cooldown", VXAny(std::string("two"))), std::bad_any_cast);
    EXPECT_EQ(n->getValue("cooldown").value().convert<double>(), 0.0);
    // These two hold float, unlike quantization, which holds double. The write below passes a
    // float as well, so its refusal cannot be put down to a type mismatch.
    for (const char* name : {"quantizationProgress", "remainingMsUntilTrigger"}) {
        EXPECT_TRUE(n->getValue(name).value().holds<float>()) << name;
        EXPECT_FALSE(n->setValue(name, VXAny(1.0f)).hasValue()) << name;  // read-only
    }
    EXPECT_FALSE(n->getValue("isPlaybackQueued").value().convert<bool>());
    // Without a partner a request answers true once, false afterwards, and never starts the track.
    EXPECT_TRUE(n->callAction("playQuantized", VXAnyMap()).value().convert<bool>());
    // The first request is still pending, so nothing new is queued and the answer is false.
    EXPECT_FALSE(n->callAction("playQuantized", VXAnyMap()).value().convert<bool>());
    EXPECT_TRUE(n->getValue("isPlaybackQueued").value().convert<bool>());
    auto* source = dynamic_cast<SingleBusAudioSourceNode*>(n.get());
    ASSERT_NE(source, nullptr);
    std::vector<float> l(512), r(512);
    float* table[2] = {l.data(), r.data()};
    // The buffer works on l and r through the pointer table, so the vectors and the table must
    // outlive every produce call.
    AudioBuffer buffer(2, 512, false, 48000, table);
    AudioBusList buses{AudioBus(&buffer)};
    // 20 blocks of 512 frames at 48000 Hz are 10240 frames, about 213 ms of audio, in which the
    // request must neither fire nor be dropped.
    for (int b = 0; b < 20; ++b) {
        testsupport::AudioSection section;
        EXPECT_TRUE(source->produce(buses));
    }
    EXPECT_FALSE(n->getValue("isPlaying").value().convert<bool>());
    EXPECT_TRUE(n->getValue("isPlaybackQueued").value().convert<bool>());

    // One key is a double and the other a float; both must be taken at creation and read back as
    // the same numbers.
    std::unique_ptr<Node> keyed = createQuantized(VXAnyMap{{"quantization", VXAny(0.5)}, {"cooldown", VXAny(2.0f)}});
    EXPECT_EQ(keyed->getValue("quantization").value().convert<double>(), 0.5);
    EXPECT_EQ(keyed->getValue("cooldown").value().convert<double>(), 2.0);
    // A creation key of the wrong type raises the same exception as setValue does, here out of the
    // factory call, so no node is returned.
    EXPECT_THROW(createQuantized(VXAnyMap{{"quantization", VXAny(std::string("x"))}}), std::bad_any_cast);
}

// The advanced player's items work on the quantised type: "open", "play" and "path"; a quantised
// node qualifies as the partner of an advanced one; the action errors are the same.
TEST(QuantizedPlayerNode, AdvancedPlayerItemsWork) {
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = dir.file("clip.wav");
    // An ASSERT, because everything below needs the clip: one second of stereo at 48000 Hz.
    ASSERT_EQ(testsupport::run("sox -q -n -r 48000 -b 16 -c 2 " + wav + " synth 1 sine 440 vol 0.5"), 0);
    std::unique_ptr<Node> keyed = createQuantized(VXAnyMap{{"path", VXAny(wav)}});
    EXPECT_TRUE(keyed->getValue("isPlaying").value().convert<bool>());  // a path plays at once
    std::unique_ptr<Node> q = createQuantized();
    EXPECT_EQ(q->callAction("open", VXAnyMap()).errorMessage(), "'path' parameter is missing.");
    ASSERT_TRUE(q->callAction("open", VXAnyMap{{"path", VXAny(wav)}}).hasValue());
    ASSERT_TRUE(q->callAction("play", VXAnyMap()).hasValue());
    EXPECT_TRUE(q->getValue("isPlaying").value().convert<bool>());
    std::unique_ptr<Node> a = factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap());
    // The two nodes name each other as partners, and both calls must succeed. At the end of the
    // test a is destroyed first, being declared last, while q still names it.
    EXPECT_TRUE(a->callAction("setNodeToSyncWith", VXAnyMap{{"nodeId", VXAny(q->getObjectId())}}).hasValue());
    EXPECT_TRUE(q->callAction("setNodeToSyncWith", VXAnyMap{{"nodeId", VXAny(a->getObjectId())}}).hasValue());
    EXPECT_EQ(q->callAction("setNodeToSyncWith", VXAnyMap{{"nodeId", VXAny(std::string("none"))}}).errorMessage(),
              "No AdvancedAudioPlayer node found with id: none");
}

}  // namespace

namespace {

// A quantised follower's partner destroyed while the follower renders on its audio thread: the
// partner is forgotten before it goes (clean under the sanitizers), and the queued start waits.
TEST(QuantizedPlayerNode, PartnerDestroyedWhileRendering) {
    std::unique_ptr<Node> q = createQuantized();
    auto partner = factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap());
    ASSERT_TRUE(q->callAction("setNodeToSyncWith", VXAnyMap{{"nodeId", VXAny(partner->getObjectId())}}).hasValue());
    ASSERT_TRUE(q->setValue("quantization", VXAny(0.5)).hasValue());
    // The fatal checks all stand before the thread starts. An ASSERT that returned later would
    // destroy a joinable std::thread, which terminates the program, so only EXPECT is used after
    // this point.
    auto* source = dynamic_cast<SingleBusAudioSourceNode*>(q.get());
    ASSERT_NE(source, nullptr);
    std::atomic<bool> stop{false};
    // The lambda captures stop and source by reference, so the thread must be joined before this
    // scope ends. The audio buffers are its own locals and are not shared.
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* table[2] = {l.data(), r.data()};
        AudioBuffer buffer(2, 256, false, 48000, table);
        AudioBusList buses{AudioBus(&buffer)};
        // The loop is not paced to real time: a block stands for 256 / 48000 s, about 5.3 ms, but
        // the next one starts as soon as the last is done, which gives the destruction below many
        // chances to overlap a block.
        while (!stop.load()) {
            testsupport::AudioSection section;
            source->produce(buses);
        }
    });
    // Gives the thread time to start and render with the partner alive before the request is
    // queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)q->callAction("playQuantized", VXAnyMap());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    partner.reset();
    // Rendering goes on after the partner is gone, so a late use of it would happen here, while
    // the sanitizers can still see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    // Joining first means the checks below read a node that no other thread is rendering.
    audio.join();
    EXPECT_TRUE(q->getValue("isPlaybackQueued").value().convert<bool>());
    EXPECT_FALSE(q->getValue("isPlaying").value().convert<bool>());
}

}  // namespace
