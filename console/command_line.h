// The console's command line: a connection to preselect on the port tab, so
// that a script (or a desktop entry) opens a console that connects with one
// press.
//   rt8100-console [--serial PATH | --tcp HOST[:PORT]] [--issuer PATH] [--group G] [--id N]
//   rt8100-console --version | --help
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

#include "console/console_settings.h"

namespace rt8100::console {

struct ConsoleOptions {
  bool version = false;
  bool help = false;
  std::optional<QString> serial;
  // The card issuer's port.
  std::optional<QString> issuer;
  std::optional<QString> tcp_host;
  std::optional<int> tcp_port;
  std::optional<int> group;
  std::optional<int> id;
  // Non-empty: the command line was refused, for this reason.
  QString error;
};

// `arguments` as QCoreApplication::arguments() gives them, the program first.
ConsoleOptions ParseConsoleOptions(const QStringList& arguments);

QString ConsoleHelpText();

// What the port tab and the address fields offer at start: the remembered
// connection when there is one, else the first serial device of the machine,
// else the form's own default; whatever the command line names goes over it.
ConnectionSettings StartConnection(const std::optional<ConnectionSettings>& remembered,
                                   const QStringList& present_devices,
                                   const ConsoleOptions& options);

// The locale of Qt's own texts (file dialogs, standard buttons): the
// console's captions are Chinese whatever the locale, so a locale of another
// language still gets Chinese dialogs; a Chinese one keeps its script.
QLocale QtTextLocale(const QLocale& console_locale);

// Loads Qt's own translations for `locale` into the application; false when
// they are not installed (the dialogs then stay in English).
bool InstallQtTranslations(const QLocale& locale);

// A process without a locale (the C locale, as on a bare machine) is given
// Chinese system messages (strerror and the resolver's texts inside the
// console's Chinese lines) where the C library carries them; an operator's
// own locale and LANGUAGE are left as they are. Call before any thread starts.
void UseChineseSystemMessagesInCLocale();

}  // namespace rt8100::console
