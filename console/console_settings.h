// The console's settings: the initial texts of its password fields.
//
// Kept in an INI file that the console only reads (nothing is written back):
//   $XDG_CONFIG_HOME/rt8100/console.ini, by default ~/.config/rt8100/console.ini
//   [passwords]
//   system=9462      ; "系统密码", 4 digits
//   keyboard=539706  ; "键盘密码", 6 digits
//   user=9462        ; "开门密码", 4 digits
// A missing file or key gives the default; a value that is not decimal
// digits, or longer than its field, is ignored in favour of the default.
// Shorter values are zero-filled like the field does when it is left.
#pragma once

#include <QString>

class QSettings;

namespace rt8100::console {

struct ConsoleSettings {
  QString system_password = QStringLiteral("9462");
  QString keyboard_password = QStringLiteral("539706");
  QString user_password = QStringLiteral("9462");
};

ConsoleSettings LoadConsoleSettings(const QSettings& settings);

// The settings file of the operator running the console.
QString ConsoleSettingsPath();

}  // namespace rt8100::console
