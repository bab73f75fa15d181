// What a host waits for: the scan path (createInstance, initialize, the bus
// questions, setActive(false), terminate), which must stay well under 20 ms,
// and createInstance to setActive(true) returning, the hosted app made,
// against 1 s with warm caches.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../tests/host/module.hpp"

namespace {

using namespace orvane::vst::test;

void* make(const Module& module) {
  void* factory = module.factory();
  void* component = nullptr;
  fns<IPluginFactoryFns>(factory).createInstance(factory, id(Instance::class_uid()), id(IComponent_iid), &component);
  release(factory);
  return component;
}

void BM_PluginScan(benchmark::State& state) {
  Module module;
  for (auto _ : state) {
    void* c = make(module);
    const auto& f = fns<IComponentFns>(c);
    f.base.initialize(c, nullptr);
    for (MediaType t : {kAudio, kEvent}) {
      for (BusDirection d : {kInput, kOutput}) {
        BusInfo info;
        if (f.getBusCount(c, t, d) > 0) {
          f.getBusInfo(c, t, d, 0, &info);
        }
      }
    }
    f.setActive(c, 0);
    f.base.terminate(c);
    release(c);
  }
}
BENCHMARK(BM_PluginScan)->Unit(benchmark::kMicrosecond);

void BM_PluginEnsure(benchmark::State& state) {
  const auto home = std::filesystem::temp_directory_path() / ("orvane_vst_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("ORVANE_HOME", home.c_str(), 1);
  Module module;
  for (auto _ : state) {
    void* c = make(module);
    if (fns<IComponentFns>(c).setActive(c, 1) != kResultOk) {
      state.SkipWithError("setActive(true) failed");
    }
    state.PauseTiming();
    release(c);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_PluginEnsure)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
