#include "app/platform/linux/FolderEntryWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstring>

namespace halvex {

namespace {

int watchedFolder(const std::filesystem::path& folder) {
    int notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "inotify_init1");
    }
    if (inotify_add_watch(notices, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        int error = errno;
        ::close(notices);
        throw boost::system::system_error(error, boost::system::system_category(), folder.string());
    }
    return notices;
}

}  // namespace

FolderEntryWatch::FolderEntryWatch(const Executor& io, const std::filesystem::path& folder, std::string name)
    : notices_(io, watchedFolder(folder)), name_(std::move(name)) {}

boost::asio::awaitable<void> FolderEntryWatch::changed() {
    while (!namesTheEntry()) {
        co_await notices_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                     boost::asio::use_awaitable);
    }
}

bool FolderEntryWatch::namesTheEntry() {
    alignas(inotify_event) char buffer[4096];
    bool named = false;
    while (true) {
        auto length = ::read(notices_.native_handle(), buffer, sizeof buffer);
        if (length <= 0) {
            return named;
        }
        for (char* at = buffer; at < buffer + length;) {
            auto* notice = reinterpret_cast<inotify_event*>(at);
            // Overflowed: what happened is unknown, so it may have been the entry.
            named = named || (notice->mask & IN_Q_OVERFLOW) || (notice->len > 0 && name_ == notice->name);
            at += sizeof(inotify_event) + notice->len;
        }
    }
}

}  // namespace halvex
