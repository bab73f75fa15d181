#include "platform/jack_midi_out.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace orvane::platform::jack_midi {

namespace {

void say_nothing(const char*) {}

// JACK prints to the terminal unless told otherwise; the program reports
// its own errors.
void quiet() {
  jack_set_error_function(say_nothing);
  jack_set_info_function(say_nothing);
}

// The queue holds a message's length (two bytes) followed by its bytes; a
// SysEx message passed through whole may be long.
constexpr std::size_t kQueueBytes = 16384;
constexpr std::size_t kLongest = 4096;
constexpr std::size_t kHead = sizeof(std::uint16_t);
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr auto kConnectLimit = std::chrono::seconds(1);

class JackOut final : public Port {
 public:
  static std::expected<std::unique_ptr<Port>, std::string> open(const std::string& name, const std::string& client) {
    quiet();
    auto out = std::unique_ptr<JackOut>(new JackOut());
    jack_status_t status{};
    out->client_ = jack_client_open(client.c_str(), JackNoStartServer, &status);
    if (out->client_ == nullptr) return std::unexpected(std::string("the JACK server is not running"));
    out->queue_ = jack_ringbuffer_create(kQueueBytes);
    if (out->queue_ == nullptr) return std::unexpected(std::string("out of memory"));
    out->port_ = jack_port_register(out->client_, "output", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (out->port_ == nullptr) return std::unexpected(std::string("JACK refused a new port"));
    jack_set_process_callback(out->client_, &JackOut::process, out.get());
    jack_on_shutdown(out->client_, &JackOut::shut_down, out.get());
    if (jack_activate(out->client_) != 0) return std::unexpected(std::string("JACK refused to start the client"));
    out->active_ = true;
    const int linked = jack_connect(out->client_, jack_port_name(out->port_), name.c_str());
    if (linked != 0 && linked != EEXIST) return std::unexpected("could not connect to " + name);
    // A connection takes effect with the server's next graph, and what a
    // cycle hands out before then goes nowhere: the port is handed over
    // once the graph shows the connection (a second at most).
    const auto until = std::chrono::steady_clock::now() + kConnectLimit;
    while (jack_port_connected(out->port_) == 0 && !out->gone_.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return out;
  }

  ~JackOut() override {
    if (active_) {
      // Queued messages go out on the next cycles; then one more cycle
      // passes so the last ones have been handed to the server.
      const auto until = std::chrono::steady_clock::now() + kDrainLimit;
      const auto waited = [&] { return gone_.load() || std::chrono::steady_clock::now() >= until; };
      while (!waited() && jack_ringbuffer_read_space(queue_) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto seen = cycles_.load();
      while (!waited() && cycles_.load() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Returns once no cycle runs the callback, nor will again.
      jack_deactivate(client_);
    }
    if (client_ != nullptr) {
      if (port_ != nullptr) jack_port_unregister(client_, port_);
      jack_client_close(client_);
    }
    if (queue_ != nullptr) jack_ringbuffer_free(queue_);
  }

  bool send_raw(std::span<const std::uint8_t> message) override {
    if (message.empty() || message.size() > kLongest || gone_.load()) return false;
    // The queue takes one writer at a time; callers may be several threads.
    const std::lock_guard lock(writing_);
    if (jack_ringbuffer_write_space(queue_) < message.size() + kHead) return false;
    const auto length = static_cast<std::uint16_t>(message.size());
    char bytes[kLongest + kHead];
    std::memcpy(bytes, &length, kHead);
    std::memcpy(bytes + kHead, message.data(), message.size());
    // One write: the callback sees the length and bytes together or not at all.
    jack_ringbuffer_write(queue_, bytes, message.size() + kHead);
    return true;
  }

 private:
  JackOut() = default;

  static int process(jack_nframes_t frames, void* self_pointer) {
    auto& self = *static_cast<JackOut*>(self_pointer);
    void* buffer = jack_port_get_buffer(self.port_, frames);
    if (buffer != nullptr) {
      jack_midi_clear_buffer(buffer);
      for (;;) {
        std::uint16_t length = 0;
        if (jack_ringbuffer_peek(self.queue_, reinterpret_cast<char*>(&length), kHead) != kHead) break;
        if (jack_ringbuffer_read_space(self.queue_) < std::size_t{length} + kHead) break;
        // A full cycle keeps the rest for the next one.
        jack_midi_data_t* room = jack_midi_event_reserve(buffer, 0, length);
        if (room == nullptr) break;
        jack_ringbuffer_read_advance(self.queue_, kHead);
        jack_ringbuffer_read(self.queue_, reinterpret_cast<char*>(room), length);
      }
    }
    self.cycles_.fetch_add(1);
    return 0;
  }

  static void shut_down(void* self_pointer) { static_cast<JackOut*>(self_pointer)->gone_.store(true); }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* queue_ = nullptr;
  bool active_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> cycles_{0};
  std::mutex writing_;
};

}  // namespace

bool server_runs() {
  quiet();
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("orvane-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

std::vector<std::string> inputs() {
  quiet();
  std::vector<std::string> names;
  jack_status_t status{};
  // Never activated: a listing client runs no callback.
  jack_client_t* client = jack_client_open("orvane-list", JackNoStartServer, &status);
  if (client == nullptr) return names;
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(static_cast<void*>(ports));
  }
  jack_client_close(client);
  return names;
}

std::expected<std::unique_ptr<Port>, std::string> open_output(const std::string& name, const std::string& client) {
  return JackOut::open(name, client);
}

}  // namespace orvane::platform::jack_midi
