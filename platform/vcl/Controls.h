// Visual components: the common control base, containers, and the standard
// controls the forms place on themselves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"

class TWinControl;
// Each back end's access to what the classes keep private.
struct VclBackend;

// An opaque window handle, as the shell calls take it.
using HWND = struct HWND__ *;

enum : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class TControl : public TComponent {
public:
    ~TControl() override;

    void SetName(const std::string &name) override;
    TWinControl *Parent() const { return parent_; }
    void SetParent(TWinControl *parent);

    // Forms and labels refine how a size is taken.
    virtual void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // Shown and enabled, with every container above it.
    bool CanFocus() const;
    void SetFocus();

    // Sides of the parent this control keeps its distance to when the parent
    // is resized.
    void SetAnchors(TAnchors anchors);
    TAnchors Anchors() const { return anchors_; }
    // Position among the parent's controls when tabbing; -1 for none.
    void SetTabOrder(int order);
    int TabOrder() const { return tabOrder_; }

    // Sends a message straight to Dispatch.
    intptr_t Perform(unsigned msg, uintptr_t wParam, intptr_t lParam);
    // Messages the layer does not route itself; the default ignores them.
    virtual void Dispatch(TMessage &Message);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TKeyEvent OnKeyDown;

protected:
    // The toolkit's side of a control (its window, whatever the back end
    // keeps with it), defined by each back end; every constructor of a
    // control makes one.
    struct Native;
    TControl(TComponent *owner, std::unique_ptr<Native> native);

private:
    friend class TWinControl;
    friend struct VclBackend;
    std::unique_ptr<Native> native_;
    TWinControl *parent_ = nullptr;
    TAnchors anchors_ = akLeft | akTop;
    int tabOrder_ = -1;
    bool visible_ = true;
    int rightMargin_ = 0;   // distance to the parent's right edge, for akRight
    int bottomMargin_ = 0;  // distance to the parent's bottom edge, for akBottom
};

// A control that holds other controls.
class TWinControl : public TControl {
public:
    ~TWinControl() override;
    HWND Handle() const;
    int ClientWidth() const;
    int ClientHeight() const;

    // The controls on it in tab order; those without a tab order left out.
    std::vector<TControl *> TabOrderList() const;

protected:
    // The native side says where children go: the window itself or a client
    // area inside it.
    TWinControl(TComponent *owner, std::unique_ptr<Native> native);

private:
    friend class TControl;
    friend struct VclBackend;
    void InsertControl(TControl *control);
    void RemoveControl(TControl *control);
    // Back end: the toolkit's tab chain follows TabOrderList.
    void UpdateTabChain();
    // Back end: moves the anchored controls after the client area resized.
    void ApplyAnchors();

    std::vector<TControl *> controls_;
};

// A label keeps its designed size unless its caption needs more width, as
// it can when the design font is substituted.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent *owner);
    std::string Caption() const;
    void SetCaption(const std::string &caption);
    void SetBounds(int left, int top, int width, int height) override;

private:
    void FitCaption();
};

// Whether an edit box takes the input method's composition.
enum TImeMode {
    imDontCare,  // as the system has it
    imClose,     // none: typed keys reach the box as they are, whatever the input method's state
};

class TEdit : public TControl {
public:
    explicit TEdit(TComponent *owner);
    std::string Text() const;
    void SetText(const std::string &text);
    void SetImeMode(TImeMode mode);
    TImeMode ImeMode() const { return imeMode_; }

private:
    TImeMode imeMode_ = imDontCare;
};

class TButton : public TControl {
public:
    explicit TButton(TComponent *owner);
    std::string Caption() const;
    void SetCaption(const std::string &caption);
    // Enter clicks the default button of a form.
    void SetDefault(bool isDefault);
    bool Default() const;
    // When not mrNone, a click sets it as the form's modal result.
    void SetModalResult(int result) { modalResult_ = result; }
    int ModalResult() const { return modalResult_; }
    void Click();

private:
    int modalResult_ = mrNone;
};

class TListBox : public TControl {
public:
    explicit TListBox(TComponent *owner);
    ~TListBox() override;
    TStrings *Items() const { return items_.get(); }
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);
    int SelCount() const;
    void Clear() { items_->Clear(); }
    // Sorted lists keep their items in case-insensitive order under the
    // locale; a new item goes after those it ties with.
    void SetSorted(bool sorted);
    bool Sorted() const { return sorted_; }
    void SetMultiSelect(bool multiSelect);  // extended selection: Shift and Ctrl with the mouse
    void SetItemHeight(int height);

private:
    friend struct VclBackend;
    // What the back end keeps for the list beside the control's native side
    // (its collation, for one).
    struct Native;
    std::unique_ptr<Native> native_;
    std::unique_ptr<TStrings> items_;  // the rows as the toolkit holds them
    bool sorted_ = false;
};

class TProgressBar : public TControl {
public:
    explicit TProgressBar(TComponent *owner);
    void SetMin(int value);
    void SetMax(int value);
    int Min() const;
    int Max() const;
    void SetPosition(int value);
    int Position() const;
};

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent *owner);
    void SetBevelInner(TBevelCut cut);
    void SetBevelOuter(TBevelCut cut);
};

// A picture; the forms only ever show an icon in one.
class TIcon {
public:
    TIcon();
    ~TIcon();
    TIcon(const TIcon &other);
    TIcon &operator=(const TIcon &other);
    // Loads a picture file, or a resource path starting with ":".
    bool LoadFromFile(const std::string &path);
    bool Empty() const;

private:
    friend struct VclBackend;
    struct Native;
    std::unique_ptr<Native> native_;
};

class TImage : public TControl {
public:
    explicit TImage(TComponent *owner);
    // An icon is drawn at its own 32 x 32 size at the top-left corner,
    // whatever the stretch setting.
    void SetPicture(const TIcon &icon);
    void SetStretch(bool stretch) { stretch_ = stretch; }
    bool Stretch() const { return stretch_; }

private:
    bool stretch_ = false;
};
