#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "CaptureFakes.h"
#include "Viewer.h"
#include "app/host/Host.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeDisplayModes.h"
#include "fakes/FakeDisplays.h"
#include "fakes/FakeHostAccount.h"
#include "fakes/FakeHostMicrophone.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePowerAssertions.h"
#include "fakes/FakeSettings.h"
#include "fakes/FakeWorkspace.h"

namespace halvex::test {

// A host on the test's io_context with fake platform services, an identity on the throw-away test
// certificate, and durations about twenty times shorter than the application's.
class HostFixture : public ::testing::Test {
  protected:
    static constexpr std::int64_t accountID = 42;

    HostFixture();
    ~HostFixture() override;

    // A fresh host built from the fakes (the previous one, if any, is dropped).
    void makeHost();
    // Starts availability for `account` and waits until the listener has a port.
    void startListening();
    std::uint16_t port() const { return host->listenerPort().value(); }
    // Runs the io_context until `done` or a generous deadline; returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs `work` on the main executor, as every caller of the host does (cancelling its tasks needs it).
    void onMain(const std::function<void()>& work);
    // Runs the io_context for the whole period, only for things that must not happen within it.
    void runQuietPeriod(std::chrono::milliseconds period);

    // Expects the session of `kind` (with `invite` for guests) and connects a viewer for it.
    std::unique_ptr<Viewer> expectAndConnect(const std::string& kind, std::optional<std::string> invite = {});
    std::unique_ptr<Viewer> connectViewer();
    // A viewer whose connection the host takes for one of its tunnels, as the relay's would be.
    std::unique_ptr<Viewer> tunnelledViewer(const std::string& address = "127.0.0.1");
    // A viewer that authenticated as the owner and was accepted.
    std::unique_ptr<Viewer> ownerSession();

    boost::asio::io_context io;
    HostTimings timings;
    // When set, puts some of the machine's own services in place of the fakes before the host is made.
    std::function<void(HostEnvironment&)> machine;
    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    std::shared_ptr<FakeDisplayModes> displayModes = std::make_shared<FakeDisplayModes>();
    std::shared_ptr<FakeDisplayWake> wake = std::make_shared<FakeDisplayWake>();
    FakeCaptures captures;
    FakeInputs inputs;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakePowerAssertions> power = std::make_shared<FakePowerAssertions>();
    std::shared_ptr<FakeSettings> defaults = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeHostMicrophone> microphone = std::make_shared<FakeHostMicrophone>();
    // When set, the host exchanges files through it.
    std::shared_ptr<FileExchange> files;
    // When set, the host gets this microphone instead of the fake one.
    std::shared_ptr<HostMicrophone> realMicrophone;
    std::shared_ptr<FakeHostAccount> account = std::make_shared<FakeHostAccount>(accountID);
    std::map<std::string, boost::json::value> keychain;
    // Writes and removals fail with the keychain's text while set.
    bool keychainFails = false;
    std::optional<std::string> computerName = std::string("Computador de teste");
    Uuid savedID = randomUuid();
    Pairing pairing;
    bool identityFails = false;
    std::vector<std::string> logLines;
    std::shared_ptr<Host> host;
    Bytes proof;
};

}  // namespace halvex::test
