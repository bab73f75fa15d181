// orvane-vst-host: a small command-line host on our own declarations, for
// looking at the built module by hand and from tests.
//   orvane-vst-host list [--module PATH]
// lists the class, the buses and the parameters as a host reads them;
//   orvane-vst-host render SONG.mid -o OUT.wav [--rate R] [--block N] [--mono]
//                          [--state-in FILE] [--state-out FILE] [--module PATH]
// plays a MIDI file through the plug-in in host blocks of N frames (512) at
// R Hz (48000) into a 32-bit float WAV, stereo or on a one-channel bus, its
// sound first set from a saved state and saved after;
//   orvane-vst-host view [--seconds S] [--size WxH] [--refuse-resize]
//                        [--shot OUT.ppm] [--module PATH]
// opens the editor in a window of its own on $DISPLAY (1200 x 704), timed by
// its own run loop for S seconds (5), at the size given, answering the
// editor's resizeView (each printed) or refusing it, and writes the window's
// picture once two in a row are equal.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "files/wav.hpp"
#include "files/whole_file.hpp"
#include "frame/midi.hpp"
#include "host/editor.hpp"
#include "host/module.hpp"
#include "host/objects.hpp"
#include "host/process.hpp"
#include "lib/text16.hpp"

// Xlib's macros come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace orvane::vst::test;

// Turns the 16 raw bytes of a class id into 32 upper-case hex digits in memory order. The cast to
// unsigned char matters: a byte such as 0xC3 held in a signed char would widen to FFFFFFC3, and
// the three-character buffer would keep only "FF".
std::string hex_of(const char* id) {
  std::string out;
  for (int i = 0; i < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(id[i]));
    out += two;
  }
  return out;
}

// Prints the reason and hands back exit status 1, so a command can leave with `return fail(...)`;
// a wrong command line gives 2 through usage() instead.
int fail(const std::string& why) {
  std::fprintf(stderr, "orvane-vst-host: %s\n", why.c_str());
  return 1;
}

// Works in two passes: first the factory on its own, then an Instance, which makes a factory of
// its own. The class count is printed, but only class 0 is described.
int list(const Module& module) {
  void* factory = module.factory();
  void* second = nullptr;
  // A successful query adds a reference, so `second` and `factory` are each released once further
  // down, and every call through `f` passes `second`, the pointer that table belongs to.
  if (query(factory, IPluginFactory2_iid, &second) != kResultOk) {
    std::fprintf(stderr, "orvane-vst-host: the factory answers no IPluginFactory2\n");
    release(factory);
    return 1;
  }
  const auto& f = fns<IPluginFactory2Fns>(second);
  PFactoryInfo fi{};
  f.factory.getFactoryInfo(second, &fi);
  std::printf("factory \"%s\", %d class(es)\n", fi.vendor, f.factory.countClasses(second));
  PClassInfo2 info{};
  f.getClassInfo2(second, 0, &info);
  std::printf("class %s \"%s\" by \"%s\", %s, %s, version %s, %s\n", hex_of(info.cid).c_str(), info.name, info.vendor,
              info.category, info.subCategories, info.version, info.sdkVersion);
  release(second);
  release(factory);

  Instance p(module);
  p.c().base.initialize(p.component, nullptr);
  // Walks the four pairs of media type and direction, asking the count for each; a pair without
  // buses prints nothing.
  for (MediaType type : {kAudio, kEvent}) {
    for (BusDirection dir : {kInput, kOutput}) {
      for (int32 k = 0; k < p.c().getBusCount(p.component, type, dir); ++k) {
        BusInfo bus{};
        p.c().getBusInfo(p.component, type, dir, k, &bus);
        std::printf("bus %s %s \"%s\", %d channels\n", type == kAudio ? "audio" : "event",
                    dir == kInput ? "input" : "output", orvane::vst::utf8_of(bus.name, 128).c_str(), bus.channelCount);
      }
    }
  }
  for (int32 k = 0; k < p.e().getParameterCount(p.controller); ++k) {
    ParameterInfo param{};
    p.e().getParameterInfo(p.controller, k, &param);
    // Prints the default next to the value the controller reads now, so a difference between them
    // shows. The hidden flag is tested first: a parameter both hidden and automatable is listed as
    // "hidden".
    std::printf("parameter %u \"%s\", default %g, %d steps, %s, reads %g\n", param.id,
                orvane::vst::utf8_of(param.title, 128).c_str(), param.defaultNormalizedValue, param.stepCount,
                (param.flags & kIsHidden) != 0      ? "hidden"
                : (param.flags & kCanAutomate) != 0 ? "automatable"
                                                    : "plain",
                p.e().getParamNormalized(p.controller, param.id));
  }
  // terminate has to come while the component is still held; p's destructor drops the references
  // only on return.
  p.c().base.terminate(p.component);
  return 0;
}

// The song's notes and controllers as a host sends them: notes as events,
// controllers and pitch bend as the parameters the MIDI mapping names, each
// at its sample frame.
struct Timed {
  // Counted from the start of the song, not of a block; render() turns it into an offset within
  // the block.
  std::int64_t frame;
  bool note;  // else a parameter point
  // Filled only for notes, while `id` and `value` below are filled only for parameter points; the
  // unused half stays zero.
  Event event{};
  ParamID id = 0;
  double value = 0;
};

// Keeps the order of the messages and drops those a host would not pass on. Asks the plug-in for
// its controller mapping, so it needs a live Instance whose mapping interface was found.
std::vector<Timed> timed_song(const Instance& p, const std::vector<orvane_core::midi::ChannelMessage>& messages,
                              double rate) {
  std::vector<Timed> out;
  for (const auto& m : messages) {
    // Rounds to the nearest frame: a message at 0.5 s and 48000 Hz lands on frame 24000.
    const auto frame = static_cast<std::int64_t>(std::llround(m.time * rate));
    // The status byte holds the channel in its low four bits and the kind in the high four: 0x93
    // is a note-on (0x90) on channel 3, counted from 0.
    const auto channel = static_cast<int16>(m.status & 0x0F);
    const int kind = m.status & 0xF0;
    Timed t{frame, true};
    // In MIDI a note-on with velocity 0 means note-off, so it fails this test and falls to the
    // next branch, which takes 0x90 as well as 0x80. A velocity of 100 becomes 100/127, about
    // 0.787.
    if (kind == 0x90 && m.data2 > 0) {
      t.event.type = kNoteOnEvent;
      // The -1 is the note id, meaning none is given, so note-offs are matched by channel and
      // pitch; the note-off below carries the same -1.
      t.event.noteOn = {channel, static_cast<int16>(m.data1), 0.0f, static_cast<float>(m.data2) / 127.0f, 0, -1};
    } else if (kind == 0x80 || kind == 0x90) {
      t.event.type = kNoteOffEvent;
      t.event.noteOff = {channel, static_cast<int16>(m.data1), 0.0f, -1, 0.0f};
    } else if (kind == 0xB0 || kind == 0xE0) {
      const int16 controller = kind == 0xE0 ? kPitchBend : static_cast<int16>(m.data1);
      ParamID id = 0;
      // The plug-in decides, for event bus 0 and this channel, which parameter a controller moves.
      // A controller it does not map is left out of the song altogether and so cannot lengthen the
      // render either.
      if (p.m().getMidiControllerAssignment(p.mapping, 0, channel, controller, &id) != kResultTrue) continue;
      t.note = false;
      t.id = id;
      // Both forms are scaled to 0..1. Pitch bend joins two 7-bit halves, data2 being the upper
      // one: the centre, data2 64 and data1 0, gives 8192/16383, just over 0.5. A plain controller
      // at 127 gives 1.0.
      t.value = kind == 0xE0 ? static_cast<double>(m.data2 << 7 | m.data1) / 16383.0 : m.data2 / 127.0;
    } else {
      // Other kinds, such as program changes and aftertouch, are not sent.
      continue;
    }
    out.push_back(t);
  }
  return out;
}

struct RenderOptions {
  std::string song, out, state_in, state_out;
  double rate = 48000.0;
  int32 block = 512;
  bool mono = false;
};

// Reads and parses the song before the plug-in is made, so a bad file costs nothing more. The
// plug-in then goes through initialize, the optional state, set_up, the blocks and the optional
// saving of its state.
int render(const Module& module, const RenderOptions& o) {
  const auto bytes = orvane_core::read_file(o.song);
  if (!bytes) return fail(o.song + ": " + bytes.error());
  const auto messages = orvane_core::midi::channel_messages(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!messages) return fail(o.song + ": " + messages.error());

  Instance p(module);
  p.c().base.initialize(p.component, nullptr);
  // The state goes in before set_up and before the first block, so the whole song is played with
  // it.
  if (!o.state_in.empty()) {
    const auto state = orvane_core::read_file(o.state_in);
    if (!state) return fail(o.state_in + ": " + state.error());
    Stream s(*state);
    if (p.c().setState(p.component, s.pointer()) != kResultOk)
      return fail(o.state_in + ": the plug-in refused the state");
  }
  if (set_up(p, o.rate, o.block) != kResultOk) return fail("the plug-in refused the set-up");

  const std::vector<Timed> song = timed_song(p, *messages, o.rate);
  // Relies on the messages being in time order, so that the last entry kept is the latest one.
  const std::int64_t last = song.empty() ? 0 : song.back().frame;
  // Two seconds are added after the last event so that notes can ring out. With the last event at
  // frame 24000 and 48000 Hz that makes 120000 frames; an empty song still renders 96000.
  const auto frames = static_cast<std::size_t>(last + static_cast<std::int64_t>(2.0 * o.rate));
  const std::uint16_t channels = o.mono ? 1 : 2;
  auto wav = orvane::files::wav::Writer::create(o.out, channels, static_cast<std::uint32_t>(o.rate), 32,
                                                orvane::files::wav::SampleFormat::Float);
  if (!wav) return fail(o.out + ": " + wav.error());
  // Index of the first entry not yet sent. It lives outside the block loop, so each entry is sent
  // once.
  std::size_t next = 0;
  for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(o.block)) {
    // The last block may be shorter: 120000 frames in blocks of 512 are 234 full blocks and one of
    // 192.
    const auto n = static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(o.block), frames - start));
    EventList events;
    ParameterChanges changes;
    // Takes the entries before the end of this block. With start 512 and n 512, an entry at frame
    // 600 is taken here and gets offset 88, while one at 1024 waits for the next block.
    for (; next < song.size() && song[next].frame < static_cast<std::int64_t>(start) + n; ++next) {
      const Timed& t = song[next];
      // Earlier blocks have already used up the earlier frames, so the difference is negative only
      // for an entry out of time order; it is then placed at the start of the block.
      const auto offset = static_cast<int32>(std::max<std::int64_t>(t.frame - static_cast<std::int64_t>(start), 0));
      if (t.note) {
        Event e = t.event;
        e.sampleOffset = offset;
        events.events.push_back(e);
        continue;
      }
      // Each parameter has one queue per block, so a second point for the same id joins the queue
      // already there, in song order. The queues are held by pointer, which keeps the reference
      // valid.
      auto queue = std::ranges::find_if(changes.queues, [&](const auto& q) { return q->id == t.id; });
      ValueQueue& q = queue != changes.queues.end() ? **queue : changes.add(t.id, {});
      q.points.emplace_back(offset, t.value);
    }
    Block b(n, channels);
    b.run(p, &events, &changes);
    // WAV samples are interleaved by frame, hence the frame loop outside and the channel loop
    // inside: left 0, right 0, left 1, right 1.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      for (const auto& c : b.channels) wav->write(c[i]);
    }
  }
  // A failure here ends the run before any state is saved.
  if (auto done = wav->finish(); !done) return fail(o.out + ": " + done.error());
  // Taken after the last block, so parameter changes made by the song can show in the saved state.
  if (!o.state_out.empty()) {
    Stream s;
    if (p.c().getState(p.component, s.pointer()) != kResultOk) return fail("the plug-in gave no state");
    if (auto written = orvane::files::write_whole(o.state_out, s.bytes); !written)
      return fail(o.state_out + ": " + written.error());
  }
  p.c().base.terminate(p.component);
  return 0;
}

struct ViewOptions {
  double seconds = 5.0;
  // Set together by --size, which is why view() tests the width alone.
  int32 width = 0, height = 0;  // 0: the editor's own size
  bool refuse = false;
  std::string shot;
};

// The window's picture as a binary PPM.
std::vector<unsigned char> picture_of(Display* x, ::Window w, int width, int height) {
  std::vector<unsigned char> rgb;
  XImage* image =
      XGetImage(x, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // An empty result means there is no picture; view() never counts it as a match.
  if (image == nullptr) return rgb;
  for (int y = 0; y < height; ++y) {
    for (int i = 0; i < width; ++i) {
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so a pixel 0x336699
      // is stored as the bytes 33, 66, 99 in hex.
      const unsigned long px = XGetPixel(image, i, y);
      rgb.push_back(static_cast<unsigned char>((px >> 16) & 0xFF));
      rgb.push_back(static_cast<unsigned char>((px >> 8) & 0xFF));
      rgb.push_back(static_cast<unsigned char>(px & 0xFF));
    }
  }
  // Frees the pixel data together with the image structure.
  XDestroyImage(image);
  return rgb;
}

// Plays the host's side of an editor's life: window, frame, attached, onSize, the timed loop, then
// removed and release before the window goes.
int view(const Module& module, const ViewOptions& o) {
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return fail("no X display");
  Instance p(module);
  if (set_up(p, 48000.0, 512) != kResultOk) return fail("the plug-in could not be set up");
  void* v = p.e().createView(p.controller, "editor");
  if (v == nullptr) return fail("the plug-in made no editor");
  const auto& f = fns<IPlugViewFns>(v);
  ViewRect size{};
  f.getSize(v, &size);
  if (o.width > 0) size = {0, 0, o.width, o.height};
  // Right and bottom serve as width and height here and below, which holds for a rectangle
  // starting at 0, 0.
  const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(size.right),
                                              static_cast<unsigned>(size.bottom), 0, 0, 0);
  XStoreName(x, parent, "orvane-vst-host");
  XMapWindow(x, parent);
  // The editor is given only the window's id, not this display connection. The server must
  // therefore have handled the creation before another connection uses that id.
  XSync(x, False);
  EditorFrame frame;
  frame.view = v;
  frame.accepts_resize = !o.refuse;
  // Set before attached, so that the editor already has its frame when it starts up in the window.
  f.setFrame(v, frame.pointer());
  if (f.attached(v, reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID) != kResultOk) {
    // Only the reference is dropped: removed pairs with a successful attached.
    release(v);
    return fail("the editor could not be attached");
  }
  f.onSize(v, &size);
  // How many of the frame's recorded resize requests have been printed, so each is reported once.
  std::size_t told = 0;
  std::vector<unsigned char> last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
  // The clock is looked at between slices of 300 ms, so a run can go past its time by up to a
  // slice: 1 s takes four slices, about 1.2 s. Zero seconds skips the loop.
  while (std::chrono::steady_clock::now() < end) {
    frame.run_for(std::chrono::milliseconds(300));
    for (; told < frame.resizes.size(); ++told) {
      const ViewRect& r = frame.resizes[told];
      std::printf("resizeView %d %d %d %d %s\n", r.left, r.top, r.right, r.bottom, o.refuse ? "refused" : "accepted");
      // Accepting a request includes making the parent window fit; a refused one leaves it as it
      // was.
      if (!o.refuse) XResizeWindow(x, parent, static_cast<unsigned>(r.right), static_cast<unsigned>(r.bottom));
    }
    std::fflush(stdout);
  }
  // The picture once two 300 ms apart agree.
  int status = 0;
  if (!o.shot.empty()) {
    // Asked again because the editor may have been resized during the loop.
    f.getSize(v, &size);
    // Gives up after 20 tries, about 6 s, and then writes the latest picture, so an editor that
    // keeps moving still yields a file. The first try cannot match, as `last` starts empty.
    for (int i = 0; i < 20; ++i) {
      std::vector<unsigned char> now = picture_of(x, parent, size.right, size.bottom);
      if (!now.empty() && now == last) break;
      last = std::move(now);
      frame.run_for(std::chrono::milliseconds(300));
    }
    const std::string header = "P6\n" + std::to_string(size.right) + " " + std::to_string(size.bottom) + "\n255\n";
    // A failed write only sets the status, so the teardown below still runs.
    if (auto written = orvane::files::write_whole(o.shot, header + std::string(last.begin(), last.end())); !written)
      status = fail(o.shot + ": " + written.error());
  }
  // The editor must let go of the parent window while that window still exists.
  f.removed(v);
  release(v);
  XDestroyWindow(x, parent);
  XCloseDisplay(x);
  return status;
}

int usage() {
  std::fprintf(stderr,
               "usage: orvane-vst-host list [--module PATH]\n"
               "       orvane-vst-host render SONG.mid -o OUT.wav [--rate R] [--block N] [--mono]\n"
               "                              [--state-in FILE] [--state-out FILE] [--module PATH]\n"
               "       orvane-vst-host view [--seconds S] [--size WxH] [--refuse-resize] [--shot OUT.ppm]\n"
               "                            [--module PATH]\n");
  return 2;
}

// Accepts the text only if the number uses all of it: "48k" stops at the k and is refused, as is
// "512.5" for an integer. `out` may have been changed by then, so callers must not use it after
// false.
template <class Number>
bool number_of(std::string_view text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string module_path = ORVANE_VST_MODULE;
  RenderOptions o;
  const bool rendering = args[0] == "render";
  const bool viewing = args[0] == "view";
  ViewOptions vo;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Every option with a value tests this before its ++i, so an option standing last without its
    // value falls through to usage().
    const bool more = i + 1 < args.size();
    if (args[i] == "--module" && more) {
      module_path = args[++i];
    } else if (rendering && args[i] == "-o" && more) {
      o.out = args[++i];
    } else if (rendering && args[i] == "--rate" && more) {
      // Written as a negated range so that "nan", which from_chars accepts for a double, is
      // refused too; the same goes for --seconds.
      if (!number_of(args[++i], o.rate) || !(o.rate >= 8000.0 && o.rate <= 768000.0)) return usage();
    } else if (rendering && args[i] == "--block" && more) {
      if (!number_of(args[++i], o.block) || o.block < 1) return usage();
    } else if (rendering && args[i] == "--mono") {
      o.mono = true;
    } else if (rendering && args[i] == "--state-in" && more) {
      o.state_in = args[++i];
    } else if (rendering && args[i] == "--state-out" && more) {
      o.state_out = args[++i];
    } else if (viewing && args[i] == "--seconds" && more) {
      if (!number_of(args[++i], vo.seconds) || !(vo.seconds >= 0.0 && vo.seconds <= 3600.0)) return usage();
    } else if (viewing && args[i] == "--size" && more) {
      // "1200x704" splits at index 4 into 1200 and 704. With a second x the height would not parse
      // as a whole number, and the size is refused.
      const std::string_view size = args[++i];
      const auto at = size.find('x');
      if (at == std::string_view::npos || !number_of(size.substr(0, at), vo.width) ||
          !number_of(size.substr(at + 1), vo.height) || vo.width < 1 || vo.height < 1 || vo.width > 8192 ||
          vo.height > 8192)
        return usage();
    } else if (viewing && args[i] == "--refuse-resize") {
      vo.refuse = true;
    } else if (viewing && args[i] == "--shot" && more) {
      vo.shot = args[++i];
    } else if (rendering && o.song.empty() && !args[i].starts_with("-")) {
      // One bare argument is taken as the song; a second one ends in usage().
      o.song = args[i];
    } else {
      return usage();
    }
  }
  if (rendering && (o.song.empty() || o.out.empty())) return usage();
  try {
    // Declared outside the commands, so each command's Instance is released before the module is
    // unloaded. Both constructors throw on failure, which the catch below turns into exit status
    // 1.
    Module module(module_path.c_str());
    if (args[0] == "list") return list(module);
    if (rendering) return render(module, o);
    if (viewing) return view(module, vo);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane-vst-host: %s\n", e.what());
    return 1;
  }
  return usage();
}
