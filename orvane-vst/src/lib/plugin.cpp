/*
 * Implements the plug-in object's five interfaces and builds the hosted app behind them.
 * make_plugin wires one function table to each slot, and methods that need the object step back to
 * it by slot number. setup_processing stores the rate and block size, then ensure makes or
 * replaces the app, keeping the hosted part under the kept lock and the renderer under the sound
 * lock. set_active and create_view call ensure too, so whichever comes first starts the app.
 * terminate drops both parts, and a later ensure builds them anew.
 */
#include "plugin.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "home.hpp"
#include "object.hpp"
#include "parameters.hpp"
#include "text16.hpp"
#include "view/view.hpp"

namespace orvane::vst {

// Returns nothing on success and an error text on failure, so callers treat a filled result as an
// error. The kept lock is held throughout, so two callers can't build two apps at once.
std::optional<std::string> Plugin::ensure() {
  const double whole = std::round(rate.load(std::memory_order_relaxed));
  // Until setup_processing has stored a rate it is 0, which gives 48000 here, so an editor can
  // open first. The upper bound keeps the cast within 32 bits.
  const auto r = whole <= 0 ? 48000u : whole >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(whole);
  std::lock_guard hold(kept->lock);
  // Rates are compared after rounding: 44100.3 is still 44100 and keeps the running app.
  if (kept->kept && kept->kept->rate == r) {
    return std::nullopt;
  }
  std::optional<std::string> took;
  {
    std::lock_guard hold_pending(pending_lock);
    took = std::exchange(pending, std::nullopt);
  }
  // This is a copy, because give_back may still need to return the text in took. With no waiting
  // text, the running app's own text carries its sound over to the new rate.
  std::optional<std::string> start = took;
  if (!start && kept->kept) {
    start = kept->kept->hosted.piano();
  }
  // A failure before the new app is in place puts the host's text back,
  // unless a newer one came meanwhile: the host's sound must not be lost
  // to a default one the next time it asks for the state.
  auto give_back = [&] {
    if (took) {
      std::lock_guard hold_pending(pending_lock);
      if (!pending) {
        pending = std::move(took);
      }
    }
  };
  const auto home = module_home();
  if (!home) {
    give_back();
    return "no home folder was found";
  }
  auto made = window::Hosted::create(r, start ? std::optional<std::string_view>(*start) : std::nullopt, *home);
  if (!made) {
    give_back();
    return made.error();
  }
  auto& [hosted, render] = *made;
  // A new app builds its first sound without the dynamics setting its state
  // text carries (that applies from the next build on): made to sound as
  // its own text says, a project that saved it sounds the same reopened.
  if (!start) {
    if (auto refused = hosted.load(hosted.piano())) {
      give_back();
      return refused;
    }
  }
  hosted.host_said(host_said(r));
  const std::uint64_t h = told_of(hosted.piano());
  // The old app is let go only now, so a failure above leaves it running with its sound.
  kept->kept.reset();
  kept->kept.emplace(Kept{std::move(hosted), h, r});
  {
    std::lock_guard hold_sound(sound_lock);
    sound.reset();
    sound.emplace(Sound{std::move(render)});
  }
  return std::nullopt;
}

std::string Plugin::host_said(std::uint32_t r) {
  std::string name;
  {
    std::lock_guard hold(host_name_lock);
    name = host_name;
  }
  if (name.empty()) {
    name = "a host that did not give its name";
  }
  // For example "Some Host, 48000 Hz, largest block 512"; a block size of 0 counts as unknown and
  // is left out.
  std::string line = name + ", " + std::to_string(r) + " Hz";
  if (const auto block = max_block.load(std::memory_order_relaxed); block > 0) {
    line += ", largest block " + std::to_string(block);
  }
  return line;
}

namespace {

// IPluginBase, answered through slots 0 and 3 alike.
template <std::size_t K>
tresult initialize(void* self, void* context) {
  // K is 0 or 3, since component and controller are one object. Learning the host's name is
  // optional, so each failure on the way still answers kResultOk.
  Plugin* p = Plugin::from(self, K);
  if (context == nullptr) {
    return kResultOk;
  }
  const auto& unknown = **static_cast<const FUnknownFns**>(context);
  void* app = nullptr;
  if (unknown.queryInterface(context, reinterpret_cast<const char*>(IHostApplication_iid.data()), &app) != kResultOk ||
      app == nullptr) {
    return kResultOk;
  }
  const auto& host_app = **static_cast<const IHostApplicationFns**>(app);
  String128 name{};
  if (host_app.getName(app, name) == kResultOk) {
    std::string text = utf8_of(name, 128);
    std::lock_guard hold(p->host_name_lock);
    p->host_name = std::move(text);
  }
  // queryInterface handed over a reference, which is given back whether or not getName worked.
  host_app.unknown.release(app);
  return kResultOk;
}

template <std::size_t K>
tresult terminate(void* self) {
  // The sound lock is let go before the kept lock is taken, because ensure takes them in the
  // opposite order and nesting them here could deadlock. A second call, through the other slot,
  // finds both parts already empty.
  Plugin* p = Plugin::from(self, K);
  {
    std::lock_guard hold(p->sound_lock);
    p->sound.reset();
  }
  {
    std::lock_guard hold(p->kept->lock);
    p->kept->kept.reset();
  }
  // Clearing it here releases the host's handler at once, even if an editor view still shares the
  // Host.
  p->host->set_handler(nullptr);
  return kResultOk;
}

// IComponent.
tresult get_controller_class_id(void*, char*) { return kNotImplemented; }
tresult set_io_mode(void*, int32) { return kResultOk; }
int32 get_bus_count(void*, MediaType type, BusDirection dir) {
  return (type == kAudio && dir == kOutput) || (type == kEvent && dir == kInput) ? 1 : 0;
}
tresult get_bus_info(void*, MediaType type, BusDirection dir, int32 index, BusInfo* bus) {
  if (index != 0 || bus == nullptr) {
    return kInvalidArgument;
  }
  const bool midi = type == kEvent && dir == kInput;
  const bool out = type == kAudio && dir == kOutput;
  if (!midi && !out) {
    return kInvalidArgument;
  }
  std::memset(bus, 0, sizeof *bus);
  bus->mediaType = type;
  bus->direction = dir;
  bus->channelCount = midi ? 16 : 2;
  fill16(bus->name, std::size(bus->name), midi ? "MIDI in" : "Output");
  bus->busType = kMain;
  bus->flags = kDefaultActive;
  return kResultOk;
}
tresult get_routing_info(void*, RoutingInfo*, RoutingInfo*) { return kNotImplemented; }
tresult activate_bus(void*, MediaType, BusDirection, int32, TBool) { return kResultOk; }
tresult set_active(void* self, TBool state) {
  if (state == 0) {
    return kResultOk;
  }
  // A filled result is the error text, so true means failure. Deactivating, handled above, leaves
  // the app running.
  return Plugin::from(self, 0)->ensure() ? kResultFalse : kResultOk;
}

// IAudioProcessor.
tresult set_bus_arrangements(void*, SpeakerArrangement*, int32 ins, SpeakerArrangement* outs, int32 count) {
  return ins == 0 && count == 1 && outs != nullptr && outs[0] == kStereo ? kResultTrue : kResultFalse;
}
tresult get_bus_arrangement(void*, BusDirection dir, int32 index, SpeakerArrangement* arr) {
  if (dir != kOutput || index != 0 || arr == nullptr) {
    return kInvalidArgument;
  }
  *arr = kStereo;
  return kResultOk;
}
tresult can_process_sample_size(void*, int32 size) { return size == kSample32 ? kResultTrue : kResultFalse; }
uint32 get_latency_samples(void* self) {
  Plugin* p = Plugin::from(self, 1);
  std::lock_guard hold(p->sound_lock);
  return p->sound ? static_cast<uint32>(p->sound->render.latency()) : 0;
}
tresult setup_processing(void* self, ProcessSetup* setup) {
  if (setup == nullptr) {
    return kInvalidArgument;
  }
  const double r = setup->sampleRate;
  // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
  // too.
  if (!(r >= 8000.0 && r <= 768000.0)) {
    return kResultFalse;
  }
  Plugin* p = Plugin::from(self, 1);
  p->rate.store(r, std::memory_order_relaxed);
  p->max_block.store(setup->maxSamplesPerBlock < 0 ? 0 : static_cast<std::uint64_t>(setup->maxSamplesPerBlock),
                     std::memory_order_relaxed);
  if (p->ensure()) {
    return kResultFalse;
  }
  std::lock_guard hold(p->kept->lock);
  // ensure returns early when the rate is unchanged, so the line is sent again here to carry a new
  // block size. The app is checked once more because terminate could have run between the two
  // locks.
  if (p->kept->kept) {
    p->kept->kept->hosted.host_said(p->host_said(p->kept->kept->rate));
  }
  return kResultOk;
}
tresult set_processing(void*, TBool) { return kResultOk; }
uint32 get_tail_samples(void*) { return kInfiniteTail; }

// IProcessContextRequirements.
uint32 get_process_context_requirements(void*) { return 0; }

// IEditController.
tresult controller_state(void*, void*) { return kResultOk; }
int32 get_parameter_count(void*) { return parameter_count; }
tresult get_parameter_info(void*, int32 index, ParameterInfo* info) {
  if (info == nullptr || index < 0 || index >= parameter_count) {
    return kInvalidArgument;
  }
  describe(static_cast<ParamID>(index), *info);
  return kResultOk;
}
tresult get_param_string_by_value(void*, ParamID id, ParamValue value, char16* text) {
  if (id >= PEDALS.size() || text == nullptr) {
    return kInvalidArgument;
  }
  fill16(text, 128, value_text(value));
  return kResultOk;
}
tresult get_param_value_by_string(void*, ParamID id, char16* text, ParamValue* value) {
  if (id >= PEDALS.size() || text == nullptr || value == nullptr) {
    return kInvalidArgument;
  }
  const auto read = value_of_text(utf8_of(text, 128));
  if (!read) {
    return kInvalidArgument;
  }
  *value = *read;
  return kResultOk;
}
// Serves both conversions between normalized and plain values, which are the same number here.
ParamValue unchanged(void*, ParamID, ParamValue value) { return value; }
ParamValue get_param_normalized(void* self, ParamID id) {
  Plugin* p = Plugin::from(self, 3);
  if (id < PEDALS.size()) {
    return p->values[id].load(std::memory_order_relaxed);
  }
  return id == edited_id ? p->host->edited() : 0.0;
}
tresult set_param_normalized(void* self, ParamID id, ParamValue value) {
  Plugin* p = Plugin::from(self, 3);
  // This records the value for the host to read back; the engine isn't called. IDs 7 and 8 are
  // accepted but not stored, so they read as 0.
  if (id < PEDALS.size()) {
    p->values[id].store(value, std::memory_order_relaxed);
  } else if (id == edited_id) {
    p->host->set_edited(value);
  } else if (id > edited_id) {
    return kInvalidArgument;
  }
  return kResultOk;
}
tresult set_component_handler(void* self, void* handler) {
  Plugin::from(self, 3)->host->set_handler(handler);
  return kResultOk;
}
void* create_view(void* self, FIDString name) {
  if (name == nullptr || std::strcmp(name, "editor") != 0) {
    return nullptr;
  }
  Plugin* p = Plugin::from(self, 3);
  if (p->ensure()) {
    return nullptr;
  }
  return make_view(p->kept, p->host);
}

// IMidiMapping.
tresult get_midi_controller_assignment(void*, int32 bus, int16, int16 controller, ParamID* id) {
  const auto found = parameter_of_controller(bus, controller);
  if (!found || id == nullptr) {
    return kResultFalse;
  }
  *id = *found;
  return kResultTrue;
}

// Hosts call by position, so the entries must keep the interface's order: set_state stands before
// get_state, and the inner braces hold the base interface's functions.
constexpr IComponentFns component_fns{
    {unknown_at<Plugin, 0>, &initialize<0>, &terminate<0>},
    &get_controller_class_id,
    &set_io_mode,
    &get_bus_count,
    &get_bus_info,
    &get_routing_info,
    &activate_bus,
    &set_active,
    &set_state,
    &get_state,
};
constexpr IAudioProcessorFns processor_fns{
    unknown_at<Plugin, 1>, &set_bus_arrangements, &get_bus_arrangement, &can_process_sample_size,
    &get_latency_samples,  &setup_processing,     &set_processing,      &process,
    &get_tail_samples,
};
constexpr IProcessContextRequirementsFns requirements_fns{unknown_at<Plugin, 2>, &get_process_context_requirements};
// controller_state fills the three state entries and does nothing, because the component's entries
// carry the state of this one object.
constexpr IEditControllerFns controller_fns{
    {unknown_at<Plugin, 3>, &initialize<3>, &terminate<3>},
    &controller_state,
    &controller_state,
    &controller_state,
    &get_parameter_count,
    &get_parameter_info,
    &get_param_string_by_value,
    &get_param_value_by_string,
    &unchanged,
    &unchanged,
    &get_param_normalized,
    &set_param_normalized,
    &set_component_handler,
    &create_view,
};
constexpr IMidiMappingFns mapping_fns{unknown_at<Plugin, 4>, &get_midi_controller_assignment};

}  // namespace

tresult make_plugin(const char* iid, void** obj) {
  auto* p = new (std::nothrow) Plugin;
  if (p == nullptr) {
    return kResultFalse;
  }
  p->slots[0] = &component_fns;
  p->slots[1] = &processor_fns;
  p->slots[2] = &requirements_fns;
  p->slots[3] = &controller_fns;
  p->slots[4] = &mapping_fns;
  // The new object starts with one reference. A match makes it two and the drop leaves one for the
  // caller; an unknown identifier adds none, so the drop deletes the object and obj is left null.
  const tresult answer = p->query(iid, obj, Plugin::answers);
  p->drop();
  return answer;
}

std::optional<std::uint64_t> kept_told(void* component) {
  Plugin* p = Plugin::from(component, 0);
  std::lock_guard hold(p->kept->lock);
  return p->kept->kept ? std::optional(p->kept->kept->told) : std::nullopt;
}

// look runs with the kept lock held, so it must not call ensure or kept_told, which take the same
// lock, nor keep the pointer after it returns. It gets null and rate 0 when no app runs.
void with_kept(void* component, const std::function<void(window::Hosted*, std::uint32_t)>& look) {
  Plugin* p = Plugin::from(component, 0);
  std::lock_guard hold(p->kept->lock);
  look(p->kept->kept ? &p->kept->kept->hosted : nullptr, p->kept->kept ? p->kept->kept->rate : 0);
}

}  // namespace orvane::vst
