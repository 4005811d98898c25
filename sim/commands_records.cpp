// Event records: the pointers and reading the next record.
#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

// The reply has nine bytes: three pointers of two bytes, the single mf byte, and then the top
// pointer. The mf byte puts top at offset 7, an odd position that a reader of the reply must allow
// for.
Reply ReadRecordPointers(Controller& c, const CommandArgs&) {
  const RecordRing& ring = c.records;
  Reply r;
  PutLe16(r.info, ring.bottom());
  PutLe16(r.info, ring.save());
  PutLe16(r.info, ring.load());
  r.info.push_back(ring.mf());
  PutLe16(r.info, ring.top());
  return r;
}

// The ring judges the values itself, and its refusal becomes the bad data code.
Reply SetRecordPointers(Controller& c, const CommandArgs& a) {
  const auto b = a.bytes;
  return Reply::Code(c.records.SetPointers(Le16(b, 0), Le16(b, 2), b[4]) ? rtn::kOk : rtn::kData);
}

Reply SetLoadPointer(Controller& c, const CommandArgs& a) {
  const auto b = a.bytes;
  return Reply::Code(c.records.SetLoad(Le16(b, 0), b[2]) ? rtn::kOk : rtn::kData);
}

Reply ReadNextRecord(Controller& c, const CommandArgs&) {
  RecordBytes record;
  // A false result means there is no record to hand out, so the buffer is not used.
  if (!c.records.ReadNext(record)) return Reply::Code(rtn::kEmpty);
  return {rtn::kOk, std::vector<std::uint8_t>(record.begin(), record.end())};
}

// Both pointer commands use 0xF1, 0xF0 and are told apart by length: 7 leaves five argument bytes,
// 5 leaves three.
constexpr CommandEntry kRecordsCommands[] = {
    {0xF2, 0xE1, 3, Access::kFree, "ReadRecordPointers", ReadRecordPointers},
    {0xF1, 0xF0, 7, Access::kLogOn, "SetRecordPointers", SetRecordPointers},
    {0xF1, 0xF0, 5, Access::kLogOn, "SetLoadPointer", SetLoadPointer},
    {0xF2, 0xE2, 2, Access::kFree, "ReadNextRecord", ReadNextRecord},
};

}  // namespace

std::span<const CommandEntry> RecordCommands() {
  return kRecordsCommands;
}

}  // namespace rt8100::sim
