#pragma once
// Ardour 7.3 as an outside host: a private HOME with the bundle installed
// in ~/.vst3 (its .so a minute old, so that Ardour trusts the scanner's
// cache, which it takes only when newer by whole seconds), the dummy
// backend listed, Ardour's VST3 scanner and its Lua session tool.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::vst::test {

class Ardour {
 public:
  explicit Ardour(const std::string& name)
      : home_(std::filesystem::temp_directory_path() / ("orvane_vst_" + name + "_" + std::to_string(::getpid()))) {
    namespace fs = std::filesystem;
    fs::remove_all(home_);
    const fs::path module = ORVANE_VST_MODULE;
    fs::create_directories(home_ / ".vst3");
    fs::copy(module.parent_path().parent_path().parent_path(), bundle(), fs::copy_options::recursive);
    const fs::path copied = bundle() / "Contents" / "x86_64-linux" / "orvane_vst.so";
    fs::last_write_time(copied, fs::last_write_time(copied) - std::chrono::minutes(1));
    fs::create_directories(home_ / ".config" / "ardour7" / "scripts");
    fs::create_directories(home_ / "plugin");
    std::ofstream(home_ / ".config" / "ardour7" / "config")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
           "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n";
  }
  ~Ardour() { std::filesystem::remove_all(home_); }
  Ardour(const Ardour&) = delete;
  Ardour& operator=(const Ardour&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path bundle() const { return home_ / ".vst3" / "orvane_vst.vst3"; }
  // A Lua script of our own among Ardour's (a DSP script becomes a plug-in).
  void add_script(const std::filesystem::path& script) const {
    std::filesystem::copy_file(script, home_ / ".config" / "ardour7" / "scripts" / script.filename());
  }

  // The scanner on the bundle; its exit status.
  int scan() const {
    return std::system((environment() +
                        "LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v -f '" +
                        bundle().string() + "' > '" + (home_ / "scan.log").string() + "' 2>&1")
                           .c_str());
  }

  // The Lua session tool on a committed script with the variables given
  // ("NAME=value" each), its output in `log`. The tool now and then dies
  // by a heap error of its own: a run killed by a signal is run again, up
  // to three times, after removing what the killed run had begun of
  // `makes` (the session it creates: "Session already exists" otherwise).
  // The status of the last run.
  int lua(const std::string& script, const std::vector<std::string>& variables, const std::string& log,
          const std::filesystem::path& makes = {}) const {
    std::string more;
    for (const auto& v : variables) {
      const auto eq = v.find('=');
      more += v.substr(0, eq + 1) + "'" + v.substr(eq + 1) + "' ";
    }
    int status = 0;
    for (int run = 0; run < 3; ++run) {
      if (run > 0 && !makes.empty()) std::filesystem::remove_all(makes);
      status = std::system(("cd '" + home_.string() + "' && " + environment() + more + "timeout 120 ardour7-lua '" +
                            ORVANE_TEST_DATA + "/" + script + "' > '" + (home_ / log).string() + "' 2>&1")
                               .c_str());
      if (!WIFSIGNALED(status) && !(WIFEXITED(status) && WEXITSTATUS(status) > 128)) break;
    }
    return status;
  }

  std::string read(const std::filesystem::path& file) const {
    std::ifstream in(file.is_absolute() ? file : home_ / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string environment() const {
    return "HOME='" + home_.string() + "' XDG_CACHE_HOME='" + (home_ / ".cache").string() + "' XDG_CONFIG_HOME='" +
           (home_ / ".config").string() + "' ORVANE_HOME='" + (home_ / "plugin").string() + "' ";
  }
  std::filesystem::path home_;
};

}  // namespace orvane::vst::test
