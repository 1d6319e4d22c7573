/*
 * Keeps the tray icon and its tool tip in step with the host. Every subscription leads to the same
 * `update`, which works out the status anew from the host instead of from the value that changed.
 */
#include "app/ui/HostMenuLabel.h"

#include "app/ui/LinuxWording.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

HostMenuLabel::HostMenuLabel(Host& host, SessionWatch* watch) : host_(host), watch_(watch) {
    auto changed = [this](const auto&) { update(); };
    subscriptions_.emplace_back(host.problem.subscribe(changed, true));
    subscriptions_.emplace_back(host.listening.subscribe(changed, true));
    subscriptions_.emplace_back(host.starting.subscribe(changed, true));
    subscriptions_.emplace_back(host.relayOnline.subscribe(changed, true));
    subscriptions_.emplace_back(host.activeSessionID.subscribe(changed, true));
    // Without a watch the tool tip has only the status line.
    if (watch_) {
        subscriptions_.emplace_back(watch_->connection.subscribe(changed, true));
    }
    update();
}

void HostMenuLabel::update() {
    shown_ = host_.status();
    auto presentation = StatusPresentation::of(shown_);
    tray_.setIcon(presentation.icon);
    // Qualified because the member `shown()` hides the free function of that name.
    auto tip = "Halvex Remote: " + halvex::shown(presentation.text);
    if (watch_ && watch_->connection->has_value()) {
        tip += "\n" + QString::fromStdString(watch_->connectionText());
    }
    tray_.setToolTip(tip);
}

}  // namespace halvex
