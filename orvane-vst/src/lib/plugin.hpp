#pragma once
// The plug-in object: component, audio processor and edit controller at
// once, in one frame of five interface slots.
#include <cstdint>
#include <functional>
#include <optional>

#include "vst3/interfaces.hpp"

namespace orvane::window {
class Hosted;
}

namespace orvane::vst {

// Makes a plug-in object and answers the host's identifier on it: with an
// identifier it offers the host owns its one reference; with any other the
// object is freed at once and kNoInterface answered.
vst3::tresult make_plugin(const char* iid, void** obj);

// Shows the hosted app of an object made here (its IComponent), or null,
// with the rate it was made for, under the object's lock of it.
void with_kept(void* component, const std::function<void(window::Hosted*, std::uint32_t)>& look);
// The fingerprint of the state text the host is known to have, while a
// hosted app runs.
std::optional<std::uint64_t> kept_told(void* component);

}  // namespace orvane::vst
