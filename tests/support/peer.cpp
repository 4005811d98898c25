/*
 * Plays the far end of a link on a background thread: incoming bytes are cut into frames at each
 * carriage return, recorded, and handed to the responder, whose actions are then carried out in
 * order. PtyPeer serves its pseudo-terminal master, TcpPeer one accepted client after another.
 * Start first ends any earlier thread. The test thread shares three things with the serving one:
 * stop_ ends its loops, mu_ guards the recorded requests, and io_fd_ names the descriptor in use,
 * or -1.
 */
#include "support/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "link/codec.h"

namespace rt8100::test {

std::string ReplyFrame(int rtn, const std::string& info, int adr, int cid1) {
  const std::string text = HexByte(0x10) + HexByte(adr) + HexByte(cid1) + HexByte(rtn) +
                           LengthField(static_cast<int>(info.size())) + info;
  // The sum covers everything between the tilde and itself, and goes out high byte first: 0xFD3B
  // is sent as FD, then 3B.
  const auto sum = FrameChecksum(text);
  return "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

PeerBase::~PeerBase() = default;

std::vector<std::string> PeerBase::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool PeerBase::WaitForRequests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  // The predicate is tested before any waiting, so requests recorded earlier count too.
  return recorded_.wait_for(lock, bound, [&] { return requests_.size() >= n; });
}

void PeerBase::Record(const std::string& request) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
  }
  recorded_.notify_all();
}

bool PeerBase::WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has left into an error instead of a SIGPIPE that would end
    // the test program. A pseudo-terminal is no socket, hence the fall back to write on ENOTSOCK.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void PeerBase::Inject(const std::string& bytes) {
  const int fd = io_fd_.load();
  if (fd >= 0) WriteAll(fd, bytes);
}

void PeerBase::Serve(int fd, const Responder& responder) {
  std::string pending;
  char buf[1024];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    // The short timeout lets the loop notice stop_ within about 20 ms on a silent link.
    const int rc = ::poll(&p, 1, 20);
    if (rc <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A pseudo-terminal master reads EIO while no slave is open.
      if (errno == EIO) {
        // poll reports the hang-up at once in this state; without the pause the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may bring several frames or part of one: "~A\r~B" yields "~A\r" and leaves "~B"
    // pending for the next read.
    for (;;) {
      const auto eoi = pending.find('\r');
      if (eoi == std::string::npos) break;
      std::string frame = pending.substr(0, eoi + 1);
      pending.erase(0, eoi + 1);
      const auto soi = frame.find('~');
      if (soi == std::string::npos) continue;
      // Noise ahead of the first tilde is cut off; a piece with no tilde is neither recorded nor
      // answered.
      frame.erase(0, soi);
      Record(frame);
      // Delays run on this thread, so frames that arrive meanwhile wait their turn.
      for (const auto& action : responder(frame)) {
        if (action.delay_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(action.delay_ms));
        if (!action.bytes.empty() && !WriteAll(fd, action.bytes)) return;
      }
    }
  }
}

void PeerBase::StopThread() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // Cleared only after the join, so the old thread cannot miss it and the next Start finds it
  // false.
  stop_ = false;
}

PtyPeer::PtyPeer() {
  char name[256] = {};
  // Raw mode keeps the terminal from echoing frames or turning carriage returns into newlines.
  termios tio{};
  ::cfmakeraw(&tio);
  if (::openpty(&master_, &slave_, name, &tio, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  path_ = name;
  io_fd_ = master_;
}

PtyPeer::~PtyPeer() {
  // The thread must end before the descriptors it polls are closed, and before the base destroys
  // thread_, which terminates the program if still joinable.
  Stop();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPeer::Start(Responder responder) {
  Stop();
  thread_ = std::thread([this, r = std::move(responder)] { Serve(master_, r); });
}

void PtyPeer::Stop() {
  StopThread();
}

TcpPeer::TcpPeer(bool ipv6) {
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed port makes the kernel pick a free one, which getsockname reads back.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (ipv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(listen_fd_, 4) != 0)
    throw std::runtime_error("listen failed");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &len);
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

TcpPeer::~TcpPeer() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TcpPeer::Start(Responder responder) {
  Stop();
  thread_ = std::thread([this, r = std::move(responder)] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      io_fd_ = fd;
      Serve(fd, r);
      // Withdrawn before the close, so a later Inject or CloseClient finds no descriptor.
      const int old = io_fd_.exchange(-1);
      if (old >= 0) ::close(old);
    }
  });
}

void TcpPeer::CloseClient() {
  const int fd = io_fd_.load();
  // Only shut down here: the serving thread then reads end of file and closes the descriptor
  // itself.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TcpPeer::Stop() {
  StopThread();
}

}  // namespace rt8100::test
