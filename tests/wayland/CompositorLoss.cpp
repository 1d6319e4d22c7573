/*
 * Takes one host through losing its compositor and getting it back, and checks each stage in the
 * logs of the host and of the viewer. The compositor's own functions say how to start one and
 * whether one answers, so the same steps serve any Wayland desktop. Each stage waits for the last
 * to show, because a kill or a start returns before its effect can be seen. The host's log only
 * grows, so repeated messages are searched for from a noted length on.
 */
#include "CompositorLoss.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>

#include "WaylandOwnerSession.h"
#include "WaylandSessionFiles.h"
#include "support/WaitUntil.h"

namespace halvex::test {

using namespace std::chrono_literals;

namespace {

// The host's output from `from` on.
std::string hostOutputAfter(const WaylandOwnerSession& session, std::size_t from) {
    auto log = session.hostLog();
    // With nothing written since the mark the answer is empty, so a poll simply tries again.
    return from < log.size() ? log.substr(from) : "";
}

}  // namespace

void expectTheHostFollows(const Compositor& compositor) {
    ASSERT_EQ(::kill(compositor.first, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !compositor.answers(); }, 10s));

    // Started before its compositor, as a login's autostart may be: it says so and waits.
    WaylandOwnerSession session;
    std::string unreachable = "problem: A área de trabalho não está acessível.";
    ASSERT_TRUE(waitUntil([&] { return session.hostLog().find(unreachable) != std::string::npos; }, 30s))
        << session.hostLog();
    auto running = compositor.start();
    ASSERT_TRUE(waitUntil(compositor.answers, 20s));
    ASSERT_TRUE(session.waitUntilAvailable()) << session.hostLog();

    // A million frames keep the viewer from finishing by itself before the compositor is killed
    // under it.
    auto viewer = session.startViewer({"--frames", "1000000", "--timeout", "120"});
    ASSERT_TRUE(
        waitUntil([&] { return session.viewerLog().find("display: 1280x800") != std::string::npos; }, 60s))
        << session.viewerLog() << session.hostLog();

    // The host already printed the unreachable message at its start. Noting the length before the
    // kill means that only a second one counts.
    auto before = session.hostLog().size();
    ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
    EXPECT_EQ(viewer->wait(15s), 6) << session.viewerLog() << session.hostLog();
    // The matching text is kept, since the host's log must later give that same reason or the
    // unreachable one.
    auto endedWith =
        std::find_if(compositor.ended.begin(), compositor.ended.end(), [&](const std::string& text) {
            return session.viewerLog().find("end: " + text + "\n") != std::string::npos;
        });
    ASSERT_NE(endedWith, compositor.ended.end()) << session.viewerLog();
    EXPECT_TRUE(waitUntil(
        [&] { return hostOutputAfter(session, before).find(unreachable) != std::string::npos; }, 10s))
        << session.hostLog();

    // Without its compositor a session is refused in the user's words; the bus's own reason goes to the
    // log only.
    EXPECT_EQ(session.viewOneFrame({}), 6) << session.viewerLog();
    EXPECT_EQ(session.viewerLog().find("GDBus"), std::string::npos) << session.viewerLog();
    auto log = fileText(sessionFolder() / "home/.local/state/halvex-remote/halvex-remote.log");
    // The killed session's reason: its end message, or the desktop gone when the watch saw that first.
    EXPECT_TRUE(log.find("motivo: " + *endedWith) != std::string::npos ||
                log.find("motivo: A área de trabalho não está acessível.") != std::string::npos)
        << log;
    EXPECT_EQ(log.find("motivo: sem erro"), std::string::npos) << log;
    EXPECT_EQ(log.find("novo.."), std::string::npos) << log;

    // The available status was also printed after the first start, so the search needs a new mark.
    before = session.hostLog().size();
    running = compositor.start();
    ASSERT_TRUE(waitUntil(compositor.answers, 20s));
    EXPECT_TRUE(waitUntil(
        [&] {
            return hostOutputAfter(session, before).find("\nstatus: Disponível pela internet\n") !=
                   std::string::npos;
        },
        30s))
        << session.hostLog();
    EXPECT_EQ(session.viewOneFrame({}), 0) << session.viewerLog() << session.hostLog();
    EXPECT_NE(session.viewerLog().find("display: 1280x800\n"), std::string::npos) << session.viewerLog();
}

}  // namespace halvex::test
