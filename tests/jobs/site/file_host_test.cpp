// A site run's host ends a controller's job after give_up_after exchanges in
// a row without a reply, counted from that controller's start: the silence
// that ended the controller before it on the line does not end this one.
#include "jobs/site/file_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/logon.h"
#include "support/scripted_link.h"
#include "support/temp_dir.h"

namespace rt8100::jobs {
namespace {

// One clock read; `answered` queues a reply first (its INFO need not decode:
// any reply counts as heard).
void Exchange(test::Scripted& line, bool answered) {
  if (answered) line.Reply("");
  Date date;
  TimeOfDay time;
  int weekday = 0;
  ReadClock(line.link, line.address, date, time, weekday);
}

TEST(FileHost, SilenceCountsFromEachControllersStart) {
  struct Case {
    const char* name;
    int silent_before;      // exchanges of the controller before, unanswered
    std::string exchanges;  // this controller's: 's' silent, 'r' answered
    bool running;           // after them, with give_up_after 2
  };
  const Case cases[] = {
      {"a fresh line", 0, "s", true},
      {"two in a row", 0, "ss", false},
      {"the one before was silent", 5, "s", true},
      {"the one before was silent, two here", 5, "ss", false},
      {"a reply between", 5, "srs", true},
      {"a reply, then two", 5, "srss", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::Scripted line;
    for (int i = 0; i < k.silent_before; ++i) Exchange(line, false);
    test::TempDir dir("rt8100-file-host");
    std::ofstream out(dir.File("c.txt"));
    const std::function<bool()> stop = [] { return false; };
    FileHost host(out, line.address, stop, &line.link, 2);
    bool running = true;
    for (char c : k.exchanges) {
      Exchange(line, c == 'r');
      running = host.Running();
    }
    EXPECT_EQ(running, k.running);
    EXPECT_EQ(host.ended(), k.running ? "" : "no reply to 2 exchanges in a row");
    out.close();
    std::ifstream in(dir.File("c.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), k.running ? "" : "no reply to 2 exchanges in a row; job ended\n");
  }
}

}  // namespace
}  // namespace rt8100::jobs
