// Helpers for driving the forms through real widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <vector>

#include "FormsTest.h"

inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace driver {
// The widget of a dialog the driver found.
QWidget *QtWidgetOf(Dialog &dialog);
}  // namespace driver

// The driver's answers to modal dialogs, for tests that look at the dialog's
// widgets themselves: each act is called with the dialog's widget.
class ModalAnswers {
public:
    using Act = std::function<void(QWidget *dialog)>;
    explicit ModalAnswers(std::vector<Act> acts, int safetyMs = 10000);
    int answered() const { return answers_.answered(); }

private:
    driver::ModalAnswers answers_;
};

// The text, caption and buttons of a message box, and a click on one of them.
struct BoxSeen {
    QString title, text;
    int icon = -1;
    QStringList buttons;
    QString defaultButton;
    bool seen = false;
};
ModalAnswers::Act Record(BoxSeen &seen, const QString &clickButton);
ModalAnswers::Act Click(const QString &buttonText);

// Activates the control's window and gives the control the focus.
void FocusOn(TControl *control);

// Sends a key press and release to the widget that has the focus.
void KeyToFocus(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
