// rt8100ctl --json: a single command's values as one JSON object; a job's or
// a stream's items as JSON Lines, then one summary object
// {"summary": {...}, "exit": N, "schema": 1}. Keys are snake_case; errors
// stay on stderr as text. The shapes are written down in dist/schema/.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/job_host.h"

namespace rt8100::cli {

// Where PrintValue puts a value when the command's output stream is one.
class ValueSink {
 public:
  virtual ~ValueSink() = default;
  virtual void Value(std::string_view key, std::string_view text) = 0;
  virtual void Value(std::string_view key, long long number) = 0;
  // A switch and its words beside it ("key_words").
  virtual void Switch(std::string_view key, bool on, std::string_view words) = 0;
};

// The version of the JSON contract (dist/schema/), in every summary line.
inline constexpr int kJsonSchemaVersion = 1;

enum class JsonShape {
  kObject,  // one object of the command's "key: value" values
  kItems,   // a job that hands over items: one line each; its text lines are left out
  kLines,   // a job without items: each text line as {"log": "..."}
};

class JsonOutput {
 public:
  JsonOutput(std::ostream& out, JsonShape shape);
  ~JsonOutput();
  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;

  JsonShape shape() const { return shape_; }
  // One JSON line, flushed: a script following the output sees it at once.
  void Item(const jobs::JobItem& item);
  // One item already written as a JSON object on one line (nested values).
  void ItemLine(const std::string& json);
  // A job's text line: an item of its own for kLines, nothing otherwise.
  void Line(const std::string& text);
  // Fields of the closing summary (kItems, kLines), after "items".
  jobs::JobItem summary;
  // The stream a kObject command prints its values on.
  std::ostream& object_stream();
  // A kObject command's object given whole (a user, a record: the shape its
  // schema names), in place of what it printed.
  void SetObject(const jobs::JobItem& item);
  // Writes the object (kObject; only when it holds anything or the command
  // succeeded) or the summary line.
  void Finish(int exit_code);

 private:
  class ObjectStream;
  std::ostream& out_;
  JsonShape shape_;
  long long items_ = 0;
  std::unique_ptr<ObjectStream> object_;
};

}  // namespace rt8100::cli
