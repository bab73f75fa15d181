/*
 * Keeps the host's component handler and the edited value, and reports edits made on the plug-in's
 * screen. The methods change both fields under lock_, while release and the edit calls run after
 * it is let go, so a handler that calls back into this object doesn't deadlock. flip changes the
 * value first and then announces that same value.
 */
#include "host.hpp"

#include <algorithm>
#include <cmath>

#include "parameters.hpp"

namespace orvane::vst {
namespace {

using namespace vst3;

const IComponentHandlerFns& fns(void* handler) { return **static_cast<const IComponentHandlerFns**>(handler); }

}  // namespace

Host::~Host() {
  if (handler_ != nullptr) {
    fns(handler_).unknown.release(handler_);
  }
}

void Host::set_handler(void* handler) {
  // Adding before releasing matters when the same handler is set again: its count can't reach zero
  // in between.
  if (handler != nullptr) {
    fns(handler).unknown.addRef(handler);
  }
  void* before = nullptr;
  {
    std::lock_guard hold(lock_);
    before = handler_;
    handler_ = handler;
  }
  if (before != nullptr) {
    fns(before).unknown.release(before);
  }
}

double Host::edited() {
  std::lock_guard hold(lock_);
  return edited_;
}

void Host::set_edited(double value) {
  std::lock_guard hold(lock_);
  // clamp passes NaN through unchanged, so it is turned to 0 first.
  edited_ = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

void Host::flip(bool changed) {
  if (!changed) {
    return;
  }
  void* handler = nullptr;
  double value = 0;
  {
    std::lock_guard hold(lock_);
    edited_ = edited_ < 0.5 ? 1.0 : 0.0;
    value = edited_;
    handler = handler_;
    if (handler != nullptr) {
      // This extra reference keeps the handler alive for the calls below even if set_handler
      // replaces it meanwhile.
      fns(handler).unknown.addRef(handler);
    }
  }
  if (handler == nullptr) {
    return;
  }
  void* second = nullptr;
  if (fns(handler).unknown.queryInterface(handler, reinterpret_cast<const char*>(IComponentHandler2_iid.data()),
                                          &second) == kResultOk &&
      second != nullptr) {
    const auto& two = **static_cast<const IComponentHandler2Fns**>(second);
    two.setDirty(second, 1);
    two.unknown.release(second);
  }
  fns(handler).beginEdit(handler, edited_id);
  fns(handler).performEdit(handler, edited_id, value);
  fns(handler).endEdit(handler, edited_id);
  fns(handler).unknown.release(handler);
}

}  // namespace orvane::vst
