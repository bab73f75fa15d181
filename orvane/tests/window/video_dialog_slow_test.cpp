// The video dialog of the real windowed program on an X server of its own:
// "W" over a loaded song opens it; the picture chooser and colour chooser
// are a fake zenity first on PATH (answering the fixture photo's path, then
// "rgb(255,128,0)"); what the dialog shows is read from screenshots by its
// colours (the photo in the preview and its dimmed bands, the swatches, the
// progress bar, the path box); the video is made and checked with ffprobe,
// its choices with python's json, the copied path with xclip and "Show in
// folder" with a fake xdg-open. And a render to audio ending in the same
// panel, whose "Play" failing keeps the dialog open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"
#include "video/ffprobe.hpp"
#include "video/hand.hpp"
#include "video/pictures.hpp"
#include "video/thumb.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

constexpr Rgb kChosen{70, 84, 112}, kOther{50, 60, 80}, kBarFill{58, 150, 221}, kPathFill{16, 18, 22};
constexpr Rgb kFrameBorder{60, 140, 240};
constexpr Rgb kPhoto{200, 100, 50};

// A song of argv[2] notes, a quarter of a second apart.
constexpr const char* kSong = R"(
import mido, sys
f = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack()
f.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
for i in range(int(sys.argv[2])):
    t.append(mido.Message('note_on', note=60 + i % 12, velocity=80, time=0 if i == 0 else 40))
    t.append(mido.Message('note_off', note=60 + i % 12, velocity=0, time=200))
f.save(sys.argv[1])
)";

// Stand-ins for zenity and xdg-open: each records its arguments (NUL after
// each) in NAME.args, prints NAME.out, marks NAME.done and exits with
// NAME.code.
void write_fake(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  std::ofstream(dir / name) << R"sh(#!/bin/sh
me="$0"
printf '%s\0' "$@" > "$me.args.part" && mv "$me.args.part" "$me.args"
if [ -f "$me.out" ]; then cat "$me.out"; fi
: > "$me.done"
if [ -f "$me.code" ]; then exit "$(cat "$me.code")"; fi
exit 0
)sh";
  fs::permissions(dir / name, fs::perms::owner_all);
}
void set_fake(const fs::path& dir, const std::string& name, int code, const std::string& out = {}) {
  for (const char* old : {".args", ".done", ".out"}) fs::remove(dir / (name + old));
  std::ofstream(dir / (name + ".code")) << code;
  if (!out.empty()) std::ofstream(dir / (name + ".out"), std::ios::binary) << out;
}
bool wait_for_file(const fs::path& file, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}
std::optional<std::vector<std::string>> fake_args(const fs::path& dir, const std::string& name) {
  const auto file = dir / (name + ".args");
  if (!fs::exists(file)) return std::nullopt;
  const std::string text = orvane::test::read_text(file);
  std::vector<std::string> args;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

bool near(const Rgb& a, const Rgb& b, int by) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > by) return false;
  return true;
}

int count_near(const Shot& s, const Rgb& colour, int by = 0) {
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) n += near(s.at(x, y), colour, by);
  return n;
}

// The connected areas of exactly one colour at least `w` by `h`, top to
// bottom, then left to right.
std::vector<Box> areas(const Shot& s, const Rgb& colour, int w = 20, int h = 12) {
  std::vector<char> seen(static_cast<std::size_t>(s.width) * s.height, 0);
  std::vector<Box> out;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * s.width + x;
      if (seen[i] || s.at(x, y) != colour) continue;
      Box b{x, y, x, y};
      stack.push_back({x, y});
      seen[i] = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        b.left = std::min(b.left, px), b.right = std::max(b.right, px);
        b.top = std::min(b.top, py), b.bottom = std::max(b.bottom, py);
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= s.width || ny >= s.height) continue;
          const std::size_t j = static_cast<std::size_t>(ny) * s.width + nx;
          if (seen[j] || s.at(nx, ny) != colour) continue;
          seen[j] = 1;
          stack.push_back({nx, ny});
        }
      }
      if (b.width() >= w && b.height() >= h) out.push_back(b);
    }
  std::sort(out.begin(), out.end(), [](const Box& a, const Box& b) {
    return std::abs(a.cy() - b.cy()) > 4 ? a.cy() < b.cy() : a.left < b.left;
  });
  return out;
}

// The rectangle of a shot.
Shot crop(const Shot& s, const Box& b) { return orvane::test::crop(s, b.left, b.top, b.width(), b.height()); }

// The saved-file panel's path box: 560 points of its fill (the screen's own
// fill, undimmed only inside the dialog).
std::vector<Box> path_boxes(const Shot& s) {
  std::vector<Box> out;
  if (count_near(s, kFrameBorder) < 1000) return out;  // no dialog
  for (const Box& b : areas(s, kPathFill, 530, 20))
    if (b.width() <= 600) out.push_back(b);
  return out;
}

// The first area of `colour` on the same row as `of` and right of it.
std::optional<Box> right_of(const Shot& s, const Box& of, const Rgb& colour) {
  for (const Box& b : areas(s, colour))
    if (std::abs(b.cy() - of.cy()) <= 4 && b.left > of.right) return b;
  return std::nullopt;
}

std::optional<fs::path> found(const fs::path& folder, const std::string& ending) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().ends_with(ending)) return it->path();
  return std::nullopt;
}

class VideoDialogWindowTest : public orvane::test::TempFolderTest {
 protected:
  VideoDialogWindowTest() : TempFolderTest("orvane_video_dialog_") {}

  // The program on the song, with the fakes first on PATH.
  bool start(const std::vector<std::string>& args) {
    rig_.emplace(dir_);
    if (!rig_->ready()) return false;
    fakes_ = dir_ / "fakes";
    write_fake(fakes_, "zenity");
    write_fake(fakes_, "xdg-open");
    set_fake(fakes_, "xdg-open", 0);
    const char* path = std::getenv("PATH");
    rig_->start(args, {"PATH=" + fakes_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")});
    window_ = rig_->find_window();
    if (!window_) return false;
    w_ = std::to_string(*window_);
    return true;
  }
  Shot shot() { return rig_->settled(*window_); }
  // Clicks a point of the window as a hand would: the pointer comes in
  // from outside (so that the window hears it enter), rests, and the button
  // is held down for a frame; then it goes away, so that no button stays lit.
  void click(int x, int y) {
    ASSERT_TRUE(rig_->xdotool({"mousemove", "--sync", "1610", "1020"}));
    ASSERT_TRUE(rig_->xdotool({"mousemove", "--window", w_, "--sync", std::to_string(x), std::to_string(y)}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(rig_->xdotool({"mousedown", "1"}));
    // Held until a frame has drawn the press (5 s at most): a press and
    // release between two of a loaded machine's frames are not seen.
    (void)rig_->frames_within(*window_, 5s, 1);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(rig_->xdotool({"mouseup", "1"}));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(rig_->xdotool({"mousemove", "--sync", "1610", "1020"}));
  }
  void key(const std::string& k) { ASSERT_TRUE(rig_->xdotool({"key", "--window", w_, k})); }
  // Waits up to `timeout` for the shot to satisfy `ok`.
  template <class F>
  std::optional<Shot> shown(F&& ok, std::chrono::seconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      Shot s = rig_->shot(*window_);
      if (ok(s)) return s;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  fs::path song(int notes = 16) {
    const auto file = dir_ / "Little Song.mid";
    const auto [made, said] = rig_->run({"/usr/bin/python3", "-c", kSong, file.string(), std::to_string(notes)});
    EXPECT_EQ(made, 0) << said;
    return file;
  }

  std::optional<WindowRig> rig_;
  std::optional<Window> window_;
  std::string w_;
  fs::path fakes_;
};

TEST_F(VideoDialogWindowTest, MakesAVideoWithAChosenPictureAndColour) {
  const fs::path photo = dir_ / "photo.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 4000, 3000, kPhoto));
  rig_.emplace(dir_);
  ASSERT_TRUE(rig_->ready()) << "no X server";
  const fs::path midi = song();
  rig_.reset();
  ASSERT_TRUE(start({midi.string()})) << (rig_ ? rig_->log() : "");
  set_fake(fakes_, "zenity", 0, photo.string() + "\n");

  key("W");
  Shot s = shot();
  // Dark, Tall and None are the chosen buttons of their rows.
  auto chosen = areas(s, kChosen);
  ASSERT_GE(chosen.size(), 3u) << rig_->log();
  const auto choose_picture = right_of(s, chosen[2], kOther);
  ASSERT_TRUE(choose_picture);
  click(choose_picture->cx(), choose_picture->cy());
  ASSERT_TRUE(wait_for_file(fakes_ / "zenity.done", 20s));
  const auto args = fake_args(fakes_, "zenity");
  ASSERT_TRUE(args);
  EXPECT_NE(std::find_if(args->begin(), args->end(),
                         [](const std::string& a) { return a.find("Choose a picture") != std::string::npos; }),
            args->end());

  // The preview: the photo in the shown part, the bands at either side
  // dimmed by black at 128; the swatch of its vivid colour.
  const auto vivid = orvane::video::hand::picture_colour(photo);
  ASSERT_TRUE(vivid) << vivid.error();
  const Rgb swatch{(*vivid)[0], (*vivid)[1], (*vivid)[2]};
  auto preview = shown([&](const Shot& x) { return count_near(x, kPhoto, 4) > 20000; });
  ASSERT_TRUE(preview) << rig_->log();
  s = shot();
  const Rgb dimmed{kPhoto[0] * 127 / 255, kPhoto[1] * 127 / 255, kPhoto[2] * 127 / 255};
  EXPECT_GT(count_near(s, dimmed, 4), 5000);
  EXPECT_GT(count_near(s, swatch, 1), 300);
  // The whole dialog as it looks with the picture.
  Box frame{s.width, s.height, -1, -1};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.at(x, y) == kFrameBorder)
        frame = {std::min(frame.left, x), std::min(frame.top, y), std::max(frame.right, x), std::max(frame.bottom, y)};
  ASSERT_GT(frame.width(), 500);
  EXPECT_TRUE(orvane::test::matches_reference(crop(s, frame), "video_dialog_picture"));

  // Choose color…: the chooser's colour in the swatch.
  set_fake(fakes_, "zenity", 0, "rgb(255,128,0)\n");
  chosen = areas(s, kChosen);
  ASSERT_EQ(chosen.size(), 4u);  // Dark, Tall, the photo's name, From the picture
  const Box from_picture = chosen[3];
  const auto choose_colour = right_of(s, from_picture, kOther);
  ASSERT_TRUE(choose_colour);
  click(choose_colour->cx(), choose_colour->cy());
  ASSERT_TRUE(wait_for_file(fakes_ / "zenity.done", 20s));
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, {255, 128, 0}) > 300; })) << rig_->log();

  // Enter makes it: the bar grows, then the saved video's panel.
  key("Return");
  const auto first = shown([](const Shot& x) { return count_near(x, kBarFill) > 0; }, 60s);
  ASSERT_TRUE(first) << rig_->log();
  const int at_first = count_near(*first, kBarFill);
  const auto later = shown([&](const Shot& x) { return count_near(x, kBarFill) > at_first; }, 60s);
  EXPECT_TRUE(later);
  auto saved = shown([](const Shot& x) { return path_boxes(x).size() == 1 && areas(x, kChosen).size() == 1; }, 120s);
  ASSERT_TRUE(saved) << rig_->log();
  saved = shot();  // the dialog's frame fitted to its content
  const auto video = found(dir_, ".mp4");
  ASSERT_TRUE(video);

  // A click on the path copies it.
  const Box path_box = path_boxes(*saved)[0];
  click(path_box.cx(), path_box.cy());
  std::string copied;
  for (int i = 0; i < 50 && copied != video->string(); ++i) {
    const auto [code, out] = rig_->run({"xclip", "-o", "-selection", "clipboard"});
    copied = code == 0 ? out : "";
    if (copied != video->string()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(copied, video->string());

  // Show in folder reaches the file manager with the video's folder.
  const Box show = areas(*saved, kChosen)[0];
  click(show.cx(), show.cy());
  ASSERT_TRUE(wait_for_file(fakes_ / "xdg-open.done", 20s));
  const auto opened = fake_args(fakes_, "xdg-open");
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ(fs::path(opened->front()), video->parent_path());

  // The MP4: a tall H.264 picture and a sound stream.
  auto picture = orvane::test::probe_stream(*video, "v:0", "codec_name,width,height,r_frame_rate");
  EXPECT_EQ(picture["codec_name"], "h264");
  EXPECT_EQ(picture["width"], "1080");
  EXPECT_EQ(picture["height"], "1920");
  EXPECT_EQ(orvane::test::probe_stream(*video, "a:0", "codec_name")["codec_name"], "aac");

  // The choices kept, as python reads them.
  const auto kept = found(dir_ / "config", "video.json");
  ASSERT_TRUE(kept);
  const auto [code, out] = rig_->run({"python3", "-c",
                                      "import json,sys; c=json.load(open(sys.argv[1])); "
                                      "print(c['picture'], c['note']['way'], c['note']['colour'], c['landscape'])",
                                      kept->string()});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.substr(0, out.find(' ')), photo.string());
  EXPECT_NE(out.find("[255, 128, 0] False"), std::string::npos) << out;
  rig_->ask_close(*window_);
}

TEST_F(VideoDialogWindowTest, ARenderToAudioEndsInTheSavedPanelWhosePlayMayFail) {
  rig_.emplace(dir_);
  ASSERT_TRUE(rig_->ready()) << "no X server";
  const fs::path midi = song();
  rig_.reset();
  ASSERT_TRUE(start({midi.string()})) << (rig_ ? rig_->log() : "");
  set_fake(fakes_, "xdg-open", 3);
  key("w");
  ASSERT_TRUE(shown([](const Shot& x) { return path_boxes(x).size() == 1; }, 120s)) << rig_->log();
  const std::optional<Shot> saved = shot();  // the dialog's frame fitted to its content
  const auto audio = found(dir_, ".flac");
  ASSERT_TRUE(audio);
  // Play: the first, green button, left of Show in folder.
  const auto show = areas(*saved, kChosen);
  ASSERT_EQ(show.size(), 1u);
  std::optional<Box> play;
  for (const Box& b : areas(*saved, {30, 92, 50}))
    if (std::abs(b.cy() - show[0].cy()) <= 4 && b.right < show[0].left) play = b;
  ASSERT_TRUE(play);
  click(play->cx(), play->cy());
  ASSERT_TRUE(wait_for_file(fakes_ / "xdg-open.done", 20s)) << rig_->log();
  const auto opened = fake_args(fakes_, "xdg-open");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->back(), audio->string());
  // Still open; a click on the dimmed screen does nothing either.
  click(20, 600);
  EXPECT_EQ(path_boxes(shot()).size(), 1u);
  rig_->ask_close(*window_);
}

// Counts the videos under the folder, and the unfinished files.
std::pair<int, int> videos_in(const fs::path& dir) {
  int n = 0, parts = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    n += name.ends_with(".mp4");
    parts += name.ends_with(".part") || name.ends_with(".part2");
  }
  return {n, parts};
}

// Esc while the video is made closes the dialog, and the video still comes.
TEST_F(VideoDialogWindowTest, EscLeavesTheVideoGoing) {
  rig_.emplace(dir_);
  ASSERT_TRUE(rig_->ready()) << "no X server";
  const fs::path midi = song(400);  // 100 s: far longer to make than the keys take
  rig_.reset();
  ASSERT_TRUE(start({midi.string()})) << (rig_ ? rig_->log() : "");
  key("W");
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kFrameBorder) > 1000; }));
  key("Return");
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kBarFill) > 0; }, 60s)) << rig_->log();
  key("Escape");
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kFrameBorder) == 0; }));
  EXPECT_EQ(videos_in(dir_).first, 0);  // closed while it was still being made
  const auto end = std::chrono::steady_clock::now() + 300s;
  while (videos_in(dir_) != std::pair{1, 0} && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(videos_in(dir_), (std::pair{1, 0})) << rig_->log();
  rig_->ask_close(*window_);
}

// "Cancel video" stops a long song's video and leaves no file of it.
TEST_F(VideoDialogWindowTest, CancelVideoLeavesNoFile) {
  rig_.emplace(dir_);
  ASSERT_TRUE(rig_->ready()) << "no X server";
  const fs::path midi = song(2400);  // ten minutes
  rig_.reset();
  ASSERT_TRUE(start({midi.string()})) << (rig_ ? rig_->log() : "");
  key("W");
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kFrameBorder) > 1000; }));
  key("Return");
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kBarFill) > 0; }, 120s)) << rig_->log();
  const Shot making = shot();
  // Cancel video is the first button of the last row.
  std::optional<Box> cancel;
  for (const Box& b : areas(making, kOther))
    if (!cancel || b.cy() > cancel->cy() + 4 || (std::abs(b.cy() - cancel->cy()) <= 4 && b.left < cancel->left))
      cancel = b;
  ASSERT_TRUE(cancel);
  click(cancel->cx(), cancel->cy());
  // The job ends: the bar goes, and nothing is left.
  ASSERT_TRUE(shown([](const Shot& x) { return count_near(x, kBarFill) == 0; }, 60s)) << rig_->log();
  EXPECT_EQ(videos_in(dir_), (std::pair{0, 0}));
  rig_->ask_close(*window_);
}

// A 96-megapixel photo (the largest the checks allow is 100): in a tall
// video it covers the area at 1782 by 1188, under the pixel cap, so it is
// sampled at its cover size.
TEST_F(VideoDialogWindowTest, AHugePhotoCoversTheAreaAtScaleOne) {
  const fs::path photo = dir_ / "huge.jpg";
  ASSERT_TRUE(orvane::test::solid_picture(photo, 12000, 8000, {30, 90, 160}));
  const auto thumb = orvane::video::hand::make_thumb(photo, false, orvane::video::hand::ThemeName::Tarvo);
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(thumb->cover_width, 1782u);
  EXPECT_EQ(thumb->cover_height, 1188u);
  EXPECT_EQ(thumb->scale, 1.0);
  EXPECT_EQ(thumb->width * thumb->height, 1782u * 1188u);
  EXPECT_EQ(thumb->overflow(), orvane::video::hand::Overflow::Wider);
}

}  // namespace
