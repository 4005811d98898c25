// A byte stream arriving at the simulator's line: frames cut out of it as the
// server does, checked, and answered by the controller model.
//
// Each frame is handed over twice: as it came, and with LENGTH and CHKSUM
// made to fit, so that mutated requests get past the frame checks and reach
// the command handlers. The stream goes to three lines whose controllers
// differ in the settings that change their answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "link/link.h"
#include "sim/controller.h"
#include "sim/frame.h"
#include "sim/line.h"

namespace {

using rt8100::ControllerAddress;
using rt8100::sim::Controller;
using rt8100::sim::ControllerLine;
using rt8100::sim::ControllerSettings;
using rt8100::sim::RequestFrameCutter;
using rt8100::sim::SimTime;

// What the server reads at a time varies; a fixed pattern of piece sizes
// tears frames across reads without making runs differ.
constexpr std::size_t kPieces[] = {4096, 1, 17, 3, 250, 64};

const std::vector<ControllerAddress> kAddresses = {{0, 1}, {3, 17}};

std::vector<ControllerSettings> Variants() {
  ControllerSettings plain;

  // Older firmware: short user layout, two-byte status, no version command,
  // user reads need a log-on that lapses; small stores so that full and
  // wrapped states come within a few requests.
  ControllerSettings old_fw;
  old_fw.user_layout = rt8100::sim::UserLayout::kShort;
  old_fw.status_form = rt8100::sim::StatusForm::kOld;
  old_fw.knows_version_command = false;
  old_fw.require_logon_for_user_reads = true;
  old_fw.logon_lapse = 3;
  old_fw.user_capacity = 3;
  old_fw.record_bottom = 10;
  old_fw.record_top = 16;

  ControllerSettings named;
  named.user_layout = rt8100::sim::UserLayout::kNamed;
  named.status_form = rt8100::sim::StatusForm::kNew;
  named.logon_lapse = 1;
  named.user_capacity = 1;
  named.record_bottom = 0;
  named.record_top = 1;
  named.version_text = "门禁控制器 RT8100";
  return {plain, old_fw, named};
}

// LENGTH and CHKSUM recomputed; frames too short to hold them, or with more
// INFO than LENGTH can describe, stay as they are.
std::string FittedFrame(const std::string& frame) {
  if (frame.size() < 18 || frame.size() - 18 > 4095) return frame;
  std::string f = frame;
  f.replace(9, 4, rt8100::LengthField(static_cast<int>(f.size() - 18)));
  const std::uint16_t sum = rt8100::FrameChecksum(std::string_view(f).substr(1, f.size() - 6));
  f.replace(f.size() - 5, 4, rt8100::HexByte(sum >> 8) + rt8100::HexByte(sum & 0xFF));
  return f;
}

void Answer(ControllerLine& line, const std::string& frame, SimTime now) {
  // Who the frame reaches, and whether it arrives without a log-on.
  const auto request = rt8100::sim::CheckRequestFrame(frame);
  Controller* target = request ? line.Find(request->address) : nullptr;
  const bool logged_on = target != nullptr && target->logged_on;

  const auto out = line.HandleFrame(frame, now);
  FUZZ_CHECK(out.cut == request.has_value());
  FUZZ_CHECK(out.controller == target);
  // A controller on the line answers every frame addressed to it; nobody
  // else answers anything.
  FUZZ_CHECK(out.reply.has_value() == (target != nullptr));
  if (!out.reply) return;

  // The reply is one the console's own checks accept, from the controller
  // that was addressed.
  const int rtn = rt8100::ParseReplyFrame(*out.reply).result;
  FUZZ_CHECK(rtn >= 0);
  FUZZ_CHECK(out.reply->substr(3, 4) ==
             rt8100::HexByte(target->address.id) + rt8100::HexByte(0x80 | target->address.group));
  if (request->fault != 0) {
    FUZZ_CHECK(rtn == request->fault);
    return;
  }
  // A command that needs a log-on is refused without one.
  const auto& p = request->payload;
  if (p.size() >= 2) {
    const auto* entry = rt8100::sim::FindCommand(p[0], p[1], static_cast<int>(p.size()));
    const bool right_cid2 = (p[0] == 0xF0 && request->cid2 == rt8100::kCid2LogOn) ||
                            (p[0] == 0xF1 && request->cid2 == rt8100::kCid2Set) ||
                            (p[0] == 0xF2 && request->cid2 == rt8100::kCid2Read);
    if (entry != nullptr && right_cid2 && entry->access == rt8100::sim::Access::kLogOn &&
        !logged_on) {
      FUZZ_CHECK(rtn == rt8100::sim::rtn::kNoPermission);
    }
  }
}

void CheckBounded(const Controller& c) {
  FUZZ_CHECK(c.users.Count() >= 0 && c.users.Count() <= c.users.HighestUsed());
  FUZZ_CHECK(c.users.HighestUsed() <= c.users.capacity());
  FUZZ_CHECK(c.calendar.holidays.size() <= static_cast<std::size_t>(c.calendar.kMaxHolidays));
  const auto& r = c.records;
  FUZZ_CHECK(r.save() >= r.bottom() && r.save() < r.top());
  FUZZ_CHECK(r.load() >= r.bottom() && r.load() < r.top());
  FUZZ_CHECK(r.Unread() >= 0 && r.Unread() <= r.Capacity());
}

void Serve(const ControllerSettings& settings, const std::uint8_t* data, std::size_t size) {
  ControllerLine line(kAddresses, settings);
  RequestFrameCutter cutter;
  // A fixed start (2024-06-14 05:10:30 as local civil seconds) and a fixed
  // step keep the clock replies and door timers the same on every run.
  SimTime now{1'000'000, 1'718'341'830};
  std::size_t at = 0;
  for (std::size_t piece = 0; at < size; ++piece) {
    const std::size_t n = std::min(kPieces[piece % std::size(kPieces)], size - at);
    cutter.Feed(std::string_view(reinterpret_cast<const char*>(data) + at, n));
    at += n;
    std::string frame;
    while (cutter.Next(frame)) {
      FUZZ_CHECK(frame.size() >= 2 && frame.front() == '~' && frame.back() == '\r');
      FUZZ_CHECK(frame.size() <= rt8100::kMaxFrameChars + 1);
      Answer(line, frame, now);
      const std::string fitted = FittedFrame(frame);
      if (fitted != frame) Answer(line, fitted, now);
      now.mono_ms += 700;
      now.local_s += 1;
    }
    FUZZ_CHECK(cutter.Pending() == 0);
  }
  for (const auto& c : line.controllers()) CheckBounded(*c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ControllerSettings> variants = Variants();
  for (const auto& settings : variants) Serve(settings, data, size);
  return 0;
}
