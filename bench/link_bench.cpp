// Transaction times of the link, printed as figures:
//  1. against a peer that answers at once, over loopback TCP and a
//     pseudo-terminal: Transact beside a minimal raw exchange of the same
//     bytes on the same kind of channel;
//  2. against a pseudo-terminal peer that behaves like a 9600 or 38400 baud
//     line (10 bits a byte), with and without echo: measured time over the
//     wire time of request plus reply;
//  3. against a silent peer: measured time over the reply time-out, for one
//     exchange and for a loop of 20 (goal: the loop at most 1.05 x 20
//     time-outs, the late-reply guard paid once); and against a peer that
//     answers every request late (within two time-outs): how many of those
//     late replies were taken for an answer (goal: none).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/codec.h"
#include "link/link.h"
#include "link/tcp_client.h"
#include "link/transports.h"

using namespace rt8100;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

namespace {

std::string ReplyFrame(int rtn, const std::string& info) {
  const std::string text = "100180" + HexByte(rtn) + LengthField(int(info.size())) + info;
  const auto sum = FrameChecksum(text);
  return "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

struct Exchange {
  const char* name;
  std::vector<std::uint8_t> payload;
  std::uint8_t cid2;
  std::string reply;
};

const Exchange kExchanges[] = {
    {"read-clock", {0xF2, 0xE0, 0x00}, 0x4A, ReplyFrame(0, "2024061405103000")},
    {"read-user",
     {0xF2, 0xE2, 0x05, 0x00},
     0x4A,
     ReplyFrame(0, "00A1B2C3D4000123451234202412314000")},
};

struct Stats {
  double median, p99;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// A peer thread on one descriptor: for each request frame, run `answer`.
class Peer {
 public:
  Peer(int fd, std::function<void(int, const std::string&)> answer)
      : fd_(fd), answer_(std::move(answer)), thread_([this] { Run(); }) {}
  ~Peer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::string pending;
    char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      pending.append(buf, size_t(n));
      for (auto eoi = pending.find('\r'); eoi != std::string::npos; eoi = pending.find('\r')) {
        const std::string frame = pending.substr(0, eoi + 1);
        pending.erase(0, eoi + 1);
        answer_(fd_, frame);
      }
    }
  }
  int fd_;
  std::function<void(int, const std::string&)> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n > 0) done += size_t(n);
  }
}

// Writes bytes paced at the line's byte time, from an absolute start so that
// sleep overshoot does not add up.
void WritePaced(int fd, const std::string& s, Clock::time_point start, double byte_us) {
  for (size_t i = 0; i < s.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(long((i + 1) * byte_us)));
    WriteAll(fd, s.substr(i, 1));
  }
}

struct PtyPair {
  int master = -1, slave = -1;
  std::string path;
  PtyPair() {
    char name[256];
    termios tio{};
    cfmakeraw(&tio);
    openpty(&master, &slave, name, &tio, nullptr);
    path = name;
  }
  ~PtyPair() {
    close(master);
    close(slave);
  }
};

Request RequestOf(const Exchange& e) {
  return Request{{0, 1}, e.cid2, e.payload};
}

int Transact(Link& link, const Exchange& e) {
  return link.Transact(RequestOf(e)).result;
}

constexpr int kRounds = 400;

// Minimal raw exchange: write the bytes, block until the carriage return.
double RawRound(int fd, const std::string& frame) {
  const auto t0 = Clock::now();
  WriteAll(fd, frame);
  std::string in;
  char buf[512];
  while (in.find('\r') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 1000);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) in.append(buf, size_t(n));
  }
  return Micros(Clock::now() - t0).count();
}

void ReportRatio(const char* channel, const Exchange& e, const std::vector<double>& link_us,
                 const std::vector<double>& raw_us) {
  const Stats l = Summarise(link_us), r = Summarise(raw_us);
  std::printf(
      "%-6s %-10s Transact median %7.1f us p99 %7.1f us | raw median %7.1f us p99 %7.1f us"
      " | ratio median %.2f\n",
      channel, e.name, l.median, l.p99, r.median, r.p99, l.median / r.median);
}

void BenchPty() {
  for (const auto& e : kExchanges) {
    PtyPair pty;
    Peer peer(pty.master, [&](int fd, const std::string&) { WriteAll(fd, e.reply); });
    Link link;
    link.OpenSerialLink(pty.path, 9600);
    link.SetReplyTimeout(1000);
    // Rounds alternate between the two so both see the same machine noise.
    Transact(link, e);
    const std::string frame = EncodeRequest(RequestOf(e));
    const int fd = link.serial_port().fd();
    std::vector<double> lt, rt;
    for (int i = 0; i < kRounds; ++i) {
      const auto t0 = Clock::now();
      if (Transact(link, e) != 0) std::printf("transaction failed\n");
      lt.push_back(Micros(Clock::now() - t0).count());
      rt.push_back(RawRound(fd, frame));
    }
    ReportRatio("pty", e, lt, rt);
  }
}

// A listening socket on a free loopback port; a holds its address.
int ListenLoopback(sockaddr_in& a) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, 2);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  return lfd;
}

void BenchTcp() {
  for (const auto& e : kExchanges) {
    sockaddr_in a{};
    const int lfd = ListenLoopback(a);
    const int port = ntohs(a.sin_port);

    TcpClient client;
    client.host = "127.0.0.1";
    client.port = port;
    client.Open();
    const int sfd = ::accept(lfd, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client.WaitConnected(1000);
    std::vector<double> lt, rt;
    {
      Peer peer(sfd, [&](int fd, const std::string&) { WriteAll(fd, e.reply); });
      Link link;
      link.UseTcpLink(client, 1000);
      // The raw side: a plain blocking socket doing the same exchange.
      const int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      const int sfd2 = ::accept(lfd, nullptr, nullptr);
      ::setsockopt(sfd2, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer peer2(sfd2, [&](int fd, const std::string&) { WriteAll(fd, e.reply); });
      Transact(link, e);
      const std::string frame = EncodeRequest(RequestOf(e));
      // Rounds alternate between the two so both see the same machine noise.
      for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        if (Transact(link, e) != 0) std::printf("transaction failed\n");
        lt.push_back(Micros(Clock::now() - t0).count());
        rt.push_back(RawRound(cfd, frame));
      }
      ::close(cfd);
      ::shutdown(sfd2, SHUT_RDWR);
    }
    ReportRatio("tcp", e, lt, rt);
    client.Close();
    ::close(sfd);
    ::close(lfd);
  }
}

void BenchPacedLine(int baud, bool echo) {
  const double byte_us = 10.0 * 1e6 / baud;
  for (const auto& e : kExchanges) {
    PtyPair pty;
    Peer peer(pty.master, [&](int fd, const std::string& request) {
      // The request reached us at once; on a real line it is still on the
      // wire for its own byte time, and an echo comes back meanwhile.
      const auto start = Clock::now();
      if (echo) WritePaced(fd, request, start, byte_us);
      const auto reply_start = start + std::chrono::microseconds(long(request.size() * byte_us));
      std::this_thread::sleep_until(reply_start);
      WritePaced(fd, e.reply, reply_start, byte_us);
    });
    Link link;
    link.OpenSerialLink(pty.path, baud);
    link.SetReplyTimeout(3000);
    const int rounds = baud >= 38400 ? 60 : 30;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      if (Transact(link, e) != 0) std::printf("transaction failed\n");
      const double us = Micros(Clock::now() - t0).count();
      const double wire = (EncodeRequest(RequestOf(e)).size() + e.reply.size()) * byte_us;
      ratios.push_back(us / wire);
    }
    const Stats s = Summarise(ratios);
    std::printf("line %5d baud %-7s %-10s time/wire median %.3f p99 %.3f\n", baud,
                echo ? "echo" : "no-echo", e.name, s.median, s.p99);
  }
}

void BenchSilent() {
  for (const auto* kind : {"pty", "tcp"}) {
    std::vector<double> ratios;
    const int timeout = 500;
    for (int i = 0; i < 6; ++i) {
      Link link;
      PtyPair pty;
      int lfd = -1, sfd = -1;
      TcpClient client;
      if (std::string(kind) == "pty") {
        link.OpenSerialLink(pty.path, 9600);
        link.SetReplyTimeout(timeout);
      } else {
        sockaddr_in a{};
        lfd = ListenLoopback(a);
        client.host = "127.0.0.1";
        client.port = ntohs(a.sin_port);
        client.Open();
        sfd = ::accept(lfd, nullptr, nullptr);
        client.WaitConnected(1000);
        link.UseTcpLink(client, timeout);
      }
      const auto t0 = Clock::now();
      Transact(link, kExchanges[0]);
      ratios.push_back(Micros(Clock::now() - t0).count() / (timeout * 1000.0));
      if (sfd >= 0) ::close(sfd);
      if (lfd >= 0) ::close(lfd);
    }
    const Stats s = Summarise(ratios);
    std::printf("silent %-4s time/ReplyTimeout median %.4f max %.4f\n", kind, s.median,
                *std::max_element(ratios.begin(), ratios.end()));
  }
}

// Times each call the link makes on its transport, so that a loop's time
// can be split into the guard's wait (inside the write), the reads' own
// time-outs, what the reads ran past their deadlines, and the echoes.
class TimedTransport final : public Transport {
 public:
  explicit TimedTransport(Transport& inner) : inner_(inner) {}
  bool WriteFrame(const std::string& frame) override {
    const auto t0 = Clock::now();
    const bool ok = inner_.WriteFrame(frame);
    writes.push_back(Micros(Clock::now() - t0).count());
    return ok;
  }
  bool ReadFrame(std::string& reply, int timeout_ms) override {
    const auto t0 = Clock::now();
    const bool ok = inner_.ReadFrame(reply, timeout_ms);
    const double us = Micros(Clock::now() - t0).count();
    if (ok)
      echo_us += us;  // a silent peer's only frames are echoes
    else
      past_deadline_us += us - timeout_ms * 1000.0;
    return ok;
  }
  bool EchoesRequests() const override { return inner_.EchoesRequests(); }
  void BeginTransaction() override { inner_.BeginTransaction(); }
  bool Lost() const override { return inner_.Lost(); }

  std::vector<double> writes;  // microseconds each, the guard's wait included
  double echo_us = 0;
  double past_deadline_us = 0;

 private:
  Transport& inner_;
};

// One link over a pseudo-terminal (optionally echoing) or loopback TCP whose
// peer runs `answer` for each request; the link's transport is the one it
// selects itself, behind a TimedTransport.
struct LoopLine {
  PtyPair pty;
  int lfd = -1, sfd = -1;
  TcpClient client;
  SerialPort port;
  std::unique_ptr<Transport> inner;
  std::unique_ptr<TimedTransport> timed;
  Link link;
  std::unique_ptr<Peer> peer;
  LoopLine(const std::string& kind, int timeout,
           std::function<void(int, const std::string&)> answer) {
    if (kind != "tcp") {
      port.Open(pty.path, 9600);
      inner = std::make_unique<SerialTransport>(port);
      timed = std::make_unique<TimedTransport>(*inner);
      link.UseTransport(*timed, LinkKind::kSerial);
      peer = std::make_unique<Peer>(pty.master, std::move(answer));
    } else {
      sockaddr_in a{};
      lfd = ListenLoopback(a);
      client.host = "127.0.0.1";
      client.port = ntohs(a.sin_port);
      client.Open();
      sfd = ::accept(lfd, nullptr, nullptr);
      client.WaitConnected(1000);
      inner = std::make_unique<TcpTransport>(client);
      timed = std::make_unique<TimedTransport>(*inner);
      link.UseTransport(*timed, LinkKind::kTcp);
      peer = std::make_unique<Peer>(sfd, std::move(answer));
    }
    link.SetReplyTimeout(timeout);
  }
  ~LoopLine() {
    peer.reset();
    if (sfd >= 0) ::close(sfd);
    if (lfd >= 0) ::close(lfd);
  }
};

void BenchSilentLoop() {
  constexpr int kExchangesInLoop = 20;
  const int timeout = 200;
  // The first failure still waits one guard window before the second
  // request; every later one skips it.
  const double floor = (kExchangesInLoop + 1.0) / kExchangesInLoop;
  for (const std::string kind : {"pty", "pty-echo", "tcp"}) {
    const bool echo = kind == "pty-echo";
    LoopLine line(kind, timeout, [echo](int fd, const std::string& request) {
      if (echo) WriteAll(fd, request);
    });
    const auto t0 = Clock::now();
    int taken = 0;
    for (int i = 0; i < kExchangesInLoop; ++i) taken += Transact(line.link, kExchanges[0]) == 0;
    const double total_us = Micros(Clock::now() - t0).count();
    const double ratio = total_us / (kExchangesInLoop * timeout * 1000.0);
    std::printf(
        "silent loop %-8s %d exchanges: time/(%d x ReplyTimeout) %.4f (goal <= 1.05, floor "
        "%.4f)%s\n",
        kind.c_str(), kExchangesInLoop, kExchangesInLoop, ratio, floor,
        taken ? " REPLY FROM A SILENT PEER" : "");
    // Where the time above the floor went, per exchange.
    const TimedTransport& t = *line.timed;
    const double guard_us = *std::max_element(t.writes.begin(), t.writes.end());
    double writes_us = -guard_us;
    for (double w : t.writes) writes_us += w;
    const double link_us = total_us - (kExchangesInLoop * timeout * 1000.0 + t.past_deadline_us +
                                       t.echo_us + guard_us + writes_us);
    std::printf(
        "            %-8s over the floor, per exchange: guard window %+.0f us (once), "
        "writes %.0f us, reads past their deadline %.0f us, echo %.0f us, link %.0f us\n",
        "", (guard_us - timeout * 1000.0) / kExchangesInLoop, writes_us / kExchangesInLoop,
        t.past_deadline_us / kExchangesInLoop, t.echo_us / kExchangesInLoop,
        link_us / kExchangesInLoop);
  }
  for (const std::string kind : {"pty", "tcp"}) {
    // Every reply comes 1.5 time-outs after its request.
    LoopLine line(kind, timeout, [timeout](int fd, const std::string&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 3 / 2));
      WriteAll(fd, kExchanges[0].reply);
    });
    int taken = 0;
    for (int i = 0; i < kExchangesInLoop; ++i) taken += Transact(line.link, kExchanges[0]) == 0;
    std::printf("late peer   %-8s %d exchanges, each reply 1.5 time-outs late: %d taken (goal 0)\n",
                kind.c_str(), kExchangesInLoop, taken);
  }
}

}  // namespace

// --silent: the silent-peer figures only (for repeated runs on a shared machine).
int main(int argc, char** argv) {
  const bool silent_only = argc > 1 && std::string(argv[1]) == "--silent";
  if (!silent_only) {
    std::printf("== immediate peer, %d rounds each\n", kRounds);
    BenchTcp();
    BenchPty();
    std::printf("== paced line\n");
    for (int baud : {9600, 38400})
      for (bool echo : {false, true}) BenchPacedLine(baud, echo);
  }
  std::printf("== silent peer\n");
  BenchSilent();
  BenchSilentLoop();
  return 0;
}
