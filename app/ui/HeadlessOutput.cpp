#include "app/ui/HeadlessOutput.h"

#include "app/ui/GuestAccessSheet.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

HeadlessOutput::HeadlessOutput(Host& host, HalvexAccount& account, std::FILE* out,
                               std::string standingProblem)
    : host_(host), out_(out), standingProblem_(std::move(standingProblem)) {
    auto status = [this](const auto&) { statusMayHaveChanged(); };
    subscriptions_.emplace_back(host.problem.subscribe(
        [this](const std::optional<std::string>&) {
            print("problem", StatusPresentation::problemOf(host_).value_or(standingProblem_));
            statusMayHaveChanged();
        },
        true));
    subscriptions_.emplace_back(host.listening.subscribe(status, true));
    subscriptions_.emplace_back(host.starting.subscribe(status, true));
    subscriptions_.emplace_back(host.relayOnline.subscribe(status, true));
    subscriptions_.emplace_back(host.activeSessionID.subscribe(status, true));
    subscriptions_.emplace_back(account.profile.subscribe(
        [this](const std::optional<HalvexProfile>& profile) {
            if (profile) {
                print("account", profile->email);
            }
        },
        true));
    subscriptions_.emplace_back(account.message.subscribe(
        [this](const std::string& message) {
            if (!message.empty()) {
                print("account", message);
            }
        },
        true));
    subscriptions_.emplace_back(host.inviteMessage.subscribe(
        [this](const std::string& message) {
            if (!message.empty()) {
                print("invite", message);
            }
        },
        true));
    // The password stays out of this output, which often ends up in a log; `--invite` gives it to its caller.
    subscriptions_.emplace_back(host.guestInvite.subscribe(
        [this](const std::optional<Invitation>& invitation) {
            if (invitation && invitation->ready()) {
                print("invite", invitation->code + " " + GuestAccessSheet::expiryText(*invitation));
            }
        },
        true));
    const auto& files = host.files();
    subscriptions_.emplace_back(files->request.subscribe(
        [this](const std::optional<FileOffer>& offer) {
            if (offer) {
                print("file-offer", offerText(*offer));
            }
        },
        true));
    subscriptions_.emplace_back(files->message.subscribe(
        [this](const std::optional<std::string>& message) {
            if (message) {
                print("file", *message);
            }
        },
        true));
    statusMayHaveChanged();
    if (!standingProblem_.empty() || host.problem->has_value()) {
        print("problem", host.problem->value_or(standingProblem_));
    }
}

std::string HeadlessOutput::offerText(const FileOffer& offer) {
    // The size goes last: a name may hold spaces but no control character, so the line stays one line.
    return offer.name + " " + std::to_string(offer.size);
}

void HeadlessOutput::print(std::string_view key, std::string_view text) {
    auto line = shownText(text);
    std::fprintf(out_, "%.*s: %s\n", static_cast<int>(key.size()), key.data(), line.c_str());
    std::fflush(out_);
}

void HeadlessOutput::statusMayHaveChanged() {
    auto status = host_.status();
    if (status != shown_) {
        shown_ = status;
        print("status", StatusPresentation::textOf(status));
    }
}

}  // namespace halvex
