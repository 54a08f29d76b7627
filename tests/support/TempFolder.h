// A fresh temporary folder for one test, with HOME, XDG_DATA_HOME and TMPDIR pointed into it so
// that no test touches the real home or the shared temporary folder. Removed with its contents
// (and the environment restored) when the fixture ends.
#pragma once

#include <string>
#include <vector>

namespace QOR {
namespace Test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, without a trailing "/".
  const std::string& Path() const { return mPath; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return mPath + "/" + relative; }

  // Writes bytes to Path()/relative, creating the folders on the way; answers the full path.
  std::string WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string mPath;
  std::vector<std::pair<std::string, std::string>> mSavedEnvironment;
  std::vector<std::string> mUnsetEnvironment;
};

}  // namespace Test
}  // namespace QOR
