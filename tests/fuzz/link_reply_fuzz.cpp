// Reply text as a transport hands it over, through the link's reply checks;
// and a direct command (the operator's typed body) answered with that text.
//
// Input: reply text, checked whole. A direct command gets it as its reply
// too; when it holds a line feed, the text before the first one is that
// command's body and only the rest is its reply.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "cli/frame_text.h"
#include "fuzz_support.h"
#include "link/link.h"
#include "link/request.h"

namespace {

using rt8100::fuzz::IsUpperHexText;

constexpr char kReadClockBody[] = "00014AF2E000";
// A read-clock reply the link accepts, INFO 2024061405103000.
const std::string kGoodReply = "~10018000F0102024061405103000FA83\r";

// Hands over the scripted text once per request.
class OneReplyTransport final : public rt8100::Transport {
 public:
  explicit OneReplyTransport(std::string reply) : reply_(std::move(reply)) {}
  bool WriteFrame(const std::string&) override {
    answered_ = false;
    return true;
  }
  bool ReadFrame(std::string& reply, int) override {
    if (answered_) return false;
    answered_ = true;
    reply = reply_;
    return true;
  }
  bool EchoesRequests() const override { return false; }

 private:
  std::string reply_;
  bool answered_ = false;
};

// Counts what the link reports, to hold it to its reporting contract.
class CountingTrace final : public rt8100::FrameTrace {
 public:
  void TraceStart() override {}
  void TraceRequest(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&) override {}
  void TraceRawReply(const std::string&) override { ++raw; }
  void TraceReply(const std::string& rtn, const std::string& data) override {
    ++accepted;
    last_rtn = rtn;
    last_data = data;
  }
  int raw = 0;
  int accepted = 0;
  std::string last_rtn;
  std::string last_data;
};

// The reply checks on text, pure and through a transaction: both give the
// same outcome, and the listeners hear the raw text once and an accepted reply
// as the parser delivered it.
int CheckedParse(const std::string& text, std::string* data_out) {
  const rt8100::ParsedReply parsed = rt8100::ParseReplyFrame(text);
  rt8100::Link link;
  CountingTrace trace;
  link.AddListener(trace);
  OneReplyTransport transport(text);
  link.UseTransport(transport, rt8100::LinkKind::kTcp);
  const rt8100::Outcome outcome =
      link.Transact(rt8100::Request{{0, 1}, rt8100::kCid2Read, {0xF2, 0xE0, 0x00}});
  // A frame shaped as a request is an echo, never a reply: the link reads
  // past it and, with nothing after it, has no reply at all.
  if (rt8100::IsRequestShaped(text)) {
    FUZZ_CHECK(outcome.result == rt8100::kResultLinkFailure && outcome.data.empty());
    FUZZ_CHECK(trace.raw == 0 && trace.accepted == 0);
    return parsed.result;
  }
  FUZZ_CHECK(outcome.result == parsed.result && outcome.data == parsed.data);
  FUZZ_CHECK(trace.raw == 1);
  const int rtn = parsed.result;
  if (rtn < 0) {
    FUZZ_CHECK(rtn == -3);
    FUZZ_CHECK(parsed.data.empty());
    FUZZ_CHECK(trace.accepted == 0);
    return rtn;
  }
  FUZZ_CHECK(rtn <= 255);
  const std::string t = text.substr(text.find('~'));
  FUZZ_CHECK(t.size() >= 18);
  FUZZ_CHECK(parsed.data.size() == t.size() - 18);
  FUZZ_CHECK(IsUpperHexText(parsed.data));
  FUZZ_CHECK(trace.accepted == 1 && trace.last_data == parsed.data);
  FUZZ_CHECK(trace.last_rtn == t.substr(7, 2) && parsed.rtn_text == trace.last_rtn);
  if (data_out) *data_out = parsed.data;
  return rtn;
}

void DirectCommand(const std::string& body, const std::string& reply) {
  rt8100::Link link;
  CountingTrace trace;
  link.AddListener(trace);
  OneReplyTransport transport(reply);
  link.UseTransport(transport, rt8100::LinkKind::kTcp);
  const rt8100::DirectResult r = link.DirectCommand(body);

  const std::string& frame = r.frame;
  FUZZ_CHECK(frame == rt8100::EncodeRequestBody(body));
  FUZZ_CHECK(frame.size() >= 18 && frame.front() == '~' && frame.back() == '\r');
  // A body of uppercase hex makes a frame our own reply checks accept, with
  // the body's CID2 where a reply has its RTN.
  std::string padded = body;
  while (padded.size() < 6) padded += '0';
  const std::size_t lenid = frame.size() - 18;
  FUZZ_CHECK(lenid <= 4095 && lenid % 2 == 0);
  if (IsUpperHexText(std::string_view(padded).substr(0, 6 + lenid))) {
    const int cid2 = rt8100::HexPairToByte(padded[4], padded[5]);
    FUZZ_CHECK(CheckedParse(frame, nullptr) == cid2);
  }

  std::string data;
  const int parsed = CheckedParse(reply, &data);
  if (rt8100::IsRequestShaped(reply)) {
    FUZZ_CHECK(r.result == rt8100::kResultCheckFailed && r.reply_data.empty());
    return;
  }
  FUZZ_CHECK(r.reply == reply);
  const int expected = parsed;
  FUZZ_CHECK(r.result == expected);
  if (expected >= 0) FUZZ_CHECK(r.reply_data == data);

  // How rt8100ctl shows both frames field by field.
  std::ostringstream shown;
  rt8100::cli::PrintFrameFields(shown, "request", frame, false);
  rt8100::cli::PrintFrameFields(shown, "reply", reply, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckedParse(input, nullptr);
  const std::size_t nl = input.find('\n');
  if (nl == std::string::npos) {
    DirectCommand(kReadClockBody, input);
  } else {
    DirectCommand(input.substr(0, nl), input.substr(nl + 1));
  }
  return 0;
}
