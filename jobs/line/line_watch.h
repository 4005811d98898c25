// Whether a job may go on exchanging on its line: not once the line is gone
// (the TCP peer closed, the port failed), and, where the host asks for it,
// not after a run of exchanges that brought no reply at all. Job loops read
// it through the host's running flag between exchanges, so a dead line ends
// a job as its stop button does, with one line that says why.
#pragma once

#include <string>

#include "link/link.h"

namespace rt8100::jobs {

enum class LineEnd {
  kNone,    // the job may go on
  kClosed,  // the line is gone
  kSilent,  // give_up_after exchanges in a row brought no reply
};

class LineWatch {
 public:
  // give_up_after: exchanges without any reply that end a job; 0 never.
  LineWatch(const Link& link, int give_up_after) : link_(link), give_up_after_(give_up_after) {}

  // Counts the silent exchanges from the link's count now rather than from
  // its start: a watch made for each controller of a line does not inherit
  // the silence that ended the one before it.
  void CountFromNow();
  // Checks the line; once it has found an end it keeps reporting it.
  LineEnd Check();
  LineEnd end() const { return end_; }
  // One line: why the job ended ("" while it has not); English for the
  // command line, Chinese for the console's error pane.
  std::string Reason() const;
  std::string ReasonChinese() const;

 private:
  const Link& link_;
  int give_up_after_;
  int from_ = 0;  // the link's count of silent exchanges when counting began
  int last_ = 0;  // that count at the last check
  LineEnd end_ = LineEnd::kNone;
};

// The console's note for a job window whose controller has not answered for
// a while: "控制器已 12 秒无应答"; empty below two seconds.
std::string SilenceNote(long long silent_ms);

}  // namespace rt8100::jobs
