/*
 * Builds the page of record commands and the job that collects records into the store. A button's
 * slot sends its command over the host's link to the current controller address, then reports
 * through the host's log and status; values read back land in the page's own fields, which the
 * pointer write later sends. Collection takes another path: the job is a closure that a batch runs
 * on its own thread, so it touches no widget here and speaks only through the BatchJobHost it is
 * given.
 */
#include "console/records_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTime>
#include <QVBoxLayout>

#include "commands/records.h"
#include "console/console_text.h"
#include "console/controls.h"
#include "console/record_query_window.h"
#include "console/spin_edit.h"
#include "jobs/records/collection_opener.h"
#include "jobs/records/record_collection.h"
#include "jobs/records/record_journal.h"
#include "jobs/records/record_text.h"

namespace rt8100::console {

namespace {

// Shared upper limit of the restore count and both pointer fields; a change here moves all three.
constexpr int kPointerMax = 100000;

}  // namespace

// Counts of zero or less are left out: recovered 5, lost 0, at_risk 2 gives the path, then 重读：5
// and 可能缺失：2. Each arg() fills only its own fragment before it is appended, so a "%1" inside the
// path stays untouched.
QString JournalNote(const QString& path, long recovered, long lost, long at_risk) {
  QString note = QStringLiteral("记录文件：") + path;
  if (recovered > 0) note += QStringLiteral("  重读：%1").arg(recovered);
  if (lost > 0) note += QStringLiteral("  丢失：%1").arg(lost);
  if (at_risk > 0) note += QStringLiteral("  可能缺失：%1").arg(at_risk);
  return note;
}

// The setting is captured by value because the closure runs after this function has returned. Each
// way out sets an outcome: true with a reason when opening or writing failed, false when the run
// ended normally.
BatchJob RecordCollectionJob(const std::string& store_setting) {
  return [store_setting](Link& link, BatchJobHost& host) {
    jobs::CollectionPlan plan;
    plan.address = host.Address();
    plan.link = link.name();
    // Opened on the job's thread, which alone uses it.
    plan.store = store_setting;
    plan.on_notice = [&host](const std::string& notice) { host.AddErrorLine(notice); };
    jobs::Collection collection;
    jobs::CollectionStep step = jobs::CollectionStep::kNone;
    std::string error;
    if (!collection.Open(plan, step, error)) {
      // A controller leased by someone else is worded from the holder the collection reports;
      // `error` is not used in this case.
      if (step == jobs::CollectionStep::kLease) {
        const std::string why = jobs::LeaseHolderTextChinese(jobs::Collection::ControllerText(plan),
                                                             collection.holder()) +
                                "，未采集";
        host.SetNote(why);
        host.SetOutcome(true, why);
        return;
      }
      // Any step other than kLease and kStore gets the record file wording, so a newly added step
      // needs a case of its own here.
      const QString what = step == jobs::CollectionStep::kStore
                               ? QStringLiteral("记录数据库无法打开，未采集：")
                               : QStringLiteral("记录文件无法打开，未采集：");
      host.SetNote((what + QString::fromStdString(error)).toStdString());
      host.SetOutcome(true, (what + QString::fromStdString(error)).toStdString());
      return;
    }
    const QString qpath = QString::fromStdString(collection.journal_path());
    host.SetNote(JournalNote(qpath).toStdString());
    jobs::CollectOptions options;
    // Rebuilds the whole note from the path instead of appending, so a repeated call does not pile
    // up counts. The lambda holds `qpath` by reference, so that string has to outlive Run().
    options.on_recovered = [&host, &qpath](const jobs::CollectTally& tally) {
      host.SetNote(JournalNote(qpath, tally.recovered, tally.lost, tally.at_risk).toStdString());
    };
    const jobs::CollectTally tally = collection.Run(link, host, options);
    // With 120 records and 3 lost this reads "已采集 120 条记录，丢失 3 条". The failure branches append it
    // to their reason, so the operator still sees how much was collected before the stop.
    std::string words = "已采集 " + std::to_string(tally.records) + " 条记录";
    if (tally.lost > 0) words += "，丢失 " + std::to_string(tally.lost) + " 条";
    // journal_failed is set for both kinds of write failure and store_failed() tells them apart.
    // The store test has to come first, since the next branch would take both.
    if (tally.journal_failed && collection.store_failed()) {
      const QString why = QStringLiteral("记录数据库写入失败，采集已停止：") +
                          QString::fromStdString(tally.sink_error);
      host.SetNote(why.toStdString());
      host.SetOutcome(true, why.toStdString() + "；" + words);
    } else if (tally.journal_failed) {
      const QString why = QStringLiteral("记录文件写入失败，采集已停止：") + qpath;
      host.SetNote(why.toStdString());
      host.SetOutcome(true, why.toStdString() + "；" + words);
    } else {
      // Lost records alone do not count as a failure; they appear only in the words. The note
      // stays as it was, still showing the file path.
      host.SetOutcome(false, words);
    }
  };
}

RecordsPage::RecordsPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet3"));
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(BuildRecordGroup(), 0, Qt::AlignTop);
  layout->addWidget(BuildPointerGroup(), 0, Qt::AlignTop);
  auto* collect = NamedButton(this, "Button37", QStringLiteral("记录采集"));
  connect(collect, &QPushButton::clicked, this, &RecordsPage::OnShowCollection);
  layout->addWidget(collect, 0, Qt::AlignTop);
  auto* query = NamedButton(this, "btRecordQuery", QStringLiteral("记录查询"));
  connect(query, &QPushButton::clicked, this, &RecordsPage::OnShowRecordQuery);
  layout->addWidget(query, 0, Qt::AlignTop);
  layout->addStretch(1);
}

QWidget* RecordsPage::BuildRecordGroup() {
  auto* group = NamedGroup(this, "GroupBox6", QStringLiteral("记录指令"));
  auto* grid = new QGridLayout(group);
  auto* label = new QLabel(QStringLiteral("恢复记录数"), group);
  label->setObjectName(QStringLiteral("Label13"));
  edRestoreNum = new SpinEdit(0, kPointerMax, 0, group);
  edRestoreNum->setObjectName(QStringLiteral("edRestoreNum"));
  grid->addWidget(label, 0, 0);
  grid->addWidget(edRestoreNum, 0, 1);
  // Row 0 holds the count field, so the buttons start at row 1.
  const struct {
    const char* name;
    const char* caption;
    void (RecordsPage::*handler)();
    int row, column;
  } kButtons[] = {
      {"Button27", "恢复记录", &RecordsPage::OnRestoreRecords, 1, 0},
      {"Button76", "清除记录", &RecordsPage::OnClearRecords, 1, 1},
      {"Button25", "读取记录数", &RecordsPage::OnReadRecordCount, 2, 0},
      {"Button4", "顺序读取记录", &RecordsPage::OnReadNextRecord, 2, 1},
  };
  for (const auto& b : kButtons) {
    auto* button = NamedButton(group, b.name, QString::fromUtf8(b.caption));
    connect(button, &QPushButton::clicked, this, b.handler);
    grid->addWidget(button, b.row, b.column);
  }
  return group;
}

QWidget* RecordsPage::BuildPointerGroup() {
  auto* group = NamedGroup(this, "GroupBox24", QStringLiteral("指针处理"));
  auto* form = new QFormLayout(group);
  edLoadP = new SpinEdit(0, kPointerMax, 0, group);
  edLoadP->setObjectName(QStringLiteral("edLoadP"));
  edSaveP = new SpinEdit(0, kPointerMax, 0, group);
  edSaveP->setObjectName(QStringLiteral("edSaveP"));
  // Bottom and maximum length are read-only: a pointer read fills them and a pointer write never
  // sends them.
  edBottom = new QLineEdit(group);
  edBottom->setObjectName(QStringLiteral("edBottom"));
  edBottom->setReadOnly(true);
  edMaxLen = new QLineEdit(group);
  edMaxLen->setObjectName(QStringLiteral("edMaxLen"));
  edMaxLen->setReadOnly(true);
  // OnWriteRecordPointers turns the list index, not the text, into the value sent, so the order
  // here and the mapping there must change together.
  edMF = NamedDropDown(group, "edMF",
                       {QStringLiteral("0"), QStringLiteral("128"), QStringLiteral("129")});
  // Nothing is selected until a read or the operator picks a value.
  edMF->setCurrentIndex(-1);
  form->addRow(QString::fromUtf8(kLoadPLabel), edLoadP);
  form->addRow(QString::fromUtf8(kSavePLabel), edSaveP);
  form->addRow(QString::fromUtf8(kBottomLabel), edBottom);
  form->addRow(QString::fromUtf8(kMaxLenLabel), edMaxLen);
  form->addRow(QString::fromUtf8(kMFLabel), edMF);

  auto* read = NamedButton(group, "Button26", QStringLiteral("读记录指针"));
  auto* write = NamedButton(group, "Button89", QStringLiteral("写记录指针"));
  cbSetSaveP = new QCheckBox(QStringLiteral("改写指针"), group);
  cbSetSaveP->setObjectName(QStringLiteral("cbSetSaveP"));
  connect(read, &QPushButton::clicked, this, &RecordsPage::OnReadRecordPointers);
  connect(write, &QPushButton::clicked, this, &RecordsPage::OnWriteRecordPointers);
  auto* row = new QHBoxLayout;
  row->addWidget(read);
  row->addWidget(write);
  row->addWidget(cbSetSaveP);
  form->addRow(row);
  return group;
}

// The count is not a command result, so LastResult keeps its value.
void RecordsPage::OnReadRecordCount() {
  // One int carries both meanings: 37 is a count and is logged as code 0, while a negative value
  // is passed on as the error code.
  const int count = ReadRecordCount(host_.link(), host_.CurrentAddress());
  LogOutcome(host_, count >= 0 ? 0 : count,
             {.success = QStringLiteral(" 读取记录数：%1").arg(count),
              .failure = QStringLiteral(" 读取记录数失败"),
              .keep = KeepResult::kStatusBarOnly});
}

void RecordsPage::OnRestoreRecords() {
  const int restored =
      RestoreRecords(host_.link(), host_.CurrentAddress(), edRestoreNum->TextValue());
  // A number restored is a success, not a controller code.
  LogOutcome(host_, restored >= 0 ? 0 : restored,
             {.success = QStringLiteral(" 恢复记录数：%1").arg(restored),
              .failure = QStringLiteral(" 恢复记录失败！")});
}

void RecordsPage::OnClearRecords() {
  const CommandResult result = ClearRecords(host_.link(), host_.CurrentAddress());
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 清楚所有记录：成功!"),
              .failure = QStringLiteral(" 清楚所有记录：失败!")});
}

// The result is stored before it is tested, so a failed read also updates the last result, but it
// adds no log line here.
void RecordsPage::OnReadNextRecord() {
  EventRecord record;
  const CommandResult result = ReadNextRecord(host_.link(), host_.CurrentAddress(), record);
  host_.SetLastResult(result);
  if (result != 0) return;
  const std::string line = jobs::RecordReadLine(record, LogDateText(record.EventDate).toStdString(),
                                                LogTimeText(record.EventTime).toStdString());
  host_.AddLog(Pane::kMessages, QString::fromStdString(line));
  host_.AddLog(Pane::kMessages);
}

// The fields change only after a successful read; a failed one leaves the earlier values standing.
void RecordsPage::OnReadRecordPointers() {
  RecordPointers p;
  const CommandResult result = ReadRecordPointers(host_.link(), host_.CurrentAddress(), p);
  host_.SetLastResult(result);
  if (result != 0) return;
  edBottom->setText(QString::number(p.iBottom));
  edMaxLen->setText(QString::number(p.iMaxLen));
  edSaveP->setValue(p.iSaveP);
  edLoadP->setValue(p.iLoadP);
  // findText returns -1 for a value outside the list, which clears the selection: 129 selects
  // index 2, 5 selects nothing. The log line below shows the value as read either way.
  edMF->setCurrentIndex(edMF->findText(QString::number(p.iMF)));
  host_.AddLog(
      Pane::kMessages,
      QStringLiteral(" 读取记录信息：iSaveP=%1 ,iLoadP=%2 , iMF=%3 ,iBottom=%4 ,iMaxLen=%5 ")
          .arg(p.iSaveP)
          .arg(p.iLoadP)
          .arg(p.iMF)
          .arg(p.iBottom)
          .arg(p.iMaxLen));
  host_.AddLog(Pane::kMessages);
}

void RecordsPage::OnWriteRecordPointers() {
  const int index = edMF->currentIndex();
  // Index 0 and no selection (-1) both send 0.
  const int mf = index == 1 ? 128 : index == 2 ? 129 : 0;
  // The save pointer is sent only with the box ticked; otherwise the load pointer goes alone and
  // whatever edSaveP shows is ignored.
  const CommandResult result =
      cbSetSaveP->isChecked()
          ? SetRecordPointers(host_.link(), host_.CurrentAddress(), edSaveP->TextValue(),
                              edLoadP->TextValue(), mf)
          : SetLoadPointer(host_.link(), host_.CurrentAddress(), edLoadP->TextValue(), mf);
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 设置记录指针成功"),
              .failure = QStringLiteral(" 设置记录指针失败"),
              .failure_pane = Pane::kMessagesAndErrors});
}

void RecordsPage::OnShowCollection() {
  BatchWindow* window = host_.Batch(BatchKind::kCollect);
  if (window == nullptr) return;
  // A running job writes its own note, with recovery counts or a failure reason, and this plain
  // path would overwrite it.
  if (!window->JobRunning()) {
    window->SetNote(JournalNote(QString::fromStdString(jobs::DefaultJournalPath(
        ControllerIdentity{host_.link().name(), host_.CurrentAddress()}))));
  }
  const QString operation = QStringLiteral("记录采集");
  window->ShowModal(operation);
  host_.ShowStatusOf(operation, window->ClosingStatus());
}

// The window is created on the first click and reused afterwards, so its filters and results
// survive between clicks. The store setting is read only at creation; a later change does not
// reach a window that already exists.
void RecordsPage::OnShowRecordQuery() {
  if (query_window_ == nullptr) {
    query_window_ = new RecordQueryWindow(host_.Settings().record_store, this);
  }
  query_window_->show();
  // show() has no effect on a window already visible behind others, so it is also raised and
  // activated.
  query_window_->raise();
  query_window_->activateWindow();
  host_.ShowStatus(QStringLiteral("窗口已打开"));
}

}  // namespace rt8100::console
