// The plug-in object through the module, as a host calls it: buses and
// arrangements, the parameters and the MIDI mapping, the host's handler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/module.hpp"
#include "lib/host.hpp"

namespace orvane::vst::test {
namespace {

TEST(VstPlugin, BusesAndArrangements) {
  Module module;
  Instance p(module);
  struct Case {
    MediaType type;
    BusDirection dir;
    int32 count;
    int32 channels;  // 0: refused
    std::u16string name;
  };
  const Case cases[] = {{kEvent, kInput, 1, 16, u"MIDI in"},
                        {kAudio, kOutput, 1, 2, u"Output"},
                        {kAudio, kInput, 0, 0, u""},
                        {kEvent, kOutput, 0, 0, u""}};
  for (const auto& c : cases) {
    EXPECT_EQ(p.c().getBusCount(p.component, c.type, c.dir), c.count) << c.type << c.dir;
    BusInfo info;
    // The fill makes a field that getBusInfo leaves unwritten show up as 0xAB bytes. That is what
    // gives the check of name[127] its force: the last unit of the name has to be written as zero,
    // not merely happen to be zero.
    std::memset(&info, 0xAB, sizeof info);
    const tresult r = p.c().getBusInfo(p.component, c.type, c.dir, 0, &info);
    if (c.channels == 0) {
      EXPECT_EQ(r, kInvalidArgument) << c.type << c.dir;
      continue;
    }
    ASSERT_EQ(r, kResultOk);
    EXPECT_EQ(info.channelCount, c.channels);
    EXPECT_EQ(std::u16string(info.name), c.name);
    EXPECT_EQ(info.name[127], 0);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_EQ(info.flags, kDefaultActive);
    // There is one bus of each offered kind, so index 1 is already out of range.
    EXPECT_EQ(p.c().getBusInfo(p.component, c.type, c.dir, 1, &info), kInvalidArgument);
    EXPECT_EQ(p.c().getBusInfo(p.component, c.type, c.dir, 0, nullptr), kInvalidArgument);
  }
  SpeakerArrangement stereo = kStereo, mono = 1;
  SpeakerArrangement two[2] = {kStereo, kStereo};
  // The one accepted layout is no input and a single stereo output. The other requests are
  // answered kResultFalse, a refusal of the layout, whereas a bad bus or a null pointer in
  // getBusArrangement below is kInvalidArgument.
  EXPECT_EQ(p.a().setBusArrangements(p.processor, nullptr, 0, &stereo, 1), kResultTrue);
  EXPECT_EQ(p.a().setBusArrangements(p.processor, nullptr, 0, &mono, 1), kResultFalse);
  EXPECT_EQ(p.a().setBusArrangements(p.processor, &stereo, 1, &stereo, 1), kResultFalse);
  EXPECT_EQ(p.a().setBusArrangements(p.processor, nullptr, 0, two, 2), kResultFalse);
  EXPECT_EQ(p.a().setBusArrangements(p.processor, nullptr, 0, nullptr, 0), kResultFalse);
  SpeakerArrangement got = 0;
  EXPECT_EQ(p.a().getBusArrangement(p.processor, kOutput, 0, &got), kResultOk);
  EXPECT_EQ(got, kStereo);
  EXPECT_EQ(p.a().getBusArrangement(p.processor, kInput, 0, &got), kInvalidArgument);
  EXPECT_EQ(p.a().getBusArrangement(p.processor, kOutput, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(p.a().canProcessSampleSize(p.processor, kSample32), kResultTrue);
  EXPECT_EQ(p.a().canProcessSampleSize(p.processor, kSample64), kResultFalse);
  char cid[16];
  // Component and edit controller are one object here, so there is no separate controller class to
  // name.
  EXPECT_EQ(p.c().getControllerClassId(p.component, cid), kNotImplemented);
  EXPECT_EQ(p.a().getTailSamples(p.processor), kInfiniteTail);
  // Zero is the answer before any set-up has succeeded; the process tests read 720 frames once 48
  // kHz is set.
  EXPECT_EQ(p.a().getLatencySamples(p.processor), 0u);
  // Set-up outside 8000 … 768000 Hz is refused.
  for (double rate : {7999.9, 768000.1, std::nan("")}) {
    // NaN needs its own case because every ordered comparison with it is false, so a test for "too
    // low or too high" alone would let it through.
    ProcessSetup setup{0, kSample32, 512, rate};
    EXPECT_EQ(p.a().setupProcessing(p.processor, &setup), kResultFalse) << rate;
  }
  EXPECT_EQ(p.a().setupProcessing(p.processor, nullptr), kInvalidArgument);
  // Switching off is accepted even though each set-up above was refused and nothing was ever
  // switched on.
  EXPECT_EQ(p.c().setActive(p.component, 0), kResultOk);
}

TEST(VstPlugin, ParametersDescribeThemselves) {
  Module module;
  Instance p(module);
  EXPECT_EQ(p.e().getParameterCount(p.controller), 10);
  struct Case {
    int32 index;
    std::u16string title;
    int32 steps;
    double fallback;
    int32 flags;
  };
  // Index and id are the same number for these parameters. The hidden ones have a step count of 1,
  // which means two states, while 0 steps means a continuous value. Pitch bend alone defaults to
  // 0.5, its centre.
  const Case cases[] = {{0, u"Sustain pedal", 0, 0, kCanAutomate},     {3, u"Dynamics (CC1)", 0, 0, kCanAutomate},
                        {5, u"Expression (CC11)", 0, 0, kCanAutomate}, {6, u"Pitch bend", 0, 0.5, kCanAutomate},
                        {7, u"All sound off", 1, 0, kIsHidden},        {8, u"All notes off", 1, 0, kIsHidden},
                        {9, u"Piano edited", 1, 0, kIsHidden}};
  for (const auto& c : cases) {
    ParameterInfo info;
    // As with the buses, the fill exposes fields left unwritten, such as the empty units text and
    // the last unit of the title.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(p.e().getParameterInfo(p.controller, c.index, &info), kResultOk);
    EXPECT_EQ(info.id, static_cast<ParamID>(c.index));
    EXPECT_EQ(std::u16string(info.title), c.title);
    EXPECT_EQ(std::u16string(info.shortTitle), c.title);
    EXPECT_EQ(info.units[0], 0);
    EXPECT_EQ(info.title[127], 0);
    EXPECT_EQ(info.stepCount, c.steps);
    EXPECT_EQ(info.defaultNormalizedValue, c.fallback);
    EXPECT_EQ(info.unitId, kRootUnitId);
    EXPECT_EQ(info.flags, c.flags);
  }
  ParameterInfo info;
  // Ten parameters make 9 the last valid index, so 10 and -1 test both edges.
  EXPECT_EQ(p.e().getParameterInfo(p.controller, 10, &info), kInvalidArgument);
  EXPECT_EQ(p.e().getParameterInfo(p.controller, -1, &info), kInvalidArgument);
  EXPECT_EQ(p.e().getParameterInfo(p.controller, 0, nullptr), kInvalidArgument);
}

TEST(VstPlugin, ParameterTextsAndValues) {
  Module module;
  Instance p(module);
  String128 text;
  EXPECT_EQ(p.e().getParamStringByValue(p.controller, 0, 1.0, text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"127");
  EXPECT_EQ(p.e().getParamStringByValue(p.controller, 3, 0.25, text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"32");
  EXPECT_EQ(p.e().getParamStringByValue(p.controller, 6, 0.5, text), kResultOk);
  EXPECT_EQ(std::u16string(text), u"64");
  // Id 7 is one of the hidden switches and has no text, unlike the seven-bit values above; id 9 is
  // refused the same way when text is read below.
  EXPECT_EQ(p.e().getParamStringByValue(p.controller, 7, 0.5, text), kInvalidArgument);
  EXPECT_EQ(p.e().getParamStringByValue(p.controller, 0, 0.5, nullptr), kInvalidArgument);

  struct Case {
    ParamID id;
    std::u16string text;
    tresult answer;
    double value;
  };
  // A refused text must leave the caller's value alone, hence the -1 that v starts with. The last
  // row begins with a high surrogate that has no low one after it, which is not valid UTF-16, so
  // the "1" behind it does not rescue the text.
  const Case reads[] = {
      {3, u" 127 ", kResultOk, 1.0},   {3, u"254", kResultOk, 1.0},
      {0, u"63.5", kResultOk, 0.5},    {3, u"abc", kInvalidArgument, -1},
      {9, u"1", kInvalidArgument, -1}, {3, std::u16string(1, char16_t(0xD800)) + u"1", kInvalidArgument, -1}};
  for (const auto& c : reads) {
    // The call takes a writable pointer, so each const row is copied into a buffer first.
    std::u16string buffer = c.text;
    ParamValue v = -1;
    EXPECT_EQ(p.e().getParamValueByString(p.controller, c.id, buffer.data(), &v), c.answer) << c.id;
    EXPECT_EQ(v, c.value) << c.id;
  }
  std::u16string one = u"1";
  EXPECT_EQ(p.e().getParamValueByString(p.controller, 0, one.data(), nullptr), kInvalidArgument);

  // Fresh values: pitch bend rests in the middle, everything else at 0.
  for (ParamID id = 0; id < 12; ++id) {
    // The loop runs past the last id, 9, on purpose: 10 and 11 do not exist and read as 0.
    EXPECT_EQ(p.e().getParamNormalized(p.controller, id), id == 6 ? 0.5 : 0.0) << id;
  }
  struct Set {
    ParamID id;
    double value;
    tresult answer;
    double reads;
  };
  // Three behaviours show here. Ids 0 and 6 read back exactly what was set, even outside 0 to 1; 7
  // and 8 accept a value but still read 0; 9 reads back as 0 or 1, so 2.0 gives 1.0 and -1.0 gives
  // 0.0. Id 10 is refused.
  const Set sets[] = {{0, 1.5, kResultOk, 1.5},        {6, -0.25, kResultOk, -0.25}, {7, 1.0, kResultOk, 0.0},
                      {8, 1.0, kResultOk, 0.0},        {9, 2.0, kResultOk, 1.0},     {9, -1.0, kResultOk, 0.0},
                      {10, 1.0, kInvalidArgument, 0.0}};
  for (const auto& s : sets) {
    EXPECT_EQ(p.e().setParamNormalized(p.controller, s.id, s.value), s.answer) << s.id;
    EXPECT_EQ(p.e().getParamNormalized(p.controller, s.id), s.reads) << s.id;
  }
  // Plain and normalized values are the same number, and the conversion neither checks the id nor
  // clamps: 42 is no parameter and 3.5 is out of range.
  EXPECT_EQ(p.e().normalizedParamToPlain(p.controller, 42, 3.5), 3.5);
  EXPECT_EQ(p.e().plainParamToNormalized(p.controller, 42, -2.0), -2.0);
}

TEST(VstPlugin, MidiControllersMapOnEveryChannelOfBusZero) {
  Module module;
  Instance p(module);
  struct Case {
    int32 bus;
    int16 channel;
    int16 controller;
    tresult answer;
    ParamID id;
  };
  // 129 is the number VST 3 gives pitch bend, beyond the 128 MIDI controllers, and 128 is its
  // channel aftertouch, which is not mapped. Channels 0 and 15 are the two ends of the range.
  const Case cases[] = {{0, 0, 64, kResultTrue, 0},   {0, 15, 64, kResultTrue, 0},  {0, 3, 66, kResultTrue, 1},
                        {0, 3, 67, kResultTrue, 2},   {0, 3, 1, kResultTrue, 3},    {0, 3, 2, kResultTrue, 4},
                        {0, 3, 11, kResultTrue, 5},   {0, 3, 129, kResultTrue, 6},  {0, 3, 120, kResultTrue, 7},
                        {0, 3, 123, kResultTrue, 8},  {1, 0, 64, kResultFalse, 99}, {0, 0, 7, kResultFalse, 99},
                        {0, 0, 128, kResultFalse, 99}};
  for (const auto& c : cases) {
    // 99 is no parameter's id, so finding it afterwards shows that a refused request wrote
    // nothing.
    ParamID id = 99;
    EXPECT_EQ(p.m().getMidiControllerAssignment(p.mapping, c.bus, c.channel, c.controller, &id), c.answer)
        << c.controller;
    EXPECT_EQ(id, c.id) << c.controller;
  }
  EXPECT_EQ(p.m().getMidiControllerAssignment(p.mapping, 0, 0, 64, nullptr), kResultFalse);
}

// The handler: held with one reference, released on replacement and on
// terminate; "Piano edited" flips and tells it, a host that answers no
// IComponentHandler2 hears the edit without the dirty mark.
TEST(VstPlugin, EditedFlipTellsTheHandler) {
  for (bool second : {true, false}) {
    ComponentHandler handler;
    handler.offers_second = second;
    Host host;
    host.flip(true);  // without a handler the value still flips
    EXPECT_EQ(host.edited(), 1.0);
    host.set_handler(handler.pointer());
    // The handler's own reference is the first and the host's the second; the count is the same
    // whether or not the second interface is offered.
    EXPECT_EQ(handler.count, 2);
    // flip(false) neither calls the handler nor changes the value. The value is still 1 from the
    // flip before the handler came, so the next two flips report 0 and then 1.
    host.flip(false);
    EXPECT_TRUE(handler.calls.empty());
    host.flip(true);
    host.flip(true);
    EXPECT_EQ(host.edited(), 1.0);
    std::vector<std::string> told = {"begin 9", "perform 9 0.000000", "end 9",
                                     "begin 9", "perform 9 1.000000", "end 9"};
    if (second) {
      // The later position is filled first, since inserting at the front would shift it. The dirty
      // mark then comes before each of the two begin, perform, end groups.
      told.insert(told.begin() + 3, "dirty 1");
      told.insert(told.begin(), "dirty 1");
    }
    EXPECT_EQ(handler.calls, told);
    EXPECT_EQ(handler.count, 2);
    host.set_handler(nullptr);
    EXPECT_EQ(handler.count, 1);
  }
  // Declared outside the block so that its count can still be read once the instance is gone.
  ComponentHandler handler;
  {
    Module module;
    Instance p(module);
    EXPECT_EQ(p.e().setComponentHandler(p.controller, handler.pointer()), kResultOk);
    EXPECT_EQ(handler.count, 2);
    // Terminating through the component drops the handler that was set through the controller. A
    // handler set after that is still accepted and held, so destroying the object has to release
    // it again.
    EXPECT_EQ(p.c().base.terminate(p.component), kResultOk);
    EXPECT_EQ(handler.count, 1);
    EXPECT_EQ(p.e().setComponentHandler(p.controller, handler.pointer()), kResultOk);
  }
  EXPECT_EQ(handler.count, 1);  // freed with the object
}

}  // namespace
}  // namespace orvane::vst::test
