#pragma once

#include <memory>

#include "app/account/HalvexKeychain.h"
#include "app/base/Executors.h"
#include "app/host/HostEnvironment.h"
#include "app/platform/Pasteboard.h"
#include "app/platform/UserDefaults.h"

namespace halvex {

// The host built with the machine's services, the account's identities and default passwords in `keychain`,
// and the virtual microphone. User defaults and the pasteboard come from the application.
HostEnvironment makeMachineEnvironment(Executors executors, std::shared_ptr<HalvexKeychain> keychain,
                                       std::shared_ptr<UserDefaults> userDefaults,
                                       std::shared_ptr<Pasteboard> pasteboard);

}  // namespace halvex
