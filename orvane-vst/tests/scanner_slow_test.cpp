// A real host's scanner loads the bundle: Ardour 7.3's ardour-vst3-scanner,
// with a private HOME, writes what it read of the module to its cache.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(VstScanner, ArdourListsTheInstrument) {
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
  fs::remove_all(home);
}

}  // namespace
