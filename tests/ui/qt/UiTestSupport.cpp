/*
 * Lets tests handle a modal dialog as a QWidget and send focus and keys to real widgets. Acts from
 * Record or Click are wrapped to take the driver's Dialog and passed to its ModalAnswers. Both
 * find their button by text, and a missing one fails the test without a click. KeyToFocus types
 * into whatever widget has the focus, so FocusOn goes first.
 */
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "qt/QtAccess.h"

namespace {
std::vector<driver::ModalAnswers::Act> OnWidgets(std::vector<ModalAnswers::Act> acts) {
    std::vector<driver::ModalAnswers::Act> onDialogs;
    for (ModalAnswers::Act &act : acts)
        onDialogs.push_back(
            [act = std::move(act)](driver::Dialog &dialog) { act(driver::QtWidgetOf(dialog)); });
    return onDialogs;
}
}  // namespace

ModalAnswers::ModalAnswers(std::vector<Act> acts, int safetyMs)
    : answers_(OnWidgets(std::move(acts)), safetyMs) {}

namespace {
// The match is exact, mnemonic ampersand included: "No" does not find "&No". Null means no match.
QAbstractButton *ButtonWithText(QWidget *dialog, const QString &text) {
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        if (button->text() == text) return button;
    return nullptr;
}
}  // namespace

// The act holds seen by reference, so seen must outlive it. Button texts are appended, so a reused
// BoxSeen keeps the earlier ones.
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
    // The application's focus widget is in the active window, so activation must come first. A
    // failed assert leaves only this function, not the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QtWidget(control)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), QtWidget(control));
}

void KeyToFocus(int key, Qt::KeyboardModifiers modifiers) {
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, static_cast<Qt::Key>(key), modifiers);
}
