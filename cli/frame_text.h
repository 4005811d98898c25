// Printable forms of frames for traces and the raw command.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace rt8100::cli {

// The text with carriage returns, line feeds and other control or non-ASCII
// bytes written as \r, \n and \xNN, so that a trace line stays one line.
std::string Printable(std::string_view text);

// "F2E000" -> "F2 E0 00" (a trailing odd character is dropped).
std::string PairSplit(std::string_view hex);

// Prints a frame field by field ("prefix-VER: 10", ...); a text too short to
// be a frame is printed whole only.
void PrintFrameFields(std::ostream& out, std::string_view prefix, std::string_view frame,
                      bool reply);

}  // namespace rt8100::cli
