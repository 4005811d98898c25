// rt8100ctl's whole run: options, link, one command, exit status.
#pragma once

#include <iosfwd>

namespace rt8100::cli {

// Exit status: 0 the command's result was 0; 1 any other result (reported on
// err with its ResultCodeText), or a link that could not be opened; 2 a usage
// error (reported on err with the usage text).
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rt8100::cli
