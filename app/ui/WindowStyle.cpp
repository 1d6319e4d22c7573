#include "app/ui/WindowStyle.h"

#include <QApplication>
#include <QPalette>

namespace halvex {

namespace {

QColor secondaryColour() {
    return QApplication::palette().color(QPalette::PlaceholderText);
}

void colour(QWidget& widget, const QColor& colour) {
    auto palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

}  // namespace

QLabel* heading(const QString& text, int pointSize) {
    auto* label = new QLabel(text);
    auto font = label->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* callout(const QString& text, bool secondary) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    auto font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    label->setFont(font);
    if (secondary) {
        colour(*label, secondaryColour());
    }
    return label;
}

QLabel* selectable() {
    auto* label = new QLabel;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto font = label->font();
    font.setFamily("monospace");
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* iconLabel(const QIcon& icon, const QString& text, const QColor& tint) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* image = new QLabel;
    image->setPixmap(icon.pixmap(16, 16));
    auto* words = new QLabel(text);
    words->setWordWrap(true);
    if (tint.isValid()) {
        colour(*words, tint);
    }
    layout->addWidget(image, 0, Qt::AlignTop);
    layout->addWidget(words, 1);
    widget->setAccessibleName(text);
    return widget;
}

QPushButton* prominent(const QString& text) {
    auto* button = new QPushButton(text);
    button->setDefault(true);
    button->setStyleSheet(
        "QPushButton { background: #2b6cf6; color: white; border-radius: 6px; padding: 6px 14px; }"
        "QPushButton:disabled { background: #a9bff0; color: #eef2fb; }");
    return button;
}

QPushButton* destructive(const QString& text) {
    auto* button = new QPushButton(text);
    button->setStyleSheet("QPushButton { color: #c62828; }");
    return button;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool trailing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    if (trailing) {
        layout->addStretch(1);
    }
    for (auto* widget : widgets) {
        layout->addWidget(widget);
    }
    if (!trailing) {
        layout->addStretch(1);
    }
    return layout;
}

}  // namespace halvex
