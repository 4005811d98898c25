/*
 * Runs one job, or one caller's routine, over the controllers of a site with a thread per line,
 * and can narrow the site to a selection beforehand. RunSite and RunSiteRoutine fill a SiteContext
 * and hand it to a Runner, whose workers each name the output files, open the line, take its
 * controllers in turn and announce the closing. What a job returns is turned into a row, counted
 * in the summary and passed to the observer. The summary and the observer are shared between the
 * workers under one mutex; the open line belongs to its worker alone.
 */
#include "jobs/site/site_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "jobs/line/line_probe.h"
#include "jobs/site/file_host.h"
#include "jobs/site/site_adapters.h"
#include "link/link_open.h"
#include "link/tcp_client.h"

namespace rt8100::jobs {

namespace fs = std::filesystem;

SiteObserver::~SiteObserver() = default;

namespace {

// Serves a single run: the summary starts at zero and is not reset, so a second Run would add to
// the counts of the first. The site, context and observer are held by reference and must outlive
// the run.
class Runner {
 public:
  Runner(const Site& site, SiteContext& context, SiteObserver& observer)
      : site_(site), context_(context), observer_(observer) {}

  // The workers hold references into site_.lines, so the site must stay unchanged until the joins.
  // After them no thread can touch summary_, which is why it is read without the lock.
  SiteSummary Run() {
    std::vector<std::thread> workers;
    for (const SiteLine& line : site_.lines) {
      workers.emplace_back([this, &line] { Line(line); });
    }
    for (std::thread& t : workers) t.join();
    return summary_;
  }

 private:
  // The count and the RowDone call share one lock, so rows from different lines reach the observer
  // one after another.
  void Report(SiteRow row) {
    std::lock_guard lock(mutex_);
    switch (row.result) {
      case SiteResult::kOk:
        ++summary_.ok;
        break;
      case SiteResult::kFailed:
        ++summary_.failed;
        break;
      case SiteResult::kNotReached:
        ++summary_.not_reached;
        break;
      case SiteResult::kStopped:
        ++summary_.stopped;
        break;
    }
    observer_.RowDone(row);
  }

  void Started(const SiteLine& line, int position) {
    std::lock_guard lock(mutex_);
    observer_.ControllerStarted(line.name, position, static_cast<int>(line.controllers.size()));
  }

  // Either pointer may be null: the port on a TCP line, the link in a doctor run. One lock covers
  // both calls, so no other worker's event falls between a port's and its link's.
  void PortEvent(const SerialPort* port, const std::string& line, Link* link, bool opened) {
    std::lock_guard lock(mutex_);
    if (port != nullptr) {
      if (opened)
        observer_.PortOpened(*port);
      else
        observer_.PortClosing(*port);
    }
    if (link != nullptr) {
      if (opened)
        observer_.LinkOpened(line, *link);
      else
        observer_.LinkClosing(line, *link);
    }
  }

  // The result is left at its default, kNotReached, which NotReached reports as it stands; the
  // other callers set it.
  SiteRow RowOf(const SiteLine& line, const SiteController& c) {
    SiteRow row;
    row.line = line.name;
    row.controller = ControllerLabel(c);
    row.address = c.address;
    return row;
  }

  // Each controller's output file; a second name that comes out the same
  // once made safe gets its address added.
  std::vector<std::string> OutputBases(const SiteLine& line) {
    std::vector<std::string> bases;
    std::set<std::string> used;
    const fs::path dir = fs::path(context_.out_dir) / SafeFileName(line.name);
    for (const SiteController& c : line.controllers) {
      std::string name = SafeFileName(ControllerLabel(c));
      if (!used.insert(name).second) {
        name += "-" + AddressLabel(c.address);
        used.insert(name);
      }
      // One entry per controller in the line's order: Line looks both up by the same index.
      bases.push_back((dir / name).string());
    }
    return bases;
  }

  // Gives the same reason to each controller from position `from` on, with no time spent and no
  // output file on the row.
  void FailAll(const SiteLine& line, std::size_t from, const std::string& why) {
    for (std::size_t i = from; i < line.controllers.size(); ++i) {
      SiteRow row = RowOf(line, line.controllers[i]);
      row.result = SiteResult::kFailed;
      row.failure = SiteFailure::kUnreachable;
      row.done = why;
      Report(row);
    }
  }

  // Opens the line as the job needs it: a probe line for the doctor, a link
  // for everything else. Empty on success, else why.
  struct OpenLine {
    Link link;
    TcpClient client;
    SerialProbeLine serial_probe;
    std::unique_ptr<TcpProbeLine> tcp_probe;
    // Set once a doctor's line is open, otherwise null. Line and One tell a probe run from a link
    // run by it.
    ProbeLine* probe = nullptr;
    // Points into serial_probe or link of this same struct, so the struct must not be moved while
    // the port is in use. Null on TCP.
    const SerialPort* port = nullptr;
  };

  std::string Open(const SiteLine& line, OpenLine& open) {
    const LinkSettings& s = line.link;
    const bool tcp = s.kind == LinkKind::kTcp;
    if (context_.job.kind == SiteJobKind::kDoctor) {
      if (tcp) {
        open.client.host = s.host;
        open.client.port = s.tcp_port;
        // The wait is the reply timeout but at least a second: 300 ms becomes 1000, 2500 stays
        // 2500.
        if (!open.client.Open() || !open.client.WaitConnected(std::max(s.ReplyTimeoutMs(), 1000))) {
          return "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port);
        }
        open.tcp_probe = std::make_unique<TcpProbeLine>(open.client);
        open.probe = open.tcp_probe.get();
        return {};
      }
      if (!open.serial_probe.Open(s.serial_port, s.baud, s.parity)) {
        return "cannot open " + s.serial_port + ": " + open.serial_probe.why();
      }
      open.probe = &open.serial_probe;
      open.port = &open.serial_probe.port();
      return {};
    }
    std::string why;
    if (tcp) {
      why = "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port);
      // The handler writes to a local of this call, so it is taken off below before Open returns.
      // A code of 0 adds no system text, and without any event the plain message set above stands.
      open.client.on_error = [&why, &s](SocketErrorKind, int code) {
        why = "cannot connect to " + s.host + ":" + std::to_string(s.tcp_port) +
              (code != 0 ? std::string(": ") + std::strerror(code) : "");
      };
    }
    const LinkOpenOutcome opened = OpenLink(open.link, open.client, s);
    // Lets the client deliver the error of a failed connect to on_error while the handler is still
    // in place, so the row can carry the system's reason.
    if (tcp && !opened.ok()) open.client.ProcessEvents(0);
    open.client.on_error = nullptr;
    // Set even if the opening as a whole failed, as when the parity is refused with the port
    // already open: Line closes the port by this pointer.
    if (!tcp && open.link.serial_port().IsOpen()) open.port = &open.link.serial_port();
    switch (opened.error) {
      case LinkOpenError::kNone:
        return {};
      case LinkOpenError::kTcpStart:
      case LinkOpenError::kTcpConnect:
        return why;
      case LinkOpenError::kSerialOpen: {
        const std::string& held = open.link.serial_port().error();
        return "cannot open " + s.serial_port + ": " +
               (!held.empty() ? held : std::strerror(opened.system_error));
      }
      case LinkOpenError::kSerialParity:
        return "cannot set the parity of " + s.serial_port;
    }
    return "cannot open the line";
  }

  void Line(const SiteLine& line) {
    const std::vector<std::string> bases = OutputBases(line);
    std::error_code ec;
    if (!context_.out_dir.empty()) {
      // The error is not acted on here. A folder that could not be made shows as "cannot write" on
      // each controller's row, when One fails to open its file.
      fs::create_directories(fs::path(context_.out_dir) / SafeFileName(line.name), ec);
    }
    // Asked before opening, so a stopped run does not sit through a connection wait.
    if (context_.stop()) {
      NotReached(line, 0);
      return;
    }
    OpenLine open;
    if (const std::string why = Open(line, open); !why.empty()) {
      if (open.port != nullptr) open.link.CloseSerialLink();
      FailAll(line, 0, why);
      return;
    }
    Link* link = open.probe == nullptr ? &open.link : nullptr;
    PortEvent(open.port, line.name, link, true);
    for (std::size_t i = 0; i < line.controllers.size(); ++i) {
      if (context_.stop()) {
        NotReached(line, i);
        break;
      }
      Started(line, static_cast<int>(i));
      Report(One(open, line, line.controllers[i], bases[i]));
    }
    // Announced while the port and link are still open, since the observer may hold either. A stop
    // leaves the loop by break, not return, so this event still pairs with the opening one.
    PortEvent(open.port, line.name, link, false);
    if (line.link.kind == LinkKind::kTcp) open.client.Close();
  }

  void NotReached(const SiteLine& line, std::size_t from) {
    for (std::size_t i = from; i < line.controllers.size(); ++i) {
      Report(RowOf(line, line.controllers[i]));
    }
  }

  // Runs the job for one controller and settles its row. Later findings override earlier ones:
  // first the job's own outcome, then the host's reason for ending it, then the unreachable test,
  // and last a failed write to the output file.
  SiteRow One(OpenLine& open, const SiteLine& line, const SiteController& c,
              const std::string& base) {
    SiteRow row = RowOf(line, c);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string path = base + ".txt";
    // Without a folder the lines go nowhere: an unopened stream takes none.
    const bool files = !context_.out_dir.empty();
    // A job's lines may list users with their PINs (read-all, the grant
    // jobs): the file is private to the operator, as the grant files are.
    if (files) {
      // An ofstream cannot be given a mode, so the file is created here first and opened again
      // below. A failure is left for that second open to report.
      if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
      }
    }
    std::ofstream out;
    if (files) out.open(path, std::ios::binary | std::ios::trunc);
    SiteOutcome outcome;
    if (files && !out) {
      outcome = {false, "cannot write " + path, SiteFailure::kFile};
    } else {
      if (files) row.output = path;
      FileHost host(out, c.address, context_.stop, open.probe != nullptr ? nullptr : &open.link,
                    context_.job.give_up_after);
      // The probe is tested first, so a job of the doctor kind runs the doctor even when a routine
      // is set.
      outcome = open.probe != nullptr ? RunSiteDoctor(*open.probe, host, line, c.address)
                : context_.routine != nullptr
                    ? (*context_.routine)(open.link, host, line, c)
                    : RunSiteJob(open.link, host, context_, line, c, base);
      // The row names why the host ended the job after what the job got
      // done before it ("82 records collected; then the serial line failed").
      if (!host.ended().empty()) {
        // The job's own "stopped" is the host's doing: the reason replaces it.
        std::string done = outcome.done;
        // "12 read; stopped before the last" is cut to "12 read" and then gets "; then ", the
        // host's reason and "; job ended". A bare "stopped before its end" is cut to nothing, and
        // the reason stands alone.
        for (const std::string_view own : {"stopped before its end", "; stopped before the last"}) {
          if (done.size() >= own.size() &&
              done.compare(done.size() - own.size(), own.size(), own) == 0) {
            done.resize(done.size() - own.size());
          }
        }
        outcome = {false,
                   (done.empty() ? std::string() : done + "; then ") + host.ended() + "; job ended",
                   SiteFailure::kUnreachable};
      }
      // A job that failed on an exchange that brought nothing back did not
      // reach its controller, whatever it made of that.
      if (!outcome.ok && outcome.failure == SiteFailure::kFailed && open.probe == nullptr &&
          (open.link.line_lost() || open.link.exchanges_without_reply() > 0)) {
        // Only the general kFailed is changed, so a more specific kind stays. The doctor is left
        // out because it does not work through open.link.
        outcome.failure = SiteFailure::kUnreachable;
      }
      if (files) {
        // Buffered lines may meet a full disk only when they are flushed, so the stream is tested
        // after it; a failure here turns even a good outcome into a failed one.
        out.flush();
        if (!out) outcome = {false, "cannot write " + path, SiteFailure::kFile};
      }
    }
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A stop is the operator's, not the controller's failure.
    row.result = outcome.ok                                  ? SiteResult::kOk
                 : context_.stop() && !open.link.line_lost() ? SiteResult::kStopped
                                                             : SiteResult::kFailed;
    row.failure = outcome.failure;
    row.done = outcome.done;
    return row;
  }

  const Site& site_;
  // Shared by the workers. Its stop function is called without the mutex, so it must bear calls
  // from several threads at once.
  SiteContext& context_;
  SiteObserver& observer_;
  std::mutex mutex_;
  SiteSummary summary_;
};

}  // namespace
// Keeps a controller when both its line and its label are wanted. Matches are noted separately for
// the two lists: with `only` naming A on line L1 and `lines` naming L2, both names are found,
// nothing is kept, and the error is "no controller is selected" rather than an unknown name.
bool SelectSite(const Site& site, const SiteSelection& selection, Site& selected,
                std::string& error) {
  // Cleared before the site is read, so `selected` must not be the same object as `site`.
  selected = {};
  selected.name = site.name;
  selected.defaults = site.defaults;
  std::set<std::string> lines_seen, only_seen;
  for (const SiteLine& line : site.lines) {
    const bool line_wanted = selection.lines.empty() ||
                             std::find(selection.lines.begin(), selection.lines.end(), line.name) !=
                                 selection.lines.end();
    if (line_wanted) lines_seen.insert(line.name);
    SiteLine kept = line;
    kept.controllers.clear();
    for (const SiteController& c : line.controllers) {
      // By what the rows call it: a named controller by its name only, so
      // that "0-2" cannot also pick a named one at that address.
      const std::string label = ControllerLabel(c);
      bool wanted = selection.only.empty();
      for (const std::string& n : selection.only) {
        if (n == label) {
          wanted = true;
          only_seen.insert(n);
        }
      }
      if (wanted && line_wanted) kept.controllers.push_back(c);
    }
    if (!kept.controllers.empty()) selected.lines.push_back(std::move(kept));
  }
  for (const std::string& n : selection.lines) {
    if (lines_seen.count(n) == 0) {
      error = "no line named \"" + n + "\"";
      return false;
    }
  }
  for (const std::string& n : selection.only) {
    if (only_seen.count(n) == 0) {
      error = "no controller named \"" + n + "\"";
      return false;
    }
  }
  if (selected.lines.empty()) {
    error = "no controller is selected";
    return false;
  }
  return true;
}

SiteSummary RunSite(const Site& site, const SiteJob& job, const std::string& out_dir,
                    SiteObserver& observer, const std::function<bool()>& stop_requested) {
  SiteContext context{job, out_dir, stop_requested, {}, site.name};
  // Counts the lines an address occurs on, not its controllers: the set per line folds repeats.
  // Address 0-2 on two lines counts 2 and is shared; twice on one line it counts 1 and is not.
  std::map<std::pair<int, int>, int> lines_at;
  for (const SiteLine& line : site.lines) {
    std::set<std::pair<int, int>> here;
    for (const SiteController& c : line.controllers) here.insert({c.address.group, c.address.id});
    for (const auto& a : here) ++lines_at[a];
  }
  for (const auto& [a, n] : lines_at) {
    if (n > 1) context.shared_addresses.insert(a);
  }
  return Runner(site, context, observer).Run();
}

// The context holds only a pointer to the routine, which is enough because Run returns after the
// last worker. The job's kind still steers the opening: with kDoctor the routine would not be
// called. The shared addresses are not worked out here.
SiteSummary RunSiteRoutine(const Site& site, const SiteRoutine& routine, const SiteJob& job,
                           const std::string& out_dir, SiteObserver& observer,
                           const std::function<bool()>& stop_requested) {
  SiteContext context{job, out_dir, stop_requested, {}, site.name};
  context.routine = &routine;
  return Runner(site, context, observer).Run();
}

}  // namespace rt8100::jobs
