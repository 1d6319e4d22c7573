/*
 * Looks for a live session on each call, so reads and writes change target as soon as one appears
 * or goes.
 */
#include "app/platform/linux/gnome/MutterPasteboard.h"

namespace halvex {

std::optional<std::string> MutterPasteboard::string() {
    auto session = sessions_->live();
    return session ? session->readText() : application_->string();
}

bool MutterPasteboard::setString(std::string_view text) {
    auto session = sessions_->live();
    return session ? session->offerText(std::string(text)) : application_->setString(text);
}

}  // namespace halvex
