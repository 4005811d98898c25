// The controller's ring of event record slots and its five pointers.
//
// Slots run from bottom up to top (exclusive). Unread records start at the
// load pointer and end before the save pointer; bit 7 of the MF byte says
// that they run over the top of the ring and on from its bottom. A full ring
// (save pointer caught up with the load pointer while wrapped) loses its
// oldest unread record to each new one. Slots never written read back as
// erased memory (all bytes 0xFF).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rt8100::sim {

using RecordBytes = std::array<std::uint8_t, 14>;

inline constexpr std::uint8_t kWrapFlag = 0x80;

class RecordRing {
 public:
  RecordRing(int bottom, int top);

  void Append(const RecordBytes& record);
  // False when nothing is unread; otherwise the record at the load pointer,
  // and the load pointer moves on by one.
  bool ReadNext(RecordBytes& record);

  // False (nothing changed) when a pointer lies outside bottom..top-1.
  bool SetPointers(int save, int load, std::uint8_t mf);
  bool SetLoad(int load, std::uint8_t mf);

  int Unread() const;
  int Capacity() const { return top_ - bottom_; }
  int bottom() const { return bottom_; }
  int top() const { return top_; }
  int save() const { return save_; }
  int load() const { return load_; }
  std::uint8_t mf() const { return mf_; }
  const RecordBytes& Slot(int pointer) const {
    return slots_[static_cast<std::size_t>(pointer - bottom_)];
  }

 private:
  bool InRing(int pointer) const { return pointer >= bottom_ && pointer < top_; }
  void AdvanceLoad();

  int bottom_;
  int top_;
  int save_;
  int load_;
  std::uint8_t mf_ = 0;
  std::vector<RecordBytes> slots_;
};

}  // namespace rt8100::sim
