// "capture-show": a capture file written with --capture (or by the console),
// shown for a person.
#include <ostream>
#include <string>

#include "cli/cli_command.h"
#include "link/capture.h"

namespace rt8100::cli {

void AddCaptureCommand(CommandTable& table) {
  CliCommand show{"capture-show", "FILE",
                  "print a frame capture readably: time, direction, fields, result texts", 1, 1,
                  [](Args& a) -> Action {
                    const std::string path = a.Text(0);
                    return [path](CliContext& c) {
                      int bad = 0;
                      std::string error;
                      if (!ShowCaptureFile(path, c.out, bad, error)) {
                        c.err << "rt8100ctl: cannot read " << path << ": " << error << '\n';
                        return 1;
                      }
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
