// moving-picture-client: the moving picture of bench/media (a panning picture behind scrolling text and a
// moving bar) in a full-screen window of any Qt platform, repainted 30 times a second, so that Wayland
// desktops are measured on the same picture as X11.
#include <QBackingStore>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include "bench/media/PicturePattern.h"

namespace {

using namespace halvex::bench;

class PictureWindow : public QRasterWindow {
  public:
    explicit PictureWindow(QSize size) : background_(2 * size.width(), size.height(), QImage::Format_RGB32) {
        for (int row = 0; row < background_.height(); ++row) {
            auto* line = background_.scanLine(row);
            for (int x = 0; x < background_.width(); ++x) {
                patternPixel(x, row, background_.height(), line + 4 * x);
                line[4 * x + 3] = 0xFF;
            }
        }
        font_.setFamily("DejaVu Sans Mono");
        // About the width of the X core font "fixed" that the X11 painter uses.
        font_.setPixelSize(10);
        auto* timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] {
            ++number_;
            update();
        });
        timer->start(1000 / 30);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        int w = width();
        painter.drawImage(0, 0, background_, number_ * panStep % w, 0, w, height());
        painter.setFont(font_);
        int scrolled = number_ * scrollStep;
        int first = scrolled / lineHeight;
        for (int index = first; (index - first) * lineHeight < height() + lineHeight; ++index) {
            auto text = QString::fromStdString(textLine(index));
            int bottom = (index - first + 1) * lineHeight - scrolled % lineHeight;
            QRect box(textLeft, bottom - lineHeight + 3, painter.fontMetrics().horizontalAdvance(text),
                      lineHeight);
            painter.fillRect(box, QColor(0xF4, 0xF4, 0xEC));
            painter.setPen(QColor(0x20, 0x20, 0x20));
            painter.drawText(textLeft, bottom, text);
        }
        painter.fillRect(barLeft(number_, w), barTop, barWidth, height() - 2 * barTop,
                         QColor::fromRgb(barColour(number_)));
    }

  private:
    QImage background_;
    QFont font_;
    int number_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    auto* screen = application.primaryScreen();
    PictureWindow window(screen->size());
    // The whole screen also where no window manager places the window (a bare X server).
    window.setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(screen->geometry());
    window.showFullScreen();
    return application.exec();
}
