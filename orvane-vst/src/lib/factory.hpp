#pragma once
// The module's factory: one instrument class, the plug-in object.
#include "vst3/interfaces.hpp"

namespace orvane::vst {

// The class ID, 4599A0D9-9D68-4FD6-8D51-2813DE558CC3, in the plain byte order.
inline constexpr vst3::Uid class_id = vst3::uid(0x4599A0D9, 0x9D684FD6, 0x8D512813, 0xDE558CC3);

// A new factory with one reference, owned by the caller: its IPluginFactory.
void* new_factory();

}  // namespace orvane::vst
