// The video pictures' costs. BM_PictureRounded: one falling note, 36 × 400
// pixels with radius 6, on a 1920 × 1080 frame (a frame fills hundreds of
// them): target at most 3 µs. BM_FontsTitle: fitting an 84-pixel title into
// a 1080-wide band and drawing it (once per video): target at most 3 ms.
// BM_PainterScene: a frame of a dense 3-minute song (300 notes on screen at
// once), tall and wide: target at most 2.5 ms, so that the pictures never
// hold back an encoder of 150 frames a second. BM_PainterNew: a painter
// with a 12-megapixel photo, blurred and washed: target at most 400 ms.
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "video/painter.hpp"
#include "video/video_box.hpp"

#include "video/picture.hpp"
#include "video/text.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace text = orvane::video::text;
namespace song = orvane::video::song;

// Notes of half a second, 95 starting each second on keys spread over the
// keyboard: about 300 on screen at once in the tall frame.
song::Song dense_song() {
  song::Song s;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (int i = 0; i < 180 * 95; ++i) {
    const double start = i / 95.0;
    s.note_list.push_back({start, start + 0.5, static_cast<std::uint8_t>(21 + next() % 88),
                           static_cast<std::uint8_t>(next() % 2 == 0 ? 10 : 11),
                           static_cast<std::uint8_t>(1 + next() % 127)});
  }
  s.length = 180.5;
  s.hands = true;
  return s;
}

draw::Look bench_look(bool wide) {
  draw::Look look;
  look.title = "Fantaisie-Impromptu in C-sharp minor";
  look.second = "Frédéric Chopin";
  look.tag_text = "Made with Melvarre + Cantiva";
  look.landscape = wide;
  return look;
}

void BM_PainterScene(benchmark::State& state) {
  const bool wide = state.range(0) == 1;
  const auto painter = draw::Painter::make(dense_song(), bench_look(wide));
  if (!painter) {
    state.SkipWithError(painter.error().c_str());
    return;
  }
  auto frame = draw::Picture::filled(painter->layout().frame_width, painter->layout().frame_height, 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    painter->scene(30.0 + static_cast<double>(n % 3000) / 30.0, frame);
    benchmark::DoNotOptimize(frame.pixels.data());
    ++n;
  }
  state.SetLabel(wide ? "wide" : "tall");
}
BENCHMARK(BM_PainterScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 4000 × 3000 JPEG of smooth colour with fine grain, as a camera's photo,
// its grain drawn from `seed`; false when it could not be written.
bool write_camera_photo(const std::filesystem::path& path, std::uint32_t seed) {
  std::vector<std::uint8_t> px(4000 * 3000 * 3);
  std::uint32_t grain = seed;
  for (std::size_t y = 0; y < 3000; ++y)
    for (std::size_t x = 0; x < 4000; ++x) {
      grain = grain * 1664525u + 1013904223u;
      std::uint8_t* p = px.data() + 3 * (y * 4000 + x);
      p[0] = static_cast<std::uint8_t>(x * 255 / 4000 ^ (grain >> 28));
      p[1] = static_cast<std::uint8_t>(y * 255 / 3000 ^ (grain >> 27));
      p[2] = static_cast<std::uint8_t>((x + y) * 255 / 7000);
    }
  return stbi_write_jpg(path.c_str(), 4000, 3000, 3, px.data(), 90) != 0;
}

void BM_PainterNew(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "orvane_bench_photo.jpg";
  if (!write_camera_photo(path, 1)) {
    state.SkipWithError("the photo could not be written");
    return;
  }
  draw::Look look = bench_look(false);
  look.picture = draw::BackgroundPicture{path, 0.5, 2};
  for (auto _ : state) {
    auto painter = draw::Painter::make(song::Song{}, look);
    if (!painter) {
      state.SkipWithError(painter.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(painter->base().pixels.data());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_PainterNew)->Unit(benchmark::kMillisecond);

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

namespace {

// A 12-megapixel camera photo made ready for the video dialog: the checks,
// the decode, the cover scale, the preview and the vivid colour, as the
// dialog's frame that needs it does once per picture, shape and theme.
void BM_VideoThumb(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "orvane_bench_thumb.jpg";
  if (!write_camera_photo(path, 7)) {
    state.SkipWithError("the photo could not be written");
    return;
  }
  for (auto _ : state) {
    orvane::video::hand::VideoBox box;
    box.choices.picture = path;
    const auto* thumb = box.thumb();
    if (thumb == nullptr) {
      state.SkipWithError(box.notice.value_or("no thumb").c_str());
      break;
    }
    benchmark::DoNotOptimize(thumb->pixels.data());
    benchmark::DoNotOptimize(box.choices.note);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_VideoThumb)->Unit(benchmark::kMillisecond);

}  // namespace
