#include "store/pq_library.h"

#include <dlfcn.h>

namespace rt8100::store::detail {

namespace {

struct Loaded {
  PqLibrary library{};
  std::string error;  // empty once loaded
};

template <typename F>
bool Find(void* handle, const char* name, F& entry, std::string& error) {
  entry = reinterpret_cast<F>(::dlsym(handle, name));
  if (entry == nullptr && error.empty()) error = std::string("libpq.so.5 lacks ") + name;
  return entry != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // The soname the package depends on: the same library the linker would
  // have picked, found by the same rules. Never closed: libpq keeps state
  // (its SSL set-up) for the life of the program.
  void* handle = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = std::string("the PostgreSQL client library (libpq5) cannot be loaded: ") +
                   (why != nullptr ? why : "not found");
    return loaded;
  }
  PqLibrary& l = loaded.library;
  std::string& e = loaded.error;
  Find(handle, "PQclear", l.PQclear, e);
  Find(handle, "PQcmdTuples", l.PQcmdTuples, e);
  Find(handle, "PQconnectdb", l.PQconnectdb, e);
  Find(handle, "PQconninfoFree", l.PQconninfoFree, e);
  Find(handle, "PQconninfoParse", l.PQconninfoParse, e);
  Find(handle, "PQerrorMessage", l.PQerrorMessage, e);
  Find(handle, "PQexec", l.PQexec, e);
  Find(handle, "PQexecParams", l.PQexecParams, e);
  Find(handle, "PQexecPrepared", l.PQexecPrepared, e);
  Find(handle, "PQfinish", l.PQfinish, e);
  Find(handle, "PQgetResult", l.PQgetResult, e);
  Find(handle, "PQgetvalue", l.PQgetvalue, e);
  Find(handle, "PQntuples", l.PQntuples, e);
  Find(handle, "PQprepare", l.PQprepare, e);
  Find(handle, "PQresultStatus", l.PQresultStatus, e);
  Find(handle, "PQsendQueryParams", l.PQsendQueryParams, e);
  Find(handle, "PQsetNoticeProcessor", l.PQsetNoticeProcessor, e);
  Find(handle, "PQsetSingleRowMode", l.PQsetSingleRowMode, e);
  Find(handle, "PQstatus", l.PQstatus, e);
  return loaded;
}

}  // namespace

const PqLibrary* LoadPq(std::string& error) {
  // Loaded by the first caller; the collectors of a site run's lines may
  // open their stores at once.
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace rt8100::store::detail
