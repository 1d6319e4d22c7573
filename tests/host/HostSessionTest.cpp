#include "HostFixture.h"

namespace halvex::test {
namespace {

class HostSessionTest : public HostFixture {
  protected:
    void SetUp() override {
        startListening();
        viewer = ownerSession();
        ASSERT_TRUE(host->connected());
    }

    std::vector<Control> controls() {
        std::vector<Control> decoded;
        for (const auto& [kind, payload] : viewer->received()) {
            // The capture's `display` message is not what these tests look at.
            auto control = kind == Packet::control ? std::optional(Control::decode(payload)) : std::nullopt;
            if (control && !std::holds_alternative<Control::Display>(control->message)) {
                decoded.push_back(*control);
            }
        }
        return decoded;
    }

    std::unique_ptr<Viewer> viewer;
};

TEST_F(HostSessionTest, HeartbeatsFlowAndSilenceEndsTheSessionQuietly) {
    // While the viewer answers, the session lasts well past the time-out.
    for (int beat = 0; beat < 16; ++beat) {
        runQuietPeriod(std::chrono::milliseconds(100));
        viewer->send(Packet::heartbeat, {});
    }
    EXPECT_TRUE(host->connected());
    EXPECT_GE(viewer->count(Packet::heartbeat), 4);

    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_FALSE(host->connected());
    EXPECT_TRUE(viewer->endMessages().empty());
    EXPECT_EQ(*host->problem, std::nullopt);
    // The log's end line names the time-out, not "sem erro".
    EXPECT_EQ(host->endReason, "sem heartbeat do iPad há mais de 0.8 s");
}

TEST_F(HostSessionTest, InvalidDataEndsTheSessionWithItsMessage) {
    for (auto packet : {Packet::control, Packet::video}) {
        SCOPED_TRACE(int(packet));
        viewer->send(packet, asBytes("{\"nada\":1}"));
        ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
        EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{"O iPad enviou dados inválidos."});
        EXPECT_EQ(*host->problem, "O iPad enviou dados inválidos. Tente conectar de novo pelo iPad.");
        EXPECT_FALSE(host->connected());
        viewer = ownerSession();
        ASSERT_TRUE(host->connected());
    }
}

TEST_F(HostSessionTest, FailSendsOneEndAndIgnoresLaterPackets) {
    auto wire = host->activeWire();
    viewer->send(Packet::control, asBytes("not json"));
    viewer->sendControl(Control{Control::Clipboard{"depois"}});
    ASSERT_TRUE(runUntil([&] { return host->problem->has_value(); }));
    host->fail(wire, "O Mac encerrou a sessão.", false, "Tente conectar de novo pelo iPad.");
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(viewer->endMessages().size(), 1u);
    EXPECT_EQ(clipboard->writes, 0);
    EXPECT_FALSE(host->connected());
}

TEST_F(HostSessionTest, UserEndingTheSessionClearsTheProblem) {
    host->fail(host->activeWire(), "O Mac encerrou a sessão.", false, "Tente conectar de novo pelo iPad.");
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{"O Mac encerrou a sessão."});
    EXPECT_EQ(*host->problem, std::nullopt);
}

TEST_F(HostSessionTest, ClipboardTextsUpToTheLimit) {
    viewer->sendControl(Control{Control::RequestClipboard{}});
    viewer->sendControl(Control{Control::Clipboard{std::string(8193, 'b')}});
    viewer->sendControl(Control{Control::Clipboard{std::string(8192, 'a')}});
    ASSERT_TRUE(runUntil([&] { return clipboard->writes == 1 && controls().size() >= 2; }));
    EXPECT_EQ(clipboard->text, std::string(8192, 'a'));
    EXPECT_EQ(controls().back(), Control{Control::Clipboard{""}});

    clipboard->text = std::string(8193, 'c');
    viewer->sendControl(Control{Control::RequestClipboard{}});
    viewer->send(Packet::heartbeat, {});
    // No answer to the clipboard request follows, and the session stays.
    runQuietPeriod(std::chrono::milliseconds(30));
    EXPECT_EQ(controls().size(), 2u);
    EXPECT_TRUE(host->connected());
}

TEST_F(HostSessionTest, MicrophoneFollowsTheViewerAndTheDevice) {
    microphone->startFails = true;
    viewer->sendControl(Control{Control::Microphone{true}});
    ASSERT_TRUE(runUntil([&] { return controls().size() >= 2; }));
    // Without the device the bridge cannot start: the viewer hears it, the session goes on.
    EXPECT_EQ(controls().back(), Control{Control::MicrophoneAvailable{false}});
    EXPECT_FALSE(*host->microphoneActive);

    microphone->startFails = false;
    microphone->found = true;
    host->refreshMicrophone();
    viewer->sendControl(Control{Control::Microphone{true}});
    viewer->send(Packet::microphone, Bytes(64, 0));
    ASSERT_TRUE(runUntil([&] { return microphone->pushed == 1; }));
    EXPECT_TRUE(*host->microphoneActive);
    EXPECT_EQ(controls().back(), Control{Control::MicrophoneAvailable{true}});

    microphone->found = false;
    host->refreshMicrophone();
    host->refreshMicrophone();
    ASSERT_TRUE(runUntil([&] { return controls().size() >= 4; }));
    // The second refresh, which found nothing new, sends nothing more.
    runQuietPeriod(std::chrono::milliseconds(20));
    EXPECT_EQ(controls().size(), 4u);
    EXPECT_EQ(controls().back(), Control{Control::MicrophoneAvailable{false}});
    EXPECT_FALSE(*host->microphoneActive);
    EXPECT_EQ(microphone->running, 0);
}

TEST_F(HostSessionTest, FinishOfAnotherWireChangesNothing) {
    onMain([&] { host->finish(nullptr); });
    // The running session is neither ended nor closed.
    runQuietPeriod(std::chrono::milliseconds(10));
    EXPECT_TRUE(host->connected());
    EXPECT_FALSE(viewer->closed());
}

TEST_F(HostSessionTest, StopEndsTheSessionAndReleasesEverything) {
    microphone->found = true;
    host->refreshMicrophone();
    viewer->sendControl(Control{Control::Microphone{true}});
    ASSERT_TRUE(runUntil([&] { return *host->microphoneActive; }));
    onMain([&] { host->stop(); });
    EXPECT_FALSE(host->connected());
    EXPECT_FALSE(*host->microphoneActive);
    EXPECT_EQ(microphone->running, 0);
    EXPECT_TRUE(power->held.empty());
    EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_TRUE(viewer->endMessages().empty());
}

}  // namespace
}  // namespace halvex::test
