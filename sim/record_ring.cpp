#include "sim/record_ring.h"

namespace rt8100::sim {

namespace {
RecordBytes ErasedRecord() {
  RecordBytes r;
  r.fill(0xFF);
  return r;
}
}  // namespace

RecordRing::RecordRing(int bottom, int top)
    : bottom_(bottom),
      top_(top),
      save_(bottom),
      load_(bottom),
      slots_(static_cast<std::size_t>(top - bottom), ErasedRecord()) {}

int RecordRing::Unread() const {
  const bool wrapped = (mf_ & kWrapFlag) != 0;
  if (load_ < save_) return save_ - load_;
  if (load_ == save_) return wrapped ? Capacity() : 0;
  // Load above save: the unread records run over the top. Pointers written
  // without the wrap flag are read the same way, as the ring lies.
  return (top_ - load_) + (save_ - bottom_);
}

void RecordRing::AdvanceLoad() {
  ++load_;
  if (load_ >= top_) {
    load_ = bottom_;
    mf_ &= static_cast<std::uint8_t>(~kWrapFlag);
  }
}

void RecordRing::Append(const RecordBytes& record) {
  // Pointers written with the load pointer above the save pointer but no
  // flag: the unread records do run over the top, and the flag must say so
  // before the save pointer can catch up with the load pointer.
  if (load_ > save_) mf_ |= kWrapFlag;
  if (Unread() == Capacity()) AdvanceLoad();  // the oldest unread record is lost
  slots_[static_cast<std::size_t>(save_ - bottom_)] = record;
  ++save_;
  if (save_ >= top_) {
    save_ = bottom_;
    mf_ |= kWrapFlag;
  }
}

bool RecordRing::ReadNext(RecordBytes& record) {
  const int unread = Unread();
  if (unread == 0) return false;
  record = Slot(load_);
  AdvanceLoad();
  // Reading the last unread record leaves load == save, which with the flag
  // still set would mean a full ring.
  if (unread == 1) mf_ &= static_cast<std::uint8_t>(~kWrapFlag);
  return true;
}

bool RecordRing::SetPointers(int save, int load, std::uint8_t mf) {
  if (!InRing(save) || !InRing(load)) return false;
  save_ = save;
  load_ = load;
  mf_ = mf;
  return true;
}

bool RecordRing::SetLoad(int load, std::uint8_t mf) {
  if (!InRing(load)) return false;
  load_ = load;
  mf_ = mf;
  return true;
}

}  // namespace rt8100::sim
