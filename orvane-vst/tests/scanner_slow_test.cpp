// A real host's scanner loads the bundle: Ardour 7.3's ardour-vst3-scanner,
// with a private HOME, writes what it read of the module to its cache.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "host/ardour.hpp"
#include "vst3/interfaces.hpp"

namespace {

namespace fs = std::filesystem;

// A sanitized module needs its sanitizer's runtime loaded before the host
// program itself, which Ardour's programs are not built for: the outside
// host's checks run in the unsanitized builds (make test).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_SKIP_SANITIZED() GTEST_SKIP() << "a sanitized module cannot load into Ardour's unsanitized programs"
#else
#define ORVANE_SKIP_SANITIZED() (void)0
#endif

// Every identifier we share with Ardour 7.3 (the interfaces it calls on the
// plug-in and those it offers it) stands in its library as the same 16
// bytes: our declarations and a real host's agree byte for byte.
TEST(VstScanner, ArdourHoldsOurIdentifiers) {
  const fs::path library = "/usr/lib/ardour7/libardour.so.3";
  ASSERT_TRUE(fs::exists(library)) << "Ardour is missing: scripts/install-deps installs ardour";
  std::ifstream in(library, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using namespace orvane::vst3;
  const std::pair<const char*, Uid> shared[] = {
      {"FUnknown", FUnknown_iid},
      {"IPluginBase", IPluginBase_iid},
      {"IPluginFactory", IPluginFactory_iid},
      {"IPluginFactory2", IPluginFactory2_iid},
      {"IComponent", IComponent_iid},
      {"IAudioProcessor", IAudioProcessor_iid},
      {"IEditController", IEditController_iid},
      {"IMidiMapping", IMidiMapping_iid},
      {"IPlugView", IPlugView_iid},
      {"IPlugFrame", IPlugFrame_iid},
      {"IRunLoop", IRunLoop_iid},
      {"IHostApplication", IHostApplication_iid},
      {"IComponentHandler", IComponentHandler_iid},
      {"IComponentHandler2", IComponentHandler2_iid},
      {"IBStream", IBStream_iid},
      {"IEventList", IEventList_iid},
      {"IParameterChanges", IParameterChanges_iid},
      {"IParamValueQueue", IParamValueQueue_iid},
  };
  for (const auto& [name, iid] : shared) {
    EXPECT_NE(bytes.find(std::string_view(reinterpret_cast<const char*>(iid.data()), 16)), std::string::npos) << name;
  }
}

TEST(VstScanner, ArdourListsTheInstrument) {
  ORVANE_SKIP_SANITIZED();
  ASSERT_TRUE(fs::exists("/usr/lib/ardour7/ardour-vst3-scanner"))
      << "Ardour's scanner is missing: scripts/install-deps installs ardour";
  const orvane::vst::test::Ardour ardour("scan");
  const int status = ardour.scan();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ardour.read("scan.log");

  std::string cache;
  for (const auto& entry : fs::directory_iterator(ardour.home() / ".cache" / "ardour7" / "vst")) {
    if (entry.path().extension() == ".v3i") cache = ardour.read(entry.path());
  }
  for (const char* field : {"uid=\"4599A0D99D684FD68D512813DE558CC3\"", "name=\"Cantiva\"", "vendor=\"Tarvo Works\"",
                            "category=\"Instrument\"", "version=\"1.0.0\"", "sdk-version=\"VST 3.8.0\"",
                            "n_inputs=\"0\"", "n_outputs=\"2\"", "n_midi_inputs=\"1\"", "n_midi_outputs=\"0\""}) {
    EXPECT_NE(cache.find(field), std::string::npos) << field << "\n" << cache;
  }

  // Ardour's Lua session tool on its dummy backend makes a track playing the
  // instrument and lists its visible parameters in order.
  const int lua = ardour.lua("ardour_parameters.lua", {"ORVANE_SESSION=" + (ardour.home() / "session").string()},
                             "lua.log", ardour.home() / "session");
  std::string listed;
  std::istringstream in(ardour.read("lua.log"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("parameter ")) listed += line.substr(10) + "\n";
  }
  EXPECT_TRUE(WIFEXITED(lua) && WEXITSTATUS(lua) == 0) << lua;
  EXPECT_EQ(listed,
            "Sustain pedal\nSostenuto pedal\nSoft pedal\nDynamics (CC1)\nBreath (CC2)\nExpression (CC11)\n"
            "Pitch bend\n");
}

}  // namespace
