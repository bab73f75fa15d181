#pragma once
// A pool of worker threads for jobs that the submitter waits on and helps to
// run: a submission is a batch of indexed jobs; the submitter runs queued jobs
// itself while it waits, so a job that submits (a mix inside a mix) never
// waits on workers that are all busy. The work-stealing pool of the offline
// renders is oneTBB's; this one serves the render thread, whose jobs must
// start at once on threads of their own.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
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
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t left_ = 0;
    std::exception_ptr error_;
  };

  std::size_t size() const noexcept { return workers_; }
  // Jobs run since the pool was built (tests check that it stays unused
  // where it should).
  std::uint64_t jobs_run() const noexcept;

  // Queues job(ctx, i) for every i in `indices`; returns at once. The caller
  // may work meanwhile and must wait on the batch before it goes away.
  void submit(Batch& batch, void (*job)(void*, std::size_t), void* ctx, const std::size_t* indices, std::size_t count);
  // Runs queued jobs on the calling thread until the batch is done, then
  // waits for the ones others are running. A job that itself renders a mix
  // (a mix inside a mix) thus never waits on workers that are all busy.
  void finish(Batch& batch);

  // Starts `workers` threads named `name_prefix` + their index; each calls
  // `on_start` (when given) before its first job. A pool lives for the
  // process: its threads are never joined.
  WorkerPool(std::size_t workers, std::string name_prefix, void (*on_start)() = nullptr);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  struct Impl;
  Impl* impl_;  // lives for the process; workers run until exit
  std::size_t workers_;
};

}  // namespace orvane_core
