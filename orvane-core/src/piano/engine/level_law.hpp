#pragma once
// The level law: for every key and five velocities, how loud a note starts
// through the body and the microphones, smoothed over neighbouring keys. A
// note-on compares its own early level with the law and moves towards it, so
// keys whose partials fall on body peaks or notches play as evenly as their
// neighbours.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::piano::engine {

using LawRow = std::array<double, 5>;
using LawTable = std::vector<LawRow>;  // 88 keys

// The velocities measured, one column each.
inline constexpr std::array<double, 5> kLawVelocities{20.0, 45.0, 70.0, 95.0, 120.0};

// Where a velocity falls between the measured columns: segment s (0..3) and
// the share t of the way to column s + 1, extrapolating by at most half a
// segment below 20 and above 120.
struct LawPlace {
  std::size_t segment = 0;
  double t = 0.0;
};
LawPlace law_place(std::uint8_t velocity) noexcept;

// The law's level in dB of a key's row at a velocity.
double law_level(const LawRow& row, std::uint8_t velocity) noexcept;

// The level correction of a note whose early level is `early_db` where the
// law says `law_db`: clamp(10^((law - early)/20), 0.4, 2.5) ^ regulation.
double law_factor(double law_db, double early_db, double regulation) noexcept;

// Each key's mean over the 13 keys around it, the indices clamped to the
// keyboard, so an end key counts its own value seven times.
LawTable smooth_law(const LawTable& measured);

// A law as the bytes kept between runs: every figure's f64 bits, little
// endian, key by key; and back, when the bytes hold 88 rows of finite
// figures and nothing more.
std::string law_bytes(const LawTable& law);
std::optional<LawTable> law_from_bytes(std::string_view bytes);

}  // namespace orvane_core::piano::engine
