#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QByteArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tools/viewer/window/SessionView.h"
#include "tools/viewer/window/WindowSession.h"

namespace halvex::viewer {

// The window of one computer's session: a tool bar (send a file, the clipboard, the microphone, keys the
// local desktop would keep, full screen, fit or 1:1), the remote screen, and a status line with frame rate,
// bit rate and round trip, the host's end reason and a way to connect again. While the remote screen has
// the focus the keyboard is grabbed, so Alt+Tab, Alt+F4 and Super go to the remote computer; Ctrl+Alt+G
// gives it back. A dropped connection is tried again after a count-down while the computer is online.
class SessionWindow : public QWidget {
  public:
    enum class Scale { fit, actual };

    // The seconds counted down before a dropped session is tried again, and how many tries in a row.
    static constexpr int reconnectSeconds = 5;
    static constexpr int reconnectAttempts = 10;

    // `reconnect` asks for a new session to the same computer; it ends up in `attach` again. `online` tells
    // whether the computer is online as last listed.
    SessionWindow(QString title, std::function<void(SessionWindow&)> reconnect, std::function<bool()> online);
    ~SessionWindow() override;

    // Events for `WindowSession::make`, each handed to this window's thread; safe after the window goes.
    WindowSession::Events events();
    void attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot);
    // A session could not be started, or the running one ended: `reason` in words; `dropped` when the
    // connection went without the host ending the session.
    void ended(const QString& reason, bool dropped = false);
    void toggleFullScreen();
    void setScale(Scale scale);

    SessionView* view() const { return view_; }
    QToolBar* toolBar() const { return tools_; }
    QMenu* keysMenu() const { return keys_; }
    QAbstractButton* microphoneSwitch() const;
    QLabel* statusLine() const { return status_; }
    bool keyboardGrabbed() const { return grabbed_; }
    bool countingDown() const { return countdown_.isActive(); }

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Later;

    void buildScroller();
    void buildStatusBar();
    void buildToolBar();
    void addClipboardMenu();
    void addKeysMenu();
    void addScaleMenu();
    static void addTransferEvents(WindowSession::Events& events, const Later& later);
    void showStats(const WindowSession::Stats& stats);
    void askWhereToSave(const FileOffer& offer);
    void chooseFileToSend();
    void showProgress(std::int64_t done, std::int64_t size);
    void transferEnded(const QString& message);
    void microphoneOffered(bool available);
    void setStatus(const QString& text);
    void reconnectNow();
    void countDown();
    // Grabs the keyboard while the remote screen has the focus in the active window, else lets it go.
    void updateGrab();
    void placeToolBar();
    // The tool bar over the full-screen picture, until the pointer has left it for a moment.
    void showToolBarOver();

    std::function<void(SessionWindow&)> reconnect_;
    std::function<bool()> online_;
    std::shared_ptr<WindowSession> session_;
    QToolBar* tools_;
    QMenu* keys_;
    QScrollArea* scroller_;
    SessionView* view_;
    QWidget* bar_;
    QLabel* status_;
    QLabel* files_;
    QLabel* grabHint_;
    QPushButton* reconnectButton_;
    QPushButton* cancelButton_;
    QAction* microphone_ = nullptr;
    QAction* fullScreen_ = nullptr;
    QAction* actualSize_ = nullptr;
    QAction* grab_ = nullptr;
    Scale scale_ = Scale::fit;
    bool grabbed_ = false;
    QTimer countdown_;
    QTimer hideTools_;
    int secondsLeft_ = 0;
    int retries_ = 0;
    QString endReason_;
    QByteArray windowedGeometry_;
    std::optional<std::chrono::steady_clock::time_point> transferStarted_;
    QString fromClipboard_;
    int generation_ = 0;
};

}  // namespace halvex::viewer
