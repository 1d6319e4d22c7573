#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tools/viewer/window/SessionView.h"
#include "tools/viewer/window/WindowSession.h"

namespace halvex::viewer {

// The window of one computer's session: the remote screen, a status line with frame rate, bit rate and
// round trip, full screen (F11 or the button), the host's end reason and a way to connect again. The host's
// audio plays here; a switch, off at first, lends this computer's microphone when the host offers one.
class SessionWindow : public QWidget {
  public:
    // `reconnect` asks for a new session to the same computer; it ends up in `attach` again.
    SessionWindow(QString title, std::function<void(SessionWindow&)> reconnect);
    ~SessionWindow() override;

    // Events for `WindowSession::make`, each handed to this window's thread; safe after the window goes.
    WindowSession::Events events();
    void attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot);
    // A session could not be started, or the running one ended: `reason` in words.
    void ended(const QString& reason);
    void toggleFullScreen();

    SessionView* view() const { return view_; }
    QCheckBox* microphoneSwitch() const { return microphone_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showStats(const WindowSession::Stats& stats);
    void askWhereToSave(const FileOffer& offer);
    void showProgress(std::int64_t done, std::int64_t size);
    void transferEnded(const QString& message);
    void microphoneOffered(bool available);

    std::function<void(SessionWindow&)> reconnect_;
    std::shared_ptr<WindowSession> session_;
    SessionView* view_;
    QWidget* bar_;
    QLabel* status_;
    QLabel* files_;
    QPushButton* reconnectButton_;
    QPushButton* cancelButton_;
    QCheckBox* microphone_;
    std::optional<std::chrono::steady_clock::time_point> transferStarted_;
    QString fromClipboard_;
    int generation_ = 0;
};

}  // namespace halvex::viewer
