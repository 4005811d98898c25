/*
 * Decides between exchanges whether a job's line is still worth using, from the link's lost flag
 * and its count of exchanges without a reply. Check latches the first end it finds, and both
 * Reason texts are worded from that latched end, so they stay empty until Check has found one.
 */
#include "jobs/line/line_watch.h"

namespace rt8100::jobs {

void LineWatch::CountFromNow() {
  from_ = last_ = link_.exchanges_without_reply();
}

LineEnd LineWatch::Check() {
  if (end_ != LineEnd::kNone) return end_;
  if (link_.line_lost()) {
    end_ = LineEnd::kClosed;
    return end_;
  }
  const int count = link_.exchanges_without_reply();
  // With a limit of 3 and a start at 5, silence ends the job at 8; after a reply it ends at 3.
  if (count < last_) from_ = 0;  // a reply came in between: the link counts from 0 again
  last_ = count;
  if (give_up_after_ > 0 && count - from_ >= give_up_after_) end_ = LineEnd::kSilent;
  return end_;
}

std::string LineWatch::Reason() const {
  switch (end_) {
    case LineEnd::kNone:
      return "";
    case LineEnd::kClosed:
      return link_.kind() == LinkKind::kTcp
                 ? "the connection to the controller was closed; job ended"
                 : "the serial line failed; job ended";
    case LineEnd::kSilent:
      return "no reply to " + std::to_string(give_up_after_) + " exchanges in a row; job ended";
  }
  return "";
}

std::string LineWatch::ReasonChinese() const {
  switch (end_) {
    case LineEnd::kNone:
      return "";
    case LineEnd::kClosed:
      return link_.kind() == LinkKind::kTcp ? "与控制器的连接已断开，作业结束"
                                            : "串口出错，作业结束";
    case LineEnd::kSilent:
      return "连续 " + std::to_string(give_up_after_) + " 次无应答，作业结束";
  }
  return "";
}

std::string SilenceNote(long long silent_ms) {
  // Whole seconds, rounded down: 1999 ms gives no note, 12900 ms gives 12.
  if (silent_ms < 2000) return "";
  return "控制器已 " + std::to_string(silent_ms / 1000) + " 秒无应答";
}

}  // namespace rt8100::jobs
