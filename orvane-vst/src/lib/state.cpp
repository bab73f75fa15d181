// The component's state: the hosted app's state text, moved whole over the
// host's stream, with nothing before or after it.
#include <cstddef>
#include <mutex>
#include <string>

#include "base/utf8.hpp"
#include "object.hpp"
#include "parameters.hpp"
#include "plugin/state_text.hpp"

namespace orvane::vst {
namespace {

constexpr int32 kPiece = 4096;
// A four-slot sound is about 40 KB: a stream that runs past this is damaged,
// forged or endless, and must not take the host's memory with it.
constexpr std::size_t kMostState = 16u << 20;

const IBStreamFns& stream_fns(void* stream) { return **static_cast<const IBStreamFns**>(stream); }

}  // namespace

tresult get_state(void* self, void* stream) {
  if (stream == nullptr) return kInvalidArgument;
  Plugin& p = *Plugin::from(self, 0);
  if (p.ensure()) return kResultFalse;
  std::string text;
  {
    std::lock_guard hold(p.kept->lock);
    if (!p.kept->kept) return kResultFalse;
    text = p.kept->kept->hosted.piano();
  }
  const auto& s = stream_fns(stream);
  for (std::size_t done = 0; done < text.size();) {
    const std::size_t left = text.size() - done;
    const auto asked = static_cast<int32>(std::min<std::size_t>(left, INT32_MAX));
    int32 written = 0;
    if (s.write(stream, text.data() + done, asked, &written) != kResultOk || written <= 0) return kResultFalse;
    done += std::min(static_cast<std::size_t>(written), left);
  }
  return kResultOk;
}

tresult set_state(void* self, void* stream) {
  if (stream == nullptr) return kResultFalse;
  Plugin& p = *Plugin::from(self, 0);
  const auto& s = stream_fns(stream);
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kPiece);
    int32 got = 0;
    const tresult answer = s.read(stream, text.data() + had, kPiece, &got);
    if (answer != kResultOk || got <= 0) {
      text.resize(had);
      break;
    }
    // A count past the piece asked for cannot be bytes the host wrote into it.
    text.resize(had + static_cast<std::size_t>(std::min(got, kPiece)));
    if (text.size() > kMostState) return kResultFalse;
  }
  if (!orvane_core::utf8::valid(text) || plugin::check(text)) return kResultFalse;

  std::lock_guard hold(p.kept->lock);
  if (!p.kept->kept) {
    std::lock_guard hold_pending(p.pending_lock);
    p.pending = std::move(text);
    return kResultOk;
  }
  Kept& kept = *p.kept->kept;
  if (kept.hosted.load(text)) return kResultFalse;
  // The host has this sound now: its own setState is no edit.
  kept.told = told_of(kept.hosted.piano());
  return kResultOk;
}

}  // namespace orvane::vst
