#pragma once
// The window tests' rig: an X server of the case's own (Xvfb on a free
// display, a 1616 × 1032 × 24 screen, Mesa's software OpenGL), a private
// fontconfig setup that knows only DejaVu and Hack, private HOME and XDG
// folders, and the real `cantiva --silent --settings ...` started in it.
// Input goes in through xdotool; screenshots come back through XGetImage
// once two in a row are equal, and are compared with committed reference
// PNGs (ORVANE_UPDATE_REFERENCES=1 rewrites them).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

extern char** environ;

namespace orvane::test {

using namespace std::chrono_literals;

// A started program: its id, its output in a file, stopped (SIGTERM, then
// SIGKILL) when dropped if still running.
class Started {
 public:
  Started(std::vector<std::string> argv, const std::vector<std::string>& env, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid_ <= 0 || code_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for(5s)) {
      ::kill(pid_, SIGKILL);
      wait_for(5s);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code once it has ended within `timeout` (-1: ended by a signal).
  std::optional<int> wait_for(std::chrono::milliseconds timeout) {
    if (code_) return code_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  bool running() { return !wait_for(0ms).has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An RGB picture.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  friend bool operator==(const Shot&, const Shot&) = default;
};

// A rectangle (x, y, w, h) of a shot as a shot of its own; a place past
// the shot's edges takes the nearest pixel inside.
inline Shot crop(const Shot& s, int x, int y, int w, int h) {
  Shot out;
  out.width = w;
  out.height = h;
  out.rgb.reserve(static_cast<std::size_t>(w) * h * 3);
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      const auto p = s.at(std::clamp(i, 0, s.width - 1), std::clamp(j, 0, s.height - 1));
      out.rgb.insert(out.rgb.end(), p.begin(), p.end());
    }
  return out;
}

class WindowRig {
 public:
  explicit WindowRig(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "fc-cache");
    std::ofstream(dir_ / "fonts.conf") << fmt::format(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n  <dir>/usr/share/fonts/truetype/hack</dir>\n"
        "  <cachedir>{}</cachedir>\n  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
        "</fontconfig>\n",
        (dir_ / "fc-cache").string());
    // The X server writes its display number on the pipe.
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1616x1032x24"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) xvfb_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
    if (!display_.empty()) x_ = XOpenDisplay(display_.c_str());
    // A window gone or off the screen answers with an error, not an exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;
  ~WindowRig() {
    program_.reset();
    if (x_ != nullptr) XCloseDisplay(x_);
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      int status = 0;
      ::waitpid(xvfb_, &status, 0);
    }
  }

  bool ready() const { return x_ != nullptr; }
  const std::string& display() const { return display_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path settings() const { return dir_ / "settings.json"; }

  // The environment every program of the case runs with; `more` added.
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = {
        "DISPLAY=" + display_,
        "HOME=" + (dir_ / "home").string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_DATA_HOME=" + (dir_ / "home" / "data").string(),
        "XDG_CACHE_HOME=" + (dir_ / "home" / "cache").string(),
        "FONTCONFIG_FILE=" + (dir_ / "fonts.conf").string(),
        "LIBGL_ALWAYS_SOFTWARE=1",
        "GALLIUM_DRIVER=llvmpipe",
        "LP_NUM_THREADS=2",
        "ORVANE_HOME=" + (dir_ / "home").string(),
    };
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // Under the sanitizers: Mesa's software driver is unloaded as the window
    // goes, so what it keeps to the end is reported with no module to tell
    // it by. The window's own code is leak-checked in the headless cases.
    env.emplace_back("LSAN_OPTIONS=detect_leaks=0");
    for (const auto& m : more) {
      const std::string name = m.substr(0, m.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
      env.push_back(m);
    }
    return env;
  }

  // Starts the program with `--silent --osc-in 0 --settings <case>` and the
  // arguments; the log collects its output.
  Started& start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {CANTIVA, "--silent", "--osc-in", "0", "--settings", settings().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    program_.emplace(argv, environment(env), dir_ / "cantiva.log");
    return *program_;
  }
  Started& program() { return *program_; }
  std::string log() const { return read_text(dir_ / "cantiva.log"); }

  // Runs a program to its end (up to 60 s): its exit code and output.
  std::pair<int, std::string> run(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    const auto log = dir_ / "run.log";
    Started p(std::move(argv), environment(env), log);
    const auto code = p.wait_for(60s);
    return {code.value_or(-2), read_text(log)};
  }

  // The program's window, found by its title.
  std::optional<Window> find_window() {
    auto [code, out] = run({"timeout", "30", "xdotool", "search", "--sync", "--name", "^Cantiva$"});
    if (code != 0) return std::nullopt;
    const auto w = static_cast<Window>(std::stoul(out.substr(0, out.find('\n'))));
    // No window manager runs here to give it the keyboard.
    run({"timeout", "10", "xdotool", "windowfocus", "--sync", std::to_string(w)});
    return w;
  }
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run(std::move(args)).first == 0;
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry geometry(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x_, w, &a);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  std::string title(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(x_, w, &name) != 0 && name != nullptr) {
      out = name;
      XFree(name);
    }
    return out;
  }

  // The window's pixels once three shots 300 ms apart are equal: stable
  // across at least two idle frames (200 ms each), so a picture the program
  // has not drawn over yet (a new size's old contents) is not taken for its
  // look (up to 20 s).
  Shot settled(Window w) {
    Shot last;
    int same = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(300ms);
      Shot now = shot(w);
      // A window the program has not drawn into yet is X's black: its first
      // frame may come seconds after the window on a slow machine.
      const bool drawn = std::any_of(now.rgb.begin(), now.rgb.end(), [](unsigned char c) { return c != 0; });
      same = now == last && now.width > 0 && drawn ? same + 1 : 0;
      if (same == 2) return now;
      last = std::move(now);
    }
    return last;
  }
  // The part of the window on the screen.
  Shot shot(Window w) {
    Geometry g = geometry(w);
    g.width = std::min(g.width, DisplayWidth(x_, DefaultScreen(x_)) - g.x);
    g.height = std::min(g.height, DisplayHeight(x_, DefaultScreen(x_)) - g.y);
    return shot(w, 0, 0, g.width, g.height);
  }
  // A rectangle of the window, read alone: quick enough to be taken many
  // times within one frame's time.
  Shot shot(Window w, int left, int top, int width, int height) {
    Shot s;
    XImage* image =
        XGetImage(x_, w, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return s;
    s.width = width;
    s.height = height;
    s.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        s.rgb[i] = static_cast<unsigned char>((p >> 16) & 0xFF);
        s.rgb[i + 1] = static_cast<unsigned char>((p >> 8) & 0xFF);
        s.rgb[i + 2] = static_cast<unsigned char>(p & 0xFF);
      }
    XDestroyImage(image);
    return s;
  }

  // The rectangle as soon as it shows what `wanted` asks, read alone many
  // times a frame, so that what one frame shows briefly is seen; none
  // within `timeout`.
  template <class Wanted>
  std::optional<Shot> first_shot(Window w, int left, int top, int width, int height, Wanted wanted,
                                 std::chrono::milliseconds timeout = 20s) {
    for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;)
      if (Shot now = shot(w, left, top, width, height); wanted(now)) return now;
    return std::nullopt;
  }

  // The frames the window drew in `span`, as the X server's damage reports
  // count them: a report more than 25 ms after the last counted one is a new
  // frame (one frame's picture may reach the server in several pieces).
  // Stops early once `enough` are counted.
  int frames_within(Window w, std::chrono::milliseconds span, int enough = 1 << 30) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(x_, &event_base, &error_base)) return -1;
    const Damage damage = XDamageCreate(x_, w, XDamageReportNonEmpty);
    XSync(x_, False);
    int frames = 0;
    auto last = std::chrono::steady_clock::now() - 1s;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span && frames < enough) {
      while (XPending(x_) > 0) {
        XEvent e;
        XNextEvent(x_, &e);
        if (e.type != event_base + XDamageNotify) continue;
        XDamageSubtract(x_, damage, None, None);
        const auto now = std::chrono::steady_clock::now();
        if (now - last > 25ms) ++frames;
        last = now;
      }
      std::this_thread::sleep_for(2ms);
    }
    XDamageDestroy(x_, damage);
    XSync(x_, False);
    return frames;
  }
  double frames_per_second(Window w, std::chrono::milliseconds span) {
    return frames_within(w, span) / std::chrono::duration<double>(span).count();
  }

  // What a window manager's close button sends: WM_DELETE_WINDOW.
  void ask_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
  }

 private:
  std::filesystem::path dir_;
  pid_t xvfb_ = -1;
  std::string display_;
  Display* x_ = nullptr;
  std::optional<Started> program_;
};

// Compares a shot with the committed reference of that name: at most 0.3 %
// of the pixels may differ by more than 48 in a channel, and no patch of
// differing pixels may be larger than 12 × 12. ORVANE_UPDATE_REFERENCES=1
// writes the shot as the new reference instead.
inline ::testing::AssertionResult matches_reference(const Shot& s, const std::string& name) {
  const std::filesystem::path file = std::filesystem::path(ORVANE_WINDOW_REFERENCES) / (name + ".png");
  if (const char* u = std::getenv("ORVANE_UPDATE_REFERENCES"); u != nullptr && std::string_view(u) == "1") {
    std::filesystem::create_directories(file.parent_path());
    stbi_write_png_compression_level = 9;
    if (stbi_write_png(file.c_str(), s.width, s.height, 3, s.rgb.data(), s.width * 3) == 0)
      return ::testing::AssertionFailure() << "could not write " << file;
    // Committed small: PIL packs it tighter where it is there.
    const std::string pack =
        "from PIL import Image; import sys; Image.open(sys.argv[1]).save(sys.argv[1], optimize=True)";
    pid_t pid = 0;
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", pack, file.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    return ::testing::AssertionSuccess() << "rewrote " << file;
  }
  int w = 0, h = 0, n = 0;
  unsigned char* ref = stbi_load(file.c_str(), &w, &h, &n, 3);
  if (ref == nullptr) return ::testing::AssertionFailure() << "no reference " << file;
  std::vector<unsigned char> r(ref, ref + static_cast<std::size_t>(w) * h * 3);
  stbi_image_free(ref);
  if (w != s.width || h != s.height)
    return ::testing::AssertionFailure() << "the shot is " << s.width << " x " << s.height << ", the reference " << w
                                         << " x " << h;
  std::vector<char> off(static_cast<std::size_t>(w) * h, 0);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < off.size(); ++i)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(s.rgb[i * 3 + c]) - int(r[i * 3 + c])) > 48) {
        off[i] = 1;
        ++differing;
        break;
      }
  // The largest patch: the bounding box of each 8-connected group.
  int worst_w = 0, worst_h = 0;
  std::vector<char> seen(off.size(), 0);
  std::vector<int> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i0 = y * w + x;
      if (!off[i0] || seen[i0]) continue;
      int x0 = x, x1 = x, y0 = y, y1 = y;
      stack = {i0};
      seen[i0] = 1;
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int px = i % w, py = i / w;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = px + dx, qy = py + dy;
            if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
            const int q = qy * w + qx;
            if (off[q] && !seen[q]) seen[q] = 1, stack.push_back(q);
          }
      }
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > worst_w * worst_h) worst_w = x1 - x0 + 1, worst_h = y1 - y0 + 1;
    }
  const double share = static_cast<double>(differing) / static_cast<double>(off.size());
  if (share > 0.003 || worst_w > 12 || worst_h > 12)
    return ::testing::AssertionFailure() << fmt::format("{:.3f} % of the pixels differ; the largest patch is {} x {}",
                                                        share * 100.0, worst_w, worst_h);
  return ::testing::AssertionSuccess();
}

}  // namespace orvane::test
