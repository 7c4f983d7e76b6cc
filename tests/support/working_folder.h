// The working folder set to a folder for an object's life.
#pragma once

#include <filesystem>

namespace tallowick::testing {

class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& dir)
      : old_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~WorkingFolder() { std::filesystem::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace tallowick::testing
