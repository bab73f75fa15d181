/*
 * Gives the host an editor view: a table of functions whose self pointer leads back to one View.
 * make_view sets the table and the shared records and takes the first height from the sheet. The
 * host then attaches a parent, which opens the window over the view's fields, and removal closes
 * it while the view and its size live on. The hosted app is reached under its box's lock, the
 * host's frame under a separate one.
 */
#include "view/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "lib/frame.hpp"
#include "view/window.hpp"

namespace orvane::vst {

using namespace vst3;

namespace {

// An interface pointer points at a slot whose first word is the address of its function table,
// hence the two dereferences.
const FUnknownFns& unknown(void* object) { return **static_cast<const FUnknownFns**>(object); }

struct View : Frame<View, 1> {
  static constexpr std::array<std::pair<Uid, std::size_t>, 2> answers{{{FUnknown_iid, 0}, {IPlugView_iid, 0}}};

  ViewFields fields;
  std::unique_ptr<Window> window;

  // The window goes first, then the records, then the frame (with the
  // fields).
  ~View() { window.reset(); }
};

View* view_of(void* self) { return View::from(self, 0); }

tresult is_platform_type_supported(void*, FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult attached(void* self, void* parent, FIDString type) {
  View* v = view_of(self);
  // A second attach is refused while a window is open; removed must come first.
  if (is_platform_type_supported(self, type) != kResultTrue || v->window) {
    return kResultFalse;
  }
  // The reason a window could not be made is the host's to ignore.
  auto made = Window::open(reinterpret_cast<std::uintptr_t>(parent), v->fields);
  if (!made) {
    return kResultFalse;
  }
  v->window = std::move(*made);
  return kResultOk;
}

tresult removed(void* self) {
  view_of(self)->window.reset();
  return kResultOk;
}

// Wheel and keys are declined here because the editor's window takes them from its own X events.
tresult on_wheel(void*, float) { return kResultFalse; }
tresult on_key(void*, char16, int16, int16) { return kResultFalse; }

tresult get_size(void* self, ViewRect* rect) {
  if (rect == nullptr) {
    return kInvalidArgument;
  }
  const ViewFields& f = view_of(self)->fields;
  *rect = {0, 0, f.width, f.height};
  return kResultOk;
}

// The size is stored even with no window open, so a later attach opens at it.
tresult on_size(void* self, ViewRect* rect) {
  if (rect == nullptr) {
    return kInvalidArgument;
  }
  View* v = view_of(self);
  const auto extent = [](int32 from, int32 to) {
    // The subtraction is done in 64 bits, where the full int32 span fits; an empty or inverted
    // rectangle gives 1.
    const std::int64_t d = std::int64_t{to} - from;
    return static_cast<int32>(std::clamp<std::int64_t>(d, 1, std::numeric_limits<int32>::max()));
  };
  v->fields.width = extent(rect->left, rect->right);
  v->fields.height = extent(rect->top, rect->bottom);
  if (v->window) {
    v->window->resize(v->fields.width, v->fields.height);
  }
  return kResultOk;
}

tresult on_focus(void*, TBool) { return kResultOk; }

tresult set_frame(void* self, void* frame) {
  view_of(self)->fields.set_frame(frame);
  return kResultOk;
}

tresult can_resize(void*) { return kResultTrue; }

tresult check_size_constraint(void* self, ViewRect* rect) {
  if (rect == nullptr) {
    return kInvalidArgument;
  }
  *rect = fitted(*rect, sheet_height(*view_of(self)->fields.kept));
  return kResultOk;
}

constexpr IPlugViewFns view_fns{
    unknown_at<View, 0>,
    &is_platform_type_supported,
    &attached,
    &removed,
    &on_wheel,
    &on_key,
    &on_key,
    &get_size,
    &on_size,
    &on_focus,
    &set_frame,
    &can_resize,
    &check_size_constraint,
};

}  // namespace

// The reference is added under the lock, so set_frame on another thread cannot release the frame
// between the read and the addRef.
void* ViewFields::borrow_frame() {
  std::lock_guard hold(frame_lock_);
  if (frame_ != nullptr) {
    unknown(frame_).addRef(frame_);
  }
  return frame_;
}

// The new frame gains its reference before the old one loses its own, so setting the same frame
// again cannot drop its count to zero. The old one is released after the lock, since that call
// runs host code.
void ViewFields::set_frame(void* frame) {
  if (frame != nullptr) {
    unknown(frame).addRef(frame);
  }
  void* before = nullptr;
  {
    std::lock_guard hold(frame_lock_);
    before = std::exchange(frame_, frame);
  }
  if (before != nullptr) {
    unknown(before).release(before);
  }
}

void ViewFields::fit_level(std::uint8_t level) {
  std::lock_guard hold(kept->lock);
  if (kept->kept) {
    kept->kept->hosted.set_shape(level);
  }
}

ViewFields::~ViewFields() {
  kept.reset();
  host.reset();
  // Gives back the reference held on the host's frame.
  set_frame(nullptr);
}

float sheet_height(KeptBox& kept) {
  std::lock_guard hold(kept.lock);
  return kept.kept ? kept.kept->hosted.sheet().second : 938.0f;
}

// For the first width of 1200 and a sheet of 938, 703.5 rounds to 704.
std::int32_t height_at(std::int32_t width, float sheet_height) {
  const float h = std::round(sheet_height * static_cast<float>(width) / 1600.0f);
  if (std::isnan(h)) {
    return 0;
  }
  // The largest int32 has no exact float, so the test is against 2^31, from which the cast would
  // be undefined.
  if (h >= 2147483648.0f) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(std::max(h, -2147483648.0f));
}

ViewRect fitted(ViewRect rect, float sheet_height) {
  const std::int64_t asked = std::int64_t{rect.right} - rect.left;
  // Asked for 500 wide at left 100, this gives 640 and a right edge of 740; a 938 sheet then makes
  // the height 375.
  const auto w = static_cast<int32>(std::min<std::int64_t>(asked >= 641 ? asked : 640, 6400));
  const auto sum = [](int32 at, int32 d) {
    return static_cast<int32>(std::clamp<std::int64_t>(std::int64_t{at} + d, std::numeric_limits<int32>::min(),
                                                       std::numeric_limits<int32>::max()));
  };
  rect.right = sum(rect.left, w);
  rect.bottom = sum(rect.top, height_at(w, sheet_height));
  return rect;
}

void* make_view(std::shared_ptr<KeptBox> kept, std::shared_ptr<Host> host) {
  auto* v = new (std::nothrow) View;
  if (v == nullptr) {
    return nullptr;
  }
  v->slots[0] = &view_fns;
  v->fields.self = v->slot(0);
  // The sheet is measured before kept is moved from on the next line.
  v->fields.height = height_at(1200, sheet_height(*kept));
  v->fields.kept = std::move(kept);
  v->fields.host = std::move(host);
  return v->slot(0);
}

}  // namespace orvane::vst
