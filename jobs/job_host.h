// What a job routine needs from whoever runs it: a window of the console, the
// command-line client, or a test. The same routine runs under every host, so
// the console's log pane and rt8100ctl's standard output carry the same lines.
//
// Contract:
// - AddLine appends one line (UTF-8) to the job's log; an empty text is an
//   empty line. A host on a worker thread hands the line over to its window
//   and returns at once. AddErrorLine is a line that reports a failure: the
//   console's main window also puts it on its error pane; a host without one
//   treats it as AddLine. ClearLog empties the log (a job that starts afresh
//   each run); hosts whose log cannot be taken back ignore it.
// - StepProgress is the activity indicator of a job that runs until stopped:
//   at or above the maximum the bar goes to 0, else it moves on by one.
//   SetProgress sets the bar to a position in 0..ProgressMax().
//   SetProgressMax sizes the bar for a job that knows its length (the
//   minimum stays 0); a host without a bar ignores it.
// - Running is the job's stop signal: a routine reads it at the points its
//   job names and ends when it finds false; the step in progress completes.
// - ProcessEvents lets waiting window events run once. Routines that run on a
//   window's own thread call it between transactions so a stop button can
//   clear the running flag; on a worker thread or in the CLI it does nothing.
// - Address is where each command goes, read at each command.
// - DateText and TimeText word a date or a time of day as the host shows
//   them: the operator's formats in the console, YYYY-MM-DD and HH:MM:SS in
//   the CLI.
// - AddItem hands over one item of the job's output (a record, a user, a
//   pass, a find) as ordered key -> value pairs, besides the lines that tell
//   of it, for hosts that write machine-readable output; the others ignore
//   it. Keys are snake_case; numbers stay numbers, switches booleans.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/datetime.h"
#include "link/link.h"

namespace rt8100::jobs {

struct JobItem {
  // Text, a number, a switch, or nothing known (null).
  using Value = std::variant<std::string, long long, bool, std::nullptr_t>;
  std::vector<std::pair<std::string, Value>> fields;

  JobItem& Add(std::string key, std::string text) {
    fields.emplace_back(std::move(key), Value(std::move(text)));
    return *this;
  }
  JobItem& Add(std::string key, const char* text) { return Add(std::move(key), std::string(text)); }
  JobItem& Add(std::string key, bool flag) {
    fields.emplace_back(std::move(key), Value(flag));
    return *this;
  }
  JobItem& Add(std::string key, std::nullptr_t) {
    fields.emplace_back(std::move(key), Value(nullptr));
    return *this;
  }
  template <std::integral T>
  JobItem& Add(std::string key, T number) {
    fields.emplace_back(std::move(key), Value(static_cast<long long>(number)));
    return *this;
  }
};

class JobHost {
 public:
  virtual ~JobHost();
  virtual void AddLine(const std::string& text) = 0;
  virtual void AddErrorLine(const std::string& text) { AddLine(text); }
  // A failed exchange that the job's log words only in its own terms (a
  // grant line "失败,错误信息：-3"): `what` names what was being done. A host
  // whose failures are read elsewhere (the CLI's standard error) says it there;
  // the console's log already holds the line, so it ignores it.
  virtual void NoteFailure(const std::string& /*what*/, CommandResult /*result*/) {}
  virtual void ClearLog() {}
  virtual void StepProgress() {}
  virtual void SetProgress(int /*position*/) {}
  virtual int ProgressMax() const { return 100; }
  virtual void SetProgressMax(int /*maximum*/) {}
  virtual bool Running() const = 0;
  virtual void ProcessEvents() {}
  virtual ControllerAddress Address() const = 0;
  virtual std::string DateText(const Date& date) const { return FormatDate(date); }
  virtual std::string TimeText(const TimeOfDay& time) const { return FormatTime(time); }
  virtual void AddItem(const JobItem& /*item*/) {}
};

// Whether a routine may send its next exchange: waiting window events run
// first (a stop pressed on the window's own thread), then the running flag,
// which a host watching the line also clears once the line is gone or has
// stayed silent too long. Routines ask it before every exchange, never only
// between steps, so that a stop or a dead line costs at most the exchange
// in flight and a job given up after N silent exchanges sends exactly N.
bool MayExchange(JobHost& host);

}  // namespace rt8100::jobs
