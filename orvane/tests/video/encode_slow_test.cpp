// The video's frame loop on files it wrote, read back by FFmpeg's own
// programs: ffprobe for the streams, frame counts, times, key frames and
// lengths, ffmpeg for a clean decode, the decoded pictures of the fade into
// the end card and the decoded sound against the lit keys; a python walk of
// the boxes once the index is in front. And the ways an encode stops short.
#include "video/encode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"
#include "test_engines.hpp"
#include "video/ffprobe.hpp"
#include "video/mp4.hpp"
#include "video/sound.hpp"

namespace orvane::video::make {
namespace {

namespace oc = orvane_core;
namespace fs = std::filesystem;

class VideoEncode : public test::TempFolderTest {
 protected:
  VideoEncode() : TempFolderTest("orvane_video_encode_") {}
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
};

test::ChildRun run(std::vector<std::string> argv) {
  return test::run_child(std::move(argv), test::environment_without({}));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Keys struck one after another: `key` at each of `times`, 0.3 s long.
song::Song song_of(const std::vector<double>& times, std::uint8_t key, double length) {
  song::Song s;
  for (const double t : times) s.note_list.push_back({t, t + 0.3, key, 0, 100});
  s.length = length;
  return s;
}

draw::Painter painter_of(song::Song s, bool wide, bool card) {
  draw::Look look;
  look.title = "Frame loop";
  look.second = "a test";
  look.tag_text = "Made with Cantiva";
  look.landscape = wide;
  look.card = card;
  auto painter = draw::Painter::make(std::move(s), std::move(look));
  EXPECT_TRUE(painter) << painter.error();
  return std::move(*painter);
}

// The sound of the same notes on the probe's sines, as the job makes it.
std::vector<std::int16_t> sound_of(const song::Song& s) {
  std::vector<oc::midi::Event> events;
  for (const auto& n : s.note_list) {
    events.push_back({n.start_time, 0, oc::EventKind::note_on(n.key, n.velocity)});
    events.push_back({n.end_time, 0, oc::EventKind::note_off(n.key)});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const std::string smf = oc::midi::to_smf(events);
  JobProgress progress;
  auto track = sound(
      std::vector<std::uint8_t>(smf.begin(), smf.end()),
      [](double) -> std::expected<oc::EngineBox, std::string> {
        test::ProbeSettings settings;
        settings.sines = true;
        settings.never_idle = false;
        return test::probe(std::make_shared<test::ProbeLog>(), settings);
      },
      std::nullopt, s.length, progress);
  EXPECT_TRUE(track) << track.error();
  return track ? track->samples : std::vector<std::int16_t>{};
}

// Decoded pictures of the frames numbered as rgb24, read as BT.709 video
// range.
std::vector<std::uint8_t> decoded_frames(const fs::path& file, const std::vector<std::uint64_t>& numbers) {
  const auto out = file.parent_path() / "frames.rgb";
  std::string select = "select=";
  for (const auto n : numbers) select += (select.size() > 7 ? "+" : "") + ("eq(n\\," + std::to_string(n) + ")");
  select += ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24";
  const auto r = run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file.string(), "-vf", select, "-vsync", "0", "-f",
                      "rawvideo", out.string()});
  EXPECT_EQ(r.code, 0) << r.out;
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(out);
  return bytes;
}

// How far a decoded picture lies from the one meant: the mean absolute
// difference of each 8 × 8 block's channel means, at its worst block (the
// chroma's quarter resolution and the encoder's loss live inside a block).
double worst_block(const std::uint8_t* got, const std::vector<std::uint8_t>& meant, std::uint64_t w, std::uint64_t h) {
  double worst = 0;
  for (std::uint64_t by = 0; by + 8 <= h; by += 8)
    for (std::uint64_t bx = 0; bx + 8 <= w; bx += 8)
      for (int c = 0; c < 3; ++c) {
        double a = 0, b = 0;
        for (std::uint64_t y = by; y < by + 8; ++y)
          for (std::uint64_t x = bx; x < bx + 8; ++x) {
            a += got[(y * w + x) * 3 + c];
            b += meant[(y * w + x) * 3 + c];
          }
        worst = std::max(worst, std::abs(a - b) / 64.0);
      }
  return worst;
}

TEST_F(VideoEncode, TenSecondsWithAndWithoutTheCardAsFfprobeReadsThem) {
  struct Case {
    bool wide, card;
    std::uint64_t frames;
    const char *width, *height;
  };
  std::vector<double> times;
  for (int i = 0; i < 10; ++i) times.push_back(0.2 + i * 0.95);
  for (const Case c : {Case{false, true, 405, "1080", "1920"}, Case{true, false, 360, "1920", "1080"}}) {
    SCOPED_TRACE(c.wide ? "wide without the card" : "tall with the card");
    const auto painter = painter_of(song_of(times, 60, 10.0), c.wide, c.card);
    ASSERT_EQ(frame_count(10.0, c.card), c.frames);
    const auto sound = sound_of(painter.song());
    ASSERT_EQ(sound.size(), 2u * 480000u);
    const auto path = dir_ / "video.mp4.part";
    JobProgress progress;
    const auto done = encode(painter, sound, path, true, progress);
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(*done, Encoded::Done);
    EXPECT_EQ(progress.per_mille.load(), 1000u);
    EXPECT_NE(progress.seconds_left.load(), kNoEstimate);
    EXPECT_EQ(entries(), 1u);

    auto v = test::probe_stream(path, "v:0", test::kPictureEntries + ",duration,time_base");
    test::expect_picture_format(v, std::stoull(c.width), std::stoull(c.height), c.frames);
    EXPECT_NEAR(std::stod(v["duration"]), static_cast<double>(c.frames) / 30.0, 1e-6);
    auto a = test::probe_stream(path, "a:0", "codec_name,sample_rate,channels,bit_rate,duration");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_NEAR(std::stod(a["bit_rate"]), 192000.0, 192000.0 * 0.15);
    // The 10.0 s of sound, plus at most the priming and the last partial frame.
    EXPECT_GE(std::stod(a["duration"]), 10.0);
    EXPECT_LE(std::stod(a["duration"]), 10.0 + 2.0 * 1024.0 / 48000.0 + 1e-6);

    // Key frames exactly every 60 pictures, none a B picture, and the times
    // of frames 1 to 3 in 100 ns as the frame index over 30 gives them.
    const auto tb = v["time_base"];
    const double tick = std::stod(tb.substr(0, tb.find('/'))) / std::stod(tb.substr(tb.find('/') + 1));
    const auto shown = lines_of(run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "frame=key_frame,pict_type,pts", "-of", "csv=p=0", path.string()})
                                    .out);
    ASSERT_EQ(shown.size(), c.frames);
    std::vector<std::uint64_t> hundreds;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // key_frame,pts,pict_type
      const auto comma = shown[i].find(','), second = shown[i].find(',', comma + 1);
      ASSERT_NE(second, std::string::npos) << shown[i];
      EXPECT_EQ(shown[i].substr(0, comma), (i % 60 == 0) ? "1" : "0") << "frame " << i;
      EXPECT_NE(shown[i].substr(second + 1), "B") << "frame " << i;
      if (i <= 4)
        hundreds.push_back(
            static_cast<std::uint64_t>(std::stod(shown[i].substr(comma + 1, second - comma - 1)) * tick * 1e7 + 1e-3));
    }
    EXPECT_EQ(hundreds, (std::vector<std::uint64_t>{0, 333333, 666666, 1000000, 1333333}));

    const auto decoded = run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.out, "");

    // The index in front, with no edit list, as python walks the boxes.
    const auto first = dir_ / "video.mp4";
    const auto moved = mp4::index_first(path, first);
    ASSERT_TRUE(moved) << moved.error();
    const auto kinds = test::boxes_of(first);
    EXPECT_LT(kinds.find("moov"), kinds.find("mdat")) << kinds;
    EXPECT_EQ(kinds.find("edts"), std::string::npos) << kinds;
    fs::remove(path);
    fs::remove(first);
  }
}

// With the card, the frame at L + 0.9 s is the last scene half faded into
// the card, and from L + 1.2 s on the card alone.
TEST_F(VideoEncode, TheLastSceneFadesIntoTheCard) {
  const double length = 1.0;
  const auto painter = painter_of(song_of({0.1, 0.5}, 64, length), true, true);
  const auto path = dir_ / "card.mp4";
  JobProgress progress;
  const auto done = encode(painter, {}, path, false, progress);
  ASSERT_TRUE(done) << done.error();
  const auto w = painter.layout().frame_width, h = painter.layout().frame_height;
  auto last = draw::Picture::filled(w, h, 0);
  painter.scene(length + 0.6, last);
  auto half = last;
  blend(half, painter.end_card(), 0.5);
  // Frames 57 (L + 0.9 s), 66 (L + 1.2 s) and 134, the last.
  ASSERT_EQ(frame_count(length, true), 135u);
  const auto frames = decoded_frames(path, {57, 66, 134});
  const std::size_t size = w * h * 3;
  ASSERT_EQ(frames.size(), size * 3);
  struct Case {
    std::size_t frame;
    const std::vector<std::uint8_t>* meant;
  };
  const Case cases[] = {{57, &half.pixels}, {66, &painter.end_card().pixels}, {134, &painter.end_card().pixels}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* got = frames.data() + i * size;
    EXPECT_LE(worst_block(got, *cases[i].meant, w, h), 6.0) << "frame " << cases[i].frame;
    // Single bytes stray at the edges of text and icons, where the chroma
    // has a quarter of the pixels: few of them.
    std::size_t stray = 0;
    for (std::size_t j = 0; j < size; ++j) stray += std::abs(int{got[j]} - int{(*cases[i].meant)[j]}) > 6;
    EXPECT_LE(static_cast<double>(stray), 0.005 * static_cast<double>(size)) << "frame " << cases[i].frame;
    // And not the last scene standing.
    EXPECT_GT(worst_block(got, last.pixels, w, h), 20.0) << "frame " << cases[i].frame;
  }
  // Half way is half way: from frame 57 the card's own blocks move by half.
  EXPECT_GT(worst_block(frames.data(), painter.end_card().pixels, w, h), 10.0);
}

// A key struck every second from 1 s: each onset of the decoded sound (its
// first value above -30 dBFS after a silence) and the first decoded frame
// that shows the key lit lie within 45 ms of each other.
TEST_F(VideoEncode, SoundAndPicturesKeepInStep) {
  const std::uint8_t key = 60;
  const std::vector<double> strikes{1.0, 2.0, 3.0, 4.0};
  const auto painter = painter_of(song_of(strikes, key, 5.0), true, false);
  const auto path = dir_ / "sync.mp4";
  JobProgress progress;
  const auto done = encode(painter, sound_of(painter.song()), path, false, progress);
  ASSERT_TRUE(done) << done.error();

  // The sound, left channel, as ffmpeg decodes it from the file's start.
  const auto pcm = dir_ / "sound.raw";
  ASSERT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-map", "0:a", "-f", "s16le", "-acodec",
                 "pcm_s16le", pcm.string()})
                .code,
            0);
  std::ifstream in(pcm, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> onsets;
  const double threshold = 32768.0 * std::pow(10.0, -30.0 / 20.0);
  std::size_t quiet_since = 0;
  for (std::size_t i = 0; 4 * i + 1 < raw.size(); ++i) {
    std::int16_t v;
    std::memcpy(&v, raw.data() + 4 * i, 2);
    if (std::abs(static_cast<double>(v)) > threshold) {
      if (i - quiet_since > 4800) onsets.push_back(static_cast<double>(i) / 48000.0);
      quiet_since = i;
    }
  }
  ASSERT_EQ(onsets.size(), strikes.size());

  // A small patch low on the key, where nothing but the key's light falls.
  const auto span = painter.key_spans()[key];
  const auto& layout = painter.layout();
  const int x = static_cast<int>(span.left + span.width / 2) - 2;
  const int y = static_cast<int>(layout.keyboard_top + layout.keyboard_height * 0.85) - 2;
  const auto patch = dir_ / "patch.rgb";
  const std::string crop = "crop=4:4:" + std::to_string(x) + ":" + std::to_string(y) +
                           ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24";
  ASSERT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-vf", crop, "-vsync", "0", "-f", "rawvideo",
                 patch.string()})
                .code,
            0);
  std::ifstream pin(patch, std::ios::binary);
  const std::string patches((std::istreambuf_iterator<char>(pin)), {});
  const std::size_t frames = patches.size() / 48;
  ASSERT_EQ(frames, frame_count(5.0, false));
  const auto brightness = [&](std::size_t f) {
    double sum = 0;
    for (int i = 0; i < 48; ++i) sum += static_cast<std::uint8_t>(patches[f * 48 + i]);
    return sum / 48.0;
  };
  const double unlit = brightness(0);
  std::vector<double> lit;
  bool on = false;
  for (std::size_t f = 0; f < frames; ++f) {
    const bool now = std::abs(brightness(f) - unlit) > 30.0;
    if (now && !on) lit.push_back(static_cast<double>(f) / 30.0);
    on = now;
  }
  ASSERT_EQ(lit.size(), strikes.size());
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    EXPECT_NEAR(onsets[i], lit[i], 0.045) << "strike " << i << ": sound " << onsets[i] << " s, key " << lit[i] << " s";
  }
}

TEST_F(VideoEncode, CancelAndTheTestHooksEndEarlyLeavingNothing) {
  // Two seconds without the card: 120 frames.
  const auto painter = painter_of(song_of({0.2, 1.0}, 60, 2.0), true, false);
  const auto sound = sound_of(painter.song());
  const auto path = dir_ / "video.mp4.part";
  {
    JobProgress progress;
    const auto none = encode(painter, sound, path, true, progress, {.fail_at_frame = std::nullopt, .no_encoder = true});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Encoded::NoEncoder);
    EXPECT_EQ(entries(), 0u);
  }
  {
    JobProgress progress;
    const auto failed = encode(painter, sound, path, true, progress, {.fail_at_frame = 100});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the encoder failed: the hardware encoder was made to fail at frame 100");
    // 100 frames were written: 250 + 750 × 100 / 120.
    EXPECT_EQ(progress.per_mille.load(), 875u);
    EXPECT_EQ(entries(), 0u);
  }
  {
    JobProgress progress;
    progress.cancel = true;
    const auto cancelled = encode(painter, sound, path, false, progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kCancelled);
    EXPECT_EQ(progress.per_mille.load(), 0u);
    EXPECT_EQ(entries(), 0u);
  }
  {
    // A cancel while frames are being written ends before the next one.
    JobProgress progress;
    std::jthread asker([&progress] {
      while (progress.per_mille.load() < 500) std::this_thread::yield();
      progress.cancel = true;
    });
    const auto cancelled = encode(painter, sound, path, false, progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kCancelled);
    EXPECT_LT(progress.per_mille.load(), 1000u);
    EXPECT_EQ(entries(), 0u);
  }
  {
    // Without hardware the failing hook has nothing to fail.
    JobProgress progress;
    const auto done = encode(painter, sound, path, false, progress, {.fail_at_frame = 100});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(entries(), 1u);
  }
}

}  // namespace
}  // namespace orvane::video::make
