// The answers every toolkit's driver gives the same way.
#include <gtest/gtest.h>

#include "FormDriver.h"

namespace driver {

// Gives rectangles a readable form in test failures and builds the ready-made acts that
// ModalAnswers calls.
void PrintTo(const Rect &rect, std::ostream *out) {
    *out << "(" << rect.left << ", " << rect.top << ") " << rect.width << " x " << rect.height;
}

// seen is held by reference and must outlive the act. Everything is read before the click, which
// may close the dialog.
ModalAnswers::Act Record(DialogSeen &seen, const std::string &clickButton) {
    return [&seen, clickButton](Dialog &dialog) {
        seen.seen = true;
        seen.caption = dialog.Caption();
        seen.text = dialog.Text();
        seen.buttons = dialog.Buttons();
        seen.defaultButton = dialog.DefaultButton();
        if (!dialog.ClickButton(clickButton)) ADD_FAILURE() << "no button " << clickButton;
    };
}

ModalAnswers::Act Press(const std::string &buttonCaption) {
    return [buttonCaption](Dialog &dialog) {
        if (!dialog.ClickButton(buttonCaption)) ADD_FAILURE() << "no button " << buttonCaption;
    };
}

}  // namespace driver
