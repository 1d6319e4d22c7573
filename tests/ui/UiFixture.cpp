/*
 * Builds a host delegate on fake machine services and a loopback account service, and drives it
 * from the test's own thread. Nothing runs in the background: work posted to the io_context or to
 * Qt moves when runUntil turns both loops, and the other waiting helpers are built on it. The
 * keychain file and the downloads share one folder per test, which the destructor removes after
 * the delegate has quit and its last handlers have run.
 */
#include "UiFixture.h"

#include <QCoreApplication>

#include <unistd.h>

#include <boost/asio/post.hpp>

#include "app/account/HalvexGrant.h"
#include "app/account/HalvexKeychain.h"
#include "app/platform/linux/files/PosixFileSystem.h"
#include "app/platform/linux/secrets/FileSecretStore.h"
#include "support/TestCertificate.h"

namespace halvex::test {

namespace {

using namespace std::chrono_literals;

void installTestCertificate(boost::asio::ssl::context& context) {
    auto server = TestCertificate::server();
    auto* source = server->native_handle();
    // The get0 calls lend their pointers and the use calls take references of their own, so
    // `server` may go at the end of this function.
    SSL_CTX_use_certificate(context.native_handle(), SSL_CTX_get0_certificate(source));
    SSL_CTX_use_PrivateKey(context.native_handle(), SSL_CTX_get0_privatekey(source));
}

}  // namespace

UiFixture::UiFixture()
    : server(io.get_executor(),
             [this](const TestHttpServer::Request& request) -> std::optional<TestHttpServer::Response> {
                 // Read anew for each request, so a test can flip `offline` while the delegate is
                 // running.
                 if (offline) {
                     return TestHttpServer::json(503, "");
                 }
                 if (request.target() == "/halvex-remote/v1/account") {
                     return TestHttpServer::json(200, R"({"id":42,"name":"Ana","email":"ana@example.com"})");
                 }
                 return TestHttpServer::json(404, "");
             }) {
    // The process id and test name keep parallel runs apart; removing the folder first clears what
    // an interrupted run left.
    folder = std::filesystem::temp_directory_path() /
             ("halvex-ui-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    if (QCoreApplication::instance()) {
        qtMain = std::make_unique<QtMainContext>();
        main = qtMain->get_executor();
    } else {
        main = io.get_executor();
    }
    displays->main = 1;
    displays->listed = {{1, {0, 0, 1512, 982}}, {3, {1512, 0, 1920, 1080}}};
}

UiFixture::~UiFixture() {
    // A test may have taken the delegate down itself, and then there is nothing to quit.
    if (delegate) {
        onMain([this] { delegate->willTerminate(); });
        // The cancelled tasks unwind before the delegate goes; nothing marks when the last one has.
        runQuietPeriod(20ms);
        delegate.reset();
    }
    // What the teardown posted runs before its folder goes.
    runQuietPeriod(5ms);
    std::filesystem::remove_all(folder);
}

void UiFixture::storeGrant() {
    // The same file that makeDelegate gives the delegate, so a grant stored before the launch is
    // what the startup restores.
    HalvexKeychain(std::make_shared<FileSecretStore>(folder / "keychain.json"))
        .write(HalvexGrant{"A1", "R1", std::chrono::system_clock::now() + 1h}.encode(), "halvex-account-v1");
}

void UiFixture::makeDelegate(std::chrono::steady_clock::duration retry) {
    HostEnvironment environment;
    environment.executors = {main, io.get_executor()};
    environment.displays = displays;
    environment.permissions = permissions;
    environment.powerAssertions = power;
    environment.settings = defaults;
    environment.clipboard = clipboard;
    environment.workspace = std::make_shared<FakeWorkspace>();
    environment.microphone = microphone;
    environment.files =
        FileExchange::make(environment.executors, std::make_shared<PosixFileSystem>(folder / "Downloads"));
    environment.loadIdentity = [](std::int64_t) {
        return SessionIdentity{Pairing::fromFingerprint(Bytes(32, 7)), randomUuid(), installTestCertificate};
    };
    environment.readKeychain = [](std::string_view) { return std::optional<boost::json::value>(); };
    HalvexService service(io.get_executor(), server.url(), {.request = 500ms, .retrySecond = 10ms});
    delegate = std::make_unique<HostAppDelegate>(
        std::move(environment), service,
        HalvexKeychain(std::make_shared<FileSecretStore>(folder / "keychain.json")), browser, retry);
}

bool UiFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // An io_context that ran out of work stays stopped, and run_one_for would return at once
        // without running later posts until it is restarted.
        if (io.stopped()) {
            io.restart();
        }
        // Waits at most 5 ms for one handler, so Qt's events and `done` get their turn even when
        // the io_context is idle.
        io.run_one_for(5ms);
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents();
        }
    }
    return done();
}

void UiFixture::runQuietPeriod(std::chrono::milliseconds period) {
    runUntil([] { return false; }, period);
}

void UiFixture::onMain(const std::function<void()>& work) {
    bool done = false;
    // Posting only queues the work; the loop below has to turn before it runs.
    boost::asio::post(main, [&] {
        work();
        done = true;
    });
    runUntil([&] { return done; });
}

std::size_t UiFixture::profileRequests() const {
    return std::count_if(server.requests().begin(), server.requests().end(),
                         [](const auto& request) { return request.target() == "/halvex-remote/v1/account"; });
}

void UiFixture::signIn(bool paused) {
    storeGrant();
    makeDelegate();
    // Set before the launch, because the startup decides by it whether to start availability.
    delegate->host->availabilityPaused = paused;
    delegate->launchFinished();
    // A finished startup alone is not enough: it also finishes when signed out, as without a
    // stored grant.
    ASSERT_TRUE(runUntil(
        [this] { return delegate->account->profile->has_value() && delegate->startupTask().finished(); }));
}

}  // namespace halvex::test
