#include "base/worker_pool.hpp"

#include <thread>
#include <utility>
#include <vector>

#include "base/thread_name.hpp"

namespace orvane_core {

struct WorkerPool::Impl {
  struct Job {
    void (*fn)(void*, std::size_t);
    void* ctx;
    std::size_t index;
    Batch* batch;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Job> jobs;  // grows only when more jobs wait than ever before
  std::size_t head = 0;
  std::atomic<std::uint64_t> run{0};

  // Takes the next queued job, if any (the pool's mutex held by the caller).
  bool pop_locked(Job& job) {
    if (head >= jobs.size()) return false;
    job = jobs[head++];
    if (head == jobs.size()) {
      jobs.clear();
      head = 0;
    }
    return true;
  }

  void execute(const Job& job) {
    std::exception_ptr error;
    try {
      job.fn(job.ctx, job.index);
    } catch (...) {
      error = std::current_exception();
    }
    run.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard l(job.batch->m_);
    if (error && !job.batch->error_) job.batch->error_ = error;
    if (--job.batch->left_ == 0) job.batch->cv_.notify_all();
  }
};

void WorkerPool::Batch::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return left_ == 0; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

WorkerPool::WorkerPool(std::size_t workers, std::string name_prefix, void (*on_start)())
    : impl_(new Impl), workers_(workers) {
  impl_->jobs.reserve(64);
  for (std::size_t w = 0; w < workers; ++w) {
    std::thread([impl = impl_, w, name = name_prefix + std::to_string(w), on_start] {
      name_this_thread(name);
      if (on_start != nullptr) on_start();
      for (;;) {
        Impl::Job job;
        {
          std::unique_lock lock(impl->m);
          impl->cv.wait(lock, [&] { return impl->head < impl->jobs.size(); });
          impl->pop_locked(job);
        }
        impl->execute(job);
      }
    }).detach();
  }
}

void WorkerPool::finish(Batch& batch) {
  for (;;) {
    {
      std::lock_guard l(batch.m_);
      if (batch.left_ == 0) break;
    }
    Impl::Job job;
    bool got;
    {
      std::lock_guard lock(impl_->m);
      got = impl_->pop_locked(job);
    }
    if (!got) break;  // every job of the batch is taken; wait for the rest
    impl_->execute(job);
  }
  batch.wait();
}

std::uint64_t WorkerPool::jobs_run() const noexcept { return impl_->run.load(std::memory_order_relaxed); }

void WorkerPool::submit(Batch& batch, void (*job)(void*, std::size_t), void* ctx, const std::size_t* indices,
                        std::size_t count) {
  if (count == 0) return;
  {
    std::lock_guard l(batch.m_);
    batch.left_ += count;
  }
  {
    std::lock_guard lock(impl_->m);
    for (std::size_t i = 0; i < count; ++i) impl_->jobs.push_back({job, ctx, indices[i], &batch});
  }
  impl_->cv.notify_all();
}

}  // namespace orvane_core
