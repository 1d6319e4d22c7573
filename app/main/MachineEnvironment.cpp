/*
 * Assembles the `HostEnvironment` that the host runs on, partly from services made once here and
 * partly from callbacks that do their work when called. The followed desktop serves as displays,
 * modes, permissions and clipboard, and the capture and input factories ask it for its current
 * desktop at each call. Two small adapters fit `Capture` and `RemoteInput` to the session's
 * interfaces. The callbacks hold shared pointers, so the desktop and the keychain live at least as
 * long as they do.
 */
#include "app/main/MachineEnvironment.h"

#include "app/account/HalvexKeychain.h"
#include "app/identity/HostIdentity.h"
#include "app/input/RemoteInput.h"
#include "app/media/Capture.h"
#include "app/microphone/VirtualMicrophone.h"
#include "app/platform/AudioDevices.h"
#include "app/platform/ComputerName.h"
#include "app/platform/FileSystem.h"

namespace halvex {

namespace {

// Forwards to a `Capture` held by value, so destroying this object also waits for the capture's
// thread to end.
class MediaCapture final : public SessionCapture {
  public:
    MediaCapture(Desktop& desktop, const ShareableDisplay& display, std::weak_ptr<Wire> wire,
                 std::function<void(std::exception_ptr)> onFailure, std::shared_ptr<VideoRate> rate)
        : capture_(desktop, display, std::move(wire), std::move(onFailure), std::move(rate)) {}

    CaptureDimensions dimensions() const override { return capture_.dimensions(); }
    boost::asio::awaitable<void> start() override { return capture_.start(); }
    boost::asio::awaitable<void> stop() override { return capture_.stop(); }

  private:
    Capture capture_;
};

// Takes its input from the desktop it is constructed with; one made earlier is not moved to a
// desktop that becomes current later.
class InjectedInput final : public SessionInput {
  public:
    InjectedInput(Desktop& desktop, Rect bounds) : input_(bounds, desktop.input()) {}

    void handle(const Control& control) override { input_.handle(control); }
    void release() override { input_.release(); }

  private:
    RemoteInput input_;
};

}  // namespace

HostEnvironment makeMachineEnvironment(Executors executors, std::shared_ptr<FollowedDesktop> desktop,
                                       std::shared_ptr<HalvexKeychain> keychain,
                                       std::shared_ptr<Settings> settings) {
    HostEnvironment environment;
    environment.executors = std::move(executors);
    environment.displays = desktop;
    environment.displayModes = desktop;
    // Points at the `reachable` member but shares ownership of the whole followed desktop, so the
    // observable can't be left dangling.
    environment.desktopReachable = std::shared_ptr<Observable<bool>>(desktop, &desktop->reachable);
    environment.displayWake = DisplayWake::make();
    environment.makeCapture = [desktop](const ShareableDisplay& display, std::weak_ptr<Wire> wire,
                                        std::function<void(std::exception_ptr)> onFailure,
                                        std::shared_ptr<VideoRate> rate) {
        return std::make_shared<MediaCapture>(desktop->current(), display, std::move(wire),
                                              std::move(onFailure), std::move(rate));
    };
    environment.makeInput = [desktop](Rect bounds) {
        return std::make_unique<InjectedInput>(desktop->current(), bounds);
    };
    environment.permissions = desktop;
    environment.powerAssertions = PowerAssertions::make();
    environment.settings = std::move(settings);
    environment.clipboard = desktop;
    environment.workspace = Workspace::make();
    environment.microphone = std::make_shared<VirtualMicrophone>(makeAudioDevices());
    // `executors` was moved from at the top, so the environment's own member is read here.
    environment.files = FileExchange::make(environment.executors, FileSystem::make());
    // The identity is shared because the install callback outlives this call and keeps it alive.
    environment.loadIdentity = [keychain](std::int64_t accountID) {
        auto identity = std::make_shared<HostIdentity>(HostIdentity::load(*keychain, accountID));
        return SessionIdentity{
            identity->pairing, identity->macID(),
            [identity](boost::asio::ssl::context& context) { identity->identity.install(context); }};
    };
    environment.readKeychain = [keychain](std::string_view key) { return keychain->read(key); };
    // The keychain takes the value first and the key second, the reverse of this callback.
    environment.writeKeychain = [keychain](std::string_view key, const boost::json::value& value) {
        keychain->write(value, key);
    };
    environment.removeKeychain = [keychain](std::string_view key) { keychain->remove(key); };
    environment.computerName = [] { return halvex::computerName(); };
    return environment;
}

}  // namespace halvex
