#include "app/main/FollowedDesktop.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "app/base/Log.h"
#include "app/main/MachineDesktop.h"

namespace halvex {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Services come up in steps (a socket made before it listens, a compositor's names taken one by one): the
// facts are read when told and once more after this much quiet.
constexpr auto settleDelay = std::chrono::seconds(1);

// The settling time while `settling`, else for good.
asio::awaitable<void> quietFor(Executor io, bool settling) {
    asio::steady_timer timer(
        io, settling ? asio::steady_timer::duration(settleDelay) : asio::steady_timer::duration::max());
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::shared_ptr<FollowedDesktop> FollowedDesktop::make(Executors executors,
                                                       std::shared_ptr<HalvexKeychain> keychain,
                                                       std::shared_ptr<Clipboard> application) {
    // Watching before the first facts are read, so that no change after that read goes untold.
    auto events = std::make_shared<DesktopWatch>(executors.io);
    std::shared_ptr<FollowedDesktop> followed(
        new FollowedDesktop(std::move(keychain), std::move(application)));
    followed->watching_ =
        Task::spawn(executors.main, watch(followed, std::move(events), executors.io), "desktop");
    return followed;
}

void FollowedDesktop::stop() {
    watching_.cancel();
}

FollowedDesktop::FollowedDesktop(std::shared_ptr<HalvexKeychain> keychain,
                                 std::shared_ptr<Clipboard> application)
    : keychain_(std::move(keychain)), application_(std::move(application)) {
    follow(readDesktopFacts());
}

void FollowedDesktop::follow(const DesktopFacts& facts) {
    bool same = facts_ && chooseDesktop(*facts_) == chooseDesktop(facts) &&
                desktopReachable(*facts_) == desktopReachable(facts);
    facts_ = facts;
    if (same) {
        return;
    }
    bool before = *reachable;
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

asio::awaitable<void> FollowedDesktop::watch(std::weak_ptr<FollowedDesktop> weak,
                                             std::shared_ptr<DesktopWatch> events, Executor io) {
    bool settling = false;
    while (true) {
        DesktopFacts facts;
        if (auto self = weak.lock()) {
            facts = *self->facts_;
        } else {
            co_return;
        }
        auto woke = co_await (events->changed(facts) || quietFor(io, settling));
        // Told of a change: read now and, unless told again first, once more when all has been quiet.
        settling = woke.index() == 0;
        if (!followAgain(weak)) {
            co_return;
        }
    }
}

bool FollowedDesktop::followAgain(const std::weak_ptr<FollowedDesktop>& weak) {
    auto self = weak.lock();
    if (self) {
        self->follow(readDesktopFacts());
    }
    return self != nullptr;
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
