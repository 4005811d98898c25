/*
 * Shapes text for the console's fields, log lines and status bar. The key filters judge one
 * character at a time, while the normalisers bring a whole text to a fixed form that later steps
 * may cut by position, as TimeRangeCode does with the output of NormaliseTimeText. The log date
 * and time functions format with the default QLocale, so the choice of ConsoleLocale must be
 * installed as the default before they are called.
 */
#include "console/console_text.h"

#include "link/link.h"

#include <QLocale>

namespace rt8100::console {

QString ZeroPad(qint64 number, int width) {
  QString text = QString::number(number);
  if (text.size() < width) text.prepend(QString(width - text.size(), QLatin1Char('0')));
  return text;
}

namespace {

// The decimal digits of `digits` read as a number, modulo m; an empty text
// is 0. Reducing digit by digit keeps any length of input in range.
int DecimalModulo(const QString& digits, int m) {
  // The value is below m before each step, so the intermediate result stays under 10 * m: at most
  // 239 for hours and 599 for minutes. For "25" and 24 it goes 2, then 25 % 24 = 1. The text must
  // hold only '0' to '9', which the caller's cleaning ensures.
  int value = 0;
  for (QChar c : digits) value = (value * 10 + (c.unicode() - '0')) % m;
  return value;
}

}  // namespace

QString NormaliseTimeText(const QString& text) {
  QString cleaned;
  int separator = -1;
  for (QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      cleaned += c;
    } else if ((c == QLatin1Char(':') || c == QLatin1Char('.')) && separator < 0) {
      // An index into the cleaned text, not the typed one, since dropped characters shift the
      // positions: "a7:5" is cleaned to "7:5" with the separator at 1, and gives "07:05".
      separator = cleaned.size();
      cleaned += QLatin1Char(':');
    }
  }
  QString hours, minutes;
  if (separator >= 0) {
    hours = cleaned.left(separator);
    minutes = cleaned.mid(separator + 1);
  } else {
    // Without a separator the split is by position, even for three digits: "930" becomes hours
    // "93", which is 21 modulo 24, and minutes "0", so the result is "21:00".
    hours = cleaned.left(2);
    minutes = cleaned.mid(2);
  }
  return ZeroPad(DecimalModulo(hours, 24), 2) + QLatin1Char(':') +
         ZeroPad(DecimalModulo(minutes, 60), 2);
}

QString TimeRangeCode(const QString& start, const QString& end) {
  if (start.isEmpty() || end.isEmpty() || start == end) return QStringLiteral("FFFFFFFF");
  // Cuts at fixed positions, skipping the character at index 2, so both texts must already be
  // "HH:MM". "08:00" and "17:30" give "08001730".
  return start.mid(0, 2) + start.mid(3, 2) + end.mid(0, 2) + end.mid(3, 2);
}

QString PairSplit(const QString& text) {
  QString out;
  for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
    out += text.mid(i, 2);
    out += QLatin1Char(' ');
  }
  return out;
}

QString LeftPadField(const QString& text, int width) {
  // Pads and cuts in one step: at width 4, "7" gives "0007" and "12345" gives "2345", losing its
  // front. PasswordSetting refuses longer texts beforehand, so there it only pads.
  return (QString(width, QLatin1Char('0')) + text).right(width);
}

namespace {

constexpr char16_t kBackspace = 8;
constexpr char16_t kCtrlC = 3;
constexpr char16_t kCtrlV = 22;
constexpr char16_t kCtrlX = 24;

bool IsDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Hex digits with lowercase raised; null for anything else.
QChar HexDigitRaised(QChar c) {
  if (IsDigit(c) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))) return c;
  if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) return c.toUpper();
  return QChar();
}

}  // namespace

QChar HexKeyFilter(QChar key) {
  const char16_t code = key.unicode();
  // These codes are let through first because HexDigitRaised gives null for them, which would
  // swallow Backspace and the clipboard keys.
  if (code == kBackspace || code == kCtrlC || code == kCtrlV || code == kCtrlX) return key;
  return HexDigitRaised(key);
}

QChar TimeKeyFilter(QChar key) {
  if (IsDigit(key) || key == QLatin1Char(':') || key == QLatin1Char('.') ||
      key.unicode() == kBackspace) {
    return key;
  }
  return QChar();
}

QChar DigitKeyFilter(QChar key) {
  return IsDigit(key) || key.unicode() == kBackspace ? key : QChar();
}

QChar CardKeyFilter(QChar key) {
  if (key.unicode() == kBackspace) return key;
  return HexDigitRaised(key);
}

std::uint8_t ConsoleUserType(int limit_index, int week_group_index, int work_group_index) {
  int group = 0;
  if (limit_index == 0 || limit_index == -1) {
    group = week_group_index;
  } else if (limit_index == 1) {
    group = work_group_index;
  }
  // The kind takes the upper two bits and the group the lower six: limit 0 with week group 5 gives
  // 69, limit 1 with workday group 2 gives 130, and limit 2 gives 192. In C++ the remainder of a
  // negative number is negative, so 256 is added and the remainder taken again: with both indexes
  // at -1 the sum is -1 and the byte 255.
  return static_cast<std::uint8_t>((((limit_index + 1) * 64 + group) % 256 + 256) % 256);
}

QString TrimBlanksAndControls(const QString& text) {
  // The second scan stops at begin, so a text of nothing but blanks gives an empty result and not
  // a negative length.
  qsizetype begin = 0, end = text.size();
  while (begin < end && text[begin].unicode() <= 0x20) ++begin;
  while (end > begin && text[end - 1].unicode() <= 0x20) --end;
  return text.mid(begin, end - begin);
}

QString TimeFormatWithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // A doubled quote, which stands for a literal one, flips the state twice and so leaves it
    // unchanged.
    if (c == QLatin1Char('\'')) quoted = !quoted;
    // Blanks before the field go, but those after it go only when nothing has been output yet. So
    // "h:mm t AP" keeps one blank and gives "h:mm AP", and "t h:mm" gives "h:mm".
    if (!quoted && c == QLatin1Char('t')) {
      // Drop the run of 't' and the blanks that only served to set it apart.
      while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t')) ++i;
      while (!out.isEmpty() && out.back() == QLatin1Char(' ')) out.chop(1);
      while (i + 1 < format.size() && format[i + 1] == QLatin1Char(' ') && out.isEmpty()) ++i;
      continue;
    }
    out += c;
  }
  return out.trimmed();
}

QLocale ConsoleLocale(const QLocale& system) {
  if (system.language() == QLocale::C) return QLocale(QLocale::Chinese, QLocale::China);
  return system;
}

QString LogDateText(const QDate& date) {
  // A QLocale built without arguments takes the default locale at the time of the call.
  const QLocale locale;
  return locale.toString(date, locale.dateFormat(QLocale::ShortFormat));
}

QString LogTimeText(const QTime& time) {
  const QLocale locale;
  QString format = TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
  // A locale whose long format lacks seconds still gets them: the clock lines
  // are compared with the controller's to the second.
  if (!format.contains(QLatin1Char('s'))) format = QStringLiteral("HH:mm:ss");
  return locale.toString(time, format);
}

QString LogDateText(const Date& date) {
  return LogDateText(QDate(date.year, date.month, date.day));
}

QString LogTimeText(const TimeOfDay& time) {
  return LogTimeText(QTime(time.hour, time.minute, time.second));
}

}  // namespace rt8100::console

namespace rt8100::console {

namespace {
const QStringList& ChineseNumerals() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const QStringList numerals = {
      QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四"),
      QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("七"), QStringLiteral("八"),
      QStringLiteral("九"), QStringLiteral("十")};
  return numerals;
}
}  // namespace

QStringList WeekGroupTexts() {
  QStringList texts;
  for (const QString& numeral : ChineseNumerals()) {
    texts << QStringLiteral("第") + numeral + QStringLiteral("组");
  }
  for (int n = 11; n <= 16; ++n) {
    texts << QStringLiteral("第") + QString::number(n) + QStringLiteral("组");
  }
  return texts;
}

QStringList WorkGroupTexts() {
  QStringList texts;
  // Uses the first four of the ten numerals; the count must not exceed that list.
  for (int i = 0; i < 4; ++i) texts << QStringLiteral("工作日") + ChineseNumerals()[i];
  return texts;
}

}  // namespace rt8100::console

namespace rt8100::console {

// Fields without a read command do not count as failures, so the text can begin with "成功" and
// still list them. Each list is named only when it has entries.
QString ReadSettingsOutcome::Text() const {
  const QString separator = QStringLiteral("、");
  QString text = ResultStatusText(result_);
  if (!read_.isEmpty()) text += QStringLiteral("；来自控制器：") + read_.join(separator);
  if (!failed_.isEmpty()) text += QStringLiteral("；未能读取：") + failed_.join(separator);
  if (!not_offered_.isEmpty()) {
    text += QStringLiteral("；控制器无读取命令：") + not_offered_.join(separator);
  }
  return text;
}

QString ResultStatusText(int result) {
  if (result == 0) return QStringLiteral("成功");
  QString text = QStringLiteral("错误号:%1").arg(result);
  // The view's size is passed on below because a string_view need not end in a null character.
  const std::string_view words = ResultCodeWords(result);
  if (!words.empty()) {
    text +=
        QLatin1Char(',') + QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
  }
  // The reason is appended after the number and any words; a code without either shows the number
  // alone.
  switch (result) {
    case kResultLinkFailure:
      return text + QStringLiteral(",通讯失败(端口未打开、发送失败或应答超时)");
    case kResultRestoreFailure:
      return text + QStringLiteral(",记录恢复失败");
    case kResultCheckFailed:
      return text + QStringLiteral(",参数或应答检查未通过");
    default:
      return text;
  }
}

}  // namespace rt8100::console
