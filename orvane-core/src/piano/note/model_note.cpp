// Model::note: one key press to one complete NoteSpec, in four stages (see
// note_build.hpp). Safe to call from any number of threads on one model: only
// the strike memo is shared and written, under its own lock.
#include <cmath>
#include <exception>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <vector>

#include "piano/note/note.hpp"
#include "piano/note/note_build.hpp"
#include "piano/tables/ping.hpp"
#include "piano/tables/regulate.hpp"
#include "piano/tables/residual.hpp"
#include "piano/tables/ring.hpp"
#include "piano/tables/tonematch.hpp"
#include "piano/tables/voicing.hpp"

namespace orvane_core::piano::model {

NoteSpec Model::note(std::uint8_t note, std::uint8_t velocity, bool soft, const NoteOptions& options,
                     std::uint64_t note_seed) const {
  ORVANE_ASSERT(note >= 21 && note <= 108, "piano notes are MIDI 21 to 108");
  note_build::Setup s = note_build::set_up(*this, note, velocity, soft, options, note_seed);
  const note_build::MeasuredList measured = note_build::measure(*this, s);
  NoteSpec out;
  std::vector<note_build::StringZero> zero;
  note_build::string_partials(*this, s, measured, options, out, zero);
  note_build::finish(*this, s, !measured.empty(), options, zero, out);
  return out;
}

std::array<std::pair<double, double>, piano::strands::kStrands> settle_pairs(const piano::strands::Strands& s,
                                                                             unsigned k, double f0) {
  std::array<std::pair<double, double>, piano::strands::kStrands> out;
  out.fill({0.0, 0.1});
  if (s.depth == 0.0) return out;
  const unsigned key = std::min(k, 87u);
  const double time = std::clamp(std::pow(261.6 / f0, 0.3), 0.4, 2.5);
  for (std::size_t j = 0; j < piano::strands::kStrands; ++j) {
    const double jitter = key < s.key_jitter.size() ? s.key_jitter[key][j] : 0.0;
    const double x = std::clamp(s.variation * jitter + s.bias[j], -1.0, 1.0);
    out[j] = {std::clamp(s.depth * (x > 0.0 ? x : 0.9 * x), -0.9, 2.0), s.scale[j] * time};
  }
  return out;
}

namespace {

// Calls every function, each but the first on a thread of its own, and
// waits for all; the first failure is rethrown here.
template <class F>
void parallel_calls(std::initializer_list<F> calls) {
  std::vector<std::exception_ptr> failed(calls.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(calls.size());
    std::size_t i = 0;
    for (F call : calls) {
      const auto run = [call, &error = failed[i]] {
        try {
          (void)call();
        } catch (...) {
          error = std::current_exception();
        }
      };
      if (i++ == 0) continue;
      try {
        threads.emplace_back(run);
      } catch (const std::system_error&) {
        run();  // no thread to spare: made on this one
      }
    }
    if (calls.size() > 0) {
      try {
        (void)(*calls.begin())();
      } catch (...) {
        failed[0] = std::current_exception();
      }
    }
  }  // joined
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace

void warm_tables() {
  static const bool warmed = [] {
    using piano::voicing::Voicing;
    // The four voicing texts (1.3 MB of JSON, most of the warming) are parsed
    // side by side; what is made from them follows. Each table is its own
    // once-made static, so the order changes nothing in them.
    parallel_calls({&Voicing::c5, &Voicing::c5_top, &Voicing::c5_top_b, &Voicing::every_key});
    for (auto* get : {&Voicing::c5, &Voicing::c5_top, &Voicing::c5_top_b, &Voicing::every_key, &Voicing::c5_clean,
                      &Voicing::c5_evened, &Voicing::c5_top_clean, &Voicing::c5_top_evened, &Voicing::c5_clean_evened,
                      &Voicing::c5_top_b_evened, &Voicing::c5_top_clean_evened})
      (void)get();
    (void)piano::voicing::Touch::table();
    (void)piano::tonematch::ToneMatch::c5();
    (void)piano::tonematch::ToneMatch::even();
    (void)piano::ring::RingTable::grands();
    (void)piano::ring::RingTable::grands_b();
    (void)piano::ring::RingTone::table();
    (void)piano::ping::Ping::c5();
    for (auto* get : {&piano::regulate::Regulation::strike, &piano::regulate::Regulation::strike_evened,
                      &piano::regulate::Regulation::built_in, &piano::regulate::Regulation::top_level})
      (void)get();
    (void)movement_share();
    // A silent render builds the residual's phasors and its transform plan.
    if (const auto* table = piano::residual::Residual::c5())
      (void)piano::residual::Residual::render(*table, 60, 64, 0.0, 1.0, 1.0, 2560.0, 0, 0.0);
    return true;
  }();
  (void)warmed;
}

}  // namespace orvane_core::piano::model
