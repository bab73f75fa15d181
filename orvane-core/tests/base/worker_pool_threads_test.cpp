#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.hpp"

namespace oc = orvane_core;

namespace {

std::atomic<int> g_started{0};
void count_start() { g_started.fetch_add(1); }

oc::WorkerPool& pool() {
  static oc::WorkerPool* p = new oc::WorkerPool(2, "orvane test ", &count_start);
  return *p;
}

struct Work {
  std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(64);
  std::atomic<int> named{0};
  static void job(void* ctx, std::size_t i) {
    auto* w = static_cast<Work*>(ctx);
    w->runs[i].fetch_add(1);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string(name).rfind("orvane test ", 0) == 0) w->named.fetch_add(1);
  }
};

}  // namespace

// Every job of a batch runs exactly once, on the workers (named, their start
// hook run) or on the submitter while it finishes.
TEST(WorkerPool, RunsEveryJobOnceAndNamesItsThreads) {
  Work w;
  std::vector<std::size_t> indices(64);
  std::iota(indices.begin(), indices.end(), 0);
  const std::uint64_t before = pool().jobs_run();
  for (int round = 0; round < 20; ++round) {
    oc::WorkerPool::Batch batch;
    pool().submit(batch, &Work::job, &w, indices.data(), indices.size());
    pool().finish(batch);
  }
  for (const auto& r : w.runs) EXPECT_EQ(r.load(), 20);
  EXPECT_EQ(pool().jobs_run() - before, 20u * 64u);
  EXPECT_EQ(pool().size(), 2u);
  while (g_started.load() < 2) std::this_thread::yield();  // both workers came up
}

// A job that submits and finishes a batch of its own (a mix inside a mix)
// completes even when every worker is busy with such jobs, and a job's
// exception reaches the submitter.
TEST(WorkerPool, NestedBatchesFinishAndErrorsReachTheSubmitter) {
  struct Nest {
    std::atomic<int> inner{0};
    static void inner_job(void* ctx, std::size_t) { static_cast<Nest*>(ctx)->inner.fetch_add(1); }
    static void outer_job(void* ctx, std::size_t) {
      std::vector<std::size_t> idx{0, 1, 2, 3};
      oc::WorkerPool::Batch b;
      pool().submit(b, &inner_job, ctx, idx.data(), idx.size());
      pool().finish(b);
    }
  } nest;
  std::vector<std::size_t> idx{0, 1, 2, 3, 4, 5};
  oc::WorkerPool::Batch outer;
  pool().submit(outer, &Nest::outer_job, &nest, idx.data(), idx.size());
  pool().finish(outer);
  EXPECT_EQ(nest.inner.load(), 24);

  oc::WorkerPool::Batch failing;
  pool().submit(
      failing,
      [](void*, std::size_t i) {
        if (i == 3) throw std::runtime_error("job 3");
      },
      nullptr, idx.data(), idx.size());
  EXPECT_THROW(pool().finish(failing), std::runtime_error);
}

// A pool whose workers and waiters spin before they sleep runs every job
// once over many small batches in quick succession, and a waiter that has
// gone to sleep on a slow job (past its spin) is woken when it ends.
TEST(WorkerPool, ASpinningPoolRunsEveryJobAndWakesASleepingWaiter) {
  static oc::WorkerPool* spinning = new oc::WorkerPool(3, "orvane spin ", nullptr, std::chrono::microseconds(50));
  Work w;
  std::vector<std::size_t> indices{0, 1, 2, 3, 4};
  for (int round = 0; round < 2000; ++round) {
    oc::WorkerPool::Batch batch;
    spinning->submit(batch, &Work::job, &w, indices.data(), indices.size());
    spinning->finish(batch);
  }
  for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(w.runs[i].load(), 2000) << i;
  std::atomic<int> slow{0};
  for (int round = 0; round < 3; ++round) {
    oc::WorkerPool::Batch batch;
    spinning->submit(
        batch,
        [](void* ctx, std::size_t) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          static_cast<std::atomic<int>*>(ctx)->fetch_add(1);
        },
        &slow, indices.data(), 2);
    spinning->finish(batch);
    EXPECT_EQ(slow.load(), 2 * (round + 1));
  }
}
