#include "app/ui/AvailabilityButton.h"

#include "app/ui/LinuxWording.h"
#include "app/ui/SessionEndConfirmation.h"

namespace halvex {

AvailabilityButton::AvailabilityButton(HostAppDelegate& delegate) : delegate_(delegate) {}

bool AvailabilityButton::destructive() const {
    return *delegate_.host->listening;
}

QString AvailabilityButton::title() const {
    return destructive() ? "Parar de disponibilizar" : shown("Disponibilizar este Mac");
}

bool AvailabilityButton::enabled() const {
    return destructive() || (delegate_.account->profile->has_value() && delegate_.host->canStart());
}

void AvailabilityButton::trigger() {
    auto host = delegate_.host;
    if (destructive()) {
        SessionEndConfirmation::guard(host, shownText("Parar de disponibilizar este Mac?"),
                                      [weak = std::weak_ptr<Host>(host)] {
                                          if (auto host = weak.lock()) {
                                              host->pause();
                                          }
                                      });
        return;
    }
    if (!enabled()) {
        return;
    }
    start_ = Task::spawn(
        delegate_.executors.main,
        [](std::weak_ptr<Host> weak,
           std::shared_ptr<SignedInAccount> account) -> boost::asio::awaitable<void> {
            if (auto host = weak.lock()) {
                host->resume(account);
            }
            co_return;
        }(host, delegate_.signedIn),
        "availability");
}

void AvailabilityButton::show(QPushButton& button) const {
    button.setText(title());
    button.setEnabled(enabled());
    button.setObjectName(destructive() ? "destructive" : "prominent");
}

void AvailabilityButton::show(QAction& action) const {
    action.setText(title());
    action.setEnabled(enabled());
}

}  // namespace halvex
