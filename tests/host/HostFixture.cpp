/*
 * Builds the host that the tests share, from fakes the fixture owns, and offers helpers to drive
 * it and to connect viewers. makeHost() gathers the fakes into an environment and can be called
 * again to imitate a new launch with the same stored data. Host and viewers run on one io context
 * that advances only while a helper runs it. The session helpers first set the expected
 * authorization, then connect through a registered tunnel port, and only then authenticate.
 */
#include "HostFixture.h"

#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

#include "app/base/Log.h"
#include "app/base/RemoteError.h"
#include "app/base/SecureRandom.h"
#include "support/TestCertificate.h"
#include "support/WaitUntil.h"

namespace halvex::test {

namespace {

// Copies the throw-away certificate and key onto the listener's own context.
void installTestCertificate(boost::asio::ssl::context& context) {
    // The context takes its own references to the certificate and key, so the temporary server
    // context may go away when this returns.
    auto server = TestCertificate::server();
    auto* source = server->native_handle();
    if (SSL_CTX_use_certificate(context.native_handle(), SSL_CTX_get0_certificate(source)) != 1 ||
        SSL_CTX_use_PrivateKey(context.native_handle(), SSL_CTX_get0_privatekey(source)) != 1) {
        throw RemoteError::unavailable("Não foi possível iniciar o TLS.");
    }
}

}  // namespace

HostFixture::HostFixture() : pairing(Pairing::fromFingerprint(Bytes(32, 7))), proof(Bytes(32, 0)) {
    for (std::size_t i = 0; i < proof.size(); ++i) {
        // Gives 32 different bytes, from 1 up to 31 * 7 + 1 = 218, so none wraps around and a
        // shifted or shortened proof cannot match.
        proof[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    // Short enough to keep the suite quick, long enough that a loaded two-core machine (handshakes of tens
    // of milliseconds, sanitizers) does not run into them by accident.
    timings.candidateLimit = std::chrono::milliseconds(1000);
    timings.heartbeatPeriod = std::chrono::milliseconds(200);
    // Four heartbeat periods, so a single late heartbeat does not end a session.
    timings.heartbeatTimeout = std::chrono::milliseconds(800);
    timings.finalMessageGrace = std::chrono::milliseconds(50);
    displays->main = 7;
    displays->listed = {{7, {0, 0, 1920, 1080}}};
    displayModes->displays[7] = {{desktopMode(1, 1920, 1080)}, desktopMode(1, 1920, 1080)};
    // The sink captures this fixture, so the destructor has to remove it before the fixture is
    // gone.
    Log::setSink([this](LogCategory, LogLevel, std::string_view line) { logLines.emplace_back(line); });
    makeHost();
}

HostFixture::~HostFixture() {
    // The host goes first, while the sink and the fakes it uses still exist.
    onMain([this] { host.reset(); });
    Log::setSink({});
}

void HostFixture::makeHost() {
    HostEnvironment environment;
    // Both executors lead to the same io context, so no work runs in parallel with the test.
    environment.executors = {io.get_executor(), io.get_executor()};
    environment.displays = displays;
    environment.displayModes = displayModes;
    environment.displayWake = wake;
    environment.makeCapture = [this](const ShareableDisplay& display, std::weak_ptr<Wire>,
                                     std::function<void(std::exception_ptr)> onFailure,
                                     std::shared_ptr<VideoRate>) {
        // The record is shared between the list and the capture, so a test can still inspect it,
        // or call its onFailure, after the host has let go of the capture.
        auto made = std::make_shared<FakeCaptures::Made>(FakeCaptures::Made{display, std::move(onFailure)});
        captures.made.push_back(made);
        return std::make_shared<FakeCaptures::Capture>(captures, made, io.get_executor());
    };
    environment.makeInput = [this](Rect bounds) {
        inputs.made.push_back(bounds);
        return std::make_unique<FakeInputs::Input>(inputs);
    };
    environment.permissions = permissions;
    environment.powerAssertions = power;
    environment.settings = defaults;
    environment.clipboard = clipboard;
    environment.workspace = workspace;
    environment.microphone = realMicrophone ? realMicrophone : std::shared_ptr<HostMicrophone>(microphone);
    environment.files = files;
    environment.loadIdentity = [this](std::int64_t) {
        // Checked on each call, so a test can switch the failure on and off without building a new
        // host. The timings, in contrast, are copied and need makeHost() again.
        if (identityFails) {
            throw RemoteError::unavailable("Não foi possível carregar a identidade deste Mac.");
        }
        return SessionIdentity{pairing, savedID, installTestCertificate};
    };
    environment.readKeychain = [this](std::string_view key) -> std::optional<boost::json::value> {
        auto found = keychain.find(std::string(key));
        return found == keychain.end() ? std::nullopt : std::optional(found->second);
    };
    environment.writeKeychain = [this](std::string_view key, const boost::json::value& value) {
        // Only writing and removing fail with this switch; reading keeps working.
        if (keychainFails) {
            throw RemoteError::unavailable("Não foi possível acessar as Chaves do sistema (-25308).");
        }
        keychain[std::string(key)] = value;
    };
    environment.removeKeychain = [this](std::string_view key) {
        if (keychainFails) {
            throw RemoteError::unavailable("Não foi possível acessar as Chaves do sistema (-25308).");
        }
        keychain.erase(std::string(key));
    };
    environment.computerName = [this] { return computerName; };
    environment.timings = timings;
    // Runs after all the fakes are in place, so a test can replace any of them.
    if (machine) {
        machine(environment);
    }
    // The old host is destroyed before the new one is made, so the two never use the fakes at the
    // same time. On the first call there is none and this does nothing.
    onMain([this] { host.reset(); });
    if (host) {
        // Its tasks' cancellation reaches them at once only from the main thread.
        onMain([this] { host.reset(); });
    }
    host = Host::make(std::move(environment));
}

void HostFixture::startListening() {
    // Has to come before start(), which refuses to listen while the permissions are unknown. A
    // failed ASSERT below leaves only this helper; the calling test goes on.
    host->updatePermissions();
    host->start(account);
    ASSERT_TRUE(*host->listening);
    ASSERT_TRUE(host->listenerPort().has_value());
}

bool HostFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return test::runUntil(io, done, limit);
}

void HostFixture::onMain(const std::function<void()>& work) {
    bool done = false;
    // Posts the work and then runs the loop until it has been done, so the caller sees its direct
    // effects on return.
    boost::asio::post(io, [&] {
        work();
        done = true;
    });
    runUntil([&] { return done; });
}

void HostFixture::runQuietPeriod(std::chrono::milliseconds period) {
    test::runQuietPeriod(io, period);
}

std::unique_ptr<Viewer> HostFixture::expectAndConnect(const std::string& kind,
                                                      std::optional<std::string> invite) {
    // Set before connecting, so the host already knows which secret and kind to expect. "legacy"
    // is proved with the pairing secret, the other kinds with the proof; an unknown kind throws at
    // value().
    host->pendingAuthorization = Authorization{randomUuid(), kind == "legacy" ? pairing.secret : proof,
                                               sessionKindNamed(kind).value(), invite};
    return connectViewer();
}

std::unique_ptr<Viewer> HostFixture::tunnelledViewer(const std::string& address) {
    auto viewer = std::make_unique<Viewer>(io, port(), address);
    // The local port is known only once the viewer has its socket, so it is registered right after
    // construction, for the host to recognise the connection as coming through the tunnel.
    host->addTunnelPort(viewer->localPort());
    return viewer;
}

std::unique_ptr<Viewer> HostFixture::connectViewer() {
    auto viewer = tunnelledViewer();
    // Also stops waiting when the connection is closed, so a refused viewer is returned without
    // using up the time limit.
    runUntil([&] { return viewer->handshaken() || viewer->closed(); });
    return viewer;
}

std::unique_ptr<Viewer> HostFixture::ownerSession() {
    auto viewer = expectAndConnect("owner");
    viewer->send(Packet::authenticate, proof);
    // The first control packet is the sign that the host has accepted the proof and the session is
    // under way.
    runUntil([&] { return viewer->count(Packet::control) >= 1; });
    return viewer;
}

}  // namespace halvex::test
