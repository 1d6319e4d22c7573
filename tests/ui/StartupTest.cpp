/*
 * Checks what a launch does with or without a stored grant, while the service answers or refuses.
 * A test sets up the keychain and `offline`, launches the delegate, then turns the loops with
 * runUntil until the startup task reaches the awaited state. Results are read from the account,
 * the host and the count of profile requests.
 */
#include "UiFixture.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

using StartupTest = UiFixture;

TEST_F(StartupTest, WithoutStoredSignInEndsSignedOutAndOff) {
    makeDelegate();
    delegate->launchFinished();
    ASSERT_TRUE(runUntil([this] { return delegate->startupTask().finished(); }));
    EXPECT_FALSE(delegate->account->profile->has_value());
    EXPECT_FALSE(*delegate->host->listening);
    EXPECT_EQ(delegate->host->status(), Host::Status::off);
    EXPECT_EQ(profileRequests(), 0u);
}

TEST_F(StartupTest, OfflineRetriesTheRestoreUntilTheServiceReturnsThenStarts) {
    offline = true;
    storeGrant();
    makeDelegate();
    delegate->launchFinished();
    // Three requests mean at least two repeats after the first refusal.
    ASSERT_TRUE(runUntil([this] { return profileRequests() >= 3; }));
    EXPECT_FALSE(*delegate->host->listening);
    EXPECT_TRUE(delegate->startupTask().running());
    offline = false;
    ASSERT_TRUE(runUntil([this] { return *delegate->host->listening; }));
    EXPECT_EQ(delegate->account->profile.get()->email, "ana@example.com");
    EXPECT_TRUE(delegate->startupTask().finished());
}

TEST_F(StartupTest, QuittingDuringTheSleepStartsNothingAndStopsTheHost) {
    offline = true;
    storeGrant();
    // An hour's retry cannot come due here, so the task finishes below because the quit cancelled
    // its sleep.
    makeDelegate(1h);
    delegate->launchFinished();
    // A request is counted before its answer is handled; waiting for `loading` to clear puts the
    // quit inside the sleep.
    ASSERT_TRUE(runUntil([this] { return profileRequests() >= 1 && !*delegate->account->loading; }));
    onMain([this] { delegate->willTerminate(); });
    offline = false;
    ASSERT_TRUE(runUntil([this] { return delegate->startupTask().finished(); }));
    // After the quit, no profile is asked for and availability does not start.
    runQuietPeriod(50ms);
    EXPECT_EQ(profileRequests(), 1u);
    EXPECT_FALSE(*delegate->host->listening);
    EXPECT_EQ(delegate->host->status(), Host::Status::off);
}

TEST_F(StartupTest, PausedAvailabilityIsNotStartedAtLaunch) {
    storeGrant();
    makeDelegate();
    delegate->host->availabilityPaused = true;
    delegate->launchFinished();
    ASSERT_TRUE(runUntil([this] { return delegate->startupTask().finished(); }));
    EXPECT_TRUE(delegate->account->profile->has_value());
    EXPECT_FALSE(*delegate->host->listening);
}

}  // namespace
}  // namespace halvex::test
