#include "console/parameters_two_page.h"

namespace rt8100::console {

ParametersTwoPage::ParametersTwoPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet5"));
}

}  // namespace rt8100::console
