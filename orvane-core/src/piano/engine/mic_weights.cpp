/*
 * Places partials between two channels with repeatable pseudo-random gains and adds sympathetic
 * rings, placed the same way, to a bank. mic_weights either draws for each partial in turn or
 * groups partials of nearly equal frequency, weights each group once and then varies single
 * strings around it. Its result stays in the order of the partials, which feed_shares and
 * early_level rely on when they pair the two by index. Each generator is local and seeded from
 * hashes, so equal inputs give equal places. For rings, RingEntries works out the costly figures
 * beforehand, and ring_strings uses them only where they match bit for bit.
 */
#include "piano/engine/mic_weights.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/convert.hpp"
#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::engine {

namespace {

constexpr float kRoot2 = 1.4142135F;
constexpr double kLn10 = 2.302585092994046;

// One channel gets all of it at a gain of root 2, so the squares of the gains sum to 2, as they do
// in from_ratio and for the default gains of 1 and 1.
Gains hard_panned(bool first_channel) noexcept {
  return first_channel ? Gains{kRoot2, 0.0F, 0.0F} : Gains{0.0F, kRoot2, 0.0F};
}

// A level ratio rho between the channels and a phase angle theta of the
// right one: left = sqrt(2 / (1 + rho^2)), g1 = rho left e^(j theta).
Gains from_ratio(double rho, double theta) noexcept {
  // Solves left^2 (1 + rho^2) = 2, so the ratio moves level between the channels without changing
  // their summed power. rho = 1 and theta = 0 give the default gains 1, 1, 0.
  const double left = std::sqrt(2.0 / (1.0 + rho * rho));
  return {static_cast<float>(left), static_cast<float>(rho * left * std::cos(theta)),
          static_cast<float>(rho * left * std::sin(theta))};
}

// n x 4W dB between the channels.
double ratio_of(double n, double width) noexcept { return std::pow(10.0, n * (4.0 * width) / 20.0); }

// W' = max(W(f), low x spread); a NaN floor leaves W(f).
double widest(double w, const Placement& p) noexcept {
  // width_at runs from 0.35 to 1 times the spread, so a low of 0.35 or less changes nothing, and
  // one of 1 or more gives every frequency the same width.
  const double floor = p.low * p.spread;
  return std::isnan(floor) ? w : std::max(w, floor);
}

struct Triple {
  double a = 0.0, w = 0.0, z = 0.0;
};

// The three figures come from one generator in this order; taking them in another order would move
// every placement.
Triple draws_at(std::uint64_t state) noexcept {
  SplitMix64 r(state);
  Triple t;
  t.a = r.uniform();
  t.w = r.uniform();
  t.z = r.normal_like();
  return t;
}

// The placement draw for hash b, moved towards the tone character's own by
// its share.
Triple placement_draw(std::uint64_t b, const Placement& p) noexcept {
  const std::uint64_t own = b ^ SplitMix64::kIncrement;
  const Triple t = draws_at(own);
  // The character's draw mixes in the same hash, so it still differs from cluster to cluster. A
  // share of 0 leaves the placement's own draw untouched.
  const Triple c = draws_at((p.character_seed * SplitMix64::kIncrement) ^ own);
  const double s = p.character_share;
  return {t.a + s * (c.a - t.a), t.w + s * (c.w - t.w), t.z + s * (c.z - t.z)};
}

constexpr std::uint64_t kPlaceSalt = 0x57e2e000ULL;

// Even mode: the place of a cluster at v Hz, the same on every key, sliding
// between the placements of the quarter-octave grid points around it; the
// blend of two uniforms is made uniform again and the blend of two normals
// given back its spread.
Triple even_placement(double v, const Placement& p) noexcept {
  // Counts quarter octaves above 20 Hz, with lower frequencies held at 20: 40 Hz gives q = 4 and t
  // = 0, exactly the first of the two grid placements. The smoothstep c makes the slide start and
  // end level at each grid point.
  const double q = 4.0 * std::log2(std::max(v, 20.0) / 20.0);
  const double q0 = std::floor(q);
  const double t = q - q0;
  const double c = (3.0 - 2.0 * t) * t * t;
  const auto grid = saturating_cast<std::uint64_t>(q0);
  const Triple t1 = placement_draw(p.seed ^ kPlaceSalt ^ ((grid + 1) << 36), p);
  const Triple t2 = placement_draw(p.seed ^ kPlaceSalt ^ ((grid + 2) << 36), p);
  Triple out;
  // Only ever compared with 0.5 to pick a side, so it switches at the halfway point and is not
  // blended.
  out.a = c < 0.5 ? t1.a : t2.a;
  // The sum of two uniforms weighted e and d has a trapezoid density, and the branches below are
  // its cumulative distribution, which maps the blend back to uniform. They meet at the joins:
  // with e = 0.25 and d = 0.75, f = 0.25 gives 1/6 by the first and by the second.
  const double e = std::min(c, 1.0 - c), d = std::max(c, 1.0 - c);
  double f = t1.w + c * (t2.w - t1.w);
  // Next to a grid point one weight is almost 0 and the blend is already one uniform; skipping the
  // mapping there also avoids dividing by 2 e d near 0.
  if (e >= 1e-9) {
    if (f < e)
      f = f * f / (2.0 * e * d);
    else if (f <= d)
      f = (f - e / 2.0) / d;
    else
      f = 1.0 - (1.0 - f) * (1.0 - f) / (2.0 * e * d);
  }
  out.w = std::clamp(f, 0.0, 1.0);
  // The spread of two independent normals weighted d and e is sqrt(d^2 + e^2), for example 0.707
  // halfway between grid points.
  out.z = (t1.z + c * (t2.z - t1.z)) / std::sqrt(d * d + e * e);
  return out;
}

// The weight of cluster number c (from 1) with lowest frequency v; `weak`:
// its strongest partial is below 3 % of the note's strongest.
Gains cluster_weight(const Placement& p, std::uint64_t key, std::uint64_t c, double v, bool weak) noexcept {
  // Written as a negation so that a NaN spread also ends here, with equal gains.
  if (!(p.spread > 0.0)) return {};
  const Triple t = p.even ? even_placement(v, p) : placement_draw(p.seed ^ kPlaceSalt ^ (key << 20) ^ (c << 32), p);
  // Tests the width before the low floor is applied. With a spread of 1 it passes 0.9 at about 245
  // Hz; with a spread of 0.9 or less no cluster is panned hard.
  if (weak && width_at(v, p.spread) > 0.9) return hard_panned(t.a < 0.5);
  const double w = widest(width_at(v, p.spread), p);
  const double rho = ratio_of(t.z, w);
  double theta = 0.0;
  if (!p.even) {
    theta = (2.0 * t.w - 1.0) * w * kPi;
  } else {
    // The angle that gives the two channels the coherence of two spaced
    // microphones at this width.
    const double sigma = 4.0 * w * kLn10 / 20.0;
    const double s2 = sigma * sigma;
    double l = 1.0 - 0.5 * s2 + 0.625 * s2 * s2 - 1.27 * s2 * s2 * s2;
    const double x = w * kPi;
    if (x > 1e-9) l *= std::sin(x) / x;
    // Solves 2 rho cos(theta) / (1 + rho^2) = l. Uneven levels can ask for a cosine above 1: rho =
    // 2 and l = 0.9 give 1.125, which the clamp turns into an angle of 0. At w = 1, l is about 0
    // and theta a quarter turn.
    theta = std::acos(std::clamp(l * (rho * rho + 1.0) / (2.0 * rho), -1.0, 1.0));
    if (t.w < 0.5) theta = -theta;
  }
  return from_ratio(rho, theta);
}

// The unison strings of one key answer from slightly different places: a
// partial of string source s >= 2 varies around its cluster's weight.
Gains string_weight(Gains cluster, const Placement& p, std::uint64_t key, std::uint8_t source, std::uint64_t identity,
                    double v, double apart) noexcept {
  const std::uint64_t h = (static_cast<std::uint64_t>(source) << 48) ^ (identity << 32) ^ ((key << 20) + 0x100000) ^
                          p.seed ^ 0x9e3779b9d6ed7c15ULL;
  SplitMix64 r(h);
  // The clamp bounds the change of level at 8 wj dB either way.
  const double n = std::clamp(r.normal_like(), -2.0, 2.0);
  const double u = r.uniform();
  const double wj = width_at(v, p.spread) * apart;
  const double left = static_cast<double>(cluster.left);
  const double gi = static_cast<double>(cluster.right_im), gr = static_cast<double>(cluster.right_re);
  // Undoes from_ratio to get the cluster's rho and, below, its theta, then shifts both. The
  // division needs a left gain other than 0, which mic_weights checks before calling.
  const double rho = std::hypot(gi, gr) / left * ratio_of(n, wj);
  const double theta = std::atan2(gr, gi) + (2.0 * u - 1.0) * wj * 0.32 * kTwoPi;
  return from_ratio(rho, theta);
}

// Doubles in the total order: -NaN, -inf, ..., -0, +0, ..., +inf, +NaN.
std::uint64_t total_key(double x) noexcept {
  // Flipping all bits of a negative makes larger magnitudes sort lower; setting the top bit of the
  // others puts them above every negative.
  const auto b = std::bit_cast<std::uint64_t>(x);
  return (b >> 63) != 0 ? ~b : b | (1ULL << 63);
}

double loudest(std::span<const Partial> partials) noexcept {
  double m = 0.0;
  for (const Partial& q : partials) m = std::max(m, q.amp);
  return m;
}

}  // namespace

// Up to 110 Hz the width is 0.35 of the spread and from 290 Hz all of it, with a smoothstep
// between: 200 Hz gives 0.675.
double width_at(double f, double spread) noexcept {
  const double x = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
  return spread * (0.35 + 0.65 * (3.0 - 2.0 * x) * x * x);
}

std::vector<Gains> mic_weights(const Placement& place, std::uint64_t key, std::span<const Partial> partials,
                               std::optional<std::span<const std::uint8_t>> strands,
                               std::span<const std::uint8_t> sources, double apart) {
  std::vector<Gains> out(partials.size());
  if (partials.empty()) return out;
  const double weak_below = 0.03 * loudest(partials);

  if (!strands) {
    if (!(place.spread > 0.0)) return out;
    // One generator runs through all the partials, and a hard-panned one takes fewer draws than
    // the rest, so a partial's place depends on those before it.
    SplitMix64 r(place.seed ^ (key << 20) ^ 0x9e3779b928a89c15ULL);
    for (std::size_t i = 0; i < partials.size(); ++i) {
      const double f = partials[i].freq;
      const double wf = width_at(f, place.spread);
      if (partials[i].amp < weak_below && wf > 0.9) {
        out[i] = hard_panned(r.uniform() < 0.5);
        continue;
      }
      const double w = widest(wf, place);
      // The angle is drawn in its own statement, ahead of the normal below, because the order of
      // draws inside one call's arguments is not fixed.
      const double theta = (2.0 * r.uniform() - 1.0) * w * kPi;
      out[i] = from_ratio(ratio_of(r.normal_like(), w), theta);
    }
    return out;
  }

  std::vector<std::uint32_t> order(partials.size());
  std::iota(order.begin(), order.end(), 0U);
  // Sorting on total_key keeps the order valid even with NaN frequencies, where a plain < would
  // break the sort's rules. Equal frequencies stay in partial order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return total_key(partials[a].freq) < total_key(partials[b].freq);
  });
  const std::span<const std::uint8_t> strand_of = *strands;
  std::uint64_t cluster = 0;
  for (std::size_t first = 0; first < order.size();) {
    const double v = partials[order[first]].freq;
    // Starting one past first means each pass moves on, even when v is NaN and matches nothing.
    // The reach is measured from the lowest member, not from neighbour to neighbour: from 1000 Hz
    // a cluster takes 1007 but not 1009.
    std::size_t end = first + 1;
    while (end < order.size() && partials[order[end]].freq <= v * 1.008) ++end;
    double strongest = partials[order[first]].amp;
    for (std::size_t j = first + 1; j < end; ++j) strongest = std::max(strongest, partials[order[j]].amp);
    const Gains w = cluster_weight(place, key, ++cluster, v, strongest < weak_below);
    // A hard-panned cluster has one silent channel and so no ratio to vary; its strings all keep
    // its weight.
    const bool vary = apart > 0.0 && place.spread > 0.0 && w.left != 0.0F && (w.right_im != 0.0F || w.right_re != 0.0F);
    for (std::size_t j = first; j < end; ++j) {
      const std::uint32_t i = order[j];
      out[i] = w;
      if (!vary || i >= sources.size() || sources[i] < 2) continue;
      // Without a strand number the cluster's lowest frequency stands in, in steps of 1/60 in
      // natural log: 440 Hz gives 365 + 64 = 429.
      const std::uint64_t identity =
          i < strand_of.size() && strand_of[i] != 255
              ? strand_of[i]
              : static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(60.0 * std::log(v))) + 64);
      out[i] = string_weight(w, place, key, sources[i], identity, v, apart);
    }
    first = end;
  }
  return out;
}

std::vector<float> feed_shares(const regulate::BodyResponse* body, std::span<const Partial> partials,
                               std::span<const Gains> weights, bool on, float limit) {
  // When off, the result covers every partial; otherwise it is as long as the shorter of partials
  // and weights.
  if (!on || body == nullptr) return std::vector<float>(partials.size(), 1.0F);
  const std::size_t n = std::min(partials.size(), weights.size());
  std::vector<float> shares(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Gains& w = weights[i];
    shares[i] = body->feed_share(partials[i].freq, {w.left, w.right_im, w.right_re}, limit);
  }
  return shares;
}

double early_level(const regulate::BodyResponse& body, std::span<const Partial> partials,
                   std::span<const Gains> weights, std::span<const float> shares) {
  const std::size_t n = std::min({partials.size(), weights.size(), shares.size()});
  std::vector<regulate::EarlyRecord> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Partial& p = partials[i];
    const Gains& w = weights[i];
    records[i] = {p.freq,
                  p.decay,
                  {p.amp * std::cos(p.phase), p.amp * std::sin(p.phase)},
                  {w.left, w.right_im, w.right_re},
                  shares[i]};
  }
  const double e = n == 0 ? 0.0 : body.early_energy(records, 0.5);
  // The floor turns no partials or no energy into -300 dB instead of minus infinity.
  return 10.0 * std::log10(std::max(e, 1e-30));
}

namespace {
constexpr double kBuildDecay = 8.333333333333334;  // 1/0.12 s
}  // namespace

// Each component is paired with its negative at the same phase, so the two cancel at the start and
// the ring swells in as the negative one dies away at the faster build rate. A component without
// positive amplitude is left out, so the count is 0, 2 or 4.
RingPartials ring_partials(const sympathetic::Ring& ring) {
  RingPartials out;
  for (const sympathetic::Component* c : {&ring.first, &ring.second}) {
    if (!(c->amp > 0.0)) continue;
    out.partials[out.count++] = {ring.freq, c->amp, c->decay, ring.damped, c->phase};
    out.partials[out.count++] = {ring.freq, -c->amp, kBuildDecay, ring.damped, c->phase};
  }
  return out;
}

namespace {

// Where a ring of a string partial at f Hz sits between the channels.
Gains ring_weight(const Placement& place, double freq) noexcept {
  if (!(place.spread > 0.0)) return {};
  if (place.even) {
    // As mic_weights places a lone partial of amplitude 1 on key 0.
    return cluster_weight(place, 0, 1, freq, false);
  }
  // Seeding from the frequency's bits makes the place independent of the order of rings, which
  // lets RingEntries work it out in advance.
  SplitMix64 r(std::bit_cast<std::uint64_t>(freq) ^ place.seed ^ 0x9e3779b928a89d04ULL);
  const double width = widest(width_at(freq, place.spread), place);
  const double theta = (2.0 * r.uniform() - 1.0) * width * kPi;
  return from_ratio(ratio_of(r.normal_like(), width), theta);
}

// The hold and the starting depth of a ring's items.
std::pair<Hold, float> ring_hold(const sympathetic::Ring& ring, const Dampers& dampers, double pedal) noexcept {
  if (!(ring.damped > 0.0)) return {Hold::free(), 0.0F};
  const unsigned k = ring.key;
  ORVANE_ASSERT(k < kKeys, "a sympathetic ring of a key outside the piano");
  // A key whose damper is off the string starts undamped; any other starts at the depth the pedal
  // allows.
  const bool open = k >= sympathetic::kFirstUndamped || dampers.held[k] != 0 || dampers.sostenuto_held[k];
  return {Hold::of_key(k), open ? 0.0F : static_cast<float>(pedal)};
}

// Comparing bits lets a NaN match itself, while +0 and -0 differ, which merely sends the rings
// down the slower path. Any further field that ring_weight reads has to be compared here too.
bool same_place(const Placement& a, const Placement& b) noexcept {
  return a.seed == b.seed && a.character_seed == b.character_seed &&
         std::bit_cast<std::uint64_t>(a.character_share) == std::bit_cast<std::uint64_t>(b.character_share) &&
         std::bit_cast<std::uint64_t>(a.spread) == std::bit_cast<std::uint64_t>(b.spread) &&
         std::bit_cast<std::uint64_t>(a.low) == std::bit_cast<std::uint64_t>(b.low) && a.even == b.even;
}

}  // namespace

void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const Dampers& dampers, const Placement& place,
                  double rate) {
  const double pedal = pedal_damper_depth(dampers.sustain_value);
  for (const sympathetic::Ring& ring : rings) {
    if (ring.first.amp + ring.second.amp < 1e-5) continue;
    const Gains w = ring_weight(place, ring.freq);
    const auto [hold, depth] = ring_hold(ring, dampers, pedal);
    const RingPartials made = ring_partials(ring);
    for (std::size_t i = 0; i < made.count; ++i) bank.add(made.partials[i], hold, w, depth, rate);
  }
}

RingEntries::RingEntries(const sympathetic::StringTable& table, const Placement& placement, double sample_rate)
    : place(placement), rate(sample_rate) {
  // Entries keep the table's order, since a ring finds its own by index.
  entries.reserve(table.entries().size());
  for (const sympathetic::Entry& e : table.entries()) {
    RingEntry r;
    r.freq = e.freq;
    r.weight = ring_weight(place, e.freq);
    const double omega = kTwoPi * e.freq / rate;
    r.turn = {std::cos(omega), std::sin(omega)};
    const double damped = e.key >= sympathetic::kFirstUndamped ? 0.0 : e.damped;
    r.damped = damped;
    r.build_free = std::exp(-kBuildDecay / rate);
    r.build_damped = std::exp(-(kBuildDecay + damped) / rate);
    entries.push_back(r);
  }
}

void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const Dampers& dampers,
                  const RingEntries& entries, const Placement& place, double rate) {
  if (!same_place(entries.place, place) ||
      std::bit_cast<std::uint64_t>(entries.rate) != std::bit_cast<std::uint64_t>(rate)) {
    ring_strings(bank, rings, dampers, place, rate);
    return;
  }
  const double pedal = pedal_damper_depth(dampers.sustain_value);
  for (const sympathetic::Ring& ring : rings) {
    if (ring.first.amp + ring.second.amp < 1e-5) continue;
    const RingEntry* e = ring.entry < entries.entries.size() ? &entries.entries[ring.entry] : nullptr;
    // The index alone is not enough: a ring whose frequency or damping differs from the entry goes
    // through the general overload by itself, and the rest stay on the quick path.
    if (e == nullptr || std::bit_cast<std::uint64_t>(e->freq) != std::bit_cast<std::uint64_t>(ring.freq) ||
        std::bit_cast<std::uint64_t>(e->damped) != std::bit_cast<std::uint64_t>(ring.damped)) {
      ring_strings(bank, std::span(&ring, 1), dampers, place, rate);
      continue;
    }
    const auto [hold, depth] = ring_hold(ring, dampers, pedal);
    // As ring_partials lays them out: each component, then its build-up
    // pair of the same phase.
    for (const sympathetic::Component* c : {&ring.first, &ring.second}) {
      if (!(c->amp > 0.0)) continue;
      // Shared by the component and its build-up, so their starts cancel exactly as in
      // ring_partials.
      const C64 unit{std::cos(c->phase), std::sin(c->phase)};
      const Partial own{ring.freq, c->amp, c->decay, ring.damped, c->phase};
      // Decay factors for one sample, with the damper off the string and fully on it.
      const double own_free = std::exp(-c->decay / rate), own_damped = std::exp(-(c->decay + ring.damped) / rate);
      bank.add(own, e->turn, own_free, own_damped, unit, hold, e->weight, depth, rate);
      const Partial build{ring.freq, -c->amp, kBuildDecay, ring.damped, c->phase};
      bank.add(build, e->turn, e->build_free, e->build_damped, unit, hold, e->weight, depth, rate);
    }
  }
}

}  // namespace orvane_core::piano::engine
