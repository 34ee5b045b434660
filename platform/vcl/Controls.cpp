// The controls' bookkeeping that every back end shares: messages, tab
// order, anchors' margins and a button's modal result.
#include "vcl/Controls.h"

#include <algorithm>

#include "vcl/Forms.h"
#include "vcl/Guarded.h"

// ---- TControl

void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    // Margins come from the geometry at this moment, so bounds should be set first. With a client
    // width of 400, Left 300 and Width 80, the right margin is 20.
    if (parent_) {
        rightMargin_ = parent_->ClientWidth() - (Left() + Width());
        bottomMargin_ = parent_->ClientHeight() - (Top() + Height());
    }
}

void TControl::SetTabOrder(int order) {
    tabOrder_ = order;
    if (parent_) parent_->UpdateTabChain();
}

intptr_t TControl::Perform(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    Dispatch(message);
    // Dispatch has run to its end by now; Result stays 0 unless an override sets it.
    return message.Result;
}

void TControl::Dispatch(TMessage &) {}

// ---- TWinControl

void TWinControl::InsertControl(TControl *control) {
    controls_.push_back(control);
    UpdateTabChain();
}

void TWinControl::RemoveControl(TControl *control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

std::vector<TControl *> TWinControl::TabOrderList() const {
    std::vector<TControl *> ordered;
    for (TControl *c : controls_)
        if (c->TabOrder() >= 0) ordered.push_back(c);
    // The stable sort keeps insertion order among ties: A, B, C, D with orders 2, 0, -1, 0 come
    // out as B, D, A.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TControl *a, TControl *b) { return a->TabOrder() < b->TabOrder(); });
    return ordered;
}

// ---- TButton

void TButton::Click() {
    // Climbs owners, not parents, to the nearest form.
    TComponent *owner = Owner();
    while (owner && !dynamic_cast<TForm *>(owner)) owner = owner->Owner();
    // The modal result is set before OnClick runs, so the handler can still change it.
    if (auto *form = dynamic_cast<TForm *>(owner); form && modalResult_ != mrNone)
        form->SetModalResult(modalResult_);
    if (OnClick) vcl::CallGuarded([this] { OnClick(this); });
}
