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

// Answers the modal dialogs that open while it lives, in order: each act is
// called with the dialog once it is the active modal widget. A dialog still
// open after the safety time is closed and the test fails instead of
// hanging.
class ModalAnswers {
public:
    using Act = std::function<void(QWidget *dialog)>;
    explicit ModalAnswers(std::vector<Act> acts, int safetyMs = 10000);
    ~ModalAnswers();
    int answered() const { return next_; }

private:
    void Poll();
    std::vector<Act> acts_;
    size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer poll_;
    QTimer safety_;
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
