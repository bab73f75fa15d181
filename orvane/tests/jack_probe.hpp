#pragma once
// A JACK client of a test's own on the server's one timeline: a MIDI output
// that plays notes at frames the test chooses, and two audio inputs that
// record what reaches them, frame by frame, from the moment the notes are
// asked for. Everything it measures is in JACK's frame time, so a note's
// frame and the frame its sound arrives at compare directly, whatever the
// wall clock did in between.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

class JackProbe {
 public:
  struct Note {
    std::uint64_t on = 0;   // frames after the start
    std::uint64_t off = 0;  // frames after the start
    std::uint8_t key = 60, velocity = 100;
  };

  // `record` frames are kept from the start on.
  JackProbe(const std::string& name, std::size_t record) : left_(record), right_(record) {
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client_) return;
    keys_ = jack_port_register(client_, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackProbe::process, this);
    ok_ = keys_ && in_[0] && in_[1] && jack_activate(client_) == 0;
  }
  JackProbe(const JackProbe&) = delete;
  JackProbe& operator=(const JackProbe&) = delete;
  ~JackProbe() {
    if (client_) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }

  bool ok() const { return ok_; }
  std::string client_name() const { return client_ ? jack_get_client_name(client_) : ""; }
  // Something listens to the keys / plays into the first input.
  bool keys_heard() const { return ok_ && jack_port_connected(keys_) > 0; }
  bool fed() const { return ok_ && jack_port_connected(in_[0]) > 0; }

  // Starts the clock of `notes` (and of the recording) at the first cycle to
  // come. The notes must be given before the start and never change after.
  void start(std::vector<Note> notes) {
    notes_ = std::move(notes);
    std::ranges::sort(notes_, {}, &Note::on);
    asked_.store(true, std::memory_order_release);
  }
  bool finished(std::uint64_t frames) const {
    return recorded_.load(std::memory_order_acquire) >= std::min<std::uint64_t>(frames, left_.size());
  }
  // The first frame of the last run of cycles in which the first input had
  // a feed, counted from the start; none yet.
  std::optional<std::uint64_t> fed_since() const {
    const std::uint64_t at = fed_since_.load(std::memory_order_acquire);
    return at == kNever ? std::nullopt : std::optional<std::uint64_t>(at);
  }
  // The last frame holding sound (any sample not 0), or none.
  std::optional<std::uint64_t> last_sound() const {
    for (std::uint64_t i = recorded_.load(); i-- > 0;)
      if (left_[i] != 0.0f || right_[i] != 0.0f) return i;
    return std::nullopt;
  }

  // The first frame at or after `from` where either side reaches `level`
  // (absolute), or none within `within` frames.
  std::optional<std::uint64_t> onset(std::uint64_t from, float level, std::uint64_t within) const {
    const std::uint64_t end = std::min<std::uint64_t>({from + within, left_.size(), recorded_.load()});
    for (std::uint64_t i = from; i < end; ++i)
      if (std::fabs(left_[i]) >= level || std::fabs(right_[i]) >= level) return i - from;
    return std::nullopt;
  }
  // Runs of at least `least` frames where both sides are exactly 0, within
  // [from, to): where and how long.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> silent_runs(std::uint64_t from, std::uint64_t to,
                                                                   std::uint64_t least) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    to = std::min<std::uint64_t>({to, left_.size(), recorded_.load()});
    std::uint64_t start = from;
    for (std::uint64_t i = from; i <= to; ++i) {
      const bool quiet = i < to && left_[i] == 0.0f && right_[i] == 0.0f;
      if (quiet) continue;
      if (i - start >= least) runs.emplace_back(start, i - start);
      start = i + 1;
    }
    return runs;
  }
  float peak(std::uint64_t from, std::uint64_t to) const {
    float p = 0.0f;
    to = std::min<std::uint64_t>({to, left_.size(), recorded_.load()});
    for (std::uint64_t i = from; i < to; ++i) p = std::max({p, std::fabs(left_[i]), std::fabs(right_[i])});
    return p;
  }

 private:
  static int process(jack_nframes_t n, void* arg) { return static_cast<JackProbe*>(arg)->cycle(n); }

  int cycle(jack_nframes_t n) {
    void* midi = jack_port_get_buffer(keys_, n);
    jack_midi_clear_buffer(midi);
    if (!started_) {
      if (!asked_.load(std::memory_order_acquire)) return 0;
      started_ = true;
    }
    const std::uint64_t at = position_;
    // Notes whose frames fall in this cycle, at their offsets within it;
    // on before off where both land on one frame.
    struct Due {
      std::uint64_t frame;
      std::uint8_t bytes[3];
    };
    Due due[16];
    std::size_t count = 0;
    for (const Note& note : notes_) {
      if (count + 2 > std::size(due)) break;
      if (note.on >= at && note.on < at + n) due[count++] = {note.on, {0x90, note.key, note.velocity}};
      if (note.off >= at && note.off < at + n) due[count++] = {note.off, {0x80, note.key, 0}};
    }
    std::sort(due, due + count, [](const Due& a, const Due& b) { return a.frame < b.frame; });
    for (std::size_t i = 0; i < count; ++i)
      jack_midi_event_write(midi, static_cast<jack_nframes_t>(due[i].frame - at), due[i].bytes, 3);

    const auto* l = static_cast<const float*>(jack_port_get_buffer(in_[0], n));
    const auto* r = static_cast<const float*>(jack_port_get_buffer(in_[1], n));
    for (jack_nframes_t i = 0; i < n && at + i < left_.size(); ++i) {
      left_[at + i] = l[i];
      right_[at + i] = r[i];
    }
    const bool fed_now = jack_port_connected(in_[0]) > 0;
    if (fed_now && !was_fed_) fed_since_.store(at, std::memory_order_release);
    was_fed_ = fed_now;
    position_ += n;
    recorded_.store(std::min<std::uint64_t>(position_, left_.size()), std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* keys_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  bool ok_ = false;
  std::vector<Note> notes_;
  std::atomic<bool> asked_{false};
  bool started_ = false;        // the process thread's own
  std::uint64_t position_ = 0;  // frames since the start, the process thread's own
  std::atomic<std::uint64_t> recorded_{0};
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  std::atomic<std::uint64_t> fed_since_{kNever};
  bool was_fed_ = false;  // the process thread's own
  std::vector<float> left_, right_;
};

}  // namespace orvane::test
