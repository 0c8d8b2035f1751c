#pragma once
// The callable forms an object registers with the host. Each is carried in a VXAny as exactly
// the std::function type below: wrap a lambda in the type before putting it into a VXAny
// (VXAny(ResultGetter([this] { ... }))), since a VXAny holding a bare lambda is none of them.
#include <functional>

#include "vorlax/Result.h"
#include "vorlax/VXAny.h"

namespace vorlax {

class Node;

// Property getter answering a Result: success holding the value, or an error.
using ResultGetter = std::function<Result<VXAny>()>;
// Property setter answering a Result: success, or an error with nothing stored.
using ResultSetter = std::function<Result<void>(const VXAny&)>;
// Property getter answering the value itself.
using PlainGetter = std::function<VXAny()>;
// Property setter answering nothing.
using PlainSetter = std::function<void(const VXAny&)>;
// Action handler: the call's parameter map -> a Result holding the answer (often an empty VXAny).
using ActionHandler = std::function<Result<VXAny>(const VXAnyMap&)>;
// Node creation function of a node factory: the creation map -> a new node owned by the caller.
// It may throw; it then leaves nothing allocated behind.
using NodeCreationFunction = std::function<Node*(const VXAnyMap&)>;

}  // namespace vorlax
