// The video pictures' costs. BM_PictureRounded: one falling note, 36 × 400
// pixels with radius 6, on a 1920 × 1080 frame (a frame fills hundreds of
// them): target at most 3 µs. BM_FontsTitle: fitting an 84-pixel title into
// a 1080-wide band and drawing it (once per video): target at most 3 ms.
#include <benchmark/benchmark.h>

#include "video/picture.hpp"
#include "video/text.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace text = orvane::video::text;

void BM_PictureRounded(benchmark::State& state) {
  auto frame = draw::Picture::filled(1920, 1080, draw::rgb(12, 14, 20));
  int step = 0;
  for (auto _ : state) {
    const double x = 40.0 + 37.0 * (step % 48);
    const double y = -200.0 + (step % 7) * 131.3;
    frame.rounded(x, y, x + 35.0, y + 399.0, 6.0, draw::rgb(80, 170, 240));
    benchmark::DoNotOptimize(frame.pixels.data());
    ++step;
  }
}
BENCHMARK(BM_PictureRounded);

void BM_FontsTitle(benchmark::State& state) {
  const text::Fonts fonts;
  auto band = draw::Picture::filled(1080, 200, draw::rgb(12, 14, 20));
  const std::string title = "Fantaisie-Impromptu in C-sharp minor, Op. 66 (Chopin)";
  for (auto _ : state) {
    const auto fitted = fonts.fit(title, text::kBold, 84, 56, 1000);
    fonts.draw(band.pixels, band.pixel_width, fitted.text, text::kBold, fitted.size, 540, 120, true,
               draw::rgb(240, 240, 240));
    benchmark::DoNotOptimize(band.pixels.data());
  }
}
BENCHMARK(BM_FontsTitle)->Unit(benchmark::kMillisecond);

}  // namespace
