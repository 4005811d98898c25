/*
 * Walks each chosen line setting and address with a clock read and records the controllers that
 * reply. RunBusScan derives the waiting times from the baud rate, hands each request to Probe, and
 * follows a new find with ProbeVersion before FindLine words it for the host. The finds made so
 * far also steer the scan: they suppress duplicates, and the slowest of them lengthens the wait at
 * later addresses.
 */
#include "jobs/line/bus_scan.h"

#include <algorithm>

#include "commands/payload.h"

namespace rt8100::jobs {

bool ProbeVersion(ProbeLine& line, ControllerAddress address, int timeout_ms, std::string& text,
                  int& rtn) {
  const ProbeResult r = Probe(line, ProbeRequest(address, kCid2Read, {0xF2, 0xEF}), timeout_ms);
  // -1 stands for no usable reply at all, which tells it from a controller's own refusal code.
  // `text` is left as it was unless the code is 0.
  rtn = r.kind == ProbeResult::Kind::kReply ? r.rtn : -1;
  if (rtn != 0) return false;
  text = detail::ReplyCharacters(r.info);
  return true;
}

std::string FindLine(const ScanFind& f, bool serial) {
  std::string line = "found: ";
  if (serial) line += SettingText(f.baud, f.parity) + ", ";
  line += "group " + std::to_string(f.address.group) + ", ID " + std::to_string(f.address.id);
  line += f.has_version ? ": " + f.version : " (no version command)";
  return line;
}

std::vector<ScanFind> RunBusScan(ProbeLine& line, const ScanOptions& o, JobHost& host) {
  std::vector<ScanFind> finds;
  // Without a serial line there are no settings to try: one-entry lists make both outer loops run
  // once, with the same 0 and kNone that a find on TCP records.
  const std::vector<int> no_baud{0};
  const std::vector<Parity> no_parity{Parity::kNone};
  const auto& bauds = line.serial() ? o.bauds : no_baud;
  const auto& parities = line.serial() ? o.parities : no_parity;
  const long addresses =
      static_cast<long>(o.group_last - o.group_first + 1) * (o.id_last - o.id_first + 1);
  // By default 254 addresses at 4 baud rates and 1 parity make 1016 steps.
  const long total = addresses * static_cast<long>(bauds.size() * parities.size());
  long done = 0;
  int slowest_turnaround = 0;  // of the controllers found, from their first reply
  // The setting is part of the match, so a controller answering at two settings is listed once for
  // each.
  auto known = [&](int baud, Parity parity, ControllerAddress a) {
    return std::any_of(finds.begin(), finds.end(), [&](const ScanFind& f) {
      return f.baud == baud && f.parity == parity && f.address.group == a.group &&
             f.address.id == a.id;
    });
  };
  for (int baud : bauds) {
    for (Parity parity : parities) {
      if (line.serial() && !line.SetSetting(baud, parity)) {
        host.AddLine("cannot set " + SettingText(baud, parity) + "; skipped");
        // A skipped setting's addresses count as done, so the progress can still reach its
        // maximum.
        done += addresses;
        continue;
      }
      const int given = o.link.timeout_ms.value_or(0);
      const int timeout = given > 0 ? given : WireTimeoutMs(line.serial() ? baud : 0);
      const int request_ms = WireMs(static_cast<int>(ClockReadRequest({0, 1}).size()),
                                    line.serial() ? baud : 0, parity);
      for (int g = o.group_first; g <= o.group_last; ++g) {
        for (int id = o.id_first; id <= o.id_last; ++id) {
          if (!host.Running()) return finds;
          host.ProcessEvents();
          ProbeWindow window;
          if (line.serial()) {
            // At 9600 baud without parity the 24-character request takes 25 ms. With a slowest
            // turnaround of 30 ms the wait becomes max(50, 90) = 90 ms, and the first byte is due
            // within 115 ms of the write.
            const int turnaround = std::max(o.turnaround_ms, 3 * slowest_turnaround);
            window.first_byte_ms = request_ms + turnaround;
            window.turnaround_ms = turnaround;
          }
          const ProbeResult r = Probe(line, ClockReadRequest({g, id}), timeout, window);
          ++done;
          host.SetProgress(static_cast<int>(done * host.ProgressMax() / std::max(1L, total)));
          if (r.kind == ProbeResult::Kind::kLineGone) {
            host.AddLine("the line failed; scan ended");
            return finds;
          }
          // Any valid reply proves a controller at the address it names,
          // whether it answered this request or a late one.
          if (r.kind != ProbeResult::Kind::kReply || known(baud, parity, r.from)) continue;
          // A reply that answered this request tells how long its controller
          // takes to begin; a late one credited to its own address does not.
          if (r.first_byte_ms >= 0 && r.from.group == g && r.from.id == id) {
            // first_byte_ms counts from the write, so the request's own wire time comes off: 55 ms
            // less 25 ms gives a turnaround of 30 ms.
            slowest_turnaround = std::max(slowest_turnaround, r.first_byte_ms - request_ms);
          }
          ScanFind f;
          f.baud = line.serial() ? baud : 0;
          f.parity = line.serial() ? parity : Parity::kNone;
          f.address = r.from;
          int rtn = 0;
          // The default time-out is sized for the clock read's frames, so the version read gets at
          // least 300 ms. A controller that does not answer it is still kept as a find.
          f.has_version = ProbeVersion(line, r.from, std::max(timeout, 300), f.version, rtn);
          finds.push_back(f);
          host.AddLine(FindLine(f, line.serial()));
        }
      }
    }
  }
  return finds;
}

}  // namespace rt8100::jobs
