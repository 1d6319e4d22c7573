/*
 * Follows a session from authentication to the running screen capture: which display is shared,
 * what the viewer is told about it, where input goes, and how viewport changes, failures and the
 * end of the session act on the capture. The fakes record each capture and injector they make, and
 * holdStart freezes a capture in its start so that a test can act in between. To know that the
 * host has handled earlier messages, tests send a clipboard request last and wait for its answer,
 * as messages are handled in order.
 */
#include "HostFixture.h"
#include "support/HostStates.h"

namespace halvex::test {
namespace {

constexpr std::string_view noDisplayEnd = "Nenhum monitor está disponível para compartilhar neste Mac.";

// Fixture with a host that already listens and shares display 7, which has three modes to switch
// between.
class HostCaptureTest : public HostFixture {
  protected:
    void SetUp() override {
        // Lowered before makeHost(), because the timings are copied into the environment there and
        // a later change would not reach the host.
        timings.displayRetryPause = std::chrono::milliseconds(5);
        // All three modes are 1080 high and differ in shape: 1920 is 16:9, 1728 is 16:10 and 1440
        // is 4:3. A viewport's aspect therefore picks exactly one of them.
        displayModes->displays[7].modes = {desktopMode(1, 1920, 1080), desktopMode(2, 1728, 1080),
                                           desktopMode(3, 1440, 1080)};
        // The listed rectangle follows the display's mode, as the platform's does.
        displays->whileListing = [this] {
            // Counts the rounds in which the host asks for displays. Tests that wait for a display
            // compare this number.
            ++listings;
            for (auto& display : displays->listed) {
                if (displayModes->displays.count(display.displayID)) {
                    display.frame = displayModes->bounds(display.displayID);
                }
            }
        };
        // The base constructor has already made a host with the earlier timings, so it is replaced
        // before listening starts.
        makeHost();
        startListening();
    }

    // True once a clipboard message has come back, which also means that everything the viewer
    // sent before its request was handled.
    static bool replied(Viewer& viewer) {
        return std::any_of(viewer.received().begin(), viewer.received().end(), [](const auto& packet) {
            return packet.first == Packet::control &&
                   std::holds_alternative<Control::Clipboard>(Control::decode(packet.second).message);
        });
    }

    // A session of the "legacy" kind, which authenticates with the pairing secret instead of the
    // owner's proof. It returns after the first control packet.
    std::unique_ptr<Viewer> guestSession() {
        auto viewer = expectAndConnect("legacy");
        viewer->send(Packet::authenticate, pairing.secret);
        runUntil([&] { return viewer->count(Packet::control) >= 1; });
        return viewer;
    }

    int listings = 0;
};

TEST_F(HostCaptureTest, OwnerAndGuestSessionsLearnWhatTheySupport) {
    auto owner = ownerSession();
    ASSERT_TRUE(runUntil([&] { return captures.running() == 1 && !inputs.made.empty(); }));
    auto messages = owner->displayMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The third value tells the viewer whether it may fit the display to its viewport, and is
    // false for the guest below. The fourth stays empty until a fit has been tried.
    EXPECT_EQ(messages[0], (Control::Display{1920, 1080, true, std::nullopt, true}));
    EXPECT_EQ(inputs.made.back(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(wake->requests, 1);
    // The assertions are told apart by their text, because the one held for being available is in
    // the same map during a session.
    auto sessionAssertions = [&] {
        return std::count_if(power->held.begin(), power->held.end(), [](const auto& held) {
            return held.second == "Halvex Remote compartilhando a tela";
        });
    };
    EXPECT_EQ(sessionAssertions(), 1);
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Pedido para acordar o monitor. Código 0."),
              logLines.end());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "Captura iniciada no monitor 7."), logLines.end());

    // Input goes to the injector of the captured display.
    owner->sendControl(Control{Control::Pointer{10, 20, PointerPhase::move}});
    ASSERT_TRUE(runUntil([&] { return !inputs.handled.empty(); }));
    EXPECT_TRUE(std::holds_alternative<Control::Pointer>(inputs.handled[0].message));

    onMain([&] { host->finish(host->activeWire()); });
    ASSERT_TRUE(runUntil([&] { return captures.running() == 0; }));
    EXPECT_EQ(sessionAssertions(), 0);

    auto guest = guestSession();
    ASSERT_TRUE(runUntil([&] { return captures.running() == 1; }));
    // A guest's viewport changes nothing.
    guest->sendControl(Control{Control::Viewport{1600, 1200}});
    guest->sendControl(Control{Control::RequestClipboard{}});
    ASSERT_TRUE(runUntil([&] { return replied(*guest); }));
    // No second display message follows the guest's viewport.
    runQuietPeriod(std::chrono::milliseconds(10));
    messages = guest->displayMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (Control::Display{1920, 1080, false, std::nullopt, std::nullopt}));
    // One capture for the owner and one for the guest. The guest's viewport led neither to a third
    // capture nor to a mode switch.
    EXPECT_EQ(captures.made.size(), 2u);
    EXPECT_EQ(displayModes->switches, 0);
}

TEST_F(HostCaptureTest, InputAnsweringTheDisplayBeforeTheStreamRunsIsInjectedOnceItDoes) {
    // The display message goes out before the stream runs, so a viewer can answer it with input
    // while there is no injector yet.
    captures.holdStart = true;
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return viewer->displayMessages().size() == 1; }));
    viewer->sendControl(Control{Control::Pointer{0.25, 0.5, PointerPhase::move}});
    viewer->sendControl(Control{Control::Key{4, 0, true, false}});
    // The host answers in order: once the clipboard comes back, the input reached it.
    viewer->sendControl(Control{Control::RequestClipboard{}});
    ASSERT_TRUE(runUntil([&] { return replied(*viewer); }));
    // The injector is made only once the capture runs. Both messages have reached the host by now,
    // so it must be holding them.
    EXPECT_TRUE(inputs.made.empty());
    captures.releaseStarts();
    ASSERT_TRUE(runUntil([&] { return inputs.handled.size() >= 2; }));
    // Held input is handed over in the order it arrived; a key overtaking the pointer move would
    // act in the wrong place.
    EXPECT_EQ(inputs.handled[0], (Control{Control::Pointer{0.25, 0.5, PointerPhase::move}}));
    EXPECT_EQ(inputs.handled[1], (Control{Control::Key{4, 0, true, false}}));

    // Once the injector exists input goes straight to it; nothing held is handed over twice.
    viewer->sendControl(Control{Control::Key{4, 0, false, false}});
    ASSERT_TRUE(runUntil([&] { return inputs.handled.size() >= 3; }));
    EXPECT_EQ(inputs.handled.size(), 3u);
    EXPECT_EQ(inputs.handled[2], (Control{Control::Key{4, 0, false, false}}));
}

TEST_F(HostCaptureTest, ViewportChangesDuringAConfigurationCauseOneMore) {
    captures.holdStart = true;
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return captures.made.size() == 1; }));
    // 1600x1000 has the shape of the 1728x1080 mode and 1600x1200 that of the 1440x1080 mode. Both
    // arrive while the first configuration is still held, so they merge into one more and the last
    // one wins.
    viewer->sendControl(Control{Control::Viewport{1600, 1000}});
    viewer->sendControl(Control{Control::Viewport{1600, 1200}});
    // The host answers in order: once the clipboard comes back, both viewports were handled.
    viewer->sendControl(Control{Control::RequestClipboard{}});
    ASSERT_TRUE(runUntil([&] { return replied(*viewer); }));
    // Keeps the session from running into the heartbeat timeout while the rest of the test goes
    // on.
    viewer->send(Packet::heartbeat, {});
    captures.releaseStarts();
    ASSERT_TRUE(runUntil([&] { return captures.made.size() == 2 && captures.running() == 1; }));
    // No third capture is made.
    runQuietPeriod(std::chrono::milliseconds(30));
    EXPECT_EQ(captures.made.size(), 2u);
    EXPECT_TRUE(captures.made[0]->stopped);
    // The second aspect, 4:3, was applied and the capture sees the switched display.
    EXPECT_EQ(displayModes->displays[7].current->modeID, 3u);
    EXPECT_EQ(captures.made[1]->display.frame, (Rect{0, 0, 1440, 1080}));
    auto messages = viewer->displayMessages();
    // One message per configuration: the first for the original mode, the second for the fitted
    // one, with the fourth value now true.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], (Control::Display{1440, 1080, true, true, true}));
    EXPECT_EQ(inputs.made.back(), (Rect{0, 0, 1440, 1080}));

    // The end of the session puts the user's mode back.
    onMain([&] { host->finish(host->activeWire()); });
    EXPECT_EQ(displayModes->displays[7].current->modeID, 1u);
}

TEST_F(HostCaptureTest, SessionEndingWhileTheCaptureStartsLeavesNoCaptureRunning) {
    captures.holdStart = true;
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return captures.made.size() == 1; }));
    // Ends the session while the capture is still held in its start. The start completes
    // afterwards, and the host must then stop a capture that no session wants.
    onMain([&] { host->finish(host->activeWire()); });
    captures.releaseStarts();
    ASSERT_TRUE(runUntil([&] { return captures.made[0]->started; }));
    EXPECT_TRUE(runUntil([&] { return captures.made[0]->stopped; }));
    // The capture that started after the end stays stopped, and no input is made.
    runQuietPeriod(std::chrono::milliseconds(20));
    EXPECT_EQ(captures.running(), 0);
    EXPECT_TRUE(inputs.made.empty());
}

TEST_F(HostCaptureTest, OnlyTheCurrentCapturesFailureEndsTheSession) {
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return captures.running() == 1; }));
    // The new shape replaces the first capture, which leaves made[0] as the old one and made[1] as
    // the current one.
    viewer->sendControl(Control{Control::Viewport{1600, 1200}});
    ASSERT_TRUE(runUntil([&] { return captures.made.size() == 2 && captures.running() == 1; }));

    auto failure = std::make_exception_ptr(RemoteError::unavailable("A captura da tela foi interrompida."));
    captures.made[0]->onFailure(failure);
    // A failure of the replaced capture does not end the session.
    runQuietPeriod(std::chrono::milliseconds(30));
    EXPECT_TRUE(host->connected());

    captures.made[1]->onFailure(failure);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{"A captura da tela foi interrompida."});
    // The viewer gets the bare error, while the host's own problem adds advice. For a running
    // capture it points to the screen permissions, unlike the advice for a capture that never
    // started.
    EXPECT_EQ(*host->problem,
              "A captura da tela foi interrompida. Confira as permissões de tela e tente conectar de novo.");
    EXPECT_EQ(captures.running(), 0);
}

TEST_F(HostCaptureTest, ChoosesTheDisplayToShare) {
    struct Case {
        const char* name;
        bool preferredOnline;
        int listings;
    };
    // Unplugged: the main display at once. Online but not listed: two more rounds of waiting first.
    for (auto c : {Case{"unplugged", false, 1}, Case{"still waking", true, 3}}) {
        SCOPED_TRACE(c.name);
        // The main display is second in the list, so sharing 7 shows that the main display is
        // preferred to the first one. Display 9, the chosen one, is missing.
        displays->listed = {{8, {1920, 0, 1280, 1024}}, {7, {0, 0, 1920, 1080}}};
        displays->main = 7;
        displayModes->displays[9].online = c.preferredOnline;
        // Set again in each pass, because the previous session replaced the choice with 7.
        HostStates::set(host->displayID, 9);
        listings = 0;
        auto viewer = ownerSession();
        ASSERT_TRUE(runUntil([&] { return captures.running() == 1; }));
        EXPECT_EQ(listings, c.listings);
        EXPECT_EQ(captures.made.back()->display.displayID, 7u);
        EXPECT_EQ(*host->displayID, 7u);
        onMain([&] { host->finish(host->activeWire()); });
    }

    // The preferred display listed in a later round is taken.
    displays->whileListing = [&] {
        // The equality adds display 9 once, in the second round. It still counts as online from
        // the last case above, which is what makes the host wait for another round at all.
        if (++listings == 2) {
            displays->listed.push_back({9, {0, 1080, 800, 600}});
        }
    };
    HostStates::set(host->displayID, 9);
    listings = 0;
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return captures.running() == 1; }));
    EXPECT_EQ(captures.made.back()->display.displayID, 9u);
}

TEST_F(HostCaptureTest, NoDisplayAtAllEndsTheSessionAfterEightRounds) {
    // With pauses of 5 ms the eight rounds take a few tens of milliseconds, far below the
    // heartbeat timeout, so the session ends for lack of a display and not for silence.
    displays->listed = {};
    auto viewer = ownerSession();
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(listings, 8);
    EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{std::string(noDisplayEnd)});
    EXPECT_EQ(*host->problem,
              std::string(noDisplayEnd) + " Confira o monitor selecionado e tente conectar de novo.");
    EXPECT_TRUE(captures.made.empty());
}

TEST_F(HostCaptureTest, FailuresToListOrStartEndTheSession) {
    for (bool listingFails : {true, false}) {
        SCOPED_TRACE(listingFails);
        // Each pass sets both switches, so the second one lists displays normally and fails only
        // when the capture starts.
        displays->failing = listingFails;
        captures.startFails = !listingFails;
        auto viewer = ownerSession();
        ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
        auto message = listingFails ? "Falha ao listar." : "Não foi possível capturar a tela.";
        EXPECT_EQ(viewer->endMessages(), std::deque<std::string>{message});
        EXPECT_EQ(*host->problem,
                  std::string(message) + " Confira o monitor selecionado e tente conectar de novo.");
        EXPECT_EQ(captures.running(), 0);
    }
}

}  // namespace
}  // namespace halvex::test
