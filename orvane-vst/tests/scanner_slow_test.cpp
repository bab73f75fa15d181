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
  const fs::path scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
  ASSERT_TRUE(fs::exists(scanner)) << "Ardour's scanner is missing: scripts/install-deps installs ardour";
  const fs::path home = fs::temp_directory_path() / ("orvane_vst_scan_" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path module = ORVANE_VST_MODULE;
  const fs::path bundle = home / ".vst3" / "orvane_vst.vst3";
  fs::create_directories(bundle.parent_path());
  fs::copy(module.parent_path().parent_path().parent_path(), bundle, fs::copy_options::recursive);
  // The scanner trusts its cache only when it is newer by whole seconds.
  const fs::path copied = bundle / "Contents" / "x86_64-linux" / "orvane_vst.so";
  fs::last_write_time(copied, fs::last_write_time(copied) - std::chrono::minutes(1));

  const std::string command = "HOME='" + home.string() + "' XDG_CACHE_HOME='" + (home / ".cache").string() +
                              "' XDG_CONFIG_HOME='" + (home / ".config").string() +
                              "' LD_LIBRARY_PATH=/usr/lib/ardour7 " + scanner.string() + " -v -f '" + bundle.string() +
                              "' > '" + (home / "scan.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string cache;
  for (const auto& entry : fs::directory_iterator(home / ".cache" / "ardour7" / "vst")) {
    if (entry.path().extension() == ".v3i") {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      cache = text.str();
    }
  }
  for (const char* field : {"uid=\"4599A0D99D684FD68D512813DE558CC3\"", "name=\"Cantiva\"", "vendor=\"Tarvo Works\"",
                            "category=\"Instrument\"", "version=\"1.0.0\"", "sdk-version=\"VST 3.8.0\"",
                            "n_inputs=\"0\"", "n_outputs=\"2\"", "n_midi_inputs=\"1\"", "n_midi_outputs=\"0\""}) {
    EXPECT_NE(cache.find(field), std::string::npos) << field << "\n" << cache;
  }

  // Ardour's Lua session tool on its dummy backend makes a track playing the
  // instrument and lists its visible parameters in order. The tool now and
  // then dies by a heap error of its own: a run killed by a signal is run
  // again, up to three times, and the output judged is the run's own.
  fs::create_directories(home / ".config" / "ardour7");
  std::ofstream(home / ".config" / "ardour7" / "config")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
         "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n";
  std::string listed;
  int lua_status = 0;
  for (int run = 0; run < 3; ++run) {
    fs::remove_all(home / "session");
    const fs::path out = home / "lua.log";
    const std::string lua = "cd '" + home.string() + "' && HOME='" + home.string() + "' XDG_CACHE_HOME='" +
                            (home / ".cache").string() + "' XDG_CONFIG_HOME='" + (home / ".config").string() +
                            "' ORVANE_SESSION='" + (home / "session").string() + "' timeout 120 ardour7-lua '" +
                            ORVANE_TEST_DATA + "/ardour_parameters.lua' > '" + out.string() + "' 2>&1";
    lua_status = std::system(lua.c_str());
    std::ifstream in(out);
    listed.clear();
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("parameter ")) {
        listed += line.substr(10) + "\n";
      }
    }
    if (!(WIFEXITED(lua_status) && WEXITSTATUS(lua_status) > 128) && !WIFSIGNALED(lua_status)) {
      break;
    }
  }
  EXPECT_TRUE(WIFEXITED(lua_status) && WEXITSTATUS(lua_status) == 0) << lua_status;
  EXPECT_EQ(listed,
            "Sustain pedal\nSostenuto pedal\nSoft pedal\nDynamics (CC1)\nBreath (CC2)\nExpression (CC11)\n"
            "Pitch bend\n");
  fs::remove_all(home);
}

}  // namespace
