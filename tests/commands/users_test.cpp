/*
 * Tests adding, deleting, counting and reading users, and the packing of the user type byte. Calls
 * are checked for their exact payload or, with malformed arguments, for sending nothing. The
 * readers are fed sample replies in three layouts, and a UserGrant is rendered to one line for
 * comparison. Each decode starts from the same marked grant, so a refused reply shows that nothing
 * was written. Which layout a reply has depends on the reader called as well as on its length,
 * since two of the samples are equally long.
 */
#include "commands/users.h"

#include "support/scripted_link.h"

namespace rt8100::test {
namespace {

// Builds an add call whose defaults are valid, so that a test can vary one argument at a time.
Call Add(std::string card, std::string id, std::string pwd, Date expiry = {2099, 12, 30},
         std::uint8_t type = 0x40) {
  return [=](Link& l, ControllerAddress a) { return AddUser(l, a, card, id, pwd, expiry, type); };
}

// An add carries card (5 bytes), ID (4), password (2), expiry (4) and type (1). In a delete the
// byte after E4 selects card (00), ID (01) or everything (02), and five bytes follow in each case,
// so the four-byte ID gets a leading 00. The E6 lookups have no selector and differ in length: two
// bytes for a position, low byte first (300 is 2C 01), four for an ID, five for a card.
TEST(UserCommands, Payloads) {
  UserGrant u;
  ExpectSends({
      {"add user (worked example)", Add("0000123456", "00000001", "9462"),
       "49:F1 E3 00 00 12 34 56 00 00 00 01 94 62 20 99 12 30 40"},
      {"add user, hex card, privilege", Add("00A1B2C3D4", "12345678", "0000", {2024, 2, 29}, 0xC0),
       "49:F1 E3 00 A1 B2 C3 D4 12 34 56 78 00 00 20 24 02 29 C0"},
      {"delete all", [](Link& l, ControllerAddress a) { return DeleteAllUsers(l, a); },
       "49:F1 E4 02 00 00 00 00 00"},
      {"delete by ID",
       [](Link& l, ControllerAddress a) { return DeleteUserById(l, a, "00000001"); },
       "49:F1 E4 01 00 00 00 00 01"},
      {"delete by card",
       [](Link& l, ControllerAddress a) { return DeleteUserByCard(l, a, "0000123456"); },
       "49:F1 E4 00 00 00 12 34 56"},
      {"count",
       [](Link& l, ControllerAddress a) {
         int n;
         return ReadUserCount(l, a, n);
       },
       "4A:F2 E5 00"},
      {"at position 300", [&](Link& l, ControllerAddress a) { return ReadUserAt(l, a, 300, u); },
       "4A:F2 E6 2C 01"},
      {"at position 1", [&](Link& l, ControllerAddress a) { return ReadUserAt(l, a, 1, u); },
       "4A:F2 E6 01 00"},
      {"by ID", [&](Link& l, ControllerAddress a) { return ReadUserById(l, a, "00012345", u); },
       "4A:F2 E6 00 01 23 45"},
      {"by card",
       [&](Link& l, ControllerAddress a) { return ReadUserByCard(l, a, "0000123456", u); },
       "4A:F2 E6 00 00 12 34 56"},
      // The named readers send exactly the requests of their plain twins.
      {"named at 300", [&](Link& l, ControllerAddress a) { return ReadNamedUserAt(l, a, 300, u); },
       "4A:F2 E6 2C 01"},
      {"named by ID",
       [&](Link& l, ControllerAddress a) { return ReadNamedUserById(l, a, "00012345", u); },
       "4A:F2 E6 00 01 23 45"},
      {"named by card",
       [&](Link& l, ControllerAddress a) { return ReadNamedUserByCard(l, a, "0000123456", u); },
       "4A:F2 E6 00 00 12 34 56"},
  });
}

// Lengths and characters: a mistyped card or ID must not be stored or
// deleted as some other number.
TEST(UserCommands, ArgumentChecksSendNothing) {
  UserGrant u;
  // Cards may contain the hex letters A to F, in capitals; user IDs and passwords must be decimal
  // digits. The expiry has to be a real date, and 2023 has no 29 February.
  ExpectSends({
      {"9-character card", Add("000012345", "00000001", "9462"), ""},
      {"7-character user ID", Add("0000123456", "0000001", "9462"), ""},
      {"3-character password", Add("0000123456", "00000001", "946"), ""},
      {"card with G", Add("00000000G1", "00000001", "9462"), ""},
      {"lowercase card", Add("00000000a1", "00000001", "9462"), ""},
      {"user ID with a hex letter", Add("0000123456", "0000000A", "9462"), ""},
      {"password with a space", Add("0000123456", "00000001", "94 2"), ""},
      {"expiry that does not exist", Add("0000123456", "00000001", "9462", {2023, 2, 29}), ""},
      {"delete by card with G",
       [](Link& l, ControllerAddress a) { return DeleteUserByCard(l, a, "00000000G1"); }, ""},
      {"delete by 9-digit ID",
       [](Link& l, ControllerAddress a) { return DeleteUserById(l, a, "000000001"); }, ""},
      {"read by card, 11 characters",
       [&](Link& l, ControllerAddress a) { return ReadUserByCard(l, a, "00001234567", u); }, ""},
      {"read by ID with a letter",
       [&](Link& l, ControllerAddress a) { return ReadUserById(l, a, "0000000x", u); }, ""},
      {"named by card with G",
       [&](Link& l, ControllerAddress a) { return ReadNamedUserByCard(l, a, "G000000000", u); },
       ""},
      {"named by short ID",
       [&](Link& l, ControllerAddress a) { return ReadNamedUserById(l, a, "1", u); }, ""},
  });
}

// Shows empty fields as nothing between commas, so it is visible which fields a layout fills.
std::string Render(CommandResult r, const UserGrant& u) {
  const char* layout = u.layout == UserLayout::kFull    ? "full"
                       : u.layout == UserLayout::kShort ? "short"
                                                        : "named";
  return std::to_string(r) + "|" + u.card_number + "," + u.user_id + "," + u.password + "," +
         u.expiry + "," + u.user_type + "," + u.name + "," + layout;
}

// The question mark is what proves a grant untouched; the layout alone cannot, because a
// successful named read also sets kNamed.
UserGrant Sentinel() {
  UserGrant u;
  u.card_number = "?";
  u.layout = UserLayout::kNamed;
  return u;
}

// 32 characters: card, ID, password, expiry year, month and day, type.
const std::string kFull =
    "0000123456"
    "00000001"
    "1357"
    "2099"
    "12"
    "30"
    "40";
// 28 characters: the last six digits of card and ID, then 16 more that are not decoded.
const std::string kShort =
    "123456"
    "000001"
    "0000000000000000";
// Also 32 characters, the same as the full layout, so length cannot tell the two apart. The last
// 16 are the name in hex, here Guest filled up with zero bytes.
const std::string kNamed =
    "123456"
    "000001"
    "0000"
    "4775657374000000";

TEST(UserCommands, ReadUserAtLayouts) {
  auto decode = [](Link& l, ControllerAddress a) {
    UserGrant u = Sentinel();
    const CommandResult r = ReadUserAt(l, a, 1, u);
    return Render(r, u);
  };
  // The short layout is widened with leading zeros to a 10-digit card and an 8-digit ID, while
  // password, expiry and type stay empty. A full reply cut to 30 characters fits neither layout.
  ExpectDecodes(decode, {
                            {kFull, "0|0000123456,00000001,1357,2099-12-30,40,,full"},
                            {kShort, "0|0000123456,00000001,,,,,short"},
                            {kFull.substr(0, 30), "-3|?,,,,,,named"},
                            {"", "228|?,,,,,,named", 228},
                            {"", "229|?,,,,,,named", 229},
                        });
}

TEST(UserCommands, ReadByKeyAcceptsOnlyTheFullLayout) {
  auto by_card = [](Link& l, ControllerAddress a) {
    UserGrant u = Sentinel();
    const CommandResult r = ReadUserByCard(l, a, "0000123456", u);
    return Render(r, u);
  };
  // The reply that a read by position accepts as short is refused here with -3.
  ExpectDecodes(by_card, {
                             {kFull, "0|0000123456,00000001,1357,2099-12-30,40,,full"},
                             {kShort, "-3|?,,,,,,named"},
                             // The expiry is cut from the digits as they stand, unchecked.
                             {"0000123456000000011357"
                              "2023"
                              "02"
                              "30"
                              "82",
                              "0|0000123456,00000001,1357,2023-02-30,82,,full"},
                         });
  auto by_id = [](Link& l, ControllerAddress a) {
    UserGrant u = Sentinel();
    const CommandResult r = ReadUserById(l, a, "00000001", u);
    return Render(r, u);
  };
  ExpectDecodes(by_id, {
                           {kFull, "0|0000123456,00000001,1357,2099-12-30,40,,full"},
                           {kShort, "-3|?,,,,,,named"},
                           {"", "229|?,,,,,,named", 229},
                       });
}

TEST(UserCommands, NamedLayout) {
  auto decode = [](Link& l, ControllerAddress a) {
    UserGrant u = Sentinel();
    const CommandResult r = ReadNamedUserAt(l, a, 1, u);
    return Render(r, u);
  };
  // Password, expiry and type are not taken from the reply: its password digits are 0000, yet the
  // same fixed values appear in each successful case. The name ends at the first zero byte, so a
  // leading 00 gives an empty name even with text behind it, and eight bytes without a zero are
  // all kept.
  ExpectDecodes(decode, {
                            {kNamed, "0|0000123456,00000001,9462,2099-12-30,FF,Guest,named"},
                            {kNamed.substr(0, 16) + "00" + "75657374000000",
                             "0|0000123456,00000001,9462,2099-12-30,FF,,named"},
                            {kNamed.substr(0, 16) + "4142434445464748",
                             "0|0000123456,00000001,9462,2099-12-30,FF,ABCDEFGH,named"},
                            {kNamed.substr(0, 16) + "D5C5C8FD00000000",  // GB2312 张三
                             "0|0000123456,00000001,9462,2099-12-30,FF,张三,named"},
                            {kShort, "-3|?,,,,,,named"},
                        });
}

TEST(UserCommands, ReadUserCount) {
  auto decode = [](Link& l, ControllerAddress a) {
    int n = -1;
    const CommandResult r = ReadUserCount(l, a, n);
    return std::to_string(r) + "|" + std::to_string(n);
  };
  // The count is two bytes, low byte first: E8 03 is 0x03E8 = 1000. A third byte is refused, and n
  // keeps its -1.
  ExpectDecodes(decode, {
                            {"E803", "0|1000"},
                            {"0000", "0|0"},
                            {"E80300", "-3|-1"},
                            {"", "7|-1", 7},
                        });
}

TEST(UserType, Composition) {
  // The kind sits in the top two bits and the group below them: 0x40 with group 15 gives 0x4F, and
  // 0x82 splits back into 0x80 and 2.
  EXPECT_EQ(UserType::Make(UserType::kWeek, 0), 0x40);
  EXPECT_EQ(UserType::Make(UserType::kWeek, 15), 0x4F);
  EXPECT_EQ(UserType::Make(UserType::kWorkday, 3), 0x83);
  EXPECT_EQ(UserType::Make(UserType::kPrivilege, 0), 0xC0);
  EXPECT_EQ(UserType::KindOf(0x82), UserType::kWorkday);
  EXPECT_EQ(UserType::GroupOf(0x82), 2);
}

}  // namespace
}  // namespace rt8100::test
