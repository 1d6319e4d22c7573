/*
 * Looks up the live session anew on each call, so reads and writes switch between it and the
 * application's clipboard as sessions come and go.
 */
#include "app/platform/linux/gnome/MutterClipboard.h"

namespace halvex {

std::optional<std::string> MutterClipboard::string() {
    auto session = sessions_->live();
    return session ? session->readText() : application_->string();
}

bool MutterClipboard::setString(std::string_view text) {
    auto session = sessions_->live();
    return session ? session->offerText(std::string(text)) : application_->setString(text);
}

}  // namespace halvex
