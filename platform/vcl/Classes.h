// The small core the forms are written against: components owned by their
// form, events as plain functions, string lists, messages, key codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

// A component belongs to its owner, which deletes it with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *owner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    const std::string &Name() const { return name_; }
    virtual void SetName(const std::string &name) { name_ = name; }
    TComponent *Owner() const { return owner_; }

protected:
    // Owned components are destroyed before whatever the owner's destructor
    // frees after this call.
    void DestroyComponents();

private:
    TComponent *owner_;
    std::string name_;
    std::vector<std::unique_ptr<TComponent>> components_;
};

// Modifier keys held with a key press.
using TShiftState = unsigned;
enum : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };

// Virtual-key codes as the forms use them.
using WORD = uint16_t;
enum : WORD {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_F1 = 112,
    VK_F3 = 114,
    VK_F12 = 123,
};

// A shortcut: key code plus modifier bits.
using TShortCut = uint16_t;
enum : TShortCut { scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000 };

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TKeyEvent = std::function<void(TObject *Sender, WORD &Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject *Sender, char &Key)>;

// Binds a form's handler to an event: Button1->OnClick = Handler(this, &TForm1::Button1Click).
template <class Form, class... Args>
auto Handler(Form *form, void (Form::*method)(Args...)) {
    return [form, method](Args... args) { (form->*method)(std::forward<Args>(args)...); };
}

// A message as the forms' Dispatch receives it.
struct TMessage {
    unsigned Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

// An ordered list of strings.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    // Returns the index the string went to.
    virtual int Add(const std::string &text) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
};

class TStringList : public TStrings {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Strings(int index) const override { return items_.at(index); }
    int Add(const std::string &text) override;
    void Delete(int index) override;
    void Clear() override { items_.clear(); }

private:
    std::vector<std::string> items_;
};
