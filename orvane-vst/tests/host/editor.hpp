#pragma once
// The host's side of an editor on Linux: the frame a view is given, which is
// also the run loop its window is timed and woken by (poll over the
// registered descriptors, with the timers' deadlines), answering resizeView
// as a test asks and recording what it was asked.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "host/module.hpp"

namespace orvane::vst::test {

struct EditorFrame {
  // The two interface pointers the plug-in is given, and the frame they are
  // of.
  struct Faces {
    const IPlugFrameFns* frame_table;
    const IRunLoopFns* loop_table;
    EditorFrame* owner;
  } faces;
  std::atomic<int> count{1};

  struct Timer {
    void* handler;
    std::chrono::milliseconds every;
    std::chrono::steady_clock::time_point next;
  };
  struct Watch {
    void* handler;
    int fd;
  };
  std::vector<Timer> timers;
  std::vector<Watch> watches;
  bool offers_loop = true;
  bool accepts_resize = true;
  void* view = nullptr;               // the view resizeView's onSize goes to when accepted
  std::vector<ViewRect> resizes;      // every resizeView asked
  std::function<void()> before_call;  // runs before every call into the plug-in's run-loop handlers
  std::function<void()> after_call;   // and after

  static EditorFrame* of_frame(void* p) { return reinterpret_cast<Faces*>(p)->owner; }
  static EditorFrame* of_loop(void* p) {
    return reinterpret_cast<Faces*>(static_cast<char*>(p) - offsetof(Faces, loop_table))->owner;
  }
  template <bool Loop>
  static EditorFrame* of(void* p) {
    return Loop ? of_loop(p) : of_frame(p);
  }
  template <bool Loop>
  static tresult qi(void* p, const char* iid, void** obj) {
    EditorFrame* f = of<Loop>(p);
    if (std::memcmp(iid, id(IPlugFrame_iid), 16) == 0 || std::memcmp(iid, id(FUnknown_iid), 16) == 0) {
      ++f->count;
      *obj = &f->faces.frame_table;
      return kResultOk;
    }
    if (f->offers_loop && std::memcmp(iid, id(IRunLoop_iid), 16) == 0) {
      ++f->count;
      *obj = &f->faces.loop_table;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  template <bool Loop>
  static uint32 add(void* p) {
    return static_cast<uint32>(++of<Loop>(p)->count);
  }
  template <bool Loop>
  static uint32 drop(void* p) {
    return static_cast<uint32>(--of<Loop>(p)->count);
  }
  static tresult resize_view(void* p, void* v, ViewRect* rect) {
    EditorFrame* f = of_frame(p);
    f->resizes.push_back(*rect);
    if (!f->accepts_resize) return kResultFalse;
    // As hosts do: the view is told its new size.
    fns<IPlugViewFns>(v).onSize(v, rect);
    return kResultOk;
  }
  static tresult register_event_handler(void* p, void* handler, int fd) {
    fns<FUnknownFns>(handler).addRef(handler);
    of_loop(p)->watches.push_back({handler, fd});
    return kResultOk;
  }
  // Drops the handler's entries from a list, with the references taken.
  template <class Entry>
  static tresult forget(std::vector<Entry>& list, void* handler) {
    std::erase_if(list, [&](const Entry& e) {
      if (e.handler != handler) return false;
      fns<FUnknownFns>(handler).release(handler);
      return true;
    });
    return kResultOk;
  }
  static tresult unregister_event_handler(void* p, void* handler) { return forget(of_loop(p)->watches, handler); }
  static tresult register_timer(void* p, void* handler, uint64 ms) {
    fns<FUnknownFns>(handler).addRef(handler);
    const std::chrono::milliseconds every(static_cast<long>(ms));
    of_loop(p)->timers.push_back({handler, every, std::chrono::steady_clock::now() + every});
    return kResultOk;
  }
  static tresult unregister_timer(void* p, void* handler) { return forget(of_loop(p)->timers, handler); }
  static constexpr IPlugFrameFns frame_fns{{&qi<false>, &add<false>, &drop<false>}, &resize_view};
  static constexpr IRunLoopFns loop_fns{{&qi<true>, &add<true>, &drop<true>},
                                        &register_event_handler,
                                        &unregister_event_handler,
                                        &register_timer,
                                        &unregister_timer};

  EditorFrame() : faces{&frame_fns, &loop_fns, this} {}
  EditorFrame(const EditorFrame&) = delete;
  EditorFrame& operator=(const EditorFrame&) = delete;
  void* pointer() { return &faces.frame_table; }

  // Runs the loop for the span: each descriptor that can be read wakes its
  // handler, each timer due calls its handler.
  void run_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return;
      auto wake = end;
      for (const auto& t : timers) wake = std::min(wake, t.next);
      std::vector<pollfd> fds;
      for (const auto& w : watches) fds.push_back({w.fd, POLLIN, 0});
      // Rounded up: a loop woken early would spin until the deadline.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait, 0)));
      // The handlers may register or unregister: work on copies.
      if (ready > 0) {
        const auto watching = watches;
        for (std::size_t i = 0; i < fds.size() && i < watching.size(); ++i) {
          if ((fds[i].revents & POLLIN) == 0) continue;
          call([&] { fns<IEventHandlerFns>(watching[i].handler).onFDIsSet(watching[i].handler, watching[i].fd); });
        }
      }
      const auto after = std::chrono::steady_clock::now();
      for (auto& t : timers) {
        if (t.next > after) continue;
        t.next = after + t.every;
        void* h = t.handler;
        call([&] { fns<ITimerHandlerFns>(h).onTimer(h); });
        break;  // the list may have changed
      }
    }
  }
  template <class Fn>
  void call(Fn&& fn) {
    if (before_call) before_call();
    fn();
    if (after_call) after_call();
  }
};

}  // namespace orvane::vst::test
