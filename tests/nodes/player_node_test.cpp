// The advanced audio player node through the host: a sox-made WAV played through "path" or the
// "open" action comes out of `produce` as the file's samples scaled by 1/32767; the action
// errors, the refused format and the host's temporary folder answers; the schema's records.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <cstring>
#include <thread>

#include "tests/nodes/NodeTestHost.h"

namespace {

using namespace vorlax;
using nodetest::factory;

// At these values one block lasts about 10.67 ms, and a second of audio is 93 full blocks plus 384
// frames.
constexpr uint32_t kRate = 48000, kBlock = 512;

// The node and a second view of the same object. `node` owns it and `source` only points into it,
// so `source` is valid no longer than `node`. Moving the struct is fine, because the object itself
// stays where it is on the heap.
struct PlayerNode {
    std::unique_ptr<Node> node;
    SingleBusAudioSourceNode* source = nullptr;
};

PlayerNode createPlayer(const VXAnyMap& creation = VXAnyMap()) {
    PlayerNode p;
    p.node = factory()->createNode("Orvane.AdvancedAudioPlayer", creation);
    // The factory answers a plain Node, while rendering needs the source interface. A node of
    // another kind gives null here. The check is an EXPECT because gtest's ASSERT macros return
    // without a value and so can't be used in a function that answers one.
    p.source = dynamic_cast<SingleBusAudioSourceNode*>(p.node.get());
    EXPECT_NE(p.source, nullptr);
    return p;
}

// The 16-bit samples of a WAV's data chunk (interleaved).
std::vector<int16_t> wavSamples(const std::string& path) {
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    // The RIFF header takes 12 bytes: the "RIFF" tag, a size and the "WAVE" tag. The first chunk
    // follows it.
    size_t at = 12;
    // A chunk starts with a 4-byte tag and a 4-byte payload size, so the walk goes on only while a
    // whole chunk header is left.
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The size field is capped by the bytes that really follow, so a header that claims
            // more than the file holds can't make the copy read past the end. Halving turns bytes
            // into 16-bit samples.
            std::vector<int16_t> s(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            std::memcpy(s.data(), &bytes[at + 8], s.size() * 2);
            return s;
        }
        // Chunks are aligned to even offsets, and the pad byte isn't counted in the size. From
        // offset 12, a payload of 16 bytes leads to 36 and one of 17 bytes to 38.
        at += 8 + size + (size & 1);
    }
    // Without a data chunk the answer is empty, which the caller's check of the sample count turns
    // into a test failure.
    return {};
}

// Renders `blocks` stereo blocks paced at real time, as a host's callback would (the reader
// threads must keep up), and answers the interleaved output.
std::vector<float> render(PlayerNode& p, uint32_t blocks) {
    std::vector<float> left(kBlock), right(kBlock);
    // The channels are planar and the node writes through this table, so both vectors must keep
    // their size and outlive the buffer. The results are read straight from `left` and `right`.
    float* table[2] = {left.data(), right.data()};
    AudioBuffer buffer(2, kBlock, false, kRate, table);
    AudioBusList buses{AudioBus(&buffer)};
    std::vector<float> out;
    // Deadlines are counted from one starting point instead of sleeping a fixed time per block, so
    // the time spent in `produce` doesn't add up as drift.
    auto next = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < blocks; ++b) {
        {
            // The inner scope ends the audio section right after `produce`. The push_back calls
            // below may allocate and must stay outside it.
            testsupport::AudioSection section;
            EXPECT_TRUE(p.source->produce(buses));
        }
        for (uint32_t i = 0; i < kBlock; ++i) {
            out.push_back(left[i]);
            out.push_back(right[i]);
        }
        // Integer division gives 10666 microseconds for 512 frames at 48 kHz, under a microsecond
        // short of the exact block length.
        next += std::chrono::microseconds(1000000ull * kBlock / kRate);
        std::this_thread::sleep_until(next);
    }
    return out;
}

Result<VXAny> call(PlayerNode& p, const std::string& action, const VXAnyMap& parameters = VXAnyMap()) {
    return p.node->callAction(action, parameters);
}

VXAnyMap mapOf(std::initializer_list<std::pair<const char*, VXAny>> entries) {
    VXAnyMap m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

// A one-second sox noise clip plays bit-exact, start and end fades aside, and ends at the file's
// end: through the creation key (plays at once) and through "open" then "play".
TEST(PlayerNode, PlaysWavBitExact) {
    REQUIRE_TOOL("sox");
    testsupport::TempDir dir;
    const std::string wav = dir.file("clip.wav");
    // Noise makes the later alignment unambiguous: a tone repeats itself and could match at
    // several offsets. The expected samples are read back from this file, so how sox generated or
    // rounded them doesn't matter.
    ASSERT_EQ(testsupport::run("sox -q -n -r 48000 -b 16 -c 2 " + wav + " synth 1 whitenoise vol 0.5"), 0);
    const std::vector<int16_t> pcm = wavSamples(wav);
    // One second of stereo is 96000 interleaved samples. This also stops the test when the WAV
    // couldn't be parsed, before an empty clip could match trivially.
    ASSERT_EQ(pcm.size(), size_t(2 * kRate));
    const size_t frames = pcm.size() / 2;

    // A new node is made for each way of starting, so nothing carries over from the first pass to
    // the second.
    for (const bool byAction : {false, true}) {
        SCOPED_TRACE(byAction ? "open action" : "path key");
        PlayerNode p = createPlayer(byAction ? VXAnyMap() : mapOf({{"path", VXAny(wav)}}));
        AudioBusFormatList none, out{AudioBusFormat{kRate, 2, kBlock}};
        ASSERT_TRUE(p.source->setBusFormats(none, out));
        if (byAction) {
            ASSERT_TRUE(call(p, "open", mapOf({{"path", VXAny(wav)}})).hasValue());
            ASSERT_TRUE(call(p, "play").hasValue());
        }
        // 48000 / 512 gives 93 whole blocks, and 40 more make 133, or 68096 frames. The 20096
        // spare frames, about 0.42 s, leave room for the delay before playback starts and for the
        // silence checked after the end.
        const std::vector<float> got = render(p, uint32_t(frames / kBlock) + 40);
        // The output is silent until the file is open and playing, so the start has to be searched
        // for. `first` is an index into interleaved samples here and becomes a frame number when
        // halved below.
        size_t first = 0;
        while (first < got.size() && got[first] == 0.0f) ++first;
        ASSERT_LT(first, got.size()) << "never played";
        first /= 2;  // the track's first frame lies at most 64 frames before the first non-zero one
        bool matched = false;
        // The fade-in or zero samples in the file can hide the true start, so up to 65 candidate
        // frames are tried, ending at the first audible one. The lower bound is held at 0 because
        // size_t would wrap around.
        for (size_t start = first >= 64 ? first - 64 : 0; start <= first && !matched; ++start) {
            // Later candidates would need even more output, so the search can stop here. `matched`
            // then stays false and the test fails below.
            if (start + frames > got.size() / 2) break;
            bool same = true;
            // 64 frames at both ends are left out for the fades, so samples 128 up to 95872 are
            // compared. Exact equality works because 16-bit values convert to float without loss
            // and are then scaled by the same float factor.
            for (size_t i = 2 * 64; i < 2 * (frames - 64) && same; ++i)
                same = got[2 * start + i] == float(pcm[i]) * (1.0f / 32767.0f);
            if (!same) continue;
            matched = true;
            // Silence after the file's end.
            for (size_t i = 2 * (start + frames); i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << i;
        }
        EXPECT_TRUE(matched) << "output does not equal the file's samples x 1/32767";
        // Looping was never switched on, so reaching the file's end must also have cleared the
        // playing state.
        EXPECT_FALSE(p.node->getValue("isPlaying").value().convert<bool>());
    }
}

// The failing calls and the later grid calls share one node on purpose: `syncMode` then shows
// whether a refused call left anything behind.
TEST(PlayerNode, ActionErrors) {
    PlayerNode p = createPlayer();
    struct Case {
        const char* action;
        VXAnyMap parameters;
        const char* error;
    };
    // A missing parameter and one of the wrong type give different texts. Both incomplete grids
    // carry a valid BPM of 120, so storing it before checking the first beat would be a change the
    // test wants to catch.
    const Case cases[] = {
        {"open", VXAnyMap(), "'path' parameter is missing."},
        {"open", mapOf({{"path", VXAny(5)}}), "Could not cast 'path' parameter to string."},
        {"setBeatGridInformation", mapOf({{"originalBPM", VXAny(120.0)}}),
         "'originalBPM' and 'firstBeatMs' parameters are required."},
        {"setBeatGridInformation", mapOf({{"originalBPM", VXAny(120.0)}, {"firstBeatMs", VXAny(std::string("x"))}}),
         "Could not cast beat grid parameters to numbers."},
    };
    for (const Case& c : cases) {
        const Result<VXAny> r = call(p, c.action, c.parameters);
        ASSERT_TRUE(r.hasError()) << c.error;
        EXPECT_EQ(r.errorMessage(), c.error);
    }
    EXPECT_EQ(p.node->getValue("syncMode").value().convert<int>(), 0);  // nothing stored
    // A grid with a first beat before the start stores nothing that moves or syncs.
    ASSERT_TRUE(call(p, "setBeatGridInformation", mapOf({{"originalBPM", VXAny(120.0)}, {"firstBeatMs", VXAny(-1.0)}}))
                    .hasValue());
    // The call with -1.0 reports success, yet the mode stays 0: a negative first beat is no error,
    // it just doesn't enable sync.
    EXPECT_EQ(p.node->getValue("syncMode").value().convert<int>(), 0);
    ASSERT_TRUE(call(p, "setBeatGridInformation", mapOf({{"originalBPM", VXAny(120.0)}, {"firstBeatMs", VXAny(0.0)}}))
                    .hasValue());
    // Zero is the lowest first beat that counts, and with it the mode becomes 2, tempo and beat.
    EXPECT_EQ(p.node->getValue("syncMode").value().convert<int>(), 2);
}

// Partners by object id: an effect node or an unknown id is refused with the id in the text; a
// partner destroyed while the other renders on its audio thread is forgotten (clean under the
// sanitizers), and naming the survivor again works.
TEST(PlayerNode, SyncPartner) {
    PlayerNode a = createPlayer();
    // Held by pointer so that the partner can be destroyed in the middle of the test while `a`
    // lives on.
    auto b = std::make_unique<PlayerNode>(createPlayer());
    nodetest::TestNode echo = nodetest::createNode("Echo");
    // The ids are copied out now because the partner's id is still needed after the partner is
    // gone.
    const std::string bId = b->node->getObjectId(), echoId = echo.node->getObjectId();
    ASSERT_TRUE(call(a, "setNodeToSyncWith", mapOf({{"nodeId", VXAny(bId)}})).hasValue());
    ASSERT_TRUE(call(*b, "setNodeToSyncWith", mapOf({{"nodeId", VXAny(a.node->getObjectId())}})).hasValue());
    for (const std::string& id : {echoId, std::string("no-such-node")})
        EXPECT_EQ(call(a, "setNodeToSyncWith", mapOf({{"nodeId", VXAny(id)}})).errorMessage(),
                  "No AdvancedAudioPlayer node found with id: " + id);
    EXPECT_EQ(call(a, "setNodeToSyncWith").errorMessage(), "'nodeId' parameter is missing.");
    EXPECT_EQ(call(a, "setNodeToSyncWith", mapOf({{"nodeId", VXAny(3)}})).errorMessage(),
              "Could not cast 'nodeId' parameter to string.");
    // Puts `a` in the leading role, the one in which a rendered block can hand a tempo to its
    // partner.
    ASSERT_TRUE(a.node->setValue("isMaster", VXAny(true)).hasValue());

    std::atomic<bool> stop{false};
    // No ASSERT may stand between this line and the join: it would return early and destroy a
    // joinable std::thread, which ends the process. The lambda also borrows `a` and `stop`, so
    // both must outlive the thread.
    std::thread audio([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* table[2] = {left.data(), right.data()};
        AudioBuffer buffer(2, kBlock, false, kRate, table);
        AudioBusList buses{AudioBus(&buffer)};
        // These blocks aren't paced, unlike those in `render`, which gives the destruction below
        // many more chances to fall inside a `produce` call.
        while (!stop.load()) {
            testsupport::AudioSection section;
            a.source->produce(buses);
        }
    });
    // The first pause lets blocks run with the partner alive, the one after the reset lets them
    // run without it. Nothing is asserted about those blocks; a stale access would show up as a
    // crash or a sanitizer report.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.reset();  // while a's blocks run
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    audio.join();
    // The id of a destroyed node gets the same answer as one that never existed.
    EXPECT_EQ(call(a, "setNodeToSyncWith", mapOf({{"nodeId", VXAny(bId)}})).errorMessage(),
              "No AdvancedAudioPlayer node found with id: " + bId);
}

TEST(PlayerNode, PropertiesAndFormat) {
    PlayerNode p = createPlayer();
    EXPECT_EQ(p.node->getValue("playbackRate").value().convert<double>(), 1.0);
    // 1.25 has an exact binary form, so the value read back can be compared for equality.
    ASSERT_TRUE(p.node->setValue("playbackRate", VXAny(1.25)).hasValue());
    EXPECT_EQ(p.node->getValue("playbackRate").value().convert<double>(), 1.25);
    for (const char* flag : {"isLoopingEnabled", "isMaster"}) {
        EXPECT_FALSE(p.node->getValue(flag).value().convert<bool>()) << flag;
        ASSERT_TRUE(p.node->setValue(flag, VXAny(true)).hasValue()) << flag;
        EXPECT_TRUE(p.node->getValue(flag).value().convert<bool>()) << flag;
    }
    // Writing a read-only property is answered with a result without a value, not with an
    // exception.
    EXPECT_FALSE(p.node->setValue("isPlaying", VXAny(true)).hasValue());  // read-only
    EXPECT_FALSE(p.node->setValue("syncMode", VXAny(1)).hasValue());

    // The capture must exist before the refused call, or the message would be missed.
    LogCapture log;
    AudioBusFormatList none, mono{AudioBusFormat{kRate, 1, kBlock}};
    EXPECT_FALSE(p.source->setBusFormats(none, mono));
    const std::vector<std::string> errors = log.messages(LogLevel::Error);
    // Exactly one error is expected, and the ASSERT guards the index into the list that follows.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "[AdvancedAudioPlayerNode] Could not set bus formats. Requested number of channels (1) does not match "
              "node's number of channels (2).");
}

// Creation itself must throw when the host can't name a temporary folder, and the text depends on
// how the host's answer falls short.
TEST(PlayerNode, TempDirPathRequired) {
    struct Case {
        Result<VXAny> answer;
        const char* what;
    };
    // An answer with an error gives the node's own message, and the host's "no folder" text
    // doesn't appear in it. An answer with neither error nor value gives a different, general
    // message.
    const Case cases[] = {
        {Result<VXAny>::failure("no folder"),
         "AdvancedAudioPlayerNode initialization failed: could not get temporary directory path from Vorlax SDK"},
        {Result<VXAny>::valueless(), "Result does not contain a value, operation failed."},
    };
    for (const Case& c : cases) {
        Vorlax::setValue("vorlax", "tempDirPath", c.answer);
        try {
            factory()->createNode("Orvane.AdvancedAudioPlayer", VXAnyMap());
            ADD_FAILURE() << "no throw: " << c.what;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    // The replaced answer outlives the loop, so it has to be put back or later tests in the same
    // process couldn't create a player.
    Vorlax::resetValue("vorlax", "tempDirPath");
}

// The schema as a host reads it: names, configuration, property and action records.
TEST(PlayerNode, Schema) {
    // Lookup uses the name with its "Orvane." prefix, while the record found carries the type name
    // without it.
    const NodeTypeInfo* found = factory()->findNodeType("Orvane.AdvancedAudioPlayer");
    ASSERT_NE(found, nullptr);
    const NodeTypeInfo& info = *found;
    EXPECT_EQ(info.typeName, "AdvancedAudioPlayer");
    EXPECT_EQ(info.displayName, "Advanced Audio Player");
    EXPECT_EQ(info.description,
              "Audio playback node with advanced features like time-stretching, pitch-shifting, scratching, and "
              "synchronization.");
    ASSERT_EQ(info.categories, std::vector<std::string>{"Music"});
    const VXAnyMap path = info.getConfiguration("path");
    // Comparing vectors checks the order of the keys as well as their presence, here and in the
    // record checks below.
    EXPECT_EQ(path.keys(), (std::vector<std::string>{CONFIGURATION_FIELD_NAME, CONFIGURATION_FIELD_TYPE,
                                                     CONFIGURATION_FIELD_DESCRIPTION}));
    EXPECT_EQ(path.at(CONFIGURATION_FIELD_DESCRIPTION).convert<std::string>(), "The path of audio file or URL.");
    // Property records: type, readOnly, description and, where there is one, default.
    struct PropertyRow {
        const char* name;
        const char* type;
        bool readOnly;
        const char* description;
        // nullopt means that the record must have no default key at all, not an empty one.
        std::optional<VXAny> def;
    };
    // Row order matters: the names collected from this table are compared with the schema's own
    // key order at the end.
    const PropertyRow properties[] = {
        {"playbackRate", PROPERTY_TYPE_FLOAT, false, "The playback rate. 1.0 is the original speed.", VXAny(1.0)},
        {"isLoopingEnabled", PROPERTY_TYPE_BOOLEAN, false, "Whether the player loops at the end of the file.",
         VXAny(false)},
        {"isMaster", PROPERTY_TYPE_BOOLEAN, false,
         "Whether this player dictates the tempo and beat for players synced to it.", VXAny(false)},
        {"isPlaying", PROPERTY_TYPE_BOOLEAN, true, "Whether the player is currently playing.", std::nullopt},
        {"syncMode", PROPERTY_TYPE_INT, true,
         "The tempo/beat synchronization mode: 0 = off, 1 = tempo, 2 = tempo and beat.", std::nullopt},
    };
    std::vector<std::string> names;
    for (const PropertyRow& row : properties) {
        SCOPED_TRACE(row.name);
        names.push_back(row.name);
        const VXAnyMap r = info.getProperty(row.name);
        std::vector<std::string> keys = {PROPERTY_FIELD_TYPE, PROPERTY_FIELD_READ_ONLY, PROPERTY_FIELD_DESCRIPTION};
        if (row.def) keys.push_back(PROPERTY_FIELD_DEFAULT_VALUE);
        EXPECT_EQ(r.keys(), keys);
        EXPECT_EQ(r.at(PROPERTY_FIELD_TYPE).convert<std::string>(), row.type);
        EXPECT_EQ(r.at(PROPERTY_FIELD_READ_ONLY).convert<bool>(), row.readOnly);
        EXPECT_EQ(r.at(PROPERTY_FIELD_DESCRIPTION).convert<std::string>(), row.description);
        // The held type is checked before the value, so a default stored as an integer 1 would
        // fail here. Only double and bool defaults are compared by value; a row with another type
        // needs a branch of its own.
        if (row.def && row.def->holds<double>()) {
            EXPECT_TRUE(r.at(PROPERTY_FIELD_DEFAULT_VALUE).holds<double>());
            EXPECT_EQ(r.at(PROPERTY_FIELD_DEFAULT_VALUE).convert<double>(), row.def->convert<double>());
        }
        if (row.def && row.def->holds<bool>()) {
            EXPECT_TRUE(r.at(PROPERTY_FIELD_DEFAULT_VALUE).holds<bool>());
            EXPECT_EQ(r.at(PROPERTY_FIELD_DEFAULT_VALUE).convert<bool>(), row.def->convert<bool>());
        }
    }
    // This also catches a property that the schema has and the table lacks.
    EXPECT_EQ(info.properties.keys(), names);

    // Action records: description, then the parameters (name, type, description, isOptional).
    struct ActionRow {
        const char* name;
        const char* description;
        // Name, type and description of a parameter. The optional flag has no column because all
        // the parameters listed are expected to be required.
        std::vector<std::array<const char*, 3>> parameters;
    };
    const ActionRow actions[] = {
        {"open", "Opens an audio file or URL.", {{"path", "string", "The path of the audio file or URL."}}},
        {"play", "Starts audio playback.", {}},
        {"pause", "Pauses audio playback.", {}},
        {"playSynchronized", "Starts playback synchronized to the master player.", {}},
        {"setBeatGridInformation",
         "Sets the beat grid information used for tempo synchronization.",
         {{"originalBPM", "float", "The original BPM of the track."},
          {"firstBeatMs", "float", "The position of the first beat in milliseconds."}}},
        {"setNodeToSyncWith",
         "Synchronizes this player's tempo and beat grid with another AdvancedAudioPlayer node in the same graph.",
         {{"nodeId", "string", "The object id of the AdvancedAudioPlayer node to sync with."}}},
    };
    names.clear();
    for (const ActionRow& row : actions) {
        SCOPED_TRACE(row.name);
        names.push_back(row.name);
        const VXAnyMap r = info.getAction(row.name);
        std::vector<std::string> keys = {ACTION_FIELD_DESCRIPTION};
        // An action without parameters has no parameters key, instead of an empty map. That is why
        // the loop moves on before reading it.
        if (!row.parameters.empty()) keys.push_back(ACTION_FIELD_PARAMETERS);
        EXPECT_EQ(r.keys(), keys);
        EXPECT_EQ(r.at(ACTION_FIELD_DESCRIPTION).convert<std::string>(), row.description);
        if (row.parameters.empty()) continue;
        const VXAnyMap params = r.at(ACTION_FIELD_PARAMETERS).convert<VXAnyMap>();
        std::vector<std::string> paramNames;
        for (const auto& [name, type, description] : row.parameters) {
            paramNames.push_back(name);
            // A parameter's name appears twice, as the key of its record and as a field inside it,
            // and the two must agree.
            const VXAnyMap p = params.at(name).convert<VXAnyMap>();
            EXPECT_EQ(p.keys(), (std::vector<std::string>{ACTION_PARAMETER_FIELD_NAME, ACTION_PARAMETER_FIELD_TYPE,
                                                          ACTION_PARAMETER_FIELD_DESCRIPTION,
                                                          ACTION_PARAMETER_FIELD_IS_OPTIONAL}));
            EXPECT_EQ(p.at(ACTION_PARAMETER_FIELD_NAME).convert<std::string>(), name);
            EXPECT_EQ(p.at(ACTION_PARAMETER_FIELD_TYPE).convert<std::string>(), type);
            EXPECT_EQ(p.at(ACTION_PARAMETER_FIELD_DESCRIPTION).convert<std::string>(), description);
            EXPECT_FALSE(p.at(ACTION_PARAMETER_FIELD_IS_OPTIONAL).convert<bool>());
        }
        EXPECT_EQ(params.keys(), paramNames);
    }
    EXPECT_EQ(info.actions.keys(), names);
    EXPECT_TRUE(info.events.empty());
}

}  // namespace
