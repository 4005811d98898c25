// The handover report as data: what was read from each controller of a
// site, what its lines did while it was read, and what the record store
// holds of the last days. The site report job fills it; the PDF, the HTML
// page and the JSON are all drawn from this one value, so that they cannot
// tell the owner different things.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace rt8100::report {

// The chart's five families, in the order they are stacked and listed.
inline constexpr int kRecordClasses = 5;
// "刷卡开门", "拒绝", "报警", "门事件", "其他".
extern const std::array<const char*, kRecordClasses> kRecordClassCaptions;
// "card-open", "refusal", "alarm", "door", "other": the JSON's keys.
extern const std::array<const char*, kRecordClasses> kRecordClassNames;

struct DayCounts {
  std::string date;  // YYYY-MM-DD
  std::array<long, kRecordClasses> counts{};
  long Total() const;
};

// A group of settings under one caption, each line as the console words it.
struct SettingsSection {
  std::string title;
  std::vector<std::string> lines;
};

struct ControllerReport {
  std::string line;     // the site file's line name
  std::string name;     // the site file's name; may be empty
  std::string address;  // "G-ID"
  bool reached = false;
  std::string why;  // not reached: the reason in words
  std::string version;
  std::optional<long long> clock_offset_s;  // positive: the controller is ahead
  std::string clock;                        // "YYYY-MM-DD HH:MM:SS" as read
  std::optional<int> users;
  std::optional<int> unread;  // records not yet collected
  std::vector<SettingsSection> settings;
  // Settings that differ from the ones the site file wants; nullopt when the
  // file wants none (the table then shows a dash, not a tick).
  std::optional<int> differences;
  std::vector<std::string> difference_lines;
  // One entry per day of the chart's span, oldest first; empty with
  // `records_note` saying why when the store could not be read.
  std::vector<DayCounts> days;
  std::string records_note;
};

struct LineReport {
  std::string name;
  std::string link;     // "serial /dev/ttyUSB0, 9600 baud" or "tcp host:port"
  std::string verdict;  // what the line's exchanges showed, in words
  bool opened = false;
  std::string why;  // not opened: the reason
  int controllers = 0;
  int reached = 0;
  long exchanges = 0;
  long timeouts = 0;
  long retries = 0;
  long request_bytes = 0;    // frames sent
  long reply_bytes = 0;      // reply texts received
  long slowest_ms = -1;      // -1: no reply at all
  std::string slowest_what;  // which read the slowest reply answered
  double seconds = 0;
};

struct SiteReport {
  std::string site;
  std::string date;     // "YYYY-MM-DD HH:MM" of the reading
  std::string by;       // the technician
  std::string version;  // the program's version
  int days = 30;
  int clock_max_offset_s = 5;
  std::vector<LineReport> lines;
  std::vector<ControllerReport> controllers;  // in the site file's order

  int Reached() const;
  long UsersInAll() const;
  int ClocksOff() const;  // reached controllers off by more than the allowed offset
  // Controllers that differ from the wanted settings; nullopt when no
  // controller has wanted settings.
  std::optional<int> Differing() const;
};

// Whether the chart has anything to show: a span of empty days is told in
// words rather than drawn as an empty frame.
bool HasRecords(const ControllerReport& c);
// What the page says instead of a chart.
std::string NoChartText(const ControllerReport& c, int days);

// "✓", the number of differing settings, or "–" when none are wanted.
std::string DifferencesCell(const ControllerReport& c);
// The line's caption in the table of every controller: name, else address.
std::string ControllerTitle(const ControllerReport& c);

// The data the report was drawn from, as JSON text: one line when `indent`
// is negative, else pretty with that indent.
std::string ReportJson(const SiteReport& report, int indent = -1);

// Writes the report; false with `error` when the file cannot be written.
bool WriteReportPdf(const SiteReport& report, const std::string& path, std::string& error);
bool WriteReportHtml(const SiteReport& report, const std::string& path, std::string& error);

}  // namespace rt8100::report
