/*
 * Subscribes one callback to the observables of the host, the account and the file exchange,
 * without telling the listener which of them changed. State that is not in this list does not
 * trigger a redraw, so a newly displayed value needs its own line here.
 */
#include "app/ui/HostObservation.h"

namespace halvex {

HostObservation::HostObservation(Host& host, HalvexAccount& account, std::function<void()> changed)
    : changed_(std::move(changed)) {
    watch(host.problem);
    watch(host.presenceFailure);
    watch(host.guestInvite);
    watch(host.inviteMessage);
    watch(host.hasDefaultPassword);
    watch(host.listening);
    watch(host.starting);
    watch(host.activeSessionID);
    watch(host.relayOnline);
    watch(host.screenRecordingAllowed);
    watch(host.inputControlAllowed);
    watch(host.microphoneAvailable);
    watch(host.microphoneActive);
    watch(host.displays);
    watch(host.displayID);
    watch(host.keepAwake);
    watch(account.profile);
    watch(account.loading);
    watch(account.waitingForBrowser);
    watch(account.message);
    watch(host.files()->available);
    watch(host.files()->receivedFile);
}

}  // namespace halvex
