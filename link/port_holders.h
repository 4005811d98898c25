// Who holds a serial line that would not open: the lock file's PID, the
// owner of the device lock, or else every other process with the device
// open, each with its program name, so that the operator knows what to close.
#pragma once

#include <string>
#include <vector>

namespace rt8100 {

struct PortHolder {
  long pid = 0;
  std::string program;  // the process's name (/proc/PID/comm); empty when unreadable
};

// The holders of `device` (a path to the device node, links resolved or
// not), most certain first: a living lock file's PID, then the process
// holding the device lock; when neither exists, every process but this one
// that has the device open (found through /proc/*/fd: only the processes
// whose descriptors this user may read). Empty when none is found.
std::vector<PortHolder> FindPortHolders(const std::string& device);

// "port in use by PID 1234 (minicom)", several joined by ", ", or "port in
// use by another program" when none is known.
std::string PortInUseText(const std::vector<PortHolder>& holders);
// The same for the console's Chinese log: "被进程 1234（minicom）占用", or
// "被其他程序占用".
std::string PortInUseTextChinese(const std::vector<PortHolder>& holders);

}  // namespace rt8100
