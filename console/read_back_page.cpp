#include "console/read_back_page.h"

namespace rt8100::console {

ReadBackPage::ReadBackPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet7"));
}

}  // namespace rt8100::console
