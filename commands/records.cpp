#include "commands/records.h"

#include <algorithm>
#include <string_view>

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

constexpr std::uint8_t kReadPointersType = 0xE1;
constexpr std::uint8_t kNextRecordType = 0xE2;
// Both pointer writes share this type; the controller tells them apart by
// the payload length (7 or 5 bytes).
constexpr std::uint8_t kSetPointersType = 0xF0;

constexpr std::size_t kPointerReplyChars = 18;
constexpr std::size_t kRecordReplyChars = 28;
constexpr int kWrapFlag = 0x80;

// A field of decimal digits as a number, or -1 when it holds another
// character (the reply may carry any hex digit here).
int DecimalField(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Fallbacks keep a damaged record readable instead of failing it.
// "YYYYMMDD".
Date RecordDate(std::string_view digits) {
  int year = DecimalField(digits.substr(0, 4));
  int month = DecimalField(digits.substr(4, 2));
  int day = DecimalField(digits.substr(6, 2));
  if (year < 0 || month < 0 || day < 0) return kZeroDate;
  year = std::min(year, 2099);
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  return IsValidDate(year, month, day) ? Date{year, month, day} : kZeroDate;
}

// "hhmmss".
TimeOfDay RecordTime(std::string_view digits) {
  int hour = DecimalField(digits.substr(0, 2));
  int minute = DecimalField(digits.substr(2, 2));
  int second = DecimalField(digits.substr(4, 2));
  if (hour < 0 || minute < 0 || second < 0) return TimeOfDay{};
  if (hour > 23) hour = 0;
  if (minute > 59) minute = 0;
  if (second > 59) second = 0;
  return TimeOfDay{hour, minute, second};
}

}  // namespace

std::string RecordUserId(const EventRecord& record) {
  return record.Source.size() >= 10 ? record.Source.substr(2, 8) : std::string();
}

std::string RecordOperatorName(const EventRecord& record) {
  return detail::ReplyCharacters(std::string_view(record.Source).substr(0, 10),
                                 std::string_view("\r\0", 2));
}

std::uint8_t RecordSourceCode(const EventRecord& record) {
  return record.Source.size() >= 10 ? detail::ReplyByte(record.Source, 8) : 0;
}

CommandResult ReadRecordPointers(Link& link, ControllerAddress address, RecordPointers& pointers) {
  const Outcome reply = Payload(link, kReadGroup, kReadPointersType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  if (reply.data.size() != kPointerReplyChars) return kResultCheckFailed;
  detail::ReplyCursor in(reply.data);
  pointers.iBottom = in.Word();
  pointers.iSaveP = in.Word();
  pointers.iLoadP = in.Word();
  pointers.iMF = in.Byte();
  pointers.iMaxLen = in.Word();
  return 0;
}

CommandResult SetRecordPointers(Link& link, ControllerAddress address, int iSaveP, int iLoadP,
                                int iMF) {
  return Payload(link, kSetGroup, kSetPointersType)
      .Word(iSaveP)
      .Word(iLoadP)
      .Byte(iMF)
      .Send(address);
}

CommandResult SetLoadPointer(Link& link, ControllerAddress address, int iLoadP, int iMF) {
  return Payload(link, kSetGroup, kSetPointersType).Word(iLoadP).Byte(iMF).Send(address);
}

CommandResult ReadNextRecord(Link& link, ControllerAddress address, EventRecord& record) {
  const Outcome reply = Payload(link, kReadGroup, kNextRecordType).Fetch(address);
  if (!reply.ok()) return reply.result;
  return DecodeEventRecord(reply.data, record) ? kResultOk : kResultCheckFailed;
}

bool DecodeEventRecord(std::string_view data, EventRecord& record) {
  if (data.size() != kRecordReplyChars) return false;
  // Source (10), date (8 decimal digits), time (6), status, remark.
  detail::ReplyCursor in(data);
  record.Source = std::string(in.Chars(10));
  record.EventDate = RecordDate(in.Chars(8));
  record.EventTime = RecordTime(in.Chars(6));
  record.Status = in.Byte();
  record.Remark = in.Byte();
  return true;
}

CommandResult ClearRecords(Link& link, ControllerAddress address) {
  RecordPointers p;
  const CommandResult result = ReadRecordPointers(link, address, p);
  if (result != 0) return result;
  return SetRecordPointers(link, address, p.iSaveP, p.iSaveP, 0);
}

CountOrFailure RestoreRecords(Link& link, ControllerAddress address, int count) {
  // A negative count would move the load pointer forward and skip unread records.
  if (count <= 0) return 0;
  RecordPointers p;
  if (ReadRecordPointers(link, address, p) != 0) return kRestoreRecordsFailed;
  int load = p.iLoadP;
  int flag = p.iMF;
  if (p.iSaveP < p.iLoadP) {
    // The save pointer has wrapped: the read records lie between the save
    // and the load pointer.
    const int room = p.iLoadP - p.iSaveP - RestoreGap;
    if (room < 0) return 0;
    count = std::min(count, room);
    load -= count;
  } else {
    const int below = p.iLoadP - p.iBottom;
    if (below >= count) {
      load -= count;
    } else {
      // The load pointer wraps to the top of the ring.
      const int room = p.iMaxLen - p.iSaveP - RestoreGap;
      if (room < 0) return 0;
      if (room < count - below) count = room + below;
      if (count == below) {
        // No room at the top: only the records below the load pointer come
        // back. Wrapping would put the load pointer at iMaxLen, past the ring.
        load = p.iBottom;
      } else {
        load = p.iMaxLen - (count - below);
        flag = kWrapFlag;
      }
    }
  }
  // Nothing to restore: writing would at best rewrite the same pointers and,
  // with a wrap flag and no wrapped records, make the whole ring look unread.
  if (count <= 0) return 0;
  if (SetLoadPointer(link, address, load, flag) != 0) return kRestoreRecordsFailed;
  return count;
}

CountOrFailure ReadRecordCount(Link& link, ControllerAddress address) {
  RecordPointers p;
  if (ReadRecordPointers(link, address, p) != 0) return kRecordCountFailed;
  if ((p.iMF & kWrapFlag) == 0) {
    if (p.iLoadP > p.iSaveP) return kRecordCountFailed;
    return p.iSaveP - p.iLoadP;
  }
  if (p.iLoadP < p.iSaveP) return p.iSaveP - p.iLoadP;
  return p.iMaxLen - (p.iLoadP - p.iSaveP);
}

}  // namespace rt8100
