// "capture-show": a capture file written with --capture (or by the console),
// shown for a person.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>

#include "cli/cli_command.h"
#include "link/capture.h"

namespace rt8100::cli {

void AddCaptureCommand(CommandTable& table) {
  CliCommand show{"capture-show", "FILE",
                  "print a frame capture readably: time, direction, fields, result texts", 1, 1,
                  [](Args& a) -> Action {
                    const std::string path = a.Text(0);
                    return [path](CliContext& c) {
                      // A directory opens as a stream that reads nothing: ask first.
                      struct stat st {};
                      if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
                        c.err << "rt8100ctl: cannot read " << path << ": " << std::strerror(e)
                              << '\n';
                        return 1;
                      }
                      std::ifstream in(path, std::ios::binary);
                      if (!in) {
                        c.err << "rt8100ctl: cannot read " << path << ": " << std::strerror(errno)
                              << '\n';
                        return 1;
                      }
                      const int bad = ShowCapture(in, c.out);
                      if (bad > 0) {
                        c.err << "rt8100ctl: " << bad << " line(s) of " << path
                              << " are not capture lines\n";
                      }
                      return bad > 0 ? 1 : 0;
                    };
                  }};
  show.needs_link = false;
  table.Add(std::move(show));
}

}  // namespace rt8100::cli
