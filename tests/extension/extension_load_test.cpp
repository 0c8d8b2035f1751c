// A test host that loads the real extension library with dlopen, as a host program does.
// Loading registers for the life of the process, so each test needs a process of its own
// (ctest runs every test case separately); a test that finds the library already loaded skips.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cxxabi.h>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "vorlax/VorlaxSDK.h"

namespace {

using namespace vorlax;

const char* const kRegistrationOrder[] = {
    "AdvancedAudioPlayer", "QuantizedAudioPlayer", "AEC",     "AutomaticVocalPitchCorrection",
    "Bitcrusher",          "Compressor",           "Echo",    "Flanger",
    "Gate",                "GuitarDistortion",     "Filter",  "PitchShift",
    "Reverb",              "Roll",                 "ThreeBandEQ", "Whoosh",
};

std::string extensionPath() { return testsupport::binDir() + "/libOrvaneExtension.so"; }

bool alreadyLoaded() { return dlopen(extensionPath().c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr; }

#define REQUIRE_FRESH_PROCESS() \
    if (alreadyLoaded()) GTEST_SKIP() << "the extension is already loaded in this process; run tests one by one"

void callEntry(const char* name) {
    void* handle = dlopen(extensionPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto entry = reinterpret_cast<void (*)()>(dlsym(handle, name));
    ASSERT_NE(entry, nullptr) << name;
    entry();
}

TEST(ExtensionLoad, RegistersExactlyOneOrvaneExtension) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    ASSERT_EQ(manager.getExtensionCount(), 0u);
    Result<size_t> loaded = manager.loadExtension(extensionPath());
    ASSERT_TRUE(loaded.hasValue()) << loaded.errorMessage();
    EXPECT_EQ(loaded.value(), 1u);
    ASSERT_EQ(manager.getExtensionCount(), 1u);

    std::shared_ptr<Extension> ext = manager.getExtensions()[0];
    EXPECT_EQ(ext->getName(), "Orvane");
    EXPECT_EQ(ext->getDescription(),
              "Integration with the Orvane audio library providing high-performance DSP nodes and effects.");
    EXPECT_EQ(ext->getObjectType(), "extension");
    // Host types keep one identity across the library boundary.
    EXPECT_NE(dynamic_cast<VorlaxObject*>(ext.get()), nullptr);
    EXPECT_EQ(VorlaxObjectResolver::getInstance().getObject(ext->getObjectId()), ext.get());
    EXPECT_TRUE(ext->initialize(VXAnyMap{}).isSuccess());
    EXPECT_TRUE(ext->initialize(VXAnyMap{{"anything", VXAny(1)}}).isSuccess());
    EXPECT_TRUE(ext->deinitialize().isSuccess());
    EXPECT_TRUE(ext->deinitialize().isSuccess());
    // The extension object falls back on the host's property calls.
    EXPECT_TRUE(ext->getValue("nope").hasError());

    // Loading again adds nothing.
    EXPECT_EQ(manager.loadExtension(extensionPath()).value(), 0u);
    EXPECT_EQ(manager.getExtensionCount(), 1u);
}

TEST(ExtensionLoad, FactoriesAreNewEachTimeAndRegisterTheTableInOrder) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    ASSERT_TRUE(manager.loadExtension(extensionPath()).hasValue());
    std::shared_ptr<Extension> ext = manager.findExtension("Orvane");
    ASSERT_NE(ext, nullptr);
    std::shared_ptr<NodeFactory> a = ext->getNodeFactory();
    std::shared_ptr<NodeFactory> b = ext->getNodeFactory();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getNodeTypePrefix(), "Orvane");
    EXPECT_EQ(b->getNodeTypePrefix(), ext->getName());

    std::vector<NodeTypeInfo> types = a->getNodeTypes();
    ASSERT_EQ(types.size(), b->getNodeTypes().size());
    // Every registered type is one of the table's, in the table's order, in the factory's
    // namespace; the delay and analyser types are never registered.
    size_t next = 0;
    for (const NodeTypeInfo& t : types) {
        EXPECT_EQ(t.nodeNamespace, a->getNodeTypePrefix());
        EXPECT_NE(t.typeName, "Delay");
        EXPECT_NE(t.typeName, "Analyzer");
        while (next < std::size(kRegistrationOrder) && t.typeName != kRegistrationOrder[next]) ++next;
        ASSERT_LT(next, std::size(kRegistrationOrder)) << t.typeName << " is out of order or unknown";
        ++next;
    }
    EXPECT_THROW(a->createNode("Orvane.Delay", VXAnyMap{}), std::invalid_argument);
}

// Every one of the sixteen types exists: the factory's list is the table, exactly, in order, and
// each type creates a node of its own name.
TEST(ExtensionLoad, FactoryListsAllSixteenTypesInOrder) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    ASSERT_TRUE(manager.loadExtension(extensionPath()).hasValue());
    std::shared_ptr<NodeFactory> factory = manager.findExtension("Orvane")->getNodeFactory();
    std::vector<std::string> names;
    for (const NodeTypeInfo& t : factory->getNodeTypes()) names.push_back(t.typeName);
    EXPECT_EQ(names, std::vector<std::string>(std::begin(kRegistrationOrder), std::end(kRegistrationOrder)));
    ASSERT_EQ(names.size(), 16u);
    for (const std::string& name : names) {
        std::unique_ptr<Node> node = factory->createNode("Orvane." + name, VXAnyMap());
        ASSERT_NE(node, nullptr) << name;
        const Node& created = *node;
        std::unique_ptr<char, void (*)(void*)> symbol(
            abi::__cxa_demangle(typeid(created).name(), nullptr, nullptr, nullptr), std::free);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(std::string(symbol.get()), "vorlax::extensions::orvane::" + name + "Node");
    }
}

TEST(ExtensionLoad, LoaderFunctionRegistersAgainAndTheEmptyEntriesDoNot) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    ASSERT_TRUE(manager.loadExtension(extensionPath()).hasValue());
    ASSERT_EQ(manager.getExtensionCount(), 1u);
    callEntry("vx_extension_load");
    callEntry("vx_extension_anchor_VorlaxOrvane");
    EXPECT_EQ(manager.getExtensionCount(), 1u);
    callEntry("VXOrvaneExtension_loadExtension");
    EXPECT_EQ(manager.getExtensionCount(), 2u);
    callEntry("VXOrvaneExtension_loadExtension");
    auto all = manager.getExtensions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_NE(all[0], all[1]);  // a new object each time
    for (const auto& e : all) EXPECT_EQ(e->getName(), "Orvane");
}

TEST(ExtensionLoad, RegistrationFailureAtLoadIsLoggedNotFatal) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    manager.setRegistrationHook([](const Extension&) { throw std::runtime_error("host refused"); });
    LogCapture capture;
    // Without the registrar's catch the exception would leave a static initialiser inside
    // dlopen and end the process.
    Result<size_t> loaded = manager.loadExtension(extensionPath());
    ASSERT_TRUE(loaded.hasValue()) << loaded.errorMessage();
    EXPECT_EQ(loaded.value(), 0u);
    EXPECT_EQ(capture.messages(LogLevel::Error),
              std::vector<std::string>{"[OrvaneExtension] Registration at load failed: host refused"});
    // The loader function lets the exception through to its caller.
    void* handle = dlopen(extensionPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto loader = reinterpret_cast<void (*)()>(dlsym(handle, "VXOrvaneExtension_loadExtension"));
    ASSERT_NE(loader, nullptr);
    EXPECT_THROW(loader(), std::runtime_error);
    manager.setRegistrationHook(nullptr);
    loader();
    EXPECT_EQ(manager.getExtensionCount(), 1u);
}

TEST(ExtensionLoad, AFactoryAskedForDuringRegistrationHasEveryType) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    // A host may build a factory as soon as the extension registers, still inside dlopen: the
    // node units are initialised before the extension unit registers.
    std::vector<std::string> during;
    manager.setRegistrationHook([&](const Extension& e) {
        for (const NodeTypeInfo& t : const_cast<Extension&>(e).getNodeFactory()->getNodeTypes())
            during.push_back(t.getFQTypeName());
    });
    Result<size_t> loaded = manager.loadExtension(extensionPath());
    manager.setRegistrationHook(nullptr);
    ASSERT_TRUE(loaded.hasValue()) << loaded.errorMessage();
    ASSERT_EQ(loaded.value(), 1u);
    std::vector<std::string> after;
    for (const NodeTypeInfo& t : manager.getExtensions()[0]->getNodeFactory()->getNodeTypes())
        after.push_back(t.getFQTypeName());
    EXPECT_EQ(during, after);
}

TEST(ExtensionLoad, EveryNodeClassInTheLibraryIsRegistered) {
    REQUIRE_FRESH_PROCESS();
    ExtensionManager& manager = ExtensionManager::getInstance();
    ASSERT_TRUE(manager.loadExtension(extensionPath()).hasValue());
    std::set<std::string> registered;
    for (const NodeTypeInfo& t : manager.getExtensions()[0]->getNodeFactory()->getNodeTypes())
        registered.insert(t.typeName);
    void* handle = dlopen(extensionPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // The schema builder of a table class that the library holds, by its exported name:
    // vorlax::extensions::orvane::<Type>Node::getNodeTypeInfo().
    for (const char* type : kRegistrationOrder) {
        const std::string cls = std::string(type) + "Node";
        const std::string symbol =
            "_ZN6vorlax10extensions6orvane" + std::to_string(cls.size()) + cls + "15getNodeTypeInfoEv";
        if (dlsym(handle, symbol.c_str())) {
            EXPECT_EQ(registered.count(type), 1u) << cls << " is in the library but not in the factory's table";
        }
    }
}

// The public classes a program builds itself are exported although the factory leaves them out.
TEST(ExtensionLoad, NodeClassesOutsideTheFactoryAreExported) {
    REQUIRE_FRESH_PROCESS();
    ASSERT_TRUE(ExtensionManager::getInstance().loadExtension(extensionPath()).hasValue());
    void* handle = dlopen(extensionPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    for (const char* cls : {"DelayNode"}) {
        const std::string name(cls);
        const std::string prefix = "_ZN6vorlax10extensions6orvane" + std::to_string(name.size()) + name;
        EXPECT_NE(dlsym(handle, (prefix + "15getNodeTypeInfoEv").c_str()), nullptr) << cls;
        EXPECT_NE(dlsym(handle, (prefix + "C1ERKNS_8VXAnyMapE").c_str()), nullptr) << cls << " constructor";
        EXPECT_NE(dlsym(handle, ("_ZTVN6vorlax10extensions6orvane" + std::to_string(name.size()) + name + "E").c_str()),
                  nullptr)
            << cls << " vtable";
    }
}

// ---- the library file -----------------------------------------------------------------------

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : name;
}

// True for a symbol of a public node class: a member, vtable, typeinfo or thunk of
// vorlax::extensions::orvane::<Name>Node.
bool isNodeClassSymbol(const std::string& mangled) {
    std::string s = demangle(mangled);
    for (const char* prefix : {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
                               "non-virtual thunk to ", "virtual thunk to "})
        if (s.rfind(prefix, 0) == 0) s = s.substr(std::string(prefix).size());
    const std::string ns = "vorlax::extensions::orvane::";
    if (s.rfind(ns, 0) != 0) return false;
    std::string cls = s.substr(ns.size());
    cls = cls.substr(0, cls.find_first_of(":(< "));
    return cls.size() > 4 && cls.compare(cls.size() - 4, 4, "Node") == 0;
}

TEST(ExtensionLibrary, IsNodeleteAndExportsOnlyTheEntryPointsAndNodeClasses) {
    REQUIRE_TOOL("readelf");
    const std::string lib = testsupport::shellQuote(extensionPath());
    int status = 0;
    std::string dynamic = testsupport::capture("readelf -d -W " + lib, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(dynamic.find("NODELETE"), std::string::npos) << dynamic;

    // Defined, non-local dynamic symbols: Ndx is not UND and the binding is GLOBAL or WEAK.
    std::string syms = testsupport::capture(
        "readelf --dyn-syms -W " + lib + " | awk '$7 != \"UND\" && ($5 == \"GLOBAL\" || $5 == \"WEAK\") {print $8}'",
        &status);
    ASSERT_EQ(status, 0);
    std::set<std::string> entries, exported;
    std::istringstream in(syms);
    for (std::string name; in >> name;) {
        name = name.substr(0, name.find('@'));
        exported.insert(name);
        if (name == "vx_extension_load" || name == "vx_extension_anchor_VorlaxOrvane" ||
            name == "VXOrvaneExtension_loadExtension") {
            entries.insert(name);
            continue;
        }
        EXPECT_TRUE(isNodeClassSymbol(name)) << "unexpected export " << name << " (" << demangle(name) << ")";
    }
    EXPECT_EQ(entries.size(), 3u) << syms;
    // The classes a program builds itself, outside the factory, are exported with what it calls.
    for (const char* symbol : {
             "_ZN6vorlax10extensions6orvane12AnalyzerNodeC1Eji",                      // (unsigned, int)
             "_ZN6vorlax10extensions6orvane12AnalyzerNodeD0Ev",                       // deleting destructor
             "_ZTVN6vorlax10extensions6orvane12AnalyzerNodeE",                        // vtable
             "_ZN6vorlax10extensions6orvane12AnalyzerNode11makeResultsEffffbfbbb",
             "_ZNK6vorlax10extensions6orvane12AnalyzerNode6Result8toStringB5cxx11Ev",
         })
        EXPECT_EQ(exported.count(symbol), 1u) << demangle(symbol) << " is not exported";
}

// ---- vxrun ----------------------------------------------------------------------------------

std::string vxrun() { return testsupport::shellQuote(testsupport::binDir() + "/vxrun"); }

TEST(Vxrun, TypesListsTheFactoryTypesInOrder) {
    REQUIRE_FRESH_PROCESS();
    ASSERT_TRUE(ExtensionManager::getInstance().loadExtension(extensionPath()).hasValue());
    std::string expected;
    for (const NodeTypeInfo& t : ExtensionManager::getInstance().getExtensions()[0]->getNodeFactory()->getNodeTypes())
        expected += t.getFQTypeName() + "\n";

    int status = -1;
    EXPECT_EQ(testsupport::capture(vxrun() + " types", &status), expected);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::capture(vxrun() + " --extension " + testsupport::shellQuote(extensionPath()) + " types",
                                   &status),
              expected);
    EXPECT_EQ(status, 0);
    // vxrun links the library it is built with (for the nodes it builds itself); another copy
    // named by --extension shows its own types only, not those of both.
    testsupport::TempDir dir;
    ASSERT_EQ(testsupport::run("cp " + testsupport::shellQuote(extensionPath()) + " " + dir.file("copy.so")), 0);
    EXPECT_EQ(testsupport::capture(vxrun() + " --extension " + dir.file("copy.so") + " types", &status), expected);
    EXPECT_EQ(status, 0);

    // Every listed type prints a JSON schema that names it.
    for (const NodeTypeInfo& t : ExtensionManager::getInstance().getExtensions()[0]->getNodeFactory()->getNodeTypes()) {
        std::string check = vxrun() + " schema " + t.getFQTypeName() + " | " + testsupport::python() +
                            " -c 'import json,sys; d=json.load(sys.stdin); sys.exit(d[\"type\"] != sys.argv[1])' " +
                            t.getFQTypeName();
        EXPECT_EQ(testsupport::run(check), 0) << t.getFQTypeName();
    }
}

TEST(Vxrun, FailuresHaveExitCodes) {
    EXPECT_EQ(testsupport::run(vxrun() + " schema Orvane.NoSuchType 2>/dev/null"), 1);
    EXPECT_EQ(testsupport::run(vxrun() + " schema 2>/dev/null"), 2);
    EXPECT_EQ(testsupport::run(vxrun() + " frobnicate 2>/dev/null"), 2);
    EXPECT_EQ(testsupport::run(vxrun() + " --extension /nonexistent/lib.so types 2>/dev/null"), 1);
    // A bare name is a file of the current folder, not a search of the library path.
    EXPECT_EQ(testsupport::run("cd / && LD_LIBRARY_PATH=" + testsupport::shellQuote(testsupport::binDir()) + " " +
                               vxrun() + " --extension libOrvaneExtension.so types 2>/dev/null"),
              1);
    EXPECT_EQ(testsupport::run("cd " + testsupport::shellQuote(testsupport::binDir()) + " && " + vxrun() +
                               " --extension libOrvaneExtension.so types >/dev/null"),
              0);
    EXPECT_EQ(testsupport::run(vxrun() + " 2>/dev/null"), 2);
    EXPECT_EQ(testsupport::run(vxrun() + " --help >/dev/null"), 0);
}

}  // namespace
