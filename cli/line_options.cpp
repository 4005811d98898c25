/*
 * Turns option texts into bounded integers. Bad text is reported through args.Fail and the
 * functions still return, so a caller must check args before using the values.
 */
#include "cli/line_options.h"

#include <algorithm>
#include <charconv>

namespace rt8100::cli {

namespace {

// The whole text must be one number: "12x", an empty text and an overflowing value are refused,
// leaving out untouched.
bool ParseInt(std::string_view text, int lo, int hi, int& out) {
  int v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

std::vector<int> NumberList(Args& args, const std::string& text, const char* what, int lo, int hi) {
  std::vector<int> out;
  std::size_t at = 0;
  // With <=, a trailing comma still yields an empty last item, so "9600," is refused, as is an
  // empty text.
  while (at <= text.size()) {
    const auto comma = text.find(',', at);
    const std::string item =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    int v = 0;
    if (!ParseInt(item, lo, hi, v)) {
      args.Fail(std::string(what) + ": \"" + item + "\" is not a number from " +
                std::to_string(lo) + " to " + std::to_string(hi));
      return out;
    }
    out.push_back(v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

void NumberRange(Args& args, const std::string& text, const char* what, int lo, int hi, int& first,
                 int& last) {
  const auto dash = text.find('-');
  // Without a dash, substr takes everything, so "7" becomes 7 to 7. A leading minus leaves this
  // half empty and is refused.
  const std::string a = text.substr(0, dash);
  const std::string b = dash == std::string::npos ? a : text.substr(dash + 1);
  int x = 0, y = 0;
  if (!ParseInt(a, lo, hi, x) || !ParseInt(b, lo, hi, y) || x > y) {
    args.Fail(std::string(what) + " wants A-B within " + std::to_string(lo) + ".." +
              std::to_string(hi) + ", not \"" + text + "\"");
    return;
  }
  first = x;
  last = y;
}

}  // namespace rt8100::cli
