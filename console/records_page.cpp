#include "console/records_page.h"

namespace rt8100::console {

RecordsPage::RecordsPage(ConsoleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("TabSheet3"));
}

}  // namespace rt8100::console
