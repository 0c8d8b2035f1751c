// The library home: status texts, library threads and their count, thread names and scheduling,
// file helpers, the zero block, the shared-field helpers and the teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OrvaneHome.h"
#include "OrvaneSharedFields.h"
#include "tests/support/TestSupport.h"
#include "CaseNames.h"

namespace {

using casenames::PrintTo;

// ---- Status texts -------------------------------------------------------------------------------

struct StatusCase {
    int code;
    const char* text;  // null: the caller's default text
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.code; }

// The codes sit on both sides of each range edge, such as 199 and 200 or 599 and 600. The last
// entry is the smallest int, written as a subtraction because 2147483648 does not fit an int
// literal.
const StatusCase kStatusCases[] = {
    {-1, nullptr}, {0, nullptr}, {1, "Out of memory."}, {2, "File open/read/write error."},
    {3, "Network socket error. No internet?"}, {6, "Canceled."}, {7, "Buffering..."}, {8, nullptr},
    {199, nullptr}, {200, "OK"}, {299, "OK"}, {300, "Redirection."}, {399, "Redirection."},
    {400, "Bad request."}, {404, "Not found."}, {416, "Range not satisfiable."}, {417, "Expectation failed."},
    {418, "Client error."}, {499, "Client error."}, {500, "Server error."}, {501, "Not implemented."},
    {504, "Gateway timeout."}, {505, "HTTP version not supported."}, {506, "Server error."},
    {599, "Server error."}, {600, nullptr}, {1000, nullptr}, {-2147483647 - 1, nullptr},
};

class StatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusText, MapsCodeOrAnswersTheDefault) {
    const StatusCase& c = GetParam();
    static const char kDefault[] = "Decoder Error";
    const char* withDefault = Orvane::statusCodeToString(c.code, kDefault);
    if (c.text) {
        EXPECT_STREQ(withDefault, c.text);
        EXPECT_STREQ(Orvane::statusCodeToString(c.code), c.text);
    } else {
        // EXPECT_EQ on two char pointers compares addresses, while EXPECT_STREQ above compares the
        // text.
        EXPECT_EQ(withDefault, kDefault);  // the argument itself, not a copy
        EXPECT_EQ(Orvane::statusCodeToString(c.code, nullptr), nullptr);
        EXPECT_EQ(Orvane::statusCodeToString(c.code), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Home, StatusText, ::testing::ValuesIn(kStatusCases), [](const auto& info) {
    int code = info.param.code;
    // Test names may not contain a minus sign, so it is spelled out. The code is widened before
    // negation because the smallest int has no positive counterpart: it becomes Minus2147483648.
    return (code < 0 ? "Minus" + std::to_string(-(long long)code) : std::to_string(code));
});

TEST(StatusText, EveryHttpCodeHasAText) {
    for (int code = 200; code <= 599; ++code) EXPECT_NE(Orvane::statusCodeToString(code, nullptr), nullptr) << code;
    // Codes 1 to 7 are left to the table above, since some of them have a text.
    for (int code = 8; code < 200; ++code) EXPECT_EQ(Orvane::statusCodeToString(code, nullptr), nullptr) << code;
}

// ---- Library threads ------------------------------------------------------------------------------

// Polls until the running count is `value` (it drops just before each thread exits).
bool countReaches(int32_t value, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The match is exact, so a library thread left over from elsewhere that starts or ends
    // meanwhile would disturb the result. Callers take their base count first and compare against
    // that.
    while (Orvane::runningInternalThreads() != value) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lives on the test's stack while the threads hold a plain pointer to it, so it has to outlast
// their last look at open.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> started{0};
};

// Checks in, then holds the thread alive until the test opens the gate. There is no return
// statement because destroyInternalThread ends the thread and does not come back.
void* waitThenEnd(void* raw) {
    Gate* gate = static_cast<Gate*>(raw);
    gate->started.fetch_add(1);
    while (!gate->open.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroyInternalThread();
}

TEST(InternalThreads, ThirtyTwoThreadsLeaveTheCountWhereItWas) {
    const int32_t before = Orvane::runningInternalThreads();
    Gate gate;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(createInternalThread(waitThenEnd, &gate), 0);
    // Checked before waiting for any thread to start: the count goes up as part of creation, not
    // when the thread function first runs.
    EXPECT_EQ(Orvane::runningInternalThreads(), before + 32);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The threads cannot end while the gate is shut, so started reaches 32 and stays there. The
    // deadline turns a thread that does not start into a failed check instead of a hang.
    while (gate.started.load() < 32 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gate.started.load(), 32);
    EXPECT_EQ(Orvane::runningInternalThreads(), before + 32);
    // The release store pairs with the acquire load in waitThenEnd.
    gate.open.store(true, std::memory_order_release);
    EXPECT_TRUE(countReaches(before));
    // Give the detached threads a moment to finish exiting before the gate goes out of scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Leaves by a plain return, without calling destroyInternalThread, so the library's own wrapper
// has to do the ending and the counting down.
void* returnWithoutEnding(void* raw) {
    static_cast<std::atomic<int>*>(raw)->fetch_add(1);
    return nullptr;
}

TEST(InternalThreads, AThreadFunctionThatReturnsIsEndedToo) {
    const int32_t before = Orvane::runningInternalThreads();
    static std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(createInternalThread(returnWithoutEnding, &ran), 0);
    // All four were counted when created, so the count is back at its start only after all four
    // have ended. Each adds to ran before it ends, which makes the exact check below sound.
    EXPECT_TRUE(countReaches(before));
    EXPECT_EQ(ran.load(), 4);
}

TEST(InternalThreads, NullFunctionIsRefusedUncounted) {
    const int32_t before = Orvane::runningInternalThreads();
    // The error code is the return value itself, as with pthread_create, and is not passed through
    // errno.
    EXPECT_EQ(createInternalThread(nullptr, nullptr), EINVAL);
    EXPECT_EQ(Orvane::runningInternalThreads(), before);
}

#ifndef ORVANE_SANITIZE_BUILD
// With the address space nearly exhausted the thread library cannot map a stack: its error code
// comes back and the count is not left raised. Runs in a child process (the limit stays there).
TEST(InternalThreads, CreationFailurePassesTheErrorAndIsNotCounted) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first number in statm is the total virtual size in pages, which is what RLIMIT_AS
        // limits.
        long pages = 0, ignored = 0;
        std::ifstream("/proc/self/statm") >> pages >> ignored;
        const rlim_t used = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
        // Leaves 1 MiB of room above what is already mapped: enough for small allocations, far too
        // little for the 256 MiB stack asked for below.
        struct rlimit limit = {used + (1u << 20), used + (1u << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
        // A default stack larger than any stack the thread library keeps cached from earlier
        // threads, so that it has to map a new one.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, size_t(256) << 20);
        if (pthread_setattr_default_np(&attributes) != 0) _exit(14);
        const int32_t before = Orvane::runningInternalThreads();
        int result = createInternalThread(returnWithoutEnding, nullptr);
        // Each exit code names the step that went wrong: 10 the limit, 14 the default stack size,
        // 11 a creation that succeeded, 12 an unexpected error, 13 a count left raised. _exit also
        // keeps the child from running the parent's exit handlers.
        if (result == 0) _exit(11);
        if (result != EAGAIN && result != ENOMEM) _exit(12);
        _exit(Orvane::runningInternalThreads() == before ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// Filled in by nameAndSchedule on its own thread and checked by the test afterwards, since these
// settings belong to the thread that makes them. The done flag is stored last, so seeing it set
// makes the other fields readable. The -1 defaults are not valid policies and show a query that
// failed.
struct ThreadReport {
    char name[32] = {};
    bool realTime = false;
    int realTimePolicy = -1;
    int realTimePriority = -1;
    bool lowest = false;
    int lowestPolicy = -1;
    int lowestNice = 0;
    std::atomic<bool> done{false};
};

void* nameAndSchedule(void* raw) {
    ThreadReport* r = static_cast<ThreadReport*>(raw);
    Orvane::setCurrentThreadName("AudioPlayer Shadow");
    pthread_getname_np(pthread_self(), r->name, sizeof r->name);
    // The 2 is a distance below the highest real-time priority, as the test's check on the result
    // shows.
    r->realTime = Orvane::setCurrentThreadPriority(Orvane::ThreadPriority::RealTime, 2);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &r->realTimePolicy, &param);
    r->realTimePriority = param.sched_priority;
    // Goes back to the default first, so that the Lowest request does not start from real-time
    // scheduling.
    Orvane::setCurrentThreadPriority(Orvane::ThreadPriority::Default);
    r->lowest = Orvane::setCurrentThreadPriority(Orvane::ThreadPriority::Lowest);
    pthread_getschedparam(pthread_self(), &r->lowestPolicy, &param);
    errno = 0;
    // Linux keeps the nice value per thread, so the thread id is passed to ask about this thread
    // and not the main one.
    r->lowestNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    r->done.store(true, std::memory_order_release);
    destroyInternalThread();
}

TEST(InternalThreads, NamesAreCutAndSchedulingFallsBack) {
    const int32_t before = Orvane::runningInternalThreads();
    ThreadReport report;
    ASSERT_EQ(createInternalThread(nameAndSchedule, &report), 0);
    ASSERT_TRUE(countReaches(before));
    ASSERT_TRUE(report.done.load(std::memory_order_acquire));
    // Linux holds a thread name in 16 bytes with its terminator, so 15 characters remain of the 18
    // given.
    EXPECT_STREQ(report.name, "AudioPlayer Sha");
    // Real-time scheduling usually needs a privilege, so both outcomes are accepted, each with its
    // own check. With the usual Linux maximum of 99 a granted request shows priority 97.
    if (report.realTime) {
        EXPECT_EQ(report.realTimePolicy, SCHED_FIFO);
        EXPECT_EQ(report.realTimePriority, sched_get_priority_max(SCHED_FIFO) - 2);
    } else {
        EXPECT_EQ(report.realTimePolicy, SCHED_OTHER);  // refused: the default policy, no failure
    }
    EXPECT_TRUE(report.lowest);
    // Either way of being lowest will do: the idle policy, or the weakest nice value under another
    // policy.
    EXPECT_TRUE(report.lowestPolicy == SCHED_IDLE || report.lowestNice == 19)
        << "policy " << report.lowestPolicy << " nice " << report.lowestNice;
}

TEST(InternalThreads, ShortNamesAndUtf8Cuts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Block Handler", "Block Handler"},
                 {"Progressive Download", "Progressive Dow"},
                 {"123456789012345", "123456789012345"},
                 {"12345678901234\xc3\xa9", "12345678901234"}};  // a two-byte letter across the cut
    // The last case is 14 digits and a two-byte letter, 16 bytes in all. A cut at 15 would leave
    // half the letter, so the whole letter goes and 14 bytes stay.
    for (const Case& c : cases) {
        std::string got;
        // A thread of its own takes each name, so the test runner's thread keeps the one it has.
        // The join makes got readable here.
        std::thread t([&] {
            Orvane::setCurrentThreadName(c.in);
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            got = name;
        });
        t.join();
        EXPECT_EQ(got, c.out);
    }
}

// ---- Zero block -----------------------------------------------------------------------------------

TEST(ZeroBlock, HoldsTwoThousandFortyEightZeros) {
    const float* z = OrvaneZeros();
    ASSERT_NE(z, nullptr);
    // 16 bytes is the alignment that four-float vector loads need.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(z[i], 0.0f);
    // A second call gives the same address, so callers share one block and must not write to it.
    EXPECT_EQ(OrvaneZeros(), z);
}

// ---- copyfile and movefile ------------------------------------------------------------------------

std::string contents(const std::string& path) {
    std::vector<uint8_t> b = testsupport::readFile(path);
    return std::string(b.begin(), b.end());
}
// access follows symbolic links, so a link whose target is missing counts as not existing.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The text is the same on every run and repeats after 251 bytes. A 1024-byte block is not a
// multiple of that, so a block copied to the wrong place or twice changes the contents. The bytes
// include zeros, so a copy that stopped at a terminator would show too.
std::string randomText(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919 + 13) % 251);
    return s;
}

// One copy with its starting state. A size of 0 means an empty file that exists, unlike -1.
struct CopyCase {
    const char* name;
    int sourceBytes;       // -1: no source
    int destinationBytes;  // -1: no destination before the copy
    bool expect;
};

// The sizes cover nothing, exactly 1024 bytes, and 5000, which is four times 1024 with 904 left
// over. The cases with an old, longer destination show whether its tail is cut off.
const CopyCase kCopyCases[] = {
    {"MissingSource", -1, -1, false},   {"MissingSourceKeepsDestination", -1, 10, false},
    {"EmptySource", 0, -1, true},       {"EmptySourceTruncates", 0, 4000, true},
    {"OneChunk", 1024, -1, true},       {"ChunksAndTail", 5000, -1, true},
    {"ShorterThanOldDestination", 1500, 9000, true},
};

class CopyFile : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFile, CopiesExactlyOrFails) {
    const CopyCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string src = dir.file("source"), dst = dir.file("destination");
    const std::string text = randomText(c.sourceBytes > 0 ? size_t(c.sourceBytes) : 0);
    // The old contents begin with the same pattern as the source, so a destination left
    // untruncated would differ from it only by its extra tail. The added x keeps the old file from
    // being empty.
    const std::string old = randomText(c.destinationBytes > 0 ? size_t(c.destinationBytes) : 0) + "x";
    if (c.sourceBytes >= 0) {
        ASSERT_TRUE(testsupport::writeFile(src, text.data(), text.size()));
    }
    if (c.destinationBytes >= 0) {
        ASSERT_TRUE(testsupport::writeFile(dst, old.data(), old.size()));
    }
    EXPECT_EQ(copyfile(src.c_str(), dst.c_str()), c.expect);
    // A successful copy must match the source exactly. A failed one must leave an existing
    // destination as it was and must not create a new one.
    if (c.expect) {
        EXPECT_EQ(contents(dst), text);
    } else if (c.destinationBytes >= 0) {
        EXPECT_EQ(contents(dst), old);
    } else {
        EXPECT_FALSE(exists(dst));
    }
}

INSTANTIATE_TEST_SUITE_P(Home, CopyFile, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyFileSafety, RefusesTheSameFileByAnyName) {
    testsupport::TempDir dir;
    const std::string src = dir.file("source"), link = dir.file("hardlink"), sym = dir.file("symlink");
    const std::string text = randomText(3000);
    ASSERT_TRUE(testsupport::writeFile(src, text.data(), text.size()));
    // The leading colons are needed because the local string named link hides the system call.
    ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink(src.c_str(), sym.c_str()), 0);
    EXPECT_FALSE(copyfile(src.c_str(), src.c_str()));
    // A hard link has a different path and no link to resolve, so comparing names would not catch
    // it; the files themselves must be compared.
    EXPECT_FALSE(copyfile(src.c_str(), link.c_str()));
    EXPECT_FALSE(copyfile(sym.c_str(), src.c_str()));
    // Opening the destination with truncation before noticing would have emptied the source, so
    // its contents are checked after the three refusals.
    EXPECT_EQ(contents(src), text);
    EXPECT_FALSE(copyfile(nullptr, src.c_str()));
    EXPECT_FALSE(copyfile(src.c_str(), nullptr));
    EXPECT_FALSE(copyfile(src.c_str(), dir.file("no/such/folder").c_str()));
}

TEST(CopyFileSafety, ADestinationLinkToNothingGetsItsTargetCreated) {
    testsupport::TempDir dir;
    const std::string src = dir.file("source"), sym = dir.file("link"), target = dir.file("target");
    const std::string text = randomText(1500);
    ASSERT_TRUE(testsupport::writeFile(src, text.data(), text.size()));
    // The target does not exist yet: symlink accepts that, and the link dangles until the copy.
    ASSERT_EQ(::symlink(target.c_str(), sym.c_str()), 0);
    EXPECT_TRUE(copyfile(src.c_str(), sym.c_str()));
    EXPECT_EQ(contents(target), text);
    struct stat st;
    // lstat looks at the link and not at what it points to, which shows that the copy wrote
    // through it and did not replace it with a regular file.
    ASSERT_EQ(lstat(sym.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// On Linux /dev/full accepts an open but fails each write with ENOSPC. Clean-up after the failure
// must not unlink a path that was there before.
TEST(CopyFileSafety, WriteErrorOnADeviceIsReportedAndTheDeviceKept) {
    if (!exists("/dev/full")) GTEST_SKIP() << "/dev/full missing";
    testsupport::TempDir dir;
    const std::string src = dir.file("source");
    const std::string text = randomText(2000);
    ASSERT_TRUE(testsupport::writeFile(src, text.data(), text.size()));
    EXPECT_FALSE(copyfile(src.c_str(), "/dev/full"));
    EXPECT_TRUE(exists("/dev/full"));
    // An empty source writes nothing, so nothing fails.
    const std::string empty = dir.file("empty");
    ASSERT_TRUE(testsupport::writeFile(empty, "", 0));
    EXPECT_TRUE(copyfile(empty.c_str(), "/dev/full"));
}

// A file-size limit makes write fail part-way (EFBIG): the partial file this call created is
// removed; a destination that existed before stays (truncated: it was being replaced). In a child
// process, so that the limit stays there.
TEST(CopyFileSafety, WriteErrorRemovesOnlyAFileItCreated) {
    testsupport::TempDir dir;
    const std::string src = dir.file("source"), fresh = dir.file("fresh"), old = dir.file("old");
    const std::string text = randomText(5000);
    ASSERT_TRUE(testsupport::writeFile(src, text.data(), text.size()));
    ASSERT_TRUE(testsupport::writeFile(old, "previous", 8));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ kills the process; once it is ignored, write returns the
        // error and copyfile gets to handle it.
        signal(SIGXFSZ, SIG_IGN);
        // 2048 bytes of the 5000 fit, so the failure comes after some data has been written.
        struct rlimit limit = {2048, 2048};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        if (copyfile(src.c_str(), fresh.c_str())) _exit(11);
        if (copyfile(src.c_str(), old.c_str())) _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent looks at the files after the child has ended, since both share the same folder.
    EXPECT_FALSE(exists(fresh));
    EXPECT_TRUE(exists(old));
}

TEST(CopyFileSafety, NewFilesGetReadWriteModeUnderTheUmask) {
    testsupport::TempDir dir;
    const std::string src = dir.file("source");
    ASSERT_TRUE(testsupport::writeFile(src, "abc", 3));
    // Gives the source execute bits, so that a copy that took over its mode would show in the
    // checks below.
    ASSERT_EQ(chmod(src.c_str(), 0755), 0);
    // The umask belongs to the whole process. The results are kept in variables and asserted only
    // after it is restored, because a failing ASSERT returns at once and would leave it changed
    // for later tests.
    const mode_t saved = umask(0);
    const bool first = copyfile(src.c_str(), dir.file("open").c_str());
    umask(022);
    const bool second = copyfile(src.c_str(), dir.file("masked").c_str());
    umask(saved);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    struct stat st;
    ASSERT_EQ(stat(dir.file("open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // 0666 with the bits of 022 removed is 0644.
    ASSERT_EQ(stat(dir.file("masked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(MoveFile, RenamesAndIgnoresNullPaths) {
    testsupport::TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    ASSERT_TRUE(testsupport::writeFile(a, "hello", 5));
    // With either path null nothing may happen, so a must still be there and b must not appear.
    movefile(a.c_str(), nullptr);
    movefile(nullptr, b.c_str());
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(b));
    movefile(a.c_str(), b.c_str());
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(contents(b), "hello");
    movefile(dir.file("missing").c_str(), dir.file("c").c_str());  // not reported
    EXPECT_FALSE(exists(dir.file("c")));
}

// ---- Shared fields -------------------------------------------------------------------------------

// A take-up reads the field once; its write-back keeps a value a control thread stored after
// the reading, and a NaN read is recognised both as a change and as the value to replace.
TEST(SharedFields, TakeUpWritesBackOnlyOverTheValueItRead) {
    float rate = 5.0f;
    // The constructor does the one reading; the later calls on take work from that 5.0, whatever
    // happens to the field.
    const Orvane::SharedTake<float> take(rate);
    EXPECT_TRUE(take.differsFrom(4.0f));
    EXPECT_FALSE(take.differsFrom(5.0f));
    Orvane::sharedStore(rate, 0.9f);  // the control thread, after the reading
    // The field now holds 0.9 and not the 5.0 that was read, so nothing is stored. The caller
    // still gets 4.0 back and can go on with it for this round.
    EXPECT_EQ(take.writeBack(4.0f), 4.0f);
    EXPECT_EQ(rate, 0.9f);

    // NaN is unequal even to itself, so a plain comparison with the value read would find no match
    // and the bad value would stay in the field.
    float wet = NAN;
    const Orvane::SharedTake<float> nan(wet);
    EXPECT_TRUE(nan.differsFrom(0.5f));
    EXPECT_TRUE(nan.differsFrom(NAN));
    nan.writeBack(0.5f);
    EXPECT_EQ(wet, 0.5f);

    int cents = 3000;
    // The function gives the allowed value: 3000 becomes 2400, which is both returned and stored
    // back in the field.
    EXPECT_EQ(Orvane::sharedLimit(cents, [](int c) { return c > 2400 ? 2400 : c; }), 2400);
    EXPECT_EQ(cents, 2400);
}

// The gain-reduction meter: the audio thread lowers it, a reader takes it and resets it.
TEST(SharedFields, MeterMinimumIgnoresLargerValuesAndNaN) {
    float meter = 1.0f;
    // Step by step the meter goes from 1.0 to 0.7, ignores 0.9 and NaN, drops to 0.5 and ignores
    // 0.6.
    for (float gain : {0.7f, 0.9f, NAN, 0.5f, 0.6f}) Orvane::sharedLowerTo(meter, gain);
    // The exchange hands out the minimum and puts 1.0 back in one step, so a gain reported between
    // a separate read and reset could not be lost.
    EXPECT_EQ(Orvane::sharedExchange(meter, 1.0f), 0.5f);
    EXPECT_EQ(meter, 1.0f);
}

// ---- Teardown -------------------------------------------------------------------------------------

// A pool-like thread: runs while poolRunning is set, then ends.
void* poolLikeThread(void*) {
    while (OrvaneCommonData.poolRunning.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    destroyInternalThread();
}

TEST(Teardown, TwoUsersThenTheLastStopsThreadsAndClearsTheRecord) {
    OrvaneCommonDataRecord& d = OrvaneCommonData;
    // The last user's teardown does the clearing, so the test needs to start with no user counted.
    ASSERT_EQ(d.userCount.load(), 0);
    const int32_t before = Orvane::runningInternalThreads();
    Orvane::DynamicInit();
    Orvane::DynamicInit();
    // The record is filled by hand as a running pool would leave it. This flag has to be set
    // before the threads below are created, or they would end at once.
    d.poolRunning.store(1);
    d.poolTotalBytes.store(16777216);
    // Teardown frees these pointers, so each must come from the malloc family, as strdup's result
    // does too. Slots 0 and 63 lie far apart, so a clearing loop that stops early is noticed.
    d.blocks[0].store(std::malloc(64));
    d.blocks[63].store(std::malloc(64));
    d.freeRing.store(static_cast<std::atomic<void*>*>(std::calloc(16, sizeof(std::atomic<void*>))));
    d.pageState.store(static_cast<std::atomic<int32_t>*>(std::calloc(16, sizeof(std::atomic<int32_t>))));
    d.pageBytesUsed.store(static_cast<std::atomic<int32_t>*>(std::calloc(16, sizeof(std::atomic<int32_t>))));
    // Slot 9 gets 512 floats, 2 to the power of 9.
    d.fftWindows[9].store(static_cast<float*>(std::malloc(512 * sizeof(float))));
    d.fftWindowGains[9].store(0.75f);
    d.tempFolderPath.store(strdup("/tmp/x/OrvaneAAP/"));
    // These are set to something other than zero so that the checks at the end can see them
    // cleared.
    d.freeRingWriteIndex.store(5);
    d.freeRingCount.store(5);
    ASSERT_EQ(createInternalThread(poolLikeThread, nullptr), 0);
    ASSERT_EQ(createInternalThread(poolLikeThread, nullptr), 0);

    // First teardown: only the count drops.
    Orvane::DynamicDestroy();
    EXPECT_EQ(d.userCount.load(), 1);
    EXPECT_EQ(d.poolRunning.load(), 1);
    // Teardown must leave the lock free on this early way out as well, or the second call would
    // wait for ever.
    EXPECT_EQ(d.spinLock.load(), 0);
    EXPECT_NE(d.blocks[0].load(), nullptr);
    EXPECT_EQ(Orvane::runningInternalThreads(), before + 2);

    // Second: threads stopped and waited for, everything freed (a leak shows under ASan), zeroed.
    Orvane::DynamicDestroy();
    // Read directly and not through countReaches: DynamicDestroy itself has to wait until both
    // threads have ended.
    EXPECT_EQ(Orvane::runningInternalThreads(), before);
    EXPECT_EQ(d.userCount.load(), 0);
    EXPECT_EQ(d.poolRunning.load(), 0);
    EXPECT_EQ(d.spinLock.load(), 0);
    EXPECT_EQ(d.poolTotalBytes.load(), 0);
    EXPECT_EQ(d.freeRingWriteIndex.load(), 0u);
    EXPECT_EQ(d.freeRingCount.load(), 0u);
    // The loops go over all slots, including those that were not filled here.
    for (auto& b : d.blocks) EXPECT_EQ(b.load(), nullptr);
    for (auto& w : d.fftWindows) EXPECT_EQ(w.load(), nullptr);
    for (auto& g : d.fftWindowGains) EXPECT_EQ(g.load(), 0.0f);
    EXPECT_EQ(d.freeRing.load(), nullptr);
    EXPECT_EQ(d.pageState.load(), nullptr);
    EXPECT_EQ(d.pageBytesUsed.load(), nullptr);
    EXPECT_EQ(d.tempFolderPath.load(), nullptr);
}

TEST(Teardown, SpinLockWaitsForTheHolder) {
    // Taken before the other thread exists, so that thread cannot get the lock first.
    Orvane::lockCommonData();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        Orvane::lockCommonData();
        acquired.store(true);
        Orvane::unlockCommonData();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(acquired.load());
    Orvane::unlockCommonData();
    // The join comes after the unlock, since the other thread cannot finish while the lock is held
    // here. It also ensures that both the flag and the released lock are seen below.
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(OrvaneCommonData.spinLock.load(), 0);
}

}  // namespace
