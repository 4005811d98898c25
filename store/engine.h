// What the two engines share: the schema's steps, the query's SQL and the
// reading of a row back into a record. Inside the store library only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/record_store.h"

namespace rt8100::store::detail {

// The columns every query reads, in this order.
inline constexpr const char* kColumns =
    "controller_group, controller_id, controller_name, ring_position, event_time, source, "
    "status, remark, title, collected_at, collected_by, link, site, line";
inline constexpr int kColumnCount = 14;

inline constexpr const char* kInsert =
    "INSERT INTO records (controller_group, controller_id, controller_name, ring_position, "
    "event_time, source, status, remark, kind, title, collected_at, collected_by, link, site, "
    "line) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14, %15) "
    "ON CONFLICT DO NOTHING";
inline constexpr int kInsertValueCount = 15;

// The schema, one entry per version: entry i brings a database from version
// i to version i + 1. `id_column` is the engine's auto-numbered key (of the
// tables before version 3); `keyed_table` follows the CREATE TABLE whose
// primary key is the record's identity: SQLite's " WITHOUT ROWID" keeps the
// rows in that key's order, so that the table is its own identity index.
std::vector<std::string> SchemaSteps(const std::string& id_column, const std::string& keyed_table);

// The text values of an insert, in kInsert's order.
std::vector<std::string> InsertValues(const StoredRecord& record);

// collected_by as stored: the record's, else this host's name.
const std::string& CollectedBy(const StoredRecord& record);

// A query's SELECT with its values; `placeholder(n)` spells the n-th
// (1-based) parameter of the engine.
struct Statement {
  std::string sql;
  std::vector<std::string> values;
};
Statement QuerySql(const RecordQuery& query, const std::function<std::string(int)>& placeholder);

// The count of CountPerDay: link, group, id, day, kind, count; since and
// until are its two parameters.
std::string CountPerDaySql(const std::function<std::string(int)>& placeholder);
// A row of it, as text.
RecordStore::DayCount DayCountFromRow(const std::vector<std::string>& row);

// kInsert with the engine's placeholders.
std::string InsertSql(const std::function<std::string(int)>& placeholder);

// A row of kColumns as text (null columns as empty text).
StoredRecord RecordFromRow(const std::vector<std::string>& row);

std::unique_ptr<RecordStore> OpenSqlite(const std::string& path, OpenFor purpose,
                                        std::string& error);
std::unique_ptr<RecordStore> OpenPostgres(const std::string& url, OpenFor purpose,
                                          std::string& error);

// The collecting host's name, for collected_by.
std::string HostName();

}  // namespace rt8100::store::detail
