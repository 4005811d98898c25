// Text helpers, key filters and field normalisers of the console's windows.
//
// Pure functions over Qt strings: no widget, no link. The windows install the
// key filters through KeyFilter (key_filter.h) and call the rest directly.
#pragma once

#include <QChar>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

#include "commands/datetime.h"

namespace rt8100::console {

// `ZeroPad`: the number in decimal with '0' put in front until the text is at
// least `width` characters long; a longer text stays as it is.
QString ZeroPad(qint64 number, int width);

// `NormaliseTimeText`: "HH:MM" from whatever an operator typed into a time
// edit. Digits are kept, the first ':' or '.' is the separator (later ones are
// dropped); without a separator the first two digits are the hours. Hours are
// taken modulo 24 and minutes modulo 60, so "25.70" gives "01:10" and an empty
// text "00:00". Arbitrarily long digit runs are reduced without overflow.
QString NormaliseTimeText(const QString& text);

// `TimeRangeCode`: the 8-character code of one time segment, "FFFFFFFF" when
// either text is empty or both are equal (a segment not in use).
QString TimeRangeCode(const QString& start, const QString& end);

// The text cut into pairs, each followed by one blank; an odd last character
// is dropped ("F2E000" gives "F2 E0 00 ").
QString PairSplit(const QString& text);

// The field normaliser of the zero-filled fields: the last `width` characters
// of `width` '0' characters followed by the text.
QString LeftPadField(const QString& text, int width);

// Key filters. Each takes the character a key press would enter (control
// keys as their codes: Backspace 8, Ctrl+C 3, Ctrl+V 22, Ctrl+X 24) and
// returns the character the field receives, or a null QChar when the key is
// swallowed.
QChar HexKeyFilter(QChar key);    // hex digits (a-f raised), Backspace, Ctrl+C/V/X
QChar TimeKeyFilter(QChar key);   // digits, ':', '.', Backspace
QChar DigitKeyFilter(QChar key);  // digits, Backspace
QChar CardKeyFilter(QChar key);   // hex digits (a-f raised), Backspace

// The console's `UserType` byte from the selections: limit_index is the
// index of "时段限制" (0, 1, 2, or -1 when nothing is selected); the week or
// workday group index applies to kinds 1 and 2, privilege uses group 0.
std::uint8_t ConsoleUserType(int limit_index, int week_group_index, int work_group_index);

// Removes spaces and control characters (every code up to 0x20) at both ends.
QString TrimBlanksAndControls(const QString& text);

// A locale time format with its time-zone fields removed (unquoted runs of
// 't' and the blanks around them); "h:mm:ss AP t" gives "h:mm:ss AP".
QString TimeFormatWithoutZone(const QString& format);

// The locale whose formats the console uses (set as the default at start):
// the operator's, or on a process without one (C or POSIX, as on a bare
// machine) the Chinese one, which matches the interface language.
QLocale ConsoleLocale(const QLocale& system);

// Dates and times of log lines: the console locale's short date format and
// long time format (hours, minutes, seconds, no time zone).
QString LogDateText(const QDate& date);
QString LogTimeText(const QTime& time);
// The same for a date and a time read from the controller or a record.
QString LogDateText(const Date& date);
QString LogTimeText(const TimeOfDay& time);

// The status bar's wording of a command's result: "成功" for 0, else
// "错误号:" with the code and its words, and for the console's own
// negative results a short reason in the same words (the code text of those
// has none).
QString ResultStatusText(int result);

// The status bar's outcome of "读取当前设置": the first failure's wording (or
// "成功"), which fields came from the controller, which reads failed and
// which fields the controller has no read for.
class ReadSettingsOutcome {
 public:
  void Read(const QStringList& fields) { read_ += fields; }
  void Failed(int result, const QStringList& fields) {
    if (result_ == 0) result_ = result;
    failed_ += fields;
  }
  void NotOffered(const QStringList& fields) { not_offered_ += fields; }
  int result() const { return result_; }
  QString Text() const;

 private:
  int result_ = 0;
  QStringList read_;
  QStringList failed_;
  QStringList not_offered_;
};

}  // namespace rt8100::console

namespace rt8100::console {

// The 16 week group texts: 第一组 ... 第十组, 第11组 ... 第16组.
QStringList WeekGroupTexts();
// The 4 workday group texts: 工作日一 ... 工作日四.
QStringList WorkGroupTexts();

}  // namespace rt8100::console
