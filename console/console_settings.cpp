/*
 * Turns the console's INI file into a ConsoleSettings and writes the last connection back to it.
 * Passwords and connection numbers replace their defaults only after passing a check, so one bad
 * entry costs that entry and not the rest. LoadConnection and SaveConnection share the key names
 * of the connection group: a key renamed in one must be renamed in the other, or the value is
 * silently lost between runs.
 */
#include "console/console_settings.h"

#include <sys/stat.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "console/console_text.h"

namespace rt8100::console {

namespace {

// The length of the fallback doubles as the width of the field. With a fallback of four digits,
// "42" is returned as "0042", while "94620" is refused for its length. A missing key gives the
// fallback quietly, but a key present with an empty value counts as refused and adds a problem
// line.
QString PasswordSetting(const QSettings& settings, const char* key, const QString& fallback,
                        QStringList& problems) {
  if (!settings.contains(QLatin1String(key))) return fallback;
  const QString value = settings.value(QLatin1String(key)).toString().trimmed();
  bool digits = !value.isEmpty() && value.size() <= fallback.size();
  // Compared with '0' to '9' because QChar::isDigit would also accept the digits of other scripts.
  for (QChar c : value) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  if (!digits) {
    // The refused value is not repeated: it may be a real password mistyped.
    problems << QStringLiteral("设置文件 %1：%2 的值不是1至%3位数字，改用 %4")
                    .arg(settings.fileName(), QLatin1String(key))
                    .arg(fallback.size())
                    .arg(fallback);
    return fallback;
  }
  return LeftPadField(value, static_cast<int>(fallback.size()));
}

// A missing key reads as an empty text and so as false, as does a word not listed here. A setting
// that defaults to true therefore needs its own contains() test by the caller.
bool Flag(const QSettings& settings, const char* key) {
  const QString value = settings.value(QLatin1String(key)).toString().trimmed().toLower();
  return value == QLatin1String("true") || value == QLatin1String("1") ||
         value == QLatin1String("yes") || value == QLatin1String("on");
}

// A number of the file within lo..hi, or `fallback`.
int Number(const QSettings& settings, const char* key, int lo, int hi, int fallback) {
  // Text that is empty or not a number leaves ok false. A value out of range is replaced, not
  // clamped: a group of 16 against 0..15 gives the fallback, not 15.
  bool ok = false;
  const int value = settings.value(QLatin1String(key)).toString().toInt(&ok);
  return ok && value >= lo && value <= hi ? value : fallback;
}

// Whether the port tab's "波特率" list offers the rate.
bool PortTabBaud(int baud) {
  return baud == 4800 || baud == 9600 || baud == 19200 || baud == 38400;
}

std::optional<ConnectionSettings> LoadConnection(const QSettings& settings) {
  // SaveConnection writes the kind with the other values, so its absence means that no connection
  // was remembered.
  if (!settings.contains(QStringLiteral("connection/kind"))) return std::nullopt;
  ConnectionSettings c;
  const auto text = [&settings](const char* key) {
    return settings.value(QLatin1String(key)).toString().trimmed().toStdString();
  };
  // Each value is read as the command line reads it; one refused, or one the
  // port tab does not offer, keeps the tab's default.
  LinkSettings& link = c.link;
  ApplyLinkOption("serial", text("connection/port"), link);
  // The rate goes into a copy first, so that one the port tab's list lacks, such as 57600, cannot
  // reach the link. The same copy serves the time-out below, refreshed there to hold the values
  // accepted so far.
  LinkSettings read = link;
  if (ApplyLinkOption("baud", text("connection/baud"), read).empty() && PortTabBaud(read.baud)) {
    link.baud = read.baud;
  }
  ApplyLinkOption("parity-number", text("connection/parity"), link);
  ApplyLinkOption("host", text("connection/host"), link);
  ApplyLinkOption("tcp-port", text("connection/tcp_port"), link);
  read = link;
  // The range is tested only after the option was accepted, shown by the empty text, because
  // timeout_ms is dereferenced here. A time-out of 400 is dropped for being under the field's 500.
  if (ApplyLinkOption("timeout", text("connection/timeout"), read).empty() &&
      *read.timeout_ms >= kTimeOutFieldMinMs && *read.timeout_ms <= kTimeOutFieldMaxMs) {
    link.timeout_ms = read.timeout_ms;
  }
  // Last: the port above has made the link a serial one.
  link.kind = settings.value(QStringLiteral("connection/kind")).toString() == QLatin1String("tcp")
                  ? LinkKind::kTcp
                  : LinkKind::kSerial;
  c.group = Number(settings, "connection/group", 0, 15, c.group);
  c.id = Number(settings, "connection/id", 1, 254, c.id);
  return c;
}

}  // namespace

// The same port and host that ControllerPortGroup puts in its fields before it applies a
// remembered connection; change them together.
LinkSettings PortTabDefaultLink() {
  LinkSettings link;
  link.serial_port = "COM2";
  link.host = "127.0.0.1";
  return link;
}

ConsoleSettings LoadConsoleSettings(const QSettings& settings) {
  // Kept apart from the result so that its untouched passwords serve as fallbacks and, by their
  // lengths, as field widths.
  ConsoleSettings defaults;
  ConsoleSettings out;
  out.system_password =
      PasswordSetting(settings, "passwords/system", defaults.system_password, out.problems);
  out.keyboard_password =
      PasswordSetting(settings, "passwords/keyboard", defaults.keyboard_password, out.problems);
  out.user_password =
      PasswordSetting(settings, "passwords/user", defaults.user_password, out.problems);
  out.init_system_password = PasswordSetting(settings, "passwords/init_system",
                                             defaults.init_system_password, out.problems);
  out.init_keyboard_password = PasswordSetting(settings, "passwords/init_keyboard",
                                               defaults.init_keyboard_password, out.problems);
  out.remember_connection = Flag(settings, "console/remember_connection");
  out.key_reads = Flag(settings, "console/key_reads");
  // On unless switched off: a site that keeps its own copies says so.
  out.snapshot_before_writes =
      !settings.contains(QStringLiteral("console/snapshot_before_writes")) ||
      Flag(settings, "console/snapshot_before_writes");
  out.capture_secrets = Flag(settings, "console/capture_secrets");
  out.record_store = settings.value(QStringLiteral("records/store")).toString();
  if (out.remember_connection) {
    out.last_connection = LoadConnection(settings);
    // Left empty when connections are not remembered. SaveConnection returns at once on an empty
    // name, so this one switch governs both reading and writing.
    out.file = settings.fileName();
  }
  return out;
}

ConsoleSettings LoadConsoleSettingsFile(const QString& path) {
  struct stat st {};
  const QByteArray name = QFile::encodeName(path);
  // This has to come before QSettings is constructed, since that already opens the file. stat
  // follows links, so a link is judged by its target. For a missing path it fails, and the load
  // below then finds no keys and gives the defaults.
  if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ConsoleSettings defaults;
    defaults.problems << QStringLiteral("设置文件 %1 不是普通文件，未读取，使用默认设置").arg(path);
    return defaults;
  }
  return LoadConsoleSettings(QSettings(path, QSettings::IniFormat));
}

void SaveConnection(const QString& file, const ConnectionSettings& c) {
  if (file.isEmpty()) return;
  const LinkSettings& link = c.link;
  QSettings settings(file, QSettings::IniFormat);
  // The group prefixes the keys that follow, so "kind" is stored as connection/kind, the name
  // LoadConnection looks up.
  settings.beginGroup(QStringLiteral("connection"));
  settings.setValue(QStringLiteral("kind"),
                    link.kind == LinkKind::kTcp ? QStringLiteral("tcp") : QStringLiteral("serial"));
  settings.setValue(QStringLiteral("port"), QString::fromStdString(link.serial_port));
  settings.setValue(QStringLiteral("baud"), link.baud);
  // Stored as a number because LoadConnection reads it back through the "parity-number" option.
  settings.setValue(QStringLiteral("parity"), ParityNumber(link.parity));
  settings.setValue(QStringLiteral("host"), QString::fromStdString(link.host));
  settings.setValue(QStringLiteral("tcp_port"), link.tcp_port);
  settings.setValue(QStringLiteral("timeout"), link.ReplyTimeoutMs());
  settings.setValue(QStringLiteral("group"), c.group);
  settings.setValue(QStringLiteral("id"), c.id);
  settings.endGroup();
  settings.sync();
}

QString ConsoleSettingsPath() {
  // Where QSettings keeps the user's INI files, found without a QSettings:
  // constructing one already reads the file.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/rt8100/console.ini");
}

}  // namespace rt8100::console
