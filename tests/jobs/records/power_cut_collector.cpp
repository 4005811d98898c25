// The collector the power-cut test traces: the program's own collection
// (the opener, its journal, state file and SQLite store, the job) over a
// socket whose far end is the test's simulated controller, in small batches
// so that one short run passes many flushes.
//
//   power_cut_collector FD JOURNAL STORE BATCH COUNT
//
// COUNT 0 collects until the controller holds no unread record. Exit 0 when
// every record was kept, 3 when the collection cannot be opened, 4 when a
// record was not kept.
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "jobs/job_host.h"
#include "jobs/records/collection_opener.h"
#include "link/link.h"
#include "link/transport.h"

namespace {

class SocketTransport final : public rt8100::Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  bool WriteFrame(const std::string& frame) override {
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  bool ReadFrame(std::string& reply, int timeout_ms) override {
    reply.clear();
    char c = 0;
    pollfd pfd{fd_, POLLIN, 0};
    while (::poll(&pfd, 1, timeout_ms) == 1 && ::recv(fd_, &c, 1, 0) == 1) {
      reply += c;
      if (c == '\r') return true;
    }
    return false;
  }
  bool EchoesRequests() const override { return false; }

 private:
  int fd_;
};

class QuietHost final : public rt8100::jobs::JobHost {
 public:
  void AddLine(const std::string&) override {}
  bool Running() const override { return true; }
  rt8100::ControllerAddress Address() const override { return {0, 1}; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace rt8100;
  if (argc != 6) {
    std::cerr << "usage: power_cut_collector FD JOURNAL STORE BATCH COUNT\n";
    return 2;
  }
  SocketTransport transport(std::atoi(argv[1]));
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  link.SetReplyTimeout(2000);
  jobs::CollectionPlan plan;
  plan.address = {0, 1};
  plan.journal_path = argv[2];
  plan.store = std::string(argv[3]);
  jobs::Collection collection;
  jobs::CollectionStep step = jobs::CollectionStep::kNone;
  std::string error;
  if (!collection.Open(plan, step, error)) {
    std::cerr << "power_cut_collector: " << error << '\n';
    return 3;
  }
  QuietHost host;
  jobs::CollectOptions options;
  options.count = std::atol(argv[5]);
  options.until_empty = options.count == 0;
  options.batch_records = std::atoi(argv[4]);
  options.fast_failure_ms = 0;
  const jobs::CollectTally tally = collection.Run(link, host, options);
  if (tally.journal_failed) std::cerr << "power_cut_collector: " << tally.sink_error << '\n';
  return tally.journal_failed || tally.lost > 0 || tally.at_risk > 0 ? 4 : 0;
}
