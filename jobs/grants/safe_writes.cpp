/*
 * Puts a saved copy of the users in front of two operations that wipe them, initialising the
 * controller and deleting all its users. Each function takes the snapshot first and returns early
 * if it cannot be had, so the destructive call comes last. For the initialisation, two wrappers
 * around the job host redirect the log: one collects the read-all lines for a file, the other
 * ignores requests to clear the log.
 */
#include "jobs/grants/safe_writes.h"

#include <vector>

#include "commands/users.h"
#include "jobs/readout/read_all.h"

namespace rt8100::jobs {

namespace {

// Passes everything to the host it wraps, except what the wrapper keeps:
// the read-all lines go to the file beside the snapshot, and the
// initialisation may not empty the log that holds the snapshot's line.
class ForwardingHost : public JobHost {
 public:
  // Keeps a reference and does not own the host, which must outlive the wrapper.
  explicit ForwardingHost(JobHost& inner) : inner_(inner) {}
  void AddLine(const std::string& text) override { inner_.AddLine(text); }
  void AddErrorLine(const std::string& text) override { inner_.AddErrorLine(text); }
  void ClearLog() override { inner_.ClearLog(); }
  void StepProgress() override { inner_.StepProgress(); }
  void SetProgress(int position) override { inner_.SetProgress(position); }
  int ProgressMax() const override { return inner_.ProgressMax(); }
  void SetProgressMax(int maximum) override { inner_.SetProgressMax(maximum); }
  bool Running() const override { return inner_.Running(); }
  void ProcessEvents() override { inner_.ProcessEvents(); }
  ControllerAddress Address() const override { return inner_.Address(); }
  std::string DateText(const Date& date) const override { return inner_.DateText(date); }
  std::string TimeText(const TimeOfDay& time) const override { return inner_.TimeText(time); }

 protected:
  JobHost& inner_;
};

class KeepLogHost final : public ForwardingHost {
 public:
  using ForwardingHost::ForwardingHost;
  void ClearLog() override {}
};

// Collects ordinary and error lines in the order they arrive and shows neither on the real host.
// Progress and Running still go through, so a stop on the real host remains visible during the
// read-all.
class CaptureHost final : public ForwardingHost {
 public:
  using ForwardingHost::ForwardingHost;
  void AddLine(const std::string& text) override { lines.push_back(text); }
  void AddErrorLine(const std::string& text) override { lines.push_back(text); }
  void ClearLog() override { lines.clear(); }
  std::vector<std::string> lines;
};

}  // namespace

JobOutcome InitialiseWithSnapshot(Link& link, JobHost& host, const InitLogOnPasswords& passwords,
                                  const SnapshotChoice& choice, std::string* snapshot_path) {
  // Without a snapshot the call goes straight through with the caller's own host, log clearing
  // included.
  if (!choice.take) return InitialiseController(link, host, passwords);
  host.ClearLog();
  JobOutcome refused;
  // Every early return below hands back this one result, so a caller sees a failure when the
  // initialisation was not started.
  refused.failures = 1;
  const GrantPasswords logon{passwords.system_password, passwords.keyboard_password};
  if (!GrantLogOn(link, host, logon)) {
    host.AddErrorLine("  未能保存快照，未做任何更改");
    return refused;
  }
  Snapshot snapshot;
  if (!TakeSnapshot(link, host, {choice.folder, &logon}, snapshot)) {
    host.AddErrorLine("  未做任何更改");
    return refused;
  }
  // Set as soon as the snapshot exists, so the caller learns its path even if a later step refuses
  // to go on.
  if (snapshot_path != nullptr) *snapshot_path = snapshot.path;
  CaptureHost capture(host);
  const JobOutcome read = ReadAllInformation(link, capture);
  std::string beside;
  std::string error;
  // Only a stop ends the job here. Error lines from a read-all that ran to its end are among the
  // captured lines and go into the file with the rest.
  if (read.stopped) {
    host.AddErrorLine("  读取全部信息未完成，未做任何更改");
    return refused;
  }
  if (!WriteBesideSnapshot(snapshot.path, "read-all", capture.lines, beside, error)) {
    host.AddErrorLine("  保存全部信息失败：" + error + "，未做任何更改");
    return refused;
  }
  host.AddLine("  已保存读取的全部信息：" + beside);
  host.AddLine("");
  // Wraps the real host, not the capture, so the initialisation's own lines are shown again.
  KeepLogHost keep(host);
  return InitialiseController(link, keep, passwords);
}

DeleteAllOutcome DeleteAllUsersWithSnapshot(Link& link, JobHost& host,
                                            const SnapshotChoice& choice) {
  DeleteAllOutcome outcome;
  if (choice.take) {
    Snapshot snapshot;
    // No passwords are passed and none are used in this function, unlike the initialisation above,
    // which logs on first.
    if (!TakeSnapshot(link, host, {choice.folder, nullptr}, snapshot)) {
      outcome.snapshot_failed = true;
      return outcome;
    }
    outcome.snapshot = snapshot.path;
  }
  // Asked after the snapshot because a stop may have come while it was being taken; the users are
  // then left in place.
  if (!MayExchange(host)) {
    outcome.stopped = true;
    return outcome;
  }
  outcome.result = DeleteAllUsers(link, host.Address());
  return outcome;
}

}  // namespace rt8100::jobs
