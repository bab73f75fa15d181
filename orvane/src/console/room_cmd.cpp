#include "console/room_cmd.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "base/memory.hpp"
#include "cli/args.hpp"
#include "files/wav.hpp"
#include "frame/params.hpp"
#include "rooms/reverb.hpp"

namespace orvane::console {
namespace {

// The most sample bytes a WAV file's data chunk may hold: its sizes are 32-bit
// counts, the RIFF size counting the 60 header bytes after it as well.
constexpr std::uint64_t kWavDataBytes = 0xFFFFFFFFull - 60;

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::expected<void, std::string> write_room(const RoomArgs& args) {
  namespace rv = orvane_core::rooms::reverb;
  orvane_core::Params params;
  if (auto r = params.set("reverb_amount", 0.3); !r) return std::unexpected(r.error());
  if (args.kind) {
    const auto types = rv::reverb_types();
    auto it = std::find_if(types.begin(), types.end(),
                           [&](const rv::ReverbType& t) { return same_ignoring_ascii_case(t.name, *args.kind); });
    if (it == types.end()) {
      std::vector<std::string> names;
      for (const auto& t : types) names.push_back(t.name);
      return std::unexpected(fmt::format("unknown reverb type '{}' (one of: {})", *args.kind, fmt::join(names, ", ")));
    }
    static constexpr const char* kKnobs[6] = {"reverb_amount",   "reverb_decay",      "reverb_size",
                                              "reverb_predelay", "reverb_brightness", "reverb_character"};
    for (int i = 0; i < 6; ++i)
      if (auto r = params.set(kKnobs[i], it->values[static_cast<std::size_t>(i)]); !r)
        return std::unexpected(r.error());
  }
  for (const auto& text : args.sets) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::unexpected(fmt::format("expected key=value, got '{}'", text));
    auto value = cli::parse_float(std::string_view(text).substr(eq + 1));
    if (!value) return std::unexpected(text + ": " + value.error());
    if (auto r = params.set(std::string_view(text).substr(0, eq), *value); !r) return std::unexpected(r.error());
  }
  const auto spec = rv::ReverbSpec::from_params(params);
  if (!spec) return std::unexpected("the reverb is off (reverb_amount 0)");
  // A WAV file cannot carry a rate of 0, and a room of no length is no room.
  if (args.rate == 0) return std::unexpected("the sample rate must be above 0 Hz (--rate 0)");
  // Refused before any work: a rate at which some room of this kind could
  // not be written (its longest response, 14 s for a room type and 6 s for
  // the first generator, past the 4 GiB a WAV file's sizes can count), and a
  // setting whose responses the memory left cannot hold.
  const bool four = rv::room_type(spec->character) != nullptr;
  const std::uint64_t channels = four ? 4 : 2;
  const auto fits_wav = [&](std::uint32_t rate) {
    return rv::longest_response_frames(spec->character, rate) <= kWavDataBytes / (4 * channels);
  };
  if (!fits_wav(args.rate)) {
    std::uint32_t lo = 1, hi = args.rate;  // fits_wav(lo), not fits_wav(hi)
    while (hi - lo > 1) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      (fits_wav(mid) ? lo : hi) = mid;
    }
    return std::unexpected(fmt::format(
        "the sample rate {} Hz is too high: the room's {} responses may last {} s, more than a WAV file holds "
        "above {} Hz",
        args.rate, channels, four ? 14 : 6, lo));
  }
  if (rv::response_work_bytes(*spec, static_cast<double>(args.rate)) > orvane_core::memory_headroom())
    throw std::bad_alloc();
  const auto irs = rv::irs(*spec, static_cast<double>(args.rate), args.seed);
  const auto& responses = irs->responses;
  const auto cannot_write = [&](const std::string& why) {
    return std::unexpected(fmt::format("cannot write {}: {}", args.output, why));
  };
  auto writer = orvane::files::wav::Writer::create(args.output, static_cast<std::uint16_t>(responses.size()), args.rate,
                                                   32, orvane::files::wav::SampleFormat::Float);
  if (!writer) return cannot_write(writer.error());
  std::size_t frames = 0;
  for (const auto& r : responses) frames = std::max(frames, r.size());
  for (std::size_t f = 0; f < frames; ++f)
    for (const auto& r : responses) writer->write(f < r.size() ? r[f] : 0.0f);
  if (auto done = writer->finish(); !done) return cannot_write(done.error());
  return {};
}

}  // namespace

Output room_command(const RoomArgs& args) {
  Output o;
  // Any rate may be asked for; the responses of one far too high cannot be held.
  const auto too_large = [&] {
    return std::unexpected(fmt::format("the room's responses at {} Hz do not fit in memory", args.rate));
  };
  std::expected<void, std::string> r;
  try {
    r = write_room(args);
  } catch (const std::bad_alloc&) {
    r = too_large();
  } catch (const std::length_error&) {
    r = too_large();
  }
  if (!r) {
    o.code = 2;
    o.err = "error: " + r.error() + "\n";
  }
  return o;
}

}  // namespace orvane::console
