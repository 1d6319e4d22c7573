// The viewer window against the whole system: the development service and a headless host on one Xvfb,
// the window in this process on a second Xvfb, driven by real X input from xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include "WindowSystem.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using viewer::SessionWindow;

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

// The whole system around the window, for one test.
class ViewerWindowSystem : public ::testing::Test {
  protected:
    void launch(WindowSystem::Launch how) { world = std::make_unique<WindowSystem>(how); }
    void TearDown() override { world.reset(); }

    std::unique_ptr<WindowSystem> world;
};

// Signed in and connected in full screen.
class ViewerWindowTest : public ViewerWindowSystem {
  protected:
    SessionWindow* window = nullptr;

    void SetUp() override {
        launch({.connect = true, .fullScreen = true});
        world->signIn();
        ASSERT_TRUE(world->sessionShown()) << "no picture in the session window";
        window = world->window;
        ASSERT_TRUE(
            within(10s, [&] { return window->isFullScreen() && window->view()->size() == QSize(1280, 800); }))
            << window->isFullScreen() << " " << window->view()->width() << "x" << window->view()->height();
    }
};

TEST_F(ViewerWindowTest, ShowsTheHostsScreenAndDrivesItsPointerAndKeyboard) {
    auto png = world->system.root / "window.png";
    // The screen does not change, so the window catches up with it exactly, bar the encoder's loss.
    double psnr = 0;
    EXPECT_TRUE(within(20s,
                       [&] {
                           window->view()->grab().toImage().save(QString::fromStdString(png.string()));
                           return (psnr = psnrAgainstScreen(world->hostDisplay, png, world->system.root)) >=
                                  30;
                       }))
        << psnr << " dB";

    EXPECT_TRUE(xdotool(world->viewerX->display(), {"mousemove", "--sync", "300", "210", "click", "1"}));
    EXPECT_TRUE(within(10s, [&] {
        return commandOutput("DISPLAY=" + world->hostDisplay + " xdotool getmouselocation")
                   .find("x:300 y:210 ") != std::string::npos;
    })) << commandOutput("DISPLAY=" + world->hostDisplay + " xdotool getmouselocation");

    // The click gave the host's terminal the focus; the typed keys arrive in it.
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"type", "--delay", "40", "halvex janela 42"}));
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"key", "Return"}));
    EXPECT_TRUE(within(15s, [&] {
        return fileText(world->typed).find("halvex janela 42\n") != std::string::npos;
    })) << fileText(world->typed);
}

TEST_F(ViewerWindowTest, FocusLossReleasesAHeldKey) {
    // Shift_L: evdev 42, X key code 50.
    constexpr int shift = 50;
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"keydown", "shift"}));
    ASSERT_TRUE(within(10s, [&] { return keyHeld(world->hostDisplay, shift); }));
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(window->view(), &out);
    // Still down on this keyboard, released on the host's.
    EXPECT_TRUE(within(10s, [&] { return !keyHeld(world->hostDisplay, shift); }));
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"keyup", "shift"}));
}

TEST_F(ViewerWindowTest, ClipboardAndFilesGoBothWays) {
    QGuiApplication::clipboard()->setText("copiado no visualizador ção");
    auto hostClipboard = [&] {
        return commandOutput("DISPLAY=" + world->hostDisplay + " xclip -selection clipboard -o 2>/dev/null");
    };
    EXPECT_TRUE(within(10s, [&] { return hostClipboard() == "copiado no visualizador ção"; }))
        << hostClipboard();
    {
        // xclip keeps the host's selection while it runs in the foreground.
        ChildProcess owner(
            {"sh", "-c", "printf 'copiado no computador' | xclip -quiet -selection clipboard -i"},
            {"DISPLAY=" + world->hostDisplay});
        EXPECT_TRUE(within(15s, [&] {
            return QGuiApplication::clipboard()->text() == "copiado no computador";
        })) << QGuiApplication::clipboard()->text().toStdString();
    }

    auto toHost = randomFile(world->system.root / "para o computador.bin", 700'000);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(toHost.string()))});
    // What Qt's drag and drop delivers when a file from the desktop is let go over the window.
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->view(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->view(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(within(
        15s, [&] { return world->system.hostPrinted("file-offer: para o computador.bin 700000", 0s); }));
    EXPECT_EQ(world->system.host({"--accept-file"}).status, 0);
    auto received = world->system.root / "home/Downloads/Halvex Remote/para o computador.bin";
    EXPECT_TRUE(within(30s, [&] { return fileText(received) == fileText(toHost); }));

    auto toViewer = randomFile(world->system.root / "para a janela.bin", 500'000);
    EXPECT_EQ(world->system.host({"--send-file", toViewer.string()}).status, 0);
    EXPECT_TRUE(
        within(30s, [&] { return fileText(world->inbox / "para a janela.bin") == fileText(toViewer); }));
}

TEST_F(ViewerWindowTest, ShowsTheHostsEndReasonAndReconnects) {
    auto* status = window->statusLine();
    QPushButton* reconnect = nullptr;
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == "Reconectar") {
            reconnect = button;
        }
    }
    ASSERT_TRUE(reconnect);
    EXPECT_FALSE(reconnect->isVisible());
    EXPECT_EQ(world->system.host({"--end-session"}).status, 0);
    // The host's words, as this desktop names things.
    EXPECT_TRUE(within(10s, [&] { return status->text() == "O computador encerrou a sessão."; }))
        << status->text().toStdString();
    EXPECT_TRUE(reconnect->isVisible());

    auto before = window->view()->picture().cacheKey();
    reconnect->click();
    EXPECT_TRUE(within(30s, [&] {
        return window->view()->picture().cacheKey() != before && status->text().contains("Mbit/s");
    })) << status->text().toStdString();
    // The link as this side sees it: the picture's own rate and all that arrives.
    EXPECT_TRUE(status->text().contains(QRegularExpression(
        "(quadros/s|tela sem mudanças) · vídeo \\d+,\\d Mbit/s · recebendo \\d+,\\d Mbit/s")))
        << status->text().toStdString();
}

TEST_F(ViewerWindowTest, FullScreenHasItsToolBarAtTheTopEdgeAndLeavesTheWindowAsItWas) {
    auto* tools = window->toolBar();
    EXPECT_TRUE(within(10s, [&] { return !tools->isVisible(); }));
    // The pointer at the top edge brings the tool bar over the screen, which keeps its size.
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"mousemove", "600", "300"}));
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"mousemove", "600", "0"}));
    EXPECT_TRUE(within(10s, [&] { return tools->isVisible(); }));
    EXPECT_EQ(window->view()->size(), QSize(1280, 800));
    EXPECT_EQ(tools->y(), 0);

    window->toggleFullScreen();
    EXPECT_TRUE(within(10s, [&] { return !window->isFullScreen() && window->size() == QSize(1024, 680); }))
        << window->width() << "x" << window->height();
    EXPECT_TRUE(tools->isVisible());
    window->toggleFullScreen();
    EXPECT_TRUE(
        within(10s, [&] { return window->isFullScreen() && window->view()->size() == QSize(1280, 800); }));
    window->toggleFullScreen();
    EXPECT_TRUE(within(10s, [&] { return !window->isFullScreen() && window->size() == QSize(1024, 680); }))
        << window->width() << "x" << window->height();
}

TEST_F(ViewerWindowTest, OneToOneShowsEachRemotePixelOnceWithScrollBarsAndFitComesBack) {
    window->toggleFullScreen();
    ASSERT_TRUE(within(10s, [&] { return !window->isFullScreen(); }));
    auto* view = window->view();
    ASSERT_TRUE(within(10s, [&] { return view->width() < 1280; }));
    window->setScale(SessionWindow::Scale::actual);
    EXPECT_TRUE(within(10s, [&] { return view->size() == QSize(1280, 800); }))
        << view->width() << "x" << view->height();
    auto* scroller = window->findChild<QScrollArea*>();
    ASSERT_TRUE(scroller);
    EXPECT_TRUE(within(10s, [&] { return scroller->horizontalScrollBar()->isVisible(); }));
    EXPECT_TRUE(within(20s, [&] { return view->picture().size() == QSize(1280, 800); }))
        << view->picture().width() << "x" << view->picture().height();
    window->setScale(SessionWindow::Scale::fit);
    EXPECT_TRUE(
        within(10s, [&] { return view->width() < 1280 && !scroller->horizontalScrollBar()->isVisible(); }));
}

TEST_F(ViewerWindowTest, ALongStatusLineDoesNotHoldTheWindowWide) {
    window->toggleFullScreen();
    ASSERT_TRUE(within(10s, [&] { return !window->isFullScreen(); }));
    window->ended(QString("Uma explicação bem longa ").repeated(12));
    window->resize(600, 400);
    EXPECT_TRUE(within(5s, [&] { return window->width() == 600; })) << window->width();
}

TEST_F(ViewerWindowTest, TheKeyboardIsTheRemotesWhileTheScreenHasTheFocusUntilCtrlAltG) {
    ASSERT_TRUE(within(10s, [&] { return window->keyboardGrabbed(); }));
    // The way back is shown while the keyboard is the remote's.
    auto hint = [&] {
        for (auto* label : window->findChildren<QLabel*>()) {
            if (label->text() == "Teclado capturado · Ctrl+Alt+G libera") {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(hint());
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"key", "ctrl+alt+g"}));
    EXPECT_TRUE(within(10s, [&] { return !window->keyboardGrabbed(); }));
    EXPECT_FALSE(hint());
    EXPECT_TRUE(xdotool(world->viewerX->display(), {"key", "ctrl+alt+g"}));
    EXPECT_TRUE(within(10s, [&] { return window->keyboardGrabbed(); }));
    // Keys that the local desktop would keep, pressed from the menu, leave nothing held on the host.
    for (auto* action : window->keysMenu()->actions()) {
        if (action->text() == "Ctrl+Alt+Del") {
            action->trigger();
        }
    }
    within(1s, [] { return false; });
    for (int code : {37, 64, 119}) {
        EXPECT_FALSE(keyHeld(world->hostDisplay, code)) << code;
    }
}

TEST_F(ViewerWindowTest, ADroppedConnectionIsTriedAgainOnceTheComputerIsBack) {
    auto* status = window->statusLine();
    // Stopped quietly: the connection goes without an end message, and the computer goes offline.
    EXPECT_EQ(world->system.host({"--stop"}).status, 0);
    EXPECT_TRUE(within(20s, [&] { return status->text().contains("a reconexão espera por ele"); }))
        << status->text().toStdString();
    auto old = window->view()->picture().cacheKey();
    EXPECT_EQ(world->system.host({"--start"}).status, 0);
    // The new session's first picture comes at once on the still screen, and with none after it the status
    // says that the screen has not changed rather than "0 quadros/s".
    EXPECT_TRUE(within(40s, [&] { return window->view()->picture().cacheKey() != old; }))
        << status->text().toStdString();
    EXPECT_TRUE(within(10s, [&] { return status->text().startsWith("tela sem mudanças · "); }))
        << status->text().toStdString();
    // The new session shows the screen as it changes.
    auto before = window->view()->picture().cacheKey();
    EXPECT_TRUE(within(20s, [&] {
        world->system.host({"--status"});
        commandOutput("DISPLAY=" + world->hostDisplay + " xdotool mousemove " +
                      std::to_string(100 + std::rand() % 500) + " 200");
        return window->view()->picture().cacheKey() != before;
    })) << status->text().toStdString();
}

// The save dialog the window opens for an offer, once it shows.
QFileDialog* saveDialog(SessionWindow* window, std::chrono::milliseconds limit = 15s) {
    QFileDialog* found = nullptr;
    within(limit, [&] {
        for (auto* dialog : window->findChildren<QFileDialog*>()) {
            if (dialog->isVisible()) {
                found = dialog;
            }
        }
        return found != nullptr;
    });
    return found;
}

// `--send-file` to the host on a thread of its own: the host waits for the window's answer, which needs
// the window's events handled meanwhile.
std::future<std::optional<int>> hostSends(E2eSystem& system, const fs::path& file) {
    return std::async(std::launch::async, [&system, file] {
        return system.host({"--send-file", file.string()}).status;
    });
}

std::optional<int> finished(std::future<std::optional<int>>& command) {
    within(40s, [&] { return command.wait_for(0s) == std::future_status::ready; });
    return command.wait_for(0s) == std::future_status::ready ? command.get() : std::nullopt;
}

// Offers `file` from the host until the window asks where to save it: right after the first picture the
// session may not take files yet, and then the host refuses the command at once.
QFileDialog* offered(E2eSystem& system, SessionWindow* window, const fs::path& file,
                     std::future<std::optional<int>>& offer) {
    QFileDialog* dialog = nullptr;
    within(40s, [&] {
        offer = hostSends(system, file);
        while (!(dialog = saveDialog(window, 1s))) {
            if (offer.wait_for(0s) == std::future_status::ready) {
                return false;
            }
        }
        return true;
    });
    return dialog;
}

TEST_F(ViewerWindowSystem, AnOfferAsksWhereToSaveIt) {
    launch({.connect = true, .fullScreen = true, .askWhereToSave = true});
    world->signIn();
    ASSERT_TRUE(world->sessionShown());
    auto* window = world->window;
    auto chosen = world->system.root / "escolhida";
    fs::create_directories(chosen);

    auto refused = randomFile(world->system.root / "recusado.bin", 100'000);
    std::future<std::optional<int>> offer;
    auto* dialog = offered(world->system, window, refused, offer);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->windowTitle().contains("recusado.bin")) << dialog->windowTitle().toStdString();
    dialog->reject();
    EXPECT_EQ(finished(offer), 0);

    // Refused, so the next offer is asked about afresh and saved where the answer says.
    auto wanted = randomFile(world->system.root / "desejado.bin", 2'000'000);
    dialog = offered(world->system, window, wanted, offer);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->windowTitle().contains("desejado.bin")) << dialog->windowTitle().toStdString();
    // The user's choice as the dialog reports it (its own checks of the typed path are Qt's).
    dialog->fileSelected(QString::fromStdString(chosen.string()));
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    EXPECT_EQ(finished(offer), 0);
    EXPECT_TRUE(within(30s, [&] { return fileText(chosen / "desejado.bin") == fileText(wanted); }));
    EXPECT_FALSE(fs::exists(chosen / "recusado.bin"));
    EXPECT_TRUE(fs::is_empty(world->inbox));
}

class ViewerWindowFitTest : public ViewerWindowSystem {};

TEST_F(ViewerWindowFitTest, ResizingTheWindowFitsTheHostsDisplayToItsShape) {
    launch({.connect = true, .nestedScreen = true});
    world->signIn();
    ASSERT_TRUE(world->sessionShown());
    auto* window = world->window;
    auto* view = window->view();
    ASSERT_TRUE(within(10s, [&] { return view->display() == QSize(1920, 1080); }));
    // Dragged through a few shapes to end at 4:3: the host fits its display once the resizing pauses.
    auto bar = window->height() - view->height();
    for (int width : {900, 950, 1000}) {
        window->resize(width, 750 + bar);
        within(30ms, [] { return false; });
    }
    ASSERT_EQ(view->size(), QSize(1000, 750));
    EXPECT_TRUE(within(20s, [&] { return view->display() == QSize(1400, 1050); }))
        << view->display().width() << "x" << view->display().height();
    EXPECT_TRUE(within(10s, [&] { return view->picture().size() == QSize(1000, 750); }))
        << view->picture().width() << "x" << view->picture().height();
}

TEST_F(ViewerWindowSystem, ComputersShowWhenTheyWereLastSeenAndCanBeRemoved) {
    launch({});
    world->signIn();
    auto* table = world->main->findChild<QTableWidget*>();
    auto cell = [&](int column) {
        return table->rowCount() == 1 && table->item(0, column) ? table->item(0, column)->text() : QString();
    };
    ASSERT_TRUE(within(15s, [&] { return cell(1) == "Disponível" && cell(2) == "agora"; }))
        << cell(1).toStdString();
    EXPECT_EQ(world->system.host({"--stop"}).status, 0);
    EXPECT_TRUE(within(20s, [&] { return cell(1) == "Indisponível" && cell(2).startsWith("hoje às "); }))
        << cell(1).toStdString() << " " << cell(2).toStdString();

    auto* remove = qobject_cast<QPushButton*>(table->cellWidget(0, 4));
    ASSERT_TRUE(remove);
    remove->click();
    QMessageBox* question = nullptr;
    ASSERT_TRUE(within(5s, [&] { return (question = world->main->findChild<QMessageBox*>()) != nullptr; }));
    for (auto* button : question->buttons()) {
        if (button->text() == "Remover") {
            button->click();
        }
    }
    EXPECT_TRUE(within(15s, [&] { return table->rowCount() == 0; })) << table->rowCount();
}

// The title of each row of the computer list, once it has `rows`.
std::vector<std::string> computerTitles(QTableWidget* table, int rows) {
    std::vector<std::string> titles;
    within(60s, [&] { return table->rowCount() == rows; });
    for (int row = 0; row < table->rowCount(); ++row) {
        titles.push_back(table->item(row, 0) ? table->item(row, 0)->text().toStdString() : "");
    }
    return titles;
}

TEST_F(ViewerWindowSystem, ComputersOfOneNameAreToldApartByTheStartOfTheirIdentifiers) {
    launch({});
    world->signIn();
    auto* table = world->main->findChild<QTableWidget*>();
    const auto alone = computerTitles(table, 1);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].find(" ("), std::string::npos) << alone[0];

    // A second host on this computer has its name and an identifier of its own.
    auto second = world->system.startAnotherHost("second");
    const auto titles = computerTitles(table, 2);
    ASSERT_EQ(titles.size(), 2u);
    for (const auto& title : titles) {
        const auto id = title.substr(std::min(title.size(), alone[0].size() + 2));
        EXPECT_TRUE(title.starts_with(alone[0] + " (") && id.size() == 9 && id.back() == ')' &&
                    std::all_of(id.begin(), id.end() - 1, [](unsigned char c) { return std::isxdigit(c); }))
            << title;
    }
    EXPECT_NE(titles[0], titles[1]);
}

// Pictures of the sign-in, the computer list and a session for a person to look at (./run screenshots).
class Screenshots : public ViewerWindowSystem {};

TEST_F(Screenshots, DISABLED_Viewer) {
    auto folder = fs::path(qEnvironmentVariable("HALVEX_SCREENSHOTS", "screenshots").toStdString());
    fs::create_directories(folder);
    auto save = [&](QWidget& widget, const std::string& name) {
        EXPECT_TRUE(widget.grab().save(QString::fromStdString((folder / name).string())));
    };
    launch({});
    ASSERT_TRUE(within(5s, [&] { return world->main->isVisible(); }));
    save(*world->main, "viewer-sign-in.png");

    world->signIn();
    auto* table = world->main->findChild<QTableWidget*>();
    // Two computers of one name, told apart by their identifiers.
    auto second = world->system.startAnotherHost("second");
    ASSERT_TRUE(within(60s, [&] {
        return table->rowCount() == 2 && table->item(1, 1) && table->item(1, 1)->text() == "Disponível";
    }));
    save(*world->main, "viewer-computers.png");

    auto* connect = qobject_cast<QPushButton*>(table->cellWidget(0, 3));
    ASSERT_TRUE(connect);
    connect->click();
    ASSERT_TRUE(world->sessionShown());
    auto* window = world->window;
    // A status line with its first figures, under the tool bar.
    auto* status = window->statusLine();
    EXPECT_TRUE(within(10s, [&] { return status->text().contains("Mbit/s"); }))
        << status->text().toStdString();
    save(*window, "viewer-session.png");

    // The keys menu open under its button, pictured with the window behind it.
    auto* keys = window->keysMenu();
    keys->popup(window->mapToGlobal(QPoint(300, window->toolBar()->height())));
    ASSERT_TRUE(within(5s, [&] { return keys->isVisible(); }));
    within(300ms, [] { return false; });
    auto screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(QString::fromStdString((folder / "viewer-keys-menu.png").string())));
    keys->hide();

    window->setScale(SessionWindow::Scale::actual);
    EXPECT_TRUE(within(10s, [&] { return window->view()->picture().size() == QSize(1280, 800); }));
    save(*window, "viewer-one-to-one.png");
}

}  // namespace
}  // namespace halvex::test
