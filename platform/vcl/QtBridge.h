// Inside the layer only: how Qt widgets and the components meet.
#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <string>

#include "vcl/Controls.h"

class QWidget;
class QFont;

struct TIcon::Data {
    QIcon icon;
};

namespace vclqt {

// The forms' strings are UTF-8.
inline QString Q(const std::string &text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString &text) {
    return text.toStdString();
}

// Runs an event handler; an exception escaping it goes to the application's
// exception display and never into Qt's event loop.
void CallGuarded(const std::function<void()> &handler);

// The control a widget stands for, or nullptr.
TControl *ControlOf(const QWidget *widget);
QWidget *WidgetOf(HWND handle);

// The font the forms are designed in, with the Japanese substitutes made
// known to Qt.
QFont FormFont();
// A font family by name; the design font resolves to its substitutes.
QFont FontNamed(const std::string &name);

// While keep holds, the window is never maximised: a maximise from the
// title bar, the window manager or a program is taken back at once, to the
// normal size. The user can still resize it by its frame.
void KeepUnmaximised(QWidget *window, bool keep = true);

// Platform virtual-key code and shift state of a Qt key event; 0 for keys
// the forms have no code for.
WORD VirtualKey(int qtKey);
TShiftState ShiftState(int qtModifiers);
// Qt key combination for a shortcut; 0 for none.
int QtKeyOfShortCut(TShortCut shortcut);

}  // namespace vclqt
