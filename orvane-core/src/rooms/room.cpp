/*
 * Builds reverb rooms from impulse responses and runs them in place on stereo samples. Both
 * `create` and the public constructor go through `from_irs`, which picks two or four convolvers
 * and takes the longest onset guard of the responses. `run` then scans the input for silence,
 * convolves into the work buffers, mixes over the input and counts silent and quiet samples until
 * the convolvers may be cleared. That order matters, because the mix destroys the input that the
 * scan and the convolvers read.
 */
#include "rooms/room.hpp"

#include <algorithm>
#include <cmath>

#include "base/convert.hpp"
#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "frame/params.hpp"

namespace orvane_core::rooms {
namespace {

// About -110 dBFS: below this the tail is no longer heard.
constexpr double kQuiet = 3.16e-6;

// Negative zero counts as zero, a NaN does not, and an empty span is silent.
bool all_zero(std::span<const float> s) noexcept {
  return std::all_of(s.begin(), s.end(), [](float x) { return x == 0.0f; });
}

// A NaN is not below the threshold, so it keeps the room awake.
bool all_quiet(std::span<const float> s) noexcept {
  return std::all_of(s.begin(), s.end(), [](float x) { return std::fabs(static_cast<double>(x)) < kQuiet; });
}

// Unsigned overflow shows as a sum smaller than `a`. Pinning at the maximum keeps a very long run
// from wrapping round and looking short.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

void destroy_room(Room* room) noexcept { delete room; }

}  // namespace

// With a one-block window and block peaks 0.01, 1.0, 0.5, 0.01, the search passes the last two
// blocks and stops at the second, since 10 * 0.01 is below 1.0, and returns 2 * kBlock. An empty
// response gives 0.
std::uint64_t guard(std::span<const float> response, std::uint64_t window) noexcept {
  const std::size_t blocks = (response.size() + kBlock - 1) / kBlock;
  if (blocks == 0) return 0;
  std::vector<float> peaks(blocks, 0.0f);
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto part = response.subspan(b * kBlock, std::min(kBlock, response.size() - b * kBlock));
    float peak = 0.0f;
    for (float x : part)
      if (std::fabs(x) > peak) peak = std::fabs(x);  // a NaN never compares greater
    peaks[b] = peak;
  }
  // Rounded up to whole blocks and at least one, so that `before` has a block to look at.
  const std::uint64_t w = std::max<std::uint64_t>((window + kBlock - 1) / kBlock, 1);
  std::uint64_t e = blocks;
  float tail = 0.0f;
  for (;;) {
    const std::uint64_t g = e - 1;
    // Without a full window in front the search ends; this also keeps the unsigned `g - w` below
    // from wrapping.
    if (g < w) break;
    float before = 0.0f;
    for (std::uint64_t b = g - w; b < g; ++b) before = std::max(before, peaks[b]);
    tail = std::max(tail, peaks[g]);
    if (10.0f * before < tail) break;
    e = g;
  }
  return e * kBlock;
}

// `run` lays spans of up to kBlock samples over these buffers, so they get their full size here.
// An amount of 0.5 gives a wet gain of 0.4.
Room::Room(Stage stage, std::uint64_t guard, std::uint64_t min_quiet, double amount)
    : work_l_(kBlock, 0.0f),
      work_r_(kBlock, 0.0f),
      work_c_(kBlock, 0.0f),
      stage_(std::move(stage)),
      min_quiet_(min_quiet),
      guard_(std::max(guard, min_quiet)),
      wet_(static_cast<float>(amount * 0.8)) {}

Room Room::from_irs(const rooms::reverb::Irs& irs, double amount, double rate) {
  const auto& r = irs.responses;
  ORVANE_ASSERT(r.size() == 2 || r.size() == 4, "a room needs two or four responses");
  const std::uint64_t min_quiet = saturating_cast<std::uint64_t>(std::floor(0.2 * rate));
  std::uint64_t g = 0;
  // The convolvers rest together, so the response with the latest onset sets the guard for all.
  for (const auto& resp : r) g = std::max(g, rooms::guard(resp, min_quiet));
  if (r.size() == 2) {
    return Room(Stereo{{Convolver::with_late(r[0], kBlock, 0), Convolver::with_late(r[1], kBlock, 2)}}, g, min_quiet,
                amount);
  }
  // `run` relies on this order: convolvers 0 and 1 take the left input, 2 and 3 the right.
  return Room(TrueStereo{{Convolver::with_late(r[0], kBlock, 0), Convolver::with_late(r[1], kBlock, 1),
                          Convolver::with_late(r[2], kBlock, 2), Convolver::with_late(r[3], kBlock, 3)}},
              g, min_quiet, amount);
}

Room::Room(const rooms::reverb::Irs& irs, double amount, double rate) : Room(from_irs(irs, amount, rate)) {}

std::optional<Room> Room::create(const params::Params& params, double rate, std::uint64_t seed) {
  const auto spec = rooms::reverb::ReverbSpec::from_params(params);
  if (!spec) return std::nullopt;
  // The shared responses are only read while the convolvers are built.
  const auto irs = rooms::reverb::irs(*spec, rate, seed);
  return from_irs(*irs, spec->amount, rate);
}

void Room::run(std::span<float> left, std::span<float> right, bool piece) noexcept {
  if (!piece) ORVANE_ASSERT(left.size() >= kBlock, "a room block needs 1024 samples");
  const std::size_t n = piece ? std::min(left.size(), kBlock) : kBlock;
  ORVANE_ASSERT(right.size() >= n, "the right channel is shorter than the left");
  const auto in_l = left.first(n);
  const auto in_r = right.first(n);
  // Scanned before the mix below overwrites the input.
  const bool silent = all_zero(in_l) && all_zero(in_r);
  const std::span<float> wl(work_l_.data(), n), wr(work_r_.data(), n), wc(work_c_.data(), n);

  if (auto* s = std::get_if<Stereo>(&stage_)) {
    if (piece) {
      s->c[0].process_chunk(in_l, wl);
      s->c[1].process_chunk(in_r, wr);
    } else {
      s->c[0].process(in_l, wl);
      s->c[1].process(in_r, wr);
    }
  } else {
    auto& c = std::get<TrueStereo>(stage_).c;
    if (piece) {
      c[0].process_chunk(in_l, wl);
      c[1].process_chunk(in_l, wr);
      // `wc` serves both right-input convolvers, so this result must be added to `wl` before the
      // next call overwrites it.
      c[2].process_chunk(in_r, wc);
      for (std::size_t i = 0; i < n; ++i) wl[i] += wc[i];
      c[3].process_chunk(in_r, wc);
      for (std::size_t i = 0; i < n; ++i) wr[i] += wc[i];
    } else {
      process_room_2x2(c, in_l, in_r, wl, wr);
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    in_l[i] = wl[i] * wet_ + in_l[i] * dry_;
    in_r[i] = wr[i] * wet_ + in_r[i] * dry_;
  }

  // Bookkeeping: rest only after exact input silence of `guard` samples and a
  // quiet output for `min_quiet`; any sound wakes the room at once.
  if (silent) {
    silent_run_ = add_saturating(silent_run_, n);
    // The buffers now hold the mix, and with silent input that is the reverb tail alone.
    if (all_quiet(in_l) && all_quiet(in_r))
      quiet_run_ = add_saturating(quiet_run_, n);
    else
      quiet_run_ = 0;
    if (rested_ || silent_run_ < guard_) return;
  } else {
    rested_ = false;
    silent_run_ = 0;
    quiet_run_ = 0;
    return;
  }
  if (quiet_run_ < min_quiet_) return;
  // Convolvers that have already stopped sounding need no clearing; the room is then only marked
  // as rested.
  if (busy()) {
    std::visit(
        [](auto& st) {
          for (auto& conv : st.c) conv.rest();
        },
        stage_);
    quiet_run_ = 0;
  }
  rested_ = true;
}

bool Room::busy() const noexcept {
  return std::visit(
      [](const auto& st) {
        return std::any_of(st.c.begin(), st.c.end(), [](const Convolver& conv) { return conv.sounding(); });
      },
      stage_);
}

// Rate and seed are left out of "off", so rooms without reverb share one key.
std::string key(const params::Params& params, double rate, std::uint64_t seed) {
  const auto spec = rooms::reverb::ReverbSpec::from_params(params);
  if (!spec) return "off";
  return spec->text() + " at " + short_number(rate) + " seed " + std::to_string(seed);
}

// The box takes over ownership and carries the function that deletes the room.
RoomBox box_room(std::unique_ptr<Room> room) noexcept { return RoomBox(room.release(), RoomDeleter{&destroy_room}); }

RoomBox box_room(Room&& room) { return box_room(std::make_unique<Room>(std::move(room))); }

}  // namespace orvane_core::rooms
