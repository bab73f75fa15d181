#pragma once
// The physical hammer blow: a felt hammer with a power-law spring striking
// the key's strings, modelled as a bank of damped modes, simulated at four
// times the sample rate for at most 30 ms. Returns how each mode rings once
// the hammer has left. Pure; callers memoise the results.
#include <cstddef>
#include <vector>

namespace orvane_core::piano::hammer {

struct StrikeInput {
  std::vector<double> freqs;  // mode frequencies in Hz; their count is the number of modes
  std::vector<double> rates;  // mode decay rates in 1/s; modes beyond the list use 1.0
  double f0 = 0.0;            // the key's fundamental in Hz
  unsigned key = 0;           // key index, 0..87
  double position = 0.0;      // strike point as a fraction of the string length
  unsigned strings = 1;       // strings struck; 0 counts as 1
  double speed = 0.0;         // hammer speed at contact
  double hardness = 1.0;      // factor on the felt stiffness
  double exponent_add = 0.0;  // added to the felt exponent of the contact force
  double mass = 1.0;          // factor on the hammer mass
};

struct Strike {
  std::vector<double> amps;    // per mode, referred back to the moment of first contact
  std::vector<double> phases;  // per mode, radians in [0, 2pi)
  double contact = 0.0;        // total time in contact, s
  unsigned contacts = 0;       // separate contact episodes
};

// The hammer's own state when the simulation ended.
struct HammerEnd {
  double velocity = 0.0;  // positive towards the strings
  double position = 0.0;
  double time = 0.0;  // s
};

// The felt's exponent p of key index `key`: 2.3 + 0.7 key / 87.
double felt_exponent(unsigned key) noexcept;
// The felt's integral J = int_0^1 dx / sqrt(1 - x^(p+1)), by the midpoint
// rule over 2000 steps.
double felt_integral(double p);
// felt_integral(felt_exponent(key)), the same bits, kept per key once made
// (any thread may ask).
double felt_integral_of_key(unsigned key);

// The mode bank in structure-of-arrays form, padded to a multiple of four
// modes with silent lanes. Public for the step kernels and their tests.
struct Modes {
  std::size_t count = 0;  // padded
  double* e = nullptr;    // exp(-sigma dt)
  double* c = nullptr;    // cos(wd dt)
  double* s = nullptr;    // sin(wd dt)
  double* wd = nullptr;   // damped angular frequency
  double* sigma = nullptr;
  double* w = nullptr;    // weight of the mode at the strike point
  double* den = nullptr;  // wd^2 + sigma^2
  double* x = nullptr;    // displacement
  double* v = nullptr;    // velocity
};

// Advances every mode by one step under the constant force `force` (already
// divided by the modal mass) and returns the string displacement under the
// hammer, sum of w x, summed in four lanes then (l0 + l1) + (l2 + l3).
double modes_step_scalar(Modes& m, double force_per_mass) noexcept;
double modes_step_avx2(Modes& m, double force_per_mass) noexcept;

// The hammer's kernels, one table per form (they give identical results).
struct HammerKernels {
  double (*modes_step)(Modes& m, double force_per_mass) noexcept;
};
inline constexpr HammerKernels kHammerScalar{modes_step_scalar};
inline constexpr HammerKernels kHammerAvx2{modes_step_avx2};
// The table this process runs, chosen on first use.
const HammerKernels& hammer_kernels() noexcept;

// The blow, its mode bank stepped by `kernels` (tests and benchmarks force
// one form; the other callers take the one this process runs).
Strike strike(const StrikeInput& input, double rate, const HammerKernels& kernels = hammer_kernels(),
              HammerEnd* end = nullptr);

}  // namespace orvane_core::piano::hammer
