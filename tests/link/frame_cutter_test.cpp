// The two handing-over rules of the client's frame cutter as one table, and
// the bound on what it holds whatever a peer sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame_cutter.h"

namespace rt8100 {
namespace {

constexpr auto kFirst = CutPolicy::kFirstComplete;
constexpr auto kLast = CutPolicy::kLastComplete;

const std::string kA = "~10018000F0102024061405103000FA83\r";
const std::string kB = "~100180050000FDB1\r";

struct CutRow {
  const char* name;
  CutPolicy policy;
  std::vector<std::string> pieces;
  int ends_at;  // index of the piece that ends the wait, -1 none
  bool cut;
  std::string frame;
  std::string kept;  // first-complete: what the next read starts from
};

TEST(FrameCutter, Table) {
  const CutRow rows[] = {
      {"serial: one frame", kFirst, {kA}, 0, true, kA, ""},
      {"serial: noise before the frame is dropped", kFirst, {"\x01zz" + kA}, 0, true, kA, ""},
      {"serial: two frames, the first is handed, the second kept",
       kFirst,
       {kA + kB},
       0,
       true,
       kA,
       kB},
      {"serial: frame in pieces",
       kFirst,
       {kA.substr(0, 9), kA.substr(9, 9), kA.substr(18)},
       2,
       true,
       kA,
       ""},
      {"serial: noise ending in a carriage return ends the wait, no frame",
       kFirst,
       {"noise\r"},
       0,
       false,
       "",
       ""},
      {"serial: no carriage return", kFirst, {kA.substr(0, 20)}, -1, false, "", ""},
      {"serial: no ~", kFirst, {"abc", "def"}, -1, false, "", ""},
      {"serial: a carriage return before the ~ ends nothing of the frame",
       kFirst,
       {"x\r" + kA.substr(0, 5), kA.substr(5)},
       1,
       true,
       kA,
       ""},
      {"tcp: one frame", kLast, {kA}, 0, true, kA, ""},
      {"tcp: two frames in one piece give the second", kLast, {kB + kA}, 0, true, kA, ""},
      {"tcp: pieces before the first ~ are ignored, their carriage return too",
       kLast,
       {"xx\r", kA},
       1,
       true,
       kA,
       ""},
      {"tcp: ~ after the last carriage return", kLast, {kA + "~1001"}, 0, false, "", ""},
      {"tcp: a stub shorter than a header", kLast, {"~12\r"}, 0, false, "", ""},
      {"tcp: frame in pieces", kLast, {kA.substr(0, 7), kA.substr(7)}, 1, true, kA, ""},
      {"tcp: no carriage return", kLast, {kA.substr(0, 20)}, -1, false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FrameCutter cutter(row.policy);
    int ended = -1;
    for (std::size_t i = 0; i < row.pieces.size() && ended < 0; ++i) {
      if (cutter.Add(row.pieces[i])) ended = static_cast<int>(i);
    }
    EXPECT_EQ(ended, row.ends_at);
    std::string frame;
    EXPECT_EQ(cutter.Cut(frame), row.cut);
    EXPECT_EQ(frame, row.frame);
    EXPECT_EQ(cutter.held(), row.kept);
    if (row.policy == kFirst) {
      EXPECT_EQ(cutter.Ready(), !row.kept.empty());
    }
  }
}

// A peer that never ends its frame, or sends noise for ever, costs at most
// the longest frame plus the piece being added; a frame after the flood is
// still found.
TEST(FrameCutter, HeldTextStaysBoundedUnderAFlood) {
  const std::string noise(1000, 'x');
  const std::string start = "~" + std::string(999, '1');
  for (CutPolicy policy : {kFirst, kLast}) {
    for (const std::string& piece : {noise, start}) {
      SCOPED_TRACE(piece.substr(0, 1));
      FrameCutter cutter(policy);
      std::size_t most = 0;
      for (int i = 0; i < 2000; ++i) {
        cutter.Add(piece);
        most = std::max(most, cutter.held().size());
      }
      EXPECT_LE(most, kMaxFrameChars + piece.size());
      EXPECT_TRUE(cutter.Add(kA));
      std::string frame;
      EXPECT_TRUE(cutter.Cut(frame));
      if (policy == kLast || piece == noise) {
        EXPECT_EQ(frame, kA);
      } else {
        // The first "~" still held starts the serial frame (which then fails
        // its checks); the cap only bounds how far back that start lies.
        EXPECT_TRUE(frame.ends_with(kA));
        EXPECT_LE(frame.size(), kMaxFrameChars + kA.size());
      }
    }
  }
}

// The longest valid frame is kept whole even when it comes a byte at a time.
TEST(FrameCutter, LongestFrameSurvivesTheCap) {
  const std::string longest = "~" + std::string(kMaxFrameChars - 2, '0') + "\r";
  for (CutPolicy policy : {kFirst, kLast}) {
    FrameCutter cutter(policy);
    bool ended = false;
    for (char c : longest) ended = cutter.Add(std::string(1, c));
    EXPECT_TRUE(ended);
    std::string frame;
    EXPECT_TRUE(cutter.Cut(frame));
    EXPECT_EQ(frame, longest);
  }
}

}  // namespace
}  // namespace rt8100
