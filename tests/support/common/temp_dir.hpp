#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace vq::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / std::string(name); }

  // Writes `contents` to `name` inside the folder (creating sub-folders) and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view contents) const;
  // Reads a file inside the folder; empty when missing.
  std::string read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vq::test
