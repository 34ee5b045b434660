/*
 * Builds the version dialog entirely in code: the constructor sets up the form, then a panel
 * holding the icon and text labels, and last the OK button. There are no event handlers, since the
 * button's modal result ends the dialog.
 */
#include "Unit2.h"

#include "TavelinVersion.h"

TAboutBox *AboutBox = nullptr;

TAboutBox::TAboutBox(TComponent *Owner) : TForm(Owner) {
    SetName("AboutBox");
    SetCaption("ﾊﾞｰｼﾞｮﾝ情報");
    SetFont("ＭＳ Ｐゴシック", -12);
    // The zero width and height are placeholders: the client size set next decides the real size,
    // and poScreenCenter overrides the 200, 108 position.
    SetBounds(200, 108, 0, 0);
    SetClientSize(299, 213);
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);

    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetBounds(8, 8, 281, 161);
    Panel1->SetBevelInner(bvRaised);
    Panel1->SetBevelOuter(bvLowered);
    Panel1->SetTabOrder(0);

    ProgramIcon = new TImage(this);
    ProgramIcon->SetName("ProgramIcon");
    // With Panel1 as parent, these bounds count from the panel's corner, not the form's.
    ProgramIcon->SetParent(Panel1);
    ProgramIcon->SetBounds(8, 8, 65, 57);
    ProgramIcon->SetStretch(true);
    ProgramIcon->SetPicture(Application->Icon());

    ProductName = new TLabel(this);
    ProductName->SetName("ProductName");
    ProductName->SetParent(Panel1);
    ProductName->SetBounds(88, 16, 74, 12);
    ProductName->SetCaption("Tavelin");

    Version = new TLabel(this);
    Version->SetName("Version");
    Version->SetParent(Panel1);
    Version->SetBounds(88, 40, 63, 12);
    // Adjacent literals join at compile time, so TAVELIN_VERSION must be a string literal macro;
    // "1.2" would give "Version 1.2".
    Version->SetCaption("Version " TAVELIN_VERSION);

    Copyright = new TLabel(this);
    Copyright->SetName("Copyright");
    Copyright->SetParent(Panel1);
    Copyright->SetBounds(31, 81, 81, 12);
    Copyright->SetCaption("Copyright (C) Tavelin developers");

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(Panel1);
    Label1->SetBounds(29, 103, 102, 12);
    Label1->SetCaption(TAVELIN_HELP_NOTE);

    Label2 = new TLabel(this);
    Label2->SetName("Label2");
    Label2->SetParent(Panel1);
    Label2->SetBounds(28, 118, 213, 12);
    Label2->SetCaption("MIT ライセンスで配布しています");

    OKButton = new TButton(this);
    OKButton->SetName("OKButton");
    // The panel ends at 8 + 161 = 169, leaving 11 pixels above the button.
    OKButton->SetBounds(111, 180, 75, 25);
    OKButton->SetCaption("OK");
    OKButton->SetDefault(true);
    OKButton->SetModalResult(mrOk);
    OKButton->SetTabOrder(1);
}
