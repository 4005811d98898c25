// Event record commands: the five ring pointers, the next unread record, and
// the composite clear / restore / count operations built on the pointers.
//
// Pointer values travel as 16-bit values, low byte first; values sent are the
// low 16 bits of the integers given. Out-parameters are written only when the
// result is 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/datetime.h"
#include "link/link.h"

namespace rt8100 {

// `RecordPointers`: record positions (a pointer counts records, not bytes).
struct RecordPointers {
  int iBottom = 0;  // "记录底指针": first slot of the ring
  int iSaveP = 0;   // "写指针": slot the next record is saved to
  int iLoadP = 0;   // "读指针": slot of the next record to be read out
  int iMF = 0;      // "记录MF": bit 7 set = the unread records wrap round the top
  int iMaxLen = 0;  // "记录顶指针": one past the last slot
};

// Console labels of the five pointers.
inline constexpr const char* kBottomLabel = "记录底指针";
inline constexpr const char* kSavePLabel = "写指针";
inline constexpr const char* kLoadPLabel = "读指针";
inline constexpr const char* kMFLabel = "记录MF";
inline constexpr const char* kMaxLenLabel = "记录顶指针";

// A restored load pointer stays at least this many slots from the save pointer.
inline constexpr int RestoreGap = 10;

// `RecordKind`: the remark byte with bit 7 cleared. 12..127 are not defined.
enum class RecordKind : int {
  kCardOpen = 0,           // door opened by card; Source = card number
  kUserIdOpen = 1,         // by typed user ID; Source characters 3-10
  kRemoteOpen = 2,         // remotely; Source = operator name (character codes)
  kManualKeyOpen = 3,      // by hand (manual key)
  kLinkageOpen = 4,        // by linkage input
  kAlarm = 5,              // alarm; Source byte 5 = alarm source code
  kPowerFailure = 6,       // controller power failure
  kParametersChanged = 7,  // Source byte 5 = change mask
  kUnregisteredCard = 8,   // card of an unregistered user; Source = card number
  kExpiredCard = 9,        // card after its validity date
  kOutsideTime = 10,       // card outside its permitted time
  kWrongPassword = 11,     // personal password wrong three times
};

// `EventRecord`: one record as `ReadNextRecord` delivers it.
struct EventRecord {
  std::string Source;   // the 10 hex characters of the source field, as received
  Date EventDate;       // kZeroDate when the record's date cannot be read
  TimeOfDay EventTime;  // 00:00:00 when the record's time cannot be read
  std::uint8_t Status = 0;
  std::uint8_t Remark = 0;  // bits 0-6 the kind; bit 7 is not part of it

  RecordKind Kind() const { return static_cast<RecordKind>(Remark & 0x7F); }
};

// Reading the source field by kind (callers choose by Kind()).
// Kind 1: characters 3-10, the user ID.
std::string RecordUserId(const EventRecord& record);
// Kind 2: bytes 1-5 as character codes, ended before the first 0x0D or 0x00.
std::string RecordOperatorName(const EventRecord& record);
// Kinds 5 and 7: byte 5 (characters 9-10), the alarm source code or change mask.
std::uint8_t RecordSourceCode(const EventRecord& record);

// `ReadRecordPointers`. A reply other than 18 characters gives -3.
CommandResult ReadRecordPointers(Link& link, ControllerAddress address, RecordPointers& pointers);

// `SetRecordPointers`: save pointer, load pointer and flag (payload of 7).
CommandResult SetRecordPointers(Link& link, ControllerAddress address, int iSaveP, int iLoadP,
                                int iMF);

// `SetLoadPointer`: load pointer and flag only (payload of 5).
CommandResult SetLoadPointer(Link& link, ControllerAddress address, int iLoadP, int iMF);

// `ReadNextRecord`: the next unread record; the controller moves on by one
// with each answer. 228 when there is none. A reply other than 28
// characters gives -3. Unreadable or out-of-range date and time fields are
// delivered with fallback values, never as a failure.
CommandResult ReadNextRecord(Link& link, ControllerAddress address, EventRecord& record);

// The record layout of a read-next-record reply: 28 hex characters (the
// reply has passed the frame's hex check). False for another length.
bool DecodeEventRecord(std::string_view data, EventRecord& record);

// `ClearRecords`: load pointer := save pointer, flag := 0. The result of the
// pointer read when it fails, else that of the write.
CommandResult ClearRecords(Link& link, ControllerAddress address);

// A count returned by a composite operation that folds every failure of the
// commands it runs into one negative code: the count when >= 0, else the
// operation's failure code below, which no longer tells which step failed.
using CountOrFailure = int;
inline constexpr CountOrFailure kRestoreRecordsFailed = kResultRestoreFailure;  // -2
inline constexpr CountOrFailure kRecordCountFailed = kResultLinkFailure;        // -1

// `RestoreRecords`: moves the load pointer back so that up to `count` records
// already read become unread again, never closer than RestoreGap to the save
// pointer. Returns the number restored (0 or more; a count of 0 or less, or no
// room, restores nothing, sends no write and returns 0), or -2 when reading or
// writing the pointers failed.
CountOrFailure RestoreRecords(Link& link, ControllerAddress address, int count);

// `ReadRecordCount`: the number of unread records, or -1 on any failure and
// for a load pointer above the save pointer without the wrap flag.
CountOrFailure ReadRecordCount(Link& link, ControllerAddress address);

}  // namespace rt8100
