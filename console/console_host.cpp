#include "console/console_host.h"

namespace rt8100::console {

QString ControllerText(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace rt8100::console
