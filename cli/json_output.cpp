#include "cli/json_output.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <sstream>

namespace rt8100::cli {

namespace {

using Json = nlohmann::ordered_json;

// The contract's keys are snake_case; the text output's are kebab-case (or a
// frame field's own name, "request VER"), so that one name serves both.
std::string SnakeKey(std::string_view key) {
  std::string k(key);
  for (char& ch : k) {
    if (ch == '-' || ch == ' ') ch = '_';
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return k;
}

// A key given twice ("holiday", "segment" lists) becomes an array.
void Put(Json& object, std::string_view key, Json value) {
  const std::string k = SnakeKey(key);
  if (!object.contains(k)) {
    object[k] = std::move(value);
    return;
  }
  Json& slot = object[k];
  if (!slot.is_array()) slot = Json::array({slot});
  slot.push_back(std::move(value));
}

Json ItemJson(const jobs::JobItem& item) {
  Json object = Json::object();
  for (const auto& [key, value] : item.fields) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      Put(object, key, *text);
    } else if (const auto* number = std::get_if<long long>(&value)) {
      Put(object, key, *number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
      Put(object, key, *flag);
    } else {
      Put(object, key, nullptr);
    }
  }
  return object;
}

// Texts from a controller or a file may be any bytes: what is not UTF-8 is
// replaced rather than ending the output.
std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

class JsonOutput::ObjectStream final : public std::ostream, public ValueSink {
 public:
  ObjectStream() : std::ostream(&buffer_) {}
  void Value(std::string_view key, std::string_view text) override {
    Put(object_, key, std::string(text));
  }
  void Value(std::string_view key, long long number) override { Put(object_, key, number); }
  void Switch(std::string_view key, bool on, std::string_view words) override {
    Put(object_, key, on);
    Put(object_, std::string(key) + "_words", std::string(words));
  }
  void Replace(Json object) {
    object_ = std::move(object);
    replaced_ = true;
  }

  // Text written past PrintValue: "key: value" lines are values, any other
  // line goes to "lines".
  Json Take() {
    // A command that gave its object whole printed nothing else that counts.
    if (replaced_) return object_;
    std::istringstream text(buffer_.str());
    for (std::string line; std::getline(text, line);) {
      const auto colon = line.find(": ");
      const bool keyed = colon != std::string::npos && colon > 0 &&
                         line.find_first_of(" \t") > colon && line[0] != ' ';
      if (keyed) {
        Put(object_, line.substr(0, colon), line.substr(colon + 2));
      } else {
        Put(object_, "lines", line);
      }
    }
    return object_;
  }

 private:
  std::stringbuf buffer_;
  Json object_ = Json::object();
  bool replaced_ = false;
};

JsonOutput::JsonOutput(std::ostream& out, JsonShape shape) : out_(out), shape_(shape) {
  if (shape_ == JsonShape::kObject) object_ = std::make_unique<ObjectStream>();
}

JsonOutput::~JsonOutput() = default;

void JsonOutput::Item(const jobs::JobItem& item) {
  ++items_;
  out_ << Dump(ItemJson(item)) << std::endl;
}

void JsonOutput::ItemLine(const std::string& json) {
  ++items_;
  out_ << json << std::endl;
}

void JsonOutput::Line(const std::string& text) {
  // "log", as "line" names a controller's line wherever an address is given.
  if (shape_ == JsonShape::kLines) Item(jobs::JobItem().Add("log", text));
}

void JsonOutput::SetObject(const jobs::JobItem& item) {
  if (object_) object_->Replace(ItemJson(item));
}

std::ostream& JsonOutput::object_stream() {
  return object_ ? *object_ : out_;
}

void JsonOutput::Finish(int exit_code) {
  if (object_) {
    const Json object = object_->Take();
    if (exit_code == 0 || !object.empty()) out_ << Dump(object) << std::endl;
    return;
  }
  Json closing = Json::object();
  closing["items"] = items_;
  const Json fields = ItemJson(summary);
  for (const auto& field : fields.items()) closing[field.key()] = field.value();
  Json line = Json::object();
  line["summary"] = std::move(closing);
  line["exit"] = exit_code;
  line["schema"] = kJsonSchemaVersion;
  out_ << Dump(line) << std::endl;
}

}  // namespace rt8100::cli
