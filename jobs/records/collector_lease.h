// One collector per controller at a time. Each collector counts ring
// positions from its own read of the pointers, so two collecting one
// controller at once give records wrong positions, drop some as repeats and
// double others; and they share the journal and the state file, whose
// recovery rules assume one writer.
//
// The lease is a lock on "controller-G-ID.lock" beside the controller's
// journal, taken before the journal is opened and held to the collection's
// end; the kernel lets go of it when the process ends, however it ends. The
// file names its holder for the collector that is refused.
#pragma once

#include <string>

#include "link/request.h"

namespace rt8100::jobs {

// Who holds a lease, as its holder wrote it; pid 0 when it has not yet.
struct LeaseHolder {
  long pid = 0;
  std::string host;
  std::string since;  // local "YYYY-MM-DD HH:MM:SS"
};

// "controller 0:1 is being collected by PID 4242 on lap-3 since 10:02:11"
std::string LeaseHolderText(ControllerAddress address, const LeaseHolder& holder);
// "控制器 0:1 正由 lap-3 上的进程 4242 自 10:02:11 起采集"
std::string LeaseHolderTextChinese(ControllerAddress address, const LeaseHolder& holder);
// The same with the controller named as the caller words it ("bus-a 0:1").
std::string LeaseHolderText(const std::string& controller, const LeaseHolder& holder);
std::string LeaseHolderTextChinese(const std::string& controller, const LeaseHolder& holder);

// The lease file beside `journal_path`: its ".csv" replaced by ".lock".
std::string LeasePathBeside(const std::string& journal_path);

class CollectorLease {
 public:
  CollectorLease() = default;
  ~CollectorLease();
  CollectorLease(const CollectorLease&) = delete;
  CollectorLease& operator=(const CollectorLease&) = delete;

  enum class Outcome { kTaken, kHeld, kFailed };
  // Takes the lease of the journal at `journal_path`, making its folders
  // (0700) when missing. kHeld: `holder` says who has it; kFailed: `error`
  // says why the lease file cannot be used.
  Outcome Take(const std::string& journal_path, LeaseHolder& holder, std::string& error);
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace rt8100::jobs
