/*
 * Checks the small base helpers against fixed values and boundary cases: random numbers, number
 * text, casts, the flush-to-zero guard, huge-page advice, channels and embedded bytes. Each test
 * builds its own inputs, so none needs another to run first. The seeds are constants, which makes
 * even the statistical checks repeat exactly. The floating-point test reads the x86 MXCSR register
 * directly, so this source builds only where the SSE intrinsics exist.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <xmmintrin.h>

#include "base/channel.hpp"
#include "base/convert.hpp"
#include "base/cpu.hpp"
#include "base/denormals.hpp"
#include "base/huge_pages.hpp"
#include "base/numtext.hpp"
#include "base/rng.hpp"
#include "embed/embed_probe.hpp"

namespace oc = orvane_core;

TEST(SplitMix64, MatchesPublishedReferenceSequence) {
  oc::SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
}

TEST(SplitMix64, UniformAndNormalLikeStayInTheirRanges) {
  oc::SplitMix64 rng(12345);
  double sum = 0, sum_sq = 0;
  constexpr int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double u = rng.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double g = rng.normal_like();
    ASSERT_GE(g, -3.464);
    // The upper bound works out to 3.464, mirroring the lower one: four uniforms below 1 scaled by
    // 1.732 and shifted by -3.464 centre on 0.
    ASSERT_LE(g, 1.732 * 4 - 3.464);
    sum += g;
    sum_sq += g * g;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum_sq / n, 1.0, 0.02);  // 1.732^2 * 4/12 = 0.99998
}

TEST(SplitMix64, UniformUsesTheTop53Bits) {
  oc::SplitMix64 a(7), b(7);
  // Equal seeds let `b` predict `a`, so one uniform must consume exactly one draw. Shifting 64
  // bits right by 11 leaves 53, and dividing by 2^53 keeps the largest result just below 1.
  EXPECT_EQ(a.uniform(), static_cast<double>(b.next() >> 11) / 9007199254740992.0);
}

TEST(ShortNumber, ShortestRoundTripWithoutExponentOrTrailingZero) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {0.0, "0"},
      {-2.0, "-2"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(oc::short_number(c.value), c.text) << c.text;
  EXPECT_EQ(oc::short_number(std::nan("")), "NaN");
  EXPECT_EQ(oc::short_number(-std::numeric_limits<double>::infinity()), "-inf");
  // Reads back exactly.
  for (double v : {0.1 + 0.2, 1e-300, 1.7976931348623157e308, 5e-324})
    EXPECT_EQ(std::strtod(oc::short_number(v).c_str(), nullptr), v);
}

TEST(SaturatingCast, NanGivesZeroAndRangesAreKept) {
  EXPECT_EQ(oc::saturating_cast<int>(std::nan("")), 0);
  EXPECT_EQ(oc::saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(oc::saturating_cast<std::uint8_t>(-5.0f), 0);
  EXPECT_EQ(oc::saturating_cast<int>(-2.9), -2);
  EXPECT_EQ(oc::saturating_cast<int>(2.9f), 2);
  EXPECT_EQ(oc::saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(oc::saturating_cast<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::lowest());
  EXPECT_EQ(oc::saturating_cast<int>(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
  EXPECT_EQ(oc::saturating_cast<std::int32_t>(2147483647.0), 2147483647);
}

// The volatile operands force the multiplications to happen at run time, under whichever mode is
// then set. MXCSR also holds sticky exception flags, so the equality requires the guard to put
// back the whole register, and it must be read before the second multiplication can raise flags of
// its own.
TEST(FlushToZero, FlushesInsideAndRestoresTheCallersMode) {
  const unsigned before = _mm_getcsr();
  volatile float tiny = 1e-38f;
  {
    oc::FlushToZero guard;
    volatile float x = tiny * 1e-3f;  // a denormal result
    EXPECT_EQ(x, 0.0f);
  }
  EXPECT_EQ(_mm_getcsr(), before);
  volatile float y = tiny * 1e-3f;
  EXPECT_NE(y, 0.0f);
}

TEST(Cpu, Avx2CheckIsStable) { EXPECT_EQ(oc::has_avx2(), oc::has_avx2()); }

// Advice only: buffers of any size and alignment keep every value, before
// and after it, and stay writable.
TEST(HugePages, AdviceLeavesBuffersIntact) {
  oc::advise_huge_pages(nullptr, 0);
  oc::advise_huge_pages(nullptr, std::size_t{8} << 20);
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    std::vector<double> v;
    v.reserve(n);
    v.resize(n / 2, 1.5);
    // Starting one element in gives an address off any page boundary; for a capacity of 1 the
    // length becomes 0. The advice lands while the buffer is half filled, and the reserve above
    // keeps the later push_backs in this same memory.
    oc::advise_huge_pages(v.data() + 1, v.capacity() * sizeof(double) - sizeof(double));
    for (std::size_t i = 0; i < n / 2; ++i) ASSERT_EQ(v[i], 1.5) << n << " " << i;
    for (std::size_t i = n / 2; i < n; ++i) v.push_back(static_cast<double>(i));
    for (std::size_t i = n / 2; i < n; ++i) ASSERT_EQ(v[i], static_cast<double>(i)) << n << " " << i;
  }
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = oc::make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_EQ(rx.try_recv(), "a");
  // The queue is empty but the sender still lives, so this wait has to end by timing out.
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)));
  { auto gone = std::move(rx); }
  // `rx` itself is still in scope here, moved from; the receiver died with `gone` at the end of
  // the inner block, and that is what send must notice.
  EXPECT_FALSE(tx.send("b"));
}

TEST(Embed, CarriesTheFileBytesExactly) { EXPECT_EQ(orvane_embedded::embed_probe(), "carried bytes\nsecond line\n"); }
