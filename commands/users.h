// User grant commands (add, delete, count, read back).
//
// Card numbers are 10 characters '0'-'9'/'A'-'F', user IDs 8 and passwords 4
// decimal digits; a command given anything else returns -3 and sends nothing.
// Out-parameters are written only when the result is 0.
#pragma once

#include <cstdint>
#include <string>

#include "commands/datetime.h"
#include "link/link.h"

namespace rt8100 {

// `UserType`: bits 7-6 the limit kind, bits 5-0 the group index.
struct UserType {
  enum Kind : int {
    kNoKind = 0,     // no kind selected on the console
    kWeek = 1,       // "1.星期时限": week group 0-15
    kWorkday = 2,    // "2.工作时限": workday group 0-3
    kPrivilege = 3,  // "3.特权": group 0
  };
  // (kind * 64 + group) mod 256: week groups 0x40-0x4F, workday 0x80-0x83,
  // privilege 0xC0.
  static constexpr std::uint8_t Make(int kind, int group) {
    return static_cast<std::uint8_t>((kind * 64 + group) & 0xFF);
  }
  static constexpr int KindOf(std::uint8_t type) { return type >> 6; }
  static constexpr int GroupOf(std::uint8_t type) { return type & 0x3F; }
};

// Which reply layout a user was read from: the short layout carries only the
// card number and user ID; the named layout fixes password, expiry and type.
enum class UserLayout { kFull, kShort, kNamed };

// `UserGrant`: one user as the readers deliver it. Every field is text taken
// from the reply's digits as they stand, without conversion or check.
struct UserGrant {
  std::string card_number;  // 10 hex characters
  std::string user_id;      // 8 decimal characters
  std::string password;     // 4 characters; empty in the short layout
  std::string expiry;       // "YYYY-MM-DD" cut from the BCD digits; empty in the short layout
  std::string user_type;  // the type byte as 2 hex characters, e.g. "40"; empty in the short layout
  std::string name;       // named layout only
  UserLayout layout = UserLayout::kFull;
};

// Fixed fields of the named layout.
inline constexpr const char* kNamedUserPassword = "9462";
inline constexpr const char* kNamedUserExpiry = "2099-12-30";
inline constexpr const char* kNamedUserType = "FF";

// Argument checks shared with callers that want to validate before sending.
bool IsCardNumberText(const std::string& text);    // 10 of '0'-'9', 'A'-'F'
bool IsUserIdText(const std::string& text);        // 8 of '0'-'9'
bool IsUserPasswordText(const std::string& text);  // 4 of '0'-'9'

// `AddUser`. Answers the caller tells apart: 226 storage full, 230 user ID
// present, 231 card present, 232 both present. An expiry date that does not
// exist gives -3.
CommandResult AddUser(Link& link, ControllerAddress address, const std::string& card_number,
                      const std::string& user_id, const std::string& password, const Date& expiry,
                      std::uint8_t user_type);

// `DeleteUserByCard`, `DeleteUserById`, `DeleteAllUsers`: 228 no users
// stored, 229 no such user.
CommandResult DeleteUserByCard(Link& link, ControllerAddress address,
                               const std::string& card_number);
CommandResult DeleteUserById(Link& link, ControllerAddress address, const std::string& user_id);
CommandResult DeleteAllUsers(Link& link, ControllerAddress address);

// `ReadUserCount`.
CommandResult ReadUserCount(Link& link, ControllerAddress address, int& count);

// `ReadUserAt`: storage positions count from 1 (sent as their low 16 bits);
// 228 empty position, 229 past the last user. Accepts the full (32) and the
// short (28 characters) layout; `user.layout` tells which.
CommandResult ReadUserAt(Link& link, ControllerAddress address, int position, UserGrant& user);

// `ReadUserById`, `ReadUserByCard`: full layout only; 229 no such user.
CommandResult ReadUserById(Link& link, ControllerAddress address, const std::string& user_id,
                           UserGrant& user);
CommandResult ReadUserByCard(Link& link, ControllerAddress address, const std::string& card_number,
                             UserGrant& user);

// The named readers: the requests of their plain twins, the reply read in the
// named layout (name up to 8 characters, ended by the first 0x00 byte).
CommandResult ReadNamedUserAt(Link& link, ControllerAddress address, int position, UserGrant& user);
CommandResult ReadNamedUserById(Link& link, ControllerAddress address, const std::string& user_id,
                                UserGrant& user);
CommandResult ReadNamedUserByCard(Link& link, ControllerAddress address,
                                  const std::string& card_number, UserGrant& user);

}  // namespace rt8100
