/*
 * Creates a uniquely named folder under the system's temporary directory and deletes the whole
 * tree in the destructor.
 */
#pragma once
// A fresh folder for one check, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillory::testing {

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillory-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place; on failure path_ stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // A copy would remove the same folder twice.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace quillory::testing
