#pragma once
// The plug-in object's own fields and the records it shares with its editor
// views, for the files that answer its interfaces.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "host.hpp"
#include "player/host_render.hpp"
#include "vst3/interfaces.hpp"
#include "window/hosted.hpp"

namespace orvane::vst {

using namespace vst3;

// The running hosted app, the fingerprint of the last state text the host
// is known to have, and the whole rate the app was made for.
struct Kept {
  window::Hosted hosted;
  std::uint64_t told;
  std::uint32_t rate;
};

// The hosted app's holder, shared with the editor views.
struct KeptBox {
  std::mutex lock;
  std::optional<Kept> kept;
};

// What the process call renders with, and its scratch buffers for a host
// whose output is not two separate channels.
struct Sound {
  player::HostRender render;
  std::vector<float> left = std::vector<float>(8192, 0.0f);
  std::vector<float> right = std::vector<float>(8192, 0.0f);
  // The value of each of parameters 0 to 6 the engine was last given, from
  // their resting values (pedals up, controllers at 0, no bend): a host
  // reopening a project sends every value it read back, and a value the
  // engine already has must not reach it as a controller it never had.
  std::array<double, 7> sent{0, 0, 0, 0, 0, 0, 0.5};
};

struct Plugin : Frame<Plugin, 5> {
  static constexpr std::array<std::pair<Uid, std::size_t>, 7> answers{{
      {FUnknown_iid, 0},
      {IPluginBase_iid, 0},
      {IComponent_iid, 0},
      {IAudioProcessor_iid, 1},
      {IProcessContextRequirements_iid, 2},
      {IEditController_iid, 3},
      {IMidiMapping_iid, 4},
  }};

  // The five locks, in the order they may be taken: `kept` (inside the
  // KeptBox) may be held while taking one of the next three, which are
  // never held together; the Host's lock is taken alone.
  std::shared_ptr<KeptBox> kept = std::make_shared<KeptBox>();
  std::mutex pending_lock;
  std::optional<std::string> pending;
  std::mutex host_name_lock;
  std::string host_name;
  std::mutex sound_lock;
  std::optional<Sound> sound;
  std::shared_ptr<Host> host = std::make_shared<Host>();

  std::atomic<double> rate{0};
  std::atomic<std::uint64_t> max_block{0};
  std::array<std::atomic<double>, 7> values{};

  Plugin() {
    for (auto& v : values) {
      v.store(0, std::memory_order_relaxed);
    }
    // Pitch bend rests in the middle: a host reading the values back after
    // loading a project must not hear a full bend down.
    values[6].store(0.5, std::memory_order_relaxed);
  }

  // Makes sure a hosted app runs at the present whole rate; or the text of
  // what failed.
  std::optional<std::string> ensure();
  // The line that tells the hosted app of its host at the whole rate r.
  std::string host_said(std::uint32_t r);
};

// The process call (process.cpp) and the component's state (state.cpp),
// answered through the processor's and the component's slots.
tresult process(void* self, ProcessData* data);
tresult get_state(void* self, void* stream);
tresult set_state(void* self, void* stream);

}  // namespace orvane::vst
