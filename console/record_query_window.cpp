/*
 * Searches the stored door records and shows the result as a bar chart, a table and a detail text.
 * RunQuery turns the filter fields into one store query and fills found_, the records held for the
 * table, and marks_, the time and kind of the matches, which the chart counts. Redraw groups
 * marks_ into buckets_, while shown_ holds indexes into found_ for the rows on display, so both
 * have to be rebuilt when a query replaces the records. ShowBucket and ShowAll choose the rows;
 * the detail view and the CSV export read through shown_.
 */
#include "console/record_query_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "jobs/records/record_text.h"

namespace rt8100::console {

namespace {
// Has to match the header labels set in the constructor and the cells array in FillTable, which is
// indexed up to this count.
constexpr int kTableColumns = 9;
}  // namespace

namespace {

constexpr int kHourSeconds = 3600;

// The bar colours by kind: opens green, refusals red, alarms orange, door
// events blue, the rest grey.
const QColor kKindColours[] = {QColor(0x4C, 0xAF, 0x50), QColor(0xE5, 0x39, 0x35),
                               QColor(0xFB, 0x8C, 0x00), QColor(0x1E, 0x88, 0xE5),
                               QColor(0x9E, 0x9E, 0x9E)};

// The position in kKindClasses is the common index of a bucket's counts, of kKindColours and of
// the chart's bar sets. A class that is not in the list falls to 0, which keeps the result usable
// as an index.
int ClassIndex(store::KindClass kind_class) {
  for (std::size_t i = 0; i < std::size(store::kKindClasses); ++i) {
    if (store::kKindClasses[i] == kind_class) return static_cast<int>(i);
  }
  return 0;
}

// Rounds down to the start of the day or hour: 14:37:20 becomes 00:00 of that day, or 14:00.
// CountMarks uses the value as a map key, so records of one span must give exactly the same start.
QDateTime SpanStart(const QDateTime& t, bool per_day) {
  return per_day ? QDateTime(t.date(), QTime(0, 0))
                 : QDateTime(t.date(), QTime(t.time().hour(), 0));
}

// The end is exclusive and is also the start of the next span. addDays steps by calendar day, so a
// day still ends at midnight when a clock change makes it longer or shorter than 24 hours.
QDateTime SpanEnd(const QDateTime& start, bool per_day) {
  return per_day ? start.addDays(1) : start.addSecs(kHourSeconds);
}

// Card numbers are padded as the console's card fields pad them.
bool ReadCard(QString text, std::string& out) {
  text = text.trimmed().toUpper();
  // An empty field means no filter: true, with out untouched. Other text is padded to ten digits,
  // so "1a2b" becomes "0000001A2B"; an eleventh digit or a character that is not hexadecimal gives
  // false.
  if (text.isEmpty()) return true;
  static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{1,10}$"));
  if (!hex.match(text).hasMatch()) return false;
  out = text.rightJustified(10, QLatin1Char('0')).toStdString();
  return true;
}

// Same contract as ReadCard with eight decimal digits: "778" becomes "00000778", an empty field
// passes without setting out, and a letter or a ninth digit gives false.
bool ReadUserId(QString text, std::string& out) {
  text = text.trimmed();
  if (text.isEmpty()) return true;
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,8}$"));
  if (!digits.match(text).hasMatch()) return false;
  out = text.rightJustified(8, QLatin1Char('0')).toStdString();
  return true;
}

// "0:1" gives group 0 and ID 1. The pattern limits the number of digits, so toInt cannot overflow,
// and the range check then refuses what the pattern lets through, such as 16:1, 0:0 or 0:255. An
// empty field leaves out unset and passes.
bool ReadController(QString text, std::optional<ControllerAddress>& out) {
  text = text.trimmed();
  if (text.isEmpty()) return true;
  static const QRegularExpression address(QStringLiteral("^([0-9]{1,2}):([0-9]{1,3})$"));
  const QRegularExpressionMatch m = address.match(text);
  if (!m.hasMatch()) return false;
  const int group = m.captured(1).toInt(), id = m.captured(2).toInt();
  if (group > 15 || id < 1 || id > 254) return false;
  out = ControllerAddress{group, id};
  return true;
}

// Two upper-case digits and an H: 5 gives 05H, 140 gives 8CH.
QString HexByte(int value) {
  return QStringLiteral("%1H").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// An impossible date gives an invalid QDateTime, not an error: CountMarks leaves such a record out
// of the bars, while ShowAll still lists it. An impossible time on a valid date becomes midnight.
QDateTime EventDateTime(const store::StoredRecord& r) {
  const Date& d = r.record.EventDate;
  const TimeOfDay& t = r.record.EventTime;
  return QDateTime(QDate(d.year, d.month, d.day), QTime(t.hour, t.minute, t.second));
}

// Keeps just what a bar needs, so that CountAll can walk a large result without holding whole
// records. The top bit of Remark is masked off before the kind is looked up, as FillTable does it
// too.
RecordMark MarkOf(const store::StoredRecord& r) {
  return {EventDateTime(r), ClassIndex(store::ClassOfKind(r.record.Remark & 0x7F))};
}

std::vector<RecordBucket> CountRecords(const std::vector<store::StoredRecord>& records,
                                       bool per_day) {
  std::vector<RecordMark> marks;
  marks.reserve(records.size());
  for (const store::StoredRecord& r : records) marks.push_back(MarkOf(r));
  return CountMarks(marks, per_day);
}

// Gives a text to one bar in step and a placeholder to the others. The division rounds up, so that
// no more than most texts come out: 50 bars with most at 12 give (50 + 11) / 12 = 5, and bars 0, 5
// and so on up to 45 are labelled.
QStringList AxisLabels(const std::vector<RecordBucket>& buckets, bool per_day, int most) {
  const int count = static_cast<int>(buckets.size());
  const int step = std::max(1, (count + most - 1) / std::max(1, most));
  QStringList labels;
  QDate last_day;
  for (int i = 0; i < count; ++i) {
    const QDateTime& start = buckets[static_cast<std::size_t>(i)].start;
    if (i % step != 0) {
      // A run of i + 1 zero-width spaces: invisible, yet different for each bar, so no two
      // placeholders are equal. Redraw strips them and skips what is then empty.
      labels << QString(i + 1, QChar(0x200B));
      continue;
    }
    if (per_day) {
      labels << start.toString(QStringLiteral("MM-dd"));
    } else {
      // last_day follows labelled bars only, so the date stands on the first label of a day even
      // where that day's earlier bars were passed over.
      labels << (start.date() == last_day ? start.toString(QStringLiteral("HH时"))
                                          : start.toString(QStringLiteral("MM-dd HH时")));
    }
    last_day = start.date();
  }
  return labels;
}

// The map puts the spans in time order whatever the order of the marks. Without a valid mark the
// result is empty. kind indexes counts directly, so it has to be a result of ClassIndex.
std::vector<RecordBucket> CountMarks(const std::vector<RecordMark>& marks, bool per_day) {
  std::map<QDateTime, RecordBucket> by_start;
  for (const RecordMark& m : marks) {
    if (!m.when.isValid()) continue;
    const QDateTime start = SpanStart(m.when, per_day);
    RecordBucket& bucket = by_start[start];
    bucket.start = start;
    bucket.end = SpanEnd(start, per_day);
    ++bucket.counts[static_cast<std::size_t>(m.kind)];
  }
  std::vector<RecordBucket> out;
  if (by_start.empty()) return out;
  const QDateTime first = by_start.begin()->first, last = by_start.rbegin()->first;
  // Counts both ends: from the 1st to the 3rd of a month, by day, it is 2 * 86400 / 86400 + 1 = 3.
  const qint64 spans = first.secsTo(last) / (per_day ? 24 * kHourSeconds : kHourSeconds) + 1;
  // Two records years apart would give thousands of empty hours. Above kMaxBuckets just the spans
  // that hold records come back, so neighbouring bars may then lie far apart in time.
  if (spans > kMaxBuckets) {
    for (auto& [start, bucket] : by_start) out.push_back(bucket);
    return out;
  }
  // Empty spans stay on the chart: a quiet night is part of the picture.
  for (QDateTime start = first; start <= last; start = SpanEnd(start, per_day)) {
    auto found = by_start.find(start);
    if (found != by_start.end()) {
      out.push_back(found->second);
    } else {
      out.push_back(RecordBucket{start, SpanEnd(start, per_day), {}});
    }
  }
  return out;
}

RecordQueryWindow::RecordQueryWindow(const QString& store_setting, QWidget* parent)
    : QWidget(parent, Qt::Window), store_setting_(store_setting) {
  setObjectName(QStringLiteral("RecordQueryWindow"));
  setWindowTitle(QStringLiteral("记录查询"));
  auto* layout = new QVBoxLayout(this);
  // Runs before the chart, the table and the detail view exist, so nothing connected in there may
  // fire while the filters are being built. The store is not read here; the first query waits for
  // showEvent.
  layout->addWidget(BuildFilters());

  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignRight);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart_view_ = new QChartView(chart, this);
  chart_view_->setObjectName(QStringLiteral("chRecords"));
  chart_view_->setRenderHint(QPainter::Antialiasing);
  chart_view_->setMinimumHeight(220);

  table_ = new QTableWidget(0, kTableColumns, this);
  table_->setObjectName(QStringLiteral("tbRecords"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("时间"), QStringLiteral("线路"), QStringLiteral("控制器"),
       QStringLiteral("名称"), QStringLiteral("类型"), QStringLiteral("来源"),
       QStringLiteral("状态字"), QStringLiteral("备注字"), QStringLiteral("标题")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  connect(table_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { RowActivated(row); });

  detail_ = new QPlainTextEdit(this);
  detail_->setObjectName(QStringLiteral("edDetail"));
  detail_->setReadOnly(true);
  detail_->setMaximumHeight(150);
  detail_->setPlaceholderText(QStringLiteral("双击记录显示详细内容"));

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(chart_view_);
  split->addWidget(table_);
  split->addWidget(detail_);
  // Index 1 is the table, which takes the height gained when the window grows.
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  resize(1100, 760);
}

QWidget* RecordQueryWindow::BuildFilters() {
  auto* box = new QWidget(this);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  // A field uses two grid columns, the caption at column and the edit at column + 1. Return in a
  // field runs the query, like the button.
  auto field = [&](const char* name, const QString& caption, const QString& hint, int row,
                   int column) {
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(hint);
    grid->addWidget(new QLabel(caption, box), row, column);
    grid->addWidget(edit, row, column + 1);
    connect(edit, &QLineEdit::returnPressed, this, &RecordQueryWindow::QueryClicked);
    return edit;
  };
  edCard = field("edCard", QStringLiteral("卡号"), QStringLiteral("0000123456"), 0, 0);
  edUserId = field("edUserId", QStringLiteral("用户ID"), QStringLiteral("00000778"), 0, 2);
  edController =
      field("edController", QStringLiteral("控制器"), QStringLiteral("组:ID，如 0:1"), 0, 4);
  edName = field("edName", QStringLiteral("名称"), QString(), 0, 6);
  edSince = field("edSince", QStringLiteral("从"), QStringLiteral("YYYY-MM-DD[ HH:MM[:SS]]"), 1, 0);
  edUntil = field("edUntil", QStringLiteral("到"), QStringLiteral("YYYY-MM-DD[ HH:MM[:SS]]"), 1, 2);

  auto* kinds = new QHBoxLayout;
  for (store::KindClass kind_class : store::kKindClasses) {
    auto* check = new QCheckBox(QString::fromUtf8(store::KindClassCaption(kind_class)), box);
    check->setObjectName(QStringLiteral("cbKind_") +
                         QString::fromLatin1(store::KindClassName(kind_class)));
    check->setChecked(true);
    // The boxes are stored in the order of kKindClasses; RunQuery pairs box i with class i.
    kind_boxes_.push_back(check);
    kinds->addWidget(check);
  }
  grid->addWidget(new QLabel(QStringLiteral("类型"), box), 1, 4);
  grid->addLayout(kinds, 1, 5, 1, 3);

  spLimit = new QSpinBox(box);
  spLimit->setObjectName(QStringLiteral("spLimit"));
  spLimit->setRange(0, 1000000);
  spLimit->setValue(10000);
  // Shown in place of the minimum, 0, which stands for no limit.
  spLimit->setSpecialValueText(QStringLiteral("不限"));
  grid->addWidget(new QLabel(QStringLiteral("最多"), box), 2, 0);
  grid->addWidget(spLimit, 2, 1);

  cbSpan = new QComboBox(box);
  cbSpan->setObjectName(QStringLiteral("cbSpan"));
  cbSpan->addItems({QStringLiteral("按小时"), QStringLiteral("按天")});
  // Has to come before the connect: the handler calls Redraw and ShowAll, which use the chart and
  // the table that the constructor makes later.
  cbSpan->setCurrentIndex(1);
  // New buckets end the choice of a bar, so the table goes back to all records. No new query is
  // needed, as marks_ holds full times that suit either span.
  connect(cbSpan, &QComboBox::currentIndexChanged, this, [this] {
    Redraw();
    ShowAll();
  });
  grid->addWidget(new QLabel(QStringLiteral("图表"), box), 2, 2);
  auto* chart_options = new QHBoxLayout;
  chart_options->addWidget(cbSpan);
  // Days of a few records beside one of thousands read only on a log scale;
  // a query ticks it for such counts unless the operator has chosen.
  cbLogScale = new QCheckBox(QStringLiteral("对数刻度"), box);
  cbLogScale->setObjectName(QStringLiteral("cbLogScale"));
  // clicked comes from the operator's click but not from setChecked, so Redraw can tick the box
  // itself without it counting as a choice.
  connect(cbLogScale, &QCheckBox::clicked, this, [this] {
    log_scale_chosen_ = true;
    Redraw();
  });
  chart_options->addWidget(cbLogScale);
  grid->addLayout(chart_options, 2, 3);

  auto* buttons = new QHBoxLayout;
  auto* query = new QPushButton(QStringLiteral("查询"), box);
  query->setObjectName(QStringLiteral("btQuery"));
  auto* all = new QPushButton(QStringLiteral("显示全部"), box);
  all->setObjectName(QStringLiteral("btShowAll"));
  auto* save = new QPushButton(QStringLiteral("导出CSV"), box);
  save->setObjectName(QStringLiteral("btExport"));
  connect(query, &QPushButton::clicked, this, &RecordQueryWindow::QueryClicked);
  connect(all, &QPushButton::clicked, this, &RecordQueryWindow::ShowAll);
  connect(save, &QPushButton::clicked, this, &RecordQueryWindow::ExportClicked);
  buttons->addWidget(query);
  buttons->addWidget(all);
  buttons->addWidget(save);
  grid->addLayout(buttons, 2, 4, 1, 2);
  // Two buses both have a 0:1: the line tells their controllers apart.
  edLine =
      field("edLine", QStringLiteral("线路"), QStringLiteral("现场文件的线路名，或 tcp:…"), 2, 6);

  lbStatus = new QLabel(box);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(lbStatus, 3, 0, 1, 8);
  return box;
}

// Gives false with the reason in lbStatus. The fields are checked before the store is opened, so
// bad input leaves the earlier records, chart and table in place. On success the order counts:
// found_ and marks_ first, then Redraw for buckets_, then ShowAll for shown_ and the table.
bool RecordQueryWindow::RunQuery() {
  store::RecordQuery q;
  auto refuse = [this](const QString& why) {
    lbStatus->setText(why);
    return false;
  };
  if (!ReadCard(edCard->text(), q.card)) return refuse(QStringLiteral("卡号应为1到10位十六进制数"));
  if (!ReadUserId(edUserId->text(), q.user_id)) {
    return refuse(QStringLiteral("用户ID应为1到8位十进制数"));
  }
  if (!ReadController(edController->text(), q.controller)) {
    return refuse(QStringLiteral("控制器应为 组:ID（组0-15，ID 1-254）"));
  }
  q.name = edName->text().trimmed().toStdString();
  // A link as the column shows it for a controller outside a site file.
  const std::string line = edLine->text().trimmed().toStdString();
  (line.starts_with("tcp:") || line.starts_with("serial:") ? q.link : q.line) = line;
  // The flag paired with each edit tells TimeBound which end it reads and chooses between q.until
  // and q.since. A blank field leaves its end unset.
  for (auto [edit, upper] : {std::pair{edSince, false}, std::pair{edUntil, true}}) {
    const std::string text = edit->text().trimmed().toStdString();
    if (text.empty()) continue;
    const auto bound = store::TimeBound(text, upper);
    if (!bound) return refuse(QStringLiteral("时间应为 YYYY-MM-DD[ HH:MM[:SS]]"));
    (upper ? q.until : q.since) = *bound;
  }
  for (std::size_t i = 0; i < kind_boxes_.size(); ++i) {
    if (kind_boxes_[i]->isChecked()) q.kinds.push_back(store::kKindClasses[i]);
  }
  // All boxes ticked turns into an empty list, which means no filter by kind. With no box ticked
  // the list is empty as well; the next check tells the two apart by the first box, which is
  // unticked only in that second case.
  if (q.kinds.size() == kind_boxes_.size()) q.kinds.clear();
  if (q.kinds.empty() && !kind_boxes_.empty() && !kind_boxes_[0]->isChecked()) {
    return refuse(QStringLiteral("请至少选择一种类型"));
  }
  q.limit = spLimit->value();

  std::string error;
  const std::string where = store::ChosenStore(store_setting_.toStdString());
  const auto store = store::OpenRecordStore(where, store::OpenFor::kReading, error);
  std::vector<store::StoredRecord> found;
  if (store == nullptr || !store->Find(q, found, error)) {
    return refuse(QStringLiteral("记录数据库无法读取：") + QString::fromStdString(error));
  }
  found_ = std::move(found);
  marks_.clear();
  // A result as long as the limit may have been cut, so a second pass counts the matches. With a
  // limit of 10000 and 25000 matches, found_ holds 10000 records while matched_ and marks_ reach
  // 25000; with 300 matches the first pass already has them all.
  const bool cut = q.limit > 0 && static_cast<long>(found_.size()) >= q.limit;
  if (cut) {
    if (!CountAll(*store, q, error)) {
      return refuse(QStringLiteral("记录数据库无法读取：") + QString::fromStdString(error));
    }
  } else {
    matched_ = static_cast<long>(found_.size());
    for (const store::StoredRecord& r : found_) marks_.push_back(MarkOf(r));
  }
  const QLocale numbers(QLocale::Chinese, QLocale::China);
  const QString source = QString::fromStdString(store->Where());
  // The arg call with several strings fills the markers in one pass, so a percent sign in the
  // store's name is not taken for another marker.
  lbStatus->setText(
      matched_ > static_cast<long>(found_.size())
          ? QStringLiteral("只显示最新的 %1 条，共 %2 条（图表按全部 %2 条计），来自 %3")
                .arg(numbers.toString(static_cast<qlonglong>(found_.size())),
                     numbers.toString(static_cast<qlonglong>(matched_)), source)
          : QStringLiteral("%1 条记录，来自 %2")
                .arg(numbers.toString(static_cast<qlonglong>(found_.size())), source));
  detail_->clear();
  Redraw();
  ShowAll();
  return true;
}

bool RecordQueryWindow::CountAll(store::RecordStore& store, store::RecordQuery query,
                                 std::string& error) {
  // query is the function's own copy, so lifting the limit does not reach the caller. marks_ is
  // only appended to here; RunQuery clears it first.
  query.limit = 0;
  matched_ = 0;
  return store.Each(
      query,
      [this](const store::StoredRecord& r) {
        ++matched_;
        marks_.push_back(MarkOf(r));
        return true;
      },
      error);
}

void RecordQueryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt calls this whenever the window is shown again; only the first time runs the query, so later
  // ones keep the filters and the result.
  if (std::exchange(shown_once_, true)) return;
  // The newest day at once, rather than an empty window until "查询".
  if (RunQuery() && !buckets_.empty() && cbSpan->currentIndex() == 1) {
    // Buckets are in time order, so the last one is the newest day. ShowBucket then replaces the
    // status text that RunQuery wrote.
    ShowBucket(static_cast<int>(buckets_.size()) - 1);
  }
}

// Works from marks_ and the two chart options alone and leaves found_ and the table untouched. It
// replaces buckets_, so a bar index taken before the call no longer holds.
void RecordQueryWindow::Redraw() {
  buckets_ = CountMarks(marks_, cbSpan->currentIndex() == 1);
  QChart* chart = chart_view_->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    // removeAxis gives the axis back to the caller, who has to delete it, whereas removeAllSeries
    // deletes the series itself.
    chart->removeAxis(axis);
    delete axis;
  }
  auto* series = new QStackedBarSeries;
  const bool per_day = cbSpan->currentIndex() == 1;
  for (std::size_t k = 0; k < std::size(store::kKindClasses); ++k) {
    auto* set = new QBarSet(QString::fromUtf8(store::KindClassCaption(store::kKindClasses[k])));
    set->setColor(kKindColours[k]);
    // One value for each bucket, zeros included, keeps bar i on bucket i in each set. The index
    // that clicked reports can therefore go straight to ShowBucket.
    for (const RecordBucket& b : buckets_) *set << b.counts[k];
    connect(set, &QBarSet::clicked, this, &RecordQueryWindow::ShowBucket);
    series->append(set);
  }
  series->setBarWidth(0.9);
  chart->addSeries(series);
  // About one label per 70 pixels of the chart's width, turned when the
  // texts would touch.
  const int most = std::max(4, chart_view_->width() / 90);
  // A chart 900 pixels wide allows 900 / 90 = 10 labels, so 30 days get one on every third bar.
  const QStringList labels = AxisLabels(buckets_, per_day, most);
  // A value axis under the bars (bar i stands at i) with labels at chosen
  // bars: a category axis would cut every label to its bar's width.
  auto* x = new QCategoryAxis;
  x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Half a unit is added on each side because bars are centred on whole numbers: 30 bars give -0.5
  // to 29.5. Without bars the upper end stays at 0.5, so the range does not collapse.
  x->setRange(-0.5, std::max<double>(0.5, static_cast<double>(buckets_.size()) - 0.5));
  QSet<QString> used;
  for (int i = 0; i < labels.size(); ++i) {
    QString label = labels[i];
    // remove changes label itself: a placeholder from AxisLabels becomes empty and is skipped,
    // while a real text passes unchanged.
    if (label.remove(QChar(0x200B)).isEmpty()) continue;
    // The same hour on two days: the axis takes each text once.
    while (used.contains(label)) label += QChar(0x200B);
    used.insert(label);
    x->append(label, i);
  }
  x->setGridLineVisible(false);
  x->setTitleText(per_day ? QStringLiteral("日期") : QStringLiteral("日期和小时"));
  int highest = 0;
  int lowest = 0;  // the smallest bar that holds records
  for (const RecordBucket& b : buckets_) {
    int sum = 0;
    for (int c : b.counts) sum += c;
    highest = std::max(highest, sum);
    if (sum > 0 && (lowest == 0 || sum < lowest)) lowest = sum;
  }
  // The scale turns logarithmic at a ratio of twenty: bars of 3 and 60 tick the box, 3 and 59 do
  // not. Without records lowest is 0 and the scale stays linear.
  if (!log_scale_chosen_) cbLogScale->setChecked(lowest > 0 && highest >= 20 * lowest);
  QAbstractAxis* y = nullptr;
  if (cbLogScale->isChecked()) {
    // The top leaves room above the tallest bar, 600 for 400 records, and is at least 10.
    auto* log = new QLogValueAxis;
    log->setBase(10);
    log->setLabelFormat(QStringLiteral("%d"));
    // Below 1, so that a bar of one record still shows.
    log->setRange(0.5, std::max(10.0, highest * 1.5));
    // With -1 Qt works out the number of minor ticks from the base.
    log->setMinorTickCount(-1);
    y = log;
  } else {
    auto* linear = new QValueAxis;
    linear->setLabelFormat(QStringLiteral("%d"));
    // At least 1, so that a chart without records still has a range.
    linear->setRange(0, std::max(highest, 1));
    linear->applyNiceNumbers();
    y = linear;
  }
  y->setTitleText(cbLogScale->isChecked() ? QStringLiteral("记录数（对数刻度）")
                                          : QStringLiteral("记录数"));
  // The axes and the series have to belong to the chart before attachAxis can join them.
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(x);
  series->attachAxis(y);
  chart->setTitle(buckets_.empty()
                      ? QStringLiteral("没有记录")
                      : (per_day ? QStringLiteral("每天记录数") : QStringLiteral("每小时记录数")));
}

// Picks the rows from found_ without a new query. The start is included and the end is not, so a
// record at exactly midnight belongs to the later day only. shown_ keeps the order of found_.
void RecordQueryWindow::ShowBucket(int index) {
  if (index < 0 || index >= static_cast<int>(buckets_.size())) return;
  const RecordBucket& b = buckets_[static_cast<std::size_t>(index)];
  shown_.clear();
  for (std::size_t i = 0; i < found_.size(); ++i) {
    const QDateTime when = EventDateTime(found_[i]);
    if (when >= b.start && when < b.end) shown_.push_back(i);
  }
  FillTable();
  // The bar's total comes from marks_ and can include matches beyond the limit: with 500 in the
  // bar and 200 of them in found_, the text names both numbers.
  int in_bar = 0;
  for (int c : b.counts) in_bar += c;
  const QString span = QStringLiteral("%1 至 %2：")
                           .arg(b.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                b.end.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  // The limit may have kept only the newest of the span's records.
  const QString count =
      in_bar > static_cast<int>(shown_.size())
          ? QStringLiteral("共 %1 条记录，只显示最新的 %2 条").arg(in_bar).arg(shown_.size())
          : QStringLiteral("%1 条记录").arg(shown_.size());
  lbStatus->setText(span + count +
                    QStringLiteral("（“显示全部”回到全部 %1 条）").arg(found_.size()));
}

void RecordQueryWindow::ShowAll() {
  shown_.clear();
  for (std::size_t i = 0; i < found_.size(); ++i) shown_.push_back(i);
  FillTable();
}

void RecordQueryWindow::FillTable() {
  // Going through zero rows drops the old items before the new ones are made.
  table_->setRowCount(0);
  table_->setRowCount(static_cast<int>(shown_.size()));
  for (int row = 0; row < static_cast<int>(shown_.size()); ++row) {
    const store::StoredRecord& r = found_[shown_[static_cast<std::size_t>(row)]];
    // The cells follow the order of the header labels. The second one takes the line's name, else
    // the link, else a dash.
    const QString cells[] = {
        QString::fromStdString(store::EventTimeText(r.record)),
        QString::fromStdString(!r.line.empty()   ? r.line
                               : !r.link.empty() ? r.link
                                                 : std::string("—")),
        QStringLiteral("%1:%2").arg(r.address.group).arg(r.address.id),
        QString::fromStdString(r.controller_name),
        QString::fromUtf8(store::KindClassCaption(store::ClassOfKind(r.record.Remark & 0x7F))),
        QString::fromStdString(r.record.Source),
        HexByte(r.record.Status),
        HexByte(r.record.Remark & 0x7F),
        QString::fromStdString(r.title),
    };
    for (int column = 0; column < kTableColumns; ++column) {
      table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
  }
  // Every column but the last, which takes the rest of the width (sized to
  // its contents it would stop short of the table's edge).
  for (int column = 0; column + 1 < table_->columnCount(); ++column) {
    table_->resizeColumnToContents(column);
  }
}

// A table row is a place in shown_, not in found_. This holds because the table's own sorting is
// not turned on; sorted by a header, a row would lead to another record.
void RecordQueryWindow::RowActivated(int row) {
  if (row < 0 || row >= static_cast<int>(shown_.size())) return;
  const store::StoredRecord& r = found_[shown_[static_cast<std::size_t>(row)]];
  const jobs::RenderedRecord rendered = jobs::RenderEventRecord(
      r.record, FormatDate(r.record.EventDate), FormatTime(r.record.EventTime));
  QString text = QString::fromStdString(rendered.main_line);
  const QString indent(jobs::kDetailIndent, QLatin1Char(' '));
  for (const std::string& line : rendered.details) {
    text += QLatin1Char('\n') + indent + QString::fromStdString(line);
  }
  detail_->setPlainText(text);
}

void RecordQueryWindow::QueryClicked() {
  RunQuery();
}

// Writes the rows on display in table order, so after a click on a bar only that bar's records go
// out. When it gives false, error holds the path and the system's message.
bool RecordQueryWindow::ExportShown(const QString& path, QString& error) const {
  std::string text = std::string(store::kRecordCsvHeader) + "\n";
  for (std::size_t i : shown_) text += store::RecordCsvRow(found_[i]) + "\n";
  // Records name people's cards and movements: the file is the operator's own.
  const int fd =
      ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  std::size_t written = 0;
  // write may take less than it was offered, so the loop goes on from written: if 4096 of 10000
  // bytes went out, the next call offers 5904. A call that a signal interrupted is simply
  // repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before the close, which could overwrite errno.
      error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a write error that the earlier calls did not, so the export counts as done
  // only after it succeeds.
  if (::close(fd) != 0) {
    error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  return true;
}

void RecordQueryWindow::ExportClicked() {
  const QString path =
      QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"), QStringLiteral("records.csv"),
                                   QStringLiteral("CSV (*.csv)"));
  // A cancelled dialog gives an empty path; nothing is written and the status text stays.
  if (path.isEmpty()) return;
  QString error;
  lbStatus->setText(ExportShown(path, error)
                        ? QStringLiteral("已导出 %1 条记录到 %2").arg(shown_.size()).arg(path)
                        : QStringLiteral("导出失败：") + error);
}

}  // namespace rt8100::console
