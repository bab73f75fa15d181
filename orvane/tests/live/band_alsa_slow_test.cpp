// The band's pushes heard through ALSA itself: the App plays shared on a
// private configuration whose `default` is a `file` PCM over `null`, and the
// file is a FIFO the test reads at the pace of the sound, keeping every
// frame. On a held, steadied tenor note: a "gain" change is heard at once as
// a level trim, with no engine built; a muted slot goes silent once its ramp
// has run; and of the routing edits, level and delay let the note ring on
// while channels and octave release it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app_rig.hpp"
#include "player/output.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::LayerEdit;
using Kind = LayerEdit::Kind;

constexpr std::size_t kRate = 48000;

// Reads the FIFO's stereo floats at 48,000 frames a second, keeping the
// left channel of every frame, until the writer closes it.
class Tape {
 public:
  explicit Tape(const std::filesystem::path& fifo) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);
    thread_ = std::jthread([this] { run(); });
  }
  ~Tape() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return left_.size();
  }
  // The first frame at or after `from` louder than the level.
  std::optional<std::size_t> first_above(std::size_t from, float level) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < left_.size(); ++i)
      if (std::fabs(left_[i]) > level) return i;
    return std::nullopt;
  }
  // The RMS in dBFS of the frames [from, from + length).
  double rms_db(std::size_t from, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (from + length > left_.size()) return std::nan("");
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i) sum += static_cast<double>(left_[i]) * left_[i];
    return 10.0 * std::log10(std::max(sum / static_cast<double>(length), 1e-30));
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> chunk(2 * 480);
    std::size_t have = 0, read = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, reinterpret_cast<char*>(chunk.data()) + have, chunk.size() * 4 - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        if (done_) return;
        std::this_thread::sleep_for(1ms);
        continue;
      }
      have += static_cast<std::size_t>(n);
      if (have < chunk.size() * 4) continue;
      have = 0;
      {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < chunk.size(); i += 2) left_.push_back(chunk[i]);
      }
      read += 480;
      std::this_thread::sleep_until(start + std::chrono::microseconds(read * 1'000'000 / kRate));
    }
  }
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<float> left_;
  std::jthread thread_;
};

class BandOnAlsa : public orvane::test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    raw_ = dir_ / "played.raw";
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw_.string()
                        << "\"\n  format \"raw\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
    ASSERT_EQ(::mkfifo(raw_.c_str(), 0600), 0) << std::strerror(errno);
    tape_ = std::make_unique<Tape>(raw_);
    ASSERT_TRUE(tape_->open());
    auto a = args();
    // A tenor held steady, without a room: no vibrato, drift or jitter to
    // move its level, and no tail after a release.
    a.sound.sets = {"voice_vib_depth=0", "voice_drift=0", "voice_jitter=0", "voice_vib_wander=0", "reverb_amount=0"};
    auto made = App::create(a, orvane::live::Platform{midi, &orvane::player::system_devices(), clock});
    ASSERT_TRUE(made) << made.error();
    app_ = std::make_unique<App>(std::move(*made));
    // Well below the limiter, so that what is measured is the mix's own.
    app_->routing[0].level_db = -6.0f;
    app_->push_mix(0);
    app_->dialog = orvane::live::Layers{0};
  }
  void TearDown() override {
    app_.reset();  // the player closes the device, and the FIFO ends
    tape_.reset();
    ::unsetenv("ALSA_CONFIG_PATH");
    AppTest::TearDown();
  }
  void note(bool on) {
    const auto& samples = *app_->player.clock();
    app_->player.events().send({samples.now() + app_->player.delay(), 0,
                                on ? orvane_core::EventKind::note_on(60, 100) : orvane_core::EventKind::note_off(60)});
  }
  // Strikes the note and gives the frame of the tape where it begins.
  std::size_t strike() {
    const std::size_t from = tape_->frames();
    note(true);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
      if (const auto at = tape_->first_above(from, 1e-3f)) return *at;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the note never sounded";
    return from;
  }
  // Waits until the tape holds the frame.
  void until(std::size_t frame) {
    while (tape_->frames() <= frame) std::this_thread::sleep_for(2ms);
  }
  // The RMS of the `length` seconds from `seconds` after the onset, once
  // heard.
  double rms_at(std::size_t onset, double seconds, double length = 0.5) {
    const auto from = onset + static_cast<std::size_t>(seconds * kRate);
    const auto frames = static_cast<std::size_t>(length * kRate);
    until(from + frames);
    return tape_->rms_db(from, frames);
  }
  // The note let go and its release run out.
  void let_go() {
    note(false);
    std::this_thread::sleep_for(1500ms);
  }

  std::filesystem::path raw_;
  std::unique_ptr<Tape> tape_;
  std::unique_ptr<App> app_;
};

// A held note's level is not flat here: through the live player this tenor
// falls by some 23 dB over its first three seconds, where the same note
// rendered to a file holds within 0.1 dB, and its level at a given time
// after the onset moves by a few tenths of a dB from note to note on a busy
// machine. So a change is measured within one note, as its level a quarter
// second after the change against a quarter second before, and set beside
// the same step of a note left unchanged.
TEST_F(BandOnAlsa, AGainChangeIsAnInstantTrimAndMutingSilences) {
  auto& a = *app_;
  // What a note does on its own from the window before to the one after.
  const auto unchanged_step = [&] {
    const std::size_t onset = strike();
    const double before = rms_at(onset, 0.5, 0.25);
    const double after = rms_at(onset, 1.0, 0.25);
    let_go();
    EXPECT_GT(before, -70.0) << "the note sounds";
    return after - before;
  };
  const double plain = unchanged_step();
  EXPECT_NEAR(unchanged_step(), plain, 0.2) << "the same note twice";

  const std::size_t onset = strike();
  until(onset + 3 * kRate / 4);
  const auto started = a.builds_started;
  ASSERT_TRUE(a.params.set("gain", a.params.get("gain") + 6.0));
  a.push_gain(0);
  const double raised = rms_at(onset, 1.0, 0.25) - rms_at(onset, 0.5, 0.25);
  EXPECT_EQ(a.builds_started, started) << "no engine built";
  EXPECT_NEAR(raised - plain, 6.0, 0.2) << "unchanged step " << plain << " dB, with the gain " << raised;
  std::printf("a held note's step of 0.5 s: %.2f dB unchanged, %.2f dB with +6 dB of gain\n", plain, raised);
  a.solo_or_mute(0, false);
  EXPECT_LE(rms_at(onset, 2.0), -90.0) << "muted";
  let_go();
}

TEST_F(BandOnAlsa, LevelAndDelayLetANoteRingWhileChannelsAndOctaveReleaseIt) {
  auto& a = *app_;
  std::size_t onset = strike();
  const double plain = rms_at(onset, 2.0);
  let_go();
  ASSERT_GT(plain, -70.0);
  struct Case {
    const char* what;
    LayerEdit edit;
    LayerEdit undo;
    bool rings;
  };
  const Case cases[] = {
      {"level", {Kind::Level, -3}, {Kind::Level, 3}, true},
      {"delay", {Kind::Delay, 4}, {Kind::Delay, -4}, true},
      {"channels", {Kind::Channel, 3}, {Kind::AllChannels, 0}, false},
      {"octave", {Kind::Octave, 1}, {Kind::Octave, -1}, false},
  };
  for (const auto& c : cases) {
    onset = strike();
    until(onset + kRate);
    a.layer_edit(c.edit);
    const double after = rms_at(onset, 2.0);
    if (c.rings)
      EXPECT_NEAR(after, plain, 4.0) << c.what << " rings on";
    else
      EXPECT_LT(after, plain - 40.0) << c.what << " releases the note: " << plain << " unchanged, " << after
                                     << " dBFS after";
    std::printf("%s: unchanged %.2f dBFS, changed %.2f dBFS\n", c.what, plain, after);
    a.layer_edit(c.undo);
    let_go();
  }
}

}  // namespace
