/*
 * Pushes a whole buffer through a non-blocking descriptor, carrying on after partial writes and
 * waiting in poll while the output queue is full.
 */
#include "link/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace rt8100 {

bool WriteAll(int fd, std::string_view data, FdKind kind, int stall_ms) {
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const char* from = data.data() + done;
    const std::size_t size = data.size() - done;
    const ssize_t n =
        kind == FdKind::kSocket ? ::send(fd, from, size, MSG_NOSIGNAL) : ::write(fd, from, size);
    if (n > 0) {
      // If 60 of 100 bytes went out, the next pass offers the remaining 40.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int rc = ::poll(&p, 1, stall_ms);
      if (rc > 0 || (rc < 0 && errno == EINTR)) continue;
    }
    // A poll that timed out and a write that returned 0 end here too; bytes already written stay
    // sent.
    return false;
  }
  return true;
}

}  // namespace rt8100
