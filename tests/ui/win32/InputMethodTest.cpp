// The colour boxes take digits typed with the input method on: they have no
// input context, so the keys reach them as characters, never as a
// composition waiting to be converted.
#include "win32/Win32Access.h"
// The layer's headers before <windows.h>, which Win32Access.h includes.
#include <gtest/gtest.h>
#include <imm.h>

#include "FormsTest.h"

namespace {

bool HasInputContext(const TControl *control) {
    HWND window = WindowOf(control);
    HIMC context = ImmGetContext(window);
    if (context) ImmReleaseContext(window, context);
    return context != nullptr;
}

class InputMethod : public FormsTest {};

TEST_F(InputMethod, TheColourBoxesHaveNoInputContextAndOtherEditBoxesKeepTheirs) {
    for (TEdit *edit : {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7})
        EXPECT_FALSE(HasInputContext(edit)) << edit->Name();
    TEdit other(form);
    EXPECT_TRUE(HasInputContext(&other)) << "an edit box has the thread's context";
    other.SetImeMode(imClose);
    EXPECT_FALSE(HasInputContext(&other));
    other.SetImeMode(imDontCare);
    EXPECT_TRUE(HasInputContext(&other));
}

}  // namespace
