// The window "记录查询" over a SQLite store filled beside it: filters, the
// table newest first, the chart's bars and a click on one, the detail lines
// of a double-clicked record, and the export of the rows shown.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QSet>
#include <QSpinBox>
#include <QtCharts/QAbstractAxis>

#include "console/record_query_window.h"
#include "jobs/records/record_text.h"
#include "support/temp_dir.h"

namespace rt8100::console {
namespace {

// `when` has to be in the form "yyyy-MM-dd HH:mm:ss", because it is cut by position. The ring
// position also picks the bus: 1 to 4 belong to bus-a, 5 and above to bus-b, so changing a
// position can move a record to the other line.
store::StoredRecord Make(int position, const char* when, const char* source, int remark) {
  store::StoredRecord r;
  r.address = {0, 1};
  r.controller_name = "车库";
  r.ring_position = position;
  r.record.Source = source;
  // For "2026-12-14 08:05:00" the first 10 characters are the date; index 10, the blank, is
  // skipped, and "08:05:00" from index 11 on is the time.
  EXPECT_TRUE(ParseDate(std::string(when).substr(0, 10), r.record.EventDate));
  EXPECT_TRUE(ParseTime(std::string(when).substr(11), r.record.EventTime));
  r.record.Status = 0x08;
  r.record.Remark = static_cast<std::uint8_t>(remark);
  // The title is looked up without the remark's top bit, so 0x89 would get the same title as 9,
  // while Remark keeps all eight bits.
  r.title = jobs::RecordTitle(remark & 0x7F);
  r.title = r.title.substr(1, r.title.size() - 2);  // stored without its blanks
  r.collected_at = "2026-12-16 00:00:00";
  r.collected_by = "laptop";
  // Two buses, each with its controller 0:1.
  r.link = position >= 5 ? "tcp:127.0.0.1:2002" : "tcp:127.0.0.1:2001";
  // The threshold must stay the same as for the link above, or one bus would appear under two
  // names.
  r.line = position >= 5 ? "bus-b" : "bus-a";
  return r;
}

// Each test gets its own folder, database and window, so filters set in one test don't reach
// another. The window is given only the path of the database, not the store object that filled it.
class RecordQueryWindowTest : public ::testing::Test {
 protected:
  // The expected numbers in the tests come from these six rows. The 14th has two opens; the 15th
  // has two refusals in the 10 o'clock hour, then an open and an alarm in the 12 o'clock hour. A
  // row added here changes most of the counts below.
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use window_
    // without checking it for null.
    ASSERT_FALSE(folder_.path().empty());
    const std::string path = folder_.File("records.sqlite");
    std::string error;
    auto store = store::OpenRecordStore(path, store::OpenFor::kWriting, error);
    ASSERT_NE(store, nullptr) << error;
    // Opens on the 14th, the refusals start on the 15th at 10 o'clock.
    const store::StoredRecord rows[] = {
        Make(1, "2026-12-14 08:05:00", "0000123456", 0),
        Make(2, "2026-12-14 17:30:00", "0000123456", 0),
        Make(3, "2026-12-15 10:02:00", "0000123456", 9),
        Make(4, "2026-12-15 10:40:00", "0000123456", 9),
        Make(5, "2026-12-15 12:00:00", "0000654321", 0),
        Make(6, "2026-12-15 12:10:00", "00000000FF", 5),
    };
    for (const store::StoredRecord& r : rows) {
      bool inserted = false;
      ASSERT_TRUE(store->Add(r, inserted, error)) << error;
    }
    window_ = std::make_unique<RecordQueryWindow>(QString::fromStdString(path));
  }
  // The window goes before folder_, which holds the database it was opened on.
  void TearDown() override { window_.reset(); }

  // Finds a widget by its object name and type. The check is an EXPECT because ASSERT needs a
  // function returning void, so after a failure the caller still receives the null pointer.
  template <typename T>
  T* Child(const char* name) {
    T* child = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Reads one column from top to bottom, in the order the table shows it. Each cell of the column
  // needs an item, since item() returns null for a cell without one.
  QStringList Column(int column) {
    QStringList out;
    auto* table = Child<QTableWidget>("tbRecords");
    for (int row = 0; row < table->rowCount(); ++row) out << table->item(row, column)->text();
    return out;
  }

  test::TempDir folder_{"rt8100-query-window"};
  std::unique_ptr<RecordQueryWindow> window_;
};

// Both buses have a controller 0:1, so the address alone matches all six rows. It stays set while
// the line filter changes, which shows that the two filters combine: bus-b leaves positions 5 and
// 6, the link of bus-a leaves 1 to 4.
TEST_F(RecordQueryWindowTest, LineFilterAndColumnTellTwoBusesApart) {
  Child<QLineEdit>("edController")->setText(QStringLiteral("0:1"));
  ASSERT_TRUE(window_->RunQuery());
  EXPECT_EQ(window_->ShownCount(), 6);
  Child<QLineEdit>("edLine")->setText(QStringLiteral("bus-b"));
  ASSERT_TRUE(window_->RunQuery());
  EXPECT_EQ(Column(1), (QStringList{"bus-b", "bus-b"}));
  Child<QLineEdit>("edLine")->setText(QStringLiteral("tcp:127.0.0.1:2001"));
  ASSERT_TRUE(window_->RunQuery());
  EXPECT_EQ(window_->ShownCount(), 4) << "a link as the filter";
}

TEST_F(RecordQueryWindowTest, FiltersTableChartAndDetail) {
  // The short number has to find cards stored with leading zeros, as 0000123456. That matches
  // positions 1 to 4 and leaves out the other card and the alarm.
  Child<QLineEdit>("edCard")->setText(QStringLiteral("123456"));
  ASSERT_TRUE(window_->RunQuery()) << Child<QLabel>("lbStatus")->text().toStdString();
  EXPECT_EQ(Column(0), (QStringList{"2026-12-15 10:40:00", "2026-12-15 10:02:00",
                                    "2026-12-14 17:30:00", "2026-12-14 08:05:00"}));
  EXPECT_EQ(Column(4), (QStringList{"拒绝", "拒绝", "刷卡开门", "刷卡开门"}));
  EXPECT_TRUE(Child<QLabel>("lbStatus")->text().startsWith(QStringLiteral("4 条记录")));

  // Per day: two bars, stacked by kind (opens first, refusals second).
  const auto& days = window_->buckets();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].counts[0], 2);
  EXPECT_EQ(days[1].counts[1], 2);
  auto* chart = Child<QChartView>("chRecords")->chart();
  auto* series = qobject_cast<QStackedBarSeries*>(chart->series().value(0));
  ASSERT_NE(series, nullptr);
  // There is one bar set for each of the five slots in a bucket's counts, in the same order, so
  // barSets()[1] draws counts[1].
  ASSERT_EQ(series->barSets().size(), 5);
  EXPECT_EQ(series->barSets()[1]->label(), QStringLiteral("拒绝"));
  // A click on the second day's bar.
  emit series->barSets()[1]->clicked(1);
  EXPECT_EQ(Column(0), (QStringList{"2026-12-15 10:40:00", "2026-12-15 10:02:00"}));
  // Brings back all four matched rows without running the query again.
  window_->ShowAll();
  EXPECT_EQ(window_->ShownCount(), 4);

  // Double-click: the record as the collection window rendered it.
  auto* table = Child<QTableWidget>("tbRecords");
  // Row 0 is the newest record, ring position 4, so the expected text is built from a record made
  // with the same values.
  emit table->cellDoubleClicked(0, 2);
  const store::StoredRecord expected = Make(4, "2026-12-15 10:40:00", "0000123456", 9);
  const jobs::RenderedRecord rendered =
      jobs::RenderEventRecord(expected.record, "2026-12-15", "10:40:00");
  // The detail pane shows the main line first, then each detail on a line of its own, indented by
  // 41 blanks.
  QString text = QString::fromStdString(rendered.main_line);
  for (const std::string& line : rendered.details) {
    text += QStringLiteral("\n") + QString(41, QLatin1Char(' ')) + QString::fromStdString(line);
  }
  EXPECT_EQ(Child<QPlainTextEdit>("edDetail")->toPlainText(), text);
  EXPECT_TRUE(text.contains(QStringLiteral("卡号：0000123456")));
}

TEST_F(RecordQueryWindowTest, HourlyBarsKeepQuietHoursAndExportTakesTheShownRows) {
  // A date without a time counts from the start of that day, so 10:02 on the 15th is still
  // included.
  Child<QLineEdit>("edSince")->setText(QStringLiteral("2026-12-15"));
  // Index 0 groups by hour; the test above relies on the window starting out grouped by day.
  window_->findChild<QComboBox*>(QStringLiteral("cbSpan"))->setCurrentIndex(0);
  ASSERT_TRUE(window_->RunQuery());
  // 10, 11 (nothing), 12 o'clock.
  const auto& hours = window_->buckets();
  ASSERT_EQ(hours.size(), 3u);
  EXPECT_EQ(hours[0].counts[1], 2);
  // The empty hour keeps its bucket, so the bars stay evenly spaced in time and index 2 below
  // means 12 o'clock.
  EXPECT_EQ(hours[1].counts, (std::array<int, 5>{}));
  // The sum covers the open at 12:00 and the alarm at 12:10.
  EXPECT_EQ(hours[2].counts[0] + hours[2].counts[2], 2);
  // Narrows the table to the 12 o'clock hour. The export must then hold these two rows and not the
  // four the query matched.
  window_->ShowBucket(2);
  ASSERT_EQ(window_->ShownCount(), 2);

  const QString path = QString::fromStdString(folder_.File("shown.csv"));
  QString error;
  ASSERT_TRUE(window_->ExportShown(path, error)) << error.toStdString();
  std::ifstream in(path.toStdString());
  std::stringstream content;
  content << in.rdbuf();
  // The whole file is compared, which fixes the header, the order of fields, newest first, and the
  // final line break. The status 0x08 is written in decimal, as 8.
  EXPECT_EQ(content.str(),
            std::string(store::kRecordCsvHeader) + "\n" +
                "2026-12-15 12:10:00,0,1,bus-b,车库,6,00000000FF,8,5,5,alarm,报警记录,"
                "2026-12-16 00:00:00,laptop,,tcp:127.0.0.1:2002\n"
                "2026-12-15 12:00:00,0,1,bus-b,车库,5,0000654321,8,0,0,card-open,刷卡开门记录,"
                "2026-12-16 00:00:00,laptop,,tcp:127.0.0.1:2002\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  // The exported file may be read and written by its owner only; the mask drops the file type bits
  // from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordQueryWindowTest, RefusedFiltersSayWhyAndKeepTheTable) {
  // Fills the table with all six rows first, so that a refused query which emptied it would show
  // up in the count below.
  ASSERT_TRUE(window_->RunQuery());
  const struct {
    const char* field;
    const char* text;
    const char* said;
  } cases[] = {
      {"edCard", "12345G", "卡号"},
      {"edUserId", "abc", "用户ID"},
      {"edController", "0:0", "控制器"},
      {"edSince", "2026-12-15T10", "时间"},
  };
  for (const auto& c : cases) {
    Child<QLineEdit>(c.field)->setText(QString::fromUtf8(c.text));
    EXPECT_FALSE(window_->RunQuery()) << c.field;
    EXPECT_TRUE(Child<QLabel>("lbStatus")->text().startsWith(QString::fromUtf8(c.said)))
        << Child<QLabel>("lbStatus")->text().toStdString();
    EXPECT_EQ(window_->ShownCount(), 6);
    // Without this the next case could be refused because of the field before it, and the message
    // would name the wrong one.
    Child<QLineEdit>(c.field)->clear();
  }
}

// A limit that cuts the rows is named with the whole count, and the chart
// counts every record the query matched, not only the rows kept.
TEST_F(RecordQueryWindowTest, ALimitThatCutsTheRowsIsNamedAndTheChartCountsAll) {
  Child<QSpinBox>("spLimit")->setValue(2);
  ASSERT_TRUE(window_->RunQuery());
  EXPECT_EQ(window_->ShownCount(), 2);
  EXPECT_EQ(window_->MatchedCount(), 6);
  EXPECT_TRUE(Child<QLabel>("lbStatus")
                  ->text()
                  .startsWith(QStringLiteral("只显示最新的 2 条，共 6 条（图表按全部 6 条计）")))
      << Child<QLabel>("lbStatus")->text().toStdString();
  // Adds up every kind in every bucket. A chart built from the kept rows would give 2 instead of
  // 6.
  int charted = 0;
  for (const RecordBucket& b : window_->buckets()) {
    for (int c : b.counts) charted += c;
  }
  EXPECT_EQ(charted, 6);
  // The 14th holds 2 records, none of them among the rows kept.
  window_->ShowBucket(0);
  EXPECT_TRUE(
      Child<QLabel>("lbStatus")->text().contains(QStringLiteral("共 2 条记录，只显示最新的 0 条")))
      << Child<QLabel>("lbStatus")->text().toStdString();

  // Not cut: the plain count.
  Child<QSpinBox>("spLimit")->setValue(6);
  ASSERT_TRUE(window_->RunQuery());
  EXPECT_TRUE(Child<QLabel>("lbStatus")->text().startsWith(QStringLiteral("6 条记录")));
}

// Opened, the window queries at once and shows the newest day's records;
// both axes carry titles.
TEST_F(RecordQueryWindowTest, OpensOnTheNewestDayWithTitledAxes) {
  // No RunQuery here: showing the window has to run the query by itself, and it leaves out the two
  // records of the 14th.
  window_->show();
  EXPECT_EQ(window_->ShownCount(), 4);  // the 15th
  EXPECT_EQ(Column(0).first(), QStringLiteral("2026-12-15 12:10:00"));
  auto* chart = Child<QChartView>("chRecords")->chart();
  QStringList titles;
  for (QAbstractAxis* axis : chart->axes()) titles << axis->titleText();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("日期"), QStringLiteral("记录数")}));
}

// The records are one hour apart, from 00:30 on the 14th to 11:30 on the 16th, so each of the 60
// hours holds exactly one and no bucket is empty.
TEST(AxisLabels, ThinnedDistinctAndDatedOncePerDay) {
  std::vector<store::StoredRecord> records;
  for (int hour = 0; hour < 60; ++hour) {
    const QDateTime t = QDateTime(QDate(2026, 12, 14), QTime(0, 30)).addSecs(hour * 3600);
    records.push_back(
        Make(hour + 1, t.toString("yyyy-MM-dd HH:mm:ss").toUtf8().constData(), "1", 0));
  }
  const std::vector<RecordBucket> hours = CountRecords(records, false);
  ASSERT_EQ(hours.size(), 60u);
  // With 60 bars and room for 12 labels, every fifth hour is labelled: 0, 5, 10 and so on. Index
  // 25 is 01:00 on the 15th, the first label of that day, so it carries the date.
  const QStringList labels = AxisLabels(hours, false, 12);
  ASSERT_EQ(labels.size(), 60);
  // A bar category axis doesn't accept the same category twice, so even the labels that show
  // nothing must differ from each other.
  EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), 60);  // distinct categories
  QStringList shown;
  for (const QString& l : labels) {
    // Blanks and zero-width spaces are removed first, so labels made only of these count as
    // hidden.
    if (!l.trimmed().remove(QChar(0x200B)).isEmpty()) shown << l;
  }
  EXPECT_LE(shown.size(), 12);
  EXPECT_EQ(shown.first(), QStringLiteral("12-14 00时"));
  EXPECT_EQ(shown[1], QStringLiteral("05时"));
  EXPECT_TRUE(shown.contains(QStringLiteral("12-15 01时"))) << shown.join('|').toStdString();
  // Few bars: every one is labelled.
  EXPECT_EQ(
      AxisLabels(CountRecords(records, true), true, 12),
      (QStringList{QStringLiteral("12-14"), QStringLiteral("12-15"), QStringLiteral("12-16")}));
}

// By day, the whole year gives 365 buckets, empty days included. By hour the same range would need
// 365 × 24 = 8,760, so the empty ones are dropped and only the two with records stay. No records
// give no buckets.
TEST(CountRecords, ManySpansKeepOnlyThoseWithRecords) {
  std::vector<store::StoredRecord> far_apart = {Make(1, "2026-01-01 00:00:00", "1", 0),
                                                Make(2, "2026-12-31 23:00:00", "1", 0)};
  EXPECT_EQ(CountRecords(far_apart, true).size(), 365u);
  EXPECT_EQ(CountRecords(far_apart, false).size(), 2u);  // 8,760 hours: only the two
  EXPECT_TRUE(CountRecords({}, true).empty());
}

}  // namespace
}  // namespace rt8100::console
