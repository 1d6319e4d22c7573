/*
 * Writes the state of the host and the account to a stream as "key: text" lines. Values with a
 * text of their own go through follow(), while the status, which depends on several observables,
 * goes through statusMayHaveChanged(), which drops repeats. Both end in print().
 */
#include "app/ui/HeadlessOutput.h"

#include "app/ui/GuestAccessSheet.h"
#include "app/ui/LinuxWording.h"
#include "app/ui/StatusPresentation.h"

namespace halvex {

namespace {

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

}  // namespace

// The function passed as line turns a value into its text, and none prints nothing. The key is
// kept as a view, so its characters must outlive the subscription; the constructor passes
// literals.
template <typename Observable, typename Line>
void HeadlessOutput::follow(Observable& observable, std::string_view key, Line line) {
    subscriptions_.emplace_back(observable.subscribe(
        [this, key, line](const auto& value) {
            if (auto text = line(value)) {
                print(key, *text);
            }
        },
        true));
}

HeadlessOutput::HeadlessOutput(Host& host, HalvexAccount& account, std::FILE* out,
                               std::string standingProblem)
    : host_(host), out_(out), standingProblem_(std::move(standingProblem)) {
    auto status = [this](const auto&) { statusMayHaveChanged(); };
    subscriptions_.emplace_back(host.problem.subscribe(
        [this](const std::optional<std::string>&) {
            // Printed also when the host's problem clears, falling back to the standing one.
            print("problem", StatusPresentation::problemOf(host_).value_or(standingProblem_));
            statusMayHaveChanged();
        },
        true));
    subscriptions_.emplace_back(host.listening.subscribe(status, true));
    subscriptions_.emplace_back(host.starting.subscribe(status, true));
    subscriptions_.emplace_back(host.relayOnline.subscribe(status, true));
    subscriptions_.emplace_back(host.activeSessionID.subscribe(status, true));
    follow(account.profile, "account", [](const std::optional<HalvexProfile>& profile) {
        return profile ? std::optional(profile->email) : std::nullopt;
    });
    follow(account.message, "account", nonEmpty);
    follow(host.inviteMessage, "invite", nonEmpty);
    // The password stays out of this output, which often ends up in a log; `--invite` gives it to its caller.
    follow(host.guestInvite, "invite", [](const std::optional<Invitation>& invitation) {
        // The code is printed ungrouped with the expiry after it, as in "ABCDEFGH 14:05".
        return invitation && invitation->ready()
                   ? std::optional(invitation->code + " " + GuestAccessSheet::expiryText(*invitation))
                   : std::nullopt;
    });
    const auto& files = host.files();
    follow(files->request, "file-offer", [](const std::optional<FileOffer>& offer) {
        return offer ? std::optional(offerText(*offer)) : std::nullopt;
    });
    follow(files->message, "file", [](const std::optional<std::string>& message) { return message; });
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
    // A view need not end in a null character, so the key is printed by its length.
    std::fprintf(out_, "%.*s: %s\n", static_cast<int>(key.size()), key.data(), line.c_str());
    // Output to a pipe or file is usually buffered in blocks; without the flush a reader would get
    // the lines late.
    std::fflush(out_);
}

void HeadlessOutput::statusMayHaveChanged() {
    auto status = host_.status();
    // Several observables may change while the status stays the same, and it is then not printed
    // again.
    if (status != shown_) {
        shown_ = status;
        print("status", StatusPresentation::textOf(status));
    }
}

}  // namespace halvex
