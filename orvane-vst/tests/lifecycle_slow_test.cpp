// The host's threads against each other: one reads and sets parameters and
// asks the latency while another sets up processing at alternating rates.
// The hosted app's sound builds a piano, whose body responses oneTBB renders,
// which ThreadSanitizer cannot see into: a slow test, not a threads one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/module.hpp"
#include "host/objects.hpp"
#include "lib/plugin.hpp"

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;

TEST(VstThreads, ParametersAndLatencyWhileTheRateChanges) {
  const fs::path home = fs::temp_directory_path() / ("orvane_vst_threads_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("ORVANE_HOME", home.c_str(), 1);
  void* component = nullptr;
  ASSERT_EQ(make_plugin(id(IComponent_iid), &component), kResultOk);
  void* processor = nullptr;
  void* controller = nullptr;
  query(component, IAudioProcessor_iid, &processor);
  query(component, IEditController_iid, &controller);
  const auto& a = fns<IAudioProcessorFns>(processor);
  const auto& e = fns<IEditControllerFns>(controller);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread other([&] {
    while (!done.load()) {
      for (ParamID id = 0; id < 10; ++id) {
        e.setParamNormalized(controller, id, 0.25);
        (void)e.getParamNormalized(controller, id);
      }
      (void)a.getLatencySamples(processor);
      reads.fetch_add(1);
    }
  });
  int made = 0;
  for (int k = 0; k < 6; ++k) {
    ProcessSetup setup{0, kSample32, 256, k % 2 == 0 ? 44100.0 : 48000.0};
    made += a.setupProcessing(processor, &setup) == kResultOk;
  }
  done = true;
  other.join();
  EXPECT_EQ(made, 6);
  EXPECT_GT(reads.load(), 0);
  std::uint32_t rate = 0;
  with_kept(component, [&](window::Hosted*, std::uint32_t r) { rate = r; });
  EXPECT_EQ(rate, 48000u);
  release(controller);
  release(processor);
  release(component);
  ::unsetenv("ORVANE_HOME");
  fs::remove_all(home);
}

// The host's audio thread plays blocks while its other thread sets up new
// rates and hands over states: the process call takes only the sound's
// lock, so it waits at most for the sound to be swapped, and plays on.
TEST(VstThreads, BlocksPlayWhileTheAppIsRemadeAndStatesArrive) {
  const fs::path home = fs::temp_directory_path() / ("orvane_vst_threads_play_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("ORVANE_HOME", home.c_str(), 1);
  void* component = nullptr;
  ASSERT_EQ(make_plugin(id(IComponent_iid), &component), kResultOk);
  void* processor = nullptr;
  query(component, IAudioProcessor_iid, &processor);
  const auto& a = fns<IAudioProcessorFns>(processor);
  const auto& c = fns<IComponentFns>(component);
  ProcessSetup first{0, kSample32, 256, 48000.0};
  ASSERT_EQ(a.setupProcessing(processor, &first), kResultOk);

  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    EventList events;
    ParameterChanges changes;
    changes.add(0, {{10, 1.0}, {200, 0.0}});
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 256;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = events.pointer();
    data.inputParameterChanges = changes.pointer();
    for (int k = 0; !done.load(); ++k) {
      events.events.clear();
      events.note_on(k % 256, 0, static_cast<int16>(48 + k % 24), 0.7f);
      events.note_off((k + 128) % 256, 0, static_cast<int16>(48 + (k + 12) % 24));
      a.process(processor, &data);
      blocks.fetch_add(1);
    }
  });
  int made = 0;
  for (int k = 0; k < 4; ++k) {
    ProcessSetup setup{0, kSample32, 256, k % 2 == 0 ? 44100.0 : 48000.0};
    made += a.setupProcessing(processor, &setup) == kResultOk;
    Stream state(k % 2 == 0 ? R"({"layers":[{"slot":"A"}],"volume":-3})" : R"({"layers":[{"slot":"B"}]})");
    made += c.setState(component, state.pointer()) == kResultOk;
  }
  done = true;
  audio.join();
  EXPECT_EQ(made, 8);
  EXPECT_GT(blocks.load(), 0);
  release(processor);
  release(component);
  ::unsetenv("ORVANE_HOME");
  fs::remove_all(home);
}

}  // namespace
}  // namespace orvane::vst::test
