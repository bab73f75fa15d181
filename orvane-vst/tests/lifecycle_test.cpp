// The plug-in object's life cycle: the hosted app made on first need, made
// again at a new whole rate from its own sound, told its host's line; and
// the home folder a bundle's home.txt names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/module.hpp"
#include "lib/home.hpp"
#include "lib/plugin.hpp"
#include "window/hosted.hpp"

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;

// Tests the plug-in object in process, made by make_plugin without loading the module. The fixture
// gives each test its own folder and points ORVANE_HOME into it before the object exists, then
// drives the object through its component and processor function tables. What the calls did inside
// is read through with_kept, which hands the test the hosted app and its rate. The first test is
// one long sequence in which every step starts from the state the last one left. The tests on
// home.txt mostly call home_named_in and home_for directly, on files they write themselves.
class VstLifeCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("orvane_vst_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::setenv("ORVANE_HOME", (dir_ / "home").c_str(), 1);
    // Gives the first reference; the query below adds a second, and TearDown releases both.
    ASSERT_EQ(make_plugin(id(IComponent_iid), &component_), kResultOk);
    query(component_, IAudioProcessor_iid, &processor_);
  }
  void TearDown() override {
    // The references go before the folder is deleted, as an app may still be using it as its home.
    release(processor_);
    release(component_);
    ::unsetenv("ORVANE_HOME");
    fs::remove_all(dir_);
  }
  const IComponentFns& c() { return fns<IComponentFns>(component_); }
  const IAudioProcessorFns& a() { return fns<IAudioProcessorFns>(processor_); }
  tresult setup(double rate, int32 block) {
    ProcessSetup s{0, kSample32, block, rate};
    return a().setupProcessing(processor_, &s);
  }
  // A snapshot copied out of with_kept. The pointer is kept for comparing identities and for null,
  // not for reaching the app after the callback has returned.
  struct Seen {
    window::Hosted* hosted = nullptr;
    std::uint32_t rate = 0;
    std::string line;
  };
  Seen seen() {
    Seen s;
    with_kept(component_, [&](window::Hosted* h, std::uint32_t r) {
      s.hosted = h;
      s.rate = r;
      // Both a missing app and an app without a host line read as an empty string.
      s.line = h && h->app().host_line ? *h->app().host_line : "";
    });
    return s;
  }

  fs::path dir_;
  void* component_ = nullptr;
  void* processor_ = nullptr;
};

TEST_F(VstLifeCycle, MadeOnFirstNeedAndAgainAtANewRate) {
  ASSERT_EQ(c().base.initialize(component_, nullptr), kResultOk);
  EXPECT_EQ(c().setActive(component_, 0), kResultOk);
  EXPECT_EQ(seen().hosted, nullptr);  // nor does initialize make it
  EXPECT_EQ(a().getLatencySamples(processor_), 0u);

  // No setupProcessing has come yet, so the app is made at 48000 Hz and its line names no largest
  // block.
  ASSERT_EQ(c().setActive(component_, 1), kResultOk);
  const Seen first = seen();
  ASSERT_NE(first.hosted, nullptr);
  EXPECT_EQ(first.rate, 48000u);
  EXPECT_EQ(first.line, "a host that did not give its name, 48000 Hz");
  EXPECT_GT(a().getLatencySamples(processor_), 0u);
  // Marks the sound with a value that can be looked for after the app is remade.
  with_kept(component_, [](window::Hosted* h, std::uint32_t) { h->app().volume_db = -6.0f; });

  HostApplication studio(u"Studio");
  ASSERT_EQ(c().base.initialize(component_, &studio), kResultOk);
  EXPECT_EQ(studio.count, 1);  // its reference given back
  // 44100.4 is kept as 44100, which differs from 48000, so this call makes the app again.
  ASSERT_EQ(setup(44100.4, 512), kResultOk);
  const Seen second = seen();
  EXPECT_EQ(second.rate, 44100u);
  EXPECT_EQ(second.line, "Studio, 44100 Hz, largest block 512");
  float volume = 0;
  with_kept(component_, [&](window::Hosted* h, std::uint32_t) { volume = h->app().volume_db; });
  EXPECT_EQ(volume, -6.0f);  // the sound survives the new rate
  const std::uint32_t latency = a().getLatencySamples(processor_);

  // The same whole rate makes nothing new; a new largest block still reaches the app.
  ASSERT_EQ(setup(44099.6, 256), kResultOk);
  // 44099.6 rounds up to 44100. Cutting off the fraction would give 44099, a new rate, and so
  // another app.
  EXPECT_EQ(seen().hosted, second.hosted);
  EXPECT_EQ(seen().line, "Studio, 44100 Hz, largest block 256");
  ASSERT_EQ(setup(44100, -3), kResultOk);
  EXPECT_EQ(seen().hosted, second.hosted);
  // A block of -3 does not fail the call; the line just leaves out the largest block.
  EXPECT_EQ(seen().line, "Studio, 44100 Hz");

  // Refused rates store nothing.
  EXPECT_EQ(setup(7999.9, 64), kResultFalse);
  EXPECT_EQ(seen().line, "Studio, 44100 Hz");

  // Terminate drops the app but not the object, which the fixture's references keep alive for the
  // calls that follow.
  EXPECT_EQ(c().base.terminate(component_), kResultOk);
  EXPECT_EQ(seen().hosted, nullptr);
  EXPECT_EQ(a().getLatencySamples(processor_), 0u);
  // Made again on the next need, at the rate last accepted.
  ASSERT_EQ(c().setActive(component_, 1), kResultOk);
  // Also shows that the refused 7999.9 did not replace the stored rate.
  EXPECT_EQ(seen().rate, 44100u);
  EXPECT_EQ(a().getLatencySamples(processor_), latency);
}

TEST_F(VstLifeCycle, TheHighestRateIsAccepted) {
  ASSERT_EQ(setup(768000, 4096), kResultOk);
  EXPECT_EQ(seen().rate, 768000u);
}

TEST_F(VstLifeCycle, HostNamesAreReadToTheirFirstZero) {
  struct Case {
    std::u16string name;
    bool answers;
    std::string line;
  };
  // Unpaired surrogates each become U+FFFD, a proper pair becomes one four-byte character, and 200
  // units come out as 128, a full name buffer with no closing zero. The second expected text is
  // split in two because a c directly after \xBD would be read as another hex digit.
  const Case cases[] = {
      {u"Studio", true, "Studio, 48000 Hz"},
      {std::u16string(u"Ab") + char16_t(0xD800) + u"c" + char16_t(0xDC00), true,
       "Ab\xEF\xBF\xBD"
       "c\xEF\xBF\xBD, 48000 Hz"},
      {u"\U0001D11E", true, "\xF0\x9D\x84\x9E, 48000 Hz"},
      {std::u16string(200, u'x'), true, std::string(128, 'x') + ", 48000 Hz"},
      {u"Quiet", false, "a host that did not give its name, 48000 Hz"},
  };
  for (const auto& k : cases) {
    // Each case needs an object of its own, since the name must be handed to initialize before
    // setActive makes the app.
    void* fresh = nullptr;
    ASSERT_EQ(make_plugin(id(IComponent_iid), &fresh), kResultOk);
    HostApplication app(k.name);
    app.answers_name = k.answers;
    fns<IComponentFns>(fresh).base.initialize(fresh, &app);
    ASSERT_EQ(fns<IComponentFns>(fresh).setActive(fresh, 1), kResultOk);
    std::string line;
    with_kept(fresh, [&](window::Hosted* h, std::uint32_t) { line = *h->app().host_line; });
    EXPECT_EQ(line, k.line);
    release(fresh);
  }
}

TEST_F(VstLifeCycle, HomeTextNamesAnExistingFolder) {
  const fs::path file = dir_ / "home.txt";
  const fs::path folder = dir_ / "home";
  // Removes the old file first; the temporary stream closes at the end of its statement, so the
  // text is on disk before it is read.
  auto write = [&](const std::string& text) {
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << text;
  };
  struct Case {
    std::string text;
    bool found;
  };
  // Blanks around the path are dropped, but they count towards the size: a file of exactly 4096
  // bytes is read, while the path with 4097 blanks is refused although trimming would leave a good
  // folder.
  const Case cases[] = {{"  " + folder.string() + "\n", true},
                        {folder.string(), true},
                        {folder.string() + "/nothing", false},
                        {"   \n", false},
                        {folder.string() + "\xFF", false},
                        {folder.string() + std::string(4097, ' '), false},
                        {folder.string() + std::string(4096 - folder.string().size(), ' '), true}};
  for (const auto& k : cases) {
    write(k.text);
    const auto got = home_named_in(file);
    EXPECT_EQ(got.has_value(), k.found) << k.text.size();
    // Testing got as well keeps a failed case from dereferencing an empty optional.
    if (k.found && got) {
      EXPECT_EQ(*got, folder);
    }
  }
  // Links are followed; a FIFO is passed over without waiting for a writer.
  write(folder.string());
  fs::create_symlink(file, dir_ / "linked.txt");
  EXPECT_EQ(home_named_in(dir_ / "linked.txt"), folder);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.txt").c_str(), 0600), 0);
  EXPECT_EQ(home_named_in(dir_ / "fifo.txt"), std::nullopt);
  EXPECT_EQ(home_named_in(dir_ / "missing.txt"), std::nullopt);
}

// The bundle's home.txt wins over ORVANE_HOME, which is taken unchecked.
TEST_F(VstLifeCycle, HomeTextComesBeforeTheEnvironment) {
  // Only the path matters, as no module file is created here. home.txt is looked for in the
  // Resources folder beside the module's own folder.
  const fs::path module = dir_ / "b.vst3" / "Contents" / "x86_64-linux" / "orvane_vst.so";
  fs::create_directories(module.parent_path());
  fs::create_directories(dir_ / "b.vst3" / "Contents" / "Resources");
  // The folder must exist, or the text naming it would be passed over.
  fs::create_directories(dir_ / "x");
  ::setenv("ORVANE_HOME", "/no/such/folder", 1);
  EXPECT_EQ(home_for(module), fs::path("/no/such/folder"));
  std::ofstream(dir_ / "b.vst3" / "Contents" / "Resources" / "home.txt") << "  " << (dir_ / "x").string() << "\n";
  EXPECT_EQ(home_for(module), dir_ / "x");
  EXPECT_EQ(home_for(std::nullopt), fs::path("/no/such/folder"));
  // And the app is made with the home folder found.
  ::setenv("ORVANE_HOME", (dir_ / "home").c_str(), 1);
  // This call makes the app, so ORVANE_HOME has to be valid again by now.
  ASSERT_EQ(c().setActive(component_, 1), kResultOk);
  std::optional<fs::path> used;
  with_kept(component_, [&](window::Hosted* h, std::uint32_t) { used = h->app().user_folder; });
  EXPECT_EQ(used, dir_ / "home");
}

}  // namespace
}  // namespace orvane::vst::test
