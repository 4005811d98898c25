/*
 * Turns the words and options of one command line into checked values and prints results under
 * named keys. The argument readers report a bad value through Fail and still return something, so
 * a command can read its arguments in a row but must consult ok() before using them. Declared
 * options are kept in one list, from which both the values given and the usage synopsis are built,
 * in order of declaration for the synopsis. On output, the same print calls write "key: value"
 * text to a plain stream and hand key and value over separately when the stream is also a
 * ValueSink.
 */
#include "cli/cli_command.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <ostream>

namespace rt8100::cli {

namespace {

// The whole text must be used up: "12x" stops at the x and is refused, and a number too large for
// long long fails through ec. A leading minus does parse, so callers rely on their own lower bound
// to turn negatives away.
bool ParseInt(std::string_view text, int base, long long& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

}  // namespace

const std::string& Args::Text(std::size_t i) const {
  // Static, because the function returns a reference; an index past the end reads as empty text.
  static const std::string kEmpty;
  return i < values_.size() ? values_[i] : kEmpty;
}

void Args::Fail(const std::string& message) {
  // The first message wins, so later failures, often consequences of the first, do not replace it.
  if (error_.empty()) error_ = message;
}

int Args::Number(std::size_t i, const char* what, int lo, int hi) {
  return NumberText(Text(i), what, lo, hi);
}

int Args::NumberText(const std::string& text, const std::string& what, int lo, int hi) {
  long long value = 0;
  // from_chars in base 10 takes neither a sign nor a prefix: "+5", "0x10"
  // and " 5" are refused, and "010" is ten.
  if (!ParseInt(text, 10, value) || value < lo || value > hi) {
    Fail(what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ", not \"" + text + "\"");
    // The fallback lies within the caller's range, but only ok() tells it from a typed value.
    return lo;
  }
  return static_cast<int>(value);
}

const std::string& Args::Option(const std::string& name) const {
  static const std::string kEmpty;
  const auto it = options_.find(name);
  // An option not given and one stored with an empty value look the same here; use Has to tell
  // them apart.
  return it == options_.end() ? kEmpty : it->second;
}

int Args::OptionNumber(const std::string& name, int lo, int hi) {
  return NumberText(Option(name), name, lo, hi);
}

void CommandOptions::Value(const std::string& name, const std::string& value_name,
                           const std::string& help, bool required) {
  // The required mark only shapes the synopsis. The parser is not told, so a command must itself
  // refuse a missing option, as read-card does for --issuer.
  Declared d{name, value_name, help, false, nullptr, required};
  d.option = app_.add_option(name, help);
  d.option->type_name(value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  declared_.push_back(std::move(d));
}

void CommandOptions::Flag(const std::string& name, const std::string& help) {
  Declared d{name, "", help, true, nullptr};
  d.option = app_.add_flag(name, help);
  declared_.push_back(std::move(d));
}

std::map<std::string, std::string> CommandOptions::Given() const {
  std::map<std::string, std::string> given;
  for (const Declared& d : declared_) {
    // Counts are filled in by parsing, so calling this earlier yields an empty map.
    if (d.option->count() == 0) continue;
    const auto& results = d.option->results();
    given[d.name] = d.flag || results.empty() ? std::string() : results.back();
  }
  return given;
}

std::string CommandOptions::Synopsis() const {
  std::string text;
  for (const Declared& d : declared_) {
    if (!text.empty()) text += ' ';
    const std::string option = d.name + (d.flag ? "" : " " + d.value_name);
    // Gives, for example, "--issuer PORT [--baud N]".
    text += d.required ? option : "[" + option + "]";
  }
  return text;
}

int Args::HexNumber(std::size_t i, const char* what, int lo, int hi) {
  std::string_view text = Text(i);
  long long value = 0;
  if (!ParseInt(text, 16, value) || value < lo || value > hi) {
    Fail(std::string(what) + " must be a hexadecimal number, not \"" + std::string(text) + "\"");
    return lo;
  }
  return static_cast<int>(value);
}

Date Args::DateArg(std::size_t i, const char* what) {
  Date date;
  if (!ParseDate(Text(i), date))
    Fail(std::string(what) + " must be a date YYYY-MM-DD, not \"" + Text(i) + "\"");
  return date;
}

TimeOfDay Args::TimeArg(std::size_t i, const char* what) {
  TimeOfDay time;
  if (!ParseTime(Text(i), time))
    Fail(std::string(what) + " must be a time HH:MM:SS, not \"" + Text(i) + "\"");
  return time;
}

std::string Args::HexText(std::size_t i, const char* what) {
  std::string out;
  for (char c : Text(i)) {
    // Separators are dropped, so "0a, 1F" becomes "0A1F". Empty text passes as an empty result
    // without a failure.
    if (c == ',' || c == ' ') continue;
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      Fail(std::string(what) + " must be hexadecimal digits, not \"" + Text(i) + "\"");
      return {};
    }
    out += c;
  }
  return out;
}

std::string Args::HexTextOf(std::size_t i, const char* what, std::size_t chars) {
  std::string text = HexText(i, what);
  // Counts the digits left after separators are removed. Nothing is padded here.
  if (ok() && text.size() != chars) {
    Fail(std::string(what) + " must be " + std::to_string(chars) + " hexadecimal digits, not " +
         std::to_string(text.size()));
  }
  return text;
}

namespace {

// `text` of 1..width characters each accepted by `digit`, raised by `raise`,
// left-padded with '0' to width; empty when it is not.
template <typename Accept>
std::string PaddedDigits(std::string_view text, std::size_t width, Accept digit) {
  // The length check must come first: width - text.size() is unsigned and would wrap for longer
  // text. Since a good result has exactly width characters, empty can stand for refusal. With
  // width 10, "12ab" gives "00000012AB".
  if (text.empty() || text.size() > width) return {};
  std::string out(width - text.size(), '0');
  for (char c : text) {
    if (!digit(c)) return {};
    out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string Args::CardArg(std::size_t i, const char* what) {
  std::string card = PaddedDigits(Text(i), 10, IsHexDigit);
  if (card.empty()) {
    Fail(std::string(what) + " must be 1 to 10 hexadecimal digits, not \"" + Text(i) + "\"");
  }
  return card;
}

std::string Args::UserIdArg(std::size_t i, const char* what) {
  std::string id = PaddedDigits(Text(i), 8, IsDecimalDigit);
  if (id.empty()) {
    Fail(std::string(what) + " must be 1 to 8 decimal digits, not \"" + Text(i) + "\"");
  }
  return id;
}

std::string Args::SecretDigitsArg(std::size_t i, const char* what, std::size_t digits) {
  const std::string& text = Text(i);
  bool good = text.size() == digits;
  for (char c : text) good = good && IsDecimalDigit(c);
  if (!good) {
    // Unlike the other readers, the message leaves out what was typed, so a secret is not echoed.
    Fail(std::string(what) + " must be " + std::to_string(digits) + " decimal digits");
    return {};
  }
  return text;
}

const CliCommand* CommandTable::Find(std::string_view name) const {
  for (const auto& command : commands_) {
    // With duplicate names the earliest entry wins. The pointer refers into the table's own
    // storage, so it must not outlive the table.
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string KebabKey(std::string_view name) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  std::string key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && upper(c)) {
      // A word starts at a capital after a small letter or digit, and at the
      // last capital of a run that a small letter follows ("IDOpen").
      const bool after_word = lower_or_digit(name[i - 1]);
      // In "IDOpen" the D is followed by a capital and gets no hyphen, while the O is followed by
      // "p" and does: "id-open". A digit counts like a small letter, so "ABC1" becomes "ab-c1".
      const bool ends_run =
          upper(name[i - 1]) && i + 1 < name.size() && lower_or_digit(name[i + 1]);
      if (after_word || ends_run) key += '-';
    }
    key += upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

void PrintValue(std::ostream& out, std::string_view key, std::string_view value) {
  if (auto* sink = dynamic_cast<ValueSink*>(&out)) {
    // The sink receives the value unescaped; the escaping below is for text output only.
    sink->Value(key, value);
    return;
  }
  out << key << ": ";
  // Values may be the controller's own bytes (a version text, a name): a line
  // feed among them would start a false "key: value" line, an escape would
  // reach the terminal. UTF-8 text passes unchanged.
  for (char ch : value) {
    // Where char is signed, UTF-8 bytes would be negative and count as below 0x20, so they would
    // be escaped without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out << buf;
    } else {
      out << ch;
    }
  }
  out << '\n';
}

void PrintValue(std::ostream& out, std::string_view key, long long value) {
  if (auto* sink = dynamic_cast<ValueSink*>(&out)) {
    sink->Value(key, value);
    return;
  }
  out << key << ": " << value << '\n';
}

void PrintSwitch(std::ostream& out, std::string_view key, bool on, std::string_view text,
                 std::string_view words) {
  if (auto* sink = dynamic_cast<ValueSink*>(&out)) {
    // A sink gets the state and words but not text; a plain stream gets text alone.
    sink->Switch(key, on, words);
    return;
  }
  PrintValue(out, key, text);
}

}  // namespace rt8100::cli
