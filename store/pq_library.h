// The PostgreSQL client library, loaded the first time a postgresql:// store
// is named rather than by the loader at every start: most runs use the
// SQLite store, and libpq with the dozen libraries it pulls in was most of a
// short command's start-up. Only its header is compiled against.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace rt8100::store::detail {

// The entry points the PostgreSQL engine calls, under libpq's own names.
struct PqLibrary {
  decltype(&::PQclear) PQclear;
  decltype(&::PQcmdTuples) PQcmdTuples;
  decltype(&::PQconnectdb) PQconnectdb;
  decltype(&::PQconninfoFree) PQconninfoFree;
  decltype(&::PQconninfoParse) PQconninfoParse;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQexec) PQexec;
  decltype(&::PQexecParams) PQexecParams;
  decltype(&::PQexecPrepared) PQexecPrepared;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQprepare) PQprepare;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
  decltype(&::PQsetSingleRowMode) PQsetSingleRowMode;
  decltype(&::PQstatus) PQstatus;
};

// The library, loaded once for the program's life; null with the reason
// when it is not installed or lacks an entry point.
const PqLibrary* LoadPq(std::string& error);

}  // namespace rt8100::store::detail
