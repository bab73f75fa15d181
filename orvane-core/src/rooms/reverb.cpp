/*
 * Makes the impulse responses of the reverb and remembers them. irs looks a setting up in a
 * process-wide memory cache and otherwise goes through kept::kept_runs, which is given make_runs
 * to compute the responses and fits_shape to judge them. A character found in kTable leads to
 * room_responses, with four responses for two sources and two microphones; another character leads
 * to two runs of ReverbSpec::ir. The length helpers repeat the generators' length formulas, so the
 * two must change together. Random values come from seeded generators in a fixed order, which is
 * what makes a setting repeatable.
 */
#include "rooms/reverb.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <complex>
#include <limits>
#include <mutex>
#include <numbers>

#include "base/aligned.hpp"
#include "base/convert.hpp"
#include "base/fft.hpp"
#include "base/panic.hpp"
#include "frame/cache_files.hpp"
#include "frame/params.hpp"

namespace orvane_core::rooms::reverb {
namespace {

// A row's place is its identity: row 0 is character 1, and that number is stored in settings and
// cache keys, so rows must keep their places and display order belongs in kDisplayOrder. The
// columns from amount to brightness are presets that reverb_types hands out; the responses take
// those values from the ReverbSpec.
constexpr std::array<RoomType, kRoomTypes> kTable{{
    // name, description, length, width, height, bass, treble, scatter, distance, low cut (Hz),
    // amount, decay (s), size, pre-delay (ms), brightness, volume, plate, open air
    {"Ambience", "a touch of air, no audible tail", 1.4, 1.1, 1, 0.9, 0.7, 0.5, 0.9, 120, 0.15, 0.4, 0.35, 0, 0.6, 1,
     false, false},  // 1
    {"Practice Room", "a small bare room, close walls", 1.3, 1, 0.8, 0.95, 0.75, 0.25, 1, 110, 0.16, 0.35, 0.05, 0, 0.5,
     1, false, false},  // 2
    {"Small Room", "close, short and natural", 1.5, 1.1, 0.8, 0.95, 0.7, 0.4, 1, 100, 0.2, 0.5, 0.15, 2, 0.5, 1, false,
     false},  // 3
    {"Living Room", "a home piano: short and warm", 1.6, 1.2, 0.75, 1, 0.55, 0.5, 1, 90, 0.2, 0.7, 0.2, 3, 0.35, 1,
     false, false},  // 4
    {"Wood Room", "a lively panelled room", 1.5, 1.1, 0.9, 1, 0.85, 0.6, 1.1, 90, 0.22, 0.8, 0.25, 4, 0.6, 1, false,
     false},  // 5
    {"Studio", "a treated recording room", 1.5, 1.2, 0.8, 0.85, 0.7, 0.6, 0.8, 100, 0.22, 0.9, 0.3, 6, 0.55, 1, false,
     false},  // 6
    {"Live Room", "a studio's big live room", 1.6, 1.2, 0.9, 0.95, 0.8, 0.55, 1, 90, 0.24, 1.1, 0.4, 8, 0.6, 1, false,
     false},  // 7
    {"Salon", "a drawing room with a grand in it", 1.7, 1.1, 0.8, 1.05, 0.65, 0.5, 1.1, 85, 0.25, 1.1, 0.4, 8, 0.5, 1,
     false, false},  // 8
    {"Jazz Club", "low ceiling, close and dark", 1.6, 1.3, 0.45, 0.95, 0.55, 0.6, 0.9, 100, 0.2, 0.8, 0.4, 5, 0.35, 1,
     false, false},  // 9
    {"Chamber", "a small hall: clear and present", 1.8, 1.1, 0.9, 1.05, 0.75, 0.5, 1.1, 85, 0.25, 1.3, 0.45, 10, 0.55,
     1, false, false},  // 10
    {"Scoring Stage", "wide, controlled, detailed", 1.5, 1.3, 0.7, 1, 0.75, 0.6, 1, 85, 0.26, 1.5, 0.7, 14, 0.55, 1,
     false, false},  // 11
    {"Chamber Hall", "a mid-size hall for solo piano", 2, 1.1, 0.9, 1.1, 0.75, 0.5, 1.2, 80, 0.28, 1.8, 0.65, 16, 0.5,
     1, false, false},  // 12
    {"Opera House", "large but dry, voices first", 1.7, 1.4, 1.1, 1, 0.65, 0.6, 1.3, 85, 0.26, 1.4, 0.9, 20, 0.45, 1,
     false, false},  // 13
    {"Shoebox Hall", "narrow and tall: reflections from the sides", 2.4, 1, 0.9, 1.15, 0.78, 0.45, 1.4, 75, 0.3, 2, 0.8,
     18, 0.5, 1, false, false},  // 14
    {"Concert Hall", "the classic concert sound", 2, 1.2, 0.85, 1.15, 0.75, 0.5, 1.4, 75, 0.3, 2.3, 0.85, 22, 0.45, 1,
     false, false},  // 15
    {"Modern Hall", "wide and clear, less bass", 1.4, 1.3, 0.7, 1.05, 0.8, 0.6, 1.1, 85, 0.28, 1.9, 0.9, 20, 0.6, 1,
     false, false},  // 16
    {"Bright Hall", "a hall that keeps its highs", 2, 1.2, 0.9, 1.1, 0.9, 0.45, 1.3, 80, 0.3, 2.2, 0.85, 22, 0.8, 1,
     false, false},  // 17
    {"Dark Hall", "a large, warm, soft hall", 2, 1.3, 0.85, 1.25, 0.6, 0.6, 1.5, 70, 0.3, 2.5, 0.85, 25, 0.15, 1, false,
     false},  // 18
    {"Large Hall", "a big, spacious hall", 2.1, 1.3, 0.9, 1.2, 0.72, 0.5, 1.6, 70, 0.32, 3, 1, 30, 0.4, 1, false,
     false},  // 19
    {"Chapel", "a small stone chapel", 2.2, 0.9, 1.1, 1.15, 0.85, 0.3, 1.5, 80, 0.3, 2.2, 0.55, 20, 0.5, 1, false,
     false},  // 20
    {"Church", "stone, long and bright-ish", 2.5, 1, 1.1, 1.2, 0.85, 0.3, 1.8, 75, 0.3, 2.8, 0.8, 30, 0.45, 1, false,
     false},  // 21
    {"Cathedral", "huge and very long", 3, 1.1, 1.3, 1.3, 0.8, 0.3, 2.2, 70, 0.35, 4, 1, 45, 0.3, 1, false,
     false},  // 22
    {"Plate", "dense, bright studio plate", 1, 1, 1, 1.25, 0.8, 0, 1, 110, 0.25, 1.6, 0, 20, 0.8, 1, true,
     false},  // 23
    {"Dark Plate", "a damped plate: smooth and soft", 1, 1, 1, 1.15, 0.6, 0, 1, 110, 0.25, 1.3, 0, 15, 0.3, 1, true,
     false},  // 24
    {"School Gym", "a big hard box: long, bright, fluttering", 1.5, 1, 0.4, 0.95, 0.85, 0.15, 1.3, 85, 0.28, 2.6, 0.75,
     15, 0.6, 1, false, false},  // 25
    {"Banquet Hall", "wide and low, carpet and drapes: big but dry", 1.6, 1, 0.2, 1, 0.55, 0.6, 1.2, 90, 0.24, 1.2,
     0.75, 12, 0.35, 1, false, false},  // 26
    {"Stadium", "open air: echoes off the far stands, little tail", 1.3, 1, 0.25, 1, 0.6, 0.3, 0.6, 100, 0.3, 2.2, 1,
     60, 0.4, 40, false, true},  // 27
    {"Cavern", "vaster than a cathedral: very long, dark, smeared", 2.2, 1.4, 0.8, 1.3, 0.6, 0.8, 2.2, 65, 0.35, 7, 1,
     50, 0.3, 8, false, false},  // 28
}};

// The order in which the pick list shows the room types.
constexpr std::array<std::string_view, kRoomTypes> kDisplayOrder{
    "Ambience",     "Practice Room", "Small Room",   "Living Room", "Wood Room",     "Studio",       "Live Room",
    "Salon",        "Jazz Club",     "Banquet Hall", "Chamber",     "Scoring Stage", "Chamber Hall", "Opera House",
    "Shoebox Hall", "Concert Hall",  "Modern Hall",  "Bright Hall", "Dark Hall",     "Large Hall",   "School Gym",
    "Chapel",       "Church",        "Cathedral",    "Cavern",      "Stadium",       "Plate",        "Dark Plate"};

// A real in the text form of settings: shortest round trip, at least one
// digit after the point, exponent form for magnitudes below 1e-4 or from 1e16.
std::string real_text(double x) {
  // Both cases leave early because the code below would otherwise add ".0" to a word.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 400> buf{};
  const double mag = std::fabs(x);
  // Zero is kept out of the exponent form and prints as "0.0".
  if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    std::string s(buf.data(), end);
    // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    int exp = 0;
    // std::from_chars takes a minus sign but no plus, so a '+' is stepped over; going through an
    // int drops the leading zero.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    return mant + "e" + std::to_string(exp);
  }
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  std::string s(buf.data(), end);
  // A whole number such as 100 comes out of to_chars without a point and becomes "100.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Whole part of a non-negative real as a count (truncated, saturating).
std::size_t whole(double x) noexcept { return saturating_cast<std::size_t>(x); }

// Air absorption, in 1/s added to each band's decay rate (rooms only).
constexpr std::array<double, kBands> kAir{0.0004971014492753624, 0.002485507246376812, 0.007456521739130434,
                                          0.014913043478260867,  0.026594927536231883, 0.056421014492753614,
                                          0.16826884057971012,   0.5965217391304347,   1.715};

// The centres lie about an octave apart, which is what band_noise assumes when it counts bands by
// log2(freq / 63).
constexpr std::array<double, kBands> kBandCentre{63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// Correlation between the two microphones' tails per band.
constexpr std::array<double, kBands> kRoomCorrelation{0.95, 0.85, 0.6, 0.35, 0.15, 0.08, 0.05, 0.05, 0.05};
constexpr std::array<double, kBands> kPlateCorrelation{0.6, 0.45, 0.3, 0.2, 0.1, 0.05, 0.05, 0.05, 0.05};

struct Point {
  double x, y, z;
};

}  // namespace

std::span<const RoomType, kRoomTypes> room_types() noexcept { return kTable; }

// Characters count from 1. Null stands for 0 and for numbers past the table, and callers take it
// as the sign to use the first generator.
const RoomType* room_type(std::uint64_t character) noexcept {
  if (character < 1 || character > kRoomTypes) return nullptr;
  return &kTable[character - 1];
}

std::optional<ReverbSpec> ReverbSpec::from_params(const params::Params& params) {
  const double amount = params.get("reverb_amount");
  // Written as a negation so that a NaN amount also means no reverb.
  if (!(amount > 0.0)) return std::nullopt;
  ReverbSpec spec;
  spec.amount = amount;
  spec.decay = params.get("reverb_decay");
  spec.size = params.get("reverb_size");
  spec.predelay = params.get("reverb_predelay") / 1000.0;
  spec.brightness = params.get("reverb_brightness");
  // Rounded to the nearest number and raised to at least 0 before the cast: 14.6 becomes 15 and -2
  // becomes 0, which is no room type.
  spec.character = saturating_cast<std::uint64_t>(std::max(std::round(params.get("reverb_character")), 0.0));
  return spec;
}

std::string ReverbSpec::text() const {
  return "ReverbSpec { amount: " + real_text(amount) + ", decay: " + real_text(decay) + ", size: " + real_text(size) +
         ", predelay: " + real_text(predelay) + ", brightness: " + real_text(brightness) +
         ", character: " + std::to_string(character) + " }";
}

std::vector<ReverbType> reverb_types() {
  std::vector<ReverbType> rooms;
  rooms.reserve(kRoomTypes);
  for (std::size_t i = 0; i < kRoomTypes; ++i) {
    const RoomType& t = kTable[i];
    // The character is taken from the table position before the sort below, so the display order
    // cannot change which room an entry selects.
    rooms.push_back({std::string(t.name),
                     std::string(t.description),
                     {t.amount, t.decay, t.size, t.predelay_ms, t.brightness, static_cast<double>(i + 1)}});
  }
  auto rank = [](const ReverbType& e) {
    const auto at = std::find(kDisplayOrder.begin(), kDisplayOrder.end(), e.name);
    return static_cast<std::size_t>(at - kDisplayOrder.begin());  // unknown names sort last
  };
  std::stable_sort(rooms.begin(), rooms.end(),
                   [&](const ReverbType& a, const ReverbType& b) { return rank(a) < rank(b); });
  std::vector<ReverbType> list;
  list.reserve(kRoomTypes + 1);
  // An amount of 0 makes from_params return none, whatever the other five values are.
  list.push_back({"Off", "no reverb", {0, 1.6, 0.5, 12, 0.5, 15}});
  for (auto& r : rooms) list.push_back(std::move(r));
  return list;
}

namespace {

// The first generator's length in frames, less one.
std::size_t first_generator_last(const ReverbSpec& spec, double rate) noexcept {
  const double f = 0.076 * spec.size + 0.014;  // early spread, s
  // With a decay of 1.6 s, size 0.5 and 12 ms of pre-delay this is 1.76 + 0.012 + 0.052 = 1.824 s.
  // Long decays stop at 6 s.
  return whole(std::min(1.1 * spec.decay + spec.predelay + f, 6.0) * rate);
}

// A room type's tail start gap g (s): the diffuse build-up time.
double tail_gap(const RoomType& T, double size) noexcept {
  // The volume runs from 30 at size 0 to 27000 at size 1 for a volume factor of 1, which gives
  // gaps of about 5.5 and 164 ms. A factor of 40 at size 1 would give more than a second and is
  // held at 200 ms.
  const double V = 30.0 * T.volume * std::pow(900.0, std::clamp(size, 0.0, 1.0));
  return T.plate ? 0.002 : std::clamp(0.001 * std::sqrt(V), 0.004, 0.2);
}

}  // namespace

// The bound for a character whatever the other settings: 14 and 6 seconds are the caps the two
// generators put on their lengths, and the one frame more is theirs too.
std::size_t longest_response_frames(std::uint64_t character, double rate) noexcept {
  return whole((room_type(character) != nullptr ? 14.0 : 6.0) * rate) + 1;
}

namespace {

// The lengths a setting's responses can have at a rate: exactly one for the
// first generator; for a room type, from the length with no offset before
// the tail to the one with the largest (o = 0.5 min(earliest, g) lies in
// 0..0.5 g; a plate has none).
std::pair<std::size_t, std::size_t> response_frames_range(const ReverbSpec& spec, double rate) noexcept {
  const RoomType* T = room_type(spec.character);
  if (T == nullptr) {
    const std::size_t n = first_generator_last(spec, rate) + 1;
    return {n, n};
  }
  const auto rt = band_rt(*T, spec.decay, spec.brightness);
  const double g = tail_gap(*T, spec.size);
  const double o = T->plate ? 0.0 : 0.5 * g;
  const double rt_max = std::max(0.0, *std::max_element(rt.begin(), rt.end()));
  const auto at = [&](double offset) {
    // The same terms in the same order as Nr in room_responses. If the two drifted apart,
    // fits_shape would turn away responses that are right.
    return whole(std::min(1.15 * rt_max + g + spec.predelay + offset, 14.0) * rate) + 1;
  };
  return {at(0.0), at(o)};
}

}  // namespace

std::size_t response_frames_at_most(const ReverbSpec& spec, double rate) noexcept {
  return response_frames_range(spec, rate).second;
}

std::uint64_t response_work_bytes(const ReverbSpec& spec, double rate) noexcept {
  const std::uint64_t per_frame = room_type(spec.character) != nullptr ? 128 : 32;
  const auto frames = static_cast<std::uint64_t>(response_frames_at_most(spec, rate));
  // Dividing first finds an overflow before it happens; the result then stays at the largest
  // 64-bit value instead of wrapping to a small one.
  return frames > ~std::uint64_t{0} / per_frame ? ~std::uint64_t{0} : frames * per_frame;
}

// The first generator: scattered early taps, then a noise tail that overlaps them, then scaling to
// unit energy. Both parts draw from one generator, so the number of draws made for the taps
// decides which noise the tail gets.
std::vector<double> ReverbSpec::ir(double rate, std::uint64_t seed) const {
  const double f = 0.076 * size + 0.014;  // early spread, s
  const std::size_t h = first_generator_last(*this, rate);
  std::vector<double> out(h + 1, 0.0);
  const std::size_t len = out.size();
  SplitMix64 rng(seed ^ 0x9e3779b97f4a7c15ULL);

  // Sparse early taps.
  const std::size_t taps = 8 + whole(16.0 * size);
  for (std::size_t i = 0; i < taps; ++i) {
    const double u = rng.uniform();
    // The taps take one step each of an even grid, and the power of 1.2 crowds them towards the
    // start: at size 0.5, tap 8 of 16 with u = 0 lands at 0.435 of the 52 ms spread, not at half.
    const double t = std::pow((u + static_cast<double>(i)) / static_cast<double>(taps), 1.2) * f + 0.002 + predelay;
    const std::size_t at = whole(t * rate);
    if (at < len) {
      // The sign is drawn just for taps that fit the buffer. Drawing it before the test would
      // shift the later random values.
      const double v = rng.uniform();
      double tap = 0.7 * std::min(1.0, std::sqrt(0.25 * f + 0.002 + predelay) / t);
      if (v < 0.5) tap = -tap;
      out[at] += tap;
    }
  }

  // Noise tail through a one-pole low-pass whose corner glides down.
  const std::size_t start = whole((predelay + 0.35 * f) * rate);
  if (start < len) {
    const double c_start = 4000.0 + 12000.0 * brightness;
    const double c_end = 1200.0 + 4000.0 * brightness;
    const double glide = rate * 0.4 * decay;
    const double fall = std::max(decay, 0.05) * rate;
    const double fade = (0.02 * size + 0.01) * rate;
    double y = 0.0;
    for (std::size_t k = 0; start + k < len; ++k) {
      const double kd = static_cast<double>(k);
      // At brightness 0.5 the corner falls from 10000 towards 3200 Hz; with a decay of 1.6 s the
      // time constant is 0.64 s.
      const double corner = c_end + (c_start - c_end) * std::exp(-kd / glide);
      const double a = std::exp(-2.0 * std::numbers::pi * corner / rate);
      const double u = rng.uniform();
      // exp(-6.9078) is 0.001, so the noise going into the low-pass is down by 60 dB after `decay`
      // seconds. The factor 1 - a keeps the filter's gain at 1 for the lowest frequencies while
      // its corner moves.
      y = a * y + (1.0 - a) * std::exp(-6.9078 * kd / fall) * (2.0 * u - 1.0);
      out[start + k] += std::min(kd / fade, 1.0) * 0.3 * y;
    }
  }

  double energy = 0.0;
  for (double s : out) energy += s * s;
  // A response of pure zeros is returned as it is, since dividing by its energy would fill it with
  // NaN.
  if (energy > 0.0) {
    const double norm = std::sqrt(energy);
    for (double& s : out) s /= norm;
  }
  return out;
}

// Gives the 60 dB decay time of each band in seconds, from the 63 Hz band up. The bass factor
// shapes the three lowest bands, 500 and 1000 Hz keep the plain decay, and the treble factor works
// on the four highest. Decays under 0.05 s count as 0.05.
std::array<double, kBands> band_rt(const RoomType& type, double decay, double brightness) noexcept {
  const double t0 = std::max(decay, 0.05);
  const double b = std::clamp(brightness, 0.0, 1.0);
  // Brightness sets how strongly the treble factor counts: 0.5 gives p = 1, full brightness gives
  // p = 0 and cancels it, and 0 doubles the exponent.
  const double p = 2.0 * (1.0 - b);
  std::array<double, kBands> rt{t0 * std::pow(type.bass, 1.2),
                                t0 * type.bass,
                                t0 * std::sqrt(type.bass),
                                t0,
                                t0,
                                t0 * std::pow(type.treble, 0.5 * p),
                                t0 * std::pow(type.treble, p),
                                t0 * std::pow(type.treble, 1.6 * p),
                                t0 * std::pow(type.treble, 2.2 * p)};
  // Decay rates add, not times. At 4 kHz a decay of 2.3 s with treble 0.75 and p = 1 gives 1.725
  // s, and the air brings it to 1 / (0.580 + 0.168) = 1.34 s.
  if (!type.plate)
    for (std::size_t k = 0; k < kBands; ++k) rt[k] = 1.0 / (1.0 / rt[k] + kAir[k]);
  return rt;
}

// Shapes the noise in the frequency domain: random complex bins are weighted for the band,
// transformed back and cut to n samples. The state moves on, so successive calls give different
// noise and their order matters.
std::vector<double> band_noise(SplitMix64& state, std::size_t n, double rate, unsigned band) {
  const std::size_t size = std::max<std::size_t>(std::bit_ceil(std::max<std::size_t>(n, 1)), 1024);
  const auto& fft = RealFft64::of_size(size);
  AlignedVec<std::complex<double>> bins(size / 2 + 1);
  const double nd = static_cast<double>(size);
  // The division by the size is there because the inverse transform does not scale, as
  // fft_convolve shows too. The square root makes the level independent of the transform's length.
  const double scale = std::sqrt(0.5 * nd) / nd;
  const double k = static_cast<double>(band);
  for (std::size_t i = 1; i < size / 2; ++i) {
    const double freq = static_cast<double>(i) * rate / nd;
    // Counts octaves above 63 Hz. The clamp gives whatever lies below 63 Hz to band 0 and whatever
    // lies above 16128 Hz to band 8.
    const double u = std::clamp(std::log2(freq / 63.0), 0.0, 8.0);
    // A triangle one octave wide to each side, so the weights of neighbouring bands sum to 1. 1500
    // Hz sits at u = 4.57 and gives 0.43 to band 4 and 0.57 to band 5; g takes the root, so it is
    // the powers that add up.
    const double w = std::max(0.0, 1.0 - std::fabs(u - k));
    if (w > 0.0) {
      const double g = std::sqrt(w) * scale;
      const double re = state.normal_like() * g;
      const double im = state.normal_like() * g;
      bins[i] = {re, im};
    }
  }
  AlignedVec<double> time(size);
  fft.inverse(bins, time);
  return std::vector<double>(time.begin(), time.begin() + static_cast<std::ptrdiff_t>(n));
}

// Adds mirror-image reflections and band-wise noise tails for the four source and microphone
// pairs. The room's geometry and absorption are worked out first, because reflection gains, tail
// level and length depend on them. The direct sound is left out and times count from its arrival.
// The pairs come back in the order LL, LR, RL, RR, equal in length and scaled by one common
// factor, which keeps their balance.
std::array<std::vector<float>, 4> room_responses(const ReverbSpec& spec, double rate, std::uint64_t seed) {
  const RoomType* type_ptr = room_type(spec.character);
  ORVANE_ASSERT(type_ptr != nullptr, "room responses need a room type");
  const RoomType& T = *type_ptr;
  const double r = rate;
  const double b = std::clamp(spec.brightness, 0.0, 1.0);

  // Band times.
  const auto rt = band_rt(T, spec.decay, spec.brightness);
  const double rt_mid = (rt[3] + rt[4]) / 2.0;

  // Room size.
  const double V = 30.0 * T.volume * std::pow(900.0, std::clamp(spec.size, 0.0, 1.0));
  // Scales the proportions until length times width times height is V: 2 : 1.2 : 0.85 at V = 9733
  // gives s = 16.8 and a room of about 33.7 by 20.2 by 14.3 m.
  const double s = std::cbrt(V / (T.length * T.width * T.height));
  const double L = T.length * s, W = T.width * s, H = T.height * s;
  const double S = 2.0 * (L * W + L * H + W * H);

  // Absorption of the floor and of the walls with the ceiling.
  const double alpha = std::clamp(0.161 * V / (rt_mid * S), 0.03, 0.8);
  const double alpha_f = T.open_air ? 0.97 : std::min(2.5 * alpha, 0.8);
  // The walls and ceiling take what the floor leaves of the total alpha * S, so the mean stays at
  // alpha unless a limit cuts in.
  const double alpha_w = std::clamp((alpha * S - alpha_f * L * W) / (S - L * W), 0.02, 0.8);
  // Absorption is a share of energy, so its square root form gives the amplitude kept per bounce.
  const double rw = std::sqrt(1.0 - alpha_w), rf = std::sqrt(1.0 - alpha_f);

  // Critical distance and the source-to-microphone distance.
  const double rc = 0.057 * std::sqrt(V / rt_mid);
  // At least 1 m, but the limit of 0.55 L comes last and wins in a small room.
  const double d = std::min(std::max(T.distance * rc, 1.0), 0.55 * L);

  const double g = tail_gap(T, spec.size);
  // Images arriving later than Te after the direct sound are dropped; by then the tail, which
  // needs g to build up, has taken over.
  const double Te = std::max(4.0 * g, 0.06);

  // Sources and cardioid microphones.
  auto clamp_lh = [](double v, double lo, double hi) { return std::clamp(v, std::min(lo, hi), std::max(lo, hi)); };
  const double src_z = std::min(H - 0.3, 1.0);
  const std::array<Point, 2> sources{Point{0.22 * L, clamp_lh(W / 2 - 1.0, 0.3, W - 0.3), src_z},
                                     Point{0.22 * L, clamp_lh(W / 2 + 1.0, 0.3, W - 0.3), src_z}};
  const double mic_x = std::min(0.22 * L + d, L - 0.3);
  const double mic_z = std::min(H - 0.2, 1.5);
  const std::array<Point, 2> mics{Point{mic_x, clamp_lh(W / 2 - 0.15, 0.2, W - 0.2), mic_z},
                                  Point{mic_x, clamp_lh(W / 2 + 0.15, 0.2, W - 0.2), mic_z}};
  // Unit vectors turned 60 degrees to either side of the -x direction, in which the sources lie as
  // seen from the microphones.
  const std::array<Point, 2> aims{Point{-0.5000000000000001, -0.8660254037844386, 0.0},
                                  Point{-0.5000000000000001, 0.8660254037844386, 0.0}};

  // Smear low-pass at 5000 * (brightness + 0.5) Hz.
  const double c = std::exp(-31415.926535897932 * (spec.brightness + 0.5) / r);

  // Early responses, pair order (source, microphone): LL, LR, RL, RR.
  std::array<std::vector<double>, 4> early;
  std::array<double, 4> early_energy{};
  double earliest = std::numeric_limits<double>::infinity();
  for (unsigned pair = 0; pair < 4; ++pair) {
    const unsigned q = pair / 2, m = pair % 2;
    if (T.plate) {
      early[pair].assign(1, 0.0);
      continue;
    }
    auto& e_resp = early[pair];
    e_resp.assign(whole((Te + spec.predelay + 0.03) * r) + 2, 0.0);
    const auto len = static_cast<std::int64_t>(e_resp.size());
    // Each pair has its own generator, so its noise does not depend on how many images the pairs
    // before it kept.
    SplitMix64 rng((seed ^ 0x9e3779b99beb7c15ULL) ^ (std::uint64_t{m} + 256 * std::uint64_t{q}));
    const Point src = sources[q], mic = mics[m], aim = aims[m];
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j)
        for (int k = -1; k <= 1; ++k)
          for (int ax = 0; ax <= 1; ++ax)
            for (int ay = 0; ay <= 1; ++ay)
              for (int az = 0; az <= 1; ++az) {
                // The source is mirrored when ax is 1 and then moved by i double room lengths; y
                // and z work alike. This is the vector from the microphone to the image.
                const double dx = (1 - 2 * ax) * src.x + 2 * i * L - mic.x;
                const double dy = (1 - 2 * ay) * src.y + 2 * j * W - mic.y;
                const double dz = (1 - 2 * az) * src.z + 2 * k * H - mic.z;
                const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
                // nf counts bounces off the floor and nw those off the walls and ceiling. k = 0
                // with az = 1 puts the image below the floor: one floor bounce and no ceiling
                // bounce.
                const int nf = std::abs(k - az);
                const int nw = std::abs(i) + std::abs(i - ax) + std::abs(j) + std::abs(j - ay) + std::abs(k);
                const int order = nf + nw;
                // Open air has no ceiling, and images with k other than 0 need one.
                if (T.open_air && k != 0) continue;
                // Order 0 is the direct path.
                if (order == 0 || order > 3) continue;
                // The delay behind the direct sound: a path 10 m longer than d arrives 29 ms
                // later.
                const double tau = std::max((rho - d) / 343.0, 0.0004);
                if (tau > Te) continue;
                // A cardioid's pickup for the image's direction, times the bounce losses, times
                // the distance loss relative to the direct path: an image on the axis at twice the
                // distance d has 0.5 before losses.
                const double G = (0.5 + 0.5 * (aim.x * dx + aim.y * dy + aim.z * dz) / rho) * std::pow(rf, nf) *
                                 std::pow(rw, nw) * d / rho;
                const double nd = static_cast<double>(order);

                // The click: a short Gaussian around the arrival time.
                const double sigma = (0.00002 + 0.00003 * nd) * (1.5 - b) * r;
                const double c0 = (spec.predelay + tau) * r;
                const auto r0 = static_cast<std::int64_t>(std::round(c0));
                const auto ew = static_cast<std::int64_t>(std::ceil(4.0 * sigma));
                // Summing the pulse on the sample grid first lets it be scaled to a sum of 1, so
                // the level does not change with the fraction of a sample at which it arrives.
                double wsum = 0.0;
                for (std::int64_t sm = r0 - ew - 1; sm <= r0 + ew + 1; ++sm) {
                  const double dd = static_cast<double>(sm) - c0;
                  wsum += std::exp(-0.5 * dd * dd / (sigma * sigma));
                }
                wsum = std::max(wsum, 1e-12);
                // Scatter divides the reflection between click and smear by power: at 0.5 both get
                // a factor of 0.707.
                const double click = std::sqrt(1.0 - T.scatter) * G;
                for (std::int64_t sm = r0 - ew - 1; sm <= r0 + ew + 1; ++sm) {
                  if (sm < 0 || sm >= len) continue;
                  const double dd = static_cast<double>(sm) - c0;
                  e_resp[static_cast<std::size_t>(sm)] += click * (std::exp(-0.5 * dd * dd / (sigma * sigma)) / wsum);
                }

                // The smear: low-passed noise decaying over a few ms.
                if (T.scatter > 0.0) {
                  const double tau_s = (0.0015 + 0.002 * nd) * (0.6 + spec.size) * r;
                  const std::size_t M = whole(5.0 * tau_s);
                  double E = 0.0;
                  for (std::size_t n = 0; n < M; ++n) E += std::exp(-2.0 * static_cast<double>(n) / tau_s);
                  E = std::max(E, 1e-12);
                  // Dividing by E makes up for the energy of the decay, so a longer smear is not a
                  // louder one; (1 - c) squared cancels the input factor of the low-pass.
                  const double gain = std::sqrt(T.scatter / (E * (1.0 - c) * (1.0 - c))) * G;
                  double y = 0.0;
                  for (std::size_t n = 0; n < M; ++n) {
                    // Drawn even when the sample falls outside the buffer, which keeps the noise
                    // of later images independent of the buffer's length.
                    y = c * y + (1.0 - c) * rng.normal_like();
                    const double x = std::exp(-static_cast<double>(n) / tau_s) * y;
                    const std::int64_t at = r0 + static_cast<std::int64_t>(n);
                    if (at >= 0 && at < len) e_resp[static_cast<std::size_t>(at)] += gain * x;
                  }
                }
                early_energy[pair] += G * G;
                // Shared by the four pairs, so their tails start at one common offset.
                earliest = std::min(earliest, tau);
              }
  }

  // Length of the responses and the start of the tails.
  const double o = T.plate ? 0.0 : 0.5 * std::min(earliest, g);  // g when no image was kept
  const double rt_max = std::max(0.0, *std::max_element(rt.begin(), rt.end()));
  const std::size_t Nr = whole(std::min(1.15 * rt_max + g + spec.predelay + o, 14.0) * r) + 1;
  const std::size_t p0 = whole((spec.predelay + o) * r);

  // Tail level: diffuse energy equals the direct sound at the critical distance.
  const double lambda = std::sqrt((d / rc) * (d / rc) * 13.8 / 3.0 / (rt_mid * r));

  // Early level against the tail.
  if (!T.plate) {
    const double mean_e = (early_energy[0] + early_energy[1] + early_energy[2] + early_energy[3]) / 4.0;
    if (mean_e > 0.0) {
      const std::size_t nE = whole(r * g);
      // B is the energy the tail lacks while it fades in. Its amplitude rises as x, so 1 - x * x
      // of the power is missing over the first g seconds, and the early reflections are scaled to
      // fill that gap.
      double B = 0.0;
      for (std::size_t n = 0; n < nE; ++n) {
        const double x = static_cast<double>(n) / (r * g);
        B += (1.0 - x * x) * lambda * lambda * std::exp(-2.0 * 6.9078 * static_cast<double>(n) / (rt_mid * r));
      }
      const double scale = std::sqrt(B / (T.distance * T.distance) / mean_e);
      // One scale for the four pairs keeps the differences between them.
      for (auto& resp : early)
        for (double& v : resp) v *= scale;
    }
  }

  // Late tails, per source: two band noises per band, the right microphone's
  // partly correlated with the left's.
  std::array<std::vector<double>, 4> late;
  for (auto& l : late) l.assign(Nr, 0.0);
  const auto& rho_k = T.plate ? kPlateCorrelation : kRoomCorrelation;
  for (unsigned q = 0; q < 2; ++q) {
    SplitMix64 rng(seed ^ (q == 0 ? 0x9e3779b9055b7c15ULL : 0x9e3779b9055b6c15ULL));
    auto& left = late[2 * q];
    auto& right = late[2 * q + 1];
    for (unsigned k = 0; k < kBands; ++k) {
      // On a plate low bands start later than high ones: at size 0 the 63 Hz band waits 8 ms, the
      // 1 kHz band 2 ms and the 16 kHz band 0.5 ms.
      const std::size_t Dk = T.plate ? whole(std::sqrt(1000.0 / kBandCentre[k]) * (spec.size + 0.5) * 0.004 * r) : 0;
      // Compared before subtracting, since the unsigned difference would wrap to a huge length.
      const std::size_t room_left = Nr > p0 + Dk ? Nr - p0 - Dk : 0;
      const std::size_t length = std::min(room_left, whole((1.15 * rt[k] + g) * r));
      if (length == 0) continue;
      const auto A = band_noise(rng, length, r, k);
      const auto Bn = band_noise(rng, length, r, k);
      const double rho = rho_k[k];
      // Keeps the right channel as strong as the left: a correlation of 0.6 takes 0.8 of the
      // second noise, and 0.36 + 0.64 is 1.
      const double other = std::sqrt(1.0 - rho * rho);
      const double fall = rt[k] * r;
      const double rise = r * g;
      for (std::size_t n = 0; n < length; ++n) {
        const double nd = static_cast<double>(n);
        // Each band is down by 60 dB after its own rt[k], following a straight rise over g.
        const double env = std::exp(-6.9078 * nd / fall) * std::min(nd / rise, 1.0) * lambda;
        left[p0 + Dk + n] += A[n] * env;
        right[p0 + Dk + n] += (rho * A[n] + other * Bn[n]) * env;
      }
    }
  }

  // Fade-out over the last twentieth.
  const std::size_t F = Nr / 20;
  if (F >= 1) {
    // q counts back from the end, so the last sample is multiplied by 0 and the factor nears 1 at
    // the start of the fade. Responses under 20 samples have none.
    for (auto& l : late)
      for (std::size_t q = 0; q < F; ++q)
        l[Nr - 1 - q] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(q) / static_cast<double>(F));
  }

  // Early plus late, then the high-pass from rest.
  const double w = 2.0 * std::numbers::pi * std::min(T.low_cut / r, 0.45);
  const double cw = std::cos(w), sw = std::sin(w);
  const double a0 = 1.0 + sw / std::numbers::sqrt2;
  const double b0 = (1.0 + cw) / 2.0 / a0, b1 = -(1.0 + cw) / a0, b2 = b0;
  const double a1 = -2.0 * cw / a0, a2 = (1.0 - sw / std::numbers::sqrt2) / a0;
  // Early samples beyond the tail's length are dropped, as the responses must have Nr samples.
  for (unsigned pair = 0; pair < 4; ++pair) {
    auto& l = late[pair];
    const std::size_t n_early = std::min(l.size(), early[pair].size());
    for (std::size_t n = 0; n < n_early; ++n) l[n] += early[pair][n];
    double s1 = 0.0, s2 = 0.0;
    for (double& x : l) {
      const double y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      x = y;
    }
  }

  // Unit mean energy of the two microphone sums.
  double p1 = 0.0, p2 = 0.0;
  for (std::size_t n = 0; n < Nr; ++n) {
    const double lm = late[0][n] + late[2][n];
    const double rm = late[1][n] + late[3][n];
    p1 += lm * lm;
    p2 += rm * rm;
  }
  const double norm = 1.0 / std::max(std::sqrt((p1 + p2) / 2.0), 1e-12);
  std::array<std::vector<float>, 4> out;
  for (unsigned pair = 0; pair < 4; ++pair) {
    out[pair].resize(Nr);
    for (std::size_t n = 0; n < Nr; ++n) out[pair][n] = static_cast<float>(late[pair][n] * norm);
  }
  return out;
}

}  // namespace orvane_core::rooms::reverb

namespace orvane_core::rooms::reverb {
namespace {

using Key = std::array<std::uint64_t, 7>;

// The amount is left out because the responses do not depend on it, so changing it alone finds the
// same entry. Bit patterns compare exactly, even for NaN, and tell 0.0 from -0.0. The order of the
// fields also shapes irs_key_text and must stay as it is for stored responses to be found.
Key key_of(const ReverbSpec& spec, double rate, std::uint64_t seed) noexcept {
  return {std::bit_cast<std::uint64_t>(spec.decay),
          std::bit_cast<std::uint64_t>(spec.size),
          std::bit_cast<std::uint64_t>(spec.predelay),
          std::bit_cast<std::uint64_t>(spec.brightness),
          spec.character,
          std::bit_cast<std::uint64_t>(rate),
          seed};
}

// The process-wide memory cache: at most kMemoryEntries (key, responses)
// pairs in insertion order. The mutex is held only to search and to append.
constexpr std::size_t kMemoryEntries = 6;

// The entries are shared pointers to const, so a response dropped from the cache lives on while a
// caller holds it.
struct MemoryCache {
  std::mutex mutex;
  std::vector<std::pair<Key, std::shared_ptr<const Irs>>> entries;
};

MemoryCache& memory_cache() {
  static MemoryCache cache;
  return cache;
}

kept::Runs make_runs(const ReverbSpec& spec, double rate, std::uint64_t seed) {
  kept::Runs runs;
  if (room_type(spec.character) != nullptr) {
    auto four = room_responses(spec, rate, seed);
    for (auto& r : four) runs.push_back(std::move(r));
    return runs;
  }
  // The two sides differ in their seeds alone; with one seed left and right would be identical.
  for (std::uint64_t side : {0x200411ULL, 0x200422ULL}) {
    const auto ir = spec.ir(rate, seed ^ side);
    runs.emplace_back(ir.begin(), ir.end());
  }
  return runs;
}

// Two responses, or four of one length: what a room can be built from.
bool usable(const kept::Runs& runs) {
  if (runs.size() == 2) return true;
  if (runs.size() != 4) return false;
  return std::all_of(runs.begin(), runs.end(), [&](const auto& r) { return r.size() == runs[0].size(); });
}

// What a setting's own responses are: four of one length for a room type,
// two for the first generator, each of a length the setting can give. A
// cache file that holds anything else (planted, or written for another shape)
// is not this setting's and is made again.
bool fits_shape(const kept::Runs& runs, const ReverbSpec& spec, double rate) {
  const bool four = room_type(spec.character) != nullptr;
  if (runs.size() != (four ? 4u : 2u) || !usable(runs)) return false;
  const auto [lo, hi] = response_frames_range(spec, rate);
  return std::all_of(runs.begin(), runs.end(), [&](const auto& r) { return r.size() >= lo && r.size() <= hi; });
}

}  // namespace

std::string irs_key_text(const ReverbSpec& spec, double rate, std::uint64_t seed) {
  const Key key = key_of(spec, rate, seed);
  std::string text = "(";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(key[i]);
  }
  return text + ")";
}

// The lock is released while the responses are loaded or made, so a slow setting does not hold up
// others. Two threads that ask for the same new setting may therefore both make it; the generators
// are repeatable, so they get equal samples.
std::shared_ptr<const Irs> irs(const ReverbSpec& spec, double rate, std::uint64_t seed) {
  const Key key = key_of(spec, rate, seed);
  auto& cache = memory_cache();
  {
    std::lock_guard lock(cache.mutex);
    for (const auto& [k, v] : cache.entries)
      if (k == key) return v;
  }
  const std::string text = irs_key_text(spec, rate, seed);
  const bool four = room_type(spec.character) != nullptr;
  // The file size at the longest length the setting can have, passed on as a limit.
  const std::uint64_t most_bytes =
      kept::runs_file_bytes("room irs|" + text, four ? 4 : 2, response_frames_range(spec, rate).second);
  auto runs = kept::kept_runs(
      "room irs", text, [&] { return make_runs(spec, rate, seed); },
      [&](const kept::Runs& r) { return fits_shape(r, spec, rate); }, most_bytes);
  ORVANE_ASSERT(usable(runs), "room responses come two or four at a time");
  auto made = std::make_shared<const Irs>(Irs{std::move(runs)});
  std::lock_guard lock(cache.mutex);
  // The oldest entry goes first, however recently it was used.
  if (cache.entries.size() >= kMemoryEntries) cache.entries.erase(cache.entries.begin());
  cache.entries.emplace_back(key, made);
  return made;
}

}  // namespace orvane_core::rooms::reverb
