/*
 * Turns user grant operations into controller commands and turns the replies back into UserGrant
 * text. Commands that carry a card number, ID or password check that text first, so a malformed
 * argument ends in -3 before a payload is built. Writes finish with Send and return its result;
 * reads finish with Fetch and check the reply before filling the out-parameter. The six public
 * user readers are thin wrappers over three request builders, which all meet in one decoder that
 * picks the layout. Nothing is kept between calls, so they need no particular order.
 */
#include "commands/users.h"

#include <string_view>

#include "commands/payload.h"

namespace rt8100 {

using detail::Payload;

namespace {

constexpr std::uint8_t kAddUserType = 0xE3;
constexpr std::uint8_t kDeleteUserType = 0xE4;
constexpr std::uint8_t kUserCountType = 0xE5;
constexpr std::uint8_t kReadUserType = 0xE6;

// Mode byte of the delete command.
constexpr int kDeleteByCard = 0x00;
constexpr int kDeleteById = 0x01;
constexpr int kDeleteAll = 0x02;

constexpr std::size_t kFullLayoutChars = 32;
constexpr std::size_t kShortLayoutChars = 28;
// Equal to the full layout's length, so the size of a reply cannot tell these two apart; the
// caller's Reading has to.
constexpr std::size_t kNamedLayoutChars = 32;

// Fields sit back to back: 10 + 8 + 4 + 8 + 2 = 32 characters. The caller must have checked that
// length, since substr throws when its start lies past the end. Expiry digits "20991230" become
// "2099-12-30".
void DecodeFullLayout(std::string_view data, UserGrant& user) {
  user = UserGrant{};
  user.card_number = data.substr(0, 10);
  user.user_id = data.substr(10, 8);
  user.password = data.substr(18, 4);
  user.expiry = std::string(data.substr(22, 4)) + "-" + std::string(data.substr(26, 2)) + "-" +
                std::string(data.substr(28, 2));
  user.user_type = data.substr(30, 2);
  user.layout = UserLayout::kFull;
}

// The short and named layouts carry only the low six digits of card and ID.
void DecodeShortKeys(std::string_view data, UserGrant& user) {
  // Clears whatever an earlier read left in a reused object, so the fields this layout lacks come
  // out empty.
  user = UserGrant{};
  // Zero padding restores the usual widths of 10 and 8: "12AB56" gives "000012AB56", and ID digits
  // "001234" give "00001234".
  user.card_number = "0000" + std::string(data.substr(0, 6));
  user.user_id = "00" + std::string(data.substr(6, 6));
}

void DecodeNamedLayout(std::string_view data, UserGrant& user) {
  DecodeShortKeys(data, user);
  user.password = kNamedUserPassword;
  user.expiry = kNamedUserExpiry;
  user.user_type = kNamedUserType;
  // The last 16 characters are the hex of 8 name bytes. The explicit length 1 matters: a view
  // built from the bare literal would stop at the NUL and be empty.
  user.name = detail::ReplyCharacters(data.substr(16, 16), std::string_view("\0", 1));
  user.layout = UserLayout::kNamed;
}

enum class Reading { kPlain, kNamed };

// After a read request: deliver the layout the reply length and the reading
// ask for, or -3.
CommandResult DecodeUserReply(const Outcome& reply, Reading reading, bool short_allowed,
                              UserGrant& user) {
  // Each failing path returns before a decoder runs, which leaves the caller's user untouched.
  if (!reply.ok()) return reply.result;
  const std::string& data = reply.data;
  // Decided before any length test, because a 32-character reply would also match the full layout.
  if (reading == Reading::kNamed) {
    if (data.size() != kNamedLayoutChars) return kResultCheckFailed;
    DecodeNamedLayout(data, user);
    return 0;
  }
  if (data.size() == kFullLayoutChars) {
    DecodeFullLayout(data, user);
    return 0;
  }
  // Only reads by position set short_allowed; for a read by ID or card, 28 characters count as a
  // failed check.
  if (short_allowed && data.size() == kShortLayoutChars) {
    DecodeShortKeys(data, user);
    user.layout = UserLayout::kShort;
    return 0;
  }
  return kResultCheckFailed;
}

CommandResult ReadAt(Link& link, ControllerAddress address, int position, Reading reading,
                     UserGrant& user) {
  // Only the low 16 bits travel, so position 65537 would ask for position 1.
  const Outcome reply = Payload(link, kReadGroup, kReadUserType).Word(position).Fetch(address);
  return DecodeUserReply(reply, reading, /*short_allowed=*/true, user);
}

CommandResult ReadById(Link& link, ControllerAddress address, const std::string& user_id,
                       Reading reading, UserGrant& user) {
  if (!IsUserIdText(user_id)) return kResultCheckFailed;
  // All three lookups share one command type; only the payload differs: a word here an ID, there a
  // card number or position.
  const Outcome reply = Payload(link, kReadGroup, kReadUserType).HexPairs(user_id).Fetch(address);
  return DecodeUserReply(reply, reading, /*short_allowed=*/false, user);
}

CommandResult ReadByCard(Link& link, ControllerAddress address, const std::string& card_number,
                         Reading reading, UserGrant& user) {
  if (!IsCardNumberText(card_number)) return kResultCheckFailed;
  const Outcome reply =
      Payload(link, kReadGroup, kReadUserType).HexPairs(card_number).Fetch(address);
  return DecodeUserReply(reply, reading, /*short_allowed=*/false, user);
}

}  // namespace

bool IsCardNumberText(const std::string& text) {
  return detail::IsUpperHexText(text, 10);
}
bool IsUserIdText(const std::string& text) {
  return detail::IsDecimalText(text, 8);
}
bool IsUserPasswordText(const std::string& text) {
  return detail::IsDecimalText(text, 4);
}

CommandResult AddUser(Link& link, ControllerAddress address, const std::string& card_number,
                      const std::string& user_id, const std::string& password, const Date& expiry,
                      std::uint8_t user_type) {
  if (!IsCardNumberText(card_number) || !IsUserIdText(user_id) || !IsUserPasswordText(password) ||
      !IsValidDate(expiry)) {
    return kResultCheckFailed;
  }
  // The byte order mirrors the full reply layout: 5 card, 4 ID, 2 password, 4 expiry and 1 type
  // byte. The year goes as two BCD bytes, so 2099 is sent as 20 then 99.
  return Payload(link, kSetGroup, kAddUserType)
      .HexPairs(card_number)
      .HexPairs(user_id)
      .HexPairs(password)
      .Bcd(expiry.year / 100)
      .Bcd(expiry.year % 100)
      .Bcd(expiry.month)
      .Bcd(expiry.day)
      .Byte(user_type)
      .Send(address);
}

CommandResult DeleteUserByCard(Link& link, ControllerAddress address,
                               const std::string& card_number) {
  if (!IsCardNumberText(card_number)) return kResultCheckFailed;
  return Payload(link, kSetGroup, kDeleteUserType)
      .Byte(kDeleteByCard)
      .HexPairs(card_number)
      .Send(address);
}

CommandResult DeleteUserById(Link& link, ControllerAddress address, const std::string& user_id) {
  if (!IsUserIdText(user_id)) return kResultCheckFailed;
  // The zero byte pads the 4-byte ID to the 5 bytes of a card number, so each delete mode sends
  // the mode byte plus five more.
  return Payload(link, kSetGroup, kDeleteUserType)
      .Byte(kDeleteById)
      .Zeros(1)
      .HexPairs(user_id)
      .Send(address);
}

CommandResult DeleteAllUsers(Link& link, ControllerAddress address) {
  return Payload(link, kSetGroup, kDeleteUserType).Byte(kDeleteAll).Zeros(5).Send(address);
}

CommandResult ReadUserCount(Link& link, ControllerAddress address, int& count) {
  const Outcome reply = Payload(link, kReadGroup, kUserCountType).Zeros(1).Fetch(address);
  if (!reply.ok()) return reply.result;
  // Four hex characters make one 16-bit word, so the count is at most 65535; it is assigned only
  // after this check.
  if (reply.data.size() != 4) return kResultCheckFailed;
  count = detail::ReplyCursor(reply.data).Word();
  return 0;
}

CommandResult ReadUserAt(Link& link, ControllerAddress address, int position, UserGrant& user) {
  return ReadAt(link, address, position, Reading::kPlain, user);
}

CommandResult ReadUserById(Link& link, ControllerAddress address, const std::string& user_id,
                           UserGrant& user) {
  return ReadById(link, address, user_id, Reading::kPlain, user);
}

CommandResult ReadUserByCard(Link& link, ControllerAddress address, const std::string& card_number,
                             UserGrant& user) {
  return ReadByCard(link, address, card_number, Reading::kPlain, user);
}

CommandResult ReadNamedUserAt(Link& link, ControllerAddress address, int position,
                              UserGrant& user) {
  return ReadAt(link, address, position, Reading::kNamed, user);
}

CommandResult ReadNamedUserById(Link& link, ControllerAddress address, const std::string& user_id,
                                UserGrant& user) {
  return ReadById(link, address, user_id, Reading::kNamed, user);
}

CommandResult ReadNamedUserByCard(Link& link, ControllerAddress address,
                                  const std::string& card_number, UserGrant& user) {
  return ReadByCard(link, address, card_number, Reading::kNamed, user);
}

}  // namespace rt8100
