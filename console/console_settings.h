// The console's settings, kept in an INI file:
//   $XDG_CONFIG_HOME/rt8100/console.ini, by default ~/.config/rt8100/console.ini
//
//   [passwords]             the initial texts of the password fields
//   system=9462             "系统密码", up to 4 digits
//   keyboard=539706         "键盘密码", up to 6 digits
//   user=9462               "开门密码", up to 4 digits
//   init_system=9462        the passwords the initialisation job logs on with
//   init_keyboard=539706
//   [console]
//   remember_connection=false  true: the last connection that opened is
//                              written to [connection] and offered at start
//   key_reads=false            true: the by-card and by-ID user reads and
//                              their "带姓名" box are shown on "通用指令"
//   snapshot_before_writes=true   the default of the box that keeps the
//                              users in a snapshot before an import, an
//                              initialisation or "删除所有用户"
//   capture_secrets=false      true: "记录报文" keeps the passwords of the
//                              log-on and password-changing frames in clear
//   [records]
//   store=                  where collected records are stored and looked up:
//                           a SQLite file or a postgresql:// URL; empty: the
//                           RT8100_STORE variable, else records.sqlite beside
//                           the journals
//   [connection]            written by the console when remember_connection
//   kind=serial|tcp, port=, baud=, parity=, host=, tcp_port=, timeout=,
//   group=, id=
//
// A missing file or key gives the default; so does a settings file that is
// not a regular file (a FIFO there would block the start), with a problem
// line. A password that is not decimal
// digits, or longer than its field, gives the default and a problem line
// (reported once at start); shorter ones are zero-filled like the field does
// when it is left. Remembered connection values out of their range are
// dropped one by one.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "link/link_open.h"

class QSettings;

namespace rt8100::console {

// The range of the port tab's "超时" field, in ms; a remembered time-out
// outside it is dropped.
inline constexpr int kTimeOutFieldMinMs = 500;
inline constexpr int kTimeOutFieldMaxMs = 100000;

// The port tab's connection before anything is chosen or remembered.
LinkSettings PortTabDefaultLink();

// The controller connection as chosen on the port tab and the top panel.
struct ConnectionSettings {
  // The parity is stored as its number, the index of "校验位".
  LinkSettings link = PortTabDefaultLink();
  int group = 0;
  int id = 1;
};

struct ConsoleSettings {
  QString system_password = QStringLiteral("9462");
  QString keyboard_password = QStringLiteral("539706");
  QString user_password = QStringLiteral("9462");
  // `InitLogOnPasswords`: what "设备初始化" logs on with.
  QString init_system_password = QStringLiteral("9462");
  QString init_keyboard_password = QStringLiteral("539706");
  // One line per setting that was not used, for the error pane.
  QStringList problems;
  bool remember_connection = false;
  bool key_reads = false;
  bool snapshot_before_writes = true;
  bool capture_secrets = false;
  QString record_store;  // [records] store
  // The connection remembered from an earlier run; the program puts there
  // the one to offer at start (command line over remembered over the first
  // serial device).
  std::optional<ConnectionSettings> last_connection;
  // The card issuer's port to offer at start (the command line's); empty:
  // the form's own.
  QString issuer_port;
  // Where the connection is remembered; empty: nowhere.
  QString file;
};

ConsoleSettings LoadConsoleSettings(const QSettings& settings);

// The settings of the INI file at `path`, read only when it is a regular
// file (or a link to one); a missing file gives the defaults.
ConsoleSettings LoadConsoleSettingsFile(const QString& path);

// Writes the connection to [connection] of the file.
void SaveConnection(const QString& file, const ConnectionSettings& connection);

// The settings file of the operator running the console.
QString ConsoleSettingsPath();

}  // namespace rt8100::console
