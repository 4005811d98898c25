/*
 * Turns a site file's TOML text into a Site and a Site back into text. Loading passes the bytes
 * through a bounded read, a scan for characters the TOML reader must not meet, the TOML parser and
 * a Reader that fills one SiteLine per [[line]] table; a last pass then compares the lines with
 * each other. Mistakes go into one list owned by the caller instead of ending the work at the
 * first, so later steps must cope with half-filled lines, and success means that the list did not
 * grow. The remaining functions build a line from scan finds and make the labels and file names
 * used for controllers.
 */
#include "jobs/site/site_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits.h>
#include <stdlib.h>

#include <toml++/toml.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "jobs/line/line_probe.h"
#include "jobs/site/site_settings_toml.h"
#include "link/serial_port.h"

namespace rt8100::jobs {

namespace {

// These must match the keys Reader::Line looks up: one that is read but not listed here would be
// refused as unknown, and one listed but not read would be ignored without a word.
constexpr std::string_view kLineKeys[] = {"name",   "serial",  "tcp",         "baud",
                                          "parity", "timeout", "controllers", "settings"};
constexpr std::string_view kControllerKeys[] = {"group", "id", "name", "settings"};

// toml++ counts lines from 1, which leaves 0 free for errors that belong to no line.
int LineOf(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// The array comes by reference so that its length is deduced; a key added to a list needs no count
// changed elsewhere.
template <std::size_t N>
bool Known(std::string_view key, const std::string_view (&keys)[N]) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

template <std::size_t N>
std::string KeyList(const std::string_view (&keys)[N]) {
  std::string out;
  // The separator goes in front of every key but the first, giving "group, id, name, settings".
  for (std::string_view k : keys) out += (out.empty() ? "" : ", ") + std::string(k);
  return out;
}

// A number's digits; anything that is no whole number (a text in quotes, a
// fraction) as no digits at all, so that the link options refuse it.
std::string NumberText(const toml::node& node) {
  // value_exact does not convert: 9600.0 gives no value here, where the plain value<int64_t>()
  // would accept it as 9600.
  const auto value = node.value_exact<int64_t>();
  return value ? std::to_string(*value) : std::string();
}

// Its methods report a mistake and carry on with a stand-by value, so the rest of the table is
// still checked. A value they return is therefore only meaningful if no error was added meanwhile.
class Reader {
 public:
  explicit Reader(std::vector<SiteError>& errors) : errors_(errors) {}

  void Fail(int line, std::string message) { errors_.push_back({line, std::move(message)}); }

  // An integer key within lo..hi, or `fallback` when absent.
  int Integer(const toml::table& table, std::string_view key, int lo, int hi, int fallback,
              const std::string& what) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto value = node->value_exact<int64_t>();
    // The range is tested on the 64-bit value, before the cast to int: 4294967297 is refused here,
    // where narrowing it first could have turned it into a valid 1.
    if (!value || *value < lo || *value > hi) {
      Fail(LineOf(*node), what + " must be a whole number from " + std::to_string(lo) + " to " +
                              std::to_string(hi));
      return fallback;
    }
    return static_cast<int>(*value);
  }

  // Absent, of the wrong type and really empty all come back as "". Only the wrong type is
  // reported here; a caller to whom the difference matters asks the table itself.
  std::string Text(const toml::table& table, std::string_view key, const std::string& what) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return {};
    const auto value = node->value_exact<std::string>();
    if (!value) {
      Fail(LineOf(*node), what + " must be a text in quotes");
      return {};
    }
    return *value;
  }

  // A link option of the line, read as the command line reads it; `label`
  // names the line in the error where the words need it.
  void LinkOption(const toml::node& node, std::string_view name, const std::string& text,
                  SiteLine& line, const std::string& label = {}) {
    // ApplyLinkOption writes into line.link and hands back its complaint as text, with "" for
    // success.
    const std::string error = ApplyLinkOption(name, text, line.link, LinkOptionWords::kSiteFile);
    if (!error.empty()) Fail(LineOf(node), label.empty() ? error : label + ": " + error);
  }

  // Fills `line` from one [[line]] table. Nothing but an unusable controllers list ends it early,
  // and the caller keeps the line even when errors were added.
  void Line(const toml::table& table, int index, SiteLine& line) {
    line.file_line = LineOf(table);
    // This number is the table's place among the [[line]] tables, counted from 1, and not a line
    // of the file; it serves until a name is known.
    const std::string which = "line " + std::to_string(index + 1);
    for (auto&& [key, node] : table) {
      if (!Known(key.str(), kLineKeys)) {
        Fail(static_cast<int>(key.source().begin.line),
             "unknown key \"" + std::string(key.str()) +
                 "\" in [[line]] (known: " + KeyList(kLineKeys) + ")");
      }
    }
    // Text gives "" for a missing name too, so the table is asked whether the key exists before
    // the name is called empty.
    line.name = Text(table, "name", "the name of " + which);
    if (!table.contains("name"))
      Fail(line.file_line, which + " has no name");
    else if (line.name.empty())
      Fail(LineOf(*table.get("name")), which + " has an empty name");
    const std::string label = line.name.empty() ? which : "line \"" + line.name + "\"";

    const bool serial = table.contains("serial");
    const bool tcp = table.contains("tcp");
    // Equal flags mean both keys or neither, and both cases leave the device undecided.
    if (serial == tcp) {
      Fail(line.file_line, label + " needs exactly one of serial and tcp");
    } else {
      const char* key = serial ? "serial" : "tcp";
      line.link.kind = serial ? LinkKind::kSerial : LinkKind::kTcp;
      // Text has already reported a value that is no string. Passing its "" on to the link option
      // would add a second error for the same mistake, hence the test before LinkOption.
      const std::string text = Text(table, key, key);
      if (table.get(key)->is_string()) LinkOption(*table.get(key), key, text, line, label);
    }
    if (const toml::node* b = table.get("baud")) LinkOption(*b, "baud", NumberText(*b), line);
    if (const toml::node* t = table.get("timeout")) {
      LinkOption(*t, "timeout", NumberText(*t), line);
    }
    if (const toml::node* p = table.get("parity")) {
      const std::string name = Text(table, "parity", "parity");
      if (p->is_string()) LinkOption(*p, "parity", name, line);
    }

    if (const toml::node* s = table.get("settings")) {
      ReadSettingsTable(*s, label + " settings", line.settings, errors_);
    }
    // A line without the key is accepted and simply has no controllers.
    const toml::node* list = table.get("controllers");
    if (list == nullptr) return;
    const toml::array* array = list->as_array();
    if (array == nullptr) {
      Fail(LineOf(*list), label + ": controllers must be a list [ { group = 0, id = 1 }, … ]");
      return;
    }
    // Keeps the first file line seen for each address, so a second and a third duplicate are both
    // reported against that first one.
    std::map<std::pair<int, int>, int> seen;  // address -> file line
    for (const toml::node& item : *array) {
      const toml::table* entry = item.as_table();
      if (entry == nullptr) {
        Fail(LineOf(item), label + ": each controller is a table { group = G, id = N, name = … }");
        continue;
      }
      SiteController c;
      c.file_line = LineOf(item);
      for (auto&& [key, node] : *entry) {
        if (!Known(key.str(), kControllerKeys)) {
          Fail(LineOf(node), "unknown key \"" + std::string(key.str()) +
                                 "\" in a controller (known: " + KeyList(kControllerKeys) + ")");
        }
      }
      // Taken after the key check, so a misspelt key does not switch off the duplicate check
      // below, while an error in the address, the name or the settings does.
      const std::size_t errors_before = errors_.size();
      c.address.group = Integer(*entry, "group", 0, 15, 0, "group");
      // Integer treats an absent key as fine and returns the fallback, so a missing id has to be
      // reported separately.
      if (!entry->contains("id")) Fail(c.file_line, label + ": a controller without an id");
      c.address.id = Integer(*entry, "id", 1, 254, 1, "id");
      c.name = Text(*entry, "name", "a controller's name");
      if (const toml::node* s = entry->get("settings")) {
        ReadSettingsTable(*s, label + ", controller " + AddressLabel(c.address), c.settings,
                          errors_);
      }
      const auto key = std::make_pair(c.address.group, c.address.id);
      // An address refused above is no address to compare.
      if (errors_.size() == errors_before) {
        if (const auto at = seen.find(key); at != seen.end()) {
          Fail(c.file_line, label + ": two controllers at group " + std::to_string(key.first) +
                                " ID " + std::to_string(key.second) + " (the other on line " +
                                std::to_string(at->second) + ")");
        } else {
          seen.emplace(key, c.file_line);
        }
      }
      // Added even when it had errors, so that CheckSite can still compare its name with the
      // others.
      line.controllers.push_back(std::move(c));
    }
  }

 private:
  std::vector<SiteError>& errors_;
};

// One name for one device however it is spelt: /dev/serial/by-id links and
// "ttyUSB0" against "/dev/ttyUSB0" lead to the same port.
std::string DeviceKey(const LinkSettings& link) {
  if (link.kind == LinkKind::kTcp) return "tcp " + link.host + ":" + std::to_string(link.tcp_port);
  const std::string path = SerialDevicePath(link.serial_port);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return "serial " + std::string(resolved);
  // realpath fails when the device is not plugged in; the path as written then serves as the key,
  // which still catches two lines spelt alike.
  return "serial " + path;
}

// Cross-line rules: names unique over the site, one line per device.
void CheckSite(const Site& site, std::vector<SiteError>& errors) {
  std::map<std::string, int> line_names;
  std::map<std::string, int> devices;
  std::map<std::string, int> names;
  for (const SiteLine& line : site.lines) {
    // A missing name was already reported by the Reader, and two nameless lines are not duplicates
    // of each other.
    if (!line.name.empty()) {
      // emplace leaves an existing entry alone and returns it, so `at` is the earlier line
      // whenever `fresh` is false.
      if (const auto [at, fresh] = line_names.emplace(line.name, line.file_line); !fresh) {
        errors.push_back({line.file_line, "two lines named \"" + line.name +
                                              "\" (the other on line " +
                                              std::to_string(at->second) + ")"});
      }
    }
    // A line whose device was missing or refused has nothing to compare; without this test several
    // such lines would share one key and be reported again.
    const bool has_device =
        line.link.kind == LinkKind::kTcp ? !line.link.host.empty() : !line.link.serial_port.empty();
    if (has_device) {
      const std::string device = DeviceKey(line.link);
      if (const auto [at, fresh] = devices.emplace(device, line.file_line); !fresh) {
        errors.push_back({line.file_line, "line \"" + line.name + "\" uses the device of line " +
                                              std::to_string(at->second) + " (" + device +
                                              "): one bus, one line"});
      }
    }
    // `names` lives outside the loop over the lines, so a controller's name has to be unique over
    // the whole site and not just on its own bus.
    for (const SiteController& c : line.controllers) {
      if (c.name.empty()) continue;
      if (const auto [at, fresh] = names.emplace(c.name, c.file_line); !fresh) {
        errors.push_back({c.file_line, "two controllers named \"" + c.name +
                                           "\" (the other on line " + std::to_string(at->second) +
                                           ")"});
      }
    }
  }
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  // The bytes must be unsigned: as signed chars the UTF-8 bytes would be negative, fall below 0x20
  // and be escaped as control characters.
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      // The escape is six characters and a terminating zero, seven bytes in all.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

}  // namespace

std::string SiteErrorText(const SiteError& error) {
  if (error.file_line <= 0) return error.message;
  return "line " + std::to_string(error.file_line) + ": " + error.message;
}

std::string ReadSiteBytes(const std::string& path, std::string& text) {
  // Not blocking: opening a FIFO for reading would otherwise wait for a
  // writer that never comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  // The checks use the open descriptor and not the path, so they describe the very file that is
  // read below even if the path is replaced meanwhile.
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = "cannot read " + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = path + " is a folder, not a site file";
  } else if (!S_ISREG(st.st_mode)) {
    why = path + " is not a regular file (a device, a pipe or a socket), not a site file";
  } else if (st.st_size > static_cast<off_t>(kMaxSiteFileBytes)) {
    why = path + " is larger than 1 MB: not a site file";
  }
  text.clear();
  if (why.empty()) {
    // At most one byte past the limit: a file that grew since fstat is
    // still refused, never read whole.
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A signal that arrives before any data is no failure; the read is simply repeated.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      if (got == 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      // The test follows the append, so up to one buffer beyond the limit can be held before the
      // file is refused. A file of exactly 1048576 bytes still passes.
      if (text.size() > kMaxSiteFileBytes) {
        why = path + " is larger than 1 MB: not a site file";
        break;
      }
    }
  }
  ::close(fd);
  // A failure halfway leaves no partial text that a caller could take for the whole file.
  if (!why.empty()) text.clear();
  return why;
}

namespace {

// Where in the text a character outside every quoted text and comment is
// one the TOML reader cannot be trusted with: its whitespace test runs into
// an unreachable point for U+FBF6..U+FEFE. Such a character is never valid
// there, so refusing it first changes no answer, only how it is reached.
// 0 when there is none, else the file line.
int UnsafeBareCharacterLine(std::string_view text) {
  enum class In { kBare, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
  In in = In::kBare;
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      if (in == In::kComment) in = In::kBare;
      // A one-line string does not go on past its line; the reader says so.
      if (in == In::kBasic || in == In::kLiteral) in = In::kBare;
      continue;
    }
    // substr shortens the piece at the end of the text, so the comparison is then false and never
    // reads past the end.
    const auto next_is = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
    switch (in) {
      case In::kComment:
        continue;
      case In::kBasic:
        if (c == '\\')
          ++i;
        else if (c == '"')
          in = In::kBare;
        continue;
      case In::kLiteral:
        if (c == '\'') in = In::kBare;
        continue;
      case In::kMultiBasic:
        if (c == '\\')
          ++i;
        else if (next_is("\"\"\"")) {
          in = In::kBare;
          i += 2;
        }
        continue;
      case In::kMultiLiteral:
        if (next_is("'''")) {
          in = In::kBare;
          i += 2;
        }
        continue;
      case In::kBare:
        break;
    }
    // Three quotes are tested before one, since """ would otherwise read as an empty string
    // followed by an opening quote. Adding 2 to i, with the loop's own step, passes all three.
    if (c == '#') {
      in = In::kComment;
    } else if (next_is("\"\"\"")) {
      in = In::kMultiBasic;
      i += 2;
    } else if (next_is("'''")) {
      in = In::kMultiLiteral;
      i += 2;
    } else if (c == '"') {
      in = In::kBasic;
    } else if (c == '\'') {
      in = In::kLiteral;
    } else if (c == 0xEF && i + 2 < text.size()) {
      // U+F000..U+FFFF are EF followed by two continuation bytes.
      const unsigned cp = 0xF000u | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      const bool continuation = (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
      // EF AF B6 gives 0xF000 + 0xBC0 + 0x36 = 0xFBF6, the first refused value. A byte order mark,
      // EF BB BF, gives 0xFEFF and lies just past the last one, so it is left to the TOML reader.
      if (continuation && cp >= 0xFBF6 && cp <= 0xFEFE) return line;
    }
  }
  return 0;
}

}  // namespace

bool ParseSite(std::string_view text, Site& site, std::vector<SiteError>& errors) {
  site = {};
  // Must come before toml::parse, since its purpose is to keep such text away from the parser.
  if (const int at = UnsafeBareCharacterLine(text); at != 0) {
    errors.push_back({at, "a character that may stand only in a quoted text or a comment"});
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    errors.push_back({static_cast<int>(e.source().begin.line), std::string(e.description())});
    return false;
  }
  // The caller's list may already hold errors, so success is judged by growth from here and not by
  // the list being empty.
  const std::size_t before = errors.size();
  Reader reader(errors);
  // This pass handles everything but the lines and refuses unknown top-level keys; "line" is let
  // through and read afterwards.
  for (auto&& [key, node] : root) {
    if (key.str() == "site") {
      const toml::table* table = node.as_table();
      if (table == nullptr) {
        reader.Fail(static_cast<int>(key.source().begin.line),
                    "\"site\" must be written as a [site] table");
        continue;
      }
      for (auto&& [site_key, value] : *table) {
        const int at = static_cast<int>(site_key.source().begin.line);
        if (site_key.str() != "name") {
          reader.Fail(at, "unknown key \"" + std::string(site_key.str()) +
                              "\" in [site] (it holds name only)");
        } else if (!value.is_string() || value.as_string()->get().empty()) {
          reader.Fail(at, "the site's name must be a text that is not empty");
        } else {
          site.name = value.as_string()->get();
        }
      }
    } else if (key.str() == "defaults") {
      ReadSettingsTable(node, "[defaults]", site.defaults, errors);
    } else if (key.str() != "line") {
      reader.Fail(static_cast<int>(key.source().begin.line),
                  "unknown key \"" + std::string(key.str()) +
                      "\" (a site file holds [site], [defaults] "
                      "and [[line]] tables only)");
    }
  }
  if (const toml::node* lines = root.get("line")) {
    const toml::array* array = lines->as_array();
    // Also what makes the *node.as_table() below valid, since every element is known to be a table
    // from here on.
    if (array == nullptr || !array->is_array_of_tables()) {
      reader.Fail(LineOf(*lines), "\"line\" must be written as [[line]] tables");
    } else {
      int index = 0;
      for (const toml::node& node : *array) {
        SiteLine line;
        reader.Line(*node.as_table(), index++, line);
        site.lines.push_back(std::move(line));
      }
    }
  }
  // Said only when nothing else went wrong: a misspelt or malformed "line" already has an error of
  // its own that explains the missing lines.
  if (site.lines.empty() && errors.size() == before) {
    reader.Fail(0, "the file names no line ([[line]])");
  }
  // Runs even after earlier errors, so clashes between lines show up in the same reading.
  CheckSite(site, errors);
  return errors.size() == before;
}

bool LoadSite(const std::string& path, Site& site, std::vector<SiteError>& errors) {
  site = {};
  std::string text;
  if (std::string why = ReadSiteBytes(path, text); !why.empty()) {
    errors.push_back({0, why});
    return false;
  }
  const bool ok = ParseSite(text, site, errors);
  // The file's name is filled in even if the parse failed, so a caller can name the site while
  // listing its errors. After an unreadable file the site stays empty.
  if (site.name.empty()) site.name = SiteNameOfFile(path);
  return ok;
}

std::string SiteNameOfFile(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  // More than five characters are required so that a file called just ".toml" does not end up with
  // an empty name.
  if (name.size() > 5 && name.ends_with(".toml")) name.resize(name.size() - 5);
  return name;
}

std::string SiteText(const Site& site) {
  std::ostringstream out;
  if (!site.name.empty()) out << "[site]\nname = " << Quoted(site.name) << '\n';
  for (const SiteLine& line : site.lines) {
    // Puts a blank line between tables but none at the top when there is no [site] table.
    if (out.tellp() > 0) out << '\n';
    out << "[[line]]\n";
    out << "name = " << Quoted(line.name) << '\n';
    if (line.link.kind == LinkKind::kTcp) {
      // A host with a colon in it is an IPv6 address; without the brackets its last group could
      // not be told from the port.
      const bool v6 = line.link.host.find(':') != std::string::npos;
      out << "tcp = "
          << Quoted((v6 ? "[" + line.link.host + "]" : line.link.host) + ":" +
                    std::to_string(line.link.tcp_port))
          << '\n';
    } else {
      out << "serial = " << Quoted(line.link.serial_port) << '\n';
      out << "baud = " << line.link.baud << '\n';
      // Parity and timeout are written only where they differ from the default, so reading the
      // text back relies on LinkSettings starting out with those same defaults.
      if (line.link.parity != Parity::kNone) {
        out << "parity = " << Quoted(ParityName(line.link.parity)) << '\n';
      }
    }
    if (line.link.ReplyTimeoutMs() != kDefaultReplyTimeoutMs) {
      out << "timeout = " << line.link.ReplyTimeoutMs() << '\n';
    }
    out << "controllers = [\n";
    for (const SiteController& c : line.controllers) {
      // Each inline table stays on one line, as TOML 1.0 demands, while the array around it may
      // span lines and end in a comma.
      out << "  { group = " << c.address.group << ", id = " << c.address.id;
      if (!c.name.empty()) out << ", name = " << Quoted(c.name);
      out << " },\n";
    }
    out << "]\n";
  }
  return out.str();
}

// Three finds at 9600 and one at 19200 with the same parity give a line at 9600 with the three,
// and left_out = 1. Finds are counted as they come, so an address found twice weighs twice in the
// choice.
SiteLine LineFromScan(const std::vector<ScanFind>& finds, const LinkSettings& link,
                      const std::string& name, int& left_out) {
  SiteLine line;
  line.name = name;
  line.link = link;
  std::map<std::pair<int, Parity>, int> per_setting;
  for (const ScanFind& f : finds) ++per_setting[{f.baud, f.parity}];
  std::pair<int, Parity> best{0, Parity::kNone};
  int most = 0;
  for (const auto& [setting, n] : per_setting) {
    // The strict comparison keeps the first of equals, which in the map's order is the lower baud
    // rate.
    if (n > most) {
      most = n;
      best = setting;
    }
  }
  // A TCP line keeps the link it was given, and so does a serial line when the scan found nothing.
  if (link.kind == LinkKind::kSerial && most > 0) {
    line.link.baud = best.first;
    line.link.parity = best.second;
  }
  left_out = 0;
  std::set<std::pair<int, int>> listed;
  for (const ScanFind& f : finds) {
    if (std::make_pair(f.baud, f.parity) != best) {
      ++left_out;
      continue;
    }
    // A repeated address at the chosen setting is neither listed again nor counted as left out.
    if (!listed.insert({f.address.group, f.address.id}).second) continue;
    line.controllers.push_back({f.address, {}, 0});
  }
  return line;
}

std::string AddressLabel(ControllerAddress address) {
  return std::to_string(address.group) + "-" + std::to_string(address.id);
}

std::string ControllerLabel(const SiteController& controller) {
  return controller.name.empty() ? AddressLabel(controller.address) : controller.name;
}

// Different names can become one: "a/b" and "a:b" both give "a_b".
std::string SafeFileName(std::string_view name) {
  std::string out;
  for (unsigned char ch : name) {
    const bool bad = ch < 0x20 || ch == 0x7f ||
                     std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos;
    out += bad ? '_' : static_cast<char>(ch);
  }
  // Dots pass the loop unchanged, so the two names that mean a folder have to be caught here.
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

}  // namespace rt8100::jobs
