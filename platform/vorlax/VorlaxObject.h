#pragma once
// The host's object base: an object type, an object id, and the properties, actions and
// configuration items an object registers with the host.
//
// Registration normally happens in the constructor of the derived class; after that the host
// calls setValue, getValue and callAction from any thread (never the audio thread: a mutex
// guards the tables, and each call copies the callable it runs, outside the lock).
// Exceptions thrown by a registered callable (a conversion error of a setter, say) pass through
// setValue, getValue and callAction unchanged; those calls answer error Results only for their
// own conditions, with these texts:
//   "Property '<name>' not found."   "Property '<name>' is read-only."
//   "Action '<name>' not found."     "Configuration item '<name>' not found."
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorlax/Callables.h"
#include "vorlax/Export.h"
#include "vorlax/Result.h"
#include "vorlax/VXAny.h"

namespace vorlax {

class VORLAX_API VorlaxObject {
public:
    // `objectType` names the kind of object ("extension", "node", ...). The object gets a
    // process-unique id (objectType + "-" + a number); it is not yet known to
    // VorlaxObjectResolver: whoever finishes building it registers it (NodeFactory::createNode
    // and ExtensionManager::registerExtension do).
    explicit VorlaxObject(const std::string& objectType);
    // Removes the object from VorlaxObjectResolver if it is registered there.
    virtual ~VorlaxObject();
    VorlaxObject(const VorlaxObject&) = delete;
    VorlaxObject& operator=(const VorlaxObject&) = delete;

    // Writes a property through its setter. A read-only property (registered with an empty
    // setter, or whose record says "readOnly" true) refuses with an error Result and calls
    // nothing. A Result setter's own answer is passed on; a plain setter gives success.
    virtual Result<void> setValue(const std::string& name, const VXAny& value);
    // Reads a property through its getter (a plain getter's value comes back as success).
    virtual Result<VXAny> getValue(const std::string& name) const;
    // Runs an action's handler with `parameters` and answers what it answers.
    virtual Result<VXAny> callAction(const std::string& name, const VXAnyMap& parameters);

    const std::string& getObjectType() const { return objectType_; }
    const std::string& getObjectId() const { return objectId_; }

    // `getter` must hold a ResultGetter or a PlainGetter; `setter` a ResultSetter, a
    // PlainSetter, or nothing (read-only). Anything else, or a name registered before, throws
    // std::invalid_argument. The record is kept as given (a copy).
    void registerProperty(const std::string& name, const VXAnyMap& record, const VXAny& getter, const VXAny& setter);
    // `handler` must hold an ActionHandler; otherwise, or for a name registered before, throws
    // std::invalid_argument.
    void registerAction(const std::string& name, const VXAnyMap& record, const VXAny& handler);
    void registerAction(const std::string& name, const VXAnyMap& record, ActionHandler handler);
    // Keeps a configuration item's record and value; a second registration of a name throws
    // std::invalid_argument.
    void registerConfiguration(const std::string& name, const VXAnyMap& record, const VXAny& value);

    // Introspection for hosts and tests, in registration order.
    std::vector<std::string> getPropertyNames() const;
    std::vector<std::string> getActionNames() const;
    std::vector<std::string> getConfigurationNames() const;
    bool hasProperty(const std::string& name) const;
    bool isPropertyReadOnly(const std::string& name) const;
    // The record given at registration; an error Result for an unknown name.
    Result<VXAny> getPropertyRecord(const std::string& name) const;
    Result<VXAny> getActionRecord(const std::string& name) const;
    Result<VXAny> getConfigurationRecord(const std::string& name) const;
    // The value given to registerConfiguration.
    Result<VXAny> getConfigurationValue(const std::string& name) const;

private:
    struct Property {
        std::string name;
        VXAnyMap record;
        VXAny getter;
        VXAny setter;
        bool readOnly;
    };
    struct Action {
        std::string name;
        VXAnyMap record;
        ActionHandler handler;
    };
    struct Configuration {
        std::string name;
        VXAnyMap record;
        VXAny value;
    };
    const Property* findProperty(const std::string& name) const;

    std::string objectType_;
    std::string objectId_;
    mutable std::mutex mutex_;
    std::vector<Property> properties_;
    std::vector<Action> actions_;
    std::vector<Configuration> configuration_;
};

// Process-wide table from object id to object. Registration, removal and lookup take a mutex;
// a pointer answered by getObject is valid only while its owner keeps the object alive (the
// resolver owns nothing).
class VORLAX_API VorlaxObjectResolver {
public:
    static VorlaxObjectResolver& getInstance();

    // Makes `object` findable under its id (a second registration changes nothing).
    void registerObject(VorlaxObject* object);
    void unregisterObject(const VorlaxObject* object);
    // The object registered under `objectId`, or null.
    VorlaxObject* getObject(const std::string& objectId) const;
    size_t size() const;

private:
    VorlaxObjectResolver() = default;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, VorlaxObject*> objects_;
};

}  // namespace vorlax
