#pragma once

#include <memory>

#include "app/account/HalvexKeychain.h"
#include "app/platform/Desktop.h"
#include "app/platform/linux/DesktopBackend.h"
#include "app/platform/linux/portal/PortalTokenStore.h"

namespace halvex {

// The desktop that a session's facts choose, logged; the portal keeps its restore token in `keychain`.
std::shared_ptr<Desktop> findDesktop(const DesktopFacts& facts, std::shared_ptr<HalvexKeychain> keychain);

// The portal's restore token as the keychain's `PortalRemoteDesktop::restoreTokenKey` item.
PortalTokenStore portalTokensIn(std::shared_ptr<HalvexKeychain> keychain);

}  // namespace halvex
