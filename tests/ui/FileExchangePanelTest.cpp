/*
 * Drives the file panel as a user would, finding its buttons and labels by their text, while the
 * test speaks the tablet's half of the protocol over TLS. Frames written by the blocking client
 * pass through the wire's packet callback into the exchange, whose state the panel shows; a click
 * goes the other way and comes out as a control message at the client. Panel and exchange run on
 * the Qt main thread, which is also the test's, so waits must pump Qt's events instead of
 * sleeping. The final test stands apart and checks the wording laid over Qt's file model.
 */
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/files/FileChunk.h"
#include "app/platform/linux/files/PosixFileSystem.h"
#include "app/ui/FileDialogWording.h"
#include "app/ui/FileExchangePanel.h"
#include "app/ui/QtMainContext.h"
#include "support/LoopbackTls.h"

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

// The panel over a real exchange on the Qt main thread, linked to a real server-side wire on loopback
// TLS; the test plays the tablet with the blocking client.
class FileExchangePanelTest : public ::testing::Test {
  protected:
    FileExchangePanelTest() {
        // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/halvex-panel-XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root / "Downloads");
        // Received files go to `Downloads`, while the files the tests offer lie beside it in
        // `root`.
        exchange = FileExchange::make({qtMain.get_executor(), loop.io.get_executor()},
                                      std::make_shared<PosixFileSystem>(root / "Downloads"));
        panel = std::make_unique<FileExchangePanel>(exchange, std::make_shared<QtWorkspace>());
        panel->show();
    }
    // Takes the parts down from the outside in: the exchange lets go of the wire, the wire loses
    // the callback that uses this fixture, then panel, exchange and wire are released in turn. The
    // wire is null in a test that never connected.
    ~FileExchangePanelTest() override {
        exchange->unlink();
        if (wire) {
            wire->onPacket = nullptr;
            wire->cancel();
        }
        panel.reset();
        exchange.reset();
        wire.reset();
        // Work already queued on the Qt thread runs now, while `qtMain` and `loop` still exist,
        // and before the folder goes.
        settle();
        std::filesystem::remove_all(root);
    }

    // The session attaches the exchange, as when the tablet announces file support.
    void connect() {
        // Takes the server's end of the loopback connection; `loop` keeps the client's end for the
        // tablet. The wire's callbacks run on the Qt thread, as the panel needs.
        wire = Wire::make(Wire::Stream(loop.takeAccepted(), *loop.serverTls), Wire::Side::server,
                          qtMain.get_executor());
        bool ready = false;
        wire->onReady = [&ready] { ready = true; };
        // Chunks go to the exchange as raw bytes and control messages are decoded first; packets
        // of other kinds are dropped.
        wire->onPacket = [this](Packet kind, Bytes payload) {
            if (kind == Packet::fileChunk) {
                exchange->receiveChunk(payload);
            } else if (kind == Packet::control) {
                exchange->receive(Control::decode(payload));
            }
        };
        // Must come before the client's handshake, which blocks this thread until the server's
        // half answers.
        wire->start();
        loop.clientHandshake();
        // A failed ASSERT returns from `connect` alone, so the calling test carries on and fails
        // at its next step.
        ASSERT_TRUE(until([&] { return ready; }));
        exchange->link(wire);
        // The button is looked up again in each round instead of being kept, so the wait also
        // holds if the panel replaces its widgets.
        ASSERT_TRUE(until([&] {
            auto* send = button("Enviar arquivo");
            return send && send->isEnabled();
        }));
    }
    // Pumps Qt's events until `done` holds or ten seconds have passed. The condition is asked once
    // more at the end, so a change made by the last round of events still counts. It is called
    // many times and must have no side effects.
    bool until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }
    // Runs Qt's events for a fixed while: for things that must not happen, and the teardown's deletions.
    void settle() {
        auto end = std::chrono::steady_clock::now() + 30ms;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    void tabletSends(const Control& control) {
        auto text = control.encode();
        loop.write(LoopbackTls::frame(static_cast<std::uint8_t>(Packet::control),
                                      static_cast<std::uint32_t>(text.size()), asBytes(text)));
    }
    // The payload starts with a prefix that identifies the transfer, and the data is copied in
    // behind it. Copying to the start instead would overwrite the id.
    void tabletSendsChunk(const Uuid& id, const std::string& data) {
        auto chunk = FileChunk::payload(id, data.size());
        std::copy(data.begin(), data.end(), chunk.begin() + FileChunk::prefixSize);
        loop.write(LoopbackTls::frame(static_cast<std::uint8_t>(Packet::fileChunk),
                                      static_cast<std::uint32_t>(chunk.size()), chunk));
    }
    // The next control message the tablet receives.
    // The next control message the tablet receives; the Qt thread keeps running meanwhile.
    Control tabletReceives() {
        // Reading blocks, so it happens on another thread while this one keeps serving Qt; the
        // message being waited for may itself depend on events that run here.
        auto next = std::async(std::launch::async, [this] {
            for (;;) {
                auto packet = loop.readPacket();
                if (!packet) {
                    // The future carries the exception to `get()` below, which throws it in the
                    // test's own thread.
                    throw std::runtime_error("the wire ended");
                }
                // Packets of other kinds are skipped, so a test sees just the control messages, in
                // the order they were sent.
                if (packet->first == static_cast<std::uint8_t>(Packet::control)) {
                    return Control::decode(packet->second);
                }
            }
        });
        until([&] { return next.wait_for(0s) == std::future_status::ready; });
        return next.get();
    }
    // Matches the whole text and skips hidden buttons, but does return disabled ones. Null
    // therefore means that the user sees no such button, and whether it can be pressed is asked
    // separately.
    QPushButton* button(const QString& text) {
        for (auto* candidate : panel->findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisibleTo(panel.get())) {
                return candidate;
            }
        }
        return nullptr;
    }
    bool shows(const QString& text) {
        for (auto* label : panel->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(panel.get())) {
                return true;
            }
        }
        return false;
    }
    // Unlike `button`, this includes hidden buttons, so comparing the list proves that no others
    // exist in the panel at all.
    std::vector<QString> buttons() {
        std::vector<QString> texts;
        for (auto* candidate : panel->findChildren<QPushButton*>()) {
            texts.push_back(candidate->text());
        }
        return texts;
    }
    FileOffer offerFromTablet(const std::string& name, std::int64_t size) {
        FileOffer offer{randomUuid(), name, size};
        tabletSends(Control{Control::Offer{offer}});
        // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return
        // nothing.
        EXPECT_TRUE(until([&] { return button("Aceitar") != nullptr; }));
        return offer;
    }

    // Members are destroyed in reverse order, so the Qt context and the loopback come first here
    // in order to outlive whatever uses their executors.
    QtMainContext qtMain;
    LoopbackTls loop;
    std::filesystem::path root;
    std::shared_ptr<FileExchange> exchange;
    std::shared_ptr<Wire> wire;
    std::unique_ptr<FileExchangePanel> panel;
};

TEST_F(FileExchangePanelTest, WithoutASessionTheSendButtonIsDisabledAndNoChooserOpens) {
    auto* send = button("Enviar arquivo");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled());
    // Qt ignores `click()` on a disabled button, just as it ignores a real click.
    send->click();
    settle();
    EXPECT_EQ(panel->chooser(), nullptr);
}

TEST_F(FileExchangePanelTest, AFileChosenInTheChooserIsOfferedAndCanBeCancelled) {
    connect();
    // The accent and the space must come through the chooser and the wire unchanged.
    auto file = root / "relatório 2024.pdf";
    std::ofstream(file) << "conteúdo";
    ASSERT_TRUE(button("Enviar arquivo")->isEnabled());
    button("Enviar arquivo")->click();
    ASSERT_NE(panel->chooser(), nullptr);
    EXPECT_EQ(panel->chooser()->fileMode(), QFileDialog::ExistingFile);
    panel->chooser()->selectFile(QString::fromStdString(file.string()));
    // `accept` is a protected slot of the dialog, so it is called by name; the direct connection
    // runs it before this line returns.
    QMetaObject::invokeMethod(panel->chooser(), "accept", Qt::DirectConnection);

    auto offer = std::get<Control::Offer>(tabletReceives().message).offer;
    EXPECT_EQ(offer.name, "relatório 2024.pdf");
    // The size counts bytes, not characters: `conteúdo` has eight letters but takes nine bytes in
    // UTF-8.
    EXPECT_EQ(offer.size, static_cast<std::int64_t>(std::filesystem::file_size(file)));
    ASSERT_TRUE(until([&] { return button("Cancelar transferência") != nullptr; }));
    EXPECT_TRUE(shows("relatório 2024.pdf"));
    EXPECT_TRUE(shows("Aguardando o aceite no outro aparelho."));
    EXPECT_EQ(button("Enviar arquivo"), nullptr);
    // No acknowledgement yet: no progress bar.
    EXPECT_TRUE(panel->findChildren<QProgressBar*>().empty());

    button("Cancelar transferência")->click();
    EXPECT_EQ(tabletReceives(), (Control{Control::Result{offer.id, FileResult::cancelled}}));
    ASSERT_TRUE(until([&] { return button("Enviar arquivo") != nullptr; }));
    EXPECT_TRUE(shows("Transferência cancelada."));
}

TEST_F(FileExchangePanelTest, AChosenFolderOrLinkIsRefusedWithoutReachingTheTablet) {
    connect();
    std::filesystem::create_directories(root / "pasta");
    std::ofstream(root / "alvo.txt") << "x";
    std::filesystem::create_symlink(root / "alvo.txt", root / "atalho.txt");
    for (const auto* chosen : {"pasta", "atalho.txt"}) {
        // Both refusals show the same sentence, so the first one is cleared here; otherwise the
        // second round could pass on the text left by the first.
        exchange->message = std::nullopt;
        button("Enviar arquivo")->click();
        ASSERT_NE(panel->chooser(), nullptr);
        // What the chooser reports for the item, as its own selection would.
        Q_EMIT panel->chooser()->fileSelected(QString::fromStdString((root / chosen).string()));
        // Emitting the signal does not close the dialog, so it is dismissed by hand before the
        // next round.
        panel->chooser()->reject();
        EXPECT_TRUE(until([&] { return shows("Escolha um arquivo individual."); })) << chosen;
        EXPECT_NE(button("Enviar arquivo"), nullptr);
    }
    // The tablet heard of nothing until a regular file was chosen.
    button("Enviar arquivo")->click();
    Q_EMIT panel->chooser()->fileSelected(QString::fromStdString((root / "alvo.txt").string()));
    // Messages arrive in order, so finding `alvo.txt` first shows that neither the folder nor the
    // link was offered before it. It is also the link's target, so the link was refused for being
    // a link.
    EXPECT_EQ(std::get<Control::Offer>(tabletReceives().message).offer.name, "alvo.txt");
}

TEST_F(FileExchangePanelTest, AnOfferShowsOnlyItsQuestionAndRefusingTellsTheTablet) {
    connect();
    auto offer = offerFromTablet("fotos.zip", 1536000);
    EXPECT_TRUE(shows("Receber fotos.zip?"));
    // 1,536,000 bytes divided by 1,048,576 is 1.4648, shown with two decimals and a comma.
    EXPECT_TRUE(shows("1,46 MiB"));
    EXPECT_EQ(buttons(), (std::vector<QString>{"Aceitar", "Recusar"}));

    button("Recusar")->click();
    // On the wire a refusal is the same result as a cancellation; just the panel's own sentence
    // tells them apart.
    EXPECT_EQ(tabletReceives(), (Control{Control::Result{offer.id, FileResult::cancelled}}));
    ASSERT_TRUE(until([&] { return shows("Arquivo recusado."); }));
    EXPECT_NE(button("Enviar arquivo"), nullptr);
}

TEST_F(FileExchangePanelTest, AnAcceptedFileShowsProgressThenStaysRevealableAfterTheSession) {
    connect();
    auto offer = offerFromTablet("notas.txt", 10);
    button("Aceitar")->click();
    // Accepting is answered with a progress of zero bytes, which is how the tablet learns that it
    // may send.
    EXPECT_EQ(tabletReceives(), (Control{Control::FileProgress{offer.id, 0}}));
    ASSERT_TRUE(until([&] { return shows("Recebendo arquivo…"); }));
    EXPECT_TRUE(shows("notas.txt"));
    EXPECT_NE(button("Cancelar transferência"), nullptr);

    tabletSendsChunk(offer.id, "01234");
    EXPECT_EQ(tabletReceives(), (Control{Control::FileProgress{offer.id, 5}}));
    ASSERT_TRUE(until([&] { return panel->findChildren<QProgressBar*>().size() == 1; }));
    // The bar counts in thousandths: 5 of 10 bytes gives 500.
    EXPECT_EQ(panel->findChildren<QProgressBar*>().front()->value(), 500);

    tabletSendsChunk(offer.id, "56789");
    // The second chunk completes the 10 announced bytes, so the answer is the final result and not
    // another progress message.
    EXPECT_EQ(tabletReceives(), (Control{Control::Result{offer.id, FileResult::saved}}));
    ASSERT_TRUE(until([&] { return button("Mostrar na pasta") != nullptr; }));
    EXPECT_TRUE(shows("Arquivo recebido."));

    exchange->unlink();
    settle();
    EXPECT_NE(button("Mostrar na pasta"), nullptr);
    EXPECT_TRUE(shows("notas.txt"));
    EXPECT_FALSE(button("Enviar arquivo")->isEnabled());
}

// Qt's file dialog over a real folder: sizes as the rest of this computer shows them, folders in Portuguese.
TEST(FileDialogWordingTest, SizesAndFoldersReadInTheSystemsWords) {
    auto folder = std::filesystem::temp_directory_path() / ("halvex-wording-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "fotos");
    std::ofstream(folder / "plano.bin", std::ios::binary) << std::string(300000, 'x');
    QFileSystemModel files;
    FileDialogWording wording;
    wording.setSourceModel(&files);
    QEventLoop loaded;
    // Qt's model reads folders in the background and reports when it is done. The connection is
    // made before `setRootPath` starts the reading, and the timer below ends the wait after ten
    // seconds if no report comes.
    QObject::connect(&files, &QFileSystemModel::directoryLoaded, &loaded, &QEventLoop::quit);
    QTimer::singleShot(10000, &loaded, &QEventLoop::quit);
    auto root = files.setRootPath(QString::fromStdString(folder.string()));
    loaded.exec();
    // Column 0 is the name, 1 the size and 2 the type. The index belongs to the file model and
    // must be mapped before the wording model can be asked for its text.
    auto text = [&](const std::string& name, int column) {
        auto item = files.index(QString::fromStdString((folder / name).string()), column);
        return wording.data(wording.mapFromSource(item), Qt::DisplayRole).toString().toStdString();
    };
    EXPECT_EQ(files.rowCount(root), 2);
    // 300,000 bytes divided by 1024 is 292.97.
    EXPECT_EQ(text("plano.bin", 1), "292,97 KiB");
    EXPECT_EQ(text("fotos", 2), "Pasta");
    EXPECT_EQ(text("plano.bin", 0), "plano.bin");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace halvex::test
