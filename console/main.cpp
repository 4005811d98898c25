// rt8100-console: the commissioning and test console of the RT8100 door
// access controller.
#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "cardissuer/card_issuer.h"
#include "console/command_line.h"
#include "console/console_settings.h"
#include "console/console_text.h"
#include "console/main_window.h"
#include "console/port_names.h"
#include "link/link.h"
#include "link/tcp_client.h"
#include "link/version.h"

namespace {

// Without a display Qt aborts with a message about platform plugins; say it
// plainly instead.
bool DisplayAvailable() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // --version and --help answer without a display (and before Qt takes its
  // own options out of the list, so the check is made once more below).
  QStringList raw_arguments;
  for (int i = 0; i < argc; ++i) raw_arguments << QString::fromLocal8Bit(argv[i]);
  const rt8100::console::ConsoleOptions early = rt8100::console::ParseConsoleOptions(raw_arguments);
  if (early.version) {
    std::printf("rt8100-console %s\n", rt8100::kProjectVersion);
    return 0;
  }
  if (early.help) {
    std::fputs(rt8100::console::ConsoleHelpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "rt8100-console: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "run it in a desktop session or under xvfb-run\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("rt8100-console"));
  QApplication::setApplicationVersion(QString::fromLatin1(rt8100::kProjectVersion));
  const rt8100::console::ConsoleOptions options =
      rt8100::console::ParseConsoleOptions(QApplication::arguments());
  if (!options.error.isEmpty()) {
    std::fprintf(stderr, "rt8100-console: %s\n(see rt8100-console --help)\n",
                 options.error.toLocal8Bit().constData());
    return 2;
  }
  // The title stays on the window caption: a display name would be appended
  // to it by the window system integration.
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  QApplication::setFont(font);
  const QLocale locale = rt8100::console::ConsoleLocale(QLocale::system());
  QLocale::setDefault(locale);
  rt8100::console::InstallQtTranslations(rt8100::console::QtTextLocale(locale));
  rt8100::console::UseChineseSystemMessagesInCLocale();

  rt8100::Link link;
  rt8100::TcpClient client;
  rt8100::CardIssuerPort issuer;
  rt8100::console::ConsoleSettings console_settings =
      rt8100::console::LoadConsoleSettingsFile(rt8100::console::ConsoleSettingsPath());
  // The port tab offers this connection at start (it is written back only
  // when remember_connection is on and it opens).
  console_settings.last_connection = rt8100::console::StartConnection(
      console_settings.last_connection, rt8100::console::PresentSerialDevices(), options);
  if (options.issuer) console_settings.issuer_port = *options.issuer;
  rt8100::console::TfrmTestMain window(link, client, issuer, console_settings);
  if (const QScreen* screen = window.screen()) {
    window.move(screen->availableGeometry().center() - window.rect().center());
  }
  window.show();
  return app.exec();
}
