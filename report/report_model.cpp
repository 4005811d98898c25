/*
 * Works out the totals, tests and short texts that the PDF and HTML writers both print, and turns
 * the whole report into JSON. A value that was not read stays an empty optional and is kept apart
 * from zero: it shows as a dash or becomes null, and adds nothing to a total. The functions read
 * the report without changing it, so they can be called in any order once it is filled.
 */
#include <nlohmann/json.hpp>

#include "report/report_model.h"

namespace rt8100::report {

// The index is shared: `counts[k]`, the captions, the JSON names and the chart colours mean the
// same family at the same k, so a new order must be made in each.
const std::array<const char*, kRecordClasses> kRecordClassCaptions = {"刷卡开门", "拒绝", "报警",
                                                                      "门事件", "其他"};
const std::array<const char*, kRecordClasses> kRecordClassNames = {"card-open", "refusal", "alarm",
                                                                   "door", "other"};

long DayCounts::Total() const {
  long n = 0;
  for (long c : counts) n += c;
  return n;
}

int SiteReport::Reached() const {
  int n = 0;
  for (const ControllerReport& c : controllers) n += c.reached ? 1 : 0;
  return n;
}

long SiteReport::UsersInAll() const {
  long n = 0;
  // A controller whose user count was not read adds nothing, so the sum covers only the counts at
  // hand.
  for (const ControllerReport& c : controllers) n += c.users.value_or(0);
  return n;
}

int SiteReport::ClocksOff() const {
  int n = 0;
  for (const ControllerReport& c : controllers) {
    // The limit itself is still allowed: with 5, an offset of -5 is not counted and -6 is. A
    // missing offset is not counted either.
    if (c.clock_offset_s &&
        (*c.clock_offset_s > clock_max_offset_s || *c.clock_offset_s < -clock_max_offset_s)) {
      ++n;
    }
  }
  return n;
}

std::optional<int> SiteReport::Differing() const {
  // Stays empty until a compared controller turns up, then counts those with at least one
  // difference: empty, 0 and 3 give 1, while empty and 0 give 0.
  std::optional<int> n;
  for (const ControllerReport& c : controllers) {
    if (!c.differences) continue;
    n = n.value_or(0) + (*c.differences > 0 ? 1 : 0);
  }
  return n;
}

bool HasRecords(const ControllerReport& c) {
  for (const DayCounts& d : c.days) {
    if (d.Total() > 0) return true;
  }
  return false;
}

std::string NoChartText(const ControllerReport& c, int days) {
  // The note stands in for an empty `days`. When days are present but all zero, the general
  // sentence is used even if there is a note.
  if (c.days.empty() && !c.records_note.empty()) return c.records_note;
  return "记录库中没有此控制器最近 " + std::to_string(days) + " 天的记录。";
}

std::string DifferencesCell(const ControllerReport& c) {
  if (!c.differences) return "–";
  return *c.differences == 0 ? "✓" : std::to_string(*c.differences);
}

std::string ControllerTitle(const ControllerReport& c) {
  return c.name.empty() ? c.address : c.name;
}

namespace {

// An empty optional becomes null, so the key is still present for whoever reads the JSON.
template <typename T>
nlohmann::json Maybe(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::string ReportJson(const SiteReport& r, int indent) {
  using nlohmann::json;
  json j;
  j["site"] = r.site;
  j["date"] = r.date;
  j["by"] = r.by;
  j["version"] = r.version;
  j["days"] = r.days;
  j["clock_max_offset_s"] = r.clock_max_offset_s;
  j["summary"] = {{"controllers", r.controllers.size()},
                  {"reached", r.Reached()},
                  {"users", r.UsersInAll()},
                  {"clocks_off", r.ClocksOff()},
                  {"differing", Maybe(r.Differing())}};
  // Made an array up front, since a report without lines would otherwise give null instead of an
  // empty array.
  j["lines"] = json::array();
  for (const LineReport& l : r.lines) {
    // `ms` is rounded by adding 0.5 before the cast: 1.2346 s gives 1234.6 and then 1235. A
    // negative `slowest_ms` becomes null.
    j["lines"].push_back({{"name", l.name},
                          {"link", l.link},
                          {"opened", l.opened},
                          {"why", l.why},
                          {"verdict", l.verdict},
                          {"controllers", l.controllers},
                          {"reached", l.reached},
                          {"exchanges", l.exchanges},
                          {"timeouts", l.timeouts},
                          {"retries", l.retries},
                          {"request_bytes", l.request_bytes},
                          {"reply_bytes", l.reply_bytes},
                          {"slowest_ms", l.slowest_ms < 0 ? json(nullptr) : json(l.slowest_ms)},
                          {"slowest_what", l.slowest_what},
                          {"ms", static_cast<long long>(l.seconds * 1000 + 0.5)}});
  }
  j["controllers"] = json::array();
  for (const ControllerReport& c : r.controllers) {
    json settings = json::array();
    for (const SettingsSection& s : c.settings) {
      settings.push_back({{"title", s.title}, {"lines", s.lines}});
    }
    json days = json::array();
    for (const DayCounts& d : c.days) {
      json day = {{"date", d.date}};
      for (int k = 0; k < kRecordClasses; ++k) day[kRecordClassNames[k]] = d.counts[k];
      days.push_back(day);
    }
    j["controllers"].push_back({{"line", c.line},
                                {"name", c.name},
                                {"address", c.address},
                                {"reached", c.reached},
                                {"why", c.why},
                                {"version", c.version},
                                {"clock", c.clock},
                                {"clock_offset_s", Maybe(c.clock_offset_s)},
                                {"users", Maybe(c.users)},
                                {"unread", Maybe(c.unread)},
                                {"settings", settings},
                                {"differences", Maybe(c.differences)},
                                {"difference_lines", c.difference_lines},
                                {"days", days},
                                {"records_note", c.records_note}});
  }
  // Texts read from a controller may hold bytes that are not UTF-8; they
  // are replaced rather than failing the whole output.
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace rt8100::report
