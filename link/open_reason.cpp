/*
 * Turns the errno of a failed open into one line for the operator: the system's text, then a
 * remedy chosen by error code. Both failure functions first ask the port whether it found the line
 * held, since that names the holder; only otherwise do they word the errno.
 */
#include "link/open_reason.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "link/port_holders.h"
#include "link/serial_port.h"

namespace rt8100 {

namespace {

// The group that owns the device, or "dialout", where serial ports usually
// belong on Debian.
std::string DeviceGroup(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0) {
    // Group 0 is passed over, so a node owned by root's group yields "dialout" rather than advice
    // to join that group.
    if (const group* g = ::getgrgid(st.st_gid); g != nullptr && st.st_gid != 0) return g->gr_name;
  }
  return "dialout";
}

}  // namespace

std::string SerialOpenReason(int error, const std::string& device) {
  if (error == 0) return "the port refused its line settings";
  std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    reason += ": add the user to the " + DeviceGroup(device) + " group";
  } else if (error == EBUSY) {
    reason += ": another program holds the port";
  } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
    reason += ": check the port name and that the adapter is plugged in";
  }
  return reason;
}

std::string SerialOpenFailure(const SerialPort& port, int error, const std::string& device) {
  // rfind with position 0 tests only the start of the text. PortInUseText begins both its forms
  // with these words, so rewording it there breaks this match.
  if (port.error().rfind("port in use", 0) == 0) return port.error();
  return SerialOpenReason(error, device);
}

std::string SerialOpenFailureChinese(const SerialPort& port, int error, const std::string& device) {
  if (port.error().rfind("port in use", 0) == 0) return PortInUseTextChinese(port.holders());
  if (error == 0) return "端口不接受所设的线路参数";
  std::string reason = std::strerror(error);
  if (error == EACCES || error == EPERM) {
    reason += "：请把用户加入 " + DeviceGroup(device) + " 组后重新登录";
  } else if (error == EBUSY) {
    // An empty holder list gives the general wording, "被其他程序占用".
    reason += "：" + PortInUseTextChinese({});
  } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
    reason += "：请检查端口名称，以及转换器是否已插好";
  }
  return reason;
}

}  // namespace rt8100
