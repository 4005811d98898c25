#include "console/console_host.h"

#include "link/gb2312.h"

namespace rt8100::console {

QString ControllerText(const std::string& bytes) {
  if (const auto utf8 = Gb2312ToUtf8(bytes)) return QString::fromStdString(*utf8);
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace rt8100::console
