#include "rooms/body.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include <fmt/format.h>
#include <immintrin.h>

#include "base/cpu.hpp"
#include "base/files.hpp"
#include "base/rng.hpp"
#include "frame/cache_files.hpp"

namespace orvane_core::rooms::body {
namespace {

constexpr std::size_t kChunk = 32;        // modes per task
constexpr std::size_t kCheckEvery = 512;  // samples between end-of-mode tests

// Eight modes at a time, each a complex value turned by its fixed step, in
// lanes side by side: the recurrence of one mode is a chain of dependent
// multiplies, so eight chains keep the arithmetic units busy where one
// leaves them waiting. Every lane does exactly the arithmetic a mode rendered
// alone does, and each sample gains the lanes' values in mode order, so the
// sums are those of the modes rendered one after another. A mode that has
// ended (and a lane no mode fills) turns into a zero that stays zero; adding
// +0.0 changes no sample, since a sum that starts from +0.0 never becomes
// -0.0.
constexpr std::size_t kLanes = 8;

struct ModeLanes {
  alignas(32) double zr[kLanes];
  alignas(32) double zi[kLanes];
  alignas(32) double vr[kLanes];
  alignas(32) double vi[kLanes];
  alignas(32) double floor[kLanes];
  unsigned live = 0;  // bit j: lane j still sounds
};

ModeLanes lanes_of(std::span<const Partial> modes, double rate) {
  ModeLanes l{};
  for (std::size_t j = 0; j < kLanes; ++j) {
    if (j >= modes.size()) continue;
    const Partial& m = modes[j];
    const double w = 2.0 * std::numbers::pi * m.freq / rate;
    const double fall = std::exp(-m.decay / rate);
    l.zr[j] = fall * std::cos(w);
    l.zi[j] = fall * std::sin(w);
    l.vr[j] = m.amp * std::cos(m.phase);
    l.vi[j] = m.amp * std::sin(m.phase);
    l.floor[j] = m.amp * 1e-5;
    l.live |= 1u << j;
  }
  return l;
}

void render_lanes_scalar(ModeLanes& l, std::span<double> out) {
  for (std::size_t k = 0; k < out.size() && l.live != 0; ++k) {
    double sum = out[k];
    for (std::size_t j = 0; j < kLanes; ++j) sum += l.vi[j];
    out[k] = sum;
    for (std::size_t j = 0; j < kLanes; ++j) {
      const double nr = l.vr[j] * l.zr[j] - l.vi[j] * l.zi[j];
      const double ni = l.vr[j] * l.zi[j] + l.vi[j] * l.zr[j];
      l.vr[j] = nr;
      l.vi[j] = ni;
    }
    if (k % kCheckEvery == 0)
      for (std::size_t j = 0; j < kLanes; ++j)
        if (((l.live >> j) & 1u) != 0 && std::sqrt(l.vr[j] * l.vr[j] + l.vi[j] * l.vi[j]) < l.floor[j]) {
          l.live &= ~(1u << j);
          l.zr[j] = l.zi[j] = l.vr[j] = l.vi[j] = 0.0;
        }
  }
}

__attribute__((target("avx2"))) void render_lanes_avx2(ModeLanes& l, std::span<double> out) {
  __m256d zr0 = _mm256_load_pd(l.zr), zr1 = _mm256_load_pd(l.zr + 4);
  __m256d zi0 = _mm256_load_pd(l.zi), zi1 = _mm256_load_pd(l.zi + 4);
  __m256d vr0 = _mm256_load_pd(l.vr), vr1 = _mm256_load_pd(l.vr + 4);
  __m256d vi0 = _mm256_load_pd(l.vi), vi1 = _mm256_load_pd(l.vi + 4);
  const __m256d fl0 = _mm256_load_pd(l.floor), fl1 = _mm256_load_pd(l.floor + 4);
  alignas(32) double v[kLanes];
  for (std::size_t k = 0; k < out.size() && l.live != 0; ++k) {
    _mm256_store_pd(v, vi0);
    _mm256_store_pd(v + 4, vi1);
    out[k] = ((((((((out[k] + v[0]) + v[1]) + v[2]) + v[3]) + v[4]) + v[5]) + v[6]) + v[7]);
    const __m256d nr0 = _mm256_sub_pd(_mm256_mul_pd(vr0, zr0), _mm256_mul_pd(vi0, zi0));
    const __m256d ni0 = _mm256_add_pd(_mm256_mul_pd(vr0, zi0), _mm256_mul_pd(vi0, zr0));
    const __m256d nr1 = _mm256_sub_pd(_mm256_mul_pd(vr1, zr1), _mm256_mul_pd(vi1, zi1));
    const __m256d ni1 = _mm256_add_pd(_mm256_mul_pd(vr1, zi1), _mm256_mul_pd(vi1, zr1));
    vr0 = nr0, vi0 = ni0, vr1 = nr1, vi1 = ni1;
    if (k % kCheckEvery == 0) {
      const __m256d m0 = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(vr0, vr0), _mm256_mul_pd(vi0, vi0)));
      const __m256d m1 = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(vr1, vr1), _mm256_mul_pd(vi1, vi1)));
      const unsigned below = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(m0, fl0, _CMP_LT_OQ))) |
                             (static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(m1, fl1, _CMP_LT_OQ))) << 4);
      const unsigned ended = below & l.live;
      if (ended != 0) {
        // Rare (once a mode): the lanes go through memory to be zeroed.
        l.live &= ~ended;
        _mm256_store_pd(l.zr, zr0), _mm256_store_pd(l.zr + 4, zr1);
        _mm256_store_pd(l.zi, zi0), _mm256_store_pd(l.zi + 4, zi1);
        _mm256_store_pd(l.vr, vr0), _mm256_store_pd(l.vr + 4, vr1);
        _mm256_store_pd(l.vi, vi0), _mm256_store_pd(l.vi + 4, vi1);
        for (std::size_t j = 0; j < kLanes; ++j)
          if (((ended >> j) & 1u) != 0) l.zr[j] = l.zi[j] = l.vr[j] = l.vi[j] = 0.0;
        zr0 = _mm256_load_pd(l.zr), zr1 = _mm256_load_pd(l.zr + 4);
        zi0 = _mm256_load_pd(l.zi), zi1 = _mm256_load_pd(l.zi + 4);
        vr0 = _mm256_load_pd(l.vr), vr1 = _mm256_load_pd(l.vr + 4);
        vi0 = _mm256_load_pd(l.vi), vi1 = _mm256_load_pd(l.vi + 4);
      }
    }
  }
}

template <void (*Lanes)(ModeLanes&, std::span<double>)>
void render_modes_with(std::span<const Partial> modes, std::span<double> out, double rate) {
  for (std::size_t i = 0; i < modes.size(); i += kLanes) {
    ModeLanes l = lanes_of(modes.subspan(i, std::min(kLanes, modes.size() - i)), rate);
    Lanes(l, out);
  }
}

bool no_cache() {
  static const bool off = std::getenv("ORVANE_NO_CACHE") != nullptr;
  return off;
}

void put_u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Sample 0 of a render is the sum of amp sin(phase), within chunks in mode
// order and then over chunks in chunk order: recomputed exactly, it tells a
// file of this request from another one of the same length.
double first_sample(std::span<const Partial> modes) {
  double total = 0.0;
  for (std::size_t c = 0; c < modes.size(); c += kChunk) {
    double chunk = 0.0;
    for (std::size_t i = c; i < std::min(modes.size(), c + kChunk); ++i)
      chunk += modes[i].amp * std::sin(modes[i].phase);
    total += chunk;
  }
  return total;
}

// What a request is: the length, the rate and every mode's four numbers,
// each as its f64 bits. The file's name hashes it, and its checksum covers it.
std::string modal_key(std::span<const Partial> modes, std::size_t length, double rate) {
  std::string key;
  key.reserve(16 + 32 * modes.size());
  put_u64(key, length);
  put_u64(key, std::bit_cast<std::uint64_t>(rate));
  for (const Partial& m : modes)
    for (double v : {m.freq, m.amp, m.decay, m.phase}) put_u64(key, std::bit_cast<std::uint64_t>(v));
  return key;
}

// A cache file: the samples as little-endian f64, then 8 bytes of trailer,
// the SipHash-1-3 of the request's key and the sample bytes, so that damage
// anywhere (one flipped bit of a sample) or another request's samples are
// found.
std::string encode(std::span<const double> samples, const std::string& key) {
  std::string bytes;
  bytes.reserve(8 * samples.size() + 8);
  for (double v : samples) put_u64(bytes, std::bit_cast<std::uint64_t>(v));
  put_u64(bytes, kept::siphash13(key + bytes));
  return bytes;
}

// The samples of a cache file when it is whole and ours: its size, its
// checksum, finite samples and a first sample that is this request's.
std::optional<std::vector<double>> decode(const std::string& bytes, std::span<const Partial> modes, std::size_t length,
                                          const std::string& key) {
  if (bytes.size() != 8 * length + 8) return std::nullopt;
  const std::string_view samples(bytes.data(), 8 * length);
  std::string sum_of = key;
  sum_of += samples;
  if (get_u64(bytes.data() + 8 * length) != kept::siphash13(sum_of)) return std::nullopt;
  std::vector<double> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = std::bit_cast<double>(get_u64(bytes.data() + 8 * i));
    if (!std::isfinite(out[i])) return std::nullopt;
  }
  if (length > 0 && std::bit_cast<std::uint64_t>(out[0]) != std::bit_cast<std::uint64_t>(first_sample(modes)))
    return std::nullopt;
  return out;
}

std::size_t body_length(double ring_s, double rate) {
  const double n = std::trunc(std::max(2.0 * ring_s, 0.6) * rate);
  if (!(n > 0.0)) return 0;  // NaN or negative
  if (n >= 9.2e18) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(n);
}

}  // namespace

void unit_energy(std::vector<double>& v) {
  double energy = 0.0;
  for (double x : v) energy += x * x;
  if (energy > 0.0) {
    const double scale = std::sqrt(energy);
    for (double& x : v) x /= scale;
  }
}

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::vector<Partial> body_modes(std::size_t count, double depth, double ring_s, double low_exponent,
                                std::uint64_t seed) {
  const double f_lo = std::max(45.0 + 60.0 * (1.0 - depth), 28.0);
  const double span = std::log(6000.0 / f_lo);
  SplitMix64 rng(seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<Partial> modes;
  modes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform(), u4 = rng.uniform();
    Partial m;
    m.freq = f_lo * std::pow(6000.0 / f_lo, u1);
    const double x = std::log(m.freq / f_lo) / span;
    const double ring = ring_s * std::pow(0.1, x) * (0.7 + 0.6 * u2);
    m.amp = std::pow(m.freq / 200.0, -0.25) * (0.5 + u3) *
            std::pow((100.0 / m.freq) * (100.0 / m.freq) + 1.0, low_exponent);
    m.decay = 6.9078 / ring;
    m.damping = 0.0;
    m.phase = 2.0 * std::numbers::pi * u4;
    modes.push_back(m);
  }
  return modes;
}

const ModalKernels kModalScalar{&render_modes_with<render_lanes_scalar>};
const ModalKernels kModalAvx2{&render_modes_with<render_lanes_avx2>};

const ModalKernels& modal_kernels() noexcept {
  static const ModalKernels& kernels = choose_kernels(kModalScalar, kModalAvx2);
  return kernels;
}

std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t length, double rate) {
  return modal_ir(modes, length, rate, modal_kernels());
}

std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t length, double rate,
                             const ModalKernels& kernels) {
  std::vector<double> out(length, 0.0);
  if (length == 0 || modes.empty()) return out;
  const std::size_t chunks = (modes.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<double>> parts(chunks);
  // parallel_for runs in the arena of the calling thread: a pool worker's own
  // pool, else the process-wide default one.
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::vector<double> buf(length, 0.0);
    const std::size_t from = c * kChunk;
    kernels.render_modes(modes.subspan(from, std::min(modes.size(), from + kChunk) - from), buf, rate);
    parts[c] = std::move(buf);
  });
  for (const auto& p : parts)
    for (std::size_t k = 0; k < length; ++k) out[k] += p[k];
  return out;
}

std::optional<std::filesystem::path> modal_cache_path(std::span<const Partial> modes, std::size_t length, double rate) {
  const auto dir = cache_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "orvane_ir_cache" / fmt::format("{:016x}.bin", fnv1a64(modal_key(modes, length, rate)));
}

std::vector<double> modal_ir_cached(std::span<const Partial> modes, std::size_t length, double rate) {
  if (no_cache()) return modal_ir(modes, length, rate);
  const auto path = modal_cache_path(modes, length, rate);
  if (!path) return modal_ir(modes, length, rate);
  const std::string key = modal_key(modes, length, rate);
  // Only a regular file of exactly the response's size is read (never a link,
  // a FIFO or a device planted under the name).
  if (const auto bytes = read_cache_entry(*path, 8 * static_cast<std::uint64_t>(length) + 8))
    if (auto samples = decode(*bytes, modes, length, key)) return std::move(*samples);
  auto samples = modal_ir(modes, length, rate);
  // A cache that can't be written only costs the next run a render.
  if (make_dirs(path->parent_path())) (void)write_atomically(*path, encode(samples, key), Links::Replace);
  return samples;
}

std::vector<double> body_ir(double rate, std::size_t count, double depth, double ring_s, double low_exponent,
                            std::uint64_t seed) {
  const auto modes = body_modes(count, depth, ring_s, low_exponent, seed);
  auto ir = modal_ir_cached(modes, body_length(ring_s, rate), rate);
  unit_energy(ir);
  return ir;
}

std::vector<double> body_ir_side(double rate, std::size_t count, double depth, double ring_s, double low_exponent,
                                 std::uint64_t seed, unsigned side, double spread) {
  if (side == 0 || !(spread > 0.0)) return body_ir(rate, count, depth, ring_s, low_exponent, seed);
  auto modes = body_modes(count, depth, ring_s, low_exponent, seed);
  SplitMix64 rng(seed ^ 0x9e3779b92e947c14ULL);
  for (Partial& m : modes) {
    const double x = std::clamp((m.freq - 110.0) / 180.0, 0.0, 1.0);
    const double jitter = spread * (0.35 + 0.65 * x * x * (3.0 - 2.0 * x));
    m.phase += (2.0 * rng.uniform() - 1.0) * jitter * std::numbers::pi;
    m.amp *= std::pow(10.0, 3.0 * jitter * rng.normal_like() / 20.0);
  }
  auto ir = modal_ir_cached(modes, body_length(ring_s, rate), rate);
  unit_energy(ir);
  return ir;
}

}  // namespace orvane_core::rooms::body
