// The real-time check's interposition. Linked into a test program (this object is pulled in by
// any use of AudioSection or RealtimeCheck, and by a program's own use of pthread_mutex_lock:
// in practice every test program), the definitions below replace the C library's
// allocation calls, pthread_mutex_lock/trylock and syscall() for the whole process, shared
// objects loaded later included (the program exports them; see CMakeLists.txt). Each forwards to
// the C library and, when the calling thread is inside its audio section, counts the call.
#include "RealtimeCheck.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_REALTIME_CHECK_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORVANE_REALTIME_CHECK_OFF 1
#endif
#endif

#ifndef ORVANE_REALTIME_CHECK_OFF
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstddef>
#include <dlfcn.h>
#include <linux/futex.h>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#endif

namespace testsupport {
namespace {

struct ThreadState {
    int depth = 0;
    RealtimeCounts counts;
};
// Static TLS of the program: touching it never allocates, so the allocator may use it.
__attribute__((tls_model("initial-exec"))) constinit thread_local ThreadState tls;

#ifndef ORVANE_REALTIME_CHECK_OFF
inline void note(uint64_t RealtimeCounts::*field) {
    if (tls.depth > 0) ++(tls.counts.*field);
}
#endif

}  // namespace

bool realtimeCheckAvailable() {
#ifdef ORVANE_REALTIME_CHECK_OFF
    return false;
#else
    return true;
#endif
}

RealtimeCounts realtimeCounts() { return tls.counts; }

void enterAudioSection() { ++tls.depth; }
void leaveAudioSection() { --tls.depth; }

RealtimeCheck::RealtimeCheck(std::string what) : what_(std::move(what)), start_(tls.counts) {}

RealtimeCheck::~RealtimeCheck() { finish(); }

RealtimeCounts RealtimeCheck::finish() {
    RealtimeCounts now = tls.counts, d;
    d.allocations = now.allocations - start_.allocations;
    d.frees = now.frees - start_.frees;
    d.locks = now.locks - start_.locks;
    d.waits = now.waits - start_.waits;
    d.syscalls = now.syscalls - start_.syscalls;
    d.wakes = now.wakes - start_.wakes;
    if (done_) return d;
    done_ = true;
    wakes_ = d.wakes;
    if (d.allocations || d.frees || d.locks || d.waits || d.syscalls)
        ADD_FAILURE() << what_ << ": the audio thread made " << d.allocations << " allocations, " << d.frees
                      << " frees, " << d.locks << " mutex locks, " << d.waits << " futex waits and " << d.syscalls
                      << " other system calls in its section (" << d.wakes << " wakes, which are allowed)";
    return d;
}

}  // namespace testsupport

#ifndef ORVANE_REALTIME_CHECK_OFF

using testsupport::RealtimeCounts;
using testsupport::note;

namespace {
std::atomic<int> allocationFill{-1};

void* filled(void* p, size_t n) {
    const int byte = allocationFill.load(std::memory_order_relaxed);
    if (p && byte >= 0) std::memset(p, byte, n);
    return p;
}
}  // namespace

void testsupport::setAllocationFill(int byte) { allocationFill.store(byte, std::memory_order_relaxed); }

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t n) {
    note(&RealtimeCounts::allocations);
    return filled(__libc_malloc(n), n);
}
void free(void* p) {
    if (p) note(&RealtimeCounts::frees);
    __libc_free(p);
}
void* calloc(size_t count, size_t size) {
    note(&RealtimeCounts::allocations);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t n) {
    note(&RealtimeCounts::allocations);
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    note(&RealtimeCounts::allocations);
    return filled(__libc_memalign(alignment, n), n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    note(&RealtimeCounts::allocations);
    return filled(__libc_memalign(alignment, n), n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    note(&RealtimeCounts::allocations);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
    void* p = filled(__libc_memalign(alignment, n), n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    note(&RealtimeCounts::allocations);
    return __libc_valloc(n);
}
void* pvalloc(size_t n) {
    note(&RealtimeCounts::allocations);
    return __libc_pvalloc(n);
}

}  // extern "C"

// The C library's own entries, found once; dlsym may allocate, which is harmless here.
namespace {
using lockFunction = int (*)(pthread_mutex_t*);
using syscallFunction = long (*)(long, ...);
template <typename F>
F nextSymbol(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    void* p = dlsym(RTLD_NEXT, name);
    F f;
    __builtin_memcpy(&f, &p, sizeof f);
    return f;
}
// Plain words, not function-local statics: a static's guard may itself wait on a futex.
lockFunction lockEntry, trylockEntry;
syscallFunction syscallEntry;
template <typename F>
F resolved(F* entry, const char* name) {
    F f = __atomic_load_n(entry, __ATOMIC_RELAXED);
    if (!f) {
        f = nextSymbol<F>(name);
        __atomic_store_n(entry, f, __ATOMIC_RELAXED);
    }
    return f;
}
lockFunction realLock() { return resolved(&lockEntry, "pthread_mutex_lock"); }
lockFunction realTrylock() { return resolved(&trylockEntry, "pthread_mutex_trylock"); }
syscallFunction realSyscall() { return resolved(&syscallEntry, "syscall"); }
// Resolved before main, so that no thread resolves them first inside its section.
__attribute__((constructor)) void resolveNextSymbols() {
    realLock();
    realTrylock();
    realSyscall();
}
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    note(&RealtimeCounts::locks);
    return realLock()(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note(&RealtimeCounts::locks);
    return realTrylock()(m);
}

// std::atomic wait and notify reach the kernel through syscall(SYS_futex, ...). The six
// argument words are passed on as the C library's own syscall() reads them.
long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& v : a) v = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_futex) {
        int op = int(a[1]) & FUTEX_CMD_MASK;
        if (op == FUTEX_WAKE || op == FUTEX_WAKE_BITSET) note(&RealtimeCounts::wakes);
        else if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET) note(&RealtimeCounts::waits);
        else note(&RealtimeCounts::syscalls);
    } else {
        note(&RealtimeCounts::syscalls);
    }
    return realSyscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}  // extern "C"

// operator new and delete over the counted calls (one count per call).
void* operator new(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) {
    void* p = memalign(size_t(a), n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return memalign(size_t(a), n ? n : 1); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return memalign(size_t(a), n ? n : 1);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

#endif  // ORVANE_REALTIME_CHECK_OFF

#ifdef ORVANE_REALTIME_CHECK_OFF
void testsupport::setAllocationFill(int) {}
#endif
