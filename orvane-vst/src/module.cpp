// The module's three entry points, the only symbols it exports.
#include "lib/factory.hpp"

#define ORVANE_VST_EXPORT extern "C" __attribute__((visibility("default")))

// Nothing to set up when the host loads the module, nothing to undo when it
// lets it go (X11 has no window class to unregister).
ORVANE_VST_EXPORT bool ModuleEntry(void*) { return true; }
ORVANE_VST_EXPORT bool ModuleExit() { return true; }

// A new factory on every call; the module keeps none of its own.
ORVANE_VST_EXPORT void* GetPluginFactory() { return orvane::vst::new_factory(); }
