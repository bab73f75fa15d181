#pragma once
// A pool of worker threads for jobs that the submitter waits on and helps to
// run: a submission is a batch of indexed jobs; the submitter runs queued jobs
// itself while it waits, so a job that submits (a mix inside a mix) never
// waits on workers that are all busy. The work-stealing pool of the offline
// renders is oneTBB's; this one serves the render thread, whose jobs must
// start at once on threads of their own.
//
// Nothing here takes a lock: the jobs wait in a fixed ring that every thread
// pushes to and pops from with compare-and-swap, a batch counts its jobs
// down in an atomic word, and idle workers and a waiting submitter sleep on
// futex words that the other side rings, with a system call only when the
// other side sleeps. A submission that finds the ring full runs the jobs
// that do not fit on the submitting thread.
//
// A pool asked to spin keeps its idle workers and waiting submitters
// looking for a while before they sleep: a caller that hands out work many
// times a millisecond (a piano's segments offline) then neither pays for
// waking a worker nor waits for one to come up.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace orvane_core {

class WorkerPool {
 public:
  // The jobs of one submission; the submitter waits on it.
  class Batch {
   public:
    // Waits until every job of the batch has run; rethrows a job's exception.
    void wait();

   private:
    friend class WorkerPool;
    // The jobs left, with kAsleep set while the waiter sleeps on the word.
    static constexpr std::uint32_t kAsleep = 0x80000000U;
    std::atomic<std::uint32_t> left_{0};
    std::chrono::nanoseconds spin_{0};  // the pool's, set at submission
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;  // written by the first job that fails, read once left_ is 0
  };

  std::size_t size() const noexcept { return workers_; }
  // Jobs run since the pool was built (tests check that it stays unused
  // where it should).
  std::uint64_t jobs_run() const noexcept;

  // Queues job(ctx, i) for every i in `indices`; returns at once (after
  // running, here, the jobs a full ring has no room for). The caller may
  // work meanwhile and must wait on the batch before it goes away.
  void submit(Batch& batch, void (*job)(void*, std::size_t), void* ctx, const std::size_t* indices, std::size_t count);
  // Runs queued jobs on the calling thread until the batch is done, then
  // waits for the ones others are running. A job that itself renders a mix
  // (a mix inside a mix) thus never waits on workers that are all busy.
  void finish(Batch& batch);

  // Starts `workers` threads named `name_prefix` + their index; each calls
  // `on_start` (when given) before its first job. Idle workers and waiting
  // submitters look for work for `spin` before they sleep. A pool lives for
  // the process: its threads are never joined.
  WorkerPool(std::size_t workers, std::string name_prefix, void (*on_start)() = nullptr,
             std::chrono::nanoseconds spin = std::chrono::nanoseconds{0});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  struct Impl;
  Impl* impl_;  // lives for the process; workers run until exit
  std::size_t workers_;
  std::chrono::nanoseconds spin_;
};

}  // namespace orvane_core
