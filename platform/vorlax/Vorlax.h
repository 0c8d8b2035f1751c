#pragma once
// Host values that extensions ask for by object and key, e.g. Vorlax::getValue("vorlax",
// "tempDirPath"). Any thread except the audio thread (a mutex guards the table).
#include <string>

#include "vorlax/Export.h"
#include "vorlax/Result.h"
#include "vorlax/VXAny.h"

namespace vorlax {

class VORLAX_API Vorlax {
public:
    // The value of `key` of host object `objectName`. Built-in values:
    //   "vorlax" / "tempDirPath": a string, the path of a private folder of the user, created
    //   with mode 0700 on first use: $XDG_CACHE_HOME/vorlax/tmp, or $HOME/.cache/vorlax/tmp,
    //   each missing level made 0700 and the last two ("vorlax" and "tmp") checked to be real
    //   directories owned by the user and closed to others; failing that a fresh mkdtemp folder
    //   under $TMPDIR (or /tmp). Never a shared folder itself. An error Result when no such
    //   folder can be made.
    // Any other key answers an error Result "Unknown host value '<key>' of object '<object>'."
    static Result<VXAny> getValue(const std::string& objectName, const std::string& key);

    // Host side: from now on getValue(objectName, key) answers `answer` as given, which may be
    // an error or a valueless Result (tests use this to play a host without a temporary folder).
    static void setValue(const std::string& objectName, const std::string& key, Result<VXAny> answer);
    // Host side: forgets a value set with setValue; a built-in value answers its default again.
    static void resetValue(const std::string& objectName, const std::string& key);

    // The default "tempDirPath" of "vorlax" (made on first call, then the same path).
    static Result<VXAny> defaultTempDirPath();
    // Finds or makes the private folder as described for "tempDirPath", anew on every call.
    static Result<VXAny> makePrivateTempDir();
};

}  // namespace vorlax
