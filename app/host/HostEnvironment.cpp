/*
 * Builds the host's environment from the platform's own services, while the executors, user
 * defaults and pasteboard come from the caller. Identity loading and keychain reading are left as
 * functions that share the caller's keychain and run later.
 */
#include "app/host/HostEnvironment.h"

#include "app/account/HalvexKeychain.h"
#include "app/identity/HostIdentity.h"
#include "app/microphone/VirtualMicrophone.h"
#include "app/platform/AudioDevices.h"
#include "app/platform/FileSystem.h"

namespace halvex {

HostEnvironment HostEnvironment::make(Executors executors, std::shared_ptr<HalvexKeychain> keychain,
                                      std::shared_ptr<UserDefaults> userDefaults,
                                      std::shared_ptr<Pasteboard> pasteboard) {
    HostEnvironment environment;
    environment.executors = std::move(executors);
    environment.displays = Displays::make();
    environment.permissions = Permissions::make();
    environment.powerAssertions = PowerAssertions::make();
    environment.userDefaults = std::move(userDefaults);
    environment.pasteboard = std::move(pasteboard);
    environment.workspace = Workspace::make();
    environment.microphone = std::make_shared<VirtualMicrophone>(makeAudioDevices());
    // Takes environment.executors because the parameter was moved from above.
    environment.files = FileExchange::make(environment.executors, FileSystem::make());
    // The identity is loaded anew at each call; the install function shares its ownership, so it
    // outlives this call for as long as that function is kept.
    environment.loadIdentity = [keychain](std::int64_t accountID) {
        auto identity = std::make_shared<HostIdentity>(HostIdentity::load(*keychain, accountID));
        return SessionIdentity{
            identity->pairing, identity->macID(),
            [identity](boost::asio::ssl::context& context) { identity->identity.install(context); }};
    };
    environment.readKeychain = [keychain](std::string_view key) { return keychain->read(key); };
    return environment;
}

}  // namespace halvex
