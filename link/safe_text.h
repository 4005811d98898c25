// `SafeText`: text that came from a file or a peer, made safe to print on a
// terminal or to write into a line-based file. Control characters (C0, DEL
// and the C1 range a terminal may take for an escape sequence) and bytes
// that are not valid UTF-8 are written as \xHH; every valid character
// else, Chinese included, is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace rt8100 {

std::string SafeText(std::string_view text);

}  // namespace rt8100
