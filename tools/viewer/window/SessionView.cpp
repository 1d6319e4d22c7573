/*
 * Draws the newest remote picture and turns local input into control messages for the host. The
 * owner attaches a session and a slot, reports the display's size and calls showPicture() when a
 * picture waits. Pointer positions go through the same fitting as the drawing, so they match what
 * is on the screen. Keys and buttons sent as down are remembered, so that they can be lifted when
 * the focus leaves or the session is detached.
 */
#include "tools/viewer/window/SessionView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/platform/linux/keys/WheelClicks.h"
#include "tools/viewer/window/KeyMap.h"

namespace halvex::viewer {

namespace {

// Qt's wheel notch, in eighths of a degree.
constexpr int notch = 120;

}  // namespace

SessionView::SessionView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is down, and the remote pointer would
    // not follow this one.
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt then leaves the background alone, so paintEvent() has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 100);
}

void SessionView::attach(std::shared_ptr<WindowSession> session, std::shared_ptr<FrameSlot> slot) {
    session_ = std::move(session);
    slot_ = std::move(slot);
    // The slot takes the area in device pixels and the session takes the viewport in widget units:
    // at a ratio of 2, an 800x600 view leaves 1600x1200 in the slot and reports 800x600.
    slot_->setArea(size() * devicePixelRatio());
    session_->setViewport(width(), height());
}

void SessionView::detach() {
    // Comes before the reset, because send() drops messages once the session is gone. The last
    // picture is kept and stays on the screen.
    releaseAll();
    session_.reset();
}

void SessionView::setDisplay(QSize display) {
    display_ = display;
}

void SessionView::showPicture() {
    if (!slot_) {
        return;
    }
    if (auto taken = slot_->take()) {
        picture_ = std::move(*taken);
        update();
    }
}

void SessionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
        return;
    }
    // The session scaled the picture to this area already; a resize since is bridged by a scaled draw.
    auto target = PictureScaler::fitted(picture_.size(), size());
    if (target.size() * devicePixelRatio() == picture_.size()) {
        painter.drawImage(target.topLeft(), picture_);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture_);
    }
}

void SessionView::resizeEvent(QResizeEvent*) {
    if (slot_) {
        slot_->setArea(size() * devicePixelRatio());
    }
    if (session_) {
        session_->setViewport(width(), height());
    }
}

void SessionView::pointer(QPointF at, PointerPhase phase) {
    // Empty until the display's size is known; pointer events before that are dropped.
    auto shown = PictureScaler::fitted(display_, size());
    if (shown.isEmpty()) {
        return;
    }
    // The centre of the window pixel, in the display's pixels, as fractions of the last pixel's position
    // (the host maps 0 to the first pixel and 1 to the last).
    auto column = (at.x() - shown.x()) * display_.width() / shown.width();
    auto row = (at.y() - shown.y()) * display_.height() / shown.height();
    // With a display 1920 pixels wide shown 960 wide from x 0, a pointer at 480 is in column 960,
    // and x is 960 / 1919, about 0.5003. A pointer over the black border is clamped to the nearest
    // edge, and a display one pixel wide divides by 1 instead of 0.
    auto x = std::clamp(std::floor(column) / std::max(display_.width() - 1, 1), 0.0, 1.0);
    auto y = std::clamp(std::floor(row) / std::max(display_.height() - 1, 1), 0.0, 1.0);
    send(Control::Pointer{x, y, phase});
}

void SessionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        heldButtons_ |= event->button();
        pointer(event->position(),
                event->button() == Qt::LeftButton ? PointerPhase::down : PointerPhase::secondaryDown);
    }
}

void SessionView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Qt sends the second press of a double click here instead of to mousePressEvent(), so the
        // button must be marked as held here too, or its release would be ignored.
        heldButtons_ |= Qt::LeftButton;
        pointer(event->position(), PointerPhase::doubleDown);
    } else {
        mousePressEvent(event);
    }
}

void SessionView::mouseMoveEvent(QMouseEvent* event) {
    // The phase follows the recorded buttons, and the left one wins when both are held.
    pointer(event->position(), heldButtons_ & Qt::LeftButton    ? PointerPhase::drag
                               : heldButtons_ & Qt::RightButton ? PointerPhase::secondaryDrag
                                                                : PointerPhase::move);
}

void SessionView::mouseReleaseEvent(QMouseEvent* event) {
    // A release counts only for a recorded press. After releaseAll() the late release of a button
    // sends nothing.
    if (heldButtons_ & event->button()) {
        heldButtons_ &= ~event->button();
        pointer(event->position(),
                event->button() == Qt::LeftButton ? PointerPhase::up : PointerPhase::secondaryUp);
    }
}

void SessionView::wheelEvent(QWheelEvent* event) {
    // Pixels when the device has them (touchpads), else notches at the host's pixels per wheel click.
    auto pixels = event->pixelDelta();
    if (pixels.isNull()) {
        // An angle of 120 gives exactly one click's pixels, and a finer wheel's smaller steps give
        // their share.
        pixels = event->angleDelta() * WheelClicks::pixelsPerClick / notch;
    }
    if (!pixels.isNull()) {
        send(Control::Scroll{pixels.x(), pixels.y()});
    }
}

void SessionView::keyPressEvent(QKeyEvent* event) {
    // A key with a usage goes out as a key, even when it types a character. Other keys fall back
    // to their text, if it starts with a printable character.
    if (auto usage = KeyMap::usage(event->nativeScanCode())) {
        bool repeat = event->isAutoRepeat() || heldKeys_.contains(*usage);
        heldKeys_.insert(*usage);
        send(Control::Key{*usage, KeyMap::modifiers(event->modifiers()), true, repeat});
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        send(Control::Text{event->text().toStdString()});
    }
}

void SessionView::keyReleaseEvent(QKeyEvent* event) {
    // A held key repeats as release and press pairs; only the last release lifts it.
    if (event->isAutoRepeat()) {
        return;
    }
    // The erase finds nothing for a key that releaseAll() has already lifted, so a press is not
    // released twice.
    if (auto usage = KeyMap::usage(event->nativeScanCode()); usage && heldKeys_.erase(*usage)) {
        send(Control::Key{*usage, KeyMap::modifiers(event->modifiers()), false, false});
    }
}

void SessionView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) {
        send(Control::Text{event->commitString().toStdString()});
    }
}

void SessionView::focusOutEvent(QFocusEvent*) {
    releaseAll();
}

void SessionView::releaseAll() {
    for (auto usage : heldKeys_) {
        send(Control::Key{usage, 0, false, false});
    }
    heldKeys_.clear();
    // Held buttons get no message of their own here; they are forgotten, and ReleaseInput follows
    // even when nothing was held.
    heldButtons_ = {};
    send(Control::ReleaseInput{});
}

void SessionView::press(const KeyCombination& keys) {
    // The modifier byte counts a key as down in its own press and as up in its own release:
    // Ctrl+Alt+Del sends 2, 6, 6 on the way down and 6, 2, 0 on the way up. These keys stay out of
    // heldKeys_, since they are released right here.
    const auto count = keys.usages.size();
    for (std::size_t i = 0; i < count; ++i) {
        send(Control::Key{keys.usages[i], keys.modifiers(i + 1), true, false});
    }
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping.
    for (std::size_t i = count; i-- > 0;) {
        send(Control::Key{keys.usages[i], keys.modifiers(i), false, false});
    }
}

void SessionView::dragEnterEvent(QDragEnterEvent* event) {
    auto urls = event->mimeData()->urls();
    if (session_ && urls.size() == 1 && urls.front().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void SessionView::dropEvent(QDropEvent* event) {
    auto urls = event->mimeData()->urls();
    // Checked again because the session can end while the drag is under way.
    if (session_ && urls.size() == 1 && urls.front().isLocalFile()) {
        session_->offerFile(urls.front().toLocalFile().toStdString());
        event->acceptProposedAction();
    }
}

bool SessionView::focusNextPrevChild(bool) {
    // Tab belongs to the remote computer.
    return false;
}

void SessionView::send(Control::Message message) {
    if (session_) {
        session_->send(std::move(message));
    }
}

}  // namespace halvex::viewer
