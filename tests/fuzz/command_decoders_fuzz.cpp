// Every read command decoding a reply whose INFO comes from the input: a
// transport standing in for the controller answers each request with one
// valid reply frame (RTN 0) carrying that INFO, so the input gets past the
// link's frame checks and into the decoders.
//
// Input: the reply's bytes; INFO is their hex text, so a word the decoders
// read low byte first is the same word in the input, where the fuzzer's
// comparison hints can find it. Each input is decoded twice: whole, and
// short of its last character, so that odd lengths are met as well.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cardissuer/card_issuer.h"
#include "commands/commands.h"
#include "fuzz_support.h"
#include "link/link.h"

namespace {

using namespace rt8100;
using fuzz::IsUpperHexText;
using fuzz::IsValidUtf8;

constexpr ControllerAddress kAddress{0, 1};

// Answers every request with the same reply frame, after an echo of the
// request when it plays an echoing serial line.
class AnsweringTransport final : public Transport {
 public:
  explicit AnsweringTransport(std::string reply) : reply_(std::move(reply)) {}
  bool WriteFrame(const std::string& frame) override {
    requests.push_back(frame);
    echo_pending_ = echo;
    answered_ = false;
    return true;
  }
  bool ReadFrame(std::string& reply, int) override {
    if (echo_pending_) {
      echo_pending_ = false;
      reply = requests.back();
      return true;
    }
    if (answered_) return false;
    answered_ = true;
    reply = reply_;
    return true;
  }
  bool EchoesRequests() const override { return echo; }

  bool echo = false;
  std::vector<std::string> requests;

 private:
  std::string reply_;
  bool echo_pending_ = false;
  bool answered_ = false;
};

bool ValidOrZeroDate(const Date& d) {
  return IsValidDate(d) || d == kZeroDate;
}

// The result a plain read must give for INFO of n characters: 0 when its
// length rule takes it, else -3.
int Expected(bool accepted) {
  return accepted ? 0 : -3;
}

void CheckSegments(const SegmentList& list) {
  for (int k = 0; k < 7; ++k) {
    const std::string text = SegmentText(list, k);
    const bool whole = static_cast<std::size_t>(k + 1) * kSegmentChars <= list.size();
    FUZZ_CHECK(text.empty() != whole);
  }
  SegmentListText(list);
}

void CheckUser(const UserGrant& u, bool named) {
  FUZZ_CHECK(u.card_number.size() == 10 && u.user_id.size() == 8);
  if (named) {
    FUZZ_CHECK(u.layout == UserLayout::kNamed && IsValidUtf8(u.name));
  } else if (u.layout == UserLayout::kFull) {
    FUZZ_CHECK(u.password.size() == 4 && u.expiry.size() == 10 && u.user_type.size() == 2);
  } else {
    FUZZ_CHECK(u.layout == UserLayout::kShort && u.password.empty());
  }
}

void CheckRecord(const EventRecord& r) {
  FUZZ_CHECK(r.Source.size() == 10);
  FUZZ_CHECK(ValidOrZeroDate(r.EventDate) && IsValidTime(r.EventTime));
  FUZZ_CHECK(RecordUserId(r).size() == 8);
  FUZZ_CHECK(IsValidUtf8(RecordOperatorName(r)));
  RecordSourceCode(r);
}

// Pointers a working controller could report: both inside the ring.
bool Consistent(const RecordPointers& p) {
  return p.iBottom <= p.iSaveP && p.iSaveP < p.iMaxLen && p.iBottom <= p.iLoadP &&
         p.iLoadP < p.iMaxLen;
}

// The load pointer of a SetLoadPointer request (payload F1 F0 lo hi mf).
int LoadPointerSent(const std::string& frame) {
  const std::string info = frame.substr(13, frame.size() - 18);
  FUZZ_CHECK(info.size() == 10 && info.compare(0, 4, "F1F0") == 0);
  return HexPairToByte(info[4], info[5]) + 256 * HexPairToByte(info[6], info[7]);
}

constexpr int kRestoreCounts[] = {1, 7, 45, 1000, 70000};

// Pointers as the controller's 18-character reply carries them.
std::string PointerInfo(const RecordPointers& p) {
  const std::uint8_t bytes[9] = {
      static_cast<std::uint8_t>(p.iBottom),     static_cast<std::uint8_t>(p.iBottom >> 8),
      static_cast<std::uint8_t>(p.iSaveP),      static_cast<std::uint8_t>(p.iSaveP >> 8),
      static_cast<std::uint8_t>(p.iLoadP),      static_cast<std::uint8_t>(p.iLoadP >> 8),
      static_cast<std::uint8_t>(p.iMF),         static_cast<std::uint8_t>(p.iMaxLen),
      static_cast<std::uint8_t>(p.iMaxLen >> 8)};
  return BytesToHex(bytes, sizeof bytes);
}

// RestoreRecords against a controller whose pointer reply carries info (and
// which accepts the write): the count it reports, the requests it sends, and
// for pointers inside the ring, a load pointer that stays inside it.
void CheckRestore(const std::string& info) {
  AnsweringTransport transport(fuzz::ReplyFrame(0, info));
  Link link;
  link.UseTransport(transport, LinkKind::kTcp);
  RecordPointers p;
  const bool have = ReadRecordPointers(link, kAddress, p) == 0;
  for (int count : kRestoreCounts) {
    const std::size_t sent_before = transport.requests.size();
    const int r = RestoreRecords(link, kAddress, count);
    if (!have) {
      FUZZ_CHECK(r == -2);
      continue;
    }
    FUZZ_CHECK(r >= 0 && r <= count);
    // A read, then a write only when something is restored.
    const std::size_t sent = transport.requests.size() - sent_before;
    FUZZ_CHECK(sent == (r > 0 ? 2u : 1u));
    if (r > 0 && Consistent(p)) {
      const int load = LoadPointerSent(transport.requests.back());
      FUZZ_CHECK(load >= p.iBottom && load < p.iMaxLen);
    }
  }
}

struct Read {
  const char* name;
  std::function<void(Link&, AnsweringTransport&, const std::string& info)> run;
};

const std::vector<Read>& Reads() {
  static const std::vector<Read> reads = {
      {"ReadClock",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         Date date{1, 2, 3};
         TimeOfDay time{4, 5, 6};
         int weekday = -7;
         const int r = ReadClock(link, kAddress, date, time, weekday);
         FUZZ_CHECK(r == Expected(info.size() == 16));
         if (r != 0) {
           FUZZ_CHECK(date == (Date{1, 2, 3}) && time == (TimeOfDay{4, 5, 6}) && weekday == -7);
           return;
         }
         FUZZ_CHECK(ValidOrZeroDate(date) && IsValidTime(time));
         FUZZ_CHECK(weekday >= 0 && weekday <= 255);
       }},
      {"ReadModelVersion",
       [](Link& link, AnsweringTransport&, const std::string&) {
         std::string text = "untouched";
         FUZZ_CHECK(ReadModelVersion(link, kAddress, text) == 0);
         FUZZ_CHECK(IsValidUtf8(text));
       }},
      {"ReadUserCount",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         int count = -7;
         const int r = ReadUserCount(link, kAddress, count);
         FUZZ_CHECK(r == Expected(info.size() == 4));
         FUZZ_CHECK(r == 0 ? count >= 0 && count <= 65535 : count == -7);
       }},
      {"ReadUserAt",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         for (int position : {1, 70000}) {
           UserGrant u;
           u.name = "untouched";
           const int r = ReadUserAt(link, kAddress, position, u);
           FUZZ_CHECK(r == Expected(info.size() == 32 || info.size() == 28));
           if (r == 0)
             CheckUser(u, false);
           else
             FUZZ_CHECK(u.name == "untouched");
         }
       }},
      {"ReadUserById/ByCard",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         UserGrant a, b;
         const int ra = ReadUserById(link, kAddress, "00000001", a);
         const int rb = ReadUserByCard(link, kAddress, "00000000AB", b);
         FUZZ_CHECK(ra == Expected(info.size() == 32) && rb == ra);
         if (ra == 0) CheckUser(a, false), CheckUser(b, false);
       }},
      {"ReadNamedUser*",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         UserGrant a, b, c;
         const int ra = ReadNamedUserAt(link, kAddress, 2, a);
         const int rb = ReadNamedUserById(link, kAddress, "12345678", b);
         const int rc = ReadNamedUserByCard(link, kAddress, "0123456789", c);
         FUZZ_CHECK(ra == Expected(info.size() == 32) && rb == ra && rc == ra);
         if (ra == 0) CheckUser(a, true), CheckUser(b, true), CheckUser(c, true);
       }},
      {"ReadRecordPointers",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         RecordPointers p;
         p.iMF = -7;
         const int r = ReadRecordPointers(link, kAddress, p);
         FUZZ_CHECK(r == Expected(info.size() == 18));
         if (r != 0) {
           FUZZ_CHECK(p.iMF == -7);
           return;
         }
         for (int v : {p.iBottom, p.iSaveP, p.iLoadP, p.iMaxLen}) FUZZ_CHECK(v >= 0 && v <= 65535);
         FUZZ_CHECK(p.iMF >= 0 && p.iMF <= 255);
       }},
      {"ReadNextRecord",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         EventRecord record;
         record.Source = "untouched";
         const int r = ReadNextRecord(link, kAddress, record);
         FUZZ_CHECK(r == Expected(info.size() == 28));
         if (r == 0)
           CheckRecord(record);
         else
           FUZZ_CHECK(record.Source == "untouched");
       }},
      {"ReadCardNumberFromController",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         std::string number = "untouched";
         const int r = ReadCardNumberFromController(link, kAddress, number);
         FUZZ_CHECK(r == 0 || r == -3);
         if (r == 0) FUZZ_CHECK(number.size() == 10 && IsUpperHexText(number));
         if (info.size() != 28) FUZZ_CHECK(r == -3 && number == "untouched");
       }},
      {"ClearRecords/ReadRecordCount",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         FUZZ_CHECK(ClearRecords(link, kAddress) == Expected(info.size() == 18));
         const int count = ReadRecordCount(link, kAddress);
         RecordPointers p;
         if (ReadRecordPointers(link, kAddress, p) != 0) {
           FUZZ_CHECK(count == -1);
         } else if (Consistent(p)) {
           // iBottom takes no part in the count, so a wrapped ring that starts
           // above slot 0 can count up to iMaxLen.
           FUZZ_CHECK(count >= -1 && count <= p.iMaxLen);
         }
       }},
      {"RestoreRecords",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         CheckRestore(info);
         RecordPointers p;
         if (ReadRecordPointers(link, kAddress, p) != 0 || !Consistent(p)) return;
         // Where room and count meet, an off-by-one shows: move the pointers
         // onto those edges, whatever the input put them at.
         for (int d = -1; d <= 1; ++d) {
           RecordPointers v = p;
           v.iSaveP = p.iMaxLen - RestoreGap + d;          // the room at the top
           if (v.iSaveP < v.iLoadP) v.iLoadP = v.iBottom;  // and reached by wrapping
           CheckRestore(PointerInfo(v));
           v = p;
           v.iLoadP = p.iSaveP + RestoreGap + d;  // the room above a wrapped save pointer
           CheckRestore(PointerInfo(v));
           for (int count : kRestoreCounts) {
             v = p;
             v.iLoadP = p.iBottom + count + d;  // the records below the load pointer
             CheckRestore(PointerInfo(v));
           }
         }
       }},
      {"ReadOpenDelayEx",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         int value = -7;
         const int r = ReadOpenDelayEx(link, kAddress, value);
         FUZZ_CHECK(r == Expected(info.size() == 2));
         FUZZ_CHECK(r == 0 ? value >= 0 && value <= 255 : value == -7);
       }},
      {"ReadAccessParameters",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         AccessParameters a;
         const int r = ReadAccessParameters(link, kAddress, a);
         FUZZ_CHECK(r == Expected(info.size() == 10));
         if (r != 0) return;
         const int card = ReaderFormat::CardTypeOf(a.ReaderFormat);
         const int code = ReaderFormat::CodeTypeOf(a.ReaderFormat);
         FUZZ_CHECK(ReaderFormat::CardTypeText(card) != nullptr);
         FUZZ_CHECK(ReaderFormat::CodeTypeReportText(code) != nullptr);
         FUZZ_CHECK(ReaderFormat::CodeTypeShortText(code) != nullptr);
         ReaderFormat::CardTypeBits(card);
         for (const auto& bit : ControlWord1::kBits)
           FUZZ_CHECK(bit.Text(a.ControlWord1) != nullptr);
       }},
      {"ReadControlWords",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         int w2 = -7, w3 = -7;
         const int r = ReadControlWords(link, kAddress, w2, w3);
         FUZZ_CHECK(r == Expected(info.size() >= 4));
         if (r != 0) {
           FUZZ_CHECK(w2 == -7 && w3 == -7);
           return;
         }
         for (const auto& bit : ControlWord2::kBits) FUZZ_CHECK(bit.Text(w2) != nullptr);
         for (const auto& bit : ControlWord3::kBits) FUZZ_CHECK(bit.Text(w3) != nullptr);
       }},
      {"segment reads",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         using Reader = std::function<int(SegmentList&)>;
         const struct {
           Reader read;
           bool accepted;
         } cases[] = {
             {[&](SegmentList& s) { return ReadWorkdaySegments(link, kAddress, 1, s); },
              info.size() == 32},
             {[&](SegmentList& s) { return ReadNonWorkdaySegments(link, kAddress, s); },
              info.size() == 32},
             {[&](SegmentList& s) { return ReadOpenSegments(link, kAddress, s); },
              info.size() == 32},
             {[&](SegmentList& s) { return ReadPasswordSegments(link, kAddress, s); },
              info.size() == 32},
             {[&](SegmentList& s) { return ReadClosedSegments(link, kAddress, s); },
              info.size() >= 32},
             {[&](SegmentList& s) { return ReadMonitorSegments(link, kAddress, s); },
              info.size() == 32},
             {[&](SegmentList& s) { return ReadWeekSegments(link, kAddress, 16, 7, s); },
              info.size() == 48},
         };
         for (const auto& c : cases) {
           SegmentList list = "untouched";
           const int r = c.read(list);
           FUZZ_CHECK(r == Expected(c.accepted));
           FUZZ_CHECK(r == 0 ? list == info : list == "untouched");
           CheckSegments(list);
         }
       }},
      {"ReadRestDays",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         int d1 = -7, d2 = -7;
         const int r = ReadRestDays(link, kAddress, d1, d2);
         FUZZ_CHECK(r == Expected(info.size() == 4));
         if (r != 0) FUZZ_CHECK(d1 == -7 && d2 == -7);
       }},
      {"ReadHolidays",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         int count = -7;
         std::string holidays = "untouched";
         const int r = ReadHolidays(link, kAddress, count, holidays);
         FUZZ_CHECK(r == Expected(info.size() >= 2));
         if (r == 0)
           FUZZ_CHECK(holidays == info.substr(2) && count >= 0 && count <= 255);
         else
           FUZZ_CHECK(count == -7 && holidays == "untouched");
       }},
      {"monitor status",
       [](Link& link, AnsweringTransport&, const std::string& info) {
         std::uint8_t work = 0xA5, line = 0xA5, event = 0xA5;
         const int r2 = ReadMonitorStatus(link, kAddress, work, line);
         FUZZ_CHECK(r2 == Expected(info.size() == 4));
         if (r2 != 0) FUZZ_CHECK(work == 0xA5 && line == 0xA5);
         work = line = 0xA5;
         const int r3 = ReadMonitorStatusWithEvent(link, kAddress, work, line, event);
         FUZZ_CHECK(r3 == Expected(info.size() == 6));
         if (r3 != 0) FUZZ_CHECK(work == 0xA5 && line == 0xA5 && event == 0xA5);
       }},
  };
  return reads;
}

void DecodeAll(const std::string& info) {
  AnsweringTransport transport(fuzz::ReplyFrame(0, info));
  Link link;
  link.UseTransport(transport, LinkKind::kSerial);
  bool echo = false;
  for (const Read& read : Reads()) {
    // Every other read on a line that echoes, so both reading paths decode.
    transport.echo = echo;
    echo = !echo;
    read.run(link, transport, info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // LENGTH describes at most 4095 characters.
  if (size > 2047) size = 2047;
  const std::string info = BytesToHex(data, size);
  DecodeAll(info);
  if (!info.empty()) DecodeAll(info.substr(0, info.size() - 1));
  return 0;
}
