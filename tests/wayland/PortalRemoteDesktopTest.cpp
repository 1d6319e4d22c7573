#include <linux/input-event-codes.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/account/HalvexKeychain.h"
#include "app/base/RemoteError.h"
#include "app/main/MachineDesktop.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/keys/WheelClicks.h"
#include "app/platform/linux/portal/PortalPermissions.h"
#include "app/platform/linux/portal/PortalRemoteDesktop.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "app/platform/linux/wayland/RemoteDesktopVirtualInput.h"
#include "wayland/PortalFake.h"
#include "wayland/PrivateBus.h"

namespace halvex {
namespace {

using test::PortalFake;
using namespace std::chrono_literals;

// One private session bus for the whole program: the process's session bus connection is made once.
class PortalBus : public ::testing::Environment {
  public:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("halvex-portal-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // A bus that starts no services.
        daemon = std::make_unique<test::PrivateBus>(folder);
        address = daemon->address();
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        daemon.reset();
        std::filesystem::remove_all(folder);
    }

    static inline std::string address;
    static inline std::filesystem::path folder;
    std::unique_ptr<test::PrivateBus> daemon;
};

const auto* bus = ::testing::AddGlobalTestEnvironment(new PortalBus);

class PortalRemoteDesktopTest : public ::testing::Test {
  protected:
    std::string storeFile =
        (PortalBus::folder /
         (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".keys"))
            .string();
    std::shared_ptr<HalvexKeychain> keychain =
        std::make_shared<HalvexKeychain>(std::make_shared<FileSecretStore>(storeFile));
    PortalTokenStore tokens = portalTokensIn(keychain);
    PortalFake fake{PortalBus::address};

    std::string storedToken() {
        auto token = keychain->read(PortalRemoteDesktop::restoreTokenKey);
        return token && token->is_string() ? std::string(token->as_string()) : "";
    }
};

std::vector<std::string> methods(const std::vector<PortalFake::Call>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.method);
    }
    return names;
}

TEST(PortalChoiceTest, ThePortalsOnlyOnAWaylandSessionWithNeitherGnomeNorWlroots) {
    struct Case {
        DesktopFacts facts;
        DesktopKind kind;
    };
    const std::vector<Case> cases{
        {{"wayland", true, true, false, false, true}, DesktopKind::portal},
        {{"", true, false, false, false, true}, DesktopKind::portal},
        {{"wayland", true, true, true, false, true}, DesktopKind::gnome},
        {{"wayland", true, true, false, true, true}, DesktopKind::wlroots},
        {{"x11", true, true, false, false, true}, DesktopKind::x11},
        {{"wayland", false, true, false, false, true}, DesktopKind::x11},
        {{"wayland", true, true, false, false, false}, DesktopKind::x11},
    };
    for (const auto& [facts, kind] : cases) {
        EXPECT_EQ(chooseDesktop(facts), kind)
            << facts.sessionType << " wayland " << facts.waylandDisplay << " portal " << facts.desktopPortal;
    }
}

TEST_F(PortalRemoteDesktopTest, FirstSessionAsksWithPersistenceAndLaterOnesRestoreWithTheStoredToken) {
    {
        PortalRemoteDesktop session(tokens, 5s);
        EXPECT_EQ(methods(fake.calls()),
                  (std::vector<std::string>{"CreateSession", "SelectDevices", "SelectSources", "Start",
                                            "OpenPipeWireRemote"}));
        EXPECT_EQ(session.node(), 42u);
        EXPECT_EQ(session.frame(), (Rect{100, 50, 1280, 800}));
        int remote = session.remote();
        EXPECT_GE(remote, 0);
        close(remote);
        auto devices = fake.callsOf("SelectDevices").at(0).arguments;
        EXPECT_NE(devices.find("'types': <uint32 3>"), std::string::npos) << devices;
        EXPECT_NE(devices.find("'persist_mode': <uint32 2>"), std::string::npos) << devices;
        EXPECT_EQ(devices.find("restore_token"), std::string::npos) << devices;
        auto sources = fake.callsOf("SelectSources").at(0).arguments;
        EXPECT_NE(sources.find("'types': <uint32 1>"), std::string::npos) << sources;
        EXPECT_NE(sources.find("'cursor_mode': <uint32 4>"), std::string::npos) << sources;
        // Every request names its own handle token, and the session calls name the session.
        for (const auto& call : fake.calls()) {
            if (call.method != "OpenPipeWireRemote") {
                EXPECT_NE(call.arguments.find("'handle_token'"), std::string::npos) << call.arguments;
            }
        }
        EXPECT_NE(fake.callsOf("Start").at(0).arguments.find("/session/"), std::string::npos);
    }
    EXPECT_EQ(methods(fake.callsOf("Close")).size(), 1u);
    auto first = storedToken();
    EXPECT_FALSE(first.empty());

    // A desktop without cursor metadata draws the pointer into the picture.
    fake.setCursorModes(1 | 2);
    PortalRemoteDesktop again(tokens, 5s);
    auto devices = fake.callsOf("SelectDevices").at(1).arguments;
    EXPECT_NE(devices.find("'restore_token': <'" + first + "'>"), std::string::npos) << devices;
    EXPECT_NE(fake.callsOf("SelectSources").at(1).arguments.find("'cursor_mode': <uint32 2>"),
              std::string::npos);
    EXPECT_NE(storedToken(), first);
    EXPECT_FALSE(storedToken().empty());
}

TEST_F(PortalRemoteDesktopTest, AStartWithoutANewTokenKeepsTheStoredOne) {
    keychain->write(boost::json::value("kept"), PortalRemoteDesktop::restoreTokenKey);
    fake.issueTokens(false);
    PortalRemoteDesktop session(tokens, 5s);
    EXPECT_NE(fake.callsOf("SelectDevices").at(0).arguments.find("<'kept'>"), std::string::npos);
    EXPECT_EQ(storedToken(), "kept");
}

TEST_F(PortalRemoteDesktopTest, ARefusalEndsTheSessionWithTheTextAskingForTheOneApproval) {
    struct Case {
        const char* method;
        std::uint32_t code;
    };
    for (auto [method, code] : {Case{"Start", 1}, Case{"Start", 2}, Case{"SelectDevices", 2}}) {
        PortalFake refusing(PortalBus::address);
        refusing.refuse(method, code);
        try {
            PortalRemoteDesktop session(tokens, 5s);
            ADD_FAILURE() << method << " refused with " << code << " made a session";
        } catch (const RemoteError& error) {
            EXPECT_NE(std::string(error.what()).find("aprovação uma única vez"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(refusing.callsOf("Close").size(), 1u) << method;
        EXPECT_TRUE(refusing.callsOf("OpenPipeWireRemote").empty()) << method;
        EXPECT_EQ(storedToken(), "") << method;
    }
}

TEST_F(PortalRemoteDesktopTest, PermissionsFollowWhetherTheSessionCouldBeMade) {
    PortalPermissions permissions{std::make_shared<PortalSessions>(tokens)};
    {
        PortalFake refusing(PortalBus::address);
        refusing.refuse("Start", 1);
        EXPECT_FALSE(permissions.screenCaptureAllowed());
        EXPECT_FALSE(permissions.postEventsAllowed());
        // A check after a refusal does not ask the desktop again; a request does.
        EXPECT_EQ(refusing.callsOf("Start").size(), 1u);
    }
    PortalFake approving(PortalBus::address);
    EXPECT_TRUE(permissions.requestScreenCapture());
    EXPECT_TRUE(permissions.screenCaptureAllowed());
    EXPECT_TRUE(permissions.accessibilityTrusted(false));
    EXPECT_EQ(approving.callsOf("Start").size(), 1u);
}

TEST_F(PortalRemoteDesktopTest, InputReachesThePortalInTheStreamsCoordinates) {
    auto session = std::make_shared<PortalRemoteDesktop>(tokens, 5s);
    RemoteDesktopVirtualInput virtualInput(session, std::make_shared<WaylandKeymap>());
    virtualInput.movePointer(Point{300, 250});
    virtualInput.pointerButton(BTN_LEFT, true);
    virtualInput.pointerButton(BTN_LEFT, false);
    virtualInput.pointerAxis(0, 2 * WheelClicks::pixelsPerClick);
    session->keyboardKeycode(30, true);
    session->keyboardKeysym(0xe7, false);

    auto calls = fake.calls(5 + 6);
    std::vector<PortalFake::Call> input(calls.begin() + 5, calls.end());
    ASSERT_EQ(input.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"NotifyPointerMotionAbsolute", "@a{sv} {}, uint32 42, 200.0, 200.0)"},
        {"NotifyPointerButton", "@a{sv} {}, 272, uint32 1)"},
        {"NotifyPointerButton", "@a{sv} {}, 272, uint32 0)"},
        {"NotifyPointerAxisDiscrete", "@a{sv} {}, uint32 0, 2)"},
        {"NotifyKeyboardKeycode", "@a{sv} {}, 30, uint32 1)"},
        {"NotifyKeyboardKeysym", "@a{sv} {}, 231, uint32 0)"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(input[i].method, expected[i].first);
        EXPECT_NE(input[i].arguments.find(expected[i].second), std::string::npos) << input[i].arguments;
        EXPECT_NE(input[i].arguments.find("/session/"), std::string::npos) << input[i].arguments;
    }
}

// A fake made and dropped at once, before its thread has entered its loop, still stops: its owner's
// teardown hung on the join otherwise.
TEST(PortalFakeTest, StopsWhenDroppedBeforeItsThreadServes) {
    for (int i = 0; i < 300; ++i) {
        PortalFake fake{PortalBus::address};
    }
}

}  // namespace
}  // namespace halvex
