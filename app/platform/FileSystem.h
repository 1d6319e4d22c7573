#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "app/base/Bytes.h"

namespace halvex {

// The file system as the file exchange uses it. Failures throw std::system_error unless said otherwise.
class FileSystem {
  public:
    // What a path names, examined without following a final symbolic link.
    struct Item {
        enum class Kind { regular, folder, symbolicLink, other };
        Kind kind = Kind::other;
        std::int64_t size = 0;
    };

    enum class MoveOutcome { moved, exists, failed };

    // An open file being read from its start; closed when destroyed.
    class ReadHandle {
      public:
        virtual ~ReadHandle() = default;
        // Fills `into` as far as the file allows; 0 at the end of the file.
        virtual std::size_t read(std::span<std::uint8_t> into) = 0;
        // The file's length now.
        virtual std::int64_t size() = 0;
    };

    // An open file being written from its start; closed when destroyed, errors then ignored.
    class WriteHandle {
      public:
        virtual ~WriteHandle() = default;
        virtual void write(ByteView bytes) = 0;
        // Sets aside room for `size` bytes without lengthening the file, so that the writes that fill it
        // need not allocate; the file keeps the length of what was written. Best effort: where the file
        // system cannot, the writes allocate as they go.
        virtual void reserve(std::int64_t size) noexcept = 0;
        virtual void close() = 0;
    };

    virtual ~FileSystem() = default;

    // The user's download folder.
    virtual std::filesystem::path downloads() = 0;
    // Creates `folder` and every missing folder above it.
    virtual void createFolders(const std::filesystem::path& folder) = 0;
    // A new folder that only this user can enter, on the same volume as `destination`, so that a file
    // in it can be renamed into `destination`.
    // The folder carries a mark that this process keeps locked until it removes the folder, so that a later
    // start can tell it from the folders of a running instance, another user or another program.
    virtual std::filesystem::path makeTemporaryFolder(const std::filesystem::path& destination) = 0;
    // Removes the temporary folders for `destination` that this user's processes made and left behind
    // (killed while receiving): those whose mark nobody holds locked; returns how many. Errors are ignored.
    virtual int removeAbandonedTemporaryFolders(const std::filesystem::path& destination) noexcept = 0;
    // Removes `path` and everything in it; errors are ignored.
    virtual void removeAll(const std::filesystem::path& path) noexcept = 0;
    virtual Item examine(const std::filesystem::path& path) = 0;
    virtual std::unique_ptr<ReadHandle> openForReading(const std::filesystem::path& file) = 0;
    // Creates a new empty file; fails when anything of that name exists.
    virtual std::unique_ptr<WriteHandle> createExclusively(const std::filesystem::path& file) = 0;
    // Renames `from` to `to` without ever replacing an existing item.
    virtual MoveOutcome moveWithoutReplacing(const std::filesystem::path& from,
                                             const std::filesystem::path& to) noexcept = 0;

    // The machine's file system with the user's download folder.
    static std::shared_ptr<FileSystem> make();
};

}  // namespace halvex
