#pragma once

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <initializer_list>

namespace halvex {

// The few text and button styles of the window and the sheet.
QLabel* heading(const QString& text, int pointSize);
// Callout size; `secondary` in the secondary colour.
QLabel* callout(const QString& text, bool secondary);
QLabel* selectable();
// An icon and a text in one line.
QWidget* iconLabel(const QIcon& icon, const QString& text, const QColor& colour);
QPushButton* prominent(const QString& text);
QPushButton* destructive(const QString& text);
// The widgets side by side, after a flexible space when `trailing`, else before one.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool trailing = false);

}  // namespace halvex
