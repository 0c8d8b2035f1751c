/*
 * Filters messages by level and passes them to a replaceable sink, or to stderr when none is set.
 * Sink, mutex and level live in one shared state. LogCapture borrows that state for its lifetime:
 * it installs a sink that collects lines, raises the level to Trace, and puts both back when
 * destroyed.
 */
#include "vorlax/Logger.h"

#include <atomic>
#include <cstdio>

namespace vorlax {

namespace {

struct LogState {
    // Guards the sink only; the level is atomic, so a filtered message costs no lock.
    std::mutex mutex;
    Logger::Sink sink;
    std::atomic<int> level{int(LogLevel::Info)};
};

// Built on first use, so logging also works from constructors of static objects in other modules.
LogState& state() {
    static LogState s;
    return s;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::None: return "none";
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
        case LogLevel::Trace: return "trace";
    }
    return "none";
}

void Logger::log(LogLevel level, const std::string& message) {
    LogState& s = state();
    if (level == LogLevel::None || int(level) > s.level.load(std::memory_order_relaxed)) return;
    // Held while the sink runs, so sink calls never overlap. A sink must not log a message that
    // passes the filter or call setSink: either would lock this mutex again.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(level, message);
    } else {
        std::fprintf(stderr, "[vorlax %s] %s\n", logLevelName(level), message.c_str());
    }
}

void Logger::error(const std::string& message) { log(LogLevel::Error, message); }
void Logger::warning(const std::string& message) { log(LogLevel::Warning, message); }
void Logger::info(const std::string& message) { log(LogLevel::Info, message); }
void Logger::debug(const std::string& message) { log(LogLevel::Debug, message); }
void Logger::trace(const std::string& message) { log(LogLevel::Trace, message); }

void Logger::setLevel(LogLevel level) { state().level.store(int(level), std::memory_order_relaxed); }
LogLevel Logger::getLevel() { return LogLevel(state().level.load(std::memory_order_relaxed)); }

Logger::Sink Logger::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Sink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

LogCapture::LogCapture() : previousLevel_(Logger::getLevel()) {
    // The sink holds `this`, so the object must outlive its installation. It goes in before the
    // level rises, which keeps the extra messages from the previous sink.
    previous_ = Logger::setSink([this](LogLevel level, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, message});
    });
    Logger::setLevel(LogLevel::Trace);
}

LogCapture::~LogCapture() {
    // setSink waits for the logging mutex, so no call is still inside the capturing sink once it
    // returns. Nested captures must end in reverse order, or an ended one's sink is put back.
    Logger::setSink(std::move(previous_));
    Logger::setLevel(previousLevel_);
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_)
        if (l.level == level) out.push_back(l.message);
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace vorlax
