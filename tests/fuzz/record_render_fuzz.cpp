// A record INFO of any content through the decoder and the renderer the
// collection window, the records tab and render-record use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/records.h"
#include "fuzz_support.h"
#include "jobs/records/record_text.h"

// The decoder takes a reply's INFO, which has passed the frame's hex check:
// each input byte becomes one uppercase hex digit, 28 of them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string info(28, '0');
  for (std::size_t i = 0; i < size && i < info.size(); ++i) info[i] = kHex[data[i] & 0x0F];
  rt8100::EventRecord record;
  if (!rt8100::DecodeEventRecord(info, record)) return 0;
  const rt8100::jobs::RenderedRecord rendered =
      rt8100::jobs::RenderEventRecord(record, "2024-06-14", "10:30:00");
  FUZZ_CHECK(!rendered.main_line.empty());
  for (const std::string& line : rendered.details) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
  }
  const std::string read_line = rt8100::jobs::RecordReadLine(record, "2024-06-14", "10:30:00");
  FUZZ_CHECK(read_line.find('\n') == std::string::npos);
  (void)rt8100::RecordUserId(record);
  (void)rt8100::RecordOperatorName(record);
  (void)rt8100::RecordSourceCode(record);
  return 0;
}
