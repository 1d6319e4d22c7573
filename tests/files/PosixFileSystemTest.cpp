/*
 * Runs PosixFileSystem against real folders, links, locks and processes, so it needs a system with
 * /proc and /dev/null. Each test works in a fresh folder of its own under /tmp, which the fixture
 * deletes afterwards. The tests follow a download's life on disk: finding the destination, writing
 * in a private folder beside it, moving the result without replacing anything, and clearing
 * folders left by processes that have ended.
 */
#include "app/platform/linux/files/PosixFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "ExchangePair.h"

namespace halvex {
namespace {

using test::contents;
using test::entries;

class PosixFileSystemTest : public ::testing::Test {
  protected:
    PosixFileSystemTest() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/halvex-posix-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~PosixFileSystemTest() override { std::filesystem::remove_all(root); }

    // Creates missing parents too, and returns the path so that callers can go on to its folder.
    // The stream is a temporary, so the text is on file before the return.
    std::filesystem::path write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        return file;
    }

    std::filesystem::path root;
    PosixFileSystem files{"/unused"};
};

TEST_F(PosixFileSystemTest, TheDownloadFolderFollowsXdg) {
    auto home = root / "casa";
    struct Case {
        std::map<std::string, std::string> environment;
        std::string userDirs;
        std::filesystem::path expected;
    };
    // Covers both sources of the folder: the environment variable and the line in user-dirs.dirs,
    // where $HOME is expanded and \" becomes a plain quote. A relative path, a missing closing
    // quote or a line for another folder falls back to Downloads under the home folder.
    std::vector<Case> cases{
        {{{"HOME", home}}, "", home / "Downloads"},
        {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "/srv/baixados"}}, "", "/srv/baixados"},
        {{{"HOME", home}},
         "# comentário\nXDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n",
         home / "Transferências"},
        {{{"HOME", home}}, "XDG_DOWNLOAD_DIR=\"/dados/meus \\\"arquivos\\\"\"\n", "/dados/meus \"arquivos\""},
        {{{"HOME", home}}, "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n", home / "Downloads"},
        {{{"HOME", home}}, "XDG_DOWNLOAD_DIR=\"relativo\"\n", home / "Downloads"},
        {{{"HOME", home}}, "XDG_DOWNLOAD_DIR=\"$HOME/sem fim\n", home / "Downloads"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", (root / "config").string()}}, "", home / "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userDirs);
        // Clears the previous case's user-dirs.dirs, which would otherwise still be found under
        // .config.
        std::filesystem::remove_all(home);
        auto config = c.environment.count("XDG_CONFIG_HOME") ? root / "config" : home / ".config";
        write(config / "user-dirs.dirs", c.userDirs);
        // An unset variable is reported as nullopt, which keeps it apart from one that is set but
        // empty.
        auto found = PosixFileSystem::downloadFolder([&](const char* name) -> std::optional<std::string> {
            auto value = c.environment.find(name);
            return value == c.environment.end() ? std::nullopt : std::optional(value->second);
        });
        EXPECT_EQ(found, c.expected);
    }
    // The last table case has an empty file, so it would pass even if XDG_CONFIG_HOME were
    // ignored. Here the home folder has no configuration at all, and "Aqui" can only come from the
    // folder the variable names.
    write(root / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Aqui\"\n");
    auto found = PosixFileSystem::downloadFolder([&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") {
            return home.string();
        }
        if (std::string_view(name) == "XDG_CONFIG_HOME") {
            return (root / "config").string();
        }
        return std::nullopt;
    });
    EXPECT_EQ(found, home / "Aqui");
}

TEST_F(PosixFileSystemTest, TheTemporaryFolderIsAPrivateSiblingOfTheDestination) {
    auto destination = root / "Downloads" / "Halvex Remote";
    files.createFolders(destination);
    auto temporary = files.makeTemporaryFolder(destination);
    // A shared parent normally means a shared file system, which a rename into the destination
    // depends on.
    EXPECT_EQ(temporary.parent_path(), destination.parent_path());
    struct stat status {};
    ASSERT_EQ(stat(temporary.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    auto handle = files.createExclusively(temporary / "download");
    handle->write(asBytes("conteúdo"));
    handle->close();
    // The first handle is already closed, so it is the existing name alone that makes the second
    // creation fail.
    EXPECT_THROW(files.createExclusively(temporary / "download"), std::system_error);
    files.removeAll(temporary);
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(PosixFileSystemTest, AReservedFileKeepsTheLengthOfWhatWasWritten) {
    constexpr std::int64_t reserved = 1 << 20;
    auto file = root / "download";
    auto handle = files.createExclusively(file);
    handle->reserve(reserved);
    handle->write(asBytes("conte"));
    handle->write(asBytes("údo"));
    // st_blocks counts units of 512 bytes, so the reserved 1048576 bytes take at least 2048 of
    // them, while the file's length is only the 9 bytes of text. Looking before close() shows that
    // the length does not depend on a final truncation.
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The room is set aside, yet a transfer cut short here leaves only what arrived.
    EXPECT_GE(static_cast<std::int64_t>(status.st_blocks) * 512, reserved);
    EXPECT_EQ(contents(file), "conteúdo");
    handle->close();
    EXPECT_EQ(contents(file), "conteúdo");
}

// Builds nine entries beside each other, of which three must go: the folder of a reaped child,
// that of a zombie, and one whose mark names a live process but is not locked. The other six each
// lack one condition for removal, so a check that is loosened shows up as a missing folder.
TEST_F(PosixFileSystemTest, OnlyMarkedFoldersWhoseLockIsFreeAreRemovedAsAbandoned) {
    auto destination = root / "Downloads" / "Halvex Remote";
    files.createFolders(destination);
    auto downloads = destination.parent_path();
    // The hidden item in `folder`.
    auto hidden = [&](const std::filesystem::path& folder) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".")) {
                return entry.path();
            }
        }
        return std::filesystem::path();
    };
    // A folder made by a child that has ended since, reaped or still a zombie.
    auto madeByChild = [&](bool reap) {
        // The child's folder name is not known in this process, so it is found by comparing the
        // listing before and after.
        auto before = entries(downloads);
        auto child = ::fork();
        // The child leaves through _exit, so no destructor or exit handler runs in it: the
        // fixture's root survives, and the temporary folder stays behind as an abandoned one
        // would.
        if (child == 0) {
            files.makeTemporaryFolder(destination);
            ::_exit(0);
        }
        siginfo_t info{};
        // Waits for the exit in both cases, so the folder is complete before the listing. WNOWAIT
        // leaves the child unreaped, and its process number stays in use.
        EXPECT_EQ(::waitid(P_PID, child, &info, WEXITED | (reap ? 0 : WNOWAIT)), 0);
        for (const auto& entry : entries(downloads)) {
            if (std::find(before.begin(), before.end(), entry) == before.end()) {
                return std::pair(downloads / entry, child);
            }
        }
        return std::pair(std::filesystem::path(), child);
    };
    auto ended = madeByChild(true).first;
    auto [zombie, zombiePid] = madeByChild(false);
    ASSERT_FALSE(ended.empty());
    ASSERT_FALSE(zombie.empty());
    // A zombie still has its entry in /proc, so this case fails if the existence of a process
    // number is taken as proof that its owner is running.
    ASSERT_TRUE(std::filesystem::exists("/proc/" + std::to_string(zombiePid))) << "the child was reaped";
    auto deadMark = root / "dead-mark";
    // Copied out before the cleanup deletes the original, so the link made below keeps a valid
    // target. That mark belongs to an ended process, which leaves the link itself as the reason to
    // keep the folder.
    std::filesystem::copy(hidden(ended), deadMark);
    auto running = files.makeTemporaryFolder(destination);
    // Taken from a real folder, so the handmade ones below carry the name the cleanup looks for.
    auto markName = hidden(running).filename();
    // A mark naming a running process (this one) that nobody holds: a reused or a frozen number.
    auto unheld = write(downloads / ".Halvex Remote-unheld" / markName,
                        "halvex-remote " + std::to_string(::getpid()) + "\n")
                      .parent_path();
    // Folders that are not the exchange's own: no mark, a mark that is a link, a mark of another text, a
    // name of another pattern.
    auto unmarked = write(downloads / ".Halvex Remote-abcdef" / "download", "x").parent_path();
    auto linked = downloads / ".Halvex Remote-linked";
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(deadMark, linked / markName);
    auto foreign =
        write(downloads / ".Halvex Remote-othert" / markName, "another program 1 2 3\n").parent_path();
    // The other handmade names have six characters after the dash, this one seven. The copied mark
    // is genuine and unlocked, so only the name keeps this folder.
    auto otherName = downloads / ".Halvex Remote-1234567";
    std::filesystem::copy(running, otherName);

    EXPECT_EQ(files.removeAbandonedTemporaryFolders(destination), 3);
    // The zombie is reaped only now, because it had to remain one during the cleanup.
    siginfo_t info{};
    ::waitid(P_PID, zombiePid, &info, WEXITED);
    EXPECT_EQ(entries(downloads).size(), 6u);
    for (const auto& gone : std::vector{ended, zombie, unheld}) {
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    }
    for (const auto& kept : std::vector{destination, running, unmarked, linked, foreign, otherName}) {
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    }
    // Removing its own folder gives its lock up with it.
    files.removeAll(running);
    EXPECT_FALSE(std::filesystem::exists(running));
}

TEST_F(PosixFileSystemTest, MovesNeverReplace) {
    auto from = write(root / "a" / "novo", "novo");
    auto existing = write(root / "b" / "alvo", "antigo");
    // A taken target is reported as an outcome, not an exception, and both files keep their text.
    EXPECT_EQ(files.moveWithoutReplacing(from, existing), FileSystem::MoveOutcome::exists);
    EXPECT_EQ(contents(existing), "antigo");
    EXPECT_EQ(contents(from), "novo");
    EXPECT_EQ(files.moveWithoutReplacing(from, root / "b" / "livre"), FileSystem::MoveOutcome::moved);
    EXPECT_EQ(contents(root / "b" / "livre"), "novo");
    EXPECT_EQ(entries(root / "a"), std::vector<std::string>{});
    // A missing source gives failed, distinct from exists, so a caller can tell when trying
    // another name makes sense.
    EXPECT_EQ(files.moveWithoutReplacing(root / "a" / "sumiu", root / "b" / "outro"),
              FileSystem::MoveOutcome::failed);
}

TEST_F(PosixFileSystemTest, ItemsAreExaminedWithoutFollowingLinks) {
    auto file = write(root / "arquivo", "12345");
    std::filesystem::create_symlink(file, root / "atalho");
    std::filesystem::create_symlink(root / "nada", root / "quebrado");
    std::filesystem::create_directory(root / "pasta");
    EXPECT_EQ(files.examine(file).kind, FileSystem::Item::Kind::regular);
    EXPECT_EQ(files.examine(file).size, 5);
    EXPECT_EQ(files.examine(root / "atalho").kind, FileSystem::Item::Kind::symbolicLink);
    // A broken link is still reported as a link; following it would end in the error expected for
    // "ausente".
    EXPECT_EQ(files.examine(root / "quebrado").kind, FileSystem::Item::Kind::symbolicLink);
    EXPECT_EQ(files.examine(root / "pasta").kind, FileSystem::Item::Kind::folder);
    EXPECT_EQ(files.examine("/dev/null").kind, FileSystem::Item::Kind::other);
    EXPECT_THROW(files.examine(root / "ausente"), std::system_error);

    auto reader = files.openForReading(file);
    std::uint8_t buffer[8];
    EXPECT_EQ(reader->read(buffer), 5u);
    // Zero bytes mark the end of the file.
    EXPECT_EQ(reader->read(buffer), 0u);
    std::filesystem::resize_file(file, 2);
    // The size is that of the file now, not the one at opening, so a file that shrinks while open
    // can be noticed.
    EXPECT_EQ(reader->size(), 2);
}

}  // namespace
}  // namespace halvex
