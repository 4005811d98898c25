#include "console/console_settings.h"

#include <QSettings>

#include "console/console_text.h"

namespace rt8100::console {

namespace {

QString PasswordSetting(const QSettings& settings, const char* key, const QString& fallback) {
  const QString value = settings.value(QLatin1String(key)).toString().trimmed();
  if (value.isEmpty() || value.size() > fallback.size()) return fallback;
  for (QChar c : value) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return fallback;
  }
  return LeftPadField(value, static_cast<int>(fallback.size()));
}

}  // namespace

ConsoleSettings LoadConsoleSettings(const QSettings& settings) {
  ConsoleSettings defaults;
  ConsoleSettings out;
  out.system_password =
      PasswordSetting(settings, "passwords/system", defaults.system_password);
  out.keyboard_password =
      PasswordSetting(settings, "passwords/keyboard", defaults.keyboard_password);
  out.user_password = PasswordSetting(settings, "passwords/user", defaults.user_password);
  return out;
}

QString ConsoleSettingsPath() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("rt8100"),
                   QStringLiteral("console"))
      .fileName();
}

}  // namespace rt8100::console
