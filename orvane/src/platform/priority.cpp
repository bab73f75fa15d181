#include "platform/priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace orvane::platform {

namespace {

// FIFO priorities 1..99: below the kernel's own interrupt threads (50) and
// well below what sound servers take for their device loops, so a busy render
// never starves the system's audio.
constexpr int kProAudio = 20;
constexpr int kTimeCritical = 15;

// The highest FIFO priority the process may take without privilege, or
// `wanted` when it holds the privilege; 0 when it may take none.
int allowed(int wanted) noexcept {
  if (::geteuid() == 0) return wanted;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(wanted)));
}

bool fifo(int wanted) noexcept {
  const int priority = allowed(wanted);
  if (priority < 1) return false;
  sched_param param{};
  param.sched_priority = priority;
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

bool join_pro_audio() noexcept { return fifo(kProAudio); }

bool raise_time_critical() noexcept { return fifo(kTimeCritical); }

bool raise_highest() noexcept {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, -2) == 0;
}

}  // namespace orvane::platform
