/*
 * Builds the text an owner copies for a guest and the per-account name of the default password.
 */
#include "app/host/Invitation.h"

namespace halvex {

std::string Invitation::copyText() const {
    return "Halvex Remote\nCódigo: " + code + "\nSenha: " + password;
}

std::string Invitation::defaultPasswordKey(std::int64_t accountID) {
    return "guest-default-password-" + std::to_string(accountID);
}

}  // namespace halvex
