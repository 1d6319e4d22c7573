#include "app/main/FollowedDesktop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "app/base/Log.h"
#include "app/main/MachineDesktop.h"

namespace halvex {

namespace asio = boost::asio;

namespace {

constexpr auto checkInterval = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<FollowedDesktop> FollowedDesktop::make(Executors executors,
                                                       std::shared_ptr<HalvexKeychain> keychain,
                                                       std::shared_ptr<Pasteboard> application) {
    std::shared_ptr<FollowedDesktop> followed(
        new FollowedDesktop(std::move(keychain), std::move(application)));
    followed->watching_ = Task::spawn(executors.main, watch(followed, executors.io), "desktop");
    return followed;
}

FollowedDesktop::FollowedDesktop(std::shared_ptr<HalvexKeychain> keychain,
                                 std::shared_ptr<Pasteboard> application)
    : keychain_(std::move(keychain)), application_(std::move(application)) {
    follow(readDesktopFacts());
}

void FollowedDesktop::follow(const DesktopFacts& facts) {
    if (facts_ && chooseDesktop(*facts_) == chooseDesktop(facts) &&
        desktopReachable(*facts_) == desktopReachable(facts)) {
        return;
    }
    bool before = *reachable;
    facts_ = facts;
    desktop_ = findDesktop(facts, keychain_);
    displays_ = desktop_->displays();
    modes_ = desktop_->displayModes();
    permissions_ = desktop_->permissions();
    clipboard_ = desktop_->clipboard(application_);
    bool now = desktopReachable(facts);
    if (before && !now) {
        Log::error(LogCategory::display, "A área de trabalho deixou de estar acessível.");
    }
    reachable = now;
}

asio::awaitable<void> FollowedDesktop::watch(std::weak_ptr<FollowedDesktop> weak, Executor io) {
    asio::steady_timer timer(io);
    while (true) {
        timer.expires_after(checkInterval);
        co_await timer.async_wait(asio::use_awaitable);
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        self->follow(readDesktopFacts());
    }
}

asio::awaitable<std::vector<ShareableDisplay>> FollowedDesktop::shareable() {
    // The desktop may change while the list is made: the one that was asked answers.
    auto displays = displays_;
    co_return co_await displays->shareable();
}

std::optional<DisplayMode> FollowedDesktop::currentMode(std::uint32_t display) {
    return modes_->currentMode(display);
}

std::vector<DisplayMode> FollowedDesktop::allModes(std::uint32_t display) {
    return modes_->allModes(display);
}

bool FollowedDesktop::setMode(std::uint32_t display, const DisplayMode& mode) {
    return modes_->setMode(display, mode);
}

}  // namespace halvex
