// The machine's MIDI ports: the ALSA sequencer's through RtMidi where
// /dev/snd/seq opens, then JACK's where a server runs (inputs through RtMidi,
// outputs through our own client, see jack_midi_out.hpp). The program never
// starts a JACK server, and RtMidi prints nothing: its errors come back as
// texts.
#include "platform/midi_ports.hpp"

#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include "platform/jack_midi_out.hpp"

namespace orvane::platform {

namespace {

// RtMidi reports through this instead of printing; the last error is kept
// as the reason an open failed.
void keep_error(RtMidiError::Type, const std::string& text, void* user) { *static_cast<std::string*>(user) = text; }

bool sequencer_opens() {
  const int fd = ::open("/dev/snd/seq", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct Entry {
  RtMidi::Api api;
  unsigned int index;
  std::string name;
};

// A client of one API, quiet; none when RtMidi refuses to make one.
template <class Client>
std::unique_ptr<Client> make_client(RtMidi::Api api, const std::string& name, std::string& error) {
  try {
    auto client = std::make_unique<Client>(api, name);
    client->setErrorCallback(keep_error, &error);
    return client;
  } catch (const RtMidiError& e) {
    error = e.getMessage();
    return nullptr;
  }
}

std::unique_ptr<RtMidiIn> input_client(RtMidi::Api api, std::string& error) {
  return make_client<RtMidiIn>(api, "orvane-in", error);
}

// RtMidi's JACK client reports a missing server from its constructor, before
// an error callback can be set; so JACK is asked only where a server runs.
template <class Client>
std::vector<Entry> list_ports(bool with_jack) {
  std::vector<Entry> entries;
  std::vector<RtMidi::Api> apis;
  if (sequencer_opens()) apis.push_back(RtMidi::LINUX_ALSA);
  if (with_jack && jack_midi::server_runs()) apis.push_back(RtMidi::UNIX_JACK);
  for (const auto api : apis) {
    std::string error;
    auto client = make_client<Client>(api, "orvane-list", error);
    if (!client) continue;
    const unsigned int count = client->getPortCount();
    for (unsigned int i = 0; i < count; ++i) {
      auto name = client->getPortName(i);
      if (!name.empty()) entries.push_back({api, i, std::move(name)});
    }
  }
  return entries;
}

std::vector<Entry> list_inputs() { return list_ports<RtMidiIn>(true); }

std::vector<Entry> list_outputs() {
  auto entries = list_ports<RtMidiOut>(false);
  unsigned int index = 0;
  for (auto& name : jack_midi::inputs()) entries.push_back({RtMidi::UNIX_JACK, index++, std::move(name)});
  return entries;
}

class RtOut final : public Port {
 public:
  RtOut(std::unique_ptr<RtMidiOut> client, std::unique_ptr<std::string> error)
      : error_(std::move(error)), client_(std::move(client)) {}
  ~RtOut() override { client_->closePort(); }
  bool send_raw(std::span<const std::uint8_t> message) override {
    if (message.empty()) return false;
    error_->clear();
    client_->sendMessage(message.data(), message.size());
    return error_->empty();
  }

 private:
  std::unique_ptr<std::string> error_;
  std::unique_ptr<RtMidiOut> client_;
};

class RtIn final : public MidiIn {
 public:
  RtIn(std::unique_ptr<RtMidiIn> client, std::unique_ptr<std::string> error, MidiCallback callback)
      : error_(std::move(error)), callback_(std::move(callback)), client_(std::move(client)) {}
  ~RtIn() override {
    client_->cancelCallback();
    client_->closePort();
  }
  RtMidiIn& client() { return *client_; }
  static void deliver(double, std::vector<unsigned char>* message, void* user) {
    (*static_cast<MidiCallback*>(user))(std::span<const std::uint8_t>(message->data(), message->size()));
  }
  MidiCallback* callback() { return &callback_; }

 private:
  std::unique_ptr<std::string> error_;
  MidiCallback callback_;
  std::unique_ptr<RtMidiIn> client_;
};

class RtMidiSystem final : public MidiSystem {
 public:
  std::vector<std::string> inputs() override {
    std::vector<std::string> names;
    for (auto& e : list_inputs()) names.push_back(std::move(e.name));
    return names;
  }

  std::expected<std::unique_ptr<MidiIn>, std::string> open_input(std::size_t index, const std::string& name,
                                                                 MidiCallback callback) override {
    const auto entries = list_inputs();
    if (index >= entries.size() || entries[index].name != name) return std::unexpected(std::string("invalid port"));
    const auto& entry = entries[index];
    auto error = std::make_unique<std::string>();
    auto client = input_client(entry.api, *error);
    if (!client) return std::unexpected(*error);
    if (entry.index >= client->getPortCount() || client->getPortName(entry.index) != name) {
      return std::unexpected(std::string("invalid port"));
    }
    // Everything is passed: thru sends SysEx and system messages on whole;
    // the parser drops what the engine has no use for.
    client->ignoreTypes(false, false, false);
    std::string* reason = error.get();
    reason->clear();
    auto in = std::make_unique<RtIn>(std::move(client), std::move(error), std::move(callback));
    in->client().setCallback(&RtIn::deliver, in->callback());
    in->client().openPort(entry.index, "input");
    if (!in->client().isPortOpen()) {
      return std::unexpected(reason->empty() ? std::string("could not open the port") : *reason);
    }
    return in;
  }

  std::vector<std::string> outputs() override {
    std::vector<std::string> names;
    for (auto& e : list_outputs()) names.push_back(std::move(e.name));
    return names;
  }

  std::expected<std::unique_ptr<Port>, std::string> open_output(std::size_t index, const std::string& name,
                                                                const std::string& client_name) override {
    const auto entries = list_outputs();
    if (index >= entries.size() || entries[index].name != name) return std::unexpected(std::string("invalid port"));
    const auto& entry = entries[index];
    if (entry.api == RtMidi::UNIX_JACK) return jack_midi::open_output(name, client_name);
    auto error = std::make_unique<std::string>();
    auto client = make_client<RtMidiOut>(entry.api, client_name, *error);
    if (!client) return std::unexpected(*error);
    if (entry.index >= client->getPortCount() || client->getPortName(entry.index) != name) {
      return std::unexpected(std::string("invalid port"));
    }
    error->clear();
    client->openPort(entry.index, "output");
    if (!client->isPortOpen()) return std::unexpected(error->empty() ? std::string("could not open the port") : *error);
    return std::make_unique<RtOut>(std::move(client), std::move(error));
  }
};

}  // namespace

std::shared_ptr<MidiSystem> machine_midi() { return std::make_shared<RtMidiSystem>(); }

}  // namespace orvane::platform
