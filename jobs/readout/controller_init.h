// `InitialiseController`: returns a controller to the defined initial
// configuration: log on, set its clock to the PC's, mark every event record
// as read, write the default door parameters, delete all users and holidays,
// set both rest days to 255 and give every time segment list the whole day
// as its only segment.
//
// Empties the host's log first. The log-on, clock and record steps always run;
// the defaults, users, holidays and segments each run only when the running
// flag is still set, and the workday and week loops look at it before each
// group (and weekday). A failure never ends the job: a failed log-on lets the
// controller refuse the rest, and each refusal writes its own line.
#pragma once

#include <string>

#include "jobs/job_host.h"
#include "jobs/job_outcome.h"

namespace rt8100::jobs {

// `InitLogOnPasswords`: what the job logs on with. The console takes them
// from its settings file, rt8100ctl from its options.
struct InitLogOnPasswords {
  std::string system_password = "9462";      // 4 digits
  std::string keyboard_password = "539706";  // 6 digits
};

// The door parameters the job writes.
struct DefaultParameters {
  static constexpr int RelayDelay = 1;     // 0.1 s
  static constexpr int OpenDelay = 100;    // 10.0 s
  static constexpr int AlarmConfirm = 20;  // 2.0 s
  static constexpr int LeaveDelay = 50;    // 5.0 s
  static constexpr int AlarmDelay = 20;    // 2.0 s
  static constexpr int ControlWord1 = 0;
  static constexpr int ControlWord2 = 8;  // ALARM output open circuit in an alarm
  static constexpr int ControlWord3 = 0;
  static constexpr int ReaderFormat = 0x30;  // method 3, 26-bit reader
  static constexpr int RestDay = 255;        // both rest days
};

// `SetDefaultParameters`: the nine parameter writes and their lines, without
// looking at the running flag. Adds its failure lines to `outcome`.
void SetDefaultParameters(Link& link, JobHost& host, JobOutcome& outcome);

JobOutcome InitialiseController(Link& link, JobHost& host, const InitLogOnPasswords& passwords);

// A segment list as the initialisation lines show it: each segment as
// "  HH:MM->HH:MM", the characters as they stand, one after the other.
std::string InitSegmentText(const std::string& list);

}  // namespace rt8100::jobs
