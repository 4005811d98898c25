// The simulated controller driven in-process through the project's own
// command functions: stateful tables of the controller's rules.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "commands/commands.h"
#include "sim/demo.h"
#include "support/sim_harness.h"
#include "tests/support/frame_recorder.h"

namespace rt8100::simtest {
namespace {

// Each test builds its own InProcessSim, sends requests to the controller at this address and
// compares the integer that comes back, so no state passes from one test to the next. Within a
// test nearly every call depends on the ones before it: log-on, stored users, record pointers and
// the clocks in sim.now all carry over. A result of 0 means done; 7 means a log-on is needed, 6
// invalid data, and 224 to 232 are more specific refusals. Where a command function can't produce
// the wanted bytes, the test hands them to sim.Send.
constexpr ControllerAddress kAddr{0, 1};
// Expiry for users whose date doesn't matter to the test. In the raw user frames further down the
// same date appears as the BCD bytes 20 99 12 30.
const Date kNever{2099, 12, 30};

// One row of a stateful table: a label for the failure message, the call to make and the result it
// must give.
struct Step {
  const char* what;
  // The rows capture the test's locals by reference, so a row can read or fill variables that
  // later rows and the checks after the table use.
  std::function<int()> run;
  int expected;
};

// Runs the rows strictly in list order. EXPECT lets the table go on after a mismatch, so one wrong
// row can make later rows fail too; the first label reported is the one to look at.
void RunSteps(const std::vector<Step>& steps) {
  // Only the returned integer is compared. A row that wants to check an output variable has to
  // return that variable itself.
  for (const auto& s : steps) EXPECT_EQ(s.run(), s.expected) << s.what;
}

// ------------------------------------------------------------- log-on

TEST(LogOnRules, SetGroupAndPasswordChangeNeedALogOnSharedByAllConnections) {
  // One controller reached over two links: the simulator's own and a second one from NewLink.
  // Log-on state belongs to the controller, so a set through the second link succeeds without a
  // log-on of its own.
  InProcessSim sim;
  Link& link = sim.link;
  auto other = sim.NewLink();
  int count = 0;
  AccessParameters params;
  // Row order matters here. A wrong log-on is tried twice before any log-on, once with each
  // password wrong, to show that both are checked. Later a wrong attempt is made while a log-on is
  // in force, and the next set, made on the other link, must answer 7. The last rows show that a
  // password change replaces the old pair instead of adding a second one.
  RunSteps({
      {"set before log-on", [&] { return SetRelayDelay(link, kAddr, 10); }, 7},
      {"password change before log-on",
       [&] { return ChangePasswords(link, kAddr, "1234", "123456"); }, 7},
      {"log-off needs none", [&] { return LogOff(link, kAddr); }, 0},
      {"reads need none", [&] { return ReadAccessParameters(link, kAddr, params); }, 0},
      {"user reads need none", [&] { return ReadUserCount(link, kAddr, count); }, 0},
      {"wrong system password", [&] { return LogOn(link, kAddr, "9463", "539706"); }, 224},
      {"wrong keyboard password", [&] { return LogOn(link, kAddr, "9462", "539707"); }, 224},
      {"still refused", [&] { return SetRelayDelay(link, kAddr, 10); }, 7},
      {"right passwords", [&] { return LogOn(link, kAddr, "9462", "539706"); }, 0},
      {"set", [&] { return SetRelayDelay(link, kAddr, 10); }, 0},
      {"another connection shares it", [&] { return SetOpenDelay(*other, kAddr, 50); }, 0},
      {"a wrong attempt ends it", [&] { return LogOn(link, kAddr, "0000", "000000"); }, 224},
      {"refused again", [&] { return SetRelayDelay(*other, kAddr, 10); }, 7},
      {"log on again", [&] { return LogOn(link, kAddr, "9462", "539706"); }, 0},
      {"change passwords", [&] { return ChangePasswords(link, kAddr, "1234", "567890"); }, 0},
      {"log off", [&] { return LogOff(link, kAddr); }, 0},
      {"refused after log-off", [&] { return SetRelayDelay(link, kAddr, 10); }, 7},
      {"old passwords", [&] { return LogOn(link, kAddr, "9462", "539706"); }, 224},
      {"new passwords", [&] { return LogOn(link, kAddr, "1234", "567890"); }, 0},
  });
}

// Goes through Send because the check byte and the letter have to reach the controller exactly as
// written.
TEST(LogOnRules, PasswordChangeWithBadCheckByteOrLettersFails) {
  InProcessSim sim;
  // Without this log-on the change would be refused with 7, and the 225 for bad data would never
  // be seen.
  ASSERT_EQ(sim.LogOn(), 0);
  // 12 34 56 78 90: check byte 0x12^0x34^0x56^0x78^0x90 = 0x98.
  EXPECT_EQ(sim.Send({0xF0, 0xE2, 0x12, 0x34, 0x56, 0x78, 0x90, 0x99}), 225);
  // A letter in the password, with its check byte right.
  EXPECT_EQ(sim.Send({0xF0, 0xE2, 0x12, 0x3A, 0x56, 0x78, 0x90, 0x96}), 225);
  // The same digits with the right check byte are accepted, so the two refusals came from the data
  // alone. It also shows that a failed change, unlike a failed log-on, leaves the log-on in force.
  EXPECT_EQ(sim.Send({0xF0, 0xE2, 0x12, 0x34, 0x56, 0x78, 0x90, 0x98}), 0);
  // The five data bytes split two and three: 12 34 becomes the system password, 56 78 90 the
  // keyboard password.
  EXPECT_EQ(LogOn(sim.link, kAddr, "1234", "567890"), 0);
}

// The configured pair replaces the default one: the passwords that the other tests log on with
// must now be refused.
TEST(LogOnRules, PasswordsAreSettings) {
  sim::ControllerSettings settings;
  settings.system_password = "1111";
  settings.keyboard_password = "222222";
  InProcessSim sim(settings);
  EXPECT_EQ(LogOn(sim.link, kAddr, "9462", "539706"), 224);
  EXPECT_EQ(LogOn(sim.link, kAddr, "1111", "222222"), 0);
}

// The setting covers the user count and the reads by position and by ID, while the access
// parameters stay readable without a log-on.
TEST(LogOnRules, UserReadsCanBeMadeToNeedALogOn) {
  sim::ControllerSettings settings;
  settings.require_logon_for_user_reads = true;
  InProcessSim sim(settings);
  int count = 0;
  UserGrant user;
  AccessParameters params;
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 7);
  EXPECT_EQ(ReadUserAt(sim.link, kAddr, 1, user), 7);
  EXPECT_EQ(ReadUserById(sim.link, kAddr, "00000001", user), 7);
  EXPECT_EQ(ReadAccessParameters(sim.link, kAddr, params), 0);
  ASSERT_EQ(sim.LogOn(), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  // The store is empty, so the honest answer is 229. The same read gave 7 before the log-on, which
  // shows that the log-on check comes before the lookup.
  EXPECT_EQ(ReadUserAt(sim.link, kAddr, 1, user), 229);
}

// User reads are made to need a log-on so that a plain read shows whether the log-on still holds,
// without changing anything in the controller.
TEST(LogOnRules, LogOnLapsesAfterTheSetNumberOfRequests) {
  sim::ControllerSettings settings;
  // Three requests are served after a log-on and the fourth answers 7. The log-on request itself
  // doesn't use up any of the three.
  settings.logon_lapse = 3;
  settings.require_logon_for_user_reads = true;
  InProcessSim sim(settings);
  int count = 0;
  ASSERT_EQ(sim.LogOn(), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 7);
  ASSERT_EQ(sim.LogOn(), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  // A log-on made while one is in force starts a full count of its own.
  ASSERT_EQ(sim.LogOn(), 0);
  // One of the three requests was already spent before the second log-on. If the old count went
  // on, only two would be left and the third read here would answer 7.
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 0);
  EXPECT_EQ(ReadUserCount(sim.link, kAddr, count), 7);
}

// -------------------------------------------------------------- users

TEST(UserPositions, AppendDeleteDuplicatesAndCapacity) {
  // The capacity counts positions, not users. With four positions, three users and one gap already
  // make the store full.
  sim::ControllerSettings settings;
  settings.user_capacity = 4;
  InProcessSim sim(settings);
  Link& link = sim.link;
  UserGrant user;
  int count = -1;
  // Only card and ID vary, because those are the two keys checked for duplicates.
  auto add = [&](const char* card, const char* id) {
    return AddUser(link, kAddr, card, id, "1234", kNever, 0x4F);
  };
  // Turns a failed read into text such as "rtn 228", so a mismatch shows the return code where a
  // card number was expected.
  auto card_at = [&](int position) -> std::string {
    UserGrant u;
    const int r = ReadUserAt(link, kAddr, position, u);
    return r == 0 ? u.card_number : "rtn " + std::to_string(r);
  };
  // A, B and C take positions 1, 2 and 3. Deleting B leaves a gap at 2, which reads 228, while a
  // position past the last used one reads 229. D goes to 4 and doesn't fill the gap, so the next
  // add answers 226 with only three users stored. Deleting answers 228 when no user is stored and
  // 229 when users exist but none matches. The row for 232 takes its card from B and its ID from
  // A, so the two clashes may lie with different users.
  RunSteps({
      {"empty store: position 1 is past the last", [&] { return ReadUserAt(link, kAddr, 1, user); },
       229},
      {"log on", [&] { return sim.LogOn(); }, 0},
      {"delete all when none stored", [&] { return DeleteAllUsers(link, kAddr); }, 228},
      {"delete one when none stored", [&] { return DeleteUserById(link, kAddr, "00000001"); }, 228},
      {"add A", [&] { return add("0000000001", "00000001"); }, 0},
      {"add B", [&] { return add("0000000002", "00000002"); }, 0},
      {"add C", [&] { return add("00000000C3", "00000003"); }, 0},
      {"ID present", [&] { return add("0000000009", "00000001"); }, 230},
      {"card present", [&] { return add("0000000001", "00000009"); }, 231},
      {"both present", [&] { return add("0000000002", "00000001"); }, 232},
      {"delete B", [&] { return DeleteUserById(link, kAddr, "00000002"); }, 0},
      {"delete B again", [&] { return DeleteUserById(link, kAddr, "00000002"); }, 229},
      {"delete a card nobody has", [&] { return DeleteUserByCard(link, kAddr, "0000000099"); },
       229},
      {"B's position is empty", [&] { return ReadUserAt(link, kAddr, 2, user); }, 228},
      {"past the last", [&] { return ReadUserAt(link, kAddr, 4, user); }, 229},
      {"position 0", [&] { return ReadUserAt(link, kAddr, 0, user); }, 229},
      {"add D after the last used", [&] { return add("0000000004", "00000004"); }, 0},
      {"full although one position is empty", [&] { return add("0000000005", "00000005"); }, 226},
      {"count",
       [&] {
         // The return code is dropped on purpose: the row hands back the count, and that is what
         // the table compares.
         ReadUserCount(link, kAddr, count);
         return count;
       },
       3},
  });
  // A, C and D still sit where they were stored; deleting B moved nobody up.
  EXPECT_EQ(card_at(1), "0000000001");
  EXPECT_EQ(card_at(3), "00000000C3");
  EXPECT_EQ(card_at(4), "0000000004");
  // Deleting users one by one leaves gaps, but deleting all resets the positions. Position 1 then
  // reads 229, past the last, rather than 228 for a gap, and the next user added gets position 1
  // again.
  RunSteps({
      {"delete by card", [&] { return DeleteUserByCard(link, kAddr, "00000000C3"); }, 0},
      {"delete all", [&] { return DeleteAllUsers(link, kAddr); }, 0},
      {"count after",
       [&] {
         ReadUserCount(link, kAddr, count);
         return count;
       },
       0},
      {"position 1 past the last", [&] { return ReadUserAt(link, kAddr, 1, user); }, 229},
      {"delete all again", [&] { return DeleteAllUsers(link, kAddr); }, 228},
      {"positions start again", [&] { return add("0000000005", "00000005"); }, 0},
  });
  EXPECT_EQ(card_at(1), "0000000005");
}

// The card number contains letters and the ID doesn't, and each field has its own value, so
// swapped or shifted fields would show. The type byte 0x83 comes back as the text "83".
TEST(UserPositions, FullLayoutRoundTripsEveryField) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  ASSERT_EQ(AddUser(sim.link, kAddr, "00A1B2C3D4", "00012345", "0815", Date{2031, 2, 28}, 0x83), 0);
  // Reads the same user by position, by ID and by card; the three ways must give identical fields.
  for (int form = 0; form < 3; ++form) {
    // Declared inside the loop so that values left by the previous way of reading can't make this
    // one pass.
    UserGrant u;
    const int r = form == 0   ? ReadUserAt(sim.link, kAddr, 1, u)
                  : form == 1 ? ReadUserById(sim.link, kAddr, "00012345", u)
                              : ReadUserByCard(sim.link, kAddr, "00A1B2C3D4", u);
    ASSERT_EQ(r, 0) << form;
    EXPECT_EQ(u.layout, UserLayout::kFull);
    EXPECT_EQ(u.card_number, "00A1B2C3D4");
    EXPECT_EQ(u.user_id, "00012345");
    EXPECT_EQ(u.password, "0815");
    EXPECT_EQ(u.expiry, "2031-02-28");
    EXPECT_EQ(u.user_type, "83");
  }
  UserGrant u;
  // Each key is one off in its last digit while the user exists, so a keyed read has to match the
  // whole key.
  EXPECT_EQ(ReadUserById(sim.link, kAddr, "00012346", u), 229);
  EXPECT_EQ(ReadUserByCard(sim.link, kAddr, "00A1B2C3D5", u), 229);
}

// The layout setting changes what reads by position return, so each layout gets a simulator of its
// own.
TEST(UserPositions, ShortAndNamedLayouts) {
  sim::ControllerSettings short_settings;
  short_settings.user_layout = sim::UserLayout::kShort;
  InProcessSim s(short_settings);
  ASSERT_EQ(s.LogOn(), 0);
  ASSERT_EQ(AddUser(s.link, kAddr, "0000123456", "00000001", "0815", kNever, 0x40), 0);
  UserGrant u;
  ASSERT_EQ(ReadUserAt(s.link, kAddr, 1, u), 0);
  EXPECT_EQ(u.layout, UserLayout::kShort);
  EXPECT_EQ(u.card_number, "0000123456");
  EXPECT_EQ(u.user_id, "00000001");
  // Keyed reads accept only the full layout, so they keep it.
  EXPECT_EQ(ReadUserById(s.link, kAddr, "00000001", u), 0);

  sim::ControllerSettings named_settings;
  named_settings.user_layout = sim::UserLayout::kNamed;
  InProcessSim n(named_settings);
  // Fills the controller directly, without any command, so the named reads that follow work before
  // a log-on. Only the AddUser below needs one.
  sim::SeedDemo(n.controller(), n.now);
  ASSERT_EQ(ReadNamedUserAt(n.link, kAddr, 1, u), 0);
  EXPECT_EQ(u.name, "Guest");
  // Uses the card number that the read by position has just returned, so the test doesn't depend
  // on the number the demo data gives this user.
  ASSERT_EQ(ReadNamedUserByCard(n.link, kAddr, u.card_number, u), 0);
  EXPECT_EQ(u.name, "Guest");
  ASSERT_EQ(n.LogOn(), 0);
  ASSERT_EQ(AddUser(n.link, kAddr, "0000777777", "00777777", "0815", kNever, 0x40), 0);
  ASSERT_EQ(ReadNamedUserById(n.link, kAddr, "00777777", u), 0);
  // AddUser passes no name, so the stored name is empty. Since u still held "Guest" from the read
  // before, this also shows that the read overwrites it.
  EXPECT_EQ(u.name, "");
  EXPECT_EQ(u.card_number, "0000777777");
}

// After the two command bytes a user frame holds five bytes of card number, four of ID, two of
// password, four of expiry and one of user type. The first frame spoils only the ID and the second
// only the password, so each 6 has a single cause. Card numbers are under no such rule: other
// tests store ones with letters.
TEST(UserPositions, UserIdAndPasswordMustBeDigits) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  // ID 0000000A, then password 12A4.
  EXPECT_EQ(sim.Send({0xF1, 0xE3, 0, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0x0A, 0x12, 0x34, 0x20, 0x99,
                      0x12, 0x30, 0x40}),
            6);
  EXPECT_EQ(sim.Send({0xF1, 0xE3, 0, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0x01, 0x12, 0xA4, 0x20, 0x99,
                      0x12, 0x30, 0x40}),
            6);
  // No user is stored here, and a valid delete would answer 228. Getting 6 shows that the mode is
  // checked before the store is looked at.
  EXPECT_EQ(sim.Send({0xF1, 0xE4, 0x03, 0, 0, 0, 0, 0}), 6);  // no such delete mode
}

// ------------------------------------------------------------- records

// A ring of 20 slots from 5 to 25, records told apart by their second.
struct RingFixture : ::testing::Test {
  // Static, so that it can be called while sim, the fixture's own member, is being initialised.
  static sim::ControllerSettings Settings() {
    sim::ControllerSettings s;
    s.record_bottom = 5;
    // The top is exclusive: slots 5 to 24 hold records, which gives 25 - 5 = 20.
    s.record_top = 25;
    return s;
  }
  InProcessSim sim{Settings()};

  // Needs a log-on made by the test beforehand. The value set is the same each time, but every set
  // still makes one record. The clock moves before the change, so change number i carries second
  // i; the tests rely on this to tell which records survived. A failed ASSERT leaves only this
  // helper, not the calling test.
  void MakeChanges(int n) {
    for (int i = 0; i < n; ++i) {
      sim.now.local_s += 1;
      ASSERT_EQ(SetRelayDelay(sim.link, kAddr, 10), 0);
    }
  }
  // Reads until the controller refuses and expects that refusal to be 228, nothing unread.
  // Afterwards the load pointer has caught up with the save pointer.
  std::vector<EventRecord> ReadAll() {
    std::vector<EventRecord> out;
    EventRecord r;
    int rc = 0;
    // The bound stops the test from hanging if the pointers never meet. It is well above the 20
    // slots, and running into it leaves rc at 0, so the check below fails.
    for (int guard = 0; guard < 100 && (rc = ReadNextRecord(sim.link, kAddr, r)) == 0; ++guard) {
      out.push_back(r);
    }
    EXPECT_EQ(rc, 228);
    return out;
  }
  RecordPointers Pointers() {
    RecordPointers p;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(ReadRecordPointers(sim.link, kAddr, p), 0);
    return p;
  }
};

TEST_F(RingFixture, ReadNextMovesOnAndAnswers228WhenNothingIsUnread) {
  // In an untouched ring both pointers stand at the bottom. iSaveP is where the next record goes
  // and iLoadP is the next one to be read, so equal pointers with iMF at 0 mean nothing is unread.
  RecordPointers p = Pointers();
  EXPECT_EQ(p.iBottom, 5);
  EXPECT_EQ(p.iSaveP, 5);
  EXPECT_EQ(p.iLoadP, 5);
  EXPECT_EQ(p.iMF, 0);
  EXPECT_EQ(p.iMaxLen, 25);
  ASSERT_EQ(sim.LogOn(), 0);
  MakeChanges(3);
  // This command returns the count itself as its result. It is 8 - 5 = 3, so the log-on before the
  // changes left no record.
  EXPECT_EQ(ReadRecordCount(sim.link, kAddr), 3);
  const auto records = ReadAll();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Kind(), RecordKind::kParametersChanged);
  EXPECT_EQ(RecordSourceCode(records[0]), 0x02);
  EXPECT_EQ(records[0].EventTime.second + 1, records[1].EventTime.second);
  p = Pointers();
  EXPECT_EQ(p.iLoadP, 8);
  EXPECT_EQ(p.iSaveP, 8);
}

TEST_F(RingFixture, AFullRingWrapsAndLosesItsOldestRecords) {
  ASSERT_EQ(sim.LogOn(), 0);
  MakeChanges(25);
  const RecordPointers p = Pointers();
  // 5 + 25 = 30 passes the top at 25, and 30 - 20 = 10.
  EXPECT_EQ(p.iSaveP, 10);  // 25 records from slot 5: round once, 5 beyond
  // Writing into a full ring pushes the load pointer along with the save pointer. They are equal
  // again, as in an empty ring, and only the 0x80 bit of iMF tells the two cases apart.
  EXPECT_EQ(p.iLoadP, 10);
  EXPECT_EQ(p.iMF & 0x80, 0x80);
  const auto records = ReadAll();
  ASSERT_EQ(records.size(), 20u);
  // The five oldest were overwritten: the first left is the sixth change.
  EXPECT_EQ(records.front().EventTime.second, 6);
  EXPECT_EQ(records.back().EventTime.second, 25);
  // Reading everything takes the load pointer over the top and back to 10. The bit has to be clear
  // by then, or the equal pointers would still mean a full ring.
  EXPECT_EQ(Pointers().iMF & 0x80, 0);
}

TEST_F(RingFixture, RestoreRewindsOverTheBottomAndClearForgets) {
  ASSERT_EQ(sim.LogOn(), 0);
  MakeChanges(12);  // slots 5..16
  ASSERT_EQ(ReadAll().size(), 12u);
  // Load 17 lies 12 above the bottom, so 8 come back without wrapping.
  EXPECT_EQ(RestoreRecords(sim.link, kAddr, 8), 8);
  EXPECT_EQ(Pointers().iLoadP, 9);
  EXPECT_EQ(ReadRecordCount(sim.link, kAddr), 8);
  const auto again = ReadAll();
  ASSERT_EQ(again.size(), 8u);
  // Slot 5 holds second 1, so slot 9 holds second 5.
  EXPECT_EQ(again.front().EventTime.second, 5);
  ASSERT_EQ(ClearRecords(sim.link, kAddr), 0);
  EXPECT_EQ(ReadRecordCount(sim.link, kAddr), 0);
}

TEST(RecordRing, RestoreAcrossTheTopFollowsTheWrappedPointers) {
  InProcessSim sim;  // ring 0..1000
  ASSERT_EQ(sim.LogOn(), 0);
  // The arguments are save pointer, load pointer and flag. Only the pointers move and no record is
  // written, so the slots now counted as unread are still erased.
  ASSERT_EQ(SetRecordPointers(sim.link, kAddr, 100, 50, 0), 0);
  EXPECT_EQ(RestoreRecords(sim.link, kAddr, 80), 80);
  RecordPointers p;
  ASSERT_EQ(ReadRecordPointers(sim.link, kAddr, p), 0);
  // 50 - 80 = -30, and going round the ring of 1000 gives 970. The flag becomes 128 because the
  // load pointer now lies above the save pointer.
  EXPECT_EQ(p.iLoadP, 970);
  EXPECT_EQ(p.iMF, 128);
  // With the flag set the count has two parts: 1000 - 970 = 30 up to the top and 100 from the
  // bottom, together 130.
  EXPECT_EQ(ReadRecordCount(sim.link, kAddr), 130);
  // The controller reads them out over the top: slots never written come
  // back erased, and the 131st read finds nothing.
  EventRecord r;
  // The limit of 200 only guards against an endless loop; reaching it would fail the count that
  // follows.
  int ok = 0;
  while (ok < 200 && ReadNextRecord(sim.link, kAddr, r) == 0) ++ok;
  EXPECT_EQ(ok, 130);
  EXPECT_EQ(r.Source, "FFFFFFFFFF");
  ASSERT_EQ(ReadRecordPointers(sim.link, kAddr, p), 0);
  EXPECT_EQ(p.iLoadP, 100);
  EXPECT_EQ(p.iMF, 0);
  // Below the load pointer 100, and 890 more from the top down to 10 above
  // the save pointer.
  EXPECT_EQ(RestoreRecords(sim.link, kAddr, 1000), 990);
  // The result is what was really restored, 100 + 890 = 990, not the 1000 asked for. The load
  // pointer ends at 1000 - 890 = 110.
  ASSERT_EQ(ReadRecordPointers(sim.link, kAddr, p), 0);
  EXPECT_EQ(p.iLoadP, 110);
}

TEST(RecordRing, PointersOutsideTheRingAreInvalidData) {
  sim::ControllerSettings s;
  s.record_bottom = 5;
  s.record_top = 25;
  InProcessSim sim(s);
  ASSERT_EQ(sim.LogOn(), 0);
  // 25 is the top and therefore already outside the ring. The next line tries 4, one below the
  // bottom, as the load pointer.
  EXPECT_EQ(SetRecordPointers(sim.link, kAddr, 25, 5, 0), 6);
  EXPECT_EQ(SetRecordPointers(sim.link, kAddr, 5, 4, 0), 6);
  EXPECT_EQ(SetLoadPointer(sim.link, kAddr, 30, 0), 6);
  // 24 is the last valid slot. The flag byte is stored as given and reads back as 129.
  EXPECT_EQ(SetLoadPointer(sim.link, kAddr, 24, 129), 0);
  RecordPointers p;
  ASSERT_EQ(ReadRecordPointers(sim.link, kAddr, p), 0);
  EXPECT_EQ(p.iLoadP, 24);
  EXPECT_EQ(p.iMF, 129);
}

// Each kind of change must leave exactly one record, whose source code is the single bit listed
// for it. Infrared monitoring has a bit of its own, while door-switch monitoring shares 0x02 with
// the other parameters.
TEST(RecordRing, EveryKindOfChangeIsRecordedWithItsMaskBit) {
  InProcessSim sim;
  Link& l = sim.link;
  ASSERT_EQ(sim.LogOn(), 0);
  ASSERT_EQ(AddUser(l, kAddr, "0000000001", "00000001", "1234", kNever, 0x40), 0);
  // One day's list is six segments of eight digits, start and end time: one from 00:00 to 23:59
  // and five unused ones filled with F.
  const std::string week = "00002359" + std::string(40, 'F');
  struct Change {
    const char* what;
    std::function<int()> run;
    int mask;
  };
  // The rows aren't independent: the user deleted is the one added in the row before. The
  // passwords are set to the pair already in use, which still counts as a change.
  const std::vector<Change> changes = {
      {"passwords", [&] { return ChangePasswords(l, kAddr, "9462", "539706"); }, 0x01},
      {"relay delay", [&] { return SetRelayDelay(l, kAddr, 5); }, 0x02},
      {"all parameters", [&] { return SetAllControlParameters(l, kAddr, 0, 1, 2, 3, 4); }, 0x02},
      {"reader format", [&] { return SetReaderFormat(l, kAddr, 0x30); }, 0x02},
      {"door-switch monitoring", [&] { return SetSwitchWatch(l, kAddr, 1); }, 0x02},
      {"infrared monitoring", [&] { return SetRayWatch(l, kAddr, 1); }, 0x80},
      {"user added",
       [&] { return AddUser(l, kAddr, "0000000002", "00000002", "1234", kNever, 0x40); }, 0x04},
      {"user deleted", [&] { return DeleteUserById(l, kAddr, "00000002"); }, 0x08},
      {"clock",
       [&] {
         return SetClock(l, kAddr, Date{2024, 6, 14}, TimeOfDay{5, 10, 30});
       },
       0x10},
      {"week segments", [&] { return SetWeekSegments(l, kAddr, 1, 1, week); }, 0x20},
      {"holiday", [&] { return SetHoliday(l, kAddr, 10, 1); }, 0x40},
  };
  for (const auto& c : changes) {
    // Empties the ring so that the next record read belongs to this row. Clearing leaves no record
    // itself, otherwise the second read below couldn't answer 228.
    ASSERT_EQ(ClearRecords(l, kAddr), 0);
    ASSERT_EQ(c.run(), 0) << c.what;
    EventRecord r;
    ASSERT_EQ(ReadNextRecord(l, kAddr, r), 0) << c.what;
    EXPECT_EQ(r.Kind(), RecordKind::kParametersChanged) << c.what;
    EXPECT_EQ(RecordSourceCode(r), c.mask) << c.what;
    EXPECT_EQ(ReadNextRecord(l, kAddr, r), 228) << c.what << ": one record per change";
  }
}

// ------------------------------------------------------- remote, status

TEST(Status, RemoteOpeningPowersTheRelayForTheRelayTimeAndIsRecorded) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  ASSERT_EQ(SetRelayDelay(sim.link, kAddr, 5), 0);  // 0.5 s
  // Removes the record made by setting the relay delay, so the first one read at the end is the
  // remote opening.
  ASSERT_EQ(ClearRecords(sim.link, kAddr), 0);
  std::uint8_t work = 0, line = 0, event = 0;
  ASSERT_EQ(ReadMonitorStatusWithEvent(sim.link, kAddr, work, line, event), 0);
  EXPECT_EQ(work & WorkStatus::kRelayPowered, 0);
  ASSERT_EQ(RemoteOpenDoor(sim.link, kAddr, "SYS"), 0);
  ASSERT_EQ(ReadMonitorStatusWithEvent(sim.link, kAddr, work, line, event), 0);
  EXPECT_EQ(work & WorkStatus::kRelayPowered, WorkStatus::kRelayPowered);
  EXPECT_EQ(line & LineStatus::kDoorOpen, LineStatus::kDoorOpen);
  EXPECT_EQ(event, static_cast<int>(EventCode::kRemoteOpen));
  // The relay time runs on mono_ms, in steps of a tenth of a second per unit. The relay still has
  // power at 499 ms and has lost it at exactly 500 ms; the door reads closed again at that same
  // moment.
  sim.now.mono_ms += 499;
  ASSERT_EQ(ReadMonitorStatus(sim.link, kAddr, work, line), 0);
  EXPECT_EQ(work & WorkStatus::kRelayPowered, WorkStatus::kRelayPowered);
  sim.now.mono_ms += 1;
  ASSERT_EQ(ReadMonitorStatus(sim.link, kAddr, work, line), 0);
  EXPECT_EQ(work & WorkStatus::kRelayPowered, 0);
  EXPECT_EQ(line & LineStatus::kDoorOpen, 0);
  EventRecord r;
  ASSERT_EQ(ReadNextRecord(sim.link, kAddr, r), 0);
  EXPECT_EQ(r.Kind(), RecordKind::kRemoteOpen);
  // The five source bytes hold the operator text in ASCII, 53 59 53 for "SYS", filled up with
  // spaces (20).
  EXPECT_EQ(r.Source, "5359532020");
}

TEST(Status, MonitoringSwitchesAndDuressShowInTheStatus) {
  InProcessSim sim;
  std::uint8_t work = 0, line = 0;
  // Sets the state directly in the controller, so the test needs no event to cause duress.
  sim.controller().door.duress = true;
  ASSERT_EQ(ReadMonitorStatus(sim.link, kAddr, work, line), 0);
  EXPECT_EQ(line & LineStatus::kDuress, LineStatus::kDuress);
  EXPECT_EQ(work & (WorkStatus::kSwitchWatch | WorkStatus::kRayWatch), 0);
  // The status can be read without a log-on, but releasing duress can't be done without one.
  EXPECT_EQ(ReleaseDuress(sim.link, kAddr), 7);
  ASSERT_EQ(sim.LogOn(), 0);
  ASSERT_EQ(ReleaseDuress(sim.link, kAddr), 0);
  ASSERT_EQ(SetSwitchWatch(sim.link, kAddr, 1), 0);
  ASSERT_EQ(SetRayWatch(sim.link, kAddr, 1), 0);
  ASSERT_EQ(ReadMonitorStatus(sim.link, kAddr, work, line), 0);
  EXPECT_EQ(line & LineStatus::kDuress, 0);
  EXPECT_EQ(work & (WorkStatus::kSwitchWatch | WorkStatus::kRayWatch),
            WorkStatus::kSwitchWatch | WorkStatus::kRayWatch);
}

// A request in the form that the controller doesn't speak must give -3, which keeps it apart from
// the -1 that an address nobody answers gives. The two numbers of each case are the results
// expected for the two-byte and the three-byte request.
TEST(Status, TheFormTheControllerSpeaks) {
  struct Case {
    sim::StatusForm form;
    int two_byte;
    int three_byte;
  };
  for (const Case c : {Case{sim::StatusForm::kBoth, 0, 0}, Case{sim::StatusForm::kOld, 0, -3},
                       Case{sim::StatusForm::kNew, -3, 0}}) {
    sim::ControllerSettings s;
    s.status_form = c.form;
    InProcessSim sim(s);
    std::uint8_t w, l, e;
    EXPECT_EQ(ReadMonitorStatus(sim.link, kAddr, w, l), c.two_byte);
    EXPECT_EQ(ReadMonitorStatusWithEvent(sim.link, kAddr, w, l, e), c.three_byte);
  }
}

// -------------------------------------------------------- clock, version

TEST(Clock, SetThenRunsOnFromTheSetTime) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  // No weekday is passed here, yet the read below must give 5 for Friday. The numbering runs from
  // Monday as 1 to Sunday as 7.
  ASSERT_EQ(SetClock(sim.link, kAddr, Date{2024, 6, 14}, TimeOfDay{5, 10, 30}), 0);
  Date d;
  TimeOfDay t;
  int weekday = 0;
  ASSERT_EQ(ReadClock(sim.link, kAddr, d, t, weekday), 0);
  EXPECT_EQ(d, (Date{2024, 6, 14}));
  EXPECT_EQ(t, (TimeOfDay{5, 10, 30}));
  EXPECT_EQ(weekday, 5);
  // 05:10:30 plus 19 hours is 00:10:30 on the 15th, and two more days make it the 17th.
  sim.now.local_s += 86400 * 2 + 3600 * 19;  // into Monday
  ASSERT_EQ(ReadClock(sim.link, kAddr, d, t, weekday), 0);
  EXPECT_EQ(d, (Date{2024, 6, 17}));
  EXPECT_EQ(t, (TimeOfDay{0, 10, 30}));
  EXPECT_EQ(weekday, 1);
}

// After the command bytes the frame holds BCD year in two bytes, month, day, weekday, hour, minute
// and second. The last frame is a real leap day, 29 Feb 2024, one second before midnight. It must
// be accepted, so the checks can't simply cap February at 28 days or refuse the highest hour,
// minute and second.
TEST(Clock, ImpossibleDatesAndTimesAreInvalidData) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x24, 0x13, 0x14, 0x05, 0x05, 0x10, 0x30}), 6);  // month 13
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x23, 0x02, 0x29, 0x05, 0x05, 0x10, 0x30}),
            6);  // 29 Feb 2023
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x24, 0x06, 0x14, 0x08, 0x05, 0x10, 0x30}),
            6);  // weekday 8
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x24, 0x06, 0x14, 0x05, 0x24, 0x10, 0x30}), 6);  // hour 24
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x24, 0x06, 0x1A, 0x05, 0x05, 0x10, 0x30}), 6);  // not BCD
  EXPECT_EQ(sim.Send({0xF1, 0xE0, 0x20, 0x24, 0x02, 0x29, 0x04, 0x23, 0x59, 0x59}), 0);
}

TEST(Version, TextOrUnknownCommand) {
  InProcessSim sim;
  std::string text;
  ASSERT_EQ(ReadModelVersion(sim.link, kAddr, text), 0);
  EXPECT_EQ(text, "RT8100 SIM V1.0");
  sim::ControllerSettings old;
  old.knows_version_command = false;
  InProcessSim old_sim(old);
  // 5 is the answer to a command the controller doesn't know, different from the 6 for bad data.
  EXPECT_EQ(ReadModelVersion(old_sim.link, kAddr, text), 5);
  // The setting is UTF-8 like every text of the program; the wire carries GB2312.
  sim::ControllerSettings chinese;
  chinese.version_text = "门禁控制器 V2.1";
  InProcessSim chinese_sim(chinese);
  test::FrameRecorder frames;
  chinese_sim.link.AddListener(frames);
  ASSERT_EQ(ReadModelVersion(chinese_sim.link, kAddr, text), 0);
  EXPECT_EQ(text, "门禁控制器 V2.1");
  // Looks at the reply data as hex text: the first character of the version takes two bytes, C3
  // C5. The line above shows that the caller gets UTF-8 back all the same.
  EXPECT_EQ(frames.reply_data.substr(0, 4), "C3C5");
  // frames is declared after chinese_sim and so is destroyed first; the link must not keep it as a
  // listener beyond that.
  chinese_sim.link.RemoveListener(frames);
}

// ------------------------------------------------------ door parameters

TEST(DoorParameters, SettersAndReadersRoundTrip) {
  InProcessSim sim;
  Link& l = sim.link;
  ASSERT_EQ(sim.LogOn(), 0);
  AccessParameters p;
  int ex = -1, w2 = -1, w3 = -1;
  // The setters build on each other. All parameters are written first, then single ones are
  // changed, and the refused calls in between must leave the earlier values alone, as the checks
  // after the table show.
  RunSteps({
      {"all at once", [&] { return SetAllControlParameters(l, kAddr, 0xC2, 10, 100, 20, 20); }, 0},
      {"switch open", [&] { return SetSwitchOpen(l, kAddr, 1); }, 0},
      {"no password after card", [&] { return SetNeedPwd(l, kAddr, 0); }, 0},
      {"44-bit reader", [&] { return SetReaderBits(l, kAddr, 44); }, 0},
      {"method 5", [&] { return SetCodeType(l, kAddr, 5); }, 0},
      {"no 30-bit reader", [&] { return SetReaderBits(l, kAddr, 30); }, 6},
      {"no method 6", [&] { return SetCodeType(l, kAddr, 6); }, 6},
      {"a switch is 0 or 1",
       [&] {
         // Sent as raw bytes to get the value 2 to the controller, where only 0 and 1 are allowed.
         return sim.Send({0xF1, 0xFB, 0x02});
       },
       6},
      {"leave delay", [&] { return SetLeaveDelay(l, kAddr, 50); }, 0},
      {"open delay minutes", [&] { return SetOpenDelayEx(l, kAddr, 3); }, 0},
      {"word 2", [&] { return SetControlWord2(l, kAddr, 8); }, 0},
      {"word 3", [&] { return SetControlWord3(l, kAddr, 0x10); }, 0},
      {"read parameters", [&] { return ReadAccessParameters(l, kAddr, p); }, 0},
      {"read minutes", [&] { return ReadOpenDelayEx(l, kAddr, ex); }, 0},
      {"read words", [&] { return ReadControlWords(l, kAddr, w2, w3); }, 0},
  });
  // Starts as 0xC2 from the first row. The single setters turn bit 0x08 on and bit 0x02 off and
  // keep the rest, which gives 0xC8.
  EXPECT_EQ(p.ControlWord1, 0xC8);
  EXPECT_EQ(p.RelayDelay, 10);
  EXPECT_EQ(p.OpenDelay, 100);
  EXPECT_EQ(p.AlarmConfirm, 20);
  // The value after the 44-bit reader and method 5 were taken; the refused 30 bits and method 6
  // left no trace in it.
  EXPECT_EQ(p.ReaderFormat, 0x52);
  // The open delay in minutes is kept apart from OpenDelay, which still reads 100 after it was
  // set.
  EXPECT_EQ(ex, 3);
  EXPECT_EQ(w2, 8);
  EXPECT_EQ(w3, 0x10);
  // Read straight from the controller, because these two delays aren't compared through any of the
  // read commands above.
  EXPECT_EQ(sim.controller().parameters.leave_delay, 50);
  EXPECT_EQ(sim.controller().parameters.alarm_delay, 20);
}

// ------------------------------------------------ segments and calendar

TEST(Calendar, HolidaysUpToFortyThenFull) {
  InProcessSim sim;
  Link& l = sim.link;
  ASSERT_EQ(sim.LogOn(), 0);
  int count = -1;
  std::string text;
  // 228 means that no holiday is stored at all. Once some exist, deleting a date that isn't among
  // them answers 229 instead.
  EXPECT_EQ(DeleteAllHolidays(l, kAddr), 228);
  EXPECT_EQ(DeleteHoliday(l, kAddr, 1, 1), 228);
  for (int i = 0; i < 40; ++i) {
    // Fills month by month with days 1 to 28, which exist in every month: i = 0 is 1 January, i =
    // 28 is 1 February and i = 39 is 12 February.
    ASSERT_EQ(SetHoliday(l, kAddr, i / 28 + 1, i % 28 + 1), 0) << i;
  }
  EXPECT_EQ(SetHoliday(l, kAddr, 12, 25), 226);
  // The store is full at this point, so the answer 0 also shows that the duplicate check comes
  // before the capacity check.
  EXPECT_EQ(SetHoliday(l, kAddr, 1, 1), 0) << "an existing holiday is not stored twice";
  ASSERT_EQ(ReadHolidays(l, kAddr, count, text), 0);
  EXPECT_EQ(count, 40);
  // Each holiday is four digits, month then day: 40 * 4 = 160.
  ASSERT_EQ(text.size(), 160u);
  EXPECT_EQ(text.substr(0, 8), "01010102");
  EXPECT_EQ(text.substr(156), "0212");
  EXPECT_EQ(DeleteHoliday(l, kAddr, 12, 25), 229);
  // Still full, yet the answer is 6 and not 226, so the date is checked before the free space.
  EXPECT_EQ(SetHoliday(l, kAddr, 13, 1), 6);
  EXPECT_EQ(SetHoliday(l, kAddr, 2, 30), 6);
  EXPECT_EQ(DeleteHoliday(l, kAddr, 1, 1), 0);
  // Deleting one holiday makes room for another at once, unlike a deleted user, whose position
  // stays taken.
  EXPECT_EQ(SetHoliday(l, kAddr, 12, 25), 0);
  EXPECT_EQ(DeleteAllHolidays(l, kAddr), 0);
  ASSERT_EQ(ReadHolidays(l, kAddr, count, text), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(text, "");
}

TEST(Calendar, SegmentsAndRestDaysRoundTrip) {
  InProcessSim sim;
  Link& l = sim.link;
  ASSERT_EQ(sim.LogOn(), 0);
  const std::string unused = "FFFFFFFF";
  const std::string sunday16 = "00002359" + unused + unused + unused + unused + unused;
  // Four segments are in use: 08:00-12:00, 13:30-18:00, 22:00-23:59 and 00:00-06:00. The last
  // starts earlier than the others, and the list must come back in the order given, not sorted.
  const std::string monday1 = "08001200133018002200235900000600" + unused + unused;
  SegmentList got;
  ASSERT_EQ(SetWeekSegments(l, kAddr, 16, 7, sunday16), 0);
  ASSERT_EQ(SetWeekSegments(l, kAddr, 1, 1, monday1), 0);
  ASSERT_EQ(ReadWeekSegments(l, kAddr, 16, 7, got), 0);
  EXPECT_EQ(got, sunday16);
  ASSERT_EQ(ReadWeekSegments(l, kAddr, 1, 1, got), 0);
  EXPECT_EQ(got, monday1);
  // Group 16 and weekday 7 were accepted above; 17 and 8 are the first values past them.
  EXPECT_EQ(SetWeekSegments(l, kAddr, 17, 1, sunday16), 6);
  EXPECT_EQ(SetWeekSegments(l, kAddr, 1, 8, sunday16), 6);
  for (int g = 1; g <= 4; ++g) {
    // The start hour equals the group number, 01:00 for group 1 and 04:00 for group 4, so a group
    // stored in another's place would show. These lists have four segments, not the six of a
    // weekday.
    const std::string list = "0" + std::to_string(g) + "001700" + unused + unused + unused;
    ASSERT_EQ(SetWorkdaySegments(l, kAddr, g, list), 0) << g;
    ASSERT_EQ(ReadWorkdaySegments(l, kAddr, g, got), 0) << g;
    EXPECT_EQ(got, list) << g;
  }
  EXPECT_EQ(SetWorkdaySegments(l, kAddr, 5, "00002359" + unused + unused + unused), 6);
  EXPECT_EQ(SetWorkdaySegments(l, kAddr, 1, "0A002359" + unused + unused + unused), 6);
  const std::string weekend = "09001700" + unused + unused + unused;
  ASSERT_EQ(SetNonWorkdaySegments(l, kAddr, weekend), 0);
  ASSERT_EQ(ReadNonWorkdaySegments(l, kAddr, got), 0);
  EXPECT_EQ(got, weekend);
  // These four readers share one signature, which is what allows them in a single list. The test
  // never sets their segments, so only the length is checked: four segments of eight digits.
  for (auto reader :
       {ReadOpenSegments, ReadPasswordSegments, ReadClosedSegments, ReadMonitorSegments}) {
    EXPECT_EQ(reader(l, kAddr, got), 0);
    EXPECT_EQ(got.size(), 32u);
  }
  int d1 = 0, d2 = 0;
  ASSERT_EQ(ReadRestDays(l, kAddr, d1, d2), 0);
  // The starting rest days are 6 and 7, Saturday and Sunday in the weekday numbering of the clock.
  EXPECT_EQ(d1, 6);
  EXPECT_EQ(d2, 7);
  // 255 is accepted for both days and reads back unchanged, though it is no weekday number.
  ASSERT_EQ(SetRestDays(l, kAddr, 255, 255), 0);
  ASSERT_EQ(ReadRestDays(l, kAddr, d1, d2), 0);
  EXPECT_EQ(d1, 255);
  EXPECT_EQ(d2, 255);
}

// ------------------------------------------------------------ addressing

TEST(Addressing, EachControllerHasItsOwnStateAndOthersGetNoReply) {
  // Two controllers share one simulator. sim.LogOn reaches the first, so the second still answers
  // 7 until it gets a log-on of its own. Connections share a log-on; controllers don't.
  InProcessSim sim({}, {{0, 1}, {3, 17}});
  const ControllerAddress second{3, 17};
  ASSERT_EQ(sim.LogOn(), 0);
  EXPECT_EQ(SetRelayDelay(sim.link, kAddr, 10), 0);
  EXPECT_EQ(SetRelayDelay(sim.link, second, 10), 7);
  ASSERT_EQ(LogOn(sim.link, second, "9462", "539706"), 0);
  EXPECT_EQ(SetRelayDelay(sim.link, second, 20), 0);
  EXPECT_EQ(sim.controller(0).parameters.relay_delay, 10);
  EXPECT_EQ(sim.controller(1).parameters.relay_delay, 20);
  int count = 0;
  // No controller has this address, so there is no reply, and the command function reports -1
  // instead of a code from a controller.
  EXPECT_EQ(ReadUserCount(sim.link, ControllerAddress{0, 2}, count), -1);
}

// -------------------------------------------------- demo and live events

TEST(Demo, SeedsUsersOfEveryTypeRecordsOfEveryKindAndACalendar) {
  InProcessSim sim;
  sim::SeedDemo(sim.controller(), sim.now);
  Link& l = sim.link;
  int count = 0;
  ASSERT_EQ(ReadUserCount(l, kAddr, count), 0);
  std::set<std::string> types;
  int users = 0, empty = 0, rc = 0;
  // Walks the positions in order. 228 is a gap and the walk goes on; 229 is past the last used
  // position and ends it. The check on rc afterwards makes sure the walk ended there and not at
  // the limit of 100.
  for (int p = 1; p < 100; ++p) {
    UserGrant u;
    rc = ReadUserAt(l, kAddr, p, u);
    if (rc == 0) {
      ++users;
      types.insert(u.user_type);
    } else if (rc == 228) {
      ++empty;
    } else {
      break;
    }
  }
  EXPECT_EQ(rc, 229);
  EXPECT_EQ(users, count);
  EXPECT_GE(users, 24);
  EXPECT_EQ(empty, 2);
  for (const char* t : {"40", "4F", "80", "83", "C0", "00"}) EXPECT_TRUE(types.count(t)) << t;

  std::set<int> kinds;
  bool remark_bit7 = false;
  EventRecord r;
  int records = 0;
  while (records < 1000 && (rc = ReadNextRecord(l, kAddr, r)) == 0) {
    ++records;
    // The low seven bits of Remark give the kind. Bit 7 is a separate mark, so it is masked off
    // here and collected on its own in the next line.
    kinds.insert(r.Remark & 0x7F);
    remark_bit7 = remark_bit7 || (r.Remark & 0x80);
  }
  EXPECT_EQ(rc, 228);
  for (int k = 0; k <= 11; ++k) EXPECT_TRUE(kinds.count(k)) << "kind " << k;
  EXPECT_TRUE(remark_bit7);
  ASSERT_EQ(sim.LogOn(), 0);
  // Six were collected before: all of them can be made unread again.
  EXPECT_EQ(RestoreRecords(l, kAddr, records + 6), records + 6);
  EXPECT_EQ(ReadRecordCount(l, kAddr), records + 6);

  std::string holidays;
  ASSERT_EQ(ReadHolidays(l, kAddr, count, holidays), 0);
  EXPECT_GT(count, 0);
  SegmentList week;
  ASSERT_EQ(ReadWeekSegments(l, kAddr, 1, 1, week), 0);
  EXPECT_EQ(week.substr(0, 8), "08001200");
}

// Steps the generator through a run of events and checks that together they cover the listed event
// codes and record kinds, that an alarm shows at some point and that duress is set at the end.
TEST(EventGenerator, MakesCardKeyAlarmAndDoorEvents) {
  InProcessSim sim;
  ASSERT_EQ(sim.LogOn(), 0);
  ASSERT_EQ(AddUser(sim.link, kAddr, "0000123456", "00001001", "1234", kNever, 0x40), 0);
  // Drops the record of adding the user, so the records read at the end come from the generator.
  ASSERT_EQ(ClearRecords(sim.link, kAddr), 0);
  sim::EventGenerator gen;
  std::set<std::uint8_t> events;
  std::uint8_t work = 0, line = 0, event = 0;
  bool saw_alarm = false;
  for (int i = 0; i < 15; ++i) {
    gen.Step(sim.controller(), sim.now);
    // Read after every step, since each reply gives one event code; the set collects what the
    // steps show one after another.
    ASSERT_EQ(ReadMonitorStatusWithEvent(sim.link, kAddr, work, line, event), 0);
    events.insert(event);
    // Collected over all the steps, as the alarm bit needs to show in only one of them.
    saw_alarm = saw_alarm || (work & WorkStatus::kAlarm);
    // Ten seconds pass on the monotonic clock between steps. The wall clock stands still, so the
    // record times play no part in this test.
    sim.now.mono_ms += 10000;
  }
  EXPECT_TRUE(saw_alarm);
  for (int e : {1, 2, 8, 9, 10}) EXPECT_TRUE(events.count(static_cast<std::uint8_t>(e))) << e;
  std::set<int> kinds;
  EventRecord r;
  for (int guard = 0; guard < 50 && ReadNextRecord(sim.link, kAddr, r) == 0; ++guard) {
    kinds.insert(r.Remark & 0x7F);
  }
  for (int k : {0, 1, 3, 4, 5, 8, 9, 10, 11}) EXPECT_TRUE(kinds.count(k)) << "kind " << k;
  EXPECT_TRUE(sim.controller().door.duress);
}

}  // namespace
}  // namespace rt8100::simtest
