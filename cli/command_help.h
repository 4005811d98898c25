// rt8100ctl's help texts: the program's (usage, link options, where defaults
// come from, the command list) and each command's (arguments with the rules
// they must meet, options, one example).
#pragma once

#include <iosfwd>
#include <string>

#include "cli/cli_command.h"

namespace rt8100::cli {

// `options` are the commands' declared options, in table order (null for a
// command without any).
void PrintProgramHelp(std::ostream& out, const CommandTable& table,
                      const std::vector<const CommandOptions*>& options);
void PrintCommandHelp(std::ostream& out, const CliCommand& command, const CommandOptions* options);

// The command's line in the command list: name, arguments, its options.
std::string CommandSynopsis(const CliCommand& command, const CommandOptions* options);

}  // namespace rt8100::cli
