// Writing a whole buffer to a non-blocking descriptor, shared by the serial
// port and the TCP client.
#pragma once

#include <string_view>

namespace rt8100 {

enum class FdKind { kDevice, kSocket };

// Writes all of data. Interrupted writes are resumed; a full output queue
// (EAGAIN) is waited out for at most stall_ms at a time, so a line that
// drains slowly still gets the whole frame while one that never drains fails.
// Sockets are written without SIGPIPE. False on any other fault or a stall.
bool WriteAll(int fd, std::string_view data, FdKind kind, int stall_ms = 1000);

}  // namespace rt8100
