/*
 * Writes one job's lines to a stream and tells the job through Running whether to go on. The stop
 * request is asked first, then the line watch, if there is one.
 */
#include "jobs/site/file_host.h"

namespace rt8100::jobs {

FileHost::FileHost(std::ofstream& out, ControllerAddress address, const std::function<bool()>& stop,
                   const Link* link, int give_up_after)
    : out_(out), address_(address), stop_(stop), link_(link), give_up_after_(give_up_after) {
  if (link_ != nullptr) {
    watch_.emplace(*link_, give_up_after);
    watch_->CountFromNow();
  }
}

void FileHost::AddLine(const std::string& text) {
  out_ << text << '\n';
  // Blank lines are passed over so that last_line still has something to say.
  if (!text.empty()) last_line = text;
}

void FileHost::AddErrorLine(const std::string& text) {
  ++error_lines;
  AddLine(text);
}

bool FileHost::Running() const {
  if (stop_()) return false;
  // Once a reason is set it stays: later calls return false without checking the line or writing
  // the closing message again.
  if (!watch_ || !ended_.empty()) return ended_.empty();
  switch (watch_->Check()) {
    case LineEnd::kNone:
      return true;
    case LineEnd::kClosed:
      ended_ =
          link_->kind() == LinkKind::kTcp ? "the connection was closed" : "the serial line failed";
      break;
    case LineEnd::kSilent:
      ended_ = "no reply to " + std::to_string(give_up_after_) + " exchanges in a row";
      break;
  }
  out_ << ended_ << "; job ended\n";
  return false;
}

}  // namespace rt8100::jobs
