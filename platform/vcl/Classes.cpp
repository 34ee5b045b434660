#include "vcl/Classes.h"

#include <algorithm>
#include <stdexcept>

TComponent::TComponent(TComponent *owner) : owner_(owner) {
    if (owner_) owner_->components_.emplace_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) {
        // Only reached when a component is deleted before its owner.
        auto &siblings = owner_->components_;
        auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto &c) { return c.get() == this; });
        if (it != siblings.end()) {
            it->release();
            siblings.erase(it);
        }
    }
}

void TComponent::DestroyComponents() {
    // Last created first, and each unlinked before it is deleted so that its
    // destructor does not search for itself here.
    while (!components_.empty()) {
        TComponent *child = components_.back().release();
        components_.pop_back();
        child->owner_ = nullptr;
        delete child;
    }
}

int TStringList::Add(const std::string &text) {
    items_.push_back(text);
    return Count() - 1;
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("TStringList::Delete");
    items_.erase(items_.begin() + index);
}
