// The PostgreSQL engine, for a site where several collectors write to one
// database. Each record is an autocommitted insert; the schema lives in the
// same steps as SQLite's, its version in a one-row table (PostgreSQL has no
// user_version), migrated under an advisory lock so that collectors
// starting together do not create the table twice.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "store/engine.h"
#include "store/pq_library.h"

namespace rt8100::store::detail {

namespace {

// Any number the collectors agree on; it only names the lock.
constexpr long long kSchemaLock = 810025;

// The loaded library; called only once OpenPostgres has loaded it.
const PqLibrary& Pq() {
  std::string unused;
  return *LoadPq(unused);
}

class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { Pq().PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  bool Is(ExecStatusType status) const { return Pq().PQresultStatus(r_) == status; }

 private:
  PGresult* r_;
};

// The advisory lock of a controller: a 64-bit hash of its identity (FNV-1a,
// which every collector computes alike), as PostgreSQL's signed bigint.
long long LeaseKey(const std::string& identity) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : identity) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<long long>(hash);
}

std::string LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string Placeholder(int n) {
  return "$" + std::to_string(n);
}

// A libpq message may quote the connection string it was given; the
// password never goes further than this.
std::string Scrubbed(std::string message, const std::string& password) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  // One line: libpq continues its messages on tab-indented lines.
  for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
    std::size_t end = at + 1;
    while (end < message.size() && message[end] == '\t') ++end;
    message.replace(at, end - at, "; ");
  }
  if (!password.empty()) {
    for (std::size_t at = message.find(password); at != std::string::npos;
         at = message.find(password, at + 3)) {
      message.replace(at, password.size(), "***");
    }
  }
  return RedactedWhere(message);
}

class PostgresStore final : public RecordStore {
 public:
  PostgresStore(PGconn* conn, std::string where, std::string password)
      : conn_(conn), where_(std::move(where)), password_(std::move(password)) {}
  ~PostgresStore() override {
    if (!lease_.empty()) {
      // The lock ends with the session; the row that names its holder is
      // taken away so that nobody is told of a collector that is gone.
      const char* params[] = {lease_.c_str(), pid_.c_str(), host_.c_str()};
      Pq().PQclear(Pq().PQexecParams(
          conn_,
          "DELETE FROM rt8100_collectors WHERE identity = $1 AND pid = $2::integer AND host = $3",
          3, nullptr, params, nullptr, nullptr, 0));
    }
    Pq().PQfinish(conn_);
  }

  Lease TakeLease(const std::string& identity, LeaseHolder& holder, std::string& error) override {
    const std::string key = std::to_string(LeaseKey(identity));
    const char* key_param[] = {key.c_str()};
    Result locked(Pq().PQexecParams(conn_, "SELECT pg_try_advisory_lock($1::bigint)", 1, nullptr,
                                    key_param, nullptr, nullptr, 0));
    if (!locked.Is(PGRES_TUPLES_OK) || Pq().PQntuples(locked.get()) != 1) {
      error = Failure("cannot take the controller's lease");
      return Lease::kFailed;
    }
    const char* id_param[] = {identity.c_str()};
    if (std::string(Pq().PQgetvalue(locked.get(), 0, 0)) != "t") {
      Result who(Pq().PQexecParams(
          conn_, "SELECT pid, host, since FROM rt8100_collectors WHERE identity = $1", 1, nullptr,
          id_param, nullptr, nullptr, 0));
      if (who.Is(PGRES_TUPLES_OK) && Pq().PQntuples(who.get()) == 1) {
        holder.pid = std::atol(Pq().PQgetvalue(who.get(), 0, 0));
        holder.host = Pq().PQgetvalue(who.get(), 0, 1);
        holder.since = Pq().PQgetvalue(who.get(), 0, 2);
      }
      return Lease::kHeld;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    host_ = host;
    pid_ = std::to_string(::getpid());
    const std::string since = LocalNow();
    const char* params[] = {identity.c_str(), pid_.c_str(), host_.c_str(), since.c_str()};
    // A row left by a collector whose session died without removing it is
    // taken over: the lock, not the row, is the lease.
    Result named(Pq().PQexecParams(
        conn_,
        "INSERT INTO rt8100_collectors (identity, pid, host, since) VALUES ($1, $2::integer, $3, "
        "$4) ON CONFLICT (identity) DO UPDATE SET pid = EXCLUDED.pid, host = EXCLUDED.host, "
        "since = EXCLUDED.since",
        4, nullptr, params, nullptr, nullptr, 0));
    if (!named.Is(PGRES_COMMAND_OK)) {
      error = Failure("cannot name the controller's collector");
      Pq().PQclear(Pq().PQexecParams(conn_, "SELECT pg_advisory_unlock($1::bigint)", 1, nullptr,
                                     key_param, nullptr, nullptr, 0));
      return Lease::kFailed;
    }
    lease_ = identity;
    return Lease::kTaken;
  }

  bool LeaseHeld(std::string& error) override {
    if (lease_.empty()) return true;
    Result alive(Pq().PQexec(conn_, "SELECT 1"));
    if (alive.Is(PGRES_TUPLES_OK) && Pq().PQstatus(conn_) == CONNECTION_OK) return true;
    error = Failure("the session that held the controller's lease has ended");
    return false;
  }

  const std::string& Where() const override { return where_; }

  bool Prepare(OpenFor purpose, std::string& error) {
    // Quiet the server's notices ("relation already exists" and the like):
    // they would reach stderr in the middle of a command's output.
    Pq().PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    if (!Command("BEGIN", error)) return false;
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")";
    if (!Command(lock, error, PGRES_TUPLES_OK) ||
        !Command("CREATE TABLE IF NOT EXISTS rt8100_schema (version INTEGER NOT NULL)", error) ||
        // Who collects which controller, for the collector that is refused.
        !Command("CREATE TABLE IF NOT EXISTS rt8100_collectors (identity TEXT PRIMARY KEY, "
                 "pid INTEGER NOT NULL, host TEXT NOT NULL, since TEXT NOT NULL)",
                 error)) {
      return Rollback();
    }
    Result current(Pq().PQexec(conn_, "SELECT version FROM rt8100_schema"));
    if (!current.Is(PGRES_TUPLES_OK)) {
      error = Failure("cannot read the schema version");
      return Rollback();
    }
    const bool has_row = Pq().PQntuples(current.get()) > 0;
    const int version = has_row ? std::atoi(Pq().PQgetvalue(current.get(), 0, 0)) : 0;
    if (version > kSchemaVersion) {
      error = where_ + ": the record store has schema version " + std::to_string(version) +
              ", newer than this program's " + std::to_string(kSchemaVersion);
      return Rollback();
    }
    const std::vector<std::string> steps =
        SchemaSteps("id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY", "");
    for (int v = version; v < kSchemaVersion; ++v) {
      if (!Command(steps[v], error)) return Rollback();
    }
    const std::string set = has_row ? "UPDATE rt8100_schema SET version = "
                                    : "INSERT INTO rt8100_schema (version) VALUES (";
    if (!Command(set + std::to_string(kSchemaVersion) + (has_row ? "" : ")"), error) ||
        !Command("COMMIT", error)) {
      return Rollback();
    }
    if (purpose == OpenFor::kWriting) {
      Result prepared(Pq().PQprepare(conn_, "insert_record", InsertSql(Placeholder).c_str(),
                                     kInsertValueCount, nullptr));
      if (!prepared.Is(PGRES_COMMAND_OK)) {
        error = Failure("cannot prepare the insert");
        return false;
      }
      can_write_ = true;
    }
    return true;
  }

  bool Add(const StoredRecord& record, bool& inserted, std::string& error) override {
    inserted = false;
    if (!can_write_) {
      error = where_ + ": opened for reading";
      return false;
    }
    const std::vector<std::string> values = InsertValues(record);
    const char* params[kInsertValueCount];
    for (int i = 0; i < kInsertValueCount; ++i) params[i] = values[i].c_str();
    Result r(Pq().PQexecPrepared(conn_, "insert_record", kInsertValueCount, params, nullptr,
                                 nullptr, 0));
    if (!r.Is(PGRES_COMMAND_OK)) {
      error = Failure("cannot store the record");
      return false;
    }
    inserted = std::string(Pq().PQcmdTuples(r.get())) == "1";
    return true;
  }

  bool Each(const RecordQuery& query, const Visit& visit, std::string& error) override {
    const Statement s = QuerySql(query, Placeholder);
    std::vector<const char*> params;
    for (const std::string& v : s.values) params.push_back(v.c_str());
    if (Pq().PQsendQueryParams(conn_, s.sql.c_str(), static_cast<int>(params.size()), nullptr,
                               params.data(), nullptr, nullptr, 0) == 0) {
      error = Failure("query failed");
      return false;
    }
    // Row by row rather than the whole result in memory; should the mode
    // not be taken, the rows come in one result and are visited the same.
    Pq().PQsetSingleRowMode(conn_);
    bool ok = true;
    bool more = true;
    std::vector<std::string> row(kColumnCount);
    // Every result is read to its end, also after a stop: the connection
    // takes no other command before.
    while (PGresult* next = Pq().PQgetResult(conn_)) {
      const Result r(next);
      if (!r.Is(PGRES_SINGLE_TUPLE) && !r.Is(PGRES_TUPLES_OK)) {
        if (ok) error = Failure("query failed");
        ok = false;
        continue;
      }
      for (int i = 0; more && i < Pq().PQntuples(next); ++i) {
        for (int c = 0; c < kColumnCount; ++c) row[c] = Pq().PQgetvalue(next, i, c);
        more = visit(RecordFromRow(row));
      }
    }
    return ok;
  }

  bool CountPerDay(const std::string& since, const std::string& until, const VisitCount& visit,
                   std::string& error) override {
    const std::string sql = CountPerDaySql(Placeholder);
    const char* params[] = {since.c_str(), until.c_str()};
    Result r(Pq().PQexecParams(conn_, sql.c_str(), 2, nullptr, params, nullptr, nullptr, 0));
    if (!r.Is(PGRES_TUPLES_OK)) {
      error = Failure("count failed");
      return false;
    }
    std::vector<std::string> row(6);
    for (int i = 0; i < Pq().PQntuples(r.get()); ++i) {
      for (int c = 0; c < 6; ++c) row[c] = Pq().PQgetvalue(r.get(), i, c);
      visit(DayCountFromRow(row));
    }
    return true;
  }

 private:
  std::string Failure(const std::string& what) const {
    return where_ + ": " + what + ": " + Scrubbed(Pq().PQerrorMessage(conn_), password_);
  }

  bool Command(const std::string& sql, std::string& error,
               ExecStatusType expected = PGRES_COMMAND_OK) {
    Result r(Pq().PQexec(conn_, sql.c_str()));
    if (r.Is(expected)) return true;
    error = Failure("schema");
    return false;
  }

  bool Rollback() {
    Pq().PQclear(Pq().PQexec(conn_, "ROLLBACK"));
    return false;
  }

  PGconn* conn_;
  std::string where_;
  std::string password_;
  bool can_write_ = false;
  // The controller's identity while this session holds its lease.
  std::string lease_;
  std::string pid_;
  std::string host_;
};

}  // namespace

std::unique_ptr<RecordStore> OpenPostgres(const std::string& url, OpenFor purpose,
                                          std::string& error) {
  const std::string where = RedactedWhere(url);
  if (LoadPq(error) == nullptr) {
    error = where + ": " + error;
    return nullptr;
  }
  // The password as libpq understood it, to scrub it from its messages
  // whichever way the URL spelled it (percent-encoded or not).
  std::string password;
  if (PQconninfoOption* options = Pq().PQconninfoParse(url.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::string(o->keyword) == "password" && o->val != nullptr) password = o->val;
    }
    Pq().PQconninfoFree(options);
  } else {
    error = where + ": not a valid PostgreSQL URL";
    return nullptr;
  }
  PGconn* conn = Pq().PQconnectdb(url.c_str());
  if (conn == nullptr || Pq().PQstatus(conn) != CONNECTION_OK) {
    error = where + ": cannot connect: " +
            Scrubbed(conn != nullptr ? Pq().PQerrorMessage(conn) : "out of memory", password);
    Pq().PQfinish(conn);
    return nullptr;
  }
  auto store = std::make_unique<PostgresStore>(conn, where, password);
  if (!store->Prepare(purpose, error)) return nullptr;
  return store;
}

}  // namespace rt8100::store::detail
