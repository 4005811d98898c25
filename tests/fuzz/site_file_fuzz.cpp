// A site file's bytes through the site reader: parsing and every check of
// the lines and controllers. None of it may fail on any input; an error
// names a line of the text; a site that is read writes back as a file that
// reads again to the same site.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "jobs/site/site_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rt8100::jobs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Site site;
  std::vector<SiteError> errors;
  const bool ok = ParseSite(text, site, errors);
  FUZZ_CHECK(ok == errors.empty());
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const SiteError& e : errors) {
    FUZZ_CHECK(e.file_line >= 0 && e.file_line <= lines);
    FUZZ_CHECK(!e.message.empty());
  }
  if (ok) {
    Site again;
    std::vector<SiteError> again_errors;
    const std::string written = SiteText(site);
    FUZZ_CHECK(ParseSite(written, again, again_errors));
    FUZZ_CHECK(SiteText(again) == written);
  }
  return 0;
}
