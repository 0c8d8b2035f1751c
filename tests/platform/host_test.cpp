// Host objects: property/action/configuration registration and calls, the object resolver,
// the node bases' routing, the logger capture, host values, the extension manager and JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "vorlax/VorlaxSDK.h"
#include "vorlax/Json.h"

namespace {

using namespace vorlax;

// An object with a sample of each kind of registration: accessors that return a Result, plain
// ones, read-only properties, an action and a configuration value. The lambdas capture `this`, so
// a copy's accessors would still work on the object they were made in.
class TestObject : public VorlaxObject {
public:
    TestObject() : VorlaxObject("test") {
        registerProperty("gain", VXAnyMap{{PROPERTY_FIELD_TYPE, PROPERTY_TYPE_FLOAT}},
                         VXAny(ResultGetter([this] { return Result<VXAny>::success(VXAny(gain)); })),
                         VXAny(ResultSetter([this](const VXAny& v) {
                             // convert() throws before the assignment happens, so a value of the
                             // wrong type leaves `gain` as it was.
                             gain = v.convert<float>();
                             return Result<void>::success();
                         })));
        // The plain forms return a bare value or nothing and so have no way to report an error
        // except by throwing. An empty record leaves the property writable.
        registerProperty("count", VXAnyMap{}, VXAny(PlainGetter([this] { return VXAny(count); })),
                         VXAny(PlainSetter([this](const VXAny& v) { count = v.convert<int>(); })));
        registerProperty("level", VXAnyMap{{PROPERTY_FIELD_READ_ONLY, true}},
                         VXAny(PlainGetter([] { return VXAny(-3.0f); })), VXAny());
        // Has both the read-only flag and a setter, to find out which one wins; the setter just
        // counts its calls.
        registerProperty("flagged", VXAnyMap{{PROPERTY_FIELD_READ_ONLY, true}},
                         VXAny(PlainGetter([this] { return VXAny(count); })),
                         VXAny(PlainSetter([this](const VXAny&) { ++setterCalls; })));
        // A missing parameter is answered with a failed Result, not an exception, and callAction()
        // hands that text to its caller.
        registerAction("double", VXAnyMap{}, ActionHandler([](const VXAnyMap& p) {
                           if (!p.hasKey("x")) return Result<VXAny>::failure("'x' parameter is missing.");
                           return Result<VXAny>::success(VXAny(p.get<double>("x") * 2));
                       }));
        registerConfiguration("path", VXAnyMap{{CONFIGURATION_FIELD_NAME, "path"}}, VXAny("a.wav"));
    }
    float gain = 1.0f;
    int count = 0;
    int setterCalls = 0;
};

TEST(VorlaxObject, PropertiesActionsAndConfiguration) {
    TestObject o;
    EXPECT_EQ(o.getObjectType(), "test");
    // Names come back in the order of registration, not sorted.
    EXPECT_EQ(o.getPropertyNames(), (std::vector<std::string>{"gain", "count", "level", "flagged"}));

    EXPECT_TRUE(o.setValue("gain", VXAny(0.5)).isSuccess());  // a double converts to the float field
    EXPECT_EQ(o.gain, 0.5f);
    EXPECT_EQ(o.getValue("gain").value().convert<float>(), 0.5f);
    EXPECT_TRUE(o.setValue("count", VXAny(7)).isSuccess());
    EXPECT_EQ(o.getValue("count").value().convert<int>(), 7);

    // A conversion error of a setter passes through, and nothing is stored.
    EXPECT_THROW(o.setValue("gain", VXAny("loud")), std::bad_any_cast);
    EXPECT_EQ(o.gain, 0.5f);

    // An unknown name gives an error in the Result, unlike the failed conversion above, which
    // throws.
    Result<void> unknown = o.setValue("nope", VXAny(1));
    EXPECT_EQ(unknown.errorMessage(), "Property 'nope' not found.");
    EXPECT_EQ(o.getValue("nope").errorMessage(), "Property 'nope' not found.");

    Result<VXAny> a = o.callAction("double", VXAnyMap{{"x", VXAny(1.5)}});
    EXPECT_EQ(a.value().convert<double>(), 3.0);
    EXPECT_EQ(o.callAction("double", VXAnyMap{}).errorMessage(), "'x' parameter is missing.");
    EXPECT_EQ(o.callAction("nope", VXAnyMap{}).errorMessage(), "Action 'nope' not found.");

    EXPECT_EQ(o.getConfigurationValue("path").value().convert<std::string>(), "a.wav");
    EXPECT_EQ(o.getConfigurationNames(), std::vector<std::string>{"path"});
    // The record given at registration stays readable beside the value.
    EXPECT_TRUE(o.getConfigurationRecord("path").value().convert<VXAnyMap>().hasKey("name"));
}

TEST(VorlaxObject, ReadOnlyPropertyRefusesWriteWithError) {
    TestObject o;
    Result<void> r = o.setValue("level", VXAny(1.0f));
    ASSERT_TRUE(r.hasError());
    EXPECT_EQ(r.errorMessage(), "Property 'level' is read-only.");
    // Refusing the write doesn't affect reading.
    EXPECT_EQ(o.getValue("level").value().convert<float>(), -3.0f);
    // The record's readOnly flag wins over a setter that was given anyway: it is never called.
    EXPECT_EQ(o.setValue("flagged", VXAny(1)).errorMessage(), "Property 'flagged' is read-only.");
    EXPECT_EQ(o.setterCalls, 0);
    EXPECT_TRUE(o.isPropertyReadOnly("level"));
    EXPECT_FALSE(o.isPropertyReadOnly("gain"));
}

TEST(VorlaxObject, RegistrationRefusesWrongCallablesAndDuplicates) {
    TestObject o;
    auto lambda = [] { return VXAny(1); };
    // A lambda has a type of its own, so a VXAny that holds one bare is not recognised as a
    // getter. It has to be wrapped in PlainGetter or ResultGetter first.
    EXPECT_THROW(o.registerProperty("bare", VXAnyMap{}, VXAny(lambda), VXAny()), std::invalid_argument);
    // A getter is required, while an empty setter is accepted, as "level" shows.
    EXPECT_THROW(o.registerProperty("none", VXAnyMap{}, VXAny(), VXAny()), std::invalid_argument);
    EXPECT_THROW(o.registerProperty("wrongSetter", VXAnyMap{}, VXAny(PlainGetter(lambda)), VXAny(3)),
                 std::invalid_argument);
    // The getter is valid here, which leaves the name already in use as the reason for the
    // refusal.
    EXPECT_THROW(o.registerProperty("gain", VXAnyMap{}, VXAny(PlainGetter(lambda)), VXAny()), std::invalid_argument);
    EXPECT_THROW(o.registerAction("double", VXAnyMap{}, ActionHandler([](const VXAnyMap&) { return Result<VXAny>(); })),
                 std::invalid_argument);
    EXPECT_THROW(o.registerAction("x", VXAnyMap{}, VXAny(5)), std::invalid_argument);
    EXPECT_THROW(o.registerConfiguration("path", VXAnyMap{}, VXAny()), std::invalid_argument);
}

TEST(VorlaxObjectResolver, FindsRegisteredObjectsUntilTheyGo) {
    // The resolver is one instance for the whole process, so objects from other tests may be in it
    // as well.
    VorlaxObjectResolver& r = VorlaxObjectResolver::getInstance();
    std::string id;
    {
        TestObject a, b;
        EXPECT_NE(a.getObjectId(), b.getObjectId());
        // Copied because it is needed after `a` is gone.
        id = a.getObjectId();
        EXPECT_EQ(r.getObject(id), nullptr);  // not registered until its builder says so
        r.registerObject(&a);
        r.registerObject(&b);
        EXPECT_EQ(r.getObject(id), &a);
        EXPECT_EQ(r.getObject(b.getObjectId()), &b);
        EXPECT_EQ(r.getObject("nope"), nullptr);
    }
    EXPECT_EQ(r.getObject(id), nullptr);  // destruction unregisters
}

TEST(VorlaxObjectResolver, ConcurrentRegistrationAndLookup) {
    std::atomic<bool> stop{false};
    // The reader looks up an id while the other thread adds and destroys objects. It drops the
    // pointer unused, since the object behind it may be gone by the time the call returns.
    std::thread reader([&] {
        while (!stop.load()) (void)VorlaxObjectResolver::getInstance().getObject("test-1");
    });
    for (int i = 0; i < 200; ++i) {
        TestObject o;
        VorlaxObjectResolver::getInstance().registerObject(&o);
        EXPECT_EQ(VorlaxObjectResolver::getInstance().getObject(o.getObjectId()), &o);
    }
    // Must come before join(), or the reader would loop on and join() would not return.
    stop = true;
    reader.join();
}

// Node bases route the host's list calls to the per-bus calls.
class CountingProcessor : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat& in, AudioBusFormat& out) override {
        // Refuses three or more channels so that the test can see an answer of false travel back
        // through the list call.
        return AudioBusFormat::matchBusFormats(in, out) && in.numberOfChannels < 3;
    }
    bool process(AudioBus& in, AudioBus& out) override {
        out.copyFrom(in);
        ++blocks;
        return true;
    }
    int blocks = 0;
};

class CountingSource : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat& f) override { return f.numberOfChannels == 2; }
    // Writes silence, which the test can tell from the 0.25 left in the buffer by the processor.
    bool produce(AudioBus& bus) override {
        bus.clear();
        return true;
    }
};

class CountingSink : public SingleBusAudioSinkNode {
public:
    bool setBusFormat(AudioBusFormat& f) override { return f.numberOfChannels == 2; }
    // Counts the call and returns true in one expression.
    bool consume(AudioBus&) override { return ++blocks > 0; }
    int blocks = 0;
};

TEST(NodeBases, ListCallsReachTheSingleBusCalls) {
    // The host calls the list forms through the base (a node's own per-bus overrides hide them
    // in the node class).
    CountingProcessor node;
    SingleBusAudioProcessorNode& p = node;
    EXPECT_EQ(p.getObjectType(), "node");
    EXPECT_EQ(p.getNumberOfInputBuses(), 1u);
    EXPECT_EQ(p.getNumberOfOutputBuses(), 1u);
    AudioBusFormatList stereo{{48000, 2, 512}};
    AudioBusFormatList three{{48000, 3, 512}};
    AudioBusFormatList none;
    EXPECT_TRUE(p.setBusFormats(stereo, stereo));
    EXPECT_FALSE(p.setBusFormats(three, three));
    // Without an input bus there is no format to pass to the per-bus call, so the base answers
    // false.
    EXPECT_FALSE(p.setBusFormats(none, stereo));

    AudioBuffer inBuf(2, 8, 48000), outBuf(2, 8, 48000);
    // One marked sample in the last channel and last frame: it arrives only if the whole block is
    // copied.
    inBuf.getWritePointer(1)[7] = 0.25f;
    AudioBusList in{AudioBus(inBuf)}, out{AudioBus(outBuf)}, empty;
    EXPECT_TRUE(p.process(in, out));
    EXPECT_EQ(outBuf.getReadPointer(1)[7], 0.25f);
    EXPECT_FALSE(p.process(empty, out));
    // Still one block: the call with the empty list was turned down before it reached the node.
    EXPECT_EQ(node.blocks, 1);

    CountingSource source;
    SingleBusAudioSourceNode& s = source;
    EXPECT_EQ(s.getNumberOfInputBuses(), 0u);
    // A source has no inputs, so its input list must be empty; a filled one is refused even when
    // the output format is fine. The sink below mirrors this with its output list.
    EXPECT_TRUE(s.setBusFormats(none, stereo));
    EXPECT_FALSE(s.setBusFormats(stereo, stereo));
    EXPECT_TRUE(s.produce(out));
    EXPECT_EQ(outBuf.getReadPointer(1)[7], 0.0f);

    CountingSink sink;
    SingleBusAudioSinkNode& k = sink;
    EXPECT_EQ(k.getNumberOfOutputBuses(), 0u);
    EXPECT_TRUE(k.setBusFormats(stereo, none));
    EXPECT_FALSE(k.setBusFormats(stereo, stereo));
    EXPECT_TRUE(k.consume(in));
    EXPECT_FALSE(k.consume(empty));
}

TEST(Logger, CaptureReadsLinesInOrderAndRestoresTheSink) {
    std::vector<std::string> outer;
    // The new sink refers to `outer`, a local, so the old sink must be put back before the test
    // ends.
    Logger::Sink old = Logger::setSink([&](LogLevel, const std::string& m) { outer.push_back(m); });
    {
        // Takes over as the sink for this block, which is why none of the three lines reach
        // `outer`.
        LogCapture capture;
        Logger::error("first");
        Logger::debug("second");  // a capture sees every level
        Logger::warning("third");
        EXPECT_EQ(capture.messages(LogLevel::Error), std::vector<std::string>{"first"});
        ASSERT_EQ(capture.lines().size(), 3u);
        EXPECT_EQ(capture.lines()[2].message, "third");
        EXPECT_EQ(capture.lines()[1].level, LogLevel::Debug);
    }
    // The capture has been destroyed by now, so this line goes to the sink that was set before it.
    Logger::error("after");
    EXPECT_EQ(outer, std::vector<std::string>{"after"});
    Logger::setSink(std::move(old));
    EXPECT_STREQ(logLevelName(LogLevel::Warning), LOG_LEVEL_WARNING);
}

TEST(Vorlax, TempDirPathIsAPrivateFolderOfTheUser) {
    Result<VXAny> r = Vorlax::getValue("vorlax", "tempDirPath");
    ASSERT_TRUE(r.hasValue()) << r.errorMessage();
    std::string path = r.value().convert<std::string>();
    struct stat st;
    // lstat() doesn't follow a symbolic link, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    // 0700 gives the owner full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(path, "/tmp");
    EXPECT_NE(path, "/tmp/");
    EXPECT_EQ(Vorlax::getValue("vorlax", "tempDirPath").value().convert<std::string>(), path);  // stable
}

TEST(Vorlax, FallsBackToAFreshFolderWhenTheCacheFolderIsUnusable) {
    // A HOME that cannot hold the cache folder: the default comes from mkdtemp, still private.
    char dir[] = "/tmp/vorlax-test-XXXXXX";
    // mkdtemp() writes the final name over the X characters, so `dir` has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string blocker = std::string(dir) + "/file";
    FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);  // a regular file: no folder can go under it
    // Called directly so that a folder is made under the environment just set; the tempDirPath
    // value stays the same between calls.
    std::string path = Vorlax::makePrivateTempDir().value().convert<std::string>();
    // Done before the next ASSERT, which would return on failure and leave the variable set for
    // later tests.
    unsetenv("XDG_CACHE_HOME");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(path.find(blocker), std::string::npos);
    // Cleanup goes from the inside out, because rmdir() removes only empty folders.
    rmdir(path.c_str());
    unlink(blocker.c_str());
    rmdir(dir);
}

TEST(Vorlax, AFolderOfAnotherUserAboveOursIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    // $XDG_CACHE_HOME/vorlax belongs to someone else, open to all: they could swap our folder
    // inside it, so the default comes from mkdtemp instead.
    char dir[] = "/tmp/vorlax-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string theirs = std::string(dir) + "/vorlax";
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    // mkdir() takes the umask away from its mode, for instance 0777 with umask 022 becomes 0755,
    // so the mode is set again here.
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    // Any id other than the test's own, which is 0 at this point, would do.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    setenv("XDG_CACHE_HOME", dir, 1);
    Result<VXAny> r = Vorlax::makePrivateTempDir();
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(r.hasValue()) << r.errorMessage();
    const std::string path = r.value().convert<std::string>();
    // rfind() from position 0 can match at the very start alone, so this asks whether `path`
    // begins with `theirs`.
    EXPECT_EQ(path.rfind(theirs, 0), std::string::npos) << path;
    rmdir(path.c_str());
    // This folder need not exist; the result is ignored.
    rmdir((theirs + "/tmp").c_str());
    rmdir(theirs.c_str());
    rmdir(dir);
}

TEST(Vorlax, HostSideSetterCanAnswerErrorOrNothing) {
    // The stored value is a whole Result, so the host can hand out an error or an empty answer as
    // well as a value.
    Vorlax::setValue("vorlax", "tempDirPath", Result<VXAny>::failure("no folder"));
    EXPECT_EQ(Vorlax::getValue("vorlax", "tempDirPath").errorMessage(), "no folder");
    Vorlax::setValue("vorlax", "tempDirPath", Result<VXAny>::valueless());
    Result<VXAny> none = Vorlax::getValue("vorlax", "tempDirPath");
    // A third state beside success and failure: there is no value, yet no error either.
    EXPECT_TRUE(none.isValueless());
    EXPECT_FALSE(none.hasError());
    // A node that takes the value of such an answer gets the text it passes on to its creator.
    try {
        (void)none.value();
        ADD_FAILURE() << "value() of a valueless answer did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Result does not contain a value, operation failed.");
    }
    Vorlax::setValue("vorlax", "tempDirPath", Result<VXAny>::success(VXAny("/somewhere")));
    EXPECT_EQ(Vorlax::getValue("vorlax", "tempDirPath").value().convert<std::string>(), "/somewhere");
    // Host values are shared by the whole process, so the default has to come back for the tests
    // that follow.
    Vorlax::resetValue("vorlax", "tempDirPath");
    EXPECT_TRUE(Vorlax::getValue("vorlax", "tempDirPath").hasValue());
    EXPECT_EQ(Vorlax::getValue("vorlax", "nope").errorMessage(), "Unknown host value 'nope' of object 'vorlax'.");
}

// The least an extension must provide. The manager tests tell instances apart by name, and no
// nodes are asked of it, so its factory is null.
class FakeExtension : public Extension {
public:
    explicit FakeExtension(std::string name) : name_(std::move(name)) {}
    Result<void> initialize(const VXAnyMap&) override { return {}; }
    std::string getName() const override { return name_; }
    std::string getDescription() const override { return "fake"; }
    std::shared_ptr<NodeFactory> getNodeFactory() override { return nullptr; }

private:
    std::string name_;
};

TEST(ExtensionManager, KeepsRegistrationsInOrderWithDuplicates) {
    ExtensionManager& m = ExtensionManager::getInstance();
    // The manager is a singleton that may hold extensions already, so the positions and counts
    // below are relative to this.
    const size_t before = m.getExtensionCount();
    auto a = std::make_shared<FakeExtension>("A");
    auto b = std::make_shared<FakeExtension>("B");
    EXPECT_TRUE(m.registerExtension(a).isSuccess());
    EXPECT_TRUE(m.registerExtension(b).isSuccess());
    EXPECT_TRUE(m.registerExtension(a).isSuccess());  // the same object again is kept again
    EXPECT_TRUE(m.registerExtension(nullptr).hasError());
    auto all = m.getExtensions();
    // Three, not four: the null registration was refused and added nothing.
    ASSERT_EQ(all.size(), before + 3);
    EXPECT_EQ(all[before], a);
    EXPECT_EQ(all[before + 1], b);
    EXPECT_EQ(all[before + 2], a);
    EXPECT_EQ(m.findExtension("B"), b);
    // Registering an extension with the manager also makes it known to the object resolver.
    EXPECT_EQ(VorlaxObjectResolver::getInstance().getObject(b->getObjectId()), b.get());
    EXPECT_TRUE(b->deinitialize().isSuccess());

    // The hook can veto a registration: its exception reaches the caller, and the unchanged count
    // below shows that the extension was not kept.
    m.setRegistrationHook([](const Extension&) { throw std::runtime_error("refused"); });
    EXPECT_THROW(m.registerExtension(std::make_shared<FakeExtension>("C")), std::runtime_error);
    // Removed again, or each later registration in this process would be refused.
    m.setRegistrationHook(nullptr);
    EXPECT_EQ(m.getExtensionCount(), before + 3);
    // A library that cannot be loaded gives an error Result, whereas a refusing hook throws.
    EXPECT_TRUE(m.loadExtension("/nonexistent/libNope.so").hasError());
}

class OneTypeFactory : public NodeFactory {
public:
    OneTypeFactory() {
        NodeTypeInfo info;
        info.nodeNamespace = "Test";
        info.typeName = "Pass";
        info.displayName = "Pass Through";
        // The creation function returns a bare pointer, which createNode() passes on in a
        // unique_ptr. The "fail" key lets a test make creation throw.
        registerNode(info, NodeCreationFunction([](const VXAnyMap& m) -> Node* {
                         if (m.hasKey("fail")) throw std::runtime_error("asked to fail");
                         return new CountingProcessor();
                     }));
    }
    std::string getNodeTypePrefix() const override { return "Test"; }
};

TEST(NodeFactory, CreatesByFullOrBareNameAndPassesConstructorErrors) {
    OneTypeFactory f;
    ASSERT_EQ(f.getNodeTypes().size(), 1u);
    std::unique_ptr<Node> a = f.createNode("Test.Pass", VXAnyMap{});
    std::unique_ptr<Node> b = f.createNode("Pass", VXAnyMap{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getDisplayName(), "Pass Through");
    // Nodes from the factory are registered with the resolver, unlike objects built directly,
    // which have to be registered by hand.
    EXPECT_EQ(VorlaxObjectResolver::getInstance().getObject(a->getObjectId()), a.get());
    EXPECT_NE(dynamic_cast<SingleBusAudioProcessorNode*>(a.get()), nullptr);
    EXPECT_THROW(f.createNode("Test.Nope", VXAnyMap{}), std::invalid_argument);
    // The exception keeps its own type on the way out, so a caller can tell a failed creation from
    // an unknown type, which is invalid_argument.
    EXPECT_THROW(f.createNode("Pass", VXAnyMap{{"fail", true}}), std::runtime_error);
    // An empty creation function is refused at registration, not later when a node is asked for.
    EXPECT_THROW(f.registerNode(NodeTypeInfo{}, NodeCreationFunction()), std::invalid_argument);
}

TEST(Json, WritesHostValuesInMapOrder) {
    VXAnyMap record;
    record.set("type", PROPERTY_TYPE_FLOAT)
        .set("readOnly", false)
        .set("min", 0.03125f)
        .set("max", 2.0)
        .set("default", 0.1f)
        .set("count", 3)
        .set("big", std::numeric_limits<uint64_t>::max())
        .set("nan", std::numeric_limits<float>::quiet_NaN())
        .set("text", "a\"b\\c\n\x01")
        .set("list", std::vector<std::string>{"Music"})
        .set("empty", VXAnyMap{})
        .set("callable", VXAny(PlainGetter([] { return VXAny(); })));
    EXPECT_EQ(toJson(record, 0),
              "{\"type\":\"float\",\"readOnly\":false,\"min\":0.03125,\"max\":2,\"default\":0.1,\"count\":3,"
              "\"big\":18446744073709551615,\"nan\":null,\"text\":\"a\\\"b\\\\c\\n\\u0001\",\"list\":[\"Music\"],"
              "\"empty\":{},\"callable\":null}");
    // A positive indent puts each entry on its own line, two spaces deeper per level.
    EXPECT_EQ(toJson(VXAnyMap{{"a", VXAny(VXAnyList{VXAny(1), VXAny(true)})}}, 2),
              "{\n  \"a\": [\n    1,\n    true\n  ]\n}");
}

}  // namespace
