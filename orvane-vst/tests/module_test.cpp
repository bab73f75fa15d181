// The module as a host sees it: its exports, its factory, the object frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "host/module.hpp"

namespace orvane::vst::test {
namespace {

// Tests the built module from outside, through its exported symbols, its factory's function tables
// and the command-line host. Most tests load it with Module, take a factory or an Instance from it
// and check result codes, filled records and the reference counts that add_ref and release return.
// Those counts are exact, so the order of the calls matters and one reference too many or too few
// fails a test. Tests that need another program go through run, which returns what a shell command
// printed.
std::string run(const std::string& command) {
  std::string out;
  // If the pipe cannot be opened the result is an empty string, which then fails the caller's
  // comparison.
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[256];
  // Takes at most 255 characters at a time; a longer line arrives in pieces that the appending
  // joins again.
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  if (pipe != nullptr) {
    // The exit status is dropped, so a command that fails shows only by its text.
    pclose(pipe);
  }
  return out;
}

TEST(VstModule, ExportsExactlyTheThreeEntryPoints) {
  // nm lists the defined dynamic symbols and awk keeps the third column, the name. The whole text
  // is compared, so one extra symbol leaking out of the module fails the test just as a missing
  // one does.
  const std::string listed =
      run(std::string("nm -D --defined-only ") + ORVANE_VST_MODULE + " | awk '{print $3}' | sort");
  EXPECT_EQ(listed, "GetPluginFactory\nModuleEntry\nModuleExit\n");
  // Loaded here to call the entry points too; a null handle is accepted by ModuleEntry.
  Module module;
  EXPECT_TRUE(module.entry<ModuleEntryProc>("ModuleEntry")(nullptr));
  EXPECT_TRUE(module.entry<ModuleExitProc>("ModuleExit")());
}

// The identifiers in the plain byte order, as the published interface
// documentation writes them (the four words one after the other).
TEST(VstModule, IdentifiersHoldTheirPublishedBytes) {
  struct Case {
    const char* name;
    Uid id;
    const char* hex;
  };
  // Hosts find interfaces by comparing these 16 bytes, so a changed byte or another byte order
  // would make a query fail. The last row is the class's own identifier, by which hosts find the
  // plug-in again.
  const Case cases[] = {
      {"FUnknown", FUnknown_iid, "0000000000000000C000000000000046"},
      {"IPluginBase", IPluginBase_iid, "22888DDB156E45AE8358B34808190625"},
      {"IPluginFactory", IPluginFactory_iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
      {"IPluginFactory2", IPluginFactory2_iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
      {"IPluginFactory3", IPluginFactory3_iid, "4555A2ABC1234E579B12291036878931"},
      {"IComponent", IComponent_iid, "E831FF31F2D54301928EBBEE25697802"},
      {"IAudioProcessor", IAudioProcessor_iid, "42043F99B7DA453CA569E79D9AAEC33D"},
      {"IProcessContextRequirements", IProcessContextRequirements_iid, "2A654303EF764E3D95B5FE83730EF6D0"},
      {"IEditController", IEditController_iid, "DCD7BBE37742448DA874AACC979C759E"},
      {"IMidiMapping", IMidiMapping_iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
      {"IPlugView", IPlugView_iid, "5BC32507D06049EAA6151B522B755B29"},
      {"IHostApplication", IHostApplication_iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
      {"IComponentHandler", IComponentHandler_iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
      {"IComponentHandler2", IComponentHandler2_iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
      {"IBStream", IBStream_iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
      {"IEventList", IEventList_iid, "3A2C4214346349FEB2C4F397B9695A44"},
      {"IParameterChanges", IParameterChanges_iid, "A47796630BB64A56B44384A8466FEB9D"},
      {"IParamValueQueue", IParamValueQueue_iid, "01263A18ED074F6F98C9D3564686F9BA"},
      {"IPlugFrame", IPlugFrame_iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
      {"IRunLoop", IRunLoop_iid, "18C3536697764F1A9C5B83857A871389"},
      {"IEventHandler", IEventHandler_iid, "561E65C913A0496F813A2C35654D7983"},
      {"ITimerHandler", ITimerHandler_iid, "10BDD94F41424774821FAD8FECA72CA9"},
      {"the class", Instance::class_uid(), "4599A0D99D684FD68D512813DE558CC3"},
  };
  for (const auto& c : cases) {
    std::string hex;
    for (auto b : c.id) {
      // Two digits and the closing zero. The %02X keeps leading zeros, so a byte of 7 gives 07 and
      // 16 bytes always give 32 digits.
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    EXPECT_EQ(hex, c.hex) << c.name;
  }
  // FUnknown's third word is C0000000: its byte 8 leads.
  EXPECT_EQ(FUnknown_iid[8], 0xC0);
}

TEST(VstModule, FactoryDescribesOneInstrument) {
  Module module;
  void* factory = module.factory();
  void* third = nullptr;
  // Adds a reference to the factory's own, which is why the releases at the end count 1 and then
  // 0.
  ASSERT_EQ(query(factory, IPluginFactory3_iid, &third), kResultOk);
  const auto& f = fns<IPluginFactory3Fns>(third);
  // The tables nest, the older interface's functions coming first, so one pointer to the newest
  // interface serves the calls of all three.
  const auto& f1 = f.factory2.factory;
  EXPECT_EQ(f1.countClasses(third), 1);

  PFactoryInfo fi;
  // Filled with a byte other than zero, so that a field the factory leaves unwritten cannot pass
  // for an empty one.
  std::memset(&fi, 0xAB, sizeof fi);
  ASSERT_EQ(f1.getFactoryInfo(third, &fi), kResultOk);
  EXPECT_STREQ(fi.vendor, "Tarvo Works");
  EXPECT_EQ(fi.flags, kUnicode);
  EXPECT_EQ(f1.getFactoryInfo(third, nullptr), kInvalidArgument);

  PClassInfo2 c2;
  std::memset(&c2, 0xAB, sizeof c2);
  ASSERT_EQ(f.factory2.getClassInfo2(third, 0, &c2), kResultOk);
  // The identifier is raw bytes and may hold zeros, so it is compared by length and not as text.
  EXPECT_EQ(std::memcmp(c2.cid, Instance::class_uid().data(), 16), 0);
  EXPECT_EQ(c2.cardinality, kManyInstances);
  EXPECT_STREQ(c2.category, "Audio Module Class");
  EXPECT_STREQ(c2.name, "Cantiva");
  EXPECT_EQ(c2.classFlags, 0u);
  EXPECT_STREQ(c2.subCategories, "Instrument");
  EXPECT_STREQ(c2.vendor, "Tarvo Works");
  EXPECT_STREQ(c2.version, "1.0.0");
  EXPECT_STREQ(c2.sdkVersion, "VST 3.8.0");
  // Text fields zeroed to their end.
  for (std::size_t i = std::strlen(c2.category); i < sizeof c2.category; ++i) {
    // Starts at the closing zero: with the 0xAB fill, a copy that stopped after the text would
    // leave the rest of the field non-zero.
    EXPECT_EQ(c2.category[i], 0) << i;
  }

  PClassInfoW w;
  std::memset(&w, 0xAB, sizeof w);
  ASSERT_EQ(f.getClassInfoUnicode(third, 0, &w), kResultOk);
  const std::u16string cantiva = u"Cantiva";
  // Compares the whole field: units 0 to 6 hold the name, and 7 to 63 must be zero.
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(w.name[i], i < cantiva.size() ? cantiva[i] : u'\0') << i;
  }
  EXPECT_EQ(std::u16string(w.sdkVersion), u"VST 3.8.0");
  EXPECT_STREQ(w.subCategories, "Instrument");

  // Index 1, and index 0 with no record, are refused by all three.
  PClassInfo c1;
  // The factory has one class, so 1 is the first index out of range. The record c1 can stay
  // uninitialised because the call is refused and nothing reads it.
  EXPECT_EQ(f1.getClassInfo(third, 1, &c1), kInvalidArgument);
  EXPECT_EQ(f.factory2.getClassInfo2(third, 1, &c2), kInvalidArgument);
  EXPECT_EQ(f.getClassInfoUnicode(third, 1, &w), kInvalidArgument);
  EXPECT_EQ(f1.getClassInfo(third, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(f.factory2.getClassInfo2(third, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(f.getClassInfoUnicode(third, 0, nullptr), kInvalidArgument);
  EXPECT_EQ(f.setHostContext(third, nullptr), kResultOk);

  // Two references, each through its own slot, on one count.
  EXPECT_EQ(release(third), 1u);
  // The count reaches zero only here, after the reference taken by the query has gone.
  EXPECT_EQ(release(factory), 0u);
}

// Each call for a factory gives a new object with a count of its own. Here a goes from 1 to 2, b
// drops to 0 without touching it, and a then falls to 1 and 0.
TEST(VstModule, FactoriesAreDistinctAndCountedAlone) {
  Module module;
  void* a = module.factory();
  void* b = module.factory();
  EXPECT_NE(a, b);
  EXPECT_EQ(add_ref(a), 2u);
  EXPECT_EQ(release(b), 0u);
  EXPECT_EQ(release(a), 1u);
  EXPECT_EQ(release(a), 0u);
}

TEST(VstModule, CreateInstanceAnswersOnlyWhatTheObjectOffers) {
  Module module;
  void* factory = module.factory();
  const auto& f = fns<IPluginFactoryFns>(factory);
  Uid off = Instance::class_uid();
  // One bit changed in the last byte, so a comparison that stopped short of all 16 bytes would
  // take this for the class.
  off[15] ^= 1;
  // Starts as a non-null value that is never dereferenced, so the null check below proves that the
  // refused call wrote to it.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(f.createInstance(factory, id(off), id(IComponent_iid), &obj), kInvalidArgument);
  EXPECT_EQ(f.createInstance(factory, nullptr, id(IComponent_iid), &obj), kInvalidArgument);
  EXPECT_EQ(f.createInstance(factory, id(Instance::class_uid()), nullptr, &obj), kInvalidArgument);
  // The view's identifier: refused, and the object made for it is freed
  // (the leak check of the sanitized build sees it).
  EXPECT_EQ(f.createInstance(factory, id(Instance::class_uid()), id(IPlugView_iid), &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);

  // Every interface the object offers, each from the class's own slot.
  struct Case {
    const char* name;
    Uid iid;
  };
  // The interfaces a host may name directly when it creates the object. Each has to come back as a
  // pointer that works for further queries.
  const Case offered[] = {{"FUnknown", FUnknown_iid},
                          {"IPluginBase", IPluginBase_iid},
                          {"IComponent", IComponent_iid},
                          {"IAudioProcessor", IAudioProcessor_iid},
                          {"IProcessContextRequirements", IProcessContextRequirements_iid},
                          {"IEditController", IEditController_iid},
                          {"IMidiMapping", IMidiMapping_iid}};
  for (const auto& c : offered) {
    void* made = nullptr;
    // The new object must arrive with exactly one reference, whichever interface was asked for.
    // The query below makes it two, and the releases then read 1 and 0; a reference left over from
    // creation would show as 2 and 1, and the object would leak.
    ASSERT_EQ(f.createInstance(factory, id(Instance::class_uid()), id(c.iid), &made), kResultOk) << c.name;
    void* component = nullptr;
    ASSERT_EQ(query(made, IComponent_iid, &component), kResultOk) << c.name;
    EXPECT_EQ(release(component), 1u) << c.name;
    EXPECT_EQ(release(made), 0u) << c.name;
  }
  release(factory);
}

TEST(VstModule, ControllerIsTheComponentsOwnObject) {
  Module module;
  Instance plugin(module);  // holds four references
  void* again = nullptr;
  ASSERT_EQ(query(plugin.component, IEditController_iid, &again), kResultOk);
  EXPECT_EQ(again, plugin.controller);
  // Both interfaces lie in one object, the controller's slot three pointers after the component's,
  // which is 24 bytes on a 64-bit machine.
  EXPECT_EQ(static_cast<char*>(plugin.controller) - static_cast<char*>(plugin.component), 3 * sizeof(void*));
  // Releasing through either pointer drops the one count.
  EXPECT_EQ(release(again), 4u);
  // The query raised the four references to five and the release brought back four. This pair goes
  // up and down once more through different pointers, leaving the four that the Instance holds.
  EXPECT_EQ(add_ref(plugin.component), 5u);
  EXPECT_EQ(release(plugin.controller), 4u);
  // Non-null to begin with, so that the failed query is seen to clear it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(query(plugin.controller, IPlugView_iid, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
}

// A host that lets the module go once its last instance is released must
// not pull the code from under the engine's worker threads, which live on.
TEST(VstModule, StaysLoadedForTheThreadsItStarted) {
  const auto home = std::filesystem::temp_directory_path() / ("orvane_vst_unload_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("ORVANE_HOME", home.c_str(), 1);
  {
    Module module;
    Instance p(module);
    // Activation makes the hosted app, and with it the threads this test is about. At the closing
    // brace p is destroyed before module, the reverse of their declaration, so the instance is
    // released before the module is let go.
    ASSERT_EQ(p.c().setActive(p.component, 1), kResultOk);
  }
  // RTLD_NOLOAD never loads anything: it gives a handle only if the module is still in memory. A
  // plain dlopen would load it again and hide an unload.
  void* again = dlopen(ORVANE_VST_MODULE, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(again, nullptr);
  // The successful dlopen took a reference of its own, which is given back here.
  if (again != nullptr) dlclose(again);
  // Leaves the threads time to run on; had their code been unmapped, they would bring the test
  // process down in this pause. The home folder is deleted only afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::unsetenv("ORVANE_HOME");
  std::filesystem::remove_all(home);
}

// Our command-line host reads the module as a host does.
TEST(VstModule, CommandLineHostListsClassBusesAndParameters) {
  // The whole listing is compared, so a change to a name, a default, the order or the number of
  // parameters has to be made here too. Pitch bend rests at 0.5, the middle of the normalized
  // range from 0 to 1; 0 steps means a continuous parameter and 1 step a switch.
  EXPECT_EQ(run(std::string(ORVANE_VST_HOST) + " list"),
            "factory \"Tarvo Works\", 1 class(es)\n"
            "class 4599A0D99D684FD68D512813DE558CC3 \"Cantiva\" by \"Tarvo Works\", Audio Module Class, Instrument, "
            "version 1.0.0, VST 3.8.0\n"
            "bus audio output \"Output\", 2 channels\n"
            "bus event input \"MIDI in\", 16 channels\n"
            "parameter 0 \"Sustain pedal\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 1 \"Sostenuto pedal\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 2 \"Soft pedal\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 3 \"Dynamics (CC1)\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 4 \"Breath (CC2)\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 5 \"Expression (CC11)\", default 0, 0 steps, automatable, reads 0\n"
            "parameter 6 \"Pitch bend\", default 0.5, 0 steps, automatable, reads 0.5\n"
            "parameter 7 \"All sound off\", default 0, 1 steps, hidden, reads 0\n"
            "parameter 8 \"All notes off\", default 0, 1 steps, hidden, reads 0\n"
            "parameter 9 \"Piano edited\", default 0, 1 steps, hidden, reads 0\n");
  // The error goes to standard error, which run does not capture, hence the redirection. The words
  // after the path are the dynamic loader's own, so they depend on the system's C library.
  EXPECT_EQ(run(std::string(ORVANE_VST_HOST) + " list --module /nowhere.so 2>&1"),
            "orvane-vst-host: /nowhere.so: cannot open shared object file: No such file or directory\n");
}

}  // namespace
}  // namespace orvane::vst::test
