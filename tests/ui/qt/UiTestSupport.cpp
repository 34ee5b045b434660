#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "qt/QtAccess.h"

ModalAnswers::ModalAnswers(std::vector<Act> acts, int safetyMs) : acts_(std::move(acts)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(5);
    safety_.setSingleShot(true);
    QObject::connect(&safety_, &QTimer::timeout, [this] {
        poll_.stop();
        if (QWidget *open = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal dialog was not answered in time";
            if (auto *dialog = qobject_cast<QDialog *>(open))
                dialog->done(0);
            else
                open->close();
        }
    });
    safety_.start(safetyMs);
}

ModalAnswers::~ModalAnswers() {
    poll_.stop();
    safety_.stop();
}

void ModalAnswers::Poll() {
    if (next_ >= acts_.size()) return;
    // The previous dialog must be gone first; a new one can reuse its address.
    if (last_ && last_->isVisible()) return;
    QWidget *open = QApplication::activeModalWidget();
    if (!open || !open->isVisible() || open == last_) return;
    // Keys go to the focus widget, which an inactive window does not have.
    if (!open->isActiveWindow()) {
        open->activateWindow();
        return;
    }
    last_ = open;
    acts_[next_++](open);
}

namespace {
QAbstractButton *ButtonWithText(QWidget *dialog, const QString &text) {
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        if (button->text() == text) return button;
    return nullptr;
}
}  // namespace

ModalAnswers::Act Record(BoxSeen &seen, const QString &clickButton) {
    return [&seen, clickButton](QWidget *dialog) {
        seen.seen = true;
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton *button : box->buttons()) seen.buttons << button->text();
            if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        }
        if (QAbstractButton *button = ButtonWithText(dialog, clickButton))
            button->click();
        else
            ADD_FAILURE() << "no button " << clickButton.toStdString();
    };
}

ModalAnswers::Act Click(const QString &buttonText) {
    return [buttonText](QWidget *dialog) {
        if (QAbstractButton *button = ButtonWithText(dialog, buttonText))
            button->click();
        else
            ADD_FAILURE() << "no button " << buttonText.toStdString();
    };
}

void FocusOn(TControl *control) {
    QWidget *window = QtWidget(control)->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QtWidget(control)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), QtWidget(control));
}

void KeyToFocus(int key, Qt::KeyboardModifiers modifiers) {
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
}
