// What a form does the same way on every back end: closing, the modal
// result, and OnCreate.
#include "vcl/Forms.h"

#include "vcl/Guarded.h"

bool TForm::CloseQuery() {
    TCloseAction action = caHide;
    if (OnClose) vcl::CallGuarded([&] { OnClose(this, action); });
    if (action == caNone) return false;
    if (EndModal() && modalResult_ == mrNone) modalResult_ = mrCancel;
    if (Application && Application->MainForm() == this) Application->Terminate();
    return true;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone) EndModal();
}

void TForm::AfterConstruction() {
    if (OnCreate) vcl::CallGuarded([this] { OnCreate(this); });
}
