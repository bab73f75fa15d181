#pragma once
// The editor as the host sees it: an IPlugView over the plug-in's shared
// records, keeping the editor's size at the sheet's proportions and, while
// the host has attached it to a parent window, owning the editor's window.
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/host.hpp"
#include "lib/object.hpp"
#include "vst3/interfaces.hpp"

namespace orvane::vst {

class Window;

// What the editor's window reads of its view.
struct ViewFields {
  std::shared_ptr<KeptBox> kept;
  std::shared_ptr<Host> host;
  std::int32_t width = 1200;
  std::int32_t height = 704;
  void* self = nullptr;  // the view's IPlugView pointer, for resizeView

  // The host's frame with one more reference for the caller to release, or
  // null; the lock is let go before the caller uses it, so a host that sets
  // a frame from inside resizeView does not collide with it.
  void* borrow_frame();
  void set_frame(void* frame);
  // Puts a sliders level in force on the hosted app, when there is one.
  void fit_level(std::uint8_t level);

  ~ViewFields();

 private:
  std::mutex frame_lock_;
  void* frame_ = nullptr;
};

// The sheet's height in points for the hosted app (938 with none).
float sheet_height(KeptBox& kept);
// A size the host may give the editor: the width kept to 640 ... 6400
// pixels, the height the sheet's at that width; left and top stay.
vst3::ViewRect fitted(vst3::ViewRect rect, float sheet_height);
// round(sheet_height x width / 1600) in 32-bit floating point, halves away
// from zero, held to the i32 range (NaN as 0).
std::int32_t height_at(std::int32_t width, float sheet_height);

// A new view over the records with one reference, owned by the caller; null
// when no memory is left.
void* make_view(std::shared_ptr<KeptBox> kept, std::shared_ptr<Host> host);

}  // namespace orvane::vst
