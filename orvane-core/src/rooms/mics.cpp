/*
 * Turns the engine's feeds into a stereo pair by way of up to four microphone positions.
 * Mics::create designs the filters, draws the reflections and allocates the buffers; Mics::process
 * then weighs the feeds into one stereo buffer per position, filters those buffers in lanes,
 * applies width and echoes, and sums them by level. Filter states, the echo ring and its zero_run
 * carry over from one block to the next, so blocks must come in playing order. The scalar and AVX2
 * kernels keep the same order of arithmetic, because their output has to match bit for bit.
 */
#include "rooms/mics.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/cpu.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "base/transpose8.hpp"
#include "rooms/eq.hpp"

namespace orvane_core::rooms {
namespace {

using Shape = rooms::eq::Section::Shape;

// Cookbook coefficients in f64, stored as f32. Frequencies are not limited by
// the rate: the positions' corners all lie far below any rate in use.
MicFilter design(Shape shape, double hz, double db, double q, double rate) {
  const rooms::eq::Section c = rooms::eq::Section::cookbook(shape, hz, db, q, rate);
  // The states keep their zero defaults, so a new filter starts from rest and counts as silent
  // until a sample other than zero reaches it.
  MicFilter f;
  f.b0 = static_cast<float>(c.b0);
  f.b1 = static_cast<float>(c.b1);
  f.b2 = static_cast<float>(c.b2);
  f.a1 = static_cast<float>(c.a1);
  f.a2 = static_cast<float>(c.a2);
  return f;
}

// Filters x[from, to) in place, holding the state in locals and storing it back at the end. The
// range lets run_lanes_avx2 hand over the samples that follow its last whole group of eight.
void run_one(MicFilter& f, std::span<float> x, std::size_t from, std::size_t to) noexcept {
  float s1 = f.s1, s2 = f.s2;
  for (std::size_t i = from; i < to; ++i) {
    const float in = x[i];
    const float y = f.b0 * in + s1;
    // This line must come before the next, since it needs the s2 left by the previous sample.
    s1 = f.b1 * in - f.a1 * y + s2;
    s2 = f.b2 * in - f.a2 * y;
    x[i] = y;
  }
  f.s1 = s1;
  f.s2 = s2;
}

// An empty span counts as zero and so does -0.0, while a NaN does not.
bool all_zero(std::span<const float> x) noexcept {
  return std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
}

// Mid/side width: the side signal scaled by w.
void widen(std::span<float> l, std::span<float> r, float w) noexcept {
  for (std::size_t i = 0; i < l.size(); ++i) {
    const float m = (l[i] + r[i]) / 2.0f;
    // With l = 1, r = 0 and w = 1.4, m is 0.5 and d is 0.7, so the pair becomes 1.2 and -0.2; w =
    // 0 would give m on both sides.
    const float d = (l[i] - r[i]) / 2.0f * w;
    l[i] = m + d;
    r[i] = m - d;
  }
}

}  // namespace

// Adds onto what the outputs hold, so process clears them before the first tap.
void echo_scalar(float* __restrict out_l, float* __restrict out_r, float gl, float gr, const float* v,
                 std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    out_l[j] += gl * v[j];
    out_r[j] += gr * v[j];
  }
}

__attribute__((target("avx2"))) void echo_avx2(float* __restrict out_l, float* __restrict out_r, float gl, float gr,
                                               const float* v, std::size_t n) noexcept {
  const __m256 vl = _mm256_set1_ps(gl), vr = _mm256_set1_ps(gr);
  std::size_t j = 0;
  // For n = 20 this takes samples 0 to 15 and leaves the last 4 to echo_scalar.
  for (; j + 8 <= n; j += 8) {
    const __m256 x = _mm256_loadu_ps(v + j);
    // Multiply and add stay separate: a fused form rounds once instead of twice and would no
    // longer match echo_scalar's bits.
    _mm256_storeu_ps(out_l + j, _mm256_add_ps(_mm256_loadu_ps(out_l + j), _mm256_mul_ps(vl, x)));
    _mm256_storeu_ps(out_r + j, _mm256_add_ps(_mm256_loadu_ps(out_r + j), _mm256_mul_ps(vr, x)));
  }
  _mm256_zeroupper();
  echo_scalar(out_l + j, out_r + j, gl, gr, v + j, n - j);
}

const MicsKernels& mics_kernels() noexcept {
  static const MicsKernels& kernels = choose_kernels(kMicsScalar, kMicsAvx2);
  return kernels;
}

void run_lanes_scalar(std::span<const MicJob> jobs) noexcept {
  std::size_t n = jobs.empty() ? 0 : jobs[0].samples.size();
  // The vector form cannot stop its lanes at different samples, so both forms end at the shortest
  // buffer and leave what lies beyond it untouched.
  for (const MicJob& j : jobs) n = std::min(n, j.samples.size());
  for (const MicJob& j : jobs) run_one(*j.filter, j.samples, 0, n);
}

// Puts each filter in one slot of the vectors, turns eight samples of eight lanes into rows of one
// time step, filters row by row and turns the rows back. States are read once at the start and
// stored at the end, so two jobs must not share a filter or overlapping samples.
__attribute__((target("avx2"))) void run_lanes_avx2(std::span<const MicJob> jobs) noexcept {
  ORVANE_ASSERT(jobs.size() <= 8, "at most eight filter lanes");
  if (jobs.empty()) return;
  std::size_t n = jobs[0].samples.size();
  for (const MicJob& j : jobs) n = std::min(n, j.samples.size());

  // Lanes without a job run a silent filter over a scratch block.
  alignas(32) float spare[8] = {};
  // Unused lanes keep zero coefficients and zero state, so the rows they write back to spare are
  // zeros again.
  alignas(32) float c[5][8] = {};
  alignas(32) float st[2][8] = {};
  float* data[8];
  std::size_t step[8];
  for (std::size_t l = 0; l < 8; ++l) {
    if (l < jobs.size()) {
      const MicFilter& f = *jobs[l].filter;
      c[0][l] = f.b0, c[1][l] = f.b1, c[2][l] = f.b2, c[3][l] = f.a1, c[4][l] = f.a2;
      st[0][l] = f.s1, st[1][l] = f.s2;
      data[l] = jobs[l].samples.data();
      step[l] = 1;
    } else {
      data[l] = spare;
      // Step 0 holds an unused lane at the same eight floats while i grows; a step of 1 would run
      // past the end of spare.
      step[l] = 0;
    }
  }
  const __m256 b0 = _mm256_load_ps(c[0]), b1 = _mm256_load_ps(c[1]), b2 = _mm256_load_ps(c[2]);
  const __m256 a1 = _mm256_load_ps(c[3]), a2 = _mm256_load_ps(c[4]);
  __m256 s1 = _mm256_load_ps(st[0]), s2 = _mm256_load_ps(st[1]);

  // For n = 100 whole is 96, and run_one filters the last 4 samples.
  const std::size_t whole = n / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    __m256 rows[8];
    for (std::size_t l = 0; l < 8; ++l) rows[l] = _mm256_loadu_ps(data[l] + i * step[l]);
    transpose8(rows);  // rows[k] now holds sample i + k of every lane
    // A sample needs the state left by the one before it, so the vector runs across filters and
    // the eight time steps stay in sequence.
    for (auto& x : rows) {
      const __m256 y = _mm256_add_ps(_mm256_mul_ps(b0, x), s1);
      s1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(b1, x), _mm256_mul_ps(a1, y)), s2);
      s2 = _mm256_sub_ps(_mm256_mul_ps(b2, x), _mm256_mul_ps(a2, y));
      x = y;
    }
    transpose8(rows);
    for (std::size_t l = 0; l < 8; ++l) _mm256_storeu_ps(data[l] + i * step[l], rows[l]);
  }
  _mm256_store_ps(st[0], s1);
  _mm256_store_ps(st[1], s2);
  // GCC leaves the upper halves dirty when a target("avx2") function calls
  // plain code; the SSE code after it would then run many times slower.
  _mm256_zeroupper();
  // The state has to be back in the filter before run_one, which picks it up there to go on at
  // sample `whole`.
  for (std::size_t l = 0; l < jobs.size(); ++l) {
    MicFilter& f = *jobs[l].filter;
    f.s1 = st[0][l];
    f.s2 = st[1][l];
    run_one(f, jobs[l].samples, whole, n);
  }
}

std::array<Reflection, 14> ambient_reflections(std::uint64_t seed, double rate) {
  SplitMix64 rng(seed ^ 0x9e3779b9956b02e4ULL);
  std::array<Reflection, 14> taps{};
  for (std::size_t i = 0; i < taps.size(); ++i) {
    // Five draws per reflection in a fixed order: an added, dropped or moved draw would change the
    // echoes a seed gives.
    const double u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform(), u4 = rng.uniform(), u5 = rng.uniform();
    // Each reflection has its own slot of 38 / 14 = 2.71 ms, so t rises with i: the first slot
    // begins at 7 ms and the last at 42.3 ms.
    const double t = 0.007 + (double(i) + u1) * 0.038 / 14.0;
    const double a = 0.42 * std::exp(-t / 0.03);
    const double delay = std::floor(t * rate);
    taps[i].delay = delay > 0.0 ? static_cast<std::uint64_t>(delay) : 0;
    const double gl = (0.6 + 0.8 * u3) * a;
    const double gr = (0.6 + 0.8 * u5) * a;
    taps[i].gain_l = static_cast<float>(u2 < 0.5 ? -gl : gl);
    taps[i].gain_r = static_cast<float>(u4 < 0.5 ? -gr : gr);
  }
  return taps;
}

std::optional<Mics> Mics::create(const Params& params, double rate, std::size_t block, std::uint64_t seed) {
  const double inside = params.get("mic_inside");
  const double player = params.get("mic_player");
  const double side = params.get("mic_side");
  const double ambient = params.get("mic_ambient");
  const double width = params.get("mic_width");
  const double presence = params.get("presence");
  // The size of the side level does not matter here, because norm_ would divide it out again: 0.3
  // * (1 / 0.3) is 1.
  if (side > 0.0 && inside == 0.0 && player == 0.0 && ambient == 0.0 && width == 1.0 && presence == 0.0)
    return std::nullopt;

  // Left and right start as copies of one design but own separate states, as they filter different
  // signals.
  auto section = [&](Shape shape, double hz, double db, double q = 0.0) {
    const MicFilter f = design(shape, hz, db, q, rate);
    return Section{f, f};
  };
  Mics m;
  m.block_ = block;
  m.kernels_ = &mics_kernels();
  if (inside > 0.0) {
    Mic mic;
    mic.filters = {section(Shape::high_shelf, 3000.0, 4.0), section(Shape::low_shelf, 220.0, -3.0)};
    mic.level = static_cast<float>(inside);
    mic.body_weight = 0.4f, mic.mono_weight = 2.0f, mic.extra_weight = 1.4f, mic.width = 1.4f;
    m.mics_.push_back(std::move(mic));
  }
  if (player > 0.0) {
    Mic mic;
    mic.filters = {section(Shape::high_shelf, 4000.0, -1.5), section(Shape::peak, 400.0, 1.0, 0.8)};
    mic.level = static_cast<float>(player) * 1.0715193f;  // +0.6 dB
    mic.body_weight = 0.8f, mic.mono_weight = 1.0f, mic.extra_weight = 1.1f, mic.width = 0.8f;
    m.mics_.push_back(std::move(mic));
  }
  if (side > 0.0) {
    Mic mic;
    mic.level = static_cast<float>(side);
    m.mics_.push_back(std::move(mic));
  }
  if (ambient > 0.0) {
    Mic mic;
    mic.filters = {section(Shape::high_shelf, 2500.0, -6.0), section(Shape::low_shelf, 150.0, 1.5)};
    mic.level = static_cast<float>(ambient) * 0.78523564f;  // -2.1 dB
    mic.body_weight = 1.6f, mic.mono_weight = 0.5f, mic.extra_weight = 1.5f, mic.width = 0.6f;
    Echoes e;
    e.taps = ambient_reflections(seed, rate);
    // The mask in process needs a power of two: a longest delay of 2100 samples and a block of 512
    // give bit_ceil(2613) = 4096.
    std::uint64_t longest = 0;
    for (const Reflection& t : e.taps) longest = std::max(longest, t.delay);
    // Longer than the longest delay by a block, so a whole block can be
    // written before its echoes are read.
    e.ring.assign(std::bit_ceil(longest + block + 1), 0.0f);
    // The ring starts out silent, so it is marked as a full run of zeros and process skips the
    // echoes until sound arrives.
    e.zero_run = e.ring.size();
    mic.reflections = std::move(e);
    m.mics_.push_back(std::move(mic));
  }
  const double sum = inside + player + side + ambient;
  // Levels of 1 and 1 give 0.5 here; the fixed dB trims of the positions are not part of the sum.
  // With the four levels at zero there is no position to mix and process writes silence.
  m.norm_ = sum > 0.0 ? static_cast<float>(1.0 / sum) : 0.0f;
  if (presence != 0.0) m.presence_ = section(Shape::peak, 2500.0, presence, 0.7);
  m.width_ = static_cast<float>(width);
  m.mono_buf_.assign(block, 0.0f);
  for (auto& b : m.echo_bufs_) b.assign(block, 0.0f);
  m.mic_bufs_.resize(m.mics_.size());
  for (auto& pair : m.mic_bufs_)
    for (auto& b : pair) b.assign(block, 0.0f);
  // A pass over one section pushes at most two jobs per position, so push_back in process never
  // has to allocate.
  m.jobs_.reserve(2 * m.mics_.size());
  return m;
}

// Weighs the feeds for the positions first, then filters them together so that their left and
// right channels fill the lanes, and last finishes and sums them one by one. The block may be
// shorter than block_ and may change in length from call to call.
void Mics::process(const Feeds& feeds, std::span<float> out_left, std::span<float> out_right) noexcept {
  const std::size_t n = out_left.size();
  ORVANE_ASSERT(n <= block_ && out_right.size() >= n, "microphone mix output longer than its block");
  for (auto f : {feeds.base_l, feeds.base_r, feeds.body_l, feeds.body_r, feeds.mono, feeds.extra_l, feeds.extra_r})
    ORVANE_ASSERT(f.size() >= n, "microphone feed shorter than the output");
  // The outputs are cleared before the feeds are read, so they must not overlap a feed.
  std::fill(out_left.begin(), out_left.end(), 0.0f);
  std::fill(out_right.begin(), out_right.end(), 0.0f);

  std::size_t most_sections = 0;
  for (std::size_t k = 0; k < mics_.size(); ++k) {
    const Mic& mic = mics_[k];
    const float wb = mic.body_weight, wm = mic.mono_weight, we = mic.extra_weight;
    float* __restrict l = mic_bufs_[k][0].data();
    float* __restrict r = mic_bufs_[k][1].data();
    const float* __restrict base_l = feeds.base_l.data();
    const float* __restrict base_r = feeds.base_r.data();
    const float* __restrict body_l = feeds.body_l.data();
    const float* __restrict body_r = feeds.body_r.data();
    const float* __restrict mono = feeds.mono.data();
    const float* __restrict extra_l = feeds.extra_l.data();
    const float* __restrict extra_r = feeds.extra_r.data();
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = base_l[i] + wb * body_l[i] + wm * mono[i] + we * extra_l[i];
      r[i] = base_r[i] + wb * body_r[i] + wm * mono[i] + we * extra_r[i];
    }
    most_sections = std::max(most_sections, mic.filters.size());
  }

  // Section by section, every position's left and right filter side by side;
  // a silent filter over silence is left out.
  const MicsKernels& kernels = *kernels_;
  for (std::size_t s = 0; s < most_sections; ++s) {
    jobs_.clear();
    for (std::size_t k = 0; k < mics_.size(); ++k) {
      // A position's sections run in series, so pass s is complete before pass s + 1 begins;
      // positions with fewer sections sit out.
      if (s >= mics_[k].filters.size()) continue;
      Section& sec = mics_[k].filters[s];
      for (int side = 0; side < 2; ++side) {
        MicFilter& f = side == 0 ? sec.l : sec.r;
        const std::span<float> buf(mic_bufs_[k][side].data(), n);
        // Both tests are needed: a filter with state left in it still rings on over zero input.
        if (f.state_silent() && all_zero(buf)) continue;
        jobs_.push_back({&f, buf});
      }
    }
    for (std::size_t j = 0; j < jobs_.size(); j += 8) {
      const auto group = std::span<const MicJob>(jobs_).subspan(j, std::min<std::size_t>(8, jobs_.size() - j));
      kernels.run_lanes(group);
    }
  }

  for (std::size_t k = 0; k < mics_.size(); ++k) {
    Mic& mic = mics_[k];
    const std::span<float> l(mic_bufs_[k][0].data(), n);
    const std::span<float> r(mic_bufs_[k][1].data(), n);
    // Width comes before the echoes, so these keep the left and right gains they were drawn with.
    if (mic.width != 1.0f) widen(l, r, mic.width);
    if (mic.reflections) {
      Echoes& e = *mic.reflections;
      for (std::size_t i = 0; i < n; ++i) mono_buf_[i] = (l[i] + r[i]) / 2.0f;
      const std::span<const float> mono(mono_buf_.data(), n);
      // zero_run counts the zeros written since the last other sample. Once it reaches the ring's
      // size the whole ring is zero, so moving the position on without writing leaves the right
      // content behind.
      if (e.zero_run >= e.ring.size() && all_zero(mono)) {
        e.ring_pos += n;
      } else {
        // The whole piece goes into the ring first (it is long enough that
        // this overwrites nothing still to be read), then each tap adds its
        // run of the ring: per sample the taps are summed in their order, as
        // a sample-by-sample loop would.
        const std::uint64_t mask = e.ring.size() - 1;
        for (std::size_t i = 0; i < n; ++i) {
          e.ring[(e.ring_pos + i) & mask] = mono[i];
          e.zero_run = mono[i] == 0.0f ? e.zero_run + 1 : 0;
        }
        float* __restrict echo_l = echo_bufs_[0].data();
        float* __restrict echo_r = echo_bufs_[1].data();
        std::fill_n(echo_l, n, 0.0f);
        std::fill_n(echo_r, n, 0.0f);
        const float* ring = e.ring.data();
        for (const Reflection& t : e.taps) {
          const float gl = t.gain_l, gr = t.gain_r;
          std::size_t i = 0;
          while (i < n) {
            // Early on ring_pos + i is below the delay and the unsigned difference wraps, which
            // the mask resolves: position 0 with a delay of 336 in a ring of 4096 reads slot 3760,
            // still zero.
            const std::uint64_t at = (e.ring_pos + i - t.delay) & mask;
            // A run stops at the ring's end, and the next turn goes on at slot 0.
            const std::size_t run = std::min<std::size_t>(n - i, e.ring.size() - at);
            kernels.echo(echo_l + i, echo_r + i, gl, gr, ring + at, run);
            i += run;
          }
        }
        for (std::size_t i = 0; i < n; ++i) {
          l[i] += echo_l[i];
          r[i] += echo_r[i];
        }
        e.ring_pos += n;
      }
    }
    const float g = mic.level * norm_;
    for (std::size_t i = 0; i < n; ++i) {
      out_left[i] += l[i] * g;
      out_right[i] += r[i] * g;
    }
  }

  if (width_ != 1.0f) widen(out_left, out_right.first(n), width_);
  if (presence_) {
    if (!(presence_->l.state_silent() && all_zero(out_left))) run_one(presence_->l, out_left, 0, n);
    const auto right = out_right.first(n);
    if (!(presence_->r.state_silent() && all_zero(right))) run_one(presence_->r, right, 0, n);
  }
}

bool Mics::quiet() const noexcept {
  for (const Mic& mic : mics_) {
    if (!mic.reflections) continue;
    const Echoes& e = *mic.reflections;
    if (e.zero_run >= e.ring.size()) continue;
    // The negated comparison makes a NaN count as sound.
    for (float v : e.ring)
      if (!(std::abs(v) <= 1e-9f)) return false;
  }
  return true;
}

}  // namespace orvane_core::rooms
