/*
 * Keeps an object's properties, actions and configuration items in lists under one mutex, and runs
 * their callables on request. Registration checks the callables and refuses duplicates, so the
 * calls made later can rely on what they find. A call looks up its entry by name under the lock,
 * copies the callable, releases the lock and only then runs it. The resolver at the end maps ids
 * to objects under a mutex of its own; the destructor takes an object out of it.
 */
#include "vorlax/VorlaxObject.h"

#include <stdexcept>

#include "vorlax/Vocabulary.h"

namespace vorlax {

namespace {

// Shared by all object types, so the numbers don't restart per type: a "node" made first is
// "node-1", an "extension" made next is "extension-2". Relaxed order is enough because only the
// uniqueness of the number matters.
std::atomic<uint64_t> nextObjectNumber{1};

// Missing key, other type and false all mean "not read-only" here.
bool recordSaysReadOnly(const VXAnyMap& record) {
    const VXAny* v = record.find(PROPERTY_FIELD_READ_ONLY);
    const bool* b = v ? v->tryGet<bool>() : nullptr;
    return b && *b;
}

}  // namespace

VorlaxObject::VorlaxObject(const std::string& objectType)
    : objectType_(objectType),
      objectId_(objectType + "-" + std::to_string(nextObjectNumber.fetch_add(1, std::memory_order_relaxed))) {}

// Runs for objects that were never registered as well; the resolver then finds no entry and does
// nothing. The id it needs is still alive, as members are destroyed after this body.
VorlaxObject::~VorlaxObject() { VorlaxObjectResolver::getInstance().unregisterObject(this); }

// The caller must hold mutex_, and must not use the pointer after releasing it: a later
// registration may move the vector's elements.
const VorlaxObject::Property* VorlaxObject::findProperty(const std::string& name) const {
    for (const Property& p : properties_)
        if (p.name == name) return &p;
    return nullptr;
}

// The setter runs without the lock, so it may call back into this object without deadlock. In
// turn, two threads may run the same setter at once, and a setter that touches shared state has to
// guard it.
Result<void> VorlaxObject::setValue(const std::string& name, const VXAny& value) {
    VXAny setter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Property* p = findProperty(name);
        if (!p) return Result<void>::failure("Property '" + name + "' not found.");
        if (p->readOnly) return Result<void>::failure("Property '" + name + "' is read-only.");
        setter = p->setter;
    }
    // Past the read-only check the setter is one of two kinds and not empty, as registerProperty
    // ensured; when it is not a ResultSetter, the PlainSetter below can be used without a test.
    if (const ResultSetter* f = setter.tryGet<ResultSetter>()) return (*f)(value);
    (*setter.tryGet<PlainSetter>())(value);
    return Result<void>::success();
}

Result<VXAny> VorlaxObject::getValue(const std::string& name) const {
    VXAny getter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Property* p = findProperty(name);
        if (!p) return Result<VXAny>::failure("Property '" + name + "' not found.");
        getter = p->getter;
    }
    // Registration admitted only these two kinds of getter, so the second needs no null check.
    if (const ResultGetter* f = getter.tryGet<ResultGetter>()) return (*f)();
    return Result<VXAny>::success((*getter.tryGet<PlainGetter>())());
}

Result<VXAny> VorlaxObject::callAction(const std::string& name, const VXAnyMap& parameters) {
    ActionHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Action& a : actions_) {
            if (a.name == name) {
                handler = a.handler;
                break;
            }
        }
    }
    // Registered handlers are never empty, so an empty one here means that no action had that
    // name.
    if (!handler) return Result<VXAny>::failure("Action '" + name + "' not found.");
    return handler(parameters);
}

void VorlaxObject::registerProperty(const std::string& name, const VXAnyMap& record, const VXAny& getter,
                                    const VXAny& setter) {
    // Holding the right type is not enough: an empty callable of that type is refused too, as
    // getValue would call it untested.
    const bool getterOk = (getter.holds<ResultGetter>() && *getter.tryGet<ResultGetter>()) ||
                          (getter.holds<PlainGetter>() && *getter.tryGet<PlainGetter>());
    if (!getterOk)
        throw std::invalid_argument("Property '" + name + "': the getter must be a ResultGetter or a PlainGetter, not " +
                                    getter.typeName() + ".");
    // Three forms count as "no setter": an empty VXAny, an empty ResultSetter and an empty
    // PlainSetter. All are stored as an empty VXAny below.
    const bool setterEmpty = setter.empty() || (setter.holds<ResultSetter>() && !*setter.tryGet<ResultSetter>()) ||
                             (setter.holds<PlainSetter>() && !*setter.tryGet<PlainSetter>());
    if (!setterEmpty && !setter.holds<ResultSetter>() && !setter.holds<PlainSetter>())
        throw std::invalid_argument("Property '" + name +
                                    "': the setter must be a ResultSetter, a PlainSetter or empty, not " +
                                    setter.typeName() + ".");
    // The duplicate check and the insertion share one lock, so two threads can't both add the same
    // name. A throw leaves the list as it was.
    std::lock_guard<std::mutex> lock(mutex_);
    if (findProperty(name)) throw std::invalid_argument("Property '" + name + "' is already registered.");
    // With a setter and "readOnly" true in the record, the setter is kept but setValue refuses
    // before reaching it.
    properties_.push_back(
        {name, record, getter, setterEmpty ? VXAny() : setter, setterEmpty || recordSaysReadOnly(record)});
}

void VorlaxObject::registerAction(const std::string& name, const VXAnyMap& record, const VXAny& handler) {
    // Null when the VXAny holds another type; the second test catches an ActionHandler that is
    // empty.
    const ActionHandler* f = handler.tryGet<ActionHandler>();
    if (!f || !*f)
        throw std::invalid_argument("Action '" + name + "': the handler must be an ActionHandler, not " +
                                    handler.typeName() + ".");
    registerAction(name, record, *f);
}

void VorlaxObject::registerAction(const std::string& name, const VXAnyMap& record, ActionHandler handler) {
    // Repeated here because callers may use this overload directly. callAction relies on it to
    // tell a missing action from a found one.
    if (!handler) throw std::invalid_argument("Action '" + name + "': the handler is empty.");
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Action& a : actions_)
        if (a.name == name) throw std::invalid_argument("Action '" + name + "' is already registered.");
    actions_.push_back({name, record, std::move(handler)});
}

void VorlaxObject::registerConfiguration(const std::string& name, const VXAnyMap& record, const VXAny& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Configuration& c : configuration_)
        if (c.name == name) throw std::invalid_argument("Configuration item '" + name + "' is already registered.");
    // The value is stored beside the record and not compared with it, whatever type or limits the
    // record states.
    configuration_.push_back({name, record, value});
}

std::vector<std::string> VorlaxObject::getPropertyNames() const {
    // The names are copied under the lock, so the list is a snapshot that later registrations
    // don't change.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Property& p : properties_) out.push_back(p.name);
    return out;
}

std::vector<std::string> VorlaxObject::getActionNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Action& a : actions_) out.push_back(a.name);
    return out;
}

std::vector<std::string> VorlaxObject::getConfigurationNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Configuration& c : configuration_) out.push_back(c.name);
    return out;
}

bool VorlaxObject::hasProperty(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findProperty(name) != nullptr;
}

bool VorlaxObject::isPropertyReadOnly(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Property* p = findProperty(name);
    return p && p->readOnly;
}

Result<VXAny> VorlaxObject::getPropertyRecord(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers a copy of the record, which stays usable after the lock is gone.
    if (const Property* p = findProperty(name)) return Result<VXAny>::success(VXAny(p->record));
    return Result<VXAny>::failure("Property '" + name + "' not found.");
}

Result<VXAny> VorlaxObject::getActionRecord(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Action& a : actions_)
        if (a.name == name) return Result<VXAny>::success(VXAny(a.record));
    return Result<VXAny>::failure("Action '" + name + "' not found.");
}

Result<VXAny> VorlaxObject::getConfigurationRecord(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Configuration& c : configuration_)
        if (c.name == name) return Result<VXAny>::success(VXAny(c.record));
    return Result<VXAny>::failure("Configuration item '" + name + "' not found.");
}

Result<VXAny> VorlaxObject::getConfigurationValue(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Configuration& c : configuration_)
        if (c.name == name) return Result<VXAny>::success(c.value);
    return Result<VXAny>::failure("Configuration item '" + name + "' not found.");
}

// ---------------------------------------------------------------------------------------------

VorlaxObjectResolver& VorlaxObjectResolver::getInstance() {
    // Never destroyed: objects that outlive static destruction may still unregister.
    static VorlaxObjectResolver* instance = new VorlaxObjectResolver();
    return *instance;
}

void VorlaxObjectResolver::registerObject(VorlaxObject* object) {
    if (!object) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing entry alone, so the first object registered under an id stays.
    objects_.emplace(object->getObjectId(), object);
}

void VorlaxObjectResolver::unregisterObject(const VorlaxObject* object) {
    if (!object) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(object->getObjectId());
    // Compares the pointer as well as the id, so that an object can remove only its own entry.
    if (it != objects_.end() && it->second == object) objects_.erase(it);
}

VorlaxObject* VorlaxObjectResolver::getObject(const std::string& objectId) const {
    // Covers the lookup only; the object itself is not locked or kept alive once the pointer is
    // returned.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(objectId);
    return it == objects_.end() ? nullptr : it->second;
}

size_t VorlaxObjectResolver::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_.size();
}

}  // namespace vorlax
