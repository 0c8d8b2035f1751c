#pragma once
// The host's log. Lines go to one sink (standard error by default); a test installs a
// LogCapture to read them. Any thread; never the audio thread (it takes a mutex and allocates).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vorlax/Export.h"

namespace vorlax {

enum class LogLevel { None = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// The LOG_LEVEL_ word of a level ("error", ...).
VORLAX_API const char* logLevelName(LogLevel level);

class VORLAX_API Logger {
public:
    using Sink = std::function<void(LogLevel, const std::string&)>;

    static void error(const std::string& message);
    static void warning(const std::string& message);
    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void trace(const std::string& message);
    static void log(LogLevel level, const std::string& message);

    // Lines above this level are dropped (default Info). LogLevel::None drops everything.
    static void setLevel(LogLevel level);
    static LogLevel getLevel();
    // Replaces the sink and answers the previous one; an empty sink restores standard error.
    static Sink setSink(Sink sink);
};

// Collects every line logged while it lives (at any level, whatever Logger's level), in order,
// and puts the previous sink back when it goes. One capture at a time.
class VORLAX_API LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string message;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    // Messages logged at `level`, in order.
    std::vector<std::string> messages(LogLevel level) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    Logger::Sink previous_;
    LogLevel previousLevel_;
};

}  // namespace vorlax
