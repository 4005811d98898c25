// The window "记录查询": collected records from the record store, filtered
// by card, user ID, controller, name, time span and kind. Above the table a
// chart counts the records per hour or per day, stacked by kind, so that a
// technician sees at a glance when the refusals started; clicking a bar
// shows that span's records in the table.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <array>
#include <vector>

#include "store/record_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

class QChartView;
class QShowEvent;

namespace rt8100::console {

// One bar of the chart: records whose event time lies in [start, end).
struct RecordBucket {
  QDateTime start;
  QDateTime end;
  std::array<int, std::size(store::kKindClasses)> counts{};  // by kKindClasses order
};

// The bars over `records` (any order): per hour or per day, from the
// earliest record's span to the latest's, empty spans included unless that
// would make more than kMaxBuckets bars (then only spans holding records).
inline constexpr int kMaxBuckets = 400;
std::vector<RecordBucket> CountRecords(const std::vector<store::StoredRecord>& records,
                                       bool per_day);

// What the chart needs of one record: its event time and kind class (its
// index in kKindClasses). A query cut by its limit is charted from these,
// taken from every record it matches.
struct RecordMark {
  QDateTime when;
  int kind = 0;
};
RecordMark MarkOf(const store::StoredRecord& record);
std::vector<RecordBucket> CountMarks(const std::vector<RecordMark>& marks, bool per_day);

// The category axis labels of `buckets`: at most `most` of them carry a
// date (the first of a day in full, later hours of the same day by the
// hour); the rest are blank (each a distinct run of zero-width spaces, as the
// axis needs distinct categories).
QStringList AxisLabels(const std::vector<RecordBucket>& buckets, bool per_day, int most);

// The record's event time as a local date-time (invalid for an unreadable date).
QDateTime EventDateTime(const store::StoredRecord& record);

class RecordQueryWindow : public QWidget {
  Q_OBJECT

 public:
  // `store_setting`: the console's [records] store setting.
  explicit RecordQueryWindow(const QString& store_setting, QWidget* parent = nullptr);

  // Reads the filters and queries the store; false (with the reason on the
  // status line) when a filter is not valid or the store cannot be read.
  bool RunQuery();
  // Writes the rows the table shows to `path` as CSV; false with a reason.
  bool ExportShown(const QString& path, QString& error) const;
  // The table to the records of one bar, or to all found again.
  void ShowBucket(int index);
  void ShowAll();

  int ShownCount() const { return static_cast<int>(shown_.size()); }
  // Records the query matched: more than it kept when its limit cut it.
  long MatchedCount() const { return matched_; }
  const std::vector<RecordBucket>& buckets() const { return buckets_; }

 private slots:
  void QueryClicked();
  void ExportClicked();
  void RowActivated(int row);

 protected:
  // The first showing queries at once and shows the newest day.
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildFilters();
  // After a query its limit cut: counts every record it matches and keeps
  // their marks for the chart.
  bool CountAll(store::RecordStore& store, store::RecordQuery query, std::string& error);
  void Redraw();
  void FillTable();

  QString store_setting_;
  QLineEdit* edCard = nullptr;
  QLineEdit* edUserId = nullptr;
  QLineEdit* edController = nullptr;
  QLineEdit* edName = nullptr;
  QLineEdit* edLine = nullptr;
  QLineEdit* edSince = nullptr;
  QLineEdit* edUntil = nullptr;
  std::vector<QCheckBox*> kind_boxes_;
  QSpinBox* spLimit = nullptr;
  QComboBox* cbSpan = nullptr;
  QCheckBox* cbLogScale = nullptr;
  bool log_scale_chosen_ = false;  // the operator ticked or unticked it
  bool shown_once_ = false;
  QLabel* lbStatus = nullptr;
  QChartView* chart_view_ = nullptr;
  QTableWidget* table_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;

  std::vector<store::StoredRecord> found_;
  std::vector<std::size_t> shown_;  // indices into found_
  std::vector<RecordBucket> buckets_;
  std::vector<RecordMark> marks_;  // every matched record's, for the chart
  long matched_ = 0;
};

}  // namespace rt8100::console
