#pragma once
// The glottal source of a singer, sample by sample: each member's LF pulse as
// a rotating complex phasor in the open phase and a decaying exponential in
// the return phase, re-solved at the start of every cycle (`lf_init_cycle`),
// with the cycle-to-cycle jitter, shimmer, growl and fry drawn at each cycle
// start from the member's own random stream. The noise sources and their
// shaping live with the control steps that scale them (voices_render.cpp).
#include <array>
#include <cstddef>
#include <cstdint>

#include "voices/synth/singer.hpp"

namespace orvane_core::voices {

// (Re)builds a member's pulse for the cycle it is in: the wanted open
// quotient, skew and return time (in periods) are kept to 0.2..0.9,
// 0.16..0.65 and 0.65 max(inc, 1e-4) .. 0.46 max(1 - oq, 0.04) (the upper
// bound when a very high pitch empties that range); the solution is kept when
// they are unchanged, and warm-started from the last one when oq and rk moved
// by less than 0.05. Then the per-sample rotation and return decay for the
// phase increment `inc`, and the phasor or return value at the member's
// `phase`.
void lf_init_cycle(Member& member, float oq, float rk, float ta, float inc) noexcept;

// Rebuilds only the per-sample rotation and return decay for a new increment
// (the pitch moved within a cycle).
void lf_retune(Member& member, float inc) noexcept;

// What lf_retune writes: the open phase's rotation and the return decay per
// sample of a solution at increment `inc`.
struct Rotation {
  std::array<float, 2> rot;
  float decay;
};
Rotation lf_rotation(const LfSolution& lf, float inc) noexcept;

// What each cycle start needs: the step's source shape and the sizes of its
// cycle-to-cycle variations.
struct CycleSettings {
  float oq = 0.6f, rk = 0.3f, ta = 0.01f;  // ta in periods
  float inc = 0.0f;                        // f0 / rate, before this cycle's length factor
  float jitter = 0.0f;                     // length variation (standard deviation)
  float shimmer = 0.0f;                    // amplitude variation
  float growl = 0.0f;                      // growl amount 0..1
  float growl_chaos = 0.0f;
  float fry = 0.0f;
};

// Draws a new cycle's length and amplitude factors (and the growl's pattern
// and amplitude) from the member's random stream.
void draw_cycle(Member& member, const CycleSettings& s) noexcept;

// Advances the member by one sample and returns its pulse value (the flow
// derivative times the excitation strength: -10 at the excitation instant),
// starting a new cycle when the phase passes 1.
inline float pulse_step(Member& m, const CycleSettings& s) noexcept;

// One member's pulse with its running state held in locals, for a loop that
// sounds one member (a soloist, a lone section voice): the same steps as
// pulse_step, sample for sample and bit for bit, but nothing is read back
// from the member between cycle starts. The member is written at each cycle
// start (for the calls that begin the new cycle) and by `store`.
class PulseRun {
 public:
  PulseRun(Member& m, float weight) noexcept : m_(m), weight_(weight) { load(); }

  // The sample's pulse times weight and the cycle's length, amplitude and
  // growl factors (as weight * len * amp * growl * pulse_step).
  [[gnu::always_inline]] inline float step(const CycleSettings& s) noexcept;
  // n samples of step, handed to emit(i, value) in order: the same values,
  // with the open phase and the return phase each run as a loop of its own
  // (no test of the phase's other ends inside either).
  template <class Emit>
  [[gnu::always_inline]] inline void run(std::size_t n, const CycleSettings& s, Emit&& emit) noexcept;
  float phase() const noexcept { return phase_; }
  // A new step of the same run: its weight (the factor made again from the
  // member's cycle factors, as on loading), and after a retune of the member
  // its increment, rotation and decay read again.
  void reweigh(float weight) noexcept {
    weight_ = weight;
    factor_ = weight_ * m_.len_factor * m_.amp_factor * m_.growl_amp;
  }
  // The cycles started so far.
  std::uint32_t starts() const noexcept { return starts_; }
  void retuned() noexcept {
    inc_ = m_.last_inc;
    r0_ = m_.rot[0];
    r1_ = m_.rot[1];
    decay_ = m_.ret_decay;
  }
  void store() noexcept {
    m_.phase = phase_;
    m_.z = {z0_, z1_};
    m_.ret = ret_;
    m_.in_open = static_cast<std::uint8_t>(open_);
  }

 private:
  inline void load() noexcept;
  // The phase wrapped: the member draws and solves its next cycle.
  [[gnu::always_inline]] inline void new_cycle(const CycleSettings& s) noexcept;

  Member& m_;
  float weight_;
  float phase_ = 0, inc_ = 0, te_ = 0, z0_ = 0, z1_ = 0, r0_ = 0, r1_ = 0, ret_ = 0, decay_ = 0;
  float ten_ = 0, slope_ = 0, offset_ = 0, eps_ = 0, factor_ = 0;
  std::uint32_t starts_ = 0;
  bool open_ = false;
};

// ---- inline definitions ---------------------------------------------------

float pulse_exp(float x) noexcept;  // e^x with the solver's limits

inline float pulse_step(Member& m, const CycleSettings& s) noexcept {
  m.phase += m.last_inc;
  if (m.phase >= 1.0f) {
    m.phase -= 1.0f;
    draw_cycle(m, s);
    lf_init_cycle(m, s.oq, s.rk, s.ta, s.inc * m.len_factor);
  } else if (m.in_open) {
    if (m.phase < m.lf.te) {
      const float re = m.z[0] * m.rot[0] - m.z[1] * m.rot[1];
      const float im = m.z[0] * m.rot[1] + m.z[1] * m.rot[0];
      m.z = {re, im};
    } else {
      m.in_open = 0;
      m.ret = pulse_exp(-m.lf.epsilon * (m.phase - m.lf.te));
    }
  } else {
    m.ret *= m.ret_decay;
  }
  // The excitation strength (10) scales both phases: the open phase's
  // imaginary part, and the return slope -10 / (epsilon Ta).
  return m.in_open ? m.z[1] * m.lf.ten : m.lf.ret_slope * (m.ret - m.offset);
}

inline void PulseRun::load() noexcept {
  phase_ = m_.phase;
  inc_ = m_.last_inc;
  te_ = m_.lf.te;
  z0_ = m_.z[0];
  z1_ = m_.z[1];
  r0_ = m_.rot[0];
  r1_ = m_.rot[1];
  ret_ = m_.ret;
  decay_ = m_.ret_decay;
  ten_ = m_.lf.ten;
  slope_ = m_.lf.ret_slope;
  offset_ = m_.offset;
  eps_ = m_.lf.epsilon;
  open_ = m_.in_open != 0;
  factor_ = weight_ * m_.len_factor * m_.amp_factor * m_.growl_amp;
}

inline void PulseRun::new_cycle(const CycleSettings& s) noexcept {
  phase_ -= 1.0f;
  ++starts_;
  store();
  draw_cycle(m_, s);
  lf_init_cycle(m_, s.oq, s.rk, s.ta, s.inc * m_.len_factor);
  load();
}

template <class Emit>
inline void PulseRun::run(std::size_t n, const CycleSettings& s, Emit&& emit) noexcept {
  std::size_t i = 0;
  while (i < n) {
    if (open_) {
      // te is below 1, so a phase that wraps has left the open phase too.
      for (; i < n; ++i) {
        phase_ += inc_;
        if (!(phase_ < te_)) break;
        const float re = z0_ * r0_ - z1_ * r1_;
        const float im = z0_ * r1_ + z1_ * r0_;
        z0_ = re;
        z1_ = im;
        emit(i, factor_ * (z1_ * ten_));
      }
      if (i == n) return;
      if (!(phase_ >= 1.0f)) {
        open_ = false;
        ret_ = pulse_exp(-eps_ * (phase_ - te_));
        emit(i, factor_ * (slope_ * (ret_ - offset_)));
        ++i;
        continue;
      }
    } else {
      for (; i < n; ++i) {
        phase_ += inc_;
        if (phase_ >= 1.0f) break;
        ret_ *= decay_;
        emit(i, factor_ * (slope_ * (ret_ - offset_)));
      }
      if (i == n) return;
    }
    // A new cycle.
    new_cycle(s);
    emit(i, factor_ * (open_ ? z1_ * ten_ : slope_ * (ret_ - offset_)));
    ++i;
  }
}

inline float PulseRun::step(const CycleSettings& s) noexcept {
  phase_ += inc_;
  if (phase_ >= 1.0f) {
    new_cycle(s);
  } else if (open_) {
    if (phase_ < te_) {
      const float re = z0_ * r0_ - z1_ * r1_;
      const float im = z0_ * r1_ + z1_ * r0_;
      z0_ = re;
      z1_ = im;
    } else {
      open_ = false;
      ret_ = pulse_exp(-eps_ * (phase_ - te_));
    }
  } else {
    ret_ *= decay_;
  }
  return factor_ * (open_ ? z1_ * ten_ : slope_ * (ret_ - offset_));
}

}  // namespace orvane_core::voices
