#pragma once
// Process calls as a host makes them: an output bus of a chosen number of
// channels (each filled with NaN before the call, so that what the plug-in
// leaves untouched shows), the block's events and parameter changes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "host/module.hpp"
#include "host/objects.hpp"

namespace orvane::vst::test {

struct Block {
  std::vector<std::vector<float>> channels;
  std::vector<float*> pointers;
  std::vector<std::vector<double>> wide;  // the 64-bit buffers, for a host that sends them
  std::vector<double*> wide_pointers;
  AudioBusBuffers bus{};
  ProcessData data{};

  // n frames on one output bus of `count` channels; `sample64` hands 64-bit buffers.
  Block(int32 n, int32 count, bool sample64 = false) {
    const auto frames = static_cast<std::size_t>(std::max(n, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    channels.assign(static_cast<std::size_t>(count), std::vector<float>(frames, nan));
    wide.assign(static_cast<std::size_t>(count), std::vector<double>(frames, std::nan("")));
    for (auto& c : channels) pointers.push_back(c.data());
    for (auto& c : wide) wide_pointers.push_back(c.data());
    bus.numChannels = count;
    bus.silenceFlags = ~std::uint64_t{0};
    if (sample64) {
      bus.channelBuffers64 = wide_pointers.data();
    } else {
      bus.channelBuffers32 = pointers.data();
    }
    data.processMode = 0;
    data.symbolicSampleSize = sample64 ? kSample64 : kSample32;
    data.numSamples = n;
    data.numOutputs = 1;
    data.outputs = &bus;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  tresult run(const Instance& p, EventList* events = nullptr, ParameterChanges* changes = nullptr) {
    data.inputEvents = events != nullptr ? events->pointer() : nullptr;
    data.inputParameterChanges = changes != nullptr ? changes->pointer() : nullptr;
    return p.a().process(p.processor, &data);
  }
};

// Sets the instance up as a host does before playing: the rate and largest
// block, then processing on.
inline tresult set_up(const Instance& p, double rate, int32 block) {
  ProcessSetup setup{0, kSample32, block, rate};
  if (const tresult r = p.a().setupProcessing(p.processor, &setup); r != kResultOk) return r;
  if (const tresult r = p.c().setActive(p.component, 1); r != kResultOk) return r;
  return p.a().setProcessing(p.processor, 1);
}

}  // namespace orvane::vst::test
