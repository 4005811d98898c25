#include "console/parameters_one_page.h"

namespace rt8100::console {

ParametersOnePage::ParametersOnePage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet4"));
}

}  // namespace rt8100::console
