/*
 * Shows a site file as a table of controllers and runs a job or a report over the ticked rows on a
 * background thread. OpenSite fills site_ and the table, TickedSite copies the ticked part, and
 * StartJob or StartReport hands that copy to worker_. What the worker has to show comes back as
 * queued calls, so the widgets are touched in the window's thread. A run counts as going on for as
 * long as worker_ is joinable, so the thread must be joined before the next start. Both kinds of
 * run poll stop_requested_, which each start clears.
 */
#include "console/site_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "console/job_window_frame.h"
#include "link/version.h"
#include "report/report_model.h"
#include "store/record_store.h"

namespace rt8100::console {

namespace {

struct JobCaption {
  jobs::SiteJobKind kind;
  const char* caption;
};

// The order here is the order in the job box. Each item carries its kind as an int in the item
// data, so a job can be moved or added without touching StartChosenJob, unless it needs a path to
// be asked for.
constexpr JobCaption kJobs[] = {
    {jobs::SiteJobKind::kReadClock, "读取时钟"},
    {jobs::SiteJobKind::kSetClock, "校准时钟（本机时间）"},
    {jobs::SiteJobKind::kDoctor, "诊断通讯"},
    {jobs::SiteJobKind::kParameterReport, "读取门禁参数"},
    {jobs::SiteJobKind::kReadAll, "读取全部信息"},
    {jobs::SiteJobKind::kCollectRecords, "采集记录"},
    {jobs::SiteJobKind::kExportGrants, "导出权限"},
    {jobs::SiteJobKind::kCompareGrants, "核对权限"},
    {jobs::SiteJobKind::kSyncGrants, "只同步差异"},
    {jobs::SiteJobKind::kInitialise, "初始化"},
};

// The switch has no default, so a compiler can warn when an enumerator lacks a case. A value
// outside the four gives an empty text.
QString ResultCaption(jobs::SiteResult result) {
  switch (result) {
    case jobs::SiteResult::kOk:
      return QStringLiteral("成功");
    case jobs::SiteResult::kFailed:
      return QStringLiteral("失败");
    case jobs::SiteResult::kNotReached:
      return QStringLiteral("未执行");
    case jobs::SiteResult::kStopped:
      return QStringLiteral("已停止");
  }
  return {};
}

// Group 0 with id 5 becomes "0-5". RowOf compares this text with the address cell, so the cell and
// the search key must both be made here.
QString AddressText(ControllerAddress a) {
  return QStringLiteral("%1-%2").arg(a.group).arg(a.id);
}

}  // namespace

// Hands what the workers report over to the window's thread.
class SiteWindow::Observer final : public jobs::SiteObserver {
 public:
  explicit Observer(SiteWindow* window) : window_(window) {}
  void ControllerStarted(const std::string& line, int position, int) override {
    // Called on a worker's thread. The line's text is copied because the reference need not
    // outlive this call, and the queued call runs later in the window's thread. With window_ as
    // the context object, Qt drops the call if the window is gone by then.
    QMetaObject::invokeMethod(
        window_,
        [w = window_, l = QString::fromStdString(line), position] { w->ShowStarted(l, position); },
        Qt::QueuedConnection);
  }
  void RowDone(const jobs::SiteRow& row) override {
    QMetaObject::invokeMethod(
        window_, [w = window_, row] { w->ShowRow(row); }, Qt::QueuedConnection);
  }

 private:
  SiteWindow* window_;
};

// The closing SetButtons(false) meets an empty table, so of the controls in the bar just the open
// button and the job box can be used until a site file is loaded.
SiteWindow::SiteWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("SiteWindow"));
  setWindowTitle(QStringLiteral("现场"));
  SetJobWindowFont(this);
  resize(760, 480);

  open_ = new QPushButton(QStringLiteral("打开现场文件…"), this);
  open_->setObjectName(QStringLiteral("btnOpenSite"));
  job_ = new QComboBox(this);
  job_->setObjectName(QStringLiteral("cbSiteJob"));
  for (const JobCaption& j : kJobs) {
    job_->addItem(QString::fromUtf8(j.caption), static_cast<int>(j.kind));
  }
  run_ = new QPushButton(QStringLiteral("对选中的控制器执行"), this);
  run_->setObjectName(QStringLiteral("btnSiteRun"));
  stop_ = new QPushButton(QStringLiteral("停止"), this);
  stop_->setObjectName(QStringLiteral("btnSiteStop"));
  report_ = new QPushButton(QStringLiteral("生成交付报告…"), this);
  report_->setObjectName(QStringLiteral("btnSiteReport"));

  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName(QStringLiteral("tblSite"));
  // The labels stand in the order of the Column enum, which the item() calls use as column
  // numbers; a change to one needs the same change to the other.
  table_->setHorizontalHeaderLabels({QStringLiteral("线路"), QStringLiteral("地址"),
                                     QStringLiteral("名称"), QStringLiteral("上次结果"),
                                     QStringLiteral("最后应答"), QStringLiteral("说明")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);

  note_ = new QLabel(QStringLiteral("请打开现场文件"), this);
  note_->setObjectName(QStringLiteral("lblSiteNote"));
  note_->setWordWrap(true);
  note_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* bar = new QHBoxLayout;
  bar->addWidget(open_);
  bar->addSpacing(12);
  bar->addWidget(job_);
  bar->addWidget(run_);
  bar->addWidget(stop_);
  bar->addStretch(1);
  bar->addWidget(report_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(table_, 1);
  layout->addWidget(note_);

  connect(open_, &QPushButton::clicked, this, &SiteWindow::ChooseFile);
  connect(run_, &QPushButton::clicked, this, &SiteWindow::StartChosenJob);
  connect(stop_, &QPushButton::clicked, this, &SiteWindow::Stop);
  connect(report_, &QPushButton::clicked, this, &SiteWindow::ChooseReportFile);
  SetButtons(false);
}

// The worker reaches into this object through the observer, the stop flag and `this`, so it has to
// end before the members are destroyed. A std::thread that is still joinable when destroyed would
// also terminate the program.
SiteWindow::~SiteWindow() {
  Stop();
  if (worker_.joinable()) worker_.join();
}

QString SiteWindow::Note() const {
  return note_->text();
}

// `running` is passed in rather than asked of Running(), because StartJob and StartReport call
// this before worker_ holds a thread. The row count is read too, so OpenSite calls it after
// filling the table.
void SiteWindow::SetButtons(bool running) {
  open_->setEnabled(!running);
  job_->setEnabled(!running);
  run_->setEnabled(!running && table_->rowCount() > 0);
  stop_->setEnabled(running);
  report_->setEnabled(!running && table_->rowCount() > 0);
}

void SiteWindow::ChooseFile() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("打开现场文件"), QString(),
                                   QStringLiteral("现场文件 (*.toml);;所有文件 (*)"));
  if (!path.isEmpty()) OpenSite(path);
}

bool SiteWindow::OpenSite(const QString& path) {
  // Rows reported by a job are matched against the table, so the table must not be replaced while
  // one runs.
  if (Running()) return false;
  // Loaded into a local first, so that a file with errors leaves site_ and site_path_ unchanged
  // too, in step with the table.
  jobs::Site site;
  std::vector<jobs::SiteError> errors;
  if (!jobs::LoadSite(path.toStdString(), site, errors)) {
    QStringList lines;
    for (const jobs::SiteError& e : errors) {
      lines << QString::fromStdString(jobs::SiteErrorText(e));
    }
    note_->setText(QStringLiteral("现场文件有误：") + path + "\n" + lines.join('\n'));
    return false;
  }
  site_ = std::move(site);
  site_path_ = path;
  table_->setRowCount(0);
  int controllers = 0;
  for (const jobs::SiteLine& line : site_.lines) {
    for (const jobs::SiteController& c : line.controllers) {
      const int row = table_->rowCount();
      table_->insertRow(row);
      auto* line_item = new QTableWidgetItem(QString::fromStdString(line.name));
      // The tick sits on the item of the line column, which is where TickedSite and ShowStarted
      // look for it. NoEditTriggers stops text editing but not the ticking.
      line_item->setFlags(line_item->flags() | Qt::ItemIsUserCheckable);
      line_item->setCheckState(Qt::Checked);
      table_->setItem(row, kLine, line_item);
      table_->setItem(row, kAddress, new QTableWidgetItem(AddressText(c.address)));
      table_->setItem(row, kName, new QTableWidgetItem(QString::fromStdString(c.name)));
      // item() returns null for a cell that never had an item, and the later setText calls do not
      // test for that, so the empty cells get their items now.
      for (int col : {kResult, kLastSeen, kDone}) table_->setItem(row, col, new QTableWidgetItem);
      ++controllers;
    }
  }
  table_->resizeColumnsToContents();
  setWindowTitle(QStringLiteral("现场 - ") + QFileInfo(path).fileName());
  note_->setText(QStringLiteral("%1 条线路，%2 台控制器").arg(site_.lines.size()).arg(controllers));
  SetButtons(false);
  return true;
}

// Finds a row by its texts: line name and address together are the key, and of two equal rows the
// first is taken. Returns -1 when none matches.
int SiteWindow::RowOf(const std::string& line, ControllerAddress address) const {
  const QString name = QString::fromStdString(line);
  const QString where = AddressText(address);
  for (int row = 0; row < table_->rowCount(); ++row) {
    if (table_->item(row, kLine)->text() == name && table_->item(row, kAddress)->text() == where) {
      return row;
    }
  }
  return -1;
}

void SiteWindow::StartChosenJob() {
  const auto kind = static_cast<jobs::SiteJobKind>(job_->currentData().toInt());
  QString path;
  // Exporting asks for a folder, comparing and syncing for a file; the other jobs go on with an
  // empty path. A cancelled dialog also gives an empty path, and then nothing starts.
  if (kind == jobs::SiteJobKind::kExportGrants) {
    path = QFileDialog::getExistingDirectory(this, QStringLiteral("导出权限到文件夹"));
    if (path.isEmpty()) return;
  } else if (kind == jobs::SiteJobKind::kCompareGrants || kind == jobs::SiteJobKind::kSyncGrants) {
    path = QFileDialog::getOpenFileName(
        this,
        kind == jobs::SiteJobKind::kSyncGrants ? QStringLiteral("只同步差异：权限文件")
                                               : QStringLiteral("核对权限：权限文件"),
        QString(), QStringLiteral("权限文件 (*.txt);;所有文件 (*)"));
    if (path.isEmpty()) return;
  }
  StartJob(kind, path);
}

// The ticked rows, line by line in the file's order.
jobs::Site SiteWindow::TickedSite() const {
  jobs::Site selected;
  selected.name = site_.name;
  for (const jobs::SiteLine& line : site_.lines) {
    // Copies the whole line to keep its name and other settings, then puts back just the ticked
    // controllers. A line with none left is omitted, so an empty `lines` means that nothing is
    // ticked.
    jobs::SiteLine kept = line;
    kept.controllers.clear();
    for (const jobs::SiteController& c : line.controllers) {
      const int row = RowOf(line.name, c.address);
      if (row >= 0 && table_->item(row, kLine)->checkState() == Qt::Checked) {
        kept.controllers.push_back(c);
      }
    }
    if (!kept.controllers.empty()) selected.lines.push_back(std::move(kept));
  }
  return selected;
}

bool SiteWindow::StartJob(jobs::SiteJobKind kind, const QString& path, const QString& out_dir) {
  if (Running()) return false;
  jobs::Site selected = TickedSite();
  if (selected.lines.empty()) {
    note_->setText(QStringLiteral("没有选中的控制器"));
    return false;
  }
  QString out = out_dir;
  if (out.isEmpty()) {
    // The default folder lies beside the site file; a start at 14:07:09 gives a name ending in
    // "-140709". The quotes keep the letters of 'site-' from being read as format codes, such as s
    // for seconds.
    out = QFileInfo(site_path_)
              .absoluteDir()
              .filePath(
                  QDateTime::currentDateTime().toString(QStringLiteral("'site-'yyyyMMdd-HHmmss")));
  }
  QDir().mkpath(out);
  for (const jobs::SiteLine& line : selected.lines) {
    for (const jobs::SiteController& c : line.controllers) {
      // Needs no test for -1: TickedSite has just found a row for each of these controllers, and
      // the table has not changed since.
      const int row = RowOf(line.name, c.address);
      table_->item(row, kResult)->setText(QStringLiteral("等待"));
      table_->item(row, kDone)->setText({});
    }
  }
  jobs::SiteJob job;
  job.kind = kind;
  job.path = path.toStdString();
  if (kind == jobs::SiteJobKind::kCollectRecords) {
    const std::string where = store::ChosenStore(record_store_.toStdString());
    // Made once here, so that the lines' workers only open it.
    std::string error;
    if (store::OpenRecordStore(where, store::OpenFor::kWriting, error) == nullptr) {
      note_->setText(QStringLiteral("记录库不能打开：") + QString::fromStdString(error));
      return false;
    }
    job.record_store = where;
  }
  // Cleared before the thread starts, or a stop asked of the last run would still stand for this
  // one. The old observer can be replaced because the thread that used it has been joined.
  stop_requested_ = false;
  observer_ = std::make_unique<Observer>(this);
  // Finished keeps the part of this note after its first "，", so the folder must stay behind that
  // comma.
  note_->setText(QStringLiteral("执行中，输出目录：") + out);
  SetButtons(true);
  // The selection is moved and the job and folder are copied into the thread, so later changes to
  // the table or to site_ do not reach the running job.
  worker_ = std::thread([this, selected = std::move(selected), job, out = out.toStdString()] {
    const jobs::SiteSummary summary =
        jobs::RunSite(selected, job, out, *observer_, [this] { return stop_requested_.load(); });
    // Posted after RunSite has returned, so rows reported earlier stand ahead of it in the
    // window's event queue, and the join in Finished has next to nothing left to wait for.
    QMetaObject::invokeMethod(
        this, [this, summary] { Finished(summary); }, Qt::QueuedConnection);
  });
  return true;
}

void SiteWindow::ChooseReportFile() {
  // For "north.toml" the suggestion is "north-交付报告.pdf" in the same folder. completeBaseName cuts
  // the last suffix alone, so "a.b.toml" keeps "a.b".
  const QString suggested =
      QFileInfo(site_path_)
          .absoluteDir()
          .filePath(QFileInfo(site_path_).completeBaseName() + QStringLiteral("-交付报告.pdf"));
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("生成交付报告"), suggested,
                                                    QStringLiteral("PDF 文件 (*.pdf)"));
  if (!path.isEmpty()) StartReport(path);
}

// The job's lines ("bus-a 正门: 已读取") as the note, with the count.
class SiteWindow::ReportHost final : public jobs::JobHost {
 public:
  ReportHost(SiteWindow* window, const std::atomic<bool>& stop) : window_(window), stop_(stop) {}
  void AddLine(const std::string& text) override {
    ++done_;
    // Count and maximum are copied into the lambda, so the window's thread does not read the
    // members while they change. The second line of five shows as "2/5". The text is filled in
    // last, so a "%1" inside it is not taken for a place marker.
    QMetaObject::invokeMethod(
        window_,
        [w = window_, t = QString::fromStdString(text), n = done_, all = max_] {
          w->note_->setText(QStringLiteral("生成交付报告：%1/%2  %3").arg(n).arg(all).arg(t));
        },
        Qt::QueuedConnection);
  }
  void SetProgressMax(int maximum) override { max_ = maximum; }
  bool Running() const override { return !stop_.load(); }
  // A report spans many controllers, so there is no single address to give; a default one
  // satisfies the interface.
  ControllerAddress Address() const override { return {}; }

 private:
  SiteWindow* window_;
  const std::atomic<bool>& stop_;
  int done_ = 0;
  int max_ = 0;
};

bool SiteWindow::StartReport(const QString& out, bool open_when_done) {
  if (Running()) return false;
  jobs::Site selected = TickedSite();
  if (selected.lines.empty()) {
    note_->setText(QStringLiteral("没有选中的控制器"));
    return false;
  }
  jobs::SiteReportOptions options;
  options.by = jobs::TechnicianName();
  options.version = kProjectVersion;
  options.store = store::ChosenStore(record_store_.toStdString());
  stop_requested_ = false;
  note_->setText(QStringLiteral("生成交付报告…"));
  SetButtons(true);
  worker_ = std::thread([this, selected = std::move(selected), options, out, open_when_done] {
    // The host lives on the thread's stack. Its queued lambdas hold the window pointer and copies,
    // not the host, so they may run after it is gone.
    ReportHost host(this, stop_requested_);
    const report::SiteReport report = jobs::ReadSiteReport(selected, options, host);
    std::string error;
    // The file is written whatever ReadSiteReport returned, so controllers not reached, or an
    // early stop, do not prevent a report; `missing` just goes into the final note.
    const bool written = report::WriteReportPdf(report, out.toStdString(), error);
    const int missing = jobs::NotReachedCount(report);
    QMetaObject::invokeMethod(
        this,
        [this, out, written, why = QString::fromStdString(error), missing, open_when_done] {
          ReportDone(out, written, why, missing, open_when_done);
        },
        Qt::QueuedConnection);
  });
  return true;
}

void SiteWindow::ReportDone(const QString& path, bool written, const QString& why, int not_reached,
                            bool open_when_done) {
  // The thread may already have been joined by closeEvent, with this call still in the queue,
  // hence the test. Joining comes first so that Running() is false when ReportFinished goes out
  // and a receiver can start the next run.
  if (worker_.joinable()) worker_.join();
  SetButtons(false);
  if (!written) {
    note_->setText(QStringLiteral("交付报告未能写入：") + why);
  } else {
    // Both texts go in with one arg call, so a "%2" within the path is left as it is.
    note_->setText(QStringLiteral("交付报告已写入：%1%2")
                       .arg(path, not_reached > 0
                                      ? QStringLiteral("（%1 台控制器未连通）").arg(not_reached)
                                      : QString()));
    if (open_when_done) QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
  emit ReportFinished(path, written, not_reached);
}

// Sets the flag and returns at once; the thread ends later. With nothing running it has no effect,
// as each start clears the flag.
void SiteWindow::Stop() {
  stop_requested_ = true;
}

void SiteWindow::ShowStarted(const QString& line, int position) {
  const std::string name = line.toStdString();
  for (const jobs::SiteLine& l : site_.lines) {
    if (l.name != name) continue;
    // `position` counts the ticked controllers of the line.
    int ticked = 0;
    for (const jobs::SiteController& c : l.controllers) {
      const int row = RowOf(l.name, c.address);
      if (row < 0 || table_->item(row, kLine)->checkState() != Qt::Checked) continue;
      // `position` counts from 0. With the second of three controllers unticked, position 1 means
      // the third: the first is compared as 0, the second is skipped, and the third is compared as
      // 1.
      if (ticked++ == position) table_->item(row, kResult)->setText(QStringLiteral("进行中"));
    }
  }
}

void SiteWindow::ShowRow(const jobs::SiteRow& row) {
  const int r = RowOf(row.line, row.address);
  if (r < 0) return;
  table_->item(r, kResult)->setText(ResultCaption(row.result));
  // A row that did not succeed keeps the time of its last success. The time is this computer's,
  // taken when the row is shown.
  if (row.result == jobs::SiteResult::kOk) {
    table_->item(r, kLastSeen)
        ->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  }
  QString done = QString::fromStdString(row.done);
  // A controller that was not reached has no duration worth showing, so its text stands alone.
  if (row.result != jobs::SiteResult::kNotReached) {
    done = QString::fromStdString(jobs::DurationText(row.seconds)) + "  " + done;
  }
  table_->item(r, kDone)->setText(done);
  table_->item(r, kDone)->setToolTip(QString::fromStdString(row.output));
  table_->resizeColumnToContents(kResult);
  table_->resizeColumnToContents(kLastSeen);
}

void SiteWindow::Finished(const jobs::SiteSummary& summary) {
  if (worker_.joinable()) worker_.join();
  // From "执行中，输出目录：/x" the section after the first comma, "输出目录：/x", is carried over, so the
  // folder stays readable behind the counts.
  note_->setText(QStringLiteral("完成：成功 %1，失败 %2，已停止 %3，未执行 %4    %5")
                     .arg(summary.ok)
                     .arg(summary.failed)
                     .arg(summary.stopped)
                     .arg(summary.not_reached)
                     .arg(note_->text().section(QStringLiteral("，"), 1)));
  SetButtons(false);
  emit JobFinished();
}

void SiteWindow::closeEvent(QCloseEvent* event) {
  // The workers end after their exchange in progress; the window waits for
  // them so that no line is left open behind it.
  if (Running()) {
    Stop();
    // Blocks the window's thread, which cannot deadlock with the observer's calls because those
    // are queued and do not wait. The final queued call may still arrive afterwards and then finds
    // nothing to join.
    worker_.join();
    SetButtons(false);
  }
  event->accept();
}

}  // namespace rt8100::console
