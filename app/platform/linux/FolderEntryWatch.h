#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <filesystem>
#include <string>

#include "app/base/Executors.h"

namespace halvex {

// The entry `name` of `folder` (a compositor's or an X server's socket) being made, removed or renamed,
// told by inotify. Changes made while nobody waits are kept for the next wait.
class FolderEntryWatch {
  public:
    // Throws boost::system::system_error when the folder cannot be watched.
    FolderEntryWatch(const Executor& io, const std::filesystem::path& folder, std::string name);

    // Until the entry has changed since the previous wait returned (or since the watch began).
    boost::asio::awaitable<void> changed();

  private:
    // Reads the queued notices; whether one names the entry.
    bool namesTheEntry();

    boost::asio::posix::stream_descriptor notices_;
    std::string name_;
};

}  // namespace halvex
