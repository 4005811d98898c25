// rt8100-console: the commissioning and test console of the RT8100 door
// access controller.
#include <QApplication>
#include <QLocale>
#include <QScreen>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "cardissuer/card_issuer.h"
#include "console/console_settings.h"
#include "console/console_text.h"
#include "console/main_window.h"
#include "link/link.h"
#include "link/tcp_client.h"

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
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "rt8100-console: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "run it in a desktop session or under xvfb-run\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("rt8100-console"));
  // The title stays on the window caption: a display name would be appended
  // to it by the window system integration.
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(12);
  QApplication::setFont(font);
  QLocale::setDefault(rt8100::console::ConsoleLocale(QLocale::system()));

  rt8100::Link link;
  rt8100::TcpClient client;
  rt8100::CardIssuerPort issuer;
  rt8100::console::TfrmTestMain window(
      link, client, issuer,
      rt8100::console::LoadConsoleSettingsFile(rt8100::console::ConsoleSettingsPath()));
  if (const QScreen* screen = window.screen()) {
    window.move(screen->availableGeometry().center() - window.rect().center());
  }
  window.show();
  return app.exec();
}
