// Inside the Qt back end only: how Qt widgets and the components meet.
#pragma once

#include <QCollator>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/QtAccess.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "vcl/Guarded.h"
#include "vcl/Menus.h"

class QAction;
class QEventLoop;
class QFont;
class QMenu;
class QMenuBar;
class QObject;
class QWidget;

struct TControl::Native {
    QWidget *widget;             // nullptr once Qt has deleted it
    QWidget *client;             // where children go: the widget itself or inside it
    QObject *filter = nullptr;   // the input filter; lives on widget and dies with it
    QObject *anchors = nullptr;  // containers: lives on client
};

struct TListBox::Native {
    QCollator collator;
};

struct TIcon::Native {
    QIcon icon;
};

struct TForm::Native {
    QEventLoop *modalLoop = nullptr;
};

struct TMenuItem::Native {
    QAction *action;
    QMenu *menu = nullptr;
};

struct TMainMenu::Native {
    QMenuBar *bar;
};

struct TApplication::Native {
    // Qt gets a copy of the arguments of its own to strip.
    std::vector<std::string> argStore;
    std::vector<char *> argv;
    int argc = 0;
    bool ownsQt = false;
};

// The back end's way to what the components keep private.
struct VclBackend {
    static std::unique_ptr<TControl::Native> NewNative(QWidget *widget, QWidget *client = nullptr) {
        auto native = std::make_unique<TControl::Native>();
        native->widget = widget;
        native->client = client ? client : widget;
        return native;
    }
    static TControl::Native *NativeOf(const TControl *control) { return control->native_.get(); }
    static const QCollator &CollatorOf(const TListBox *box) { return box->native_->collator; }
    static const QIcon &IconOf(const TIcon &icon) { return icon.native_->icon; }
    static QAction *ActionOf(const TMenuItem *item) { return item->native_->action; }
    static QMenuBar *BarOf(const TMainMenu *menu) { return menu->native_->bar; }
    static bool CloseQuery(TForm *form) { return form->CloseQuery(); }
    static void ApplyAnchors(TWinControl *control) { control->ApplyAnchors(); }
    static void Triggered(TMenuItem *item);
    // The margins an anchored control keeps to its parent's far edges.
    static int RightMargin(const TControl *control) { return control->rightMargin_; }
    static int BottomMargin(const TControl *control) { return control->bottomMargin_; }
};

namespace vclqt {

using vcl::CallGuarded;

// The forms' strings are UTF-8.
inline QString Q(const std::string &text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString &text) {
    return text.toStdString();
}

// The control a widget stands for, or nullptr.
TControl *ControlOf(const QWidget *widget);
QWidget *WidgetOf(HWND handle);

// The font the forms are designed in, with the Japanese substitutes made
// known to Qt.
QFont FormFont();
// A font family by name; the design font resolves to its substitutes.
QFont FontNamed(const std::string &name);

// While keep holds, the window is never maximised: a maximise from the
// title bar, the window manager or a program is taken back at once, to the
// normal size. The user can still resize it by its frame.
void KeepUnmaximised(QWidget *window, bool keep = true);

// Platform virtual-key code and shift state of a Qt key event; 0 for keys
// the forms have no code for.
WORD VirtualKey(int qtKey);
TShiftState ShiftState(int qtModifiers);
// Qt key combination for a shortcut; 0 for none.
int QtKeyOfShortCut(TShortCut shortcut);

}  // namespace vclqt
