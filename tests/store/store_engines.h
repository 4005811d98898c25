// The two engines as test fixtures: a fresh SQLite file in a temporary
// folder, or a fresh database on the PostgreSQL server that the test script
// started (RT8100_TEST_PG, a URL of a database where the user may create
// others). Without that server the PostgreSQL cases are skipped with the
// reason, or fail under CI=true.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace rt8100::store::testing {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

struct SqliteEngine {
  static constexpr const char* kName = "SQLite";
  std::unique_ptr<test::TempDir> dir;
  std::filesystem::path folder;
  std::string where;

  bool Create(std::string& why) {
    dir = std::make_unique<test::TempDir>("rt8100-store");
    if (dir->path().empty()) {
      why = "mkdtemp failed";
      return false;
    }
    folder = dir->path();
    where = (folder / "records.sqlite").string();
    return true;
  }
  void Destroy() { dir.reset(); }
  // Runs SQL beside the store, as another program would.
  bool Exec(const std::string& sql, std::string& error) const {
    sqlite3* db = nullptr;
    sqlite3_open(where.c_str(), &db);
    char* message = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok) error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
  }
  // The SQL that makes a database of schema version 1 say so.
  static std::string MarkVersion(int version) {
    return "PRAGMA user_version=" + std::to_string(version) + ";";
  }
  static constexpr const char* kIdColumn = "id INTEGER PRIMARY KEY";
  static constexpr const char* kKeyedTable = " WITHOUT ROWID";
};

struct PostgresEngine {
  static constexpr const char* kName = "PostgreSQL";
  std::string admin;  // the server's URL as the test script gave it
  std::string database;
  std::string where;

  // RT8100_TEST_PG with its database replaced by `name`.
  static std::string WithDatabase(const std::string& url, const std::string& name) {
    const std::size_t authority = url.find("://") + 3;
    const std::size_t path = url.find('/', authority);
    const std::size_t query = url.find('?', authority);
    const std::string tail = query == std::string::npos ? "" : url.substr(query);
    return url.substr(0, path == std::string::npos ? query : path) + "/" + name + tail;
  }

  bool Create(std::string& why) {
    const char* url = std::getenv("RT8100_TEST_PG");
    if (url == nullptr || url[0] == '\0') {
      why = "RT8100_TEST_PG is not set (scripts/test.sh starts a server and sets it)";
      return false;
    }
    admin = url;
    static std::atomic<int> counter{0};
    database = "rt8100_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    if (!Admin("CREATE DATABASE " + database, why)) return false;
    where = WithDatabase(admin, database);
    return true;
  }
  void Destroy() {
    std::string ignored;
    if (!database.empty()) Admin("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)", ignored);
  }
  bool Admin(const std::string& sql, std::string& error) const { return Run(admin, sql, error); }
  bool Exec(const std::string& sql, std::string& error) const { return Run(where, sql, error); }
  static std::string MarkVersion(int version) {
    return "CREATE TABLE rt8100_schema (version INTEGER NOT NULL);"
           "INSERT INTO rt8100_schema VALUES (" +
           std::to_string(version) + ");";
  }
  static constexpr const char* kIdColumn = "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
  static constexpr const char* kKeyedTable = "";

 private:
  static bool Run(const std::string& url, const std::string& sql, std::string& error) {
    PGconn* conn = PQconnectdb(url.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(conn, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    if (!ok) error = PQerrorMessage(conn);
    PQfinish(conn);
    return ok;
  }
};

// Creates the engine's place or skips (fails under CI) with the reason.
#define RT8100_CREATE_ENGINE_OR_SKIP(engine)                                 \
  do {                                                                       \
    std::string why_;                                                        \
    if (!(engine).Create(why_)) {                                            \
      if (::rt8100::store::testing::InCi()) FAIL() << "CI=true: " << why_;   \
      GTEST_SKIP() << "no " << (engine).kName << " for this test: " << why_; \
    }                                                                        \
  } while (false)

// Both engines for a typed suite, each case named by its engine
// ("RecordStoreTest/SQLite").
using Engines = ::testing::Types<SqliteEngine, PostgresEngine>;
class EngineNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

}  // namespace rt8100::store::testing
