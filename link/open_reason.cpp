#include "link/open_reason.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "link/serial_port.h"

namespace rt8100 {

namespace {

// The group that owns the device, or "dialout", where serial ports usually
// belong on Debian.
std::string DeviceGroup(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0) {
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
  if (port.error().rfind("port in use", 0) == 0) return port.error();
  return SerialOpenReason(error, device);
}

}  // namespace rt8100
