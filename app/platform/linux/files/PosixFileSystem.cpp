/*
 * Does file work on POSIX descriptors: it finds the download folder, makes and clears temporary
 * folders, hands out read and write handles and moves items without overwriting.
 * makeTemporaryFolder puts a locked mark file into the new folder and keeps its descriptor in
 * locks_; removeAll gives the lock up after deleting, and the destructor closes those that remain.
 * removeAbandonedTemporaryFolders picks siblings by name and deletes those whose mark it can lock,
 * which tells leftovers from folders in use.
 */
#include "app/platform/linux/files/PosixFileSystem.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

namespace halvex {

namespace {

// Call it directly after the failed call, since a later library call may overwrite errno.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor closed exactly once.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Returns the result of close(2); 0 when already closed.
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        // Cleared even when close fails: Linux has freed the number by then, and a second close
        // could hit a descriptor that another thread was just given.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

class PosixReadHandle : public FileSystem::ReadHandle {
  public:
    explicit PosixReadHandle(int fd) : fd_(fd) {}

    // One read(2) may return less than asked, so the loop goes on until the span is full or the
    // file ends. A short result therefore means end of file: with 4 bytes left, a span of 10
    // returns 4, and the next call 0.
    std::size_t read(std::span<std::uint8_t> into) override {
        std::size_t filled = 0;
        while (filled < into.size()) {
            auto count = ::read(fd_.get(), into.data() + filled, into.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throwErrno("read");
            }
            if (count == 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        return filled;
    }

    std::int64_t size() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) {
            throwErrno("fstat");
        }
        return status.st_size;
    }

  private:
    Descriptor fd_;
};

class PosixWriteHandle : public FileSystem::WriteHandle {
  public:
    explicit PosixWriteHandle(int fd) : fd_(fd) {}

    // write(2) may accept only a part, so the rest is offered again: if 60 of 100 bytes are taken,
    // the next turn starts at offset 60. After an exception the part already written stays in the
    // file.
    void write(ByteView bytes) override {
        std::size_t written = 0;
        while (written < bytes.size()) {
            auto count = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                throwErrno("write");
            }
            written += static_cast<std::size_t>(count);
        }
    }

    void reserve(std::int64_t size) noexcept override {
        // FALLOC_FL_KEEP_SIZE sets blocks aside without changing the file's visible length. The
        // result is ignored because the reservation is optional; writes work without it.
        if (size > 0) {
            ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, 0, size);
        }
    }

    // Some file systems report a failed write only at close, and the destructor would drop that
    // error. A second call does nothing.
    void close() override {
        if (fd_.close() != 0) {
            throwErrno("close");
        }
    }

  private:
    Descriptor fd_;
};

std::filesystem::path homeFolder(const PosixFileSystem::Environment& environment) {
    // An empty HOME counts as unset and leads on to the password database.
    if (auto home = environment("HOME"); home && !home->empty()) {
        return *home;
    }
    if (auto* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

// The value of a `XDG_DOWNLOAD_DIR="…"` line: "$HOME/…" or an absolute path, with backslash escapes.
std::optional<std::filesystem::path> userDirsEntry(const std::filesystem::path& file,
                                                   const std::filesystem::path& home) {
    // A file that cannot be opened yields no lines and so nullopt. When several lines are valid,
    // the last one wins.
    std::ifstream input(file);
    std::string line;
    std::optional<std::filesystem::path> found;
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(input, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        std::string value;
        bool closed = false;
        for (auto i = start + key.size(); i < line.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value.push_back(line[i]);
            }
        }
        constexpr std::string_view homePrefix = "$HOME";
        if (!closed) {
            continue;
        }
        // $HOME counts only as a whole path component: $HOME/Files is resolved, while $HOMEWORK
        // matches neither branch and is ignored.
        if (value.starts_with(homePrefix) &&
            (value.size() == homePrefix.size() || value[homePrefix.size()] == '/')) {
            // relative_path() drops the leading slash; joining an absolute path would replace home
            // altogether.
            found = home / std::filesystem::path(value.substr(homePrefix.size())).relative_path();
        } else if (value.starts_with('/')) {
            found = value;
        }
    }
    return found;
}

// A transfer folder's mark names the program; its owner holds a lock on it for as long as the folder is in
// use. The kernel drops the lock when the owner ends however it ends, so a free lock means an abandoned
// folder even while the dead owner is still a zombie or its number belongs to another process.
constexpr const char* markName = ".halvex-remote-transfer";
constexpr std::string_view markProgram = "halvex-remote ";
constexpr std::size_t markLimit = 256;

// The mark of a folder whose owner has ended, open and locked; -1 unless `file` is a small regular file of
// this user holding a mark and nobody holds its lock.
int abandonedMark(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from hanging on a FIFO. The
    // checks use the open descriptor, so they describe the same file that is then read and locked.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_size > off_t(markLimit)) {
        return -1;
    }
    std::string text(markLimit, '\0');
    auto count = ::read(fd.get(), text.data(), text.size());
    // A mark still empty gives a count of 0, which spares a folder whose owner has created the
    // file but not yet written it. flock belongs to the open file, not the process, so the attempt
    // also fails on folders this very process holds.
    if (count <= 0 || !text.starts_with(markProgram) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return -1;
    }
    // The lock lasts as long as the descriptor, so the caller now owns both.
    return fd.release();
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::filesystem::path downloads) : downloads_(std::move(downloads)) {}

PosixFileSystem::~PosixFileSystem() {
    // Closing drops the locks but leaves the folders in place, where a later sweep can take them
    // as abandoned.
    for (const auto& [folder, fd] : locks_) {
        ::close(fd);
    }
}

std::filesystem::path PosixFileSystem::downloadFolder(const Environment& environment) {
    auto home = homeFolder(environment);
    // Only an absolute value counts; a relative one would depend on the working directory.
    if (auto direct = environment("XDG_DOWNLOAD_DIR"); direct && direct->starts_with('/')) {
        return *direct;
    }
    auto config = environment("XDG_CONFIG_HOME");
    std::filesystem::path configFolder =
        config && config->starts_with('/') ? std::filesystem::path(*config) : home / ".config";
    if (auto entry = userDirsEntry(configFolder / "user-dirs.dirs", home)) {
        return *entry;
    }
    return home / "Downloads";
}

void PosixFileSystem::createFolders(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
}

std::filesystem::path PosixFileSystem::makeTemporaryFolder(const std::filesystem::path& destination) {
    // A hidden sibling of the destination: same volume, so the final move is a rename.
    auto pattern = (destination.parent_path() / ("." + destination.filename().string() + "-XXXXXX")).string();
    // mkdtemp fills in the six X in place, so from here on pattern is the real path: for /d/a.zip
    // something like /d/.a.zip-Q3x9Tb.
    if (mkdtemp(pattern.data()) == nullptr) {
        throwErrno("mkdtemp");
    }
    // Locked before anything is written, so a mark that can be read is always held while in use.
    auto mark = std::string(markProgram) + std::to_string(::getpid()) + "\n";
    Descriptor fd(::open((pattern + "/" + markName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd.get(), mark.data(), mark.size()) != ssize_t(mark.size())) {
        // Saved because the cleanup can change errno. The descriptor is not in locks_ yet, so
        // removeAll would not close it.
        auto error = errno;
        fd.close();
        removeAll(pattern);
        errno = error;
        throwErrno("mark");
    }
    // Must stay open, as closing it would make the folder look abandoned. removeAll finds it only
    // under a path equal to the one returned.
    locks_[pattern] = fd.release();
    return pattern;
}

int PosixFileSystem::removeAbandonedTemporaryFolders(const std::filesystem::path& destination) noexcept {
    auto prefix = "." + destination.filename().string() + "-";
    int removed = 0;
    std::error_code error;
    // increment(error) stands in for ++, which could throw out of this noexcept method.
    for (std::filesystem::directory_iterator entry(destination.parent_path(), error), end;
         !error && entry != end; entry.increment(error)) {
        auto name = entry->path().filename().string();
        struct stat folder {};
        // Six is the length of mkdtemp's suffix: for a.zip the prefix has 7 characters, so only
        // names of 13 qualify. lstat keeps a link to a folder from passing as one.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
            ::lstat(entry->path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != ::geteuid()) {
            continue;
        }
        // mark lives until the end of the block, so the lock is held during the removal and two
        // sweeps cannot take the same folder.
        if (Descriptor mark(abandonedMark(entry->path() / markName)); mark.get() >= 0) {
            removeAll(entry->path());
            ++removed;
        }
    }
    return removed;
}

void PosixFileSystem::removeAll(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    // Released once the folder is gone, so no sweep takes it while it is being removed.
    if (auto held = locks_.find(path); held != locks_.end()) {
        ::close(held->second);
        locks_.erase(held);
    }
}

FileSystem::Item PosixFileSystem::examine(const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a link itself and not its target, without which the symbolicLink branch
    // would never be reached.
    if (lstat(path.c_str(), &status) != 0) {
        throwErrno("lstat");
    }
    Item item;
    item.size = static_cast<std::int64_t>(status.st_size);
    if (S_ISREG(status.st_mode)) {
        item.kind = Item::Kind::regular;
    } else if (S_ISDIR(status.st_mode)) {
        item.kind = Item::Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        item.kind = Item::Kind::symbolicLink;
    }
    return item;
}

std::unique_ptr<FileSystem::ReadHandle> PosixFileSystem::openForReading(const std::filesystem::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwErrno("open");
    }
    return std::make_unique<PosixReadHandle>(fd);
}

std::unique_ptr<FileSystem::WriteHandle> PosixFileSystem::createExclusively(
    const std::filesystem::path& file) {
    // O_EXCL makes an existing name fail with EEXIST, even a dangling link; the umask narrows the
    // 0666.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        throwErrno("open");
    }
    return std::make_unique<PosixWriteHandle>(fd);
}

FileSystem::MoveOutcome PosixFileSystem::moveWithoutReplacing(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) noexcept {
    // The kernel checks and renames in one step, so nobody can create the name in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveOutcome::moved;
    }
    if (errno == EEXIST) {
        return MoveOutcome::exists;
    }
    // A kernel or file system without the flag answers with one of these two, and only they lead
    // to the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return MoveOutcome::failed;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno == EEXIST ? MoveOutcome::exists : MoveOutcome::failed;
    }
    // Both names refer to the same file until the old one goes. link(2) refuses folders, so a
    // folder never gets this far.
    unlink(from.c_str());
    return MoveOutcome::moved;
}

std::shared_ptr<FileSystem> FileSystem::make() {
    return std::make_shared<PosixFileSystem>(PosixFileSystem::downloadFolder([](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }));
}

}  // namespace halvex
