// The viewer window against the whole system: the development service and a headless host on one Xvfb,
// the window in this process on a second Xvfb, driven by real X input from xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "E2eSystem.h"
#include "app/account/HalvexAccount.h"
#include "app/account/HalvexKeychain.h"
#include "app/platform/SystemSecretStore.h"
#include "app/platform/linux/DesktopBrowser.h"
#include "app/ui/Runtime.h"
#include "support/LoopbackTls.h"
#include "tools/viewer/TabletService.h"
#include "tools/viewer/window/CallbackServer.h"
#include "tools/viewer/window/SessionWindow.h"
#include "tools/viewer/window/ViewerWindow.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using viewer::SessionWindow;

std::string commandOutput(const std::string& command) {
    std::string output;
    if (auto* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

// Keeps the window's event loop running while the condition is polled.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) {
            return true;
        }
    }
    return condition();
}

// Runs an X client on `display` to its end while the window keeps handling events.
void xdotool(const std::string& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ChildProcess command(arguments, {"DISPLAY=" + display});
    std::optional<int> status;
    within(10s, [&] { return (status = command.wait(0ms)).has_value(); });
    ASSERT_EQ(status, 0);
}

// PSNR in dB of `png` against the host's screen as it is now; 0 when either cannot be read.
double psnrAgainstScreen(const std::string& display, const fs::path& png, const fs::path& folder) {
    auto grab = folder / "host-grab.png";
    commandOutput("ffmpeg -v error -y -f x11grab -video_size 1280x800 -i " + display + " -frames:v 1 " +
                  grab.string());
    auto report = commandOutput("ffmpeg -v info -i " + png.string() + " -i " + grab.string() +
                                " -lavfi psnr -f null - 2>&1");
    auto at = report.find("average:");
    return at == std::string::npos ? 0 : std::atof(report.c_str() + at + 8);
}

// Whether the X server of `display` has the key `code` down.
bool keyHeld(const std::string& display, int code) {
    auto* connection = xcb_connect(display.c_str(), nullptr);
    bool held = false;
    if (!xcb_connection_has_error(connection)) {
        if (auto* keys = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr)) {
            held = keys->keys[code / 8] & (1 << (code % 8));
            std::free(keys);
        }
    }
    xcb_disconnect(connection);
    return held;
}

// Random bytes, so that a dropped or reordered chunk cannot go unnoticed.
fs::path randomFile(const fs::path& path, std::size_t size) {
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

SessionWindow* sessionWindow() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<SessionWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// The whole system with a signed-in window connected to the host in full screen, at 1:1 on a second
// Xvfb of the host's size.
class ViewerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostDisplay = system.xvfb.display();
        system.startClient({"xterm", "-geometry", "80x20+40+40", "-e", "sh", "-c",
                            "printf 'Halvex Viewer: janela de teste\\n'; exec cat >> " + typed.string()});
        ASSERT_TRUE(eventually([&] { return fs::exists(typed); }, 10s));
        viewerX = std::make_unique<XvfbServer>(1280, 800);
        // The window's own folders, and the callback's way back: dev-browser hands the address to the
        // `halvex-remote` it finds on PATH, here the viewer under that name.
        auto home = system.root / "viewer";
        for (const auto* folder : {"bin", "runtime", "data", "Downloads"}) {
            fs::create_directories(home / folder);
        }
        fs::permissions(home / "runtime", fs::perms::owner_all);
        fs::create_symlink(HALVEX_VIEWER_PROGRAM, home / "bin/halvex-remote");
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
        setenv("PATH", ((home / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        inbox = home / "Downloads";

        static int argc = 1;
        static char name[] = "viewer_window_tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
        runtime = std::make_unique<Runtime>();
        auto executors = runtime->executors();
        auto browser = std::make_shared<DesktopBrowser>(std::string(HALVEX_DEV_BROWSER));
        callbacks = std::make_unique<viewer::CallbackServer>(
            [browser](std::string address) { browser->deliver(std::move(address)); });
        account =
            HalvexAccount::create(executors, HalvexService(executors.io, system.service.url()),
                                  HalvexKeychain(systemSecretStore(), "com.halvexremote.viewer"), browser);
        service = std::make_unique<viewer::TabletService>(executors.io, system.service.url());
        viewer::WindowOptions options;
        options.connect = true;
        options.fullScreen = true;
        options.inbox = inbox;
        main = std::make_unique<viewer::ViewerWindow>(executors, account, *service, options);
        main->show();
        boost::asio::co_spawn(executors.main, account->login(), [](std::exception_ptr) {});
        ASSERT_TRUE(within(30s, [&] { return account->profile.get().has_value(); }))
            << account->message.get();
        ASSERT_TRUE(within(30s, [&] {
            window = sessionWindow();
            return window && !window->view()->picture().isNull();
        })) << "no picture in the session window";
        ASSERT_TRUE(
            within(10s, [&] { return window->isFullScreen() && window->view()->size() == QSize(1280, 800); }))
            << window->isFullScreen() << " " << window->view()->width() << "x" << window->view()->height();
    }

    void TearDown() override {
        main.reset();
        if (account) {
            account->cancelLogin();
        }
        callbacks.reset();
        if (runtime) {
            runtime->stop();
        }
        account.reset();
        service.reset();
        runtime.reset();
        application.reset();
        viewerX.reset();
    }

    E2eSystem system;
    std::string hostDisplay;
    fs::path typed = system.root / "typed.txt";
    fs::path inbox;
    std::unique_ptr<XvfbServer> viewerX;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<viewer::CallbackServer> callbacks;
    std::shared_ptr<HalvexAccount> account;
    std::unique_ptr<viewer::TabletService> service;
    std::unique_ptr<viewer::ViewerWindow> main;
    SessionWindow* window = nullptr;
};

TEST_F(ViewerWindowTest, ShowsTheHostsScreenAndDrivesItsPointerAndKeyboard) {
    auto png = system.root / "window.png";
    // The screen does not change, so the window catches up with it exactly, bar the encoder's loss.
    double psnr = 0;
    EXPECT_TRUE(within(20s,
                       [&] {
                           window->view()->grab().toImage().save(QString::fromStdString(png.string()));
                           return (psnr = psnrAgainstScreen(hostDisplay, png, system.root)) >= 30;
                       }))
        << psnr << " dB";

    xdotool(viewerX->display(), {"mousemove", "--sync", "300", "210", "click", "1"});
    EXPECT_TRUE(within(10s, [&] {
        return commandOutput("DISPLAY=" + hostDisplay + " xdotool getmouselocation").find("x:300 y:210 ") !=
               std::string::npos;
    })) << commandOutput("DISPLAY=" + hostDisplay + " xdotool getmouselocation");

    // The click gave the host's terminal the focus; the typed keys arrive in it.
    xdotool(viewerX->display(), {"type", "--delay", "40", "halvex janela 42"});
    xdotool(viewerX->display(), {"key", "Return"});
    EXPECT_TRUE(within(15s, [&] { return fileText(typed).find("halvex janela 42\n") != std::string::npos; }))
        << fileText(typed);
}

TEST_F(ViewerWindowTest, FocusLossReleasesAHeldKey) {
    // Shift_L: evdev 42, X key code 50.
    constexpr int shift = 50;
    xdotool(viewerX->display(), {"keydown", "shift"});
    ASSERT_TRUE(within(10s, [&] { return keyHeld(hostDisplay, shift); }));
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(window->view(), &out);
    // Still down on this keyboard, released on the host's.
    EXPECT_TRUE(within(10s, [&] { return !keyHeld(hostDisplay, shift); }));
    xdotool(viewerX->display(), {"keyup", "shift"});
}

TEST_F(ViewerWindowTest, ClipboardAndFilesGoBothWays) {
    QGuiApplication::clipboard()->setText("copiado no visualizador ção");
    auto hostClipboard = [&] {
        return commandOutput("DISPLAY=" + hostDisplay + " xclip -selection clipboard -o 2>/dev/null");
    };
    EXPECT_TRUE(within(10s, [&] { return hostClipboard() == "copiado no visualizador ção"; }))
        << hostClipboard();
    {
        // xclip keeps the host's selection while it runs in the foreground.
        ChildProcess owner(
            {"sh", "-c", "printf 'copiado no computador' | xclip -quiet -selection clipboard -i"},
            {"DISPLAY=" + hostDisplay});
        EXPECT_TRUE(within(15s, [&] {
            return QGuiApplication::clipboard()->text() == "copiado no computador";
        })) << QGuiApplication::clipboard()->text().toStdString();
    }

    auto toHost = randomFile(system.root / "para o computador.bin", 700'000);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(toHost.string()))});
    // What Qt's drag and drop delivers when a file from the desktop is let go over the window.
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->view(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->view(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(
        within(15s, [&] { return system.hostPrinted("file-offer: para o computador.bin 700000", 0s); }));
    EXPECT_EQ(system.host({"--accept-file"}).status, 0);
    auto received = system.root / "home/Downloads/Halvex Remote/para o computador.bin";
    EXPECT_TRUE(within(30s, [&] { return fileText(received) == fileText(toHost); }));

    auto toViewer = randomFile(system.root / "para a janela.bin", 500'000);
    EXPECT_EQ(system.host({"--send-file", toViewer.string()}).status, 0);
    EXPECT_TRUE(within(30s, [&] { return fileText(inbox / "para a janela.bin") == fileText(toViewer); }));
}

}  // namespace
}  // namespace halvex::test
