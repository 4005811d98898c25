// Conversions between the program's UTF-8 and the GB2312 (code page 936)
// bytes that the controller's texts, field widths and the grant file count in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rt8100 {

// Characters without a GB2312 form become '?', so a width is always defined.
std::string Utf8ToGb2312(std::string_view utf8);
// nullopt when the bytes are not valid GB2312 text.
std::optional<std::string> Gb2312ToUtf8(std::string_view gb);
// Never fails: every whole character is kept, and each byte that makes no
// character (half a character at the end of a cut text, a stray high byte)
// becomes '?'.
std::string Gb2312ToUtf8Lenient(std::string_view gb);
// Width of a UTF-8 text in GB2312 bytes (a Chinese character counts 2).
std::size_t Gb2312Width(std::string_view utf8);
// Pads (or cuts, never inside a character) to exactly width GB2312 bytes.
std::string PadToGb2312Width(std::string_view utf8, std::size_t width);

}  // namespace rt8100
