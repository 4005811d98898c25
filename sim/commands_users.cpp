// User grants: add, delete, count and the three read forms.
#include "sim/bytes.h"
#include "sim/controller.h"

namespace rt8100::sim {

namespace {

Reply AddUser(Controller& c, const CommandArgs& a) {
  const auto b = a.bytes;
  StoredUser u;
  u.card = Take<5>(b, 0);
  u.user_id = Take<4>(b, 5);
  u.password = Take<2>(b, 9);
  u.expiry = Take<4>(b, 11);
  u.user_type = b[15];
  // User IDs and passwords are typed on the keypad, so they are digits. The
  // expiry date is stored as sent, checked or not.
  if (!AllBcd(u.user_id) || !AllBcd(u.password)) return Reply::Code(rtn::kData);
  const std::uint8_t code = c.users.Add(u);
  if (code == rtn::kOk) c.AddChangeRecord(change::kUserAdded, a.now);
  return Reply::Code(code);
}

Reply DeleteUsers(Controller& c, const CommandArgs& a) {
  const auto b = a.bytes;
  std::uint8_t code = rtn::kData;
  switch (b[0]) {
    case 0x00:
      code = c.users.DeleteByCard(Take<5>(b, 1));
      break;
    case 0x01:
      code = c.users.DeleteById(Take<4>(b, 2));
      break;
    case 0x02:
      code = c.users.DeleteAll();
      break;
    default:
      break;
  }
  if (code == rtn::kOk) c.AddChangeRecord(change::kUserDeleted, a.now);
  return Reply::Code(code);
}

Reply ReadUserCount(Controller& c, const CommandArgs&) {
  Reply r;
  PutLe16(r.info, c.users.Count());
  return r;
}

// The last six digits of the card number and of the user ID, as the older
// layouts carry them.
void PutShortKeys(std::vector<std::uint8_t>& out, const StoredUser& u) {
  out.insert(out.end(), u.card.begin() + 2, u.card.end());
  out.insert(out.end(), u.user_id.begin() + 1, u.user_id.end());
}

Reply UserReply(const Controller& c, const StoredUser& u, bool by_position) {
  Reply r;
  switch (c.settings.user_layout) {
    case UserLayout::kShort:
      if (by_position) {
        PutShortKeys(r.info, u);
        r.info.resize(14, 0x00);
        return r;
      }
      break;  // the short firmware answers keyed reads in the full layout
    case UserLayout::kNamed: {
      PutShortKeys(r.info, u);
      r.info.resize(8, 0x00);
      for (std::size_t i = 0; i < 8; ++i) {
        r.info.push_back(i < u.name.size() ? static_cast<std::uint8_t>(u.name[i]) : 0x00);
      }
      return r;
    }
    case UserLayout::kFull:
      break;
  }
  Put(r.info, u.card);
  Put(r.info, u.user_id);
  Put(r.info, u.password);
  Put(r.info, u.expiry);
  r.info.push_back(u.user_type);
  return r;
}

Reply ReadUserAt(Controller& c, const CommandArgs& a) {
  const StoredUser* u = nullptr;
  const std::uint8_t code = c.users.At(Le16(a.bytes, 0), &u);
  if (code != rtn::kOk) return Reply::Code(code);
  return UserReply(c, *u, true);
}

Reply ReadUserById(Controller& c, const CommandArgs& a) {
  const StoredUser* u = c.users.FindById(Take<4>(a.bytes, 0));
  return u == nullptr ? Reply::Code(rtn::kNoItem) : UserReply(c, *u, false);
}

Reply ReadUserByCard(Controller& c, const CommandArgs& a) {
  const StoredUser* u = c.users.FindByCard(Take<5>(a.bytes, 0));
  return u == nullptr ? Reply::Code(rtn::kNoItem) : UserReply(c, *u, false);
}

constexpr CommandEntry kUsersCommands[] = {
    {0xF1, 0xE3, 18, Access::kLogOn, "AddUser", AddUser},
    {0xF1, 0xE4, 8, Access::kLogOn, "DeleteUserByCard/ById/All", DeleteUsers},
    {0xF2, 0xE5, 3, Access::kUserRead, "ReadUserCount", ReadUserCount},
    {0xF2, 0xE6, 4, Access::kUserRead, "ReadUserAt", ReadUserAt},
    {0xF2, 0xE6, 6, Access::kUserRead, "ReadUserById", ReadUserById},
    {0xF2, 0xE6, 7, Access::kUserRead, "ReadUserByCard", ReadUserByCard},
};

}  // namespace

std::span<const CommandEntry> UserCommands() {
  return kUsersCommands;
}

}  // namespace rt8100::sim
