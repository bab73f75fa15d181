/*
 * Checks the reverb room against convolutions summed term by term, then checks when it may stop
 * working. Most tests make responses with decaying_noise, wrap two or four of them in Irs and give
 * them to a Room, whose run replaces a block of input with dry plus wet sound. run_through drives
 * that in whole blocks or in uneven pieces, and both ways must match direct. The later tests
 * follow guard, busy and rested through silence, a late onset and NaN. A Room carries its tail
 * from call to call, so each form under test gets its own.
 */
#include "rooms/room.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/rng.hpp"
#include "frame/params.hpp"

using namespace orvane_core;
using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

namespace {

// Samples before onset stay exactly zero. The decay is scaled by the full n, so noise starting at
// 0 falls to about e^-3 = 0.05 at the end, while a late onset leaves a louder end that is cut off
// sharply.
std::vector<float> decaying_noise(std::size_t n, std::uint64_t seed, std::size_t onset = 0) {
  SplitMix64 rng(seed);
  std::vector<float> v(n, 0.0f);
  for (std::size_t i = onset; i < n; ++i)
    v[i] = static_cast<float>((2.0 * rng.uniform() - 1.0) * std::exp(-3.0 * double(i - onset) / double(n)));
  return v;
}

// Runs a stereo signal through the room in blocks, or in pieces of the
// sizes given in turn; returns both output channels.
struct Output {
  std::vector<float> l, r;
};
// Without pieces the length must be a multiple of kBlock, because n isn't cut to what is left. A
// piece may not exceed kBlock, the size of the work buffers.
Output run_through(Room& room, const std::vector<float>& in_l, const std::vector<float>& in_r,
                   std::span<const std::size_t> pieces = {}) {
  Output out{in_l, in_r};
  std::vector<float> bl(kBlock), br(kBlock);
  std::size_t at = 0, k = 0;
  while (at < out.l.size()) {
    // The sizes repeat in turn and the last is cut to fit: kPieces over 28 * 1024 samples makes 21
    // rounds of 1332, then 1, 7, 300 and a final 392.
    const std::size_t n = pieces.empty() ? kBlock : std::min(pieces[k++ % pieces.size()], out.l.size() - at);
    std::copy_n(out.l.begin() + at, n, bl.begin());
    std::copy_n(out.r.begin() + at, n, br.begin());
    room.run(std::span(bl).first(pieces.empty() ? kBlock : n), std::span(br).first(pieces.empty() ? kBlock : n),
             !pieces.empty());
    std::copy_n(bl.begin(), n, out.l.begin() + at);
    std::copy_n(br.begin(), n, out.r.begin() + at);
    at += n;
  }
  return out;
}

// The plain sum: y[n] = sum_k x[k] h[n - k], the reference for the room's
// convolutions.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h, std::size_t n_out) {
  std::vector<double> y(n_out, 0.0);
  for (std::size_t k = 0; k < x.size(); ++k) {
    // Skipping zero inputs keeps the sum affordable, as the test signals are long but mostly
    // silent.
    if (x[k] == 0.0f) continue;
    for (std::size_t j = 0; j < h.size() && k + j < n_out; ++j) y[k + j] += double(x[k]) * h[j];
  }
  return y;
}

double max_abs_diff(const std::vector<float>& a, const std::vector<double>& b) {
  double m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

const std::size_t kPieces[] = {1, 7, 300, 1024};

}  // namespace

TEST(Room, ExistsOnlyWithReverbAndCarriesItsKey) {
  Params p;
  EXPECT_FALSE(Room::create(p, 8000, 1).has_value());
  EXPECT_EQ(key(p, 48000, 1), "off");

  ASSERT_TRUE(p.set("reverb_amount", 0.3));
  EXPECT_EQ(key(p, 48000, 1),
            "ReverbSpec { amount: 0.3, decay: 1.6, size: 0.5, predelay: 0.012, brightness: 0.5, character: 15 } "
            "at 48000 seed 1");
  // A key that left out the rate or the seed would let one setting stand for a room with different
  // responses.
  EXPECT_NE(key(p, 44100, 1), key(p, 48000, 1));
  EXPECT_NE(key(p, 48000, 2), key(p, 48000, 1));
  EXPECT_TRUE(key(p, 44100.5, 1).ends_with(" at 44100.5 seed 1"));

  ASSERT_TRUE(p.set("reverb_amount", 1.0));
  ASSERT_TRUE(p.set("reverb_decay", 0.3));
  auto room = Room::create(p, 8000, 1);
  ASSERT_TRUE(room.has_value());
  // The wet level is 0.8 of the amount, rounded to float.
  EXPECT_EQ(room->wet(), 0.8f);
  EXPECT_TRUE(room->true_stereo());
  // Character 0 gives two responses, one per side; the default 15 gives four.
  ASSERT_TRUE(p.set("reverb_character", 0));
  EXPECT_FALSE(Room::create(p, 8000, 1)->true_stereo());

  RoomBox box = box_room(std::move(*room));
  EXPECT_TRUE(box);
}

TEST(Room, ImpulseGivesDryPlusWetResponseInEveryForm) {
  const double amount = 0.5;
  const float wet = static_cast<float>(amount * 0.8);
  const std::size_t len = 25 * kBlock + 17;  // long enough for the late stages
  const auto hl = decaying_noise(len, 1), hr = decaying_noise(len, 2);
  const std::vector<float> zero(len, 0.0f);
  const std::size_t total = 28 * kBlock;
  std::vector<float> in_l(total, 0.0f), in_r(total, 0.0f);
  // Different places, sizes and signs on the two sides make swapped or mixed channels show. The
  // total of 28 blocks also holds the whole tail, which ends near sample 300 + 25617.
  in_l[100] = 1.0f;
  in_r[300] = -0.5f;
  std::vector<double> want_l = direct(in_l, hl, total), want_r = direct(in_r, hr, total);
  for (std::size_t i = 0; i < total; ++i) {
    want_l[i] = want_l[i] * wet + in_l[i];
    want_r[i] = want_r[i] * wet + in_r[i];
  }
  const rooms::reverb::Irs two{{hl, hr}};
  // The four responses run left to left, left to right, right to left, right to right. With silent
  // cross paths this must sound the same as the pair.
  const rooms::reverb::Irs four{{hl, zero, zero, hr}};
  for (const auto* irs : {&two, &four}) {
    for (bool pieces : {false, true}) {
      Room room(*irs, amount, 48000);
      EXPECT_EQ(room.true_stereo(), irs == &four);
      const auto out = pieces ? run_through(room, in_l, in_r, kPieces) : run_through(room, in_l, in_r);
      EXPECT_LT(max_abs_diff(out.l, want_l), 2e-6) << irs->responses.size() << " pieces " << pieces;
      EXPECT_LT(max_abs_diff(out.r, want_r), 2e-6) << irs->responses.size() << " pieces " << pieces;
      // Exact equality at the impulse's own sample shows that the wet sound starts with no delay.
      EXPECT_EQ(out.l[100], 1.0f + wet * hl[0]);
    }
  }
}

TEST(Room, TrueStereoCrossFeedsBothSides) {
  const std::size_t len = 24 * kBlock + 5;
  const auto ll = decaying_noise(len, 3), lr = decaying_noise(len, 4);
  const auto rl = decaying_noise(len, 5), rr = decaying_noise(len, 6);
  const std::size_t total = 27 * kBlock;
  std::vector<float> in_l(total, 0.0f), in_r(total, 0.0f);
  SplitMix64 rng(9);
  for (std::size_t i = 0; i < 600; ++i) in_l[i] = static_cast<float>(rng.uniform() - 0.5);
  for (std::size_t i = 900; i < 1500; ++i) in_r[i] = static_cast<float>(rng.uniform() - 0.5);
  // The response from here runs past the end of the signal; direct cuts its sum at total in the
  // same way.
  in_l[20000] = 1.0f;  // a late lone impulse on one side only
  // a and b feed the left output, c and d the right. As all four responses differ, exchanging lr
  // and rl would fail.
  const auto a = direct(in_l, ll, total), b = direct(in_r, rl, total);
  const auto c = direct(in_l, lr, total), d = direct(in_r, rr, total);
  std::vector<double> want_l(total), want_r(total);
  // Goes through float first so that the reference carries the same rounded 0.8 as the room.
  const double wet = static_cast<float>(0.8);
  for (std::size_t i = 0; i < total; ++i) {
    want_l[i] = (a[i] + b[i]) * wet + in_l[i];
    want_r[i] = (c[i] + d[i]) * wet + in_r[i];
  }
  const rooms::reverb::Irs four{{ll, lr, rl, rr}};
  for (bool pieces : {false, true}) {
    Room room(four, 1.0, 48000);
    const auto out = pieces ? run_through(room, in_l, in_r, kPieces) : run_through(room, in_l, in_r);
    EXPECT_LT(max_abs_diff(out.l, want_l), 2e-4) << pieces;  // sums of 600 products of order 1
    EXPECT_LT(max_abs_diff(out.r, want_r), 2e-4) << pieces;
  }
}

TEST(Room, GuardFindsTheLastOnset) {
  std::vector<float> onset_late = decaying_noise(48000 + 36000, 7, 24000);  // silent 0.5 s, then decays
  const struct {
    const char* what;
    std::vector<float> response;
    std::uint64_t window;
    std::uint64_t guard;
  } cases[] = {
      {"empty", {}, 9600, 0},
      {"three blocks", decaying_noise(3 * kBlock - 10, 1), 9600, 3072},
      {"onset after 0.5 s", onset_late, 9600, 24576},
      {"plain decay", decaying_noise(40 * kBlock, 2), 9600, 10240},
      {"window 0 counts as one block", std::vector<float>(5 * kBlock, 0.0f), 0, 1024},
  };
  // The expected guards are whole blocks: 3062 samples round up to 3072 and a window of 9600 to
  // 10240. An onset at 24000 lies in the block from 23552, so the guard is that block's end,
  // 24576.
  for (const auto& c : cases) EXPECT_EQ(rooms::guard(c.response, c.window), c.guard) << c.what;
  // NaN samples are ignored by the peaks.
  auto with_nan = onset_late;
  // The NaN sits in the silent lead-in, where mistaking it for a peak would move the onset found.
  with_nan[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(rooms::guard(with_nan, 9600), 24576u);
}

TEST(Room, PlaysThroughALateOnsetThenRests) {
  const double rate = 48000;
  auto late = decaying_noise(24000 + 12000, 8, 24000);
  for (auto& v : late) v *= 0.1f;
  const rooms::reverb::Irs two{{late, late}};
  Room room(two, 1.0, rate);
  EXPECT_EQ(room.guard(), 24576u);
  std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
  l[0] = 1.0f;
  room.run(l, r, false);
  bool heard = false;
  std::size_t block = 1, rested_at = 0;
  // If the room never rests, the loop ends at 200 with rested_at still 0, and the check after it
  // fails.
  for (; block < 200; ++block) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    room.run(l, r, false);
    if (block * kBlock >= 23 * kBlock && std::any_of(l.begin(), l.end(), [](float x) { return x != 0.0f; }))
      heard = true;
    // Holds up to block 23, which starts at 23552, just before the onset.
    if (block * kBlock < 24000) {
      ASSERT_TRUE(room.busy()) << block;  // the gap is no reason to rest
    }
    if (room.rested()) {
      rested_at = block;
      break;
    }
  }
  EXPECT_TRUE(heard);
  ASSERT_NE(rested_at, 0u);
  // Block 36 is the first that can pass, as 35 * 1024 = 35840 falls short of the response's 36000
  // samples.
  EXPECT_FALSE(room.busy());
  // Resting happens only after the response has died away.
  EXPECT_GE(rested_at * kBlock, 36000u);
  for (int i = 0; i < 3; ++i) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    room.run(l, r, false);
    EXPECT_FALSE(room.busy());
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return x == 0.0f; }));
  }
  // The faintest sound wakes it.
  l[5] = 1e-30f;
  // 1e-30 is far below hearing but not zero, so waking must depend on any nonzero input and not on
  // a loudness threshold.
  room.run(l, r, false);
  EXPECT_FALSE(room.rested());
}

TEST(Room, NanOutputKeepsTheRoomAwake) {
  const auto h = decaying_noise(3 * kBlock, 9);
  Room room(rooms::reverb::Irs{{h, h}}, 1.0, 8000);  // min_quiet 1600: two silent blocks
  std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
  l[0] = std::numeric_limits<float>::quiet_NaN();
  room.run(l, r, false);
  l[0] = 0.0f;
  // While the NaN rings through the partitions the room must not rest.
  for (int b = 0; b < 3; ++b) {
    // Every ordered comparison with NaN is false, so a check that only asks whether a sample is
    // loud would take this output for silence.
    room.run(l, r, false);
    EXPECT_FALSE(room.rested()) << b;
  }
}
