// The Qt objects behind the components, for tests that look at what only
// Qt shows (key sequences, window flags, real widgets).
#pragma once

class QAction;
class QMenuBar;
class QWidget;
class TControl;
class TMainMenu;
class TMenuItem;
class TWinControl;

// The widget standing for a control; nullptr once Qt has deleted it.
QWidget *QtWidget(const TControl *control);
// The widget a container places its children in: its client area.
QWidget *QtClientWidget(const TWinControl *control);
QAction *QtAction(const TMenuItem *item);
QMenuBar *QtMenuBar(const TMainMenu *menu);
// The control a widget stands for, or nullptr.
TControl *QtControl(const QWidget *widget);
