// The live App through ALSA itself, on a private configuration whose `hw`
// cannot be opened and whose `default` is a `file` PCM over `null`: asked
// for exclusive output it starts shared and says why, and a note sent
// through the player's event channel reaches the file's samples. The file
// is a FIFO the test reads at the pace of the sound: a `file` PCM over
// `null` is not paced, and would otherwise fill the disk as fast as it can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "app_rig.hpp"
#include "player/output.hpp"

namespace {

using namespace std::chrono_literals;

class AppOnAlsa : public orvane::test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    raw_ = dir_ / "played.raw";
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << "pcm.!hw {\n  type hw\n  card 31\n}\n"
                        << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw_.string()
                        << "\"\n  format \"raw\"\n}\n";
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ALSA_CONFIG_PATH");
    AppTest::TearDown();
  }
  std::filesystem::path raw_;
};

// Reads the FIFO's floats at 48,000 stereo frames a second until told to
// end (once the writer has closed it), keeping the loudest sample before
// and after `sent`. Reads find nothing while no writer has it open.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& fifo) {
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, 0);  // blocking reads from here on
    thread_ = std::jthread([this] { run(); });
  }
  ~Listener() {
    wait();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::atomic<bool> sent{false};
  std::atomic<float> before{0.0f}, after{0.0f};
  std::atomic<std::uint64_t> frames{0};
  void wait() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> chunk(2 * 480);
    std::size_t have = 0;  // bytes of `chunk` filled
    for (;;) {
      const ssize_t n = ::read(fd_, reinterpret_cast<char*>(chunk.data()) + have, chunk.size() * 4 - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        if (done_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      have += static_cast<std::size_t>(n);
      if (have < chunk.size() * 4) continue;
      have = 0;
      float most = 0.0f;
      for (const float x : chunk) most = std::fmax(most, std::fabs(x));
      auto& into = sent ? after : before;
      into = std::fmax(into.load(), most);
      frames += 480;
      std::this_thread::sleep_until(start + std::chrono::microseconds(frames * 1'000'000 / 48000));
    }
  }
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::jthread thread_;
};

TEST_F(AppOnAlsa, ExclusiveFallsBackToSharedAndANoteReachesTheFile) {
  ASSERT_EQ(::mkfifo(raw_.c_str(), 0600), 0) << std::strerror(errno);
  Listener listener(raw_);
  ASSERT_TRUE(listener.open());
  auto& devices = orvane::player::system_devices();
  const auto refused = orvane::player::output_rate(orvane::player::OutputMode::Exclusive, 0, devices);
  ASSERT_FALSE(refused);
  {
    auto a = args();
    a.exclusive = true;
    auto app = orvane::live::App::create(a, orvane::live::Platform{midi, &devices, clock});
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->output_kind, orvane::live::kShared);
    EXPECT_EQ(app->status,
              "Exclusive mode isn't available (" + refused.error() + "). Cantiva plays through the system's mixer.");

    // Quiet before the note: the tenor sings only when asked.
    std::this_thread::sleep_for(300ms);
    listener.sent = true;
    const auto& samples = *app->player.clock();
    app->player.events().send({samples.now() + app->player.delay(), 0, orvane_core::EventKind::note_on(60, 100)});
    std::this_thread::sleep_for(700ms);
  }  // the player closes the device, and the FIFO ends
  listener.wait();
  EXPECT_GT(listener.frames.load(), 48000u / 2);
  EXPECT_LT(listener.before.load(), 1e-4f);
  EXPECT_GT(listener.after.load(), 0.01f);
}

}  // namespace
