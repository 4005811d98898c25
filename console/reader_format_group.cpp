#include "console/reader_format_group.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "cardissuer/card_number.h"
#include "commands/door_params.h"
#include "console/controls.h"

namespace rt8100::console {

namespace {

template <std::size_t kCount>
QStringList ItemTexts(const std::array<std::string_view, kCount>& items) {
  QStringList texts;
  for (std::string_view item : items) {
    texts << QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
  }
  return texts;
}

// The method texts carry a ",TYPE=" column that their blanks line up only in
// a font where a Chinese character is two Latin ones wide. The list draws
// the part before it and the column itself in two columns instead; the item
// texts stay as they are.
class TypeColumnDelegate : public QStyledItemDelegate {
 public:
  TypeColumnDelegate(const QStringList& items, QObject* parent) : QStyledItemDelegate(parent) {
    for (const QString& item : items) lefts_ << Split(item).first;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto [left, right] = Split(opt.text);
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    painter->save();
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    const QRect text = opt.rect.adjusted(kMargin, 0, -kMargin, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, left);
    painter->drawText(text.adjusted(Column(opt.fontMetrics), 0, 0, 0),
                      Qt::AlignVCenter | Qt::AlignLeft, right);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const auto [left, right] = Split(index.data().toString());
    size.setWidth(2 * kMargin + Column(option.fontMetrics) +
                  option.fontMetrics.horizontalAdvance(right));
    return size;
  }

 private:
  static constexpr int kMargin = 4;

  static std::pair<QString, QString> Split(const QString& text) {
    const qsizetype at = text.lastIndexOf(QLatin1String(",TYPE="));
    if (at < 0) return {text, QString()};
    QString left = text.left(at);
    while (left.endsWith(QLatin1Char(' '))) left.chop(1);
    return {left, text.mid(at).trimmed()};
  }

  int Column(const QFontMetrics& metrics) const {
    int widest = 0;
    for (const QString& left : lefts_) widest = std::max(widest, metrics.horizontalAdvance(left));
    return widest + metrics.horizontalAdvance(QLatin1Char(' '));
  }

  QStringList lefts_;
};

// The closed field of the method list shows the method itself, cut with an
// ellipsis when the tab is narrow: the whole text with its blank run and
// ",TYPE=" column never fits and would show a stray piece of the column.
// The list, the tip and currentText() keep the whole item text.
class MethodComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    QString method = opt.currentText;
    const qsizetype column = method.lastIndexOf(QLatin1String(",TYPE="));
    if (column >= 0) method = method.left(column).trimmed();
    opt.currentText = opt.fontMetrics.elidedText(method, Qt::ElideRight, field.width() - 4);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
  }
};

}  // namespace

ReaderFormatGroup::ReaderFormatGroup(ConsoleHost& host, QWidget* parent)
    : QGroupBox(QString(), parent), host_(host) {
  setObjectName(QStringLiteral("GroupBox7"));
  edCardType = NamedDropDown(this, "edCardType", ItemTexts(kCardTypeItems));
  edCodeType = new MethodComboBox(this);
  edCodeType->setObjectName(QStringLiteral("edCodeType"));
  edCodeType->addItems(ItemTexts(kCodeTypeItems));
  edCodeType->setToolTip(edCodeType->currentText());
  connect(edCodeType, &QComboBox::currentTextChanged, edCodeType,
          [combo = edCodeType](const QString& text) { combo->setToolTip(text); });
  // The method texts are long: the field takes the width the tab has left
  // (all of a text at the window's first size) and the list shows them whole.
  edCodeType->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  edCodeType->setMinimumContentsLength(24);
  edCodeType->view()->setItemDelegate(
      new TypeColumnDelegate(ItemTexts(kCodeTypeItems), edCodeType->view()));
  edCodeType->view()->setMinimumWidth(edCodeType->view()->sizeHintForColumn(0) + 8);
  auto* set_format = NamedButton(this, "Button41", QStringLiteral("设置输出格式及取卡方法"));
  auto* read_format = NamedButton(this, "Button7", QStringLiteral("读取输出格式及取卡方法"));
  connect(set_format, &QPushButton::clicked, this, &ReaderFormatGroup::OnSetReaderFormat);
  connect(read_format, &QPushButton::clicked, this, &ReaderFormatGroup::OnReadReaderFormat);

  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(QStringLiteral("读卡器输出格式"), this));
  column->addWidget(edCardType);
  column->addWidget(new QLabel(QStringLiteral("读卡器取卡方法"), this));
  column->addWidget(edCodeType);
  column->addSpacing(4);
  column->addWidget(set_format);
  column->addWidget(read_format);

  // The initial selections of the window's creation.
  edCardType->setCurrentIndex(kInitialCardType);
  edCodeType->setCurrentIndex(kInitialCodeType);
}

int ReaderFormatGroup::CardTypeIndex() const {
  return edCardType->currentIndex();
}
int ReaderFormatGroup::CodeTypeIndex() const {
  return edCodeType->currentIndex();
}

// This tab keeps its input while another command waits for its reply, so
// that the link can be closed; a controller command pressed then would
// start a second transaction on the line the first one is using. The click
// is dropped, as it is on the operation tabs.
bool ReaderFormatGroup::CommandWouldShareTheLine() const {
  return host_.TransactionWaiting();
}

// The console always sets the reader's 44-bit output; edCardType chooses how
// the card issuer's data are decoded, not what the controller is told. Both
// handlers write to the all-messages pane only and keep LastResult; the status bar
// names their outcome.
void ReaderFormatGroup::OnSetReaderFormat() {
  if (CommandWouldShareTheLine()) return;
  constexpr int kConsoleCardType = 2;
  const int method = edCodeType->currentIndex();
  const QString bits = QString::fromUtf8(ReaderFormat::CardTypeText(kConsoleCardType));
  const CommandResult result = SetReaderFormat(host_.link(), host_.CurrentAddress(),
                                               ReaderFormat::Make(method, kConsoleCardType));
  LogOutcome(host_, result,
             {.success = QStringLiteral(" 设置感应卡的种类:") + bits +
                         QStringLiteral("；卡片编号的获取方法:") +
                         QString::fromUtf8(ReaderFormat::CodeTypeShortText(method)),
              .failure = QStringLiteral(" 设置感应卡的种类及卡片编号的获取方法:") + bits +
                         QStringLiteral(" 失败"),
              .keep = KeepResult::kStatusBarOnly});
}

void ReaderFormatGroup::OnReadReaderFormat() {
  if (CommandWouldShareTheLine()) return;
  AccessParameters parameters;
  const CommandResult result =
      ReadAccessParameters(host_.link(), host_.CurrentAddress(), parameters);
  host_.ShowResult(result);
  if (result == 0) {
    const int format = parameters.ReaderFormat;
    host_.AddLog(
        Pane::kMessages,
        QStringLiteral("  读取感应卡的种类:") +
            QString::fromUtf8(ReaderFormat::CardTypeText(ReaderFormat::CardTypeOf(format))) +
            QStringLiteral("；卡片编号的获取方法:") +
            QString::fromUtf8(ReaderFormat::CodeTypeReportText(ReaderFormat::CodeTypeOf(format))));
  } else {
    host_.AddLog(Pane::kMessages, QStringLiteral("  读取门禁参数失败"));
  }
  host_.AddLog(Pane::kMessages, QStringLiteral(" "));
}

}  // namespace rt8100::console
