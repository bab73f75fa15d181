// Construction of the singing voice engine: the fixed voice values, the
// syllable source, the allocation of everything a block will touch, the
// equaliser and the room.
#include "voices/synth/voices_engine.hpp"

namespace orvane_core::voices {

VoicesEngine::VoicesEngine(const Params& params, double rate_hz, QualityLevel /*quality*/, std::uint64_t engine_seed)
    : values(voice_values(params.resolved(), rate_hz, engine_seed)),
      planning(voices::planning(params.resolved(), engine_seed)),
      chorus(values, engine_seed) {
  // Every read uses the resolved copy.
  const Params resolved = params.resolved();

  // 16. Buffers, allocated and zeroed once.
  for (auto& lane : lane_signal) lane.assign(kMaxSingers * kLaneStride, 0.0f);
  controls.assign(kMaxSingers * kStepsPerBlock, ControlFrame{});
  excite_jobs.assign(kMaxSingers * kStepsPerBlock, ExciteJob{});
  mix_left.assign(kBlock, 0.0f);
  mix_right.assign(kBlock, 0.0f);

  // 17. The equaliser and the room.
  eq = rooms::eq::Eq::create(resolved, rate_hz);
  room = rooms::Room::create(resolved, rate_hz, engine_seed);
  room_text = rooms::key(resolved, rate_hz, engine_seed);
}

}  // namespace orvane_core::voices
