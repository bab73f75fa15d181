// One piano model playing notes on several threads at once (the tsan preset
// runs this).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "piano/model/model.hpp"
#include "piano/note/model_note_helpers.hpp"

// Notes stay within 21 to 108 and velocities within 1 to 127.
TEST(Note, SameNotesOnFourThreadsAsInSequence) {
  const Params p = with({{"seed", 777}});
  struct Job {
    std::uint8_t note, velocity;
    bool soft;
    om::NoteOptions options;
    std::uint64_t seed;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 48; ++i)
    jobs.push_back({static_cast<std::uint8_t>(21 + (i * 37) % 88), static_cast<std::uint8_t>(1 + (i * 53) % 127),
                    i % 5 == 0, i % 3 == 0 ? kFinal : (i % 3 == 1 ? kRegular : kDraft),
                    static_cast<std::uint64_t>(i % 4)});  // repeated keys meet in the memo
  const om::Model alone(p, 48000, 9);
  std::vector<om::NoteSpec> expected;
  for (const Job& j : jobs) expected.push_back(alone.note(j.note, j.velocity, j.soft, j.options, j.seed));

  const om::Model shared(p, 48000, 9);
  std::vector<om::NoteSpec> got(jobs.size());
  {
    // The jthreads join when this block closes, so got is complete before it is compared.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < jobs.size(); i += 4) {
          // 7 and 48 share no factor, so i * 7 mod 48 visits each job exactly once over the four
          // threads: thread 1 takes i = 1, 5, 9 and so jobs 7, 35, 15. No two threads write the
          // same element of got, which therefore needs no lock.
          const Job& j = jobs[(i * 7) % jobs.size()];
          got[(i * 7) % jobs.size()] = shared.note(j.note, j.velocity, j.soft, j.options, j.seed);
        }
      });
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "job " << i;
  // Thread timing must not change how many strikes the memo ends up holding.
  EXPECT_EQ(shared.strike_memo_size(), alone.strike_memo_size());
}
