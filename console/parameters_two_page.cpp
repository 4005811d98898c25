#include "console/parameters_two_page.h"

#include "console/remote_open_group.h"

namespace rt8100::console {

ParametersTwoPage::ParametersTwoPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet5"));
  new RemoteOpenGroup(host, this);
}

}  // namespace rt8100::console
