// "capture-show": a capture file written with --capture (or by the console),
// shown for a person.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "link/capture.h"

namespace rt8100::cli {

namespace {

// Capture lines are a frame and its fields: far below this. A longer line
// (or a file of no line ends at all) is not a capture line.
constexpr std::size_t kMaxCaptureLine = 64 * 1024;

// One line, without its line end; false at the end of the input. A line
// past the limit is read to its end and comes back empty with `too_long`.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  bool any = false;
  for (int ch; (ch = in.get()) != std::char_traits<char>::eof();) {
    any = true;
    if (ch == '\n') return true;
    if (line.size() < kMaxCaptureLine) {
      line += static_cast<char>(ch);
    } else {
      too_long = true;
    }
  }
  if (too_long) line.clear();
  return any;
}

// With --json: one object per frame; returns the lines that were not frames.
int CaptureJson(std::istream& in, JsonOutput& json) {
  int bad = 0;
  std::string line;
  bool too_long = false;
  while (ReadBoundedLine(in, line, too_long)) {
    if (too_long) {
      ++bad;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    CaptureLine frame;
    if (!ParseCaptureLine(line, frame)) {
      ++bad;
      continue;
    }
    json.Item(jobs::JobItem()
                  .Add("micros", static_cast<long long>(frame.micros))
                  .Add("direction", frame.direction)
                  .Add("link", frame.link)
                  .Add("frame", frame.frame)
                  .Add("fields", frame.fields));
  }
  json.summary.Add("not-frames", bad);
  return bad;
}

// CaptureJson of a file, refused as capture-show refuses it: a directory, a
// FIFO or a device would read nothing or never end.
bool CaptureJsonFile(const std::string& path, JsonOutput& json, int& bad, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  bad = CaptureJson(in, json);
  return true;
}

}  // namespace

void AddCaptureCommand(CommandTable& table) {
  CliCommand show{
      "capture-show",
      "FILE",
      "print a frame capture readably: time, direction, fields, result texts",
      1,
      1,
      [](Args& a) -> Action {
        const std::string path = a.Text(0);
        return [path](CliContext& c) {
          int bad = 0;
          std::string error;
          const bool read = c.json != nullptr ? CaptureJsonFile(path, *c.json, bad, error)
                                              : ShowCaptureFile(path, c.out, bad, error);
          if (!read) {
            c.err << "rt8100ctl: cannot read " << path << ": " << error << '\n';
            return kExitUsage;
          }
          if (bad > 0) {
            c.err << "rt8100ctl: " << bad << " line(s) of " << path << " are not capture lines\n";
          }
          return bad > 0 ? 1 : 0;
        };
      }};
  show.needs_link = false;
  show.json_shape = JsonShape::kItems;
  table.Add(std::move(show));
}

}  // namespace rt8100::cli
