// The controller's user grants in numbered storage positions.
//
// Positions count from 1. Adding appends after the highest position ever used
// since the store was last erased; deleting empties a position and leaves the
// later users where they are. Reading a position up to that mark that holds
// no user answers 228, beyond the mark 229.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rt8100::sim {

struct StoredUser {
  std::array<std::uint8_t, 5> card{};      // 10 hex digits
  std::array<std::uint8_t, 4> user_id{};   // 8 BCD digits
  std::array<std::uint8_t, 2> password{};  // 4 BCD digits
  std::array<std::uint8_t, 4> expiry{};    // BCD century, year, month, day, as sent
  std::uint8_t user_type = 0;
  std::string name;  // up to 8 bytes; only the named reply layout shows it
};

class UserStore {
 public:
  explicit UserStore(int capacity) : capacity_(capacity) {}

  // Return codes: 0, 226 full, 230 ID present, 231 card present, 232 both.
  std::uint8_t Add(const StoredUser& user);
  // 0, 228 when no user is stored, 229 when no user matches.
  std::uint8_t DeleteByCard(const std::array<std::uint8_t, 5>& card);
  std::uint8_t DeleteById(const std::array<std::uint8_t, 4>& user_id);
  // Erases the store (positions start again at 1); 228 when it held no user.
  std::uint8_t DeleteAll();

  // 0 and the user, 228 empty position, 229 past the last used position.
  std::uint8_t At(int position, const StoredUser** user) const;
  const StoredUser* FindByCard(const std::array<std::uint8_t, 5>& card) const;
  const StoredUser* FindById(const std::array<std::uint8_t, 4>& user_id) const;

  int Count() const { return count_; }
  int HighestUsed() const { return static_cast<int>(positions_.size()); }
  int capacity() const { return capacity_; }

 private:
  int IndexOfCard(const std::array<std::uint8_t, 5>& card) const;
  int IndexOfId(const std::array<std::uint8_t, 4>& user_id) const;

  int capacity_;
  int count_ = 0;
  std::vector<std::optional<StoredUser>> positions_;  // index = position - 1
};

}  // namespace rt8100::sim
