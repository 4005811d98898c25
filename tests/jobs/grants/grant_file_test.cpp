// The grant file: names, the writer byte for byte, and the reader's cutting.
#include "jobs/grants/grant_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "link/codec.h"

namespace rt8100::jobs {
namespace {

// Takes two hex digits per byte, so "24B5" gives 0x24 0xB5. A lone digit at the end is dropped,
// because the loop needs a full pair, and an empty string gives no bytes.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(HexPairToByte(hex[i], hex[i + 1]));
  }
  return bytes;
}

// Binary mode keeps each "\r\n" as it is on disk. A file that cannot be opened comes back as an
// empty string, so a missing file shows up as a mismatch in the caller.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process ID keeps test processes running at the same time apart. Within one process the
// caller has to pass a different name for each file.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "grant-file-" + std::to_string(::getpid()) + "-" + name;
}

TEST(GrantFileNames, ProposedNameAndTxtRule) {
  struct Case {
    ControllerAddress address;
    const char* name;
  };
  // The number is group * 254 + id, padded to at least three digits: 0:1 gives 001, 1:1 gives 254
  // + 1 = 255, 3:100 gives 762 + 100 = 862, and 15:254 gives 3810 + 254 = 4064.
  for (const Case& c : {Case{{0, 1}, "Grant001.txt"}, Case{{1, 1}, "Grant255.txt"},
                        Case{{3, 100}, "Grant862.txt"}, Case{{15, 254}, "Grant4064.txt"}}) {
    EXPECT_EQ(ProposedGrantFileName(c.address), c.name);
  }
  struct Rule {
    const char* chosen;
    const char* used;
  };
  // The extension is matched without regard to case and the chosen spelling is kept. Another
  // extension is added to, not replaced, and "txt" without its dot does not count as one.
  for (const Rule& r : {Rule{"users", "users.txt"}, Rule{"users.dat", "users.dat.txt"},
                        Rule{"USERS.TXT", "USERS.TXT"}, Rule{"a.Txt", "a.Txt"},
                        Rule{".txt", ".txt"}, Rule{"txt", "txt.txt"}}) {
    EXPECT_EQ(WithTxtExtension(r.chosen), r.used) << r.chosen;
  }
}

// Two users of controller 0:1 exported on 14 June 2024 at 10:30:05. The
// header bytes are GB2312 as an independent converter writes them.
TEST(GrantFileWriter, WorkedExampleByteForByte) {
  const std::string path = TempPath("example.txt");
  // The members are card number, user ID, password, expiry, type. The file's columns run user ID,
  // card number, password, type, expiry, so swapped columns show in the comparison.
  UserGrant first{"0000123456", "00000001", "9462", "2099-12-30", "40"};
  UserGrant second{"00A1B2C3D4", "00000002", "9462", "2030-01-31", "C0"};
  {
    GrantFileWriter writer;
    ASSERT_TRUE(writer.Create(path)) << writer.error();
    ASSERT_TRUE(writer.WriteLine(GrantHeaderLine1({0, 1}, {2024, 6, 14}, {10, 30, 5})));
    ASSERT_TRUE(writer.WriteLine(GrantHeaderLine2()));
    ASSERT_TRUE(writer.WriteLine(GrantHeaderLine3()));
    ASSERT_TRUE(writer.WriteLine(GrantUserLine(first)));
    ASSERT_TRUE(writer.WriteLine(GrantUserLine(second)));
    ASSERT_TRUE(writer.Close()) << writer.error();
  }
  // The line builders return text without a line end; WriteLine adds "\r\n", after the last line
  // too.
  const std::string expected =
      FromHex(
          "24B5BCB3F6C3C5BDFBCADAC8A8A3ACCDF8C2E7B7D6D7E9A3BA3020C9E8B1B84944A3BA3120B5BCB3F6"
          "CAB1BCE4A3BA323032342D31342D30362031303A33303A3035") +
      "\r\n" + FromHex("24B8F1CABDA3BA43385F4331305F43345F43325F433130") + "\r\n" +
      FromHex("24D3C3BBA749442020BFA8BAC520202020202020C3DCC2EB20C8A820BDE1CAF8C8D5C6DA2020") +
      "\r\n" + "00000001 0000123456 9462 40 2099-12-30\r\n" +
      "00000002 00A1B2C3D4 9462 C0 2030-01-31\r\n";
  // EXPECT lets the test go on to remove the file after a mismatch.
  EXPECT_EQ(Slurp(path), expected);
  ::unlink(path.c_str());
}

TEST(GrantFileWriter, ShortLayoutUserGetsBlankColumns) {
  UserGrant user;
  user.card_number = "0000123456";
  user.user_id = "00000001";
  user.layout = UserLayout::kShort;
  // The blanks are separator and password (1 + 4), separator and type (1 + 2), separator and
  // expiry (1 + 10): 19 spaces after 19 characters, the same 38 as a full line.
  EXPECT_EQ(GrantUserLine(user), "00000001 0000123456" + std::string(1 + 4 + 1 + 2 + 1 + 10, ' '));
}

TEST(GrantFileWriter, FailuresCarryTheSystemsReason) {
  GrantFileWriter writer;
  EXPECT_FALSE(writer.Create("/nonexistent-dir/grant.txt"));
  EXPECT_FALSE(writer.error().empty());
  // A full device takes the open but refuses the line.
  if (writer.Create("/dev/full")) {
    // The failure has to come from WriteLine itself, not first from Close.
    EXPECT_FALSE(writer.WriteLine("00000001"));
    EXPECT_NE(writer.error().find("space"), std::string::npos) << writer.error();
  }
}

TEST(GrantFileReader, SplitsEveryLineEndAndKeepsAnUnendedLast) {
  EXPECT_EQ(SplitGrantLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A blank line keeps its place, so an index in the result still gives the line number in the
  // file. The final "\r\n" ends "b" and starts no further line.
  EXPECT_EQ(SplitGrantLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitGrantLines("").empty());
  std::vector<std::string> lines;
  std::string error;
  EXPECT_FALSE(ReadGrantFile("/nonexistent-dir/users.dat.txt", lines, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(GrantFileReader, ClassifiesTrimmedLines) {
  EXPECT_EQ(ClassifyGrantLine(TrimGrantLine(" \t$格式 ")), GrantLineKind::kHeader);
  // Control characters are trimmed like blanks, so a line of nothing else counts as empty.
  EXPECT_EQ(ClassifyGrantLine(TrimGrantLine("   \t \x01")), GrantLineKind::kEmpty);
  // Only a "$" in first place after trimming makes a header.
  EXPECT_EQ(ClassifyGrantLine(TrimGrantLine("  00000001 $")), GrantLineKind::kUser);
  EXPECT_EQ(TrimGrantLine("\x1f 0000 \r"), "0000");
}

// Each line as the import takes it after trimming.
TEST(GrantFileReader, CutsFieldsAsTheImportTakesThem) {
  struct Case {
    const char* line;
    const char* user_id;
    const char* card;
    const char* password;
    std::uint8_t type;
    Date expiry;
    bool sent;  // AddUser would send it
  };
  // Fields are cut by position, counted from 0: user ID 0-7, card number 9-18, password 20-23,
  // type 25-26, expiry 28-37. A missing type becomes 0xFF, and a missing or impossible date
  // 2099-12-31, neither of which stops the line from being sent. In the last case a seven-digit ID
  // shifts everything by one: the card column holds "000123456 ", and the type column "0 " yields
  // 0xE9, not the default.
  const Case cases[] = {
      {"00000001 0000123456 9462 40 2099-12-30",
       "00000001",
       "0000123456",
       "9462",
       0x40,
       {2099, 12, 30},
       true},
      // The line ends after the password: no type, no date.
      {"00000001 0000123456 9462", "00000001", "0000123456", "9462", 0xFF, {2099, 12, 31}, true},
      {"00000001 0000123456 9462 C0 2099-13-01",
       "00000001",
       "0000123456",
       "9462",
       0xC0,
       {2099, 12, 31},
       true},
      {"00000001 0000123456 9462 83 2030-02-30",
       "00000001",
       "0000123456",
       "9462",
       0x83,
       {2099, 12, 31},
       true},
      {"00000001 0000123456 9462 4F 2028-02-29",
       "00000001",
       "0000123456",
       "9462",
       0x4F,
       {2028, 2, 29},
       true},
      {"00000001 0000123456 9462 40 20x9-12-30",
       "00000001",
       "0000123456",
       "9462",
       0x40,
       {2099, 12, 31},
       true},
      {"00000001 0000123456 9462 40 2030-1",
       "00000001",
       "0000123456",
       "9462",
       0x40,
       {2099, 12, 31},
       true},
      // A password shorter than its column is trimmed, and then refused.
      {"00000001 0000123456 946  40 2099-12-30",
       "00000001",
       "0000123456",
       "946",
       0x40,
       {2099, 12, 30},
       false},
      // Only a user ID: the card number column is empty.
      {"00000001", "00000001", "", "", 0xFF, {2099, 12, 31}, false},
      // One character of type cannot tell kind from group.
      {"00000001 0000123456 9462 4", "00000001", "0000123456", "9462", 0xFF, {2099, 12, 31}, false},
      {"0000001 0000123456 9462 40 2099-12-30",
       "0000001 ",
       "000123456 ",
       "462",
       0xE9,
       {2099, 12, 31},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const GrantFields f = CutGrantFields(c.line);
    EXPECT_EQ(f.user_id, c.user_id);
    EXPECT_EQ(f.card_number, c.card);
    EXPECT_EQ(f.password, c.password);
    EXPECT_EQ(f.user_type, c.type);
    EXPECT_EQ(f.expiry, c.expiry);
    // Cutting always yields fields; GrantRefusal judges them separately, and an empty reason means
    // the line would be sent.
    EXPECT_EQ(GrantRefusal(f).empty(), c.sent) << GrantRefusal(f);
  }
}

}  // namespace
}  // namespace rt8100::jobs
