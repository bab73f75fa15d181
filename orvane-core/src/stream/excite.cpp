#include "stream/excite.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane_core::stream::voices {

namespace {

// One step's excitation, sample by sample: the members' pulses, the
// anti-alias low-pass, the loudness compensation and grit, the noises (when
// Noise) and the air cut; One when exactly one member sounds (the lead).
template <bool One, bool Noise, bool Still>
[[gnu::noinline]] void excite(const Excite& in, ExciteState& io, const ExciteMembers& em, float* __restrict voiced,
                              float* __restrict fric, float* __restrict airs) noexcept {
  const std::size_t s0 = in.s0, n = in.n, lead = in.lead, n_members = in.n_members;
  Member* const mem = em.mem;
  const MemberStep* const ms = em.ms;
  const CycleSettings* const cs = em.cs;
  const float* const weight = em.weight;
  const float voicing = in.voicing, lg = in.lg, grit = in.grit, amp = in.amp, level_product = in.level_product;
  const float fric_factor = in.fric_factor, breath_k = in.breath_k, smoke_k = in.smoke_k, rasp_level = in.rasp_level;
  const float asp_k = in.asp_k, air_k = in.air_k, steady_k = in.steady_k, breath_excess = in.breath_excess;
  const float asp_corner = in.asp_corner, fric_corner = in.fric_corner, bright_gain = in.bright_gain;
  const bool fricating = in.fricating, air_on = in.air_on;
  const bool lg_on = lg != 1.0f, grit_on = grit > 0.0f;
  const float aa_b0 = in.aa[0], aa_b1 = in.aa[1], aa_b2 = in.aa[2], aa_a1 = in.aa[3], aa_a2 = in.aa[4];
  std::uint64_t& noise_state = lead < kMaxMembers ? mem[lead].rng : mem[0].rng;
  float aa0 = io.aa0, aa1 = io.aa1;
  float n_lp = io.n_lp, bp0 = io.bp0, bp1 = io.bp1, asp_lp = io.asp_lp;
  float fric_hp = io.fric_hp, sm0 = io.sm0, sm1 = io.sm1;
  float ac0 = io.ac0, ac1 = io.ac1;
  const float te_lead = lead < kMaxMembers ? mem[lead].lf.te : 0.6f;
  const float inv_te = 1.0f / te_lead;
  const float inv_n = 1.0f / static_cast<float>(n);
  // The air cut moves from the previous step's to this step's across the
  // step; where the two are equal (Still) every sample's interpolation gives
  // prev + 0, so it is made once.
  const std::array<float, 5> cut_prev = in.cut_prev, cut_now = in.cut_now;
  const float sq0 = cut_prev[0] + 0.0f, sq1 = cut_prev[1] + 0.0f, sq2 = cut_prev[2] + 0.0f, sq3 = cut_prev[3] + 0.0f,
              sq4 = cut_prev[4] + 0.0f;
  // One sounding member (a soloist, a lone section voice): its pulse runs
  // in locals.
  const std::size_t lone_at = lead < kMaxMembers ? lead : 0;
  PulseRun lone(mem[lone_at], One ? weight[lone_at] : 0.0f);
  const CycleSettings& lone_cs = cs[lone_at];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = s0 + i;
    // The members' pulses.
    float sum = 0.0f;
    float lead_phase = 0.0f;
    if constexpr (One) {
      sum += lone.step(lone_cs);
      lead_phase = lone.phase();
    } else {
      for (std::size_t mi = 0; mi < n_members; ++mi) {
        if (!ms[mi].sounding) continue;
        Member& m = mem[mi];
        const float v = pulse_step(m, cs[mi]);
        sum += weight[mi] * m.len_factor * m.amp_factor * m.growl_amp * v;
      }
      if (lead < kMaxMembers) lead_phase = mem[lead].phase;
    }
    sum *= voicing;
    // Anti-alias low-pass and the loudness compensation.
    float x = aa_b0 * sum + aa0;
    aa0 = (aa_b1 * sum - aa_a1 * x) + aa1;
    aa1 = aa_b2 * sum - aa_a2 * x;
    if (lg_on) x *= lg;
    if (grit_on) {
      const float g = 1.0f + 4.5f * grit;
      const float xg = x * g;
      x = std::tanh(grit * 0.18f * xg * xg + xg) * (1.0f + 0.35f * grit) / g;
    }

    float asp = 0.0f, air_noise = 0.0f;
    if constexpr (Noise) {
      // The noise source.
      const float u = noise_draw(noise_state);
      n_lp = 0.4f * u + 0.6f * n_lp;
      const float e = u - n_lp;
      bp0 += (e - bp0) * 0.41f;
      bp1 += (e - bp1) * 0.25f;
      if (asp_corner > 0.0f) asp_lp += (e + (bp0 - e) * (1.0f - breath_excess) - asp_lp) * asp_corner;
      // The pulse envelope of the first member's cycle.
      float env = 0.12f;
      if (lead < kMaxMembers && lead_phase < te_lead) {
        const float xx = lead_phase * inv_te;
        const float p = 6.75f * xx * xx * (1.0f - xx);
        env = 0.12f + 0.88f * p * p;
      }
      const float pulsed = bp1 * env;
      float noise = pulsed * breath_k;
      if (smoke_k != 0.0f) {
        sm0 += (pulsed - sm0) * 0.23f;
        sm1 += (sm0 - sm1) * 0.23f;
        noise += sm1 * smoke_k;
      }
      if (rasp_level > 0.0f) {
        x *= 1.0f + (0.8f * std::min(amp, 1.0f) + 0.2f) * rasp_level * u;
        noise += u * 0.025f * rasp_level * (0.25f + level_product / static_cast<float>(n_members));
      }
      const float asp_src = asp_corner > 0.0f ? asp_lp : e;
      // Aspiration and breath through the air cut, into the voice.
      asp = (noise + asp_src * asp_k) * level_product;
      if (air_on) air_noise = (air_k * pulsed + steady_k * u) * level_product * bright_gain;
      // Frication.
      if (fricating) {
        float fu = noise_draw(noise_state);
        if (fric_corner > 0.0f) {
          fric_hp += (fu - fric_hp) * fric_corner;
          fu -= fric_hp;
        }
        if (voicing > 0.05f) fu *= 0.5f + 0.5f * std::min(amp, 1.0f);
        fric[t] = fu * level_product * fric_factor;
      } else {
        fric[t] = -0.0f;
      }
    } else {
      fric[t] = -0.0f;
    }
    if (asp != 0.0f || ac0 != 0.0f || ac1 != 0.0f) {
      if constexpr (Still) {
        const float y = sq0 * asp + ac0;
        ac0 = (sq1 * asp - sq3 * y) + ac1;
        ac1 = sq2 * asp - sq4 * y;
        x += y;
      } else {
        const float fi = static_cast<float>(i + 1) * inv_n;
        std::array<float, 5> q{};
        for (std::size_t j = 0; j < 5; ++j) q[j] = cut_prev[j] + (cut_now[j] - cut_prev[j]) * fi;
        const float y = q[0] * asp + ac0;
        ac0 = (q[1] * asp - q[3] * y) + ac1;
        ac1 = q[2] * asp - q[4] * y;
        x += y;
      }
    }
    voiced[t] = x;
    if (air_on) airs[t] = air_noise;
  }
  if constexpr (One) lone.store();
  io = ExciteState{aa0, aa1, n_lp, bp0, bp1, asp_lp, fric_hp, sm0, sm1, ac0, ac1};
}

}  // namespace

void excite_step(const Excite& in, ExciteState& io, const ExciteMembers& em, float* voiced, float* fric,
                 float* airs) noexcept {
  std::size_t sounding = 0;
  for (std::size_t mi = 0; mi < in.n_members; ++mi) sounding += em.ms[mi].sounding ? 1 : 0;
  // The air cut is still when it was not made again this step (or is equal
  // bit for bit) and finite: an infinite coefficient keeps the
  // interpolation's NaN.
  float finite_probe = 0.0f;
  for (std::size_t j = 0; j < 5; ++j) finite_probe += in.cut_prev[j] * 0.0f;
  const bool still = finite_probe == 0.0f && std::memcmp(in.cut_prev.data(), in.cut_now.data(), sizeof in.cut_now) == 0;
  const bool noise = in.noise;
  using Run = void (*)(const Excite&, ExciteState&, const ExciteMembers&, float*, float*, float*) noexcept;
  static constexpr Run kRuns[8] = {excite<false, false, false>, excite<false, false, true>,
                                   excite<false, true, false>,  excite<false, true, true>,
                                   excite<true, false, false>,  excite<true, false, true>,
                                   excite<true, true, false>,   excite<true, true, true>};
  const std::size_t which = (sounding == 1 ? 4u : 0u) + (noise ? 2u : 0u) + (still ? 1u : 0u);
  kRuns[which](in, io, em, voiced, fric, airs);
}

}  // namespace orvane_core::stream::voices
