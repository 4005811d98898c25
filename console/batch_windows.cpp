#include "console/batch_windows.h"

#include <memory>

#include "commands/logon.h"
#include "commands/users.h"
#include "console/records_page.h"
#include "jobs/grants/safe_writes.h"
#include "jobs/readout/controller_init.h"
#include "jobs/readout/read_all.h"

namespace rt8100::console {

namespace {

// "有 2 项读取失败", and whether there were any; the stop and the line's end
// are the window's to word.
std::pair<bool, std::string> FailureWords(const jobs::JobOutcome& outcome, const char* what) {
  const int failures = outcome.failures + static_cast<int>(outcome.unlogged.size());
  if (failures == 0) return {false, {}};
  return {true, "有 " + std::to_string(failures) + " 项" + what + "失败"};
}

}  // namespace

void BatchWindows::Create(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent) {
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll, BatchKind::kInit}) {
    windows_[static_cast<int>(kind)] = new BatchWindow(PlanOf(kind), host, parent);
  }
  Get(BatchKind::kCollect)->SetJob(RecordCollectionJob(settings.record_store.toStdString()));
  Get(BatchKind::kReadAll)->SetJob([](Link& link, BatchJobHost& job_host) {
    job_host.SetOutcome(FailureWords(jobs::ReadAllInformation(link, job_host), "读取"));
  });
  // The settings are fixed once the window exists, so the worker may read them.
  jobs::InitLogOnPasswords passwords;
  passwords.system_password = settings.init_system_password.toStdString();
  passwords.keyboard_password = settings.init_keyboard_password.toStdString();
  // The question comes before the worker starts, on the window's thread;
  // the answer is written before the worker exists, so it may read it.
  auto snapshot = std::make_shared<jobs::SnapshotChoice>();
  BatchWindow* init = Get(BatchKind::kInit);
  const bool ticked = settings.snapshot_before_writes;
  init->SetStartCheck([init, &host, passwords, snapshot, ticked] {
    const ControllerAddress address = host.CurrentAddress();
    int count = -1;
    CommandResult r = ReadUserCount(host.link(), address, count);
    if (r == kRtnNotLoggedOn &&
        LogOn(host.link(), address, passwords.system_password, passwords.keyboard_password) == 0) {
      r = ReadUserCount(host.link(), address, count);
    }
    if (r != 0) count = -1;
    const jobs::WriteGoAhead answer =
        init->Confirm(MakeWriteQuestion(WriteKind::kInitialise, {address, count, 0}, ticked));
    snapshot->take = answer.snapshot;
    return answer.go;
  });
  init->SetJob([passwords, snapshot](Link& link, BatchJobHost& job_host) {
    job_host.SetOutcome(
        FailureWords(jobs::InitialiseWithSnapshot(link, job_host, passwords, *snapshot), "设置"));
  });
}

void BatchWindows::StopAndWait() {
  for (BatchWindow* window : windows_) {
    if (window != nullptr) window->StopAndWait();
  }
}

void BatchWindows::ClearReports() {
  // The collection and read-all windows keep long reports; the
  // initialisation window empties its own log at each start.
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll}) {
    if (BatchWindow* window = Get(kind)) window->OnClearScreen();
  }
}

}  // namespace rt8100::console
