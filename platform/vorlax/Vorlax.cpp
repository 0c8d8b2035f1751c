/*
 * Answers host values from a mutex-guarded table, and falls back to a private temporary folder for
 * the one built-in key. An answer stored with setValue wins over the built-in value until
 * resetValue removes it. The folder is looked for on first demand, under the user's cache
 * directory and then through mkdtemp, and the outcome is kept for later calls.
 */
#include "vorlax/Vorlax.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorlax {

namespace {

struct ValueTable {
    std::mutex mutex;
    // Answers set by the host, keyed by object name and then key. The built-in value is not stored
    // here, so erasing an entry uncovers it again.
    std::map<std::pair<std::string, std::string>, Result<VXAny>> values;
    // Tells that the attempt was made, not that it worked: a failure is remembered too.
    bool tempDirMade = false;
    Result<VXAny> tempDir = Result<VXAny>::valueless();
};

ValueTable& table() {
    static ValueTable t;
    return t;
}

// A directory that is not a symbolic link, is owned by the user and open to nobody else
// (mode tightened to 0700 when it is ours but wider).
bool isPrivateDirectory(const std::string& path) {
    // lstat rather than stat, so that a symbolic link is seen as a link and refused instead of
    // being followed to its target.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // 077 masks the group and other bits: 0755 leaves 055 and leads to the chmod, 0700 leaves 0
    // and skips it.
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Makes every missing level of `path` (absolute) with mode 0700.
bool makePrivatePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // Runs up to and including path.size() so that the last level is made too: "/a/b" tries "/a"
    // at position 2 and "/a/b" at position 4. Starting at 1 skips the root.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        // EEXIST also comes back for a plain file or a link, which is why the finished path is
        // checked afterwards.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return isPrivateDirectory(path);
}

}  // namespace

Result<VXAny> Vorlax::makePrivateTempDir() {
    std::string base;
    // A relative path counts as unset, since the folder would then depend on the working
    // directory.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.cache";
    }
    if (!base.empty()) {
        // The folder above ours must be private too: whoever may write there could swap our
        // folder for another after this check.
        std::string path = base + "/vorlax/tmp";
        if (makePrivatePath(path) && isPrivateDirectory(base + "/vorlax")) return Result<VXAny>::success(VXAny(path));
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vorlax-XXXXXX";
    std::string buffer = pattern;
    // mkdtemp replaces the six X in place, so the buffer holds the real path afterwards; the
    // folder gets mode 0700.
    if (mkdtemp(buffer.data()) != nullptr) return Result<VXAny>::success(VXAny(buffer));
    return Result<VXAny>::failure("Could not create a private temporary folder: " + std::string(std::strerror(errno)));
}

Result<VXAny> Vorlax::defaultTempDirPath() {
    ValueTable& t = table();
    // Held while the folder is made, so that threads asking at the same time get one folder
    // between them. makePrivateTempDir takes no lock itself.
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.tempDirMade) {
        t.tempDir = makePrivateTempDir();
        t.tempDirMade = true;
    }
    return t.tempDir;
}

Result<VXAny> Vorlax::getValue(const std::string& objectName, const std::string& key) {
    {
        // The inner block ends the lock before defaultTempDirPath is called, which locks the same
        // non-recursive mutex and would otherwise deadlock.
        ValueTable& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.values.find({objectName, key});
        if (it != t.values.end()) return it->second;
    }
    if (objectName == "vorlax" && key == "tempDirPath") return defaultTempDirPath();
    return Result<VXAny>::failure("Unknown host value '" + key + "' of object '" + objectName + "'.");
}

void Vorlax::setValue(const std::string& objectName, const std::string& key, Result<VXAny> answer) {
    ValueTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.values.insert_or_assign({objectName, key}, std::move(answer));
}

void Vorlax::resetValue(const std::string& objectName, const std::string& key) {
    ValueTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.values.erase({objectName, key});
}

}  // namespace vorlax
