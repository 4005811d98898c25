// The name of the line a controller hangs on, the same whoever opens it.
//
// Every RS-485 bus numbers its controllers from ID 1, so a site of two buses
// has two controllers 0:1; what tells them apart is the line. A controller
// is therefore its line plus its group and ID, and the line is named so that
// one physical bus has one name whether a site file, rt8100ctl --serial or
// the console opened it:
//   serial  "serial:/dev/serial/by-id/usb-FTDI_…-port0" when the udev link
//           to the device exists (it survives re-plugging into another
//           socket), else "serial:HOST:/dev/ttyUSB0" with the device's real
//           path (a path is only unique on its own computer);
//   TCP     "tcp:192.0.2.15:2001", "tcp:[2001:db8::1]:2001" by numeric
//           address, so that a host name and its address are one line.
// Journals, state files, leases, snapshots and the record store all key a
// controller by this name.
#pragma once

#include <string>
#include <string_view>

#include "link/link_open.h"
#include "link/request.h"

namespace rt8100 {

// `by_id_folder` is where udev keeps its stable names; tests give their own.
std::string SerialLinkName(const std::string& port,
                           const std::string& by_id_folder = "/dev/serial/by-id");
std::string TcpLinkName(const std::string& host, int port);
std::string LinkName(const LinkSettings& settings);

struct ControllerIdentity {
  std::string link;  // LinkName(); empty: not known (records kept before links had names)
  ControllerAddress address;
};

inline bool operator==(const ControllerIdentity& a, const ControllerIdentity& b) {
  return a.link == b.link && a.address.group == b.address.group && a.address.id == b.address.id;
}

// "tcp:127.0.0.1:24300 0:1", for a message or a lock's key.
std::string IdentityText(const ControllerIdentity& identity);

// A link name fit to be one folder name: every byte outside [A-Za-z0-9.-]
// becomes '_' ("tcp_127.0.0.1_24300", "serial_lap-3_dev_ttyUSB0"). The
// folder name is for people browsing; the link name itself is kept inside
// the files that need it.
std::string LinkFolderName(std::string_view link);

}  // namespace rt8100
