// rt8100ctl's exit status: a script tells one failure from another by the
// code alone, without reading stderr.
#pragma once

#include <initializer_list>
#include <string>

namespace rt8100::cli {

inline constexpr int kExitOk = 0;
// The controller refused, or the job failed (failure lines, a write that did
// not take).
inline constexpr int kExitFailed = 1;
// The command line, or a file it names, is wrong: nothing was sent.
inline constexpr int kExitUsage = 2;
// The comparison ran and found differences.
inline constexpr int kExitDifferences = 3;
// The line or the controller could not be reached: connect refused, no such
// port, no reply, the line closed.
inline constexpr int kExitUnreachable = 4;
// Stopped by a signal, as a shell reports a process the signal ended.
inline constexpr int kExitSigint = 130;
inline constexpr int kExitSigterm = 143;

// The status of a command over many controllers: the first of 2, 1, 4, 3
// that any of them earned, else 0. A usage or file error says the run
// itself is wrong; a refusal needs a person before a dead line does; a
// difference is a finding, not a failure.
int CombinedExit(std::initializer_list<int> statuses);
template <typename Range>
int CombinedExitOf(const Range& statuses) {
  int combined = kExitOk;
  for (int s : statuses) combined = CombinedExit({combined, s});
  return combined;
}

// The table as -h, the manual page and the README give it.
std::string ExitStatusHelp();

}  // namespace rt8100::cli
