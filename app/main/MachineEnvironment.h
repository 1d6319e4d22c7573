#pragma once

#include <memory>

#include "app/account/HalvexKeychain.h"
#include "app/base/Executors.h"
#include "app/host/HostEnvironment.h"
#include "app/main/FollowedDesktop.h"
#include "app/platform/Settings.h"

namespace halvex {

// The host built with the machine's services on `desktop`, the account's identities and default passwords in
// `keychain`, and the virtual microphone. User defaults come from the application.
HostEnvironment makeMachineEnvironment(Executors executors, std::shared_ptr<FollowedDesktop> desktop,
                                       std::shared_ptr<HalvexKeychain> keychain,
                                       std::shared_ptr<Settings> settings);

}  // namespace halvex
