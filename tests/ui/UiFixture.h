#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/ui/HostAppDelegate.h"
#include "app/ui/QtMainContext.h"
#include "fakes/FakeBrowser.h"
#include "fakes/FakeClipboard.h"
#include "fakes/FakeDisplays.h"
#include "fakes/FakeHostMicrophone.h"
#include "fakes/FakePermissions.h"
#include "fakes/FakePowerAssertions.h"
#include "fakes/FakeSettings.h"
#include "fakes/FakeWorkspace.h"
#include "support/TestHttpServer.h"

namespace halvex::test {

// A delegate on the test's io_context with fake machine services, a file keychain and an account service
// on loopback that confirms any token for ana@example.com, or answers 503 while `offline`.
class UiFixture : public ::testing::Test {
  protected:
    UiFixture();
    ~UiFixture() override;

    // Stores a grant, as a previous launch that signed in leaves it.
    void storeGrant();
    void makeDelegate(std::chrono::steady_clock::duration retry = std::chrono::milliseconds(40));
    // Runs the io_context (and Qt's posted events, when there is an application) until `done` or a
    // generous deadline; returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs them for the whole period, only for things that must not happen within it or work with no end to
    // wait on.
    void runQuietPeriod(std::chrono::milliseconds period);
    // Runs `work` on the main executor, as every caller of the host and the account does.
    void onMain(const std::function<void()>& work);
    std::size_t profileRequests() const;
    // Launches signed in by restoring a stored grant; `paused` keeps availability off.
    void signIn(bool paused);

    boost::asio::io_context io;
    // With a QApplication the main executor is the application's, as in the program; else the io_context.
    std::unique_ptr<QtMainContext> qtMain;
    Executor main;
    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakePowerAssertions> power = std::make_shared<FakePowerAssertions>();
    std::shared_ptr<FakeSettings> defaults = std::make_shared<FakeSettings>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeHostMicrophone> microphone = std::make_shared<FakeHostMicrophone>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    bool offline = false;
    TestHttpServer server;
    std::filesystem::path folder;
    std::unique_ptr<HostAppDelegate> delegate;
};

}  // namespace halvex::test
