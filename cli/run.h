// rt8100ctl's whole run: options, link, one command, exit status.
#pragma once

#include <iosfwd>

namespace rt8100::cli {

// Exit status: 0 the command's result was 0; 1 any other result, or a link
// that could not be opened (one line on err: "read-user-at: controller
// answered 229 (无相应信息项)"); 2 a usage error (one line on err naming the
// argument and its rule, and pointing to --help). Arguments are checked before
// any link is opened.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rt8100::cli
