#include "console/batch_windows.h"

#include "console/records_page.h"
#include "jobs/controller_init.h"
#include "jobs/read_all.h"

namespace rt8100::console {

void BatchWindows::Create(ConsoleHost& host, const ConsoleSettings& settings, QWidget* parent) {
  for (BatchKind kind : {BatchKind::kCollect, BatchKind::kReadAll, BatchKind::kInit}) {
    windows_[static_cast<int>(kind)] = new BatchWindow(PlanOf(kind), host, parent);
  }
  Get(BatchKind::kCollect)->SetJob(RecordCollectionJob(settings.record_store.toStdString()));
  Get(BatchKind::kReadAll)->SetJob([](Link& link, BatchJobHost& job_host) {
    jobs::ReadAllInformation(link, job_host);
  });
  // The settings are fixed once the window exists, so the worker may read them.
  jobs::InitLogOnPasswords passwords;
  passwords.system_password = settings.init_system_password.toStdString();
  passwords.keyboard_password = settings.init_keyboard_password.toStdString();
  Get(BatchKind::kInit)->SetJob([passwords](Link& link, BatchJobHost& job_host) {
    jobs::InitialiseController(link, job_host, passwords);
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
    if (BatchWindow* window = Get(kind)) window->ToolButton1Click();
  }
}

}  // namespace rt8100::console
