/*
 * Reduces several exit statuses to one through a private ranking, and holds the help text that
 * states the same order in words, so the two must change together.
 */
#include "cli/exit_status.h"

namespace rt8100::cli {

namespace {

// Lower ranks win.
int Rank(int status) {
  switch (status) {
    case kExitUsage:
      return 0;
    case kExitFailed:
      return 1;
    case kExitUnreachable:
      return 2;
    case kExitDifferences:
      return 3;
    case kExitOk:
      return 5;
    default:
      return 1;  // anything else is a failure of the job
  }
}

}  // namespace

int CombinedExit(std::initializer_list<int> statuses) {
  // Success has the weakest rank, so an empty list gives 0 and a status of any other kind replaces
  // it.
  int combined = kExitOk;
  for (int s : statuses) {
    // Unlisted codes become 1 here: 130 comes out as 1, not 130.
    const int status = Rank(s) == 1 ? kExitFailed : s;
    // For {4, 3, 1}: 4 replaces 0, 3 ranks behind 4, then 1 wins.
    if (Rank(status) < Rank(combined)) combined = status;
  }
  return combined;
}

std::string ExitStatusHelp() {
  return "Exit status:\n"
         "  0    success\n"
         "  1    the controller refused, or the job failed (the reason on stderr)\n"
         "  2    usage error, or a file that cannot be read or written: nothing was sent\n"
         "  3    differences found (compare-grants)\n"
         "  4    the line or the controller could not be reached: connect refused, no such\n"
         "       port, no reply, the line closed\n"
         "  130  stopped by SIGINT (Ctrl+C), 143 by SIGTERM; the job says how far it got.\n"
         "       collect-records without --count or --until-empty and watch-status without\n"
         "       --count run until stopped and exit 0 then.\n"
         "  site run exits with the first of 2, 1, 4, 3 that any controller's row earned,\n"
         "  else 0.\n";
}

}  // namespace rt8100::cli
