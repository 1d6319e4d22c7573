/*
 * Drives complete owner and guest sessions with the real host, viewer and service, and checks them
 * from outside: by exit status, printed lines, files on disk and the X screen itself. Each test
 * builds its own E2eSystem, so no account, invitation or file carries over to the next. Steps that
 * finish in another process are polled with a time limit, because a command that returned does not
 * show that its effect has arrived. Failed checks print the log or output of the process
 * concerned.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "E2eSystem.h"
#include "support/WaitUntil.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `command` through the shell and returns its standard output only. The exit status is
// dropped, and a command that cannot be started gives empty text, so callers judge by the text.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

bool eventuallyContains(const fs::path& file, const std::string& text) {
    return waitUntil([&] { return fileText(file).find(text) != std::string::npos; }, 10s);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The peak signal-to-noise ratio in dB of `png` against the X screen as it is now; 0 when either picture
// cannot be read.
double psnrAgainstScreen(const fs::path& png, const fs::path& folder) {
    auto grab = folder / "grab.png";
    // The grab size is fixed to the default screen of E2eSystem; a test with another screen size
    // cannot use this as it stands.
    commandOutput("ffmpeg -v error -y -f x11grab -video_size 1280x800 -i \"$DISPLAY\" -frames:v 1 " +
                  grab.string());
    // ffmpeg reports on standard error, hence the redirection into the text that is searched.
    auto report = commandOutput("ffmpeg -v info -i " + png.string() + " -i " + grab.string() +
                                " -lavfi psnr -f null - 2>&1");
    // Skips the 8 characters of "average:"; atof then stops at the next space, so "average:31.5
    // min:28" gives 31.5.
    auto at = report.find("average:");
    return at == std::string::npos ? 0 : std::atof(report.c_str() + at + 8);
}

TEST(E2eTest, OwnerSessionShowsTheScreenAndTypesIntoAnXClient) {
    E2eSystem system;
    auto typed = system.root / "typed.txt";
    system.startScene(typed);

    auto png = system.root / "screen.png";
    // The click falls inside the xterm, which startScene() puts at the screen's top left corner,
    // before the text is typed.
    auto run = system.viewer({"--frames", "5", "--save-png", png.string(), "--click", "200,150", "--type",
                              "halvex e2e", "--key", "40"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("display: 1280x800\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("png: " + png.string() + " 1280x800\n"), std::string::npos) << run.output;
    EXPECT_TRUE(eventuallyContains(typed, "halvex e2e\n")) << fileText(typed);
    // The decoded picture is the screen: the terminal, its text and its clock (a second may have passed,
    // and the typed line may be newer than the last frame, so not pixel for pixel).
    EXPECT_GE(psnrAgainstScreen(png, system.root), 20.0);
    EXPECT_NE(commandOutput("xdotool getmouselocation").find("x:200 y:150 "), std::string::npos);
}

TEST(E2eTest, SilentViewerIsEndedByTheHostAndTheNextSessionWorks) {
    E2eSystem system;
    system.startScene(system.root / "typed.txt");
    // Far more frames than the scene makes in the host's heartbeat limit: only the host can end it.
    auto silent = system.viewer({"--silent", "--frames", "1000000", "--timeout", "40"}, 60s);
    // Shows that the session had begun, so that a viewer refused at the start does not pass for
    // one the host ended.
    EXPECT_TRUE(contains(silent.output, "accepted\n")) << silent.output;
    EXPECT_TRUE(silent.status == 5 || silent.status == 6) << "not ended by the host\n" << silent.output;
    auto next = system.viewer({"--frames", "2"});
    EXPECT_EQ(next.status, 0) << next.output;
}

TEST(E2eTest, ClipboardTextSetByOneSessionIsReadByTheNext) {
    E2eSystem system;
    // Setting and getting are separate viewer runs, so the text has to outlast the session that
    // set it; its accents also check the encoding.
    auto set = system.viewer({"--clipboard-set", "área de transferência e2e"});
    ASSERT_EQ(set.status, 0) << set.output;
    auto get = system.viewer({"--clipboard-get"});
    ASSERT_EQ(get.status, 0) << get.output;
    EXPECT_TRUE(contains(get.output, "clipboard: área de transferência e2e\n")) << get.output;
}

TEST(E2eTest, FilesGoEachWayIntact) {
    E2eSystem system;
    auto toHost = randomFile(system.root / "to host.bin", 3'000'000);
    auto toViewer = randomFile(system.root / "to-viewer.bin", 2'000'000);
    auto log = system.root / "files.log";
    auto viewer = system.startViewer(
        {"--send-file", toHost.string(), "--accept-files", (system.root / "inbox").string()}, log);
    // The offer has to reach the host before the command below can accept it. The space in the
    // name is part of the test.
    ASSERT_TRUE(system.hostPrinted("file-offer: to host.bin 3000000")) << fileText(log);
    auto accept = system.host({"--accept-file"});
    EXPECT_EQ(accept.status, 0) << accept.output;
    auto received = system.root / "home/Downloads/Halvex Remote/to host.bin";
    // The accept command may return while bytes are still arriving, so the contents are compared
    // until they match.
    ASSERT_TRUE(waitUntil([&] { return fileText(received) == fileText(toHost); }, 30s)) << fileText(log);

    auto send = system.host({"--send-file", toViewer.string()});
    EXPECT_EQ(send.status, 0) << send.output;
    // An empty status, from a viewer still running after 30 seconds, also differs from 0 and fails
    // the check.
    EXPECT_EQ(viewer->wait(30s), 0) << send.output << fileText(log);
    EXPECT_EQ(fileText(system.root / "inbox/to-viewer.bin"), fileText(toViewer)) << fileText(log);
}

TEST(E2eTest, ViewerKilledMidTransferLeavesNoPartialFile) {
    E2eSystem system;
    // Large enough that the kill below can land while the transfer is still under way.
    auto big = randomFile(system.root / "big.bin", 100'000'000);
    auto log = system.root / "killed.log";
    auto viewer = system.startViewer({"--send-file", big.string(), "--timeout", "120"}, log);
    ASSERT_TRUE(system.hostPrinted("file-offer: big.bin 100000000")) << fileText(log);
    auto accept = system.host({"--accept-file"});
    EXPECT_EQ(accept.status, 0) << accept.output;
    auto downloads = system.root / "home/Downloads";
    // The files under Downloads and their sizes; one may go away while they are listed.
    auto stored = [&] {
        std::map<std::string, std::uintmax_t> files;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(downloads, error), end; !error && entry != end;
             entry.increment(error)) {
            // A folder, or a file that has just gone, gives an error here and is skipped without
            // ending the listing. Empty folders therefore do not count as something left behind.
            if (auto size = entry->file_size(error); !error) {
                files[entry->path().string()] = size;
            }
            error.clear();
        }
        return files;
    };
    auto partial = [&] {
        auto files = stored();
        // A file that was only created is still empty; a size above 0 shows that data has arrived.
        return std::any_of(files.begin(), files.end(), [](const auto& file) { return file.second > 0; });
    };
    ASSERT_TRUE(waitUntil(partial, 30s)) << "nothing arrived\n" << fileText(log);
    ::kill(viewer->pid(), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return stored().empty(); }, 30s))
        << stored().size() << " files left in Downloads";
    auto next = system.viewer({});
    EXPECT_EQ(next.status, 0) << next.output;
}

TEST(E2eTest, GuestInvitationIsRevokedAtTheFifthWrongPassword) {
    E2eSystem system;
    auto invite = system.host({"--invite"});
    std::smatch match;
    // The groups capture the invitation's code and its password. `match` points into
    // invite.output, so `invite` has to live as long as the groups are used.
    ASSERT_TRUE(std::regex_search(
        invite.output, match,
        std::regex("^invite: ([A-Z2-7]+) ([A-Z2-7]+) [0-9]{2}:[0-9]{2}$", std::regex::multiline)))
        << invite.output;
    auto guest = [&](const std::string& password) {
        return system.viewer({"--kind", "guest", "--invite", match[1], "--password", password});
    };
    // A successful session does not use the invitation up: the wrong passwords that follow are
    // still answered as wrong, not as an unknown invitation.
    auto welcome = guest(match[2]);
    EXPECT_EQ(welcome.status, 0) << welcome.output;
    // Attempts 1 to 4 are only refused; the fifth, below, gets the same status 6 but the
    // revocation message, so the text tells them apart.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        auto wrong = guest("WRONG" + std::to_string(attempt));
        EXPECT_EQ(wrong.status, 6) << wrong.output;
        EXPECT_TRUE(contains(wrong.output, "end: A senha do convite está incorreta.\n")) << wrong.output;
    }
    auto fifth = guest("WRONG5");
    EXPECT_EQ(fifth.status, 6) << fifth.output;
    EXPECT_TRUE(contains(fifth.output, "end: Convite revogado após cinco tentativas.\n")) << fifth.output;
    // The right password, which worked at first, now gives status 4 instead of 6.
    auto late = guest(match[2]);
    EXPECT_EQ(late.status, 4) << "the revoked invitation is still known\n" << late.output;
}

TEST(E2eTest, HostComesBackAfterTheServiceRestartsAndTakesANewSession) {
    E2eSystem system;
    auto before = system.viewer({});
    ASSERT_EQ(before.status, 0) << before.output;
    // Restarted with its saved state, so the account the host signed in with is still known.
    system.restartService();
    // Until the host is back on the presence socket the service lists its computer as offline.
    E2eSystem::Run after;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Kept outside the lambda so that a failure prints the last attempt. A viewer that
            // comes too early fails and is simply run again.
            after = system.viewer({}, 20s);
            return after.status == 0;
        },
        30s))
        << after.output << fileText(system.root / "host.log");
}

}  // namespace
}  // namespace halvex::test
