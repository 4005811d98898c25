/*
 * Makes a uniquely named folder and deletes it recursively on destruction, unless path_ is empty.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace rt8100::test {

TempDir::TempDir(const std::string& label) {
  std::string pattern = "/tmp/" + label + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports failures without throwing.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  const std::string file = File(name);
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

}  // namespace rt8100::test
