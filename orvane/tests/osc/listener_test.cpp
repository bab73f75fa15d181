// The listener without its thread: datagrams handed to it from real sockets
// of this test, and what it makes of them: ask records, refused renders and
// their answers, notes routed to the live output, bundle times; and the
// small readers it leans on (socket owners, tenths, time ahead).
#include "osc/listener.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osc/arg_print.hpp"
#include "osc/asks.hpp"
#include "osc/limiting.hpp"
#include "osc/sender_owner.hpp"
#include "temp_folder.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;
using orvane_core::EventKind;
using orvane_core::TimedEvent;
using osc::Arg;

// A listener on channels of the test's own, with a server socket (for
// pong) and a sender socket that stays open (so its owner can be found, and
// answers reach it).
struct Rig {
  // The listener gets the sending end of every channel and the rig keeps the receiving end, so a
  // test reads back with try_recv whatever the listener passed on.
  Rig() {
    auto [events_tx, events_rx] = player::make_mpsc<TimedEvent>();
    auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
    events = std::move(events_rx);
    commands = std::move(commands_rx);
    osc::AskSenders asks;
    std::tie(asks.video, video) = player::make_mpsc<osc::VideoAsk>();
    std::tie(asks.render, render) = player::make_mpsc<osc::RenderAsk>();
    std::tie(asks.preset, preset) = player::make_mpsc<osc::PresetAsk>();
    std::tie(asks.channels, channels) = player::make_mpsc<osc::ChannelsAsk>();
    std::tie(asks.space, space) = player::make_mpsc<osc::SpaceAsk>();
    // Port 0 lets the kernel pick a free port. The socket must be bound before the next line,
    // which reads that port into the sender address.
    sender = std::move(*osc::UdpSocket::bind_loopback(0));
    from = {0x7F000001, *sender.local_port()};
    // shared, clock, out and velocity are shared pointers, so a test can change them after this
    // and the listener sees the change. The 256 is what the listener adds to the clock's position
    // when it stamps a note.
    listener = std::make_unique<osc::Listener>(
        osc::ListenerState{std::move(events_tx), std::move(commands_tx), std::move(asks), shared,
                           std::move(*osc::UdpSocket::bind_loopback(0)), clock, 256, out, velocity, "Cantiva"});
  }

  // Hands the bytes straight to the listener on the calling thread, without the network, so a test
  // may look at the channels and counters as soon as this returns.
  void send(const std::string& address, const std::vector<Arg>& args) {
    const auto bytes = osc::encode(address, args);
    listener->datagram(bytes, from);
  }

  // The next datagram that reached the sender socket, decoded (waits up to
  // a second).
  std::vector<osc::Message> answer() {
    pollfd p{sender.fd(), POLLIN, 0};
    // A missing answer gives an empty list after one second, so a caller that checks the size
    // fails instead of hanging.
    if (::poll(&p, 1, 1000) <= 0) return {};
    std::vector<std::uint8_t> buf(65536);
    const ssize_t n = ::recv(sender.fd(), buf.data(), buf.size(), 0);
    osc::MessageList list;
    // recv returns -1 on failure; without the max that would turn into a huge span length.
    osc::element({buf.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))}, std::nullopt, list, 0);
    return list.to_vector();
  }

  std::vector<TimedEvent> drain() {
    std::vector<TimedEvent> got;
    while (auto e = events.try_recv()) got.push_back(*e);
    return got;
  }

  std::shared_ptr<osc::ServerShared> shared = std::make_shared<osc::ServerShared>();
  std::shared_ptr<player::Clock> clock = std::make_shared<player::Clock>(48000.0, true);  // stands still
  std::shared_ptr<osc::LiveOut> out = std::make_shared<osc::LiveOut>();
  std::shared_ptr<player::VelocityMap> velocity = std::make_shared<player::VelocityMap>();
  player::MpscReceiver<TimedEvent> events;
  player::MpscReceiver<player::Cmd> commands;
  player::MpscReceiver<osc::VideoAsk> video;
  player::MpscReceiver<osc::RenderAsk> render;
  player::MpscReceiver<osc::PresetAsk> preset;
  player::MpscReceiver<osc::ChannelsAsk> channels;
  player::MpscReceiver<osc::SpaceAsk> space;
  osc::UdpSocket sender;
  osc::Address from;
  // Declared last, so it is destroyed first, while the receivers and the sender socket still
  // exist.
  std::unique_ptr<osc::Listener> listener;
};

class OscListener : public orvane::test::TempFolderTest {
 protected:
  OscListener() : TempFolderTest("osc_listener_") {}

  std::string midi_file() {
    const auto path = dir_ / "part.mid";
    // The stream is a temporary that closes at the end of this statement, so the four bytes are in
    // the file before its path is handed out. They are no complete MIDI file, but enough for a
    // render ask to be taken.
    std::ofstream(path) << "MThd";
    return path.string();
  }
};

Arg s(const std::string& t) { return Arg::of_str(t); }
Arg i(std::int32_t v) { return Arg::of_int(v); }
Arg f(float v) { return Arg::of_float(v); }

TEST_F(OscListener, RenderAsksAreFilledAsGiven) {
  Rig rig;
  const std::string midi = midi_file();
  const std::string wav = (dir_ / "part.wav").string();
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::int32_t id;
    std::optional<double> rate;
    std::optional<float> level;
  };
  // The arguments after the two paths are id, rate and level, each read by its position. A level
  // is clamped to -60..12 (20 gives 12, -70.5 gives -60), while a rate outside 8000..192000 is
  // dropped, not clamped. An id is rounded with halves away from zero (-2.5 gives -3) and clamped
  // to 32 bits (1e12 gives 2147483647). A string in the id's place gives 0 and does not shift the
  // rate and level behind it.
  const Case cases[] = {
      {"two strings only", {s(midi), s(wav)}, 0, std::nullopt, std::nullopt},
      {"id, rate and level", {s(midi), s(wav), i(7), f(44100.0f), i(20)}, 7, 44100.0, 12.0f},
      {"rate below 8000", {s(midi), s(wav), i(7), i(4000)}, 7, std::nullopt, std::nullopt},
      {"id a string", {s(midi), s(wav), s("x"), i(48000), f(-70.5f)}, 0, 48000.0, -60.0f},
      {"id rounded and kept to 32 bits", {s(midi), s(wav), f(-2.5f)}, -3, std::nullopt, std::nullopt},
      {"id beyond 32 bits", {s(midi), s(wav), f(1e12f), f(192000.5f)}, 2147483647, std::nullopt, std::nullopt},
      {"rate at the top", {s(midi), s(wav), i(1), f(192000.0f), f(-3.25f)}, 1, 192000.0, -3.25f},
  };
  for (const auto& c : cases) {
    rig.send("/ov/render", c.args);
    const auto ask = rig.render.try_recv();
    ASSERT_TRUE(ask) << c.name;
    EXPECT_EQ(ask->midi, midi) << c.name;
    EXPECT_EQ(ask->wav, std::filesystem::path(wav)) << c.name;
    EXPECT_EQ(ask->id, c.id) << c.name;
    EXPECT_EQ(ask->rate, c.rate) << c.name;
    EXPECT_EQ(ask->level, c.level) << c.name;
    EXPECT_EQ(ask->reply, rig.from) << c.name;
  }
  EXPECT_EQ(rig.shared->handled.load(), std::size(cases));
  EXPECT_EQ(rig.shared->ignored.load(), 0u);
}

TEST_F(OscListener, OtherAsksAreFilledAsGiven) {
  Rig rig;
  // Both preset addresses feed one channel, so the five asks come out in the order sent. Without a
  // name, the first argument is the channel: 2.6 rounds to 3, and a string there gives 0 even
  // though a 4 follows. With a name, channel 20 is held to 16, and force is set by a 1 but not by
  // a 2.
  rig.send("/ov/presets", {f(2.6f)});
  rig.send("/ov/preset", {s("Warm Choir"), i(0), i(1)});
  rig.send("/ov/preset", {s("Grand"), i(20), i(2)});
  rig.send("/ov/preset", {s("Bare")});
  rig.send("/ov/presets", {s("x"), i(4)});
  struct Want {
    std::optional<std::string> name;
    std::uint8_t channel;
    bool force;
  };
  const Want presets[] = {{std::nullopt, 3, false},
                          {"Warm Choir", 0, true},
                          {"Grand", 16, false},
                          {"Bare", 0, false},
                          {std::nullopt, 0, false}};
  for (const auto& w : presets) {
    const auto ask = rig.preset.try_recv();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->name, w.name);
    EXPECT_EQ(ask->channel, w.channel);
    EXPECT_EQ(ask->force, w.force);
    EXPECT_EQ(ask->reply, rig.from);
  }

  // Cancelling and making share a channel too, so their order is kept. A cancel drops its
  // arguments, while make_video passes them on unconverted.
  rig.send("/ov/cancel_video", {s("x"), i(3)});
  rig.send("/ov/make_video", {s("/songs/a.mid"), i(3), f(0.5f)});
  auto video = rig.video.try_recv();
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->cancel);
  EXPECT_TRUE(video->args.empty());
  video = rig.video.try_recv();
  ASSERT_TRUE(video);
  EXPECT_FALSE(video->cancel);
  EXPECT_EQ(video->args, (std::vector<Arg>{s("/songs/a.mid"), i(3), f(0.5f)}));

  // Strings and NaN are skipped and the rest rounded with halves away from zero, so 2.5 becomes 3
  // and -0.5 becomes -1. Numbers that are no channel, such as -1, are still passed on, and an
  // empty list still makes an ask.
  rig.send("/ov/channels", {i(1), s("x"), f(2.5f), f(-0.5f), f(std::nanf(""))});
  rig.send("/ov/channels", {});
  auto channels = rig.channels.try_recv();
  ASSERT_TRUE(channels);
  EXPECT_EQ(channels->numbers, (std::vector<std::int64_t>{1, 3, -1}));
  channels = rig.channels.try_recv();
  ASSERT_TRUE(channels);
  EXPECT_TRUE(channels->numbers.empty());

  rig.send("/ov/space", {s("")});
  const auto space = rig.space.try_recv();
  ASSERT_TRUE(space);
  EXPECT_EQ(space->name, "");
  // Five preset asks, two for video, two for channels and one for space make ten.
  EXPECT_EQ(rig.shared->handled.load(), 10u);

  // Arguments that do not fit never become asks.
  rig.send("/ov/render", {s("/a.mid")});
  rig.send("/ov/render", {i(1), s("/a.wav")});
  rig.send("/ov/preset", {i(1)});
  rig.send("/ov/space", {});
  rig.send("/ov/make_video", {i(1)});
  rig.send("/ov/unknown", {});
  rig.send("/ov/Ping", {});
  // A known address with unfit arguments counts as ignored just like an unknown address, and
  // /ov/Ping shows that upper and lower case differ.
  EXPECT_EQ(rig.shared->ignored.load(), 7u);
  EXPECT_FALSE(rig.render.try_recv());
  EXPECT_FALSE(rig.preset.try_recv());
  EXPECT_FALSE(rig.space.try_recv());
  EXPECT_FALSE(rig.video.try_recv());
}

TEST_F(OscListener, RendersOnlyFromAMidiFileToAWavFileByFullPaths) {
  Rig rig;
  const std::string midi = midi_file();
  // These names all end in .wav, yet none is a plain file to write: a folder, a link whose target
  // does not exist, and a FIFO, where opening for writing would wait for a reader.
  std::filesystem::create_directory(dir_ / "folder.wav");
  std::filesystem::create_symlink(dir_ / "elsewhere.wav", dir_ / "link.wav");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
  std::ofstream(dir_ / "old.wav") << "RIFF";
  std::filesystem::create_symlink(midi, dir_ / "linked.mid");

  const auto in = [&](const char* name) { return (dir_ / name).string(); };
  struct Case {
    std::string midi;
    std::string wav;
    bool taken;
  };
  // The ending may be in either case, and an existing plain file may be written over. A relative
  // path, another ending, a folder that does not exist or a trailing slash is refused, as is a
  // MIDI path that leads to no regular file.
  const Case cases[] = {
      {midi, in("new.wav"), true},
      {midi, in("NEW.WAV"), true},
      {midi, in("old.wav"), true},
      {in("linked.mid"), in("new.wav"), true},  // the MIDI file is only read
      {in("missing.mid"), in("new.wav"), false},
      {dir_.string(), in("new.wav"), false},
      {"/dev/null", in("new.wav"), false},
      {midi, "part.wav", false},
      {midi, in("new.mp3"), false},
      {midi, in("new.wav.txt"), false},
      {midi, in("missing/new.wav"), false},
      {midi, in("folder.wav"), false},
      {midi, in("link.wav"), false},
      {midi, in("fifo.wav"), false},
      {midi, in("old.wav/"), false},
  };
  std::uint64_t handled = 0;
  for (const auto& c : cases) {
    rig.send("/ov/render", {s(c.midi), s(c.wav), i(41)});
    // A refused render still counts as handled, because it gets an answer; ignored stays at zero
    // to the end.
    ++handled;
    EXPECT_EQ(rig.shared->handled.load(), handled) << c.wav;
    const auto ask = rig.render.try_recv();
    EXPECT_EQ(ask.has_value(), c.taken) << c.midi << " " << c.wav;
    // No refusal is due for a taken ask, and waiting for one would cost the full second of
    // answer().
    if (c.taken) continue;
    const auto answer = rig.answer();
    ASSERT_EQ(answer.size(), 1u) << c.wav;
    EXPECT_EQ(answer[0].address, "/ov/rendered");
    // The answer repeats the id and the WAV path exactly as they were sent, so the asker can match
    // it to its ask.
    EXPECT_EQ(answer[0].args, (std::vector<Arg>{i(41), s("error"), s(c.wav), s(std::string(osc::kRefusedFiles))}));
  }
  EXPECT_EQ(rig.shared->ignored.load(), 0u);
}

TEST_F(OscListener, ASocketNotFoundIsAnsweredOnlyAPing) {
  Rig rig;
  const std::string midi = midi_file();
  // The sender's socket has gone: nobody can be shown to own it, so nothing
  // it sends plays, changes or writes anything.
  osc::Address gone = rig.from;
  {
    // The socket closes at the end of this block, which leaves a port number that was real but has
    // no owner. The rig's own sender stays open for the check at the end.
    auto s2 = osc::UdpSocket::bind_loopback(0);
    gone.port = *s2->local_port();
  }
  struct Case {
    const char* address;
    std::vector<Arg> args;
  };
  // The arguments are well formed, so the unknown owner is the reason each message is ignored.
  const Case cases[] = {
      {"/ov/note_on", {i(60), i(100)}},
      {"/ov/note_off", {i(60)}},
      {"/ov/cc", {i(64), i(127)}},
      {"/ov/bend", {i(1000)}},
      {"/ov/all_notes_off", {}},
      {"/ov/level", {f(-6.0f), i(1)}},
      {"/ov/preset", {s("Smooth Tenor")}},
      {"/ov/presets", {}},
      {"/ov/channels", {i(1)}},
      {"/ov/space", {s("Hall")}},
      {"/ov/limiting", {i(1)}},
      {"/ov/make_video", {s(midi)}},
      {"/ov/cancel_video", {}},
      {"/ov/render", {s(midi), s((dir_ / "a.wav").string())}},
  };
  std::uint64_t ignored = 0;
  for (const Case& c : cases) {
    rig.listener->datagram(osc::encode(c.address, c.args), gone);
    EXPECT_EQ(rig.shared->ignored.load(), ++ignored) << c.address;
  }
  EXPECT_EQ(rig.shared->handled.load(), 0u);
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_FALSE(rig.commands.try_recv());
  EXPECT_FALSE(rig.render.try_recv());
  EXPECT_FALSE(rig.video.try_recv());
  EXPECT_FALSE(rig.preset.try_recv());
  EXPECT_FALSE(rig.channels.try_recv());
  EXPECT_FALSE(rig.space.try_recv());
  {
    // report_to is shared state guarded by this mutex. It must still be empty although
    // /ov/limiting 1 was among the messages.
    const std::lock_guard lock(rig.shared->report_mutex);
    EXPECT_FALSE(rig.shared->report_to.has_value());
  }

  // The same note from the rig's own open socket plays.
  rig.send("/ov/note_on", {i(60), i(100)});
  // Without this check, a listener that dropped everything would pass the test as well.
  EXPECT_EQ(rig.drain().size(), 1u);
}

TEST(OscAnswer, RenderedFromAFreshPort) {
  auto asker = osc::UdpSocket::bind_loopback(0);
  ASSERT_TRUE(asker);
  // Filled by hand, without a listener: the answer is made from the ask's own id, path and reply
  // address.
  osc::RenderAsk ask;
  ask.wav = "/tmp/part 1.wav";
  ask.id = -9;
  ask.reply = {0x7F000001, *asker->local_port()};
  ask.answer("done", "written");
  pollfd p{asker->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  std::vector<std::uint8_t> buf(2048);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  // recvfrom rather than recv, because the test also needs the port the answer came from.
  const ssize_t n = ::recvfrom(asker->fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  ASSERT_GT(n, 0);
  osc::MessageList list;
  osc::element({buf.data(), static_cast<std::size_t>(n)}, std::nullopt, list, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, "/ov/rendered");
  EXPECT_EQ(list[0].args, (std::vector<Arg>{i(-9), s("done"), s("/tmp/part 1.wav"), s("written")}));
  EXPECT_NE(ntohs(from.sin_port), 0);
  EXPECT_NE(ntohs(from.sin_port), *asker->local_port());
}

TEST(OscListenerNotes, RoutedNotesGoToTheLiveOutput) {
  Rig rig;
  auto [tx, rx] = orvane_core::make_channel<osc::Routed>();
  {
    // The route is guarded by the output's mutex and is put in place before the routed flag goes
    // up, so the flag is not set while there is no route.
    const std::lock_guard lock(rig.out->mutex);
    rig.out->route = tx;
  }
  rig.out->routed = true;
  rig.velocity->all_notes = true;
  // With this entry, a note sent with velocity 100 comes out with 77.
  rig.velocity->table[100] = 77;

  rig.send("/ov/note_on", {i(60), i(100), i(2)});
  rig.send("/ov/note_off", {i(60), i(2)});
  rig.send("/ov/all_notes_off", {i(5)});
  std::vector<std::array<std::uint8_t, 3>> got;
  while (auto r = rx.try_recv()) got.push_back(r->bytes);
  // One note on, one note off and sixteen for all_notes_off: its argument 5 does not narrow it to
  // one channel.
  ASSERT_EQ(got.size(), 18u);
  // Channels count from 1 in the message and from 0 in the MIDI status byte, so channel 2 gives
  // 0x91 for note on and 0x81 for note off.
  EXPECT_EQ(got[0], (std::array<std::uint8_t, 3>{0x91, 60, 77}));
  EXPECT_EQ(got[1], (std::array<std::uint8_t, 3>{0x81, 60, 0}));
  for (std::uint8_t ch = 0; ch < 16; ++ch)
    EXPECT_EQ(got[2 + ch], (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}));
  // The low 16 bits hold the velocity as sent and as reshaped, (100 << 8) | 77 = 25677. The bits
  // above them are at 1 after a single note on.
  EXPECT_EQ(rig.velocity->last.load() & 0xFFFF, (100u << 8) | 77u);
  EXPECT_EQ(rig.velocity->last.load() >> 16, 1u);
  // Neither the engine nor the player heard any of it.
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_FALSE(rig.commands.try_recv());

  // Routing off: notes reach the player again, reshaped the same way.
  rig.out->off();
  rig.send("/ov/note_on", {i(60), i(100)});
  rig.send("/ov/all_notes_off", {});
  const auto events = rig.drain();
  // Only the note is an event; all_notes_off reaches the player as a command on the other channel.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].word, EventKind::note_on(60, 77));
  const auto cmd = rig.commands.try_recv();
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(std::holds_alternative<player::AllSoundOff>(*cmd));
  // The old receiver is still alive, so a message sent to the former route would show up here.
  EXPECT_FALSE(rx.try_recv());
}

TEST(OscListenerNotes, MessagesOfADatagramShareOneClockReading) {
  Rig rig;
  rig.clock->played = 1000;
  // An OSC bundle starts with "#bundle" and a zero byte, then an eight-byte time tag; the tag 1
  // means "at once".
  std::vector<std::uint8_t> bundle{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int n = 0; n < 3; ++n) {
    const auto m = osc::encode("/ov/note_on", std::vector<Arg>{i(60 + n), i(90)});
    // Each message in a bundle follows its size as four bytes, highest first. Here that is 12
    // bytes of padded address, 4 of type tags and 8 of integers, so 24, written 00 00 00 18.
    for (int sh = 24; sh >= 0; sh -= 8) bundle.push_back(static_cast<std::uint8_t>(m.size() >> sh));
    bundle.insert(bundle.end(), m.begin(), m.end());
  }
  rig.listener->datagram(bundle, rig.from);
  const auto events = rig.drain();
  ASSERT_EQ(events.size(), 3u);
  // The clock stands at 1000, so every note is stamped 1256.
  for (const auto& e : events) EXPECT_EQ(e.time, 1000u + 256u);
}

TEST(OscSenderOwner, RowsOfTheKernelTables) {
  // 127.0.0.1 as the kernel prints it on this machine's byte order.
  const auto hex = [](std::uint32_t host_order) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", htonl(host_order));
    return std::string(b);
  };
  const std::string lo = hex(0x7F000001), other = hex(0x7F000002), any = hex(0);
  const std::string head =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer "
      "drops\n";
  // The local address is the second column and the uid the eighth; the columns between them are
  // filler with the right shape.
  const auto row = [](const std::string& local, unsigned uid) {
    return "  1: " + local + " 00000000:0000 07 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
           " 0 123 2 0000000000000000 0\n";
  };
  const std::string v4 = head + row(lo + ":3039", 1000) + row(any + ":3039", 0) + row(other + ":3039", 7) +
                         row(lo + ":303A", 5) + "garbage\n";
  EXPECT_EQ(osc::socket_owners(v4, false, {0x7F000001, 0x3039}), (std::vector<uid_t>{1000, 0}));
  EXPECT_EQ(osc::socket_owners(v4, false, {0x7F000001, 0x3030}), std::vector<uid_t>{});

  const std::string mapped = "0000000000000000" + hex(0xFFFF) + lo;
  const std::string v6 = head + row(mapped + ":3039", 65534) + row(std::string(32, '0') + ":3039", 3) +
                         row("0000000000000000" + hex(0xFFFF) + other + ":3039", 9) +
                         row(std::string(31, '0') + "1:3039", 11);
  EXPECT_EQ(osc::socket_owners(v6, true, {0x7F000001, 0x3039}), (std::vector<uid_t>{65534, 3}));
}

TEST(OscSenderOwner, ThisProcessOwnsItsSocket) {
  auto mine = osc::UdpSocket::bind_loopback(0);
  ASSERT_TRUE(mine);
  // Read while the socket is open, because the port is needed again after the close.
  const std::uint16_t port = *mine->local_port();
  EXPECT_TRUE(osc::sent_by_this_user({0x7F000001, port}));
  mine->close();
  // Ownership is looked up at the time of the call, so a closed socket no longer counts as this
  // user's.
  EXPECT_FALSE(osc::sent_by_this_user({0x7F000001, port}));
}

TEST(OscLimiting, TenthsHalvesAwayFromZero) {
  // The comparison is exact, so the result must be the very float nearest to the tenth. 3.25 is
  // exact in binary and a true half, giving 3.3, while 0.149 stays at 0.1 because it is rounded
  // once, not first to 0.15.
  const std::pair<float, float> cases[] = {{0.0f, 0.0f},  {0.04f, 0.0f}, {0.05f, 0.1f},  {0.149f, 0.1f},
                                           {3.26f, 3.3f}, {3.25f, 3.3f}, {12.0f, 12.0f}, {-0.05f, -0.1f}};
  for (const auto& [in, want] : cases) EXPECT_EQ(osc::tenths(in), want) << in;
}

TEST(OscTime, AheadOnlyWithinAnHour) {
  constexpr double now = 3.9e9;
  // An OSC time tag holds whole seconds since 1900 in the upper 32 bits and the fraction in units
  // of 2^-32 below. A half second gives 0.5 * 2^32 = 2147483648, and 3.9e9 seconds still fit the
  // upper half.
  const auto tag = [](double at) {
    const double whole = std::floor(at);
    return (static_cast<std::uint64_t>(whole) << 32) | static_cast<std::uint64_t>((at - whole) * 0x1p32);
  };
  // Doubles near 3.9e9 are about 4.8e-7 apart, hence the tolerance of 1e-6.
  EXPECT_NEAR(osc::ahead_of(tag(now + 0.5), now), 0.5, 1e-6);
  EXPECT_NEAR(osc::ahead_of(tag(now + 3600.0), now), 3600.0, 1e-6);
  // A time more than an hour ahead gives 0, not 3600, and so does a time already past.
  EXPECT_EQ(osc::ahead_of(tag(now + 3601.0), now), 0.0);
  EXPECT_EQ(osc::ahead_of(tag(now + 7200.0), now), 0.0);
  EXPECT_EQ(osc::ahead_of(tag(now - 0.25), now), 0.0);
  // As a date, tag 2 is a tiny fraction of a second after the start of 1900, so long past.
  EXPECT_EQ(osc::ahead_of(2, now), 0.0);
  // 2208988800 is the number of seconds from 1900 to 1970, which turns the Unix time 1.7e9 into
  // OSC time.
  EXPECT_GT(osc::osc_now(), 2208988800.0 + 1.7e9);  // after 2023
}

}  // namespace
