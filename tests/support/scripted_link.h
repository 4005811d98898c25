// A link over a scripted transport: it records every request frame and hands
// back the reply frames queued for it, one per read; with none queued the
// read fails as a silent controller would.
//
// Tables of cases run through ExpectSends (arguments -> CID2 and payload hex,
// or nothing sent) and ExpectDecodes (reply INFO -> result and out-values).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/transport.h"
#include "support/peer.h"

namespace rt8100::test {

// Answers each frame with the next queued reply; on_write runs inside the
// write, where a re-entered handler would run on a real line.
class ScriptedTransport final : public Transport {
 public:
  bool WriteFrame(const std::string& frame) override {
    frames.push_back(frame);
    if (on_write) on_write();
    return true;
  }
  bool ReadFrame(std::string& reply, int) override {
    if (replies.empty()) return false;
    reply = replies.front();
    replies.pop_front();
    return true;
  }
  bool EchoesRequests() const override { return false; }

  std::vector<std::string> frames;
  std::deque<std::string> replies;
  std::function<void()> on_write;
};

// "F1 E4 02" -> "F1E402".
inline std::string Hex(const std::string& spaced) {
  std::string out;
  for (char c : spaced) {
    if (c != ' ') out += c;
  }
  return out;
}

struct Scripted {
  Scripted() { link.UseTransport(transport, LinkKind::kTcp); }

  // Queues a reply with return code rtn and INFO text info.
  void Reply(const std::string& info, int rtn = 0) {
    transport.replies.push_back(ReplyFrame(rtn, info));
  }

  // "CID2:PAYLOAD" of the n-th request frame, cut at the fixed frame
  // positions (CID2 at 8-9, INFO from 14 up to the checksum).
  std::string Sent(std::size_t n = 0) const {
    if (n >= transport.frames.size()) return "<nothing sent>";
    const std::string& f = transport.frames[n];
    return f.substr(7, 2) + ":" + f.substr(13, f.size() - 18);
  }

  Link link;
  ScriptedTransport transport;
  ControllerAddress address{0, 1};
};

using Call = std::function<CommandResult(Link&, ControllerAddress)>;

// sent: "CID2:payload" (spaces allowed), or empty for an argument check that
// must return -3 and send nothing.
struct SendCase {
  std::string name;
  Call call;
  std::string sent;
};

inline void ExpectSends(const std::vector<SendCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.Reply("");
    const CommandResult result = c.call(s.link, s.address);
    if (c.sent.empty()) {
      EXPECT_EQ(result, -3);
      EXPECT_TRUE(s.transport.frames.empty());
    } else {
      ASSERT_EQ(s.transport.frames.size(), 1u);
      EXPECT_EQ(s.Sent(), Hex(c.sent));
    }
  }
}

// Runs a command and renders "result|out-values"; out-values start from
// sentinels, so values left untouched show as the sentinels.
using Decoder = std::function<std::string(Link&, ControllerAddress)>;

struct DecodeCase {
  std::string info;
  std::string expected;
  int rtn = 0;
};

inline void ExpectDecodes(const Decoder& decode, const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("reply INFO '" + c.info + "' RTN " + std::to_string(c.rtn));
    Scripted s;
    s.Reply(c.info, c.rtn);
    EXPECT_EQ(decode(s.link, s.address), c.expected);
  }
}

}  // namespace rt8100::test
