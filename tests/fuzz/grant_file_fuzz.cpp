// A grant file's bytes through the import's reading: the file checks (size,
// line length, encoding), line splitting, trimming, classifying, cutting a
// user line into its fields, the refusal checks before sending (repeats
// included) and the log texts of the fields. None of it may fail on any
// input, the cut fields stay within the line they came from, a file the
// checks let through has no line over the limit, and no log text holds a
// control character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "jobs/grants/grant_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rt8100::jobs;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool accepted = GrantBytesRefusal(bytes).empty();
  GrantRepeats repeats;
  int number = 0;
  std::size_t total = 0;
  for (const std::string& line : SplitGrantLines(bytes)) {
    ++number;
    total += line.size();
    if (accepted) FUZZ_CHECK(line.size() <= kMaxGrantLineBytes);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const std::string_view trimmed = TrimGrantLine(line);
    FUZZ_CHECK(trimmed.size() <= line.size());
    if (!trimmed.empty()) {
      FUZZ_CHECK(static_cast<unsigned char>(trimmed.front()) > 0x20);
      FUZZ_CHECK(static_cast<unsigned char>(trimmed.back()) > 0x20);
    }
    if (ClassifyGrantLine(trimmed) != GrantLineKind::kUser) continue;
    const GrantFields fields = CutGrantFields(trimmed);
    FUZZ_CHECK(fields.user_id.size() <= 8 && fields.card_number.size() <= 10);
    FUZZ_CHECK(fields.password.size() <= 4 && fields.type_text.size() <= 2);
    FUZZ_CHECK(fields.expiry_text.size() <= 10);
    const std::string refusal = GrantRefusal(fields);
    if (refusal.empty()) {
      FUZZ_CHECK(fields.user_id.size() == 8);
      const std::string repeat = repeats.Check(number, fields);
      if (!repeat.empty()) FUZZ_CHECK(repeat.find("is already on line ") != std::string::npos);
    }
    for (const std::string* text : {&fields.user_id, &fields.card_number, &fields.password,
                                    &fields.type_text, &fields.expiry_text}) {
      for (char ch : GrantFieldText(*text)) {
        FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
      }
    }
  }
  FUZZ_CHECK(total <= size);
  return 0;
}
