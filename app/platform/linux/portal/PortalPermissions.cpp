/*
 * Turns the success or failure of making a portal session into a yes or no, so a call here may
 * wait for the user to answer a dialog.
 */
#include "app/platform/linux/portal/PortalPermissions.h"

#include "app/base/Log.h"
#include "app/base/RemoteError.h"

namespace halvex {

bool PortalPermissions::screenCaptureAllowed() {
    if (auto outcome = sessions_->lastOutcome()) {
        return *outcome;
    }
    return attempt();
}

bool PortalPermissions::requestScreenCapture() {
    return attempt();
}

bool PortalPermissions::attempt() {
    std::string missing;
    try {
        // The session closes again at once: what counts is that the desktop approved it.
        sessions_->current();
    } catch (const RemoteError& error) {
        missing = error.what();
    }
    // Taken only after the attempt, so that a long wait for the dialog does not hold this lock.
    std::lock_guard guard(lock_);
    if (!missing.empty() && missing != reported_) {
        Log::error(LogCategory::permissions, "Sessão de acesso remoto indisponível: " + missing);
    }
    reported_ = std::move(missing);
    return reported_.empty();
}

}  // namespace halvex
