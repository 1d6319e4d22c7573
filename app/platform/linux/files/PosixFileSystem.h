#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/platform/FileSystem.h"

namespace halvex {

// POSIX calls on the local file system: lstat, mkdtemp, exclusive creation and renameat2 without
// replacement.
class PosixFileSystem : public FileSystem {
  public:
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    explicit PosixFileSystem(std::filesystem::path downloads);
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    // The XDG download folder: XDG_DOWNLOAD_DIR, else its line in user-dirs.dirs, else ~/Downloads.
    static std::filesystem::path downloadFolder(const Environment& environment);

    std::filesystem::path downloads() override { return downloads_; }
    void createFolders(const std::filesystem::path& folder) override;
    std::filesystem::path makeTemporaryFolder(const std::filesystem::path& destination) override;
    int removeAbandonedTemporaryFolders(const std::filesystem::path& destination) noexcept override;
    void removeAll(const std::filesystem::path& path) noexcept override;
    Item examine(const std::filesystem::path& path) override;
    std::unique_ptr<ReadHandle> openForReading(const std::filesystem::path& file) override;
    std::unique_ptr<WriteHandle> createExclusively(const std::filesystem::path& file) override;
    MoveOutcome moveWithoutReplacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to) noexcept override;

  private:
    std::filesystem::path downloads_;
    // The locked marks of the temporary folders this process made and has not removed yet.
    std::map<std::filesystem::path, int> locks_;
};

}  // namespace halvex
