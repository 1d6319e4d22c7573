#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <set>

#include "tools/viewer/window/FrameSlot.h"
#include "tools/viewer/window/KeyCombination.h"
#include "tools/viewer/window/WindowSession.h"

namespace halvex::viewer {

// The remote screen: shows the slot's pictures fitted with their aspect kept and turns the pointer, the
// wheel, the keys, input-method text and dropped files into the session's messages.
class SessionView : public QWidget {
  public:
    explicit SessionView(QWidget* parent = nullptr);

    void attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot);
    void detach();
    // The shared display's size in pixels, from the host's display message.
    void setDisplay(QSize display);
    // Takes the slot's picture, if any, and repaints.
    void showPicture();
    // Lifts every key and button this view holds down on the host.
    void releaseAll();
    // Presses and releases `keys` on the host.
    void press(const KeyCombination& keys);

    const QImage& picture() const { return picture_; }
    QSize display() const { return display_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void pointer(QPointF at, PointerPhase phase);
    void send(Control::Message message);

    std::shared_ptr<WindowSession> session_;
    std::shared_ptr<FrameSlot> slot_;
    QImage picture_;
    QSize display_;
    std::set<std::uint16_t> heldKeys_;
    Qt::MouseButtons heldButtons_;
};

}  // namespace halvex::viewer
