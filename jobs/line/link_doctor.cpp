/*
 * Probes a controller's line and turns what comes back into one verdict with a next step.
 * RunLinkDoctor opens the line the settings name and hands it to DiagnoseLine, which runs a
 * Doctor. One clock read at the given setting and address comes first; its result decides whether
 * further reads, a sweep of other settings or a sweep of other IDs follows. A sweep that gets a
 * reply supplies the report, otherwise the first result keeps its own verdict. Findings are stored
 * as data beside their English words, so DoctorTextChinese can word them again.
 */
#include "jobs/line/link_doctor.h"

#include <algorithm>
#include <optional>

#include "jobs/line/bus_scan.h"

namespace rt8100::jobs {

namespace {

// The rates SweepSettings tries with each parity. A given rate outside this list is still probed,
// by the first clock read in Run.
constexpr int kBauds[] = {4800, 9600, 19200, 38400};

std::string AddressText(ControllerAddress a) {
  return "group " + std::to_string(a.group) + " ID " + std::to_string(a.id);
}

// Words for the log lines only; verdicts are chosen from the kind itself.
const char* KindText(const ProbeResult& r) {
  switch (r.kind) {
    case ProbeResult::Kind::kLineGone:
      return "the line failed";
    case ProbeResult::Kind::kSilent:
      return "nothing came back";
    case ProbeResult::Kind::kEchoOnly:
      return "only our own request came back";
    case ProbeResult::Kind::kBytesNoFrame:
      return r.echo ? "our request came back, then bytes that make no frame"
                    : "bytes came back that make no frame";
    case ProbeResult::Kind::kBadFrame:
      return "a frame came back that fails its checks";
    case ProbeResult::Kind::kReply:
      return "a reply came back";
  }
  return "";
}

// Fills only the verdict and its English words. The other fields keep their defaults (baud 0, rtn
// -1), so a caller whose verdict needs them must set them afterwards, because DoctorTextChinese
// reads those fields and not the text.
DoctorReport Report(Verdict v, std::string text, std::string next) {
  DoctorReport r;
  r.verdict = v;
  r.text = std::move(text);
  r.next_step = std::move(next);
  return r;
}

// Holds references only, so the line, the settings and the host must outlive it. DiagnoseLine uses
// it as a temporary for a single Run.
class Doctor {
 public:
  Doctor(ProbeLine& line, const DoctorSettings& s, JobHost& host)
      : line_(line), s_(s), host_(host) {}

  // Each kind of first result has its own route, and the first sweep that returns a report ends
  // the run. The fallback verdicts describe the first probe, not the probes of the sweeps.
  DoctorReport Run() {
    const std::string where = line_.serial() ? SettingText(s_.link.baud, s_.link.parity) : "TCP";
    const ProbeResult first = ProbeClock(s_.address, s_.ProbeTimeoutMs(), where);
    switch (first.kind) {
      case ProbeResult::Kind::kLineGone:
        return Report(Verdict::kLineLost, "the line failed during the first probe",
                      line_.serial() ? "check that the adapter is still plugged in"
                                     : "the far end closed the connection: check that nothing "
                                       "else holds the controller's TCP port");
      case ProbeResult::Kind::kReply:
        // The controller's address is taken from its reply, so a controller that answers a request
        // sent to another address is reported under its own.
        if (SameAddress(first.from, s_.address)) return Answers(first);
        return OtherAddress(first.from, "it answers our request under its own address");
      case ProbeResult::Kind::kBadFrame:
      case ProbeResult::Kind::kBytesNoFrame: {
        // Bytes that make no valid frame can come from a wrong baud rate or parity, so the other
        // settings are tried before noise or wiring is named. TCP has no such setting to vary and
        // goes straight to its verdict. The IDs are not swept here.
        if (line_.serial()) {
          if (auto found = SweepSettings()) return *found;
        }
        if (first.kind == ProbeResult::Kind::kBadFrame) {
          return Report(Verdict::kBadFrames,
                        "frames come back but fail their checks (checksum or length) at every "
                        "setting tried",
                        line_.serial()
                            ? "noise on the line: check the cable's screen and earth, the "
                              "termination of the RS-485 pair, and the parity"
                            : "the far end garbles frames: check the converter between the "
                              "network and the controller");
        }
        return Report(Verdict::kNoFrame,
                      line_.serial()
                          ? "bytes come back but never a frame, at every baud rate and parity"
                          : "bytes come back but never a frame",
                      line_.serial() ? "check A and B of the RS-485 pair (swapped wires give "
                                       "garbled bytes) and the converter's own setting"
                                     : "this endpoint does not speak the controller's frames: "
                                       "check the host and port, and the converter's "
                                       "serial setting");
      }
      case ProbeResult::Kind::kEchoOnly: {
        // An echo does not end the search, since the address asked may simply be the wrong one;
        // the other IDs are tried, but no other settings.
        if (auto found = SweepAddresses()) return *found;
        return Report(Verdict::kEchoOnly,
                      "only our own request comes back: an echoing converter, and no "
                      "controller answers at any ID of group " +
                          std::to_string(s_.address.group),
                      "check the controller's network group and ID (rt8100ctl scan), its power, "
                      "and A and B of the RS-485 pair");
      }
      case ProbeResult::Kind::kSilent: {
        // Silence fits a wrong setting as well as a wrong address, so both are swept. Settings go
        // first, at the address given; the IDs are then tried at the setting given, which
        // SweepSettings puts back when it has finished without a reply.
        if (line_.serial()) {
          if (auto found = SweepSettings()) return *found;
        }
        if (auto found = SweepAddresses()) return *found;
        return Report(Verdict::kNothingBack, "nothing at all comes back",
                      line_.serial()
                          ? "check the controller's power, the wiring to it, and that this is "
                            "the port the converter is on"
                          : "check the controller's power and that this host and port lead to "
                            "it");
      }
    }
    // Every kind above returns, so this is reached only by a value outside the enum.
    return Report(Verdict::kNothingBack, "nothing at all comes back", "");
  }

 private:
  static bool SameAddress(ControllerAddress a, ControllerAddress b) {
    return a.group == b.group && a.id == b.id;
  }

  // One clock read with its result logged, whatever it was. No ProbeWindow is passed, so the
  // controller has the whole time-out to begin its reply. The sweeps call Probe directly instead
  // and log only replies; otherwise an address sweep could add over 250 lines.
  ProbeResult ProbeClock(ControllerAddress a, int timeout, const std::string& where) {
    const ProbeResult r = Probe(line_, ClockReadRequest(a), timeout);
    std::string line =
        "probe: clock read to " + AddressText(a) + " (" + where + "): " + KindText(r);
    if (r.kind == ProbeResult::Kind::kReply) {
      line += " from " + AddressText(r.from) + ", code " + std::to_string(r.rtn);
    }
    host_.AddLine(line);
    return r;
  }

  // Takes a clock reply from the address asked and looks further, because a controller may answer
  // one command and refuse another. A version read and a user count follow, but only when the
  // clock read itself returned 0.
  DoctorReport Answers(const ProbeResult& clock) {
    const std::string at =
        AddressText(s_.address) + (line_.serial()
                                       ? " answers at " + SettingText(s_.link.baud, s_.link.parity)
                                       : " answers over TCP");
    // Must come before the test for other codes, which would report a missing log-on as a plain
    // refusal and send the user to the manual.
    if (clock.rtn == kRtnNotLoggedOn) return NeedsLogOn(at);
    if (clock.rtn != 0) {
      DoctorReport r =
          Report(Verdict::kRefuses, at + ", but refuses the clock read" + ResultCodeText(clock.rtn),
                 "look the code up in the controller's manual");
      r.rtn = clock.rtn;
      return r;
    }
    std::string version;
    // Starts at -1, which matches neither of the return codes tested below, so only a code that
    // was really received can select their verdicts.
    int version_rtn = -1;
    const bool has_version =
        ProbeVersion(line_, s_.address, s_.ProbeTimeoutMs(), version, version_rtn);
    host_.AddLine("probe: version read: " +
                  (has_version ? version : "code " + std::to_string(version_rtn)));
    // A further command that may show the need for a log-on when the clock and version reads do
    // not. Apart from that one code its result is only logged: silence or another code here does
    // not change the verdict.
    const ProbeResult count =
        Probe(line_, ProbeRequest(s_.address, kCid2Read, {0xF2, 0xE5, 0x00}), s_.ProbeTimeoutMs());
    host_.AddLine("probe: user count: " + std::string(count.kind == ProbeResult::Kind::kReply
                                                          ? "code " + std::to_string(count.rtn)
                                                          : KindText(count)));
    // A code counts for the user count only when a reply came.
    if (version_rtn == kRtnNotLoggedOn ||
        (count.kind == ProbeResult::Kind::kReply && count.rtn == kRtnNotLoggedOn)) {
      return NeedsLogOn(at);
    }
    if (version_rtn == kRtnUnknownCommand) {
      return Report(Verdict::kNoVersionCommand,
                    at + "; its firmware does not know the version read (code 5)",
                    "nothing to mend: older firmware; commands it knows work");
    }
    // Also reached when the version read failed with some code other than the two above, or with
    // none. The clock read was answered, so the link works; the text then just ends without a
    // version.
    DoctorReport works =
        Report(Verdict::kWorks, at + (has_version ? ": " + version : std::string()),
               "nothing to mend: the link works");
    if (has_version) works.version = version;
    return works;
  }

  DoctorReport NeedsLogOn(const std::string& at) {
    return Report(Verdict::kNeedsLogOn, at + ", but refuses commands until a log-on (code 7)",
                  "log on with the system and keyboard passwords (rt8100ctl log-on SYSTEM "
                  "KEYBOARD, or the console's log-on button), then repeat the command");
  }

  // Shared by the first probe and the address sweep; how says which of them found the controller.
  DoctorReport OtherAddress(ControllerAddress found, const std::string& how) {
    DoctorReport r = Report(
        Verdict::kOtherAddress,
        "a controller answers as " + AddressText(found) + ", not as " + AddressText(s_.address) +
            " (" + how + ")",
        "use network group " + std::to_string(found.group) + " and ID " + std::to_string(found.id) +
            " (--group " + std::to_string(found.group) + " --id " + std::to_string(found.id) + ")");
    r.address = found;
    // Both callers got their reply at the given setting, so that is the setting reported with the
    // address.
    r.baud = s_.link.baud;
    r.parity = s_.link.parity;
    return r;
  }

  // Every other baud rate and parity, one clock read each; the line is left at
  // the setting that answered, or back at the one given.
  std::optional<DoctorReport> SweepSettings() {
    // Parity is the outer loop, so all four rates are tried at one parity before the next. An
    // empty result means no finding, and Run then goes on with its own route.
    host_.AddLine("trying the other baud rates and parities");
    for (Parity parity : kParities) {
      for (int baud : kBauds) {
        // The first probe has already covered this pair.
        if (baud == s_.link.baud && parity == s_.link.parity) continue;
        // Checked before each probe, so a stop takes effect after at most the probe in progress.
        if (!host_.Running()) return std::nullopt;
        host_.ProcessEvents();
        // A setting the port does not accept is passed over; a probe here would run at some other
        // setting and be reported under the wrong one.
        if (!line_.SetSetting(baud, parity)) continue;
        // The wait is worked out anew for each rate, because the same characters take twice as
        // long at 4800 as at 9600. A sweep time-out in the settings replaces this at every rate.
        const ProbeResult r =
            Probe(line_, ClockReadRequest(s_.address),
                  s_.sweep_timeout_ms > 0 ? s_.sweep_timeout_ms : WireTimeoutMs(baud) * 2);
        // Only a valid reply counts. Echoes, stray bytes and bad frames are to be expected at
        // wrong settings and prove nothing about this one.
        if (r.kind != ProbeResult::Kind::kReply) continue;
        host_.AddLine("probe: " + SettingText(baud, parity) + ": a reply from " +
                      AddressText(r.from));
        DoctorReport report =
            Report(Verdict::kOtherSetting,
                   "the controller answers at " + SettingText(baud, parity) + ", not at " +
                       SettingText(s_.link.baud, s_.link.parity),
                   "set the port to " + SettingText(baud, parity) + " (--baud " +
                       std::to_string(baud) + " --parity " + ParityName(parity) + ")");
        report.baud = baud;
        report.parity = parity;
        // The reply may name another address than the one asked. The verdict stays kOtherSetting,
        // and the address travels in the report.
        report.address = r.from;
        return report;
      }
    }
    // The address sweep that can follow probes at the given setting and does not set it itself, so
    // without this it would run at the last pair tried here.
    line_.SetSetting(s_.link.baud, s_.link.parity);
    host_.AddLine("no other setting gave a reply");
    return std::nullopt;
  }

  // The other IDs of the group at the given setting.
  std::optional<DoctorReport> SweepAddresses() {
    if (!s_.sweep_addresses) return std::nullopt;
    host_.AddLine("looking for a controller at the other IDs of group " +
                  std::to_string(s_.address.group));
    // Unlike the settings sweep this needs one wait for all IDs, since the setting stays the same.
    // TCP has no baud rate and passes 0.
    const int timeout = s_.sweep_timeout_ms > 0 ? s_.sweep_timeout_ms
                                                : WireTimeoutMs(line_.serial() ? s_.link.baud : 0);
    // Keeps the divisor of the progress below from being 0 and the IDs within 1 to 254: a last ID
    // of 0 becomes 1, and 300 becomes 254.
    const int last = std::clamp(s_.sweep_id_last, 1, 254);
    for (int id = 1; id <= last; ++id) {
      // Run has already asked this ID.
      if (id == s_.address.id) continue;
      if (!host_.Running()) return std::nullopt;
      host_.ProcessEvents();
      // Multiplied before dividing, because id / last alone is 0 in whole numbers until the end.
      // With last 254 and a maximum of 100, ID 127 shows 50.
      host_.SetProgress(id * host_.ProgressMax() / last);
      const ProbeResult r = Probe(line_, ClockReadRequest({s_.address.group, id}), timeout);
      // A lost line cannot answer for the remaining IDs, so the sweep ends instead of trying each
      // of them.
      if (r.kind == ProbeResult::Kind::kLineGone) return std::nullopt;
      if (r.kind != ProbeResult::Kind::kReply) continue;
      host_.AddLine("probe: a reply from " + AddressText(r.from));
      // Stops at the first controller found and reports the address in its reply, not the ID that
      // was asked.
      return OtherAddress(r.from, "found by trying the group's IDs");
    }
    host_.AddLine("no other ID of the group answered");
    return std::nullopt;
  }

  ProbeLine& line_;
  const DoctorSettings& s_;
  JobHost& host_;
};

// Each diagnosis must pass here once. DiagnoseLine does it for an open line, so RunLinkDoctor
// calls it only where opening failed; a second call would print the verdict twice.
void Conclude(JobHost& host, const DoctorReport& r) {
  host.AddLine("verdict: " + r.text);
  host.AddLine("next: " + r.next_step);
}

std::string AddressChinese(ControllerAddress a) {
  return "网络分组 " + std::to_string(a.group) + "、网络ID " + std::to_string(a.id);
}

std::string SettingChinese(int baud, Parity parity) {
  return "波特率 " + std::to_string(baud) + "、校验位 " + ParityChinese(parity);
}

}  // namespace

// Builds its text from the verdict and the data fields, never from text or next_step, so a change
// to the English wording has to be repeated here. The settings must be those the diagnosis ran
// with, since the address, host and port named come from them.
std::string DoctorTextChinese(const DoctorReport& r, const DoctorSettings& s) {
  // Any kind other than TCP counts as serial, the same split RunLinkDoctor makes when it opens the
  // line.
  const bool serial = s.link.kind != LinkKind::kTcp;
  const std::string at = "控制器（" + AddressChinese(s.address) + "）";
  std::string what;
  std::string next;
  switch (r.verdict) {
    case Verdict::kWorks:
      what = at + "应答正常" + (r.version.empty() ? "" : "：" + r.version);
      next = "无需处理：通讯正常";
      break;
    case Verdict::kNoVersionCommand:
      what = at + "应答正常，但其固件不支持读取版本（错误号:5）";
      next = "无需处理：旧版固件，它支持的命令都能使用";
      break;
    case Verdict::kNeedsLogOn:
      what = at + "有应答，但在权限确认之前拒绝命令（错误号:7）";
      next = "输入系统密码和键盘密码进行权限确认，然后重试该命令";
      break;
    case Verdict::kRefuses:
      what = at + "有应答，但拒绝读取时间" + ResultCodeText(r.rtn);
      next = "请在控制器手册中查找该错误号";
      break;
    case Verdict::kCannotOpen:
      // Leaves the outer switch here; the open_failure cases below apply to serial ports only.
      if (!serial) {
        what = "无法连接 " + s.link.host + ":" + std::to_string(s.link.tcp_port);
        next = "检查主机地址和端口，控制器或转换器的电源和网络，以及中间的防火墙";
        break;
      }
      what = "无法打开串口 " + s.link.serial_port + "：";
      switch (r.open_failure) {
        case OpenFailure::kMissing:
          what += "没有该串口";
          next = "检查串口号，以及转换器是否已插好";
          break;
        case OpenFailure::kBusy:
          what += "已被其他程序占用";
          next = "关闭占用它的程序（另一个控制台、rt8100ctl、终端程序）后重试";
          break;
        case OpenFailure::kPermission:
          what += "没有权限";
          next = "把用户加入该串口所属的组（通常是 dialout），然后重新登录";
          break;
        // For a failure without a case of its own the system's own words are shown, so open_reason
        // must be filled in.
        default:
          what += r.open_reason;
          next = "检查这是否是一个串口";
          break;
      }
      break;
    case Verdict::kLineLost:
      what = "探测期间通讯线路中断";
      next = serial ? "检查转换器是否仍然插好"
                    : "对方关闭了连接：检查是否有其他程序占用控制器的 TCP 端口";
      break;
    case Verdict::kNothingBack:
      what = "没有收到任何应答";
      next = serial ? "检查控制器的电源、接线，以及转换器是否接在这个串口上"
                    : "检查控制器的电源，以及主机地址和端口是否通向它";
      break;
    case Verdict::kEchoOnly:
      what = "只收到本机发出的命令（转换器回送），网络分组 " + std::to_string(s.address.group) +
             " 的所有网络ID都没有控制器应答";
      next = "检查控制器的网络分组和网络ID、电源，以及 RS-485 的 A、B 线";
      break;
    case Verdict::kOtherSetting:
      // The first setting is the one SweepSettings stored in the report, the second the one asked
      // for.
      what = "控制器在" + SettingChinese(r.baud, r.parity) + "下应答，而不是" +
             SettingChinese(s.link.baud, s.link.parity);
      next = "把波特率设为 " + std::to_string(r.baud) + "，校验位设为 " + ParityChinese(r.parity);
      break;
    case Verdict::kNoFrame:
      what = serial ? "收到字节，但在所有波特率和校验位下都不成帧" : "收到字节，但始终不成帧";
      next = serial ? "检查 RS-485 的 A、B 线是否接反，以及转换器自身的设置"
                    : "该地址不使用控制器的帧格式：检查主机地址和端口，以及转换器的串口设置";
      break;
    case Verdict::kBadFrames:
      what = "收到的帧校验不通过（累加和或长度）";
      next = serial ? "线路有干扰：检查电缆屏蔽和接地、RS-485 的终端电阻，以及校验位"
                    : "对端把帧弄错了：检查网络与控制器之间的转换器";
      break;
    case Verdict::kOtherAddress:
      what = "控制器以" + AddressChinese(r.address) + "应答，而不是" + AddressChinese(s.address);
      next = "把网络分组设为 " + std::to_string(r.address.group) + "，网络ID设为 " +
             std::to_string(r.address.id);
      break;
  }
  // There is no default case above, so a new verdict without its own case would give two headings
  // with nothing after them.
  return "结论：" + what + "\n\n建议：" + next;
}

// Scripts match these strings, so an existing name must stay as it is even if its enumerator is
// renamed.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kWorks:
      return "works";
    case Verdict::kNoVersionCommand:
      return "no-version-command";
    case Verdict::kNeedsLogOn:
      return "needs-log-on";
    case Verdict::kRefuses:
      return "refuses";
    case Verdict::kCannotOpen:
      return "cannot-open";
    case Verdict::kLineLost:
      return "line-lost";
    case Verdict::kNothingBack:
      return "nothing-back";
    case Verdict::kEchoOnly:
      return "echo-only";
    case Verdict::kOtherSetting:
      return "other-setting";
    case Verdict::kNoFrame:
      return "no-frame";
    case Verdict::kBadFrames:
      return "bad-frames";
    case Verdict::kOtherAddress:
      return "other-address";
  }
  return "?";
}

// The line must be open already and is not closed here. After kOtherSetting it stays at the
// setting that answered, not the one given.
DoctorReport DiagnoseLine(ProbeLine& line, const DoctorSettings& settings, JobHost& host) {
  DoctorReport r = Doctor(line, settings, host).Run();
  Conclude(host, r);
  return r;
}

// A failed opening is a verdict of its own and is concluded here without any probe being sent.
DoctorReport RunLinkDoctor(const DoctorSettings& s, JobHost& host) {
  if (s.link.kind == LinkKind::kTcp) {
    TcpClient client;
    client.host = s.link.host;
    client.port = s.link.tcp_port;
    // Connecting gets at least a second even when the probe time-out is shorter: 300 ms waits
    // 1000, 3000 ms waits 3000.
    if (!client.Open() || !client.WaitConnected(std::max(s.ProbeTimeoutMs(), 1000))) {
      DoctorReport r =
          Report(Verdict::kCannotOpen,
                 "cannot connect to " + s.link.host + ":" + std::to_string(s.link.tcp_port),
                 "check the host and port, that the controller or its converter is "
                 "powered and on the network, and that no firewall is in between");
      Conclude(host, r);
      return r;
    }
    // The probe line works over this client without owning it, so the client has to stay open
    // until the diagnosis has returned.
    TcpProbeLine line(client);
    DoctorReport r = DiagnoseLine(line, s, host);
    client.Close();
    return r;
  }
  SerialProbeLine line;
  if (!line.Open(s.link.serial_port, s.link.baud, s.link.parity)) {
    // Starts with the system's words, which stand for the default case; the known failures below
    // replace them with plainer ones.
    std::string what = "cannot open " + s.link.serial_port + ": " + line.why();
    std::string next;
    switch (line.failure()) {
      case OpenFailure::kMissing:
        what = "cannot open " + s.link.serial_port + ": no such port";
        next = "check the port name and that the adapter is plugged in";
        break;
      case OpenFailure::kBusy:
        what = "cannot open " + s.link.serial_port + ": another program holds it";
        next =
            "close the other program (another console, rt8100ctl, a terminal program) and "
            "try again";
        break;
      case OpenFailure::kPermission:
        what = "cannot open " + s.link.serial_port + ": permission denied";
        next = "add the user to the group that owns the port (often dialout) and log in again";
        break;
      default:
        next = "check that this is a serial port";
        break;
    }
    DoctorReport r = Report(Verdict::kCannotOpen, what, next);
    // DoctorTextChinese picks its wording from these two fields; without them it would take its
    // default case and show no reason.
    r.open_failure = line.failure();
    r.open_reason = line.why();
    Conclude(host, r);
    return r;
  }
  return DiagnoseLine(line, s, host);
}

}  // namespace rt8100::jobs
