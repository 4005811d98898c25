/*
 * Keeps users in a vector of optional slots, where a slot's index plus one is the user's position.
 * Lookups scan the slots in order and skip the emptied ones. Deleting empties a slot without
 * shrinking the vector, so count_ tracks the users while the vector's size marks the highest
 * position used.
 */
#include "sim/user_store.h"

namespace rt8100::sim {

int UserStore::IndexOfCard(const std::array<std::uint8_t, 5>& card) const {
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (positions_[i] && positions_[i]->card == card) return static_cast<int>(i);
  }
  return -1;
}

int UserStore::IndexOfId(const std::array<std::uint8_t, 4>& user_id) const {
  for (std::size_t i = 0; i < positions_.size(); ++i) {
    if (positions_[i] && positions_[i]->user_id == user_id) return static_cast<int>(i);
  }
  return -1;
}

std::uint8_t UserStore::Add(const StoredUser& user) {
  const bool id_taken = IndexOfId(user.user_id) >= 0;
  const bool card_taken = IndexOfCard(user.card) >= 0;
  // Tested first, or a clash on both would come back as 230. The two matches may be different
  // users.
  if (id_taken && card_taken) return 0xE8;
  if (id_taken) return 0xE6;
  if (card_taken) return 0xE7;
  // Emptied positions still use up capacity: with capacity 3, three adds and one delete leave
  // Count() at 2, yet the next add gets 226 until DeleteAll.
  if (HighestUsed() >= capacity_) return 0xE2;
  positions_.push_back(user);
  ++count_;
  return 0;
}

std::uint8_t UserStore::DeleteByCard(const std::array<std::uint8_t, 5>& card) {
  if (count_ == 0) return 0xE4;
  const int i = IndexOfCard(card);
  if (i < 0) return 0xE5;
  positions_[static_cast<std::size_t>(i)].reset();
  --count_;
  return 0;
}

std::uint8_t UserStore::DeleteById(const std::array<std::uint8_t, 4>& user_id) {
  if (count_ == 0) return 0xE4;
  const int i = IndexOfId(user_id);
  if (i < 0) return 0xE5;
  positions_[static_cast<std::size_t>(i)].reset();
  --count_;
  return 0;
}

std::uint8_t UserStore::DeleteAll() {
  const bool was_empty = count_ == 0;
  // Erasing an already empty store still frees the positions its deleted
  // users left behind, so the next user goes to position 1 again.
  positions_.clear();
  count_ = 0;
  return was_empty ? 0xE4 : 0;
}

std::uint8_t UserStore::At(int position, const StoredUser** user) const {
  // On any nonzero return *user is left untouched.
  if (position < 1 || position > HighestUsed()) return 0xE5;
  const auto& slot = positions_[static_cast<std::size_t>(position - 1)];
  if (!slot) return 0xE4;
  *user = &*slot;
  return 0;
}

const StoredUser* UserStore::FindByCard(const std::array<std::uint8_t, 5>& card) const {
  const int i = IndexOfCard(card);
  // The pointer refers into positions_, so a later Add that reallocates the vector invalidates it.
  return i < 0 ? nullptr : &*positions_[static_cast<std::size_t>(i)];
}

const StoredUser* UserStore::FindById(const std::array<std::uint8_t, 4>& user_id) const {
  const int i = IndexOfId(user_id);
  return i < 0 ? nullptr : &*positions_[static_cast<std::size_t>(i)];
}

}  // namespace rt8100::sim
