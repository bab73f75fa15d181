#pragma once
// The host's objects the plug-in reads in its process and state calls: a
// memory stream whose reads and writes can be held to pieces of a chosen
// size, an event list, and parameter changes with their value queues. Each
// is a plain record whose first field is its function table, so the record's
// address is the interface pointer; their counts are kept but never free
// them (the test owns them).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vst3/interfaces.hpp"

namespace orvane::vst::test {

using namespace vst3;

template <class Self>
struct Counted {
  static Self* self(void* p) { return static_cast<Self*>(p); }
  static tresult qi(void* p, const char*, void** obj) {
    ++self(p)->count;
    *obj = p;
    return kResultOk;
  }
  static uint32 add(void* p) { return static_cast<uint32>(++self(p)->count); }
  static uint32 drop(void* p) { return static_cast<uint32>(--self(p)->count); }
  static constexpr FUnknownFns unknown{&qi, &add, &drop};
};

// The state stream: reads hand out at most `read_piece` bytes a call (0: as
// many as asked), writes take at most `write_piece` (0: all); `write_zero`
// makes every write report 0 bytes, `write_fails` answer kResultFalse, and
// `endless` makes reads never reach an end (the bytes all '{').
struct Stream : Counted<Stream> {
  const IBStreamFns* table = &fns_table;
  std::atomic<int> count{1};
  std::string bytes;
  std::size_t at = 0;
  int32 read_piece = 0;
  int32 write_piece = 0;
  bool write_zero = false;
  bool write_fails = false;
  bool endless = false;
  std::vector<int32> reads;   // the count each read handed out
  std::vector<int32> writes;  // the count each write took

  static tresult read(void* p, void* buffer, int32 asked, int32* got) {
    Stream& s = *self(p);
    std::size_t n = asked < 0 ? 0 : static_cast<std::size_t>(asked);
    if (s.read_piece > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(s.read_piece));
    if (s.endless) {
      std::memset(buffer, '{', n);
    } else {
      n = std::min(n, s.bytes.size() - s.at);
      std::memcpy(buffer, s.bytes.data() + s.at, n);
      s.at += n;
    }
    if (got != nullptr) *got = static_cast<int32>(n);
    s.reads.push_back(static_cast<int32>(n));
    return kResultOk;
  }
  static tresult write(void* p, void* buffer, int32 asked, int32* put) {
    Stream& s = *self(p);
    if (s.write_fails) return kResultFalse;
    std::size_t n = s.write_zero || asked < 0 ? 0 : static_cast<std::size_t>(asked);
    if (s.write_piece > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(s.write_piece));
    s.bytes.append(static_cast<const char*>(buffer), n);
    if (put != nullptr) *put = static_cast<int32>(n);
    s.writes.push_back(static_cast<int32>(n));
    return kResultOk;
  }
  static tresult seek(void* p, int64 pos, int32 mode, int64* result) {
    Stream& s = *self(p);
    const int64 base = mode == kIBSeekCur ? static_cast<int64>(s.at) : mode == kIBSeekEnd ? std::ssize(s.bytes) : 0;
    s.at = static_cast<std::size_t>(std::clamp<int64>(base + pos, 0, std::ssize(s.bytes)));
    if (result != nullptr) *result = static_cast<int64>(s.at);
    return kResultOk;
  }
  static tresult tell(void* p, int64* pos) {
    if (pos != nullptr) *pos = static_cast<int64>(self(p)->at);
    return kResultOk;
  }
  static constexpr IBStreamFns fns_table{unknown, &read, &write, &seek, &tell};

  Stream() = default;
  explicit Stream(std::string text) : bytes(std::move(text)) {}
  void* pointer() { return this; }
};

// The block's events, in list order; `refused` lists indices whose getEvent
// answers kResultFalse.
struct EventList : Counted<EventList> {
  const IEventListFns* table = &fns_table;
  std::atomic<int> count{1};
  std::vector<Event> events;
  std::vector<int32> refused;

  static int32 get_count(void* p) { return static_cast<int32>(self(p)->events.size()); }
  static tresult get(void* p, int32 index, Event* e) {
    EventList& l = *self(p);
    if (index < 0 || index >= std::ssize(l.events) || e == nullptr ||
        std::ranges::find(l.refused, index) != l.refused.end())
      return kResultFalse;
    *e = l.events[static_cast<std::size_t>(index)];
    return kResultOk;
  }
  static tresult add_event(void* p, Event* e) {
    self(p)->events.push_back(*e);
    return kResultOk;
  }
  static constexpr IEventListFns fns_table{unknown, &get_count, &get, &add_event};

  void* pointer() { return this; }
  void note_on(int32 offset, int16 channel, int16 pitch, float velocity) {
    Event e{};
    e.sampleOffset = offset;
    e.type = kNoteOnEvent;
    e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
    events.push_back(e);
  }
  void note_off(int32 offset, int16 channel, int16 pitch) {
    Event e{};
    e.sampleOffset = offset;
    e.type = kNoteOffEvent;
    e.noteOff = {channel, pitch, 0.0f, -1, 0.0f};
    events.push_back(e);
  }
};

// One parameter's points in the block.
struct ValueQueue : Counted<ValueQueue> {
  const IParamValueQueueFns* table = &fns_table;
  std::atomic<int> count{1};
  ParamID id = 0;
  std::vector<std::pair<int32, double>> points;

  static ParamID get_id(void* p) { return self(p)->id; }
  static int32 get_count(void* p) { return static_cast<int32>(self(p)->points.size()); }
  static tresult get_point(void* p, int32 index, int32* offset, ParamValue* value) {
    ValueQueue& q = *self(p);
    if (index < 0 || index >= std::ssize(q.points)) return kResultFalse;
    if (offset != nullptr) *offset = q.points[static_cast<std::size_t>(index)].first;
    if (value != nullptr) *value = q.points[static_cast<std::size_t>(index)].second;
    return kResultOk;
  }
  static tresult add_point(void* p, int32 offset, ParamValue value, int32* index) {
    ValueQueue& q = *self(p);
    q.points.emplace_back(offset, value);
    if (index != nullptr) *index = static_cast<int32>(q.points.size() - 1);
    return kResultOk;
  }
  static constexpr IParamValueQueueFns fns_table{unknown, &get_id, &get_count, &get_point, &add_point};
};

// The block's parameter changes, queue by queue; a null entry stands for a
// queue the host could not give.
struct ParameterChanges : Counted<ParameterChanges> {
  const IParameterChangesFns* table = &fns_table;
  std::atomic<int> count{1};
  std::vector<std::unique_ptr<ValueQueue>> queues;

  static int32 get_count(void* p) { return static_cast<int32>(self(p)->queues.size()); }
  static void* get_data(void* p, int32 index) {
    ParameterChanges& c = *self(p);
    if (index < 0 || index >= std::ssize(c.queues)) return nullptr;
    return c.queues[static_cast<std::size_t>(index)].get();
  }
  static void* add_data(void* p, const ParamID* id, int32* index) {
    ParameterChanges& c = *self(p);
    auto& q = c.queues.emplace_back(std::make_unique<ValueQueue>());
    q->id = *id;
    if (index != nullptr) *index = static_cast<int32>(c.queues.size() - 1);
    return q.get();
  }
  static constexpr IParameterChangesFns fns_table{unknown, &get_count, &get_data, &add_data};

  void* pointer() { return this; }
  // A queue of the parameter with its points (offset, value).
  ValueQueue& add(ParamID id, std::vector<std::pair<int32, double>> points) {
    auto& q = queues.emplace_back(std::make_unique<ValueQueue>());
    q->id = id;
    q->points = std::move(points);
    return *q;
  }
  void add_null() { queues.emplace_back(nullptr); }
  void clear() { queues.clear(); }
};

}  // namespace orvane::vst::test
