// Value lists and ranges of the commands that sweep settings and addresses
// (scan).
#pragma once

#include <string>

#include "cli/cli_command.h"

namespace rt8100::cli {

// A value list "9600,19200" of numbers within lo..hi.
std::vector<int> NumberList(Args& args, const std::string& text, const char* what, int lo, int hi);
// "A-B" or "A" within lo..hi.
void NumberRange(Args& args, const std::string& text, const char* what, int lo, int hi, int& first,
                 int& last);

}  // namespace rt8100::cli
