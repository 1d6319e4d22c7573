#include "app/platform/linux/portal/PortalSessions.h"

#include <mutex>

#include "app/base/RemoteError.h"
#include "app/platform/SystemSecretStore.h"

namespace halvex {

namespace {

// Long enough for someone at the desktop to read and answer its dialog.
constexpr auto approvalTimeout = std::chrono::seconds(60);

std::mutex lock;
std::weak_ptr<PortalRemoteDesktop> running;
std::optional<bool> outcome;

}  // namespace

std::shared_ptr<PortalRemoteDesktop> PortalSessions::current() {
    std::lock_guard guard(lock);
    if (auto session = running.lock()) {
        return session;
    }
    try {
        HalvexKeychain keychain(systemSecretStore());
        auto session = std::make_shared<PortalRemoteDesktop>(keychain, approvalTimeout);
        running = session;
        outcome = true;
        return session;
    } catch (const RemoteError& error) {
        outcome = false;
        throw;
    }
}

std::optional<bool> PortalSessions::lastOutcome() {
    std::lock_guard guard(lock);
    return running.expired() ? outcome : std::optional<bool>(true);
}

}  // namespace halvex
