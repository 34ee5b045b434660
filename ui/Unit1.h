// The main window: the colour boxes, the file list and the batch run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KChangeList.h"
#include "KOutcome.h"
#include "KRgb.h"
#include "shell/ShellApi.h"
#include "vcl/Vcl.h"

// What the window asks of the engine for each file of a batch run, on the
// worker thread: the engine's own swap, unless the window is given another.
class TSwapEngine {
public:
    virtual ~TSwapEngine() = default;
    virtual KOutcome SwapFile(const std::string &path, const KColourRule &rule, KSwapMode mode) const;
};

class TForm1 : public TForm {
public:  // components
    TProgressBar *ProgressBar1;
    TButton *Button_run;
    TListBox *ListBox1;
    TButton *Button_can;
    TMainMenu *MainMenu1;
    TMenuItem *File1;
    TMenuItem *Help1;
    TMenuItem *About1;
    TMenuItem *N1;
    TMenuItem *Close1;
    TMenuItem *Edit1;
    TMenuItem *Menu_run;
    TOpenPictureDialog *OpenPictureDialog1;
    TButton *Button_cls;
    TMenuItem *Menu_cls;
    TEdit *Edit2;
    TEdit *Edit3;
    TEdit *Edit4;
    TEdit *Edit5;
    TEdit *Edit6;
    TEdit *Edit7;
    TLabel *Label1;
    TLabel *Label2;
    TLabel *Label3;
    TLabel *Label4;
    TLabel *Label5;
    TMenuItem *N2;
    TMenuItem *Menu_keep;  // keep each file in its own format
    TMenuItem *N3;
    TMenuItem *Menu_map;       // a map file's changes for the runs that follow
    TMenuItem *Menu_palettes;  // a palette pair's
    TMenuItem *Menu_swap;      // back to the two colours of the boxes
    TOpenDialog *OpenDialog_map;
    TOpenDialog *OpenDialog_palette;
    // The change list in use: what it is, its files, how many changes.
    TLabel *Label_list;
    TLabel *Label_listFrom;
    TLabel *Label_listTo;
    TLabel *Label_listCount;

    void FormCreate(TObject *Sender);
    void Button_runClick(TObject *Sender);
    void ListBox1KeyDown(TObject *Sender, WORD &Key, TShiftState Shift);
    void Button_canClick(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void Close1Click(TObject *Sender);
    void About1Click(TObject *Sender);
    void N1Click(TObject *Sender);
    void ListBox1DblClick(TObject *Sender);
    void Menu_runClick(TObject *Sender);
    void Button_clsClick(TObject *Sender);
    void Menu_clsClick(TObject *Sender);
    void FormKeyPress(TObject *Sender, char &Key);
    void Menu_mapClick(TObject *Sender);
    void Menu_palettesClick(TObject *Sender);
    void Menu_swapClick(TObject *Sender);

private:
    bool FCancel = false;          // asks a batch run to stop after the current file
    bool FFileInProgress = false;  // the engine is at work on a file
    bool FCloseAfterFile = false;  // closing waits for the file in progress
    const TSwapEngine *FEngine;
    void SetRunning(bool running);

    // While it holds a list, runs apply it instead of the boxes' swap.
    std::optional<kchanges::ChangeList> FChanges;
    void UseChanges(kchanges::ChangeList changes, const std::string &heading, const std::string &from,
                    const std::string &to);

    // One item of ListBox1, at the same index: the file behind its path,
    // noted when it came in, since the name may lead elsewhere or nowhere
    // later on.
    struct TListed {
        std::string path;
        std::string key;    // KFileKey
        uint64_t id = 0;    // stays the entry's while drops move it about
        bool done = false;  // taken by the run under way
    };
    std::vector<TListed> FListed;
    uint64_t FLastId = 0;
    std::string FPathInProgress;
    bool AddFile(const std::string &path);
    void AddPath(const std::string &path);
    void ClearFiles();
    void KeepListedInStep();

public:
    explicit TForm1(TComponent *Owner);
    // The engine of the next runs; nullptr for the engine's own. Not while a
    // run is under way.
    void UseEngine(const TSwapEngine *engine);
    void Dispatch(TMessage &Message) override;
    virtual void WMDropFiles(TMessage &Message);
};

extern TForm1 *Form1;
