// rt8100ctl records in-process over a SQLite store filled beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "store/record_store.h"
#include "support/temp_dir.h"

namespace rt8100::cli {
namespace {

// Fills a SQLite store with three records before each test, then runs the records command
// in-process against it and checks exit code, output and error text. SetUp writes the rows through
// the store's own interface, so the tests read back what a collection could have stored. Run puts
// the current path_ on each command line and leaves that run's text in out_ and err_. A test can
// therefore query several times, or aim path_ at another store first.
class RecordsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    path_ = folder_.File("records.sqlite");
    std::string error;
    auto store = store::OpenRecordStore(path_, store::OpenFor::kWriting, error);
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no query runs over a
    // half-filled store.
    ASSERT_NE(store, nullptr) << error;
    // The rows overlap on purpose: the first two share a card on different controllers, the last
    // two share a controller and a day. A filter that is ignored or too wide thus brings in a row
    // the test does not expect.
    struct Row {
      int id, position;
      const char* when;
      const char* source;
      int status, remark;
      const char* name;
    } rows[] = {
        {1, 10, "2026-12-14 09:00:00", "0000123456", 0x40, 0, "正门"},
        {2, 20, "2026-12-15 10:30:15", "0000123456", 0x00, 8, "车库,北"},
        {2, 21, "2026-12-15 18:00:00", "0000077800", 0x00, 1, "车库,北"},
    };
    for (const Row& row : rows) {
      store::StoredRecord r;
      r.address = {0, row.id};
      r.ring_position = row.position;
      r.controller_name = row.name;
      r.record.Source = row.source;
      // Character 10 is the space: "2026-12-14 09:00:00" gives the date from 0 to 9 and the time
      // from 11 on.
      ASSERT_TRUE(ParseDate(std::string(row.when).substr(0, 10), r.record.EventDate));
      ASSERT_TRUE(ParseTime(std::string(row.when).substr(11), r.record.EventTime));
      r.record.Status = static_cast<std::uint8_t>(row.status);
      r.record.Remark = static_cast<std::uint8_t>(row.remark);
      r.title = "t";
      r.collected_at = "2026-12-16 00:00:00";
      r.collected_by = "laptop";
      bool inserted = false;
      ASSERT_TRUE(store->Add(r, inserted, error)) << error;
    }
  }

  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"rt8100ctl", "records", "--store", path_});
    std::vector<const char*> argv;
    // The pointers reach into args, which must not change from here until RunCli returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    out_.str("");
    err_.str("");
    return RunCli(static_cast<int>(argv.size()), argv.data(), out_, err_);
  }

  test::TempDir folder_{"rt8100-records-cli"};
  std::string path_;
  std::ostringstream out_, err_;
};

TEST_F(RecordsCommand, CardQueryInTheCollectionRendering) {
  // The short number must match the ten-digit source 0000123456, which rows 10 and 20 carry.
  ASSERT_EQ(Run({"--card", "123456"}), 0) << err_.str();
  const std::string text = out_.str();
  // Newest first, each controller named where the listing turns to it.
  const std::size_t garage =
      text.find("控制器 0:2 车库,北 (link not known)\n日期：2026-12-15 时间：10:30:15 备注字:08H");
  const std::size_t front =
      text.find("控制器 0:1 正门 (link not known)\n日期：2026-12-14 时间：09:00:00 备注字:00H");
  ASSERT_NE(garage, std::string::npos) << text;
  ASSERT_NE(front, std::string::npos) << text;
  EXPECT_LT(garage, front);
  EXPECT_NE(text.find(" 无效用户刷卡记录  卡号：0000123456\n" + std::string(41, ' ')),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("0000077800"), std::string::npos);
  // The count goes to the error stream, so the listing on standard output holds records only.
  EXPECT_NE(err_.str().find("2 records from " + path_), std::string::npos) << err_.str();
}

TEST_F(RecordsCommand, CsvAndJsonCarryEveryField) {
  // The row at 18:00:00 itself is kept, so --since includes its own moment; the 10:30:15 row of
  // the same controller drops out.
  ASSERT_EQ(Run({"--controller", "0:2", "--since", "2026-12-15 18:00", "--format", "csv"}), 0);
  // The name is quoted because it contains a comma; without quotes the row would have one column
  // too many.
  EXPECT_EQ(out_.str(),
            "event_time,group,id,line,name,ring_position,source,status,remark,kind,kind_class,"
            "title,collected_at,collected_by,site,link\n"
            "2026-12-15 18:00:00,0,2,,\"车库,北\",21,0000077800,0,1,1,card-open,t,"
            "2026-12-16 00:00:00,laptop,,\n");
  ASSERT_EQ(Run({"--kind", "refusal", "--json"}), 0);
  EXPECT_EQ(out_.str(),
            "{\"event_time\":\"2026-12-15 10:30:15\",\"group\":0,\"id\":2,\"line\":null,"
            "\"name\":\"车库,北\","
            "\"ring_position\":20,\"source\":\"0000123456\",\"status\":0,\"remark\":8,\"kind\":8,"
            "\"kind_class\":\"refusal\",\"title\":\"t\",\"collected_at\":\"2026-12-16 00:00:00\","
            "\"collected_by\":\"laptop\",\"site\":\"\",\"link\":\"\"}\n"
            "{\"summary\":{\"items\":1},\"exit\":0,\"schema\":1}\n");
  // A bare date in --until takes in the whole day: read as midnight, it would lose row 21 at
  // 18:00:00.
  ASSERT_EQ(Run({"--user-id", "77800", "--until", "2026-12-15", "--format", "csv"}), 0);
  EXPECT_NE(out_.str().find(",21,"), std::string::npos) << out_.str();
  ASSERT_EQ(Run({"--name", "正门", "--limit", "1", "--format", "json"}), 0);
  EXPECT_NE(out_.str().find("\"ring_position\":10"), std::string::npos) << out_.str();
}

TEST_F(RecordsCommand, RefusedArgumentsExitTwo) {
  const std::vector<std::vector<std::string>> refused = {
      {"--controller", "0:0"},
      {"--controller", "0x1:1"},
      {"--controller", "0:1", "--name", "x"},
      {"--since", "2026-12-15T10:00"},
      {"--until", "yesterday"},
      {"--kind", "refusal,opens"},
      {"--format", "xml"},
      {"--limit", "0"},
      {"--card", "12345678901"},
      {"--user-id", "abc"},
      {"--card"},
      {"--colour", "red"},
  };
  for (const auto& args : refused) {
    // The size check is for the lone --card, which has no second element to print.
    EXPECT_EQ(Run(args), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(RecordsCommand, MissingStoreAndUnreachableServerSayWhyWithoutThePassword) {
  std::filesystem::remove(path_);
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(err_.str().find("no record store here"), std::string::npos) << err_.str();
  // SQLite by default creates a missing file on opening, so a mere query could leave an empty
  // store behind.
  EXPECT_FALSE(std::filesystem::exists(path_)) << "a query created a store";
  // A host starting with a slash is a socket folder to PostgreSQL's client library, so this fails
  // locally without a name lookup.
  path_ = "postgresql://me:hunter2@/records?host=/nonexistent-rt8100";
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(err_.str().find("postgresql://me:***@/records"), std::string::npos) << err_.str();
  EXPECT_EQ(err_.str().find("hunter2"), std::string::npos) << err_.str();
  // str() returns a new string at each call; begin and end must come from one copy.
  const std::string said = err_.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace rt8100::cli
