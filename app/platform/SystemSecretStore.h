#pragma once

#include <memory>

#include "app/platform/SecretStore.h"

namespace halvex {

// The machine's secret store: the Secret Service when one answers on the session bus, else the file store
// of the user's data folder (logged once, since its secrets are protected by file permissions only).
std::shared_ptr<SecretStore> systemSecretStore();

}  // namespace halvex
