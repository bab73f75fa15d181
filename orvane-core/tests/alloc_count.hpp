#pragma once
// Counting heap allocations, for the checks that a render path allocates
// nothing. Replaces the global operator new and delete, so include it from
// exactly one source file of a program; another file of the same program
// that reads the counts defines ORVANE_ALLOC_COUNT_READ_ONLY before it. Allocations are counted only while
// `g_counting` is set. Under AddressSanitizer, which keeps its own books of
// every allocation, nothing is replaced and `kCounting` is false.
//
// Per thread, while `g_per_thread` is set: every allocation, every free and
// every lock wait of each thread, kept by its kernel thread id (`thread_counts`, read by
// name through /proc/self/task/<tid>/comm). A lock wait is a
// pthread_mutex_lock that finds the mutex held (it would block), or any wait
// on a condition variable; the program's own pthread_mutex_lock and condition
// waits stand in front of the C library's for that. Waits on a thread's own
// atomic word (futex) are not locks and are not counted. Under
// ThreadSanitizer, which intercepts the same calls, nothing is replaced either.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

inline std::atomic<bool> g_counting{false};
inline std::atomic<long> g_allocations{0};
inline std::atomic<bool> g_per_thread{false};

// One thread's counts; a slot is claimed by the thread's first counted event.
struct ThreadCount {
  std::atomic<long> tid{0};
  std::atomic<long> allocations{0};
  std::atomic<long> frees{0};
  std::atomic<long> lock_waits{0};
};
constexpr std::size_t kCountedThreads = 512;
inline std::array<ThreadCount, kCountedThreads> g_threads;

inline ThreadCount* own_count() noexcept {
  thread_local ThreadCount* mine = nullptr;
  if (mine != nullptr) return mine;
  const long tid = ::syscall(SYS_gettid);
  for (ThreadCount& t : g_threads) {
    long free = 0;
    if (t.tid.load(std::memory_order_relaxed) == tid ||
        t.tid.compare_exchange_strong(free, tid, std::memory_order_relaxed)) {
      mine = &t;
      return mine;
    }
  }
  return nullptr;
}

inline void count_allocation() noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_per_thread.load(std::memory_order_relaxed))
    if (ThreadCount* t = own_count()) t->allocations.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] inline void count_free(void* p) noexcept {
  if (p != nullptr && g_per_thread.load(std::memory_order_relaxed))
    if (ThreadCount* t = own_count()) t->frees.fetch_add(1, std::memory_order_relaxed);
}

inline void count_lock_wait() noexcept {
  if (g_per_thread.load(std::memory_order_relaxed))
    if (ThreadCount* t = own_count()) t->lock_waits.fetch_add(1, std::memory_order_relaxed);
}

// Allocations and lock waits of the living threads whose name is `name` (or
// starts with it, for a name ending in '*'), summed.
struct Counted {
  long allocations = 0, lock_waits = 0, threads = 0, frees = 0;
};
inline Counted counted_for(const std::string& name) {
  Counted out;
  for (const ThreadCount& t : g_threads) {
    const long tid = t.tid.load(std::memory_order_relaxed);
    if (tid == 0) continue;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string comm;
    if (!std::getline(in, comm)) continue;
    const bool match =
        name.ends_with('*') ? comm.starts_with(std::string_view(name).substr(0, name.size() - 1)) : comm == name;
    if (!match) continue;
    out.allocations += t.allocations.load(std::memory_order_relaxed);
    out.lock_waits += t.lock_waits.load(std::memory_order_relaxed);
    out.frees += t.frees.load(std::memory_order_relaxed);
    ++out.threads;
  }
  return out;
}

// Starts the per-thread counts afresh.
inline void reset_thread_counts() noexcept {
  for (ThreadCount& t : g_threads) {
    t.allocations.store(0, std::memory_order_relaxed);
    t.frees.store(0, std::memory_order_relaxed);
    t.lock_waits.store(0, std::memory_order_relaxed);
  }
}

// The calling thread's counts.
inline Counted own_counts() noexcept {
  const ThreadCount* t = own_count();
  if (t == nullptr) return {};
  return {t->allocations.load(std::memory_order_relaxed), t->lock_waits.load(std::memory_order_relaxed), 1,
          t->frees.load(std::memory_order_relaxed)};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCounting = false;
#else
constexpr bool kCounting = true;
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(ORVANE_ALLOC_COUNT_READ_ONLY)
// The replacements allocate with malloc and aligned_alloc, both freed by free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  count_allocation();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t al) {
  count_allocation();
  const std::size_t a = static_cast<std::size_t>(al);
  if (void* p = std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t al) { return operator new(n, al); }
void operator delete(void* p) noexcept {
  count_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {
template <class F>
F next_symbol(const char* name, const char* version) noexcept {
  void* f = version != nullptr ? ::dlvsym(RTLD_NEXT, name, version) : nullptr;
  if (f == nullptr) f = ::dlsym(RTLD_NEXT, name);
  return reinterpret_cast<F>(f);
}
using MutexLock = int (*)(pthread_mutex_t*);
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  static const auto real = next_symbol<MutexLock>("pthread_mutex_lock", nullptr);
  if (g_per_thread.load(std::memory_order_relaxed)) {
    const int got = ::pthread_mutex_trylock(m);
    if (got != EBUSY) return got;
    count_lock_wait();
  }
  return real(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  static const auto real = next_symbol<CondWait>("pthread_cond_wait", "GLIBC_2.3.2");
  count_lock_wait();
  return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  static const auto real = next_symbol<CondTimedWait>("pthread_cond_timedwait", "GLIBC_2.3.2");
  count_lock_wait();
  return real(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t) {
  static const auto real = next_symbol<CondClockWait>("pthread_cond_clockwait", nullptr);
  count_lock_wait();
  return real(c, m, clock, t);
}
}
#endif
