// The loading rule of the measured tables. A table is built once per
// process, so every case runs in a process of its own (a death test in the
// re-executing style) with its override variables set before the first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "piano/tables/own_process.hpp"
#include "piano/tables/ping.hpp"
#include "piano/tables/regulate.hpp"
#include "piano/tables/voicing.hpp"

namespace oc = orvane_core;
using oc::piano::ping::Ping;
using oc::piano::regulate::Regulation;
using oc::piano::voicing::Touch;
using oc::piano::voicing::Voicing;

namespace {

// Makes a touch table as JSON with one velocity and the given number of rows, each [[1,2]]. Only
// the row count varies, so a refusal can be pinned on it.
std::string touch_rows(int rows) {
  std::string db = "[";
  for (int i = 0; i < rows; ++i) db += std::string(i ? "," : "") + "[[1,2]]";
  return R"({"velocities":[5],"top":35,"db":)" + db + "]}";
}

}  // namespace

// The child's exit code tells the failures apart: 1 for no table at all, 2 for a table without the
// embedded value checked here.
TEST(TableLoader, MissingTouchFileFallsBackToTheEmbeddedTable) {
  in_own_process([](const Overrides& o) {
    ::setenv("ORVANE_TOUCH", (o.dir / "no-such-file.json").c_str(), 1);
    const Touch* t = Touch::table();
    if (t == nullptr) return 1;
    return t->db[0][3][39] == -5.8 ? 0 : 2;
  });
}

TEST(TableLoader, TouchFileThatIsEmptyOrShortLeavesNoTable) {
  in_own_process([](const Overrides& o) {
    o.set("ORVANE_TOUCH", "touch.json", "{}");
    return Touch::table() == nullptr ? 0 : 1;
  });
  in_own_process([](const Overrides& o) {
    // One row short of 88. The same text with 88 rows loads below, so the count alone gets this
    // one refused.
    o.set("ORVANE_TOUCH", "touch.json", touch_rows(87));
    return Touch::table() == nullptr ? 0 : 1;
  });
  in_own_process([](const Overrides& o) {
    o.set("ORVANE_TOUCH", "touch.json", touch_rows(88));
    const Touch* t = Touch::table();
    // 2.0 is the second number of the row that touch_rows wrote for this key.
    return t != nullptr && oc::piano::voicing::db(*t, 60, 1, 2) == 2.0 ? 0 : 1;
  });
}

TEST(TableLoader, FolderOrNonUtf8FileFallsBackToTheEmbeddedTable) {
  in_own_process([](const Overrides& o) {
    ::setenv("ORVANE_TOUCH", o.dir.c_str(), 1);
    // The byte 0xff cannot occur in UTF-8. Such a file gives way to the embedded strike table,
    // whereas readable text that is malformed leaves no table.
    o.set("ORVANE_STRIKE", "strike.json", "{\"velocities\":[1],\xff}");
    if (Touch::table() == nullptr) return 1;
    const Regulation* s = Regulation::strike();
    return s != nullptr && s->db[39][6] == 1.0 ? 0 : 2;
  });
}

TEST(TableLoader, PipeOrDeviceFallsBackToTheEmbeddedTable) {
  // Reading a pipe with no writer would wait for ever and a device may never
  // end; the alarm turns a hang into a failure.
  in_own_process([](const Overrides& o) {
    const auto fifo = o.dir / "touch.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 3;
    ::setenv("ORVANE_TOUCH", fifo.c_str(), 1);
    ::setenv("ORVANE_PING", "/dev/zero", 1);
    ::alarm(10);
    // If the loader blocked, SIGALRM would end the child by signal, and in_own_process accepts
    // only an exit with code 0.
    if (Touch::table() == nullptr) return 1;
    return Ping::c5() != nullptr ? 0 : 2;
  });
}

TEST(TableLoader, MalformedMainVoicingLeavesEveryTableMadeFromItAbsent) {
  in_own_process([](const Overrides& o) {
    // The JSON breaks off right after the key of note 60, so it cannot be parsed.
    o.set("ORVANE_VOICING", "voicing.json", R"({"velocities":[35],"notes":{"60":)");
    int i = 0;
    for (auto* t : {Voicing::c5(), Voicing::c5_top(), Voicing::c5_top_b(), Voicing::c5_clean(), Voicing::c5_evened(),
                    Voicing::c5_top_clean(), Voicing::c5_top_evened(), Voicing::c5_clean_evened(),
                    Voicing::c5_top_b_evened(), Voicing::c5_top_clean_evened()}) {
      // Counting before the check makes the exit code the place in the list of the first table
      // that is present: 3 means c5_top_b.
      ++i;
      if (t != nullptr) return i;
    }
    // The every_key table does not depend on ORVANE_VOICING, so it must still load.
    return Voicing::every_key() != nullptr ? 0 : 99;
  });
}

TEST(TableLoader, MalformedTopVoicingLeavesOnlyTheTopTablesAbsent) {
  in_own_process([](const Overrides& o) {
    o.set("ORVANE_VOICING_TOP", "top.json", "[");
    if (Voicing::c5_top() || Voicing::c5_top_clean() || Voicing::c5_top_evened() || Voicing::c5_top_clean_evened())
      return 1;
    // c5_top_b and its evened form are not made from ORVANE_VOICING_TOP, so they stay along with
    // c5.
    return Voicing::c5() && Voicing::c5_top_b() && Voicing::c5_top_b_evened() ? 0 : 2;
  });
}

// Both strike tables follow the one variable: a missing file sends both to embedded data, and a
// file that is read but refused leaves both null.
TEST(TableLoader, StrikeOverrideGovernsTheEvenedTableToo) {
  in_own_process([](const Overrides& o) {
    ::setenv("ORVANE_STRIKE", (o.dir / "missing.json").c_str(), 1);
    return Regulation::strike_evened() != nullptr && Regulation::strike() != nullptr ? 0 : 1;
  });
  in_own_process([](const Overrides& o) {
    o.set("ORVANE_STRIKE", "strike.json", R"({"velocities":[1],"db":[[1]]})");
    return Regulation::strike_evened() == nullptr && Regulation::strike() == nullptr ? 0 : 1;
  });
}

TEST(TableLoader, MalformedPingOverrideLeavesNoPing) {
  in_own_process([](const Overrides& o) {
    // The header names four velocities and five bands, but note 60 gets only three rows of five
    // nulls, one row short.
    const std::string five = "[null,null,null,null,null]";
    o.set("ORVANE_PING", "ping.json",
          R"({"velocities":[35,61,91,124],"bands":[[1,2],[2,3],[3,4],[4,5],[5,6]],"notes":{"60":[)" + five + "," +
              five + "," + five + "]}}");
    return Ping::c5() == nullptr ? 0 : 1;
  });
}
