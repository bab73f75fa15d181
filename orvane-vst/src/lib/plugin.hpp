#pragma once
// The plug-in object: component, audio processor and edit controller at
// once, in one frame of five interface slots.
#include "vst3/interfaces.hpp"

namespace orvane::vst {

// Makes a plug-in object and answers the host's identifier on it: with an
// identifier it offers the host owns its one reference; with any other the
// object is freed at once and kNoInterface answered.
vst3::tresult make_plugin(const char* iid, void** obj);

}  // namespace orvane::vst
