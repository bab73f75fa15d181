// FFT plans from many threads at once (the tsan preset runs these; the file
// writers from threads are in files_threads_test.cpp).
#include <gtest/gtest.h>

#include <complex>
#include <thread>
#include <vector>

#include "base/aligned.hpp"
#include "base/fft.hpp"

namespace oc = orvane_core;

TEST(RealFft, PlansAreSharedAndRunFromManyThreads) {
  EXPECT_EQ(&oc::RealFft32::of_size(2048), &oc::RealFft32::of_size(2048));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      const auto& fft = oc::RealFft32::of_size(2048);
      oc::AlignedVec<float> x(2048, 0.0f), y(2048);
      oc::AlignedVec<std::complex<float>> b(1025);
      x[3] = 1.0f;
      for (int i = 0; i < 200; ++i) {
        fft.forward(x, b);
        fft.inverse(b, y);
        ASSERT_NEAR(y[3], 2048.0f, 1e-2f);
      }
    });
  }
  for (auto& t : threads) t.join();
}
