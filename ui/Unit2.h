// The version dialog.
#pragma once

#include "vcl/Vcl.h"

// A fixed set of controls, all created by the constructor with the form as owner, which frees
// them.
class TAboutBox : public TForm {
public:  // components
    TPanel *Panel1;
    TImage *ProgramIcon;
    TLabel *ProductName;
    TLabel *Version;
    TLabel *Copyright;
    TButton *OKButton;
    TLabel *Label1;
    TLabel *Label2;

    explicit TAboutBox(TComponent *Owner);
};

extern TAboutBox *AboutBox;
