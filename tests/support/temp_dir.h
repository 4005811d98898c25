// A private folder under /tmp for the files, pseudo-terminal links and
// program output of one test; removed with everything in it.
#pragma once

#include <string>

namespace rt8100::test {

class TempDir {
 public:
  // The folder is named /tmp/<label>-XXXXXX, so that one left by a killed
  // test says whose it was.
  explicit TempDir(const std::string& label = "rt8100-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  // path()/name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes text to path()/name and returns that path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace rt8100::test
