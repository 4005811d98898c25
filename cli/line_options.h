// The line options of the commands that open their own line (scan, doctor):
// they probe settings and addresses themselves, so they take the line after
// the command name instead of the global link options.
#pragma once

#include <string>

#include "cli/cli_command.h"

namespace rt8100::cli {

struct LineOptions {
  bool tcp = false;
  bool serial = false;
  std::string port;  // serial
  std::string host;  // TCP
  int tcp_port = 2001;
};

// Takes --serial PORT or --tcp HOST[:PORT] at argument i (moving i past the
// value); true when the argument was one of them. Usage errors go to args.
bool TakeLineOption(Args& args, std::size_t& i, LineOptions& line);
// After all arguments: exactly one line must be named.
void CheckLineGiven(Args& args, const LineOptions& line);

// A value list "9600,19200" of numbers within lo..hi.
std::vector<int> NumberList(Args& args, const std::string& text, const char* what, int lo, int hi);
// "A-B" or "A" within lo..hi.
void NumberRange(Args& args, const std::string& text, const char* what, int lo, int hi, int& first,
                 int& last);

}  // namespace rt8100::cli
