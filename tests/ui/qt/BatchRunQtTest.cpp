// The order in which a run changes its controls, as Qt reports each change.
#include <QAction>
#include <QEvent>
#include <QWidget>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Logs enable, disable, show and hide changes as short strings and compares them with a fixed
// sequence. The recorder attaches to the form before the run starts; a snapshot taken partway
// gives the entering half, and the whole log, read after the click returns, must be that half
// followed by the leaving one.
class BatchRunQt : public FormsTest {};

// Every change of the running state's controls, in the order made.
class StateChanges : public QObject {
public:
    explicit StateChanges(TForm1 *form) {
        for (TControl *c : std::initializer_list<TControl *>{
                 form->Button_run, form->Button_can, form->ProgressBar1, form->ListBox1, form->Button_cls})
            QtWidget(c)->installEventFilter(this);
        for (TMenuItem *menu : {form->File1, form->Edit1, form->Help1}) {
            QAction *action = QtAction(menu);
            // A QAction is not a widget and gets no such events, so its signal is used; it carries
            // no detail, hence the state is read here.
            connect(action, &QAction::changed, this, [this, action] {
                seen.push_back(action->objectName().toStdString() + (action->isEnabled() ? " on" : " off"));
            });
        }
    }
    std::vector<std::string> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const std::string name = watched->objectName().toStdString();
        // The cast holds because the filter is installed on widgets only.
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::EnabledChange)
            seen.push_back(name + (widget->isEnabled() ? " on" : " off"));
        else if (event->type() == QEvent::ShowToParent)
            seen.push_back(name + " shown");
        else if (event->type() == QEvent::HideToParent)
            seen.push_back(name + " hidden");
        // False passes the event on, so recording does not alter the run.
        return false;
    }
};

TEST_F(BatchRunQt, EntersAndLeavesTheRunningStateEachInItsOwnOrder) {
    testfiles::TempDir dir;
    testfiles::BmpBuilder bmp;
    bmp.rows = {testfiles::Row24({0x0A141E})};
    testfiles::WriteAll(dir / "a.bmp", bmp.Build());
    form->ListBox1->Items()->Add(dir / "a.bmp");
    std::vector<std::string> entering;
    StateChanges changes(form);
    // Queued before the click, since by the time the click returns the log must already hold the
    // leaving changes too.
    driver::Soon([&] { entering = changes.seen; });
    driver::Click(form->Button_run);
    const std::vector<std::string> enter = {
        "File1 off",        "Edit1 off",     "Help1 off",         "ListBox1 off",   "Button_cls off",
        "Button_can shown", "Button_can on", "Button_run hidden", "Button_run off", "ProgressBar1 shown"};
    const std::vector<std::string> leave = {
        "ProgressBar1 hidden", "Button_run shown", "Button_run on", "Button_can hidden",
        "Button_can off",      "File1 on",         "Edit1 on",      "Help1 on",
        "ListBox1 on",         "Button_cls on"};
    EXPECT_EQ(entering, enter);
    std::vector<std::string> all = enter;
    all.insert(all.end(), leave.begin(), leave.end());
    // Comparing whole vectors also fails on an extra or repeated change.
    EXPECT_EQ(changes.seen, all);
}

}  // namespace
