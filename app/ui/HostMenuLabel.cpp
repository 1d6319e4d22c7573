#include "app/ui/HostMenuLabel.h"

#include "app/ui/StatusPresentation.h"

namespace halvex {

HostMenuLabel::HostMenuLabel(Host& host) : host_(host) {
    auto changed = [this](const auto&) { update(); };
    subscriptions_.emplace_back(host.problem.subscribe(changed, true));
    subscriptions_.emplace_back(host.listening.subscribe(changed, true));
    subscriptions_.emplace_back(host.starting.subscribe(changed, true));
    subscriptions_.emplace_back(host.relayOnline.subscribe(changed, true));
    subscriptions_.emplace_back(host.activeSessionID.subscribe(changed, true));
    update();
}

void HostMenuLabel::update() {
    shown_ = host_.status();
    auto presentation = StatusPresentation::of(shown_);
    tray_.setIcon(presentation.icon);
    tray_.setToolTip("Halvex Remote: " + QString::fromUtf8(presentation.text.data(),
                                                           static_cast<qsizetype>(presentation.text.size())));
}

}  // namespace halvex
