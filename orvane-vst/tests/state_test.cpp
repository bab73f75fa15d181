// The component's state over the host's stream: the hosted app's state text
// and nothing else, read in pieces, checked, applied or kept for later.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/process.hpp"
#include "lib/parameters.hpp"
#include "lib/plugin.hpp"
#include "window/hosted.hpp"

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;

// The two volumes differ so that a test can tell which text took effect. The app writes numbers in
// its own form: the -7 given here comes back as -7.0, which is what the searches look for.
const std::string kQuieter = R"({"layers":[{"slot":"A"}],"volume":-4.5})";
const std::string kQuietest = R"({"layers":[{"slot":"A"}],"volume":-7})";

// ORVANE_HOME names a folder with the process id in it, so test processes running at once don't
// share files. The instances are locals of the test bodies and so end before TearDown removes the
// folder, while module_ outlives it as a member.
class VstState : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane_vst_state_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("ORVANE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORVANE_HOME");
    fs::remove_all(dir_);
  }
  // EXPECT rather than ASSERT, because a fatal assertion can't return from a function with a
  // result. After a failed getState the caller still gets the bytes written so far.
  static std::string state_of(const Instance& p) {
    Stream s;
    EXPECT_EQ(p.c().getState(p.component, s.pointer()), kResultOk);
    return s.bytes;
  }
  // Hands back the plain result, since several tests expect a refusal.
  static tresult set(const Instance& p, Stream& s) { return p.c().setState(p.component, s.pointer()); }
  Module module_;
  fs::path dir_;
};

TEST_F(VstState, NullStreams) {
  Instance p(module_);
  EXPECT_EQ(p.c().setState(p.component, nullptr), kResultFalse);
  EXPECT_EQ(p.c().getState(p.component, nullptr), kInvalidArgument);
}

TEST_F(VstState, ATextSetBeforeTheAppWaitsForIt) {
  Instance p(module_);
  Stream first(kQuieter), second(kQuietest);
  ASSERT_EQ(set(p, first), kResultOk);
  ASSERT_EQ(set(p, second), kResultOk);  // only the newer waits
  const std::string text = state_of(p);
  EXPECT_NE(text.find(R"("volume":-7.0)"), std::string::npos) << text;
  // Asking for the state a second time must not alter it.
  EXPECT_EQ(text, state_of(p));
  // The app's own form of it, not the bytes given.
  EXPECT_NE(text, kQuietest);
}

TEST_F(VstState, StreamsAreReadInPieces) {
  // One byte a read.
  {
    Instance p(module_);
    Stream s(kQuieter);
    s.read_piece = 1;
    ASSERT_EQ(set(p, s), kResultOk);
    // One read for each of the 39 bytes, then a 40th that brings nothing: the end is known from an
    // empty read.
    EXPECT_EQ(s.reads.size(), kQuieter.size() + 1);
    EXPECT_NE(state_of(p).find(R"("volume":-4.5)"), std::string::npos);
  }
  // 10000 bytes in pieces of 4096.
  {
    Instance p(module_);
    std::string text = kQuieter;
    // The spaces go in before the closing brace, where JSON allows them, so the length changes and
    // the meaning doesn't: 39 bytes and 9961 spaces make 10000.
    text.insert(text.size() - 1, std::string(10000 - text.size(), ' '));
    ASSERT_EQ(text.size(), 10000u);
    Stream s(text);
    ASSERT_EQ(set(p, s), kResultOk);
    // 4096 + 4096 + 1808 = 10000. The short third piece is not taken for the end; the read of 0
    // is.
    EXPECT_EQ(s.reads, (std::vector<int32>{4096, 4096, 1808, 0}));
    EXPECT_NE(state_of(p).find(R"("volume":-4.5)"), std::string::npos);
  }
}

TEST_F(VstState, RefusedTextsChangeNothing) {
  Instance p(module_);
  Stream good(kQuieter);
  ASSERT_EQ(set(p, good), kResultOk);
  // This getState also brings the app into being, so the cases below are refused by an instance
  // that already runs one.
  const std::string before = state_of(p);
  const struct {
    const char* what;
    // The bytes C0 AF are an overlong form of the slash, which UTF-8 forbids. They are joined on
    // as an ordinary literal because a raw one would keep the escapes as text.
    std::string bytes;
  } cases[] = {{"a lone 0xFF", "\xFF"},
               {"not UTF-8 inside JSON", R"({"layers":[{"slot":"A"}],"x":")" + std::string("\xC0\xAF") + "\"}"},
               {"no JSON", "{"},
               {"no layers", R"({"layers":[]})"},
               {"empty", ""}};
  for (const auto& c : cases) {
    Stream s(c.bytes);
    EXPECT_EQ(set(p, s), kResultFalse) << c.what;
    EXPECT_EQ(state_of(p), before) << c.what;
  }
  // Refused while no app exists: the text waiting stays as it was.
  Instance q(module_);
  Stream waiting(kQuietest), bad("\xFF");
  ASSERT_EQ(set(q, waiting), kResultOk);
  EXPECT_EQ(set(q, bad), kResultFalse);
  EXPECT_NE(state_of(q).find(R"("volume":-7.0)"), std::string::npos);
}

TEST_F(VstState, AStreamPastSixteenMebibytesIsRefused) {
  Instance p(module_);
  Stream good(kQuieter);
  ASSERT_EQ(set(p, good), kResultOk);
  const std::string before = state_of(p);
  // This stream never reports an end, so the reader's own limit has to stop it, or setState would
  // not return.
  Stream endless;
  endless.endless = true;
  EXPECT_EQ(set(p, endless), kResultFalse);
  EXPECT_EQ(endless.reads.size(), 4097u);  // 16 MiB and one piece more, then no further
  std::string big = kQuieter;
  // Pads valid JSON to 16777217 bytes, one past the limit, so its length is the one reason left to
  // refuse it.
  big.insert(big.size() - 1, std::string((16u << 20) + 1 - big.size(), ' '));
  Stream too_long(big);
  EXPECT_EQ(set(p, too_long), kResultFalse);
  EXPECT_EQ(state_of(p), before);
}

TEST_F(VstState, WritesTakeWhatTheStreamTakes) {
  Instance p(module_);
  const std::string text = state_of(p);
  // Makes sure that pieces of 100 bytes need at least three writes.
  ASSERT_GT(text.size(), 250u);
  Stream small;
  small.write_piece = 100;
  ASSERT_EQ(p.c().getState(p.component, small.pointer()), kResultOk);
  EXPECT_EQ(small.bytes, text);
  // Division rounded up: a text of 301 bytes would take (301 + 99) / 100 = 4 writes, the last of a
  // single byte.
  EXPECT_EQ(small.writes.size(), (text.size() + 99) / 100);
  Stream zero;
  zero.write_zero = true;
  EXPECT_EQ(p.c().getState(p.component, zero.pointer()), kResultFalse);
  // A write that takes nothing ends the call at once; trying again could go on forever.
  EXPECT_EQ(zero.writes.size(), 1u);
  Stream failing;
  failing.write_fails = true;
  EXPECT_EQ(p.c().getState(p.component, failing.pointer()), kResultFalse);
}

TEST_F(VstState, RoundTripsKeepTheText) {
  const std::string band =
      R"({"layers":[{"slot":"A"},{"slot":"B","level":-3.5,"octave":1},{"slot":"D","channels":[2,3]}],)"
      R"("room":"B","volume":-2,"sliders":2})";
  Instance a(module_);
  ASSERT_EQ(set_up(a, 44100.0, 256), kResultOk);
  Stream in(band);
  ASSERT_EQ(set(a, in), kResultOk);
  // The later comparisons use this text and not band, because the app writes its own form of what
  // it is given.
  const std::string at_44 = state_of(a);
  Instance b(module_);
  Stream moved(at_44);
  ASSERT_EQ(set(b, moved), kResultOk);
  EXPECT_EQ(state_of(b), at_44);  // a fresh instance, made from it at 48 kHz
  ASSERT_EQ(set_up(b, 96000.0, 512), kResultOk);
  EXPECT_EQ(state_of(b), at_44);  // and made again at another rate
}

// The plug-in's own records, through an object of the linked library.
TEST_F(VstState, TheHostsOwnTextIsNoEdit) {
  // Made directly and not through module_, so that with_kept and kept_told, linked into this test,
  // can look inside the object. The reference it comes with is given up by the release at the end.
  void* component = nullptr;
  ASSERT_EQ(make_plugin(id(IComponent_iid), &component), kResultOk);
  const auto& c = fns<IComponentFns>(component);
  // getState before any set-up makes the app at 48000 Hz.
  Stream first;
  ASSERT_EQ(c.getState(component, first.pointer()), kResultOk);
  // Starts at 0, so the check below also fails if the callback never runs.
  std::uint32_t rate = 0;
  with_kept(component, [&](window::Hosted*, std::uint32_t r) { rate = r; });
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(kept_told(component), told_of(first.bytes));
  Stream in(kQuieter);
  ASSERT_EQ(c.setState(component, in.pointer()), kResultOk);
  Stream after;
  ASSERT_EQ(c.getState(component, after.pointer()), kResultOk);
  EXPECT_NE(after.bytes, first.bytes);
  // The record has followed the text set by the host: it matches the new state, which the line
  // before showed to differ from the first.
  EXPECT_EQ(kept_told(component), told_of(after.bytes));
  release(component);
}

}  // namespace
}  // namespace orvane::vst::test
