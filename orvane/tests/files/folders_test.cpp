// The folders, each case in a process of its own (the probe program), with
// exactly the environment and current folder the case sets up: nothing of
// this process's HOME or XDG folders reaches it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

const std::string kNote = "The system didn't name your Documents folder, so your presets and recordings are kept in ";

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane_folders_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    // The probe runs from a folder of the test's own, so that no folder
    // above the build tree can mark a home.
    fs::create_directories(root_ / "bin");
    fs::copy_file(ORVANE_FOLDERS_PROBE, root_ / "bin" / "folders_probe");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The probe's lines as name -> value ("absent" or "[text]").
  Values probe(std::vector<std::string> args, std::vector<std::string> env, const fs::path& cwd = {},
               const fs::path& program = {}) {
    args.insert(args.begin(), (program.empty() ? root_ / "bin" / "folders_probe" : program).string());
    const auto run = orvane::test::run_child(args, env, cwd.empty() ? root_ / "work" : cwd);
    EXPECT_EQ(run.code, 0) << run.out;
    Values values;
    std::size_t at = 0;
    while (at < run.out.size()) {
      const auto eol = run.out.find('\n', at);
      const std::string line = run.out.substr(at, eol - at);
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      at = eol == std::string::npos ? run.out.size() : eol + 1;
    }
    return values;
  }
  // "[text]", built by appending: GCC 12 warns falsely (-Wrestrict) on "[" + text.
  static std::string in(const std::string& text) {
    std::string out = "[";
    out += text;
    out += "]";
    return out;
  }
  static std::string in(const fs::path& p) { return in(p.string()); }
  std::string var(const char* name, const fs::path& p) const { return std::string(name) + "=" + p.string(); }
  // A user with a home and XDG folders of the test's own.
  std::vector<std::string> user(std::vector<std::string> more = {}) const {
    std::vector<std::string> env = {var("HOME", root_ / "home"), var("XDG_CONFIG_HOME", root_ / "config"),
                                    var("XDG_DATA_HOME", root_ / "data")};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  fs::path root_;
};

TEST_F(Folders, AMarkedCurrentFolderStaysHomeEvenWithOrvaneHome) {
  for (const fs::path mark : {"presets", "tests/listen"}) {
    fs::create_directories(root_ / "work" / mark);
    for (const bool named : {false, true}) {
      auto env = user();
      if (named) env.push_back(var("ORVANE_HOME", root_ / "named"));
      EXPECT_EQ(probe({"home"}, env)["home"], "absent") << mark << " " << named;
    }
    fs::remove_all(root_ / "work" / mark);
  }
  EXPECT_FALSE(fs::exists(root_ / "named"));  // nothing was made for it
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(Folders, AMarkedFolderUpToFourAboveTheProgramIsHome) {
  struct Case {
    const char* mark;
    const char* below;  // the program's folder, under the marked one
    bool found;
  };
  const Case cases[] = {
      {"presets", "", true},
      {"tests/listen", "a/b/c", true},
      {"tests/listen", "a/b/c/d", true},
      {"presets", "a/b/c/d", true},
      {"tests/listen", "a/b/c/d/e", false},
      {"tests", "a", false},  // "tests" without "listen" marks nothing
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "tree");
    fs::remove_all(root_ / "named");
    fs::create_directories(root_ / "tree" / "marked" / c.mark);
    const auto bin = root_ / "tree" / "marked" / c.below;
    fs::create_directories(bin);
    fs::copy_file(ORVANE_FOLDERS_PROBE, bin / "folders_probe");
    const auto v = probe({"home"}, user({var("ORVANE_HOME", root_ / "named")}), {}, bin / "folders_probe");
    if (c.found) {
      EXPECT_EQ(v.at("home"), in(root_ / "tree" / "marked")) << c.mark << " above " << c.below;
      EXPECT_FALSE(fs::exists(root_ / "named"));
      EXPECT_EQ(fs::exists(root_ / "tree" / "marked" / "presets"), std::string_view(c.mark) == "presets");
    } else {
      EXPECT_EQ(v.at("home"), in(root_ / "named")) << c.mark << " above " << c.below;
      EXPECT_TRUE(fs::is_directory(root_ / "named" / "presets"));
    }
  }
}

TEST_F(Folders, OrvaneHomeIsMadeWithItsPresets) {
  // A folder that does not exist yet: made, with presets.
  auto v = probe({"home"}, user({var("ORVANE_HOME", root_ / "new" / "deeper")}));
  EXPECT_EQ(v["home"], in(root_ / "new" / "deeper"));
  EXPECT_TRUE(fs::is_directory(root_ / "new" / "deeper" / "presets"));
  // Under a regular file nothing can be made: no home.
  std::ofstream(root_ / "plain") << "a file";
  v = probe({"home"}, user({var("ORVANE_HOME", root_ / "plain" / "sub")}));
  EXPECT_EQ(v["home"], "absent");
  // Empty: the current folder, named by the empty path.
  v = probe({"home"}, user({"ORVANE_HOME="}));
  EXPECT_EQ(v["home"], "[]");
  EXPECT_TRUE(fs::is_directory(root_ / "work" / "presets"));
  EXPECT_EQ(v["note"], "absent");
}

TEST_F(Folders, WithoutAHomeTheUserFolderIsUnderTheLocalDataAndTheNoteSaysSo) {
  const auto fallback = root_ / "data" / "Tarvo Works" / "Cantiva";
  const std::vector<std::string> no_home = {var("XDG_CONFIG_HOME", root_ / "config"),
                                            var("XDG_DATA_HOME", root_ / "data")};
  auto v = probe({"home"}, no_home);
  EXPECT_EQ(v["home"], in(fallback));
  EXPECT_EQ(v["note"], in(kNote + fallback.string() + "."));
  EXPECT_TRUE(fs::is_directory(fallback / "presets"));
  v = probe({"folders"}, no_home);
  EXPECT_EQ(v["documents"], "absent");
  EXPECT_EQ(v["user_folder"], in(fallback));
  // An empty HOME is still set: Documents is the relative "Documents".
  v = probe({"folders", fallback.string()}, {var("XDG_DATA_HOME", root_ / "data"), "HOME="});
  EXPECT_EQ(v["documents"], "[Documents]");
  EXPECT_EQ(v["user_folder"], "[Documents/Cantiva]");
  EXPECT_EQ(v["note"], "absent");  // a Documents folder is named
}

TEST_F(Folders, TheNoteComparesFoldersByComponent) {
  const std::vector<std::string> no_home = {var("XDG_DATA_HOME", root_ / "data")};
  const std::string data = (root_ / "data").string();
  struct Case {
    std::string folder;
    bool noted;
  };
  const Case cases[] = {
      {data + "/Tarvo Works/Cantiva", true},          {data + "/Tarvo Works/Cantiva/", true},
      {data + "//Tarvo Works///Cantiva", true},       {data + "/Tarvo Works", false},
      {data + "/Tarvo Works/Cantiva/presets", false}, {"data/Tarvo Works/Cantiva", false},
  };
  for (const auto& c : cases) {
    auto v = probe({"folders", c.folder}, no_home);
    EXPECT_EQ(v["note"], c.noted ? in(kNote + c.folder + ".") : "absent") << c.folder;
    // While a Documents folder is named there is no note at all.
    v = probe({"folders", c.folder}, {var("XDG_DATA_HOME", root_ / "data"), var("HOME", root_ / "home")});
    EXPECT_EQ(v["note"], "absent") << c.folder;
  }
  // Bytes that are not UTF-8 are shown replaced; the folder keeps them.
  const fs::path odd = root_ / "d\xff";
  auto v = probe({"home"}, {var("XDG_DATA_HOME", odd)});
  EXPECT_EQ(v["note"], in(kNote + (root_ / "d\xEF\xBF\xBD").string() + "/Tarvo Works/Cantiva."));
  EXPECT_TRUE(fs::is_directory(odd / "Tarvo Works" / "Cantiva" / "presets"));
}

TEST_F(Folders, TheKnownFoldersFollowTheXdgFolders) {
  const auto home = root_ / "home";
  const auto dirs = [&](const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  };
  // user-dirs.dirs as xdg-user-dirs-update writes it, with $HOME expanded.
  dirs(root_ / "config",
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
       "  XDG_DOCUMENTS_DIR = \"$HOME/Papers \\\"and\\\" notes\"\n");
  auto v = probe({"folders"}, user());
  EXPECT_EQ(v["documents"], in(home / "Papers \"and\" notes"));
  EXPECT_EQ(v["user_folder"], in(home / "Papers \"and\" notes" / "Cantiva"));
  EXPECT_EQ(v["roaming"], in(root_ / "config"));
  EXPECT_EQ(v["fallback_folder"], in(root_ / "data" / "Tarvo Works" / "Cantiva"));
  // An absolute folder; a value neither absolute nor under $HOME counts for nothing.
  dirs(root_ / "config", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\nXDG_DOCUMENTS_DIR=\"papers\"\n");
  EXPECT_EQ(probe({"folders"}, user())["documents"], "[/srv/papers]");
  // Without XDG_CONFIG_HOME (or with a relative one) user-dirs.dirs is read
  // from ~/.config, and the roaming folder is ~/.config; without
  // XDG_DATA_HOME the local one is ~/.local/share.
  dirs(home / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  for (const auto& env :
       {std::vector<std::string>{var("HOME", home)},
        std::vector<std::string>{var("HOME", home), "XDG_CONFIG_HOME=config", "XDG_DATA_HOME=data"}}) {
    v = probe({"folders"}, env);
    EXPECT_EQ(v["documents"], in(home / "Docs"));
    EXPECT_EQ(v["roaming"], in(home / ".config"));
    EXPECT_EQ(v["fallback_folder"], in(home / ".local" / "share" / "Tarvo Works" / "Cantiva"));
  }
  // No user-dirs.dirs: $HOME/Documents.
  fs::remove(home / ".config" / "user-dirs.dirs");
  EXPECT_EQ(probe({"folders"}, {var("HOME", home)})["documents"], in(home / "Documents"));
  // Nothing set at all: no Documents, no roaming folder, and the fallback
  // lies in the user's own home from the password database, not in /tmp.
  v = probe({"folders"}, {});
  EXPECT_EQ(v["documents"], "absent");
  EXPECT_EQ(v["roaming"], "absent");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(v["fallback_folder"], in(fs::path(pw->pw_dir) / ".local" / "share" / "Tarvo Works" / "Cantiva"));
}

}  // namespace
