#include "Unit1.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KFormatList.h"
#include "KPaths.h"
#include "KRgb.h"
#include "Unit2.h"

TForm1 *Form1 = nullptr;

namespace {

const TSwapEngine realEngine{};

// The open dialog's choices: one for each format the engine reads, then all
// files.
std::string PictureFilter() {
    std::string filter;
    for (const KFormatNames *names : KFormatList()) {
        std::string patterns;
        for (const std::string &extension : names->extensions)
            patterns += (patterns.empty() ? "*." : ";*.") + extension;
        filter += std::string(names->dialogLabel) + " (" + patterns + ")|" + patterns + "|";
    }
    return filter + "すべてのﾌｧｲﾙ  (*)|*";
}

// A file's name, cut to room characters, which is what the change list's
// labels beside the boxes hold: a character outside ASCII takes about two.
std::string ShortName(const std::string &path, int room) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<size_t> starts;  // where each character begins
    std::vector<int> widths;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if ((byte & 0xC0) == 0x80) continue;
        starts.push_back(i);
        widths.push_back(byte < 0x80 ? 1 : 2);
    }
    int total = 0;
    for (int w : widths) total += w;
    if (total <= room) return name;
    int used = 2;  // the ellipsis
    size_t kept = 0;
    while (used + widths[kept] <= room) used += widths[kept++];
    return name.substr(0, starts[kept]) + "…";
}

constexpr int kNameRoom = 14;

// What became of one file, as the worker hands it over.
struct TFileOutcome {
    int result = 1;            // SwapColorsInFile's: 0 for success
    std::string reason;        // why it failed, in Japanese
    std::string keptCopy;      // where the complete result was kept, when it was
    bool keepWouldDo = false;  // refused as a 24-bit BMP, but keep mode would process it
};

// Refusals made before anything was written; after the others the file is
// no longer what it was. A cancelled load was not refused.
bool RefusedUntouched(KFailure failure) {
    return !KFailureWriteBegan(failure) && failure != kfCancelled;
}

// One file on the worker, in the mode the menu item chose.
TFileOutcome ProcessFile(const TSwapEngine &engine, const std::string &path, const KColourRule &rule,
                         KSwapMode mode) {
    TFileOutcome outcome;
    const KOutcome done = engine.SwapFile(path, rule, mode);
    outcome.result = done.Ok() ? 0 : 1;
    if (done.Ok()) return outcome;
    outcome.reason = done.TextJa();
    outcome.keptCopy = done.KeptCopy();
    // Whether keep mode would take the file is asked of keep mode's own dry
    // run, not guessed from the reason.
    if (mode == ksmDefault && RefusedUntouched(done.Reason()))
        outcome.keepWouldDo = KKeepModeVerdict(path.c_str(), rule).Ok();
    return outcome;
}

// The question for a file that failed: whether to go on, then why it failed,
// where the complete result was kept, and whether keep mode would take it.
std::string FailureQuestion(const std::string &path, const TFileOutcome &outcome) {
    std::string text = path + "の処理に失敗しました。処理を続けますか？";
    text += "\n\n理由: " + outcome.reason;
    if (!outcome.keptCopy.empty()) text += "\n処理後の画像は次の名前で残してあります:\n" + outcome.keptCopy;
    if (outcome.keepWouldDo)
        text += "\n編集メニューの「元の形式で保存」(Ctrl+K) をオンにすれば、元の形式のまま処理できます";
    return text;
}

// Larger pictures show only their size: their planes alone would take
// several hundred megabytes.
constexpr int64_t kPreviewPixelLimit = 200'000'000;

// The open dialog's preview: the file as the engine reads it, scaled down
// to the box by averaging, or why the engine refuses it. Gives up, with no
// picture, once cancel is raised.
TPreview PreviewOf(const std::string &path, int boxWidth, int boxHeight, const std::atomic<bool> &cancel) {
    TPreview preview;
    int32_t announcedWidth = 0, announcedHeight = 0;
    if (KPeek(path.c_str(), announcedWidth, announcedHeight).Ok() &&
        int64_t{announcedWidth} * announcedHeight > kPreviewPixelLimit) {
        preview.width = announcedWidth;
        preview.height = announcedHeight;
        preview.note = "大きすぎるためプレビューしません（2 億ピクセルまで）";
        return preview;
    }
    if (cancel) return {};
    KRgb image;
    // The load is the long part: it looks at cancel between blocks of rows.
    const KOutcome loaded = KLoad(image, path.c_str(), &cancel);
    if (!loaded.Ok()) {
        if (loaded.Reason() == kfCancelled) return {};
        preview.note = "処理できないファイルです: " + loaded.TextJa();
        return preview;
    }
    const int64_t w = image.width, h = image.height;
    preview.width = image.width;
    preview.height = image.height;
    const double scale = std::min({1.0, double(boxWidth) / double(w), double(boxHeight) / double(h)});
    const int64_t sw = std::max<int64_t>(1, static_cast<int64_t>(double(w) * scale));
    const int64_t sh = std::max<int64_t>(1, static_cast<int64_t>(double(h) * scale));
    preview.shownWidth = static_cast<int>(sw);
    preview.shownHeight = static_cast<int>(sh);
    preview.rgb.resize(size_t(sw * sh * 3));
    unsigned char **planes[3] = {image.red, image.green, image.blue};
    for (int64_t ty = 0; ty < sh; ++ty) {
        if (cancel) return {};
        const int64_t y0 = ty * h / sh, y1 = std::max(y0 + 1, (ty + 1) * h / sh);
        for (int64_t tx = 0; tx < sw; ++tx) {
            const int64_t x0 = tx * w / sw, x1 = std::max(x0 + 1, (tx + 1) * w / sw);
            const uint64_t n = uint64_t((y1 - y0) * (x1 - x0));
            // A picture with transparency is shown over a light checkerboard
            // of 8-pixel squares: each colour weighted by its opacity.
            uint64_t opacity = 255 * n;
            if (image.alpha) {
                opacity = 0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x) opacity += image.alpha[y][x];
            }
            const uint64_t board = (tx / 8 + ty / 8) % 2 ? 204 : 255;
            for (int c = 0; c < 3; ++c) {
                uint64_t sum = 0;
                for (int64_t y = y0; y < y1; ++y)
                    for (int64_t x = x0; x < x1; ++x)
                        sum += uint64_t(planes[c][y][x]) * (image.alpha ? image.alpha[y][x] : 255);
                sum += board * (255 * n - opacity);
                preview.rgb[size_t((ty * sw + tx) * 3 + c)] =
                    static_cast<unsigned char>((sum + 255 * n / 2) / (255 * n));
            }
        }
    }
    return preview;
}

}  // namespace

KOutcome TSwapEngine::SwapFile(const std::string &path, const KColourRule &rule, KSwapMode mode) const {
    return KSwapFile(path.c_str(), rule, mode);
}

void TForm1::UseEngine(const TSwapEngine *engine) {
    FEngine = engine ? engine : &realEngine;
}

TForm1::TForm1(TComponent *Owner) : TForm(Owner), FEngine(&realEngine) {
    SetName("Form1");
    SetCaption("Tavelin");
    SetBorderIcons(biSystemMenu | biMinimize);
    SetFont("ＭＳ Ｐゴシック", -12);
    SetKeyPreview(true);

    MainMenu1 = new TMainMenu(this);
    File1 = new TMenuItem(this);
    File1->SetName("File1");
    File1->SetCaption("ﾌｧｲﾙ(&F)");
    N1 = new TMenuItem(this);
    N1->SetName("N1");
    N1->SetCaption("ﾌｧｲﾙを開く");
    N1->SetShortCut(16463);  // Ctrl+O
    N1->OnClick = Handler(this, &TForm1::N1Click);
    Close1 = new TMenuItem(this);
    Close1->SetName("Close1");
    Close1->SetCaption("閉じる (ESC)");
    Close1->OnClick = Handler(this, &TForm1::Close1Click);
    Edit1 = new TMenuItem(this);
    Edit1->SetName("Edit1");
    Edit1->SetCaption("編集(&E)");
    Menu_run = new TMenuItem(this);
    Menu_run->SetName("Menu_run");
    Menu_run->SetCaption("実行");
    Menu_run->SetShortCut(114);  // F3
    Menu_run->OnClick = Handler(this, &TForm1::Menu_runClick);
    Menu_cls = new TMenuItem(this);
    Menu_cls->SetName("Menu_cls");
    Menu_cls->SetCaption("ﾘｽﾄｸﾘｱ");
    Menu_cls->SetShortCut(16430);  // Ctrl+Del
    Menu_cls->OnClick = Handler(this, &TForm1::Menu_clsClick);
    N2 = new TMenuItem(this);
    N2->SetName("N2");
    N2->SetCaption("-");
    // Unchecked at every start: the program keeps no settings.
    Menu_keep = new TMenuItem(this);
    Menu_keep->SetName("Menu_keep");
    Menu_keep->SetCaption("元の形式で保存");
    Menu_keep->SetShortCut(16459);  // Ctrl+K
    Menu_keep->SetAutoCheck(true);
    // Change lists, for the runs that follow; none at start, as the window
    // keeps no settings.
    N3 = new TMenuItem(this);
    N3->SetName("N3");
    N3->SetCaption("-");
    Menu_map = new TMenuItem(this);
    Menu_map->SetName("Menu_map");
    Menu_map->SetCaption("変更リストを読み込む…");
    Menu_map->SetShortCut(16460);  // Ctrl+L
    Menu_map->OnClick = Handler(this, &TForm1::Menu_mapClick);
    Menu_palettes = new TMenuItem(this);
    Menu_palettes->SetName("Menu_palettes");
    Menu_palettes->SetCaption("パレットで置き換え…");
    Menu_palettes->OnClick = Handler(this, &TForm1::Menu_palettesClick);
    Menu_swap = new TMenuItem(this);
    Menu_swap->SetName("Menu_swap");
    Menu_swap->SetCaption("2 色の入れ替えに戻す");
    Menu_swap->SetEnabled(false);
    Menu_swap->OnClick = Handler(this, &TForm1::Menu_swapClick);
    Help1 = new TMenuItem(this);
    Help1->SetName("Help1");
    Help1->SetCaption("ﾍﾙﾌﾟ(&H)");
    About1 = new TMenuItem(this);
    About1->SetName("About1");
    About1->SetCaption("ﾊﾞｰｼﾞｮﾝ情報 (&A)");
    About1->OnClick = Handler(this, &TForm1::About1Click);
    File1->Add(N1);
    File1->Add(Close1);
    Edit1->Add(Menu_run);
    Edit1->Add(Menu_cls);
    Edit1->Add(N3);
    Edit1->Add(Menu_map);
    Edit1->Add(Menu_palettes);
    Edit1->Add(Menu_swap);
    Edit1->Add(N2);
    Edit1->Add(Menu_keep);
    Help1->Add(About1);
    MainMenu1->Add(File1);
    MainMenu1->Add(Edit1);
    MainMenu1->Add(Help1);
    SetMenu(MainMenu1);
    SetBounds(188, 147, 338, 289);
    // Smaller, the list and the buttons would leave the window.
    SetConstraints(338, 289);

    Label3 = new TLabel(this);
    Label3->SetName("Label3");
    Label3->SetBounds(104, 32, 20, 12);
    Label3->SetCaption("Red");
    Label4 = new TLabel(this);
    Label4->SetName("Label4");
    Label4->SetBounds(149, 32, 30, 12);
    Label4->SetCaption("Green");
    Label5 = new TLabel(this);
    Label5->SetName("Label5");
    Label5->SetBounds(195, 32, 23, 12);
    Label5->SetCaption("Blue");
    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetBounds(48, 56, 31, 12);
    Label1->SetCaption("color1");
    Label2 = new TLabel(this);
    Label2->SetName("Label2");
    Label2->SetBounds(48, 72, 31, 12);
    Label2->SetCaption("color2");

    // Colour 1 on the upper row, colour 2 below; red, green, blue.
    TEdit **edits[] = {&Edit2, &Edit3, &Edit4, &Edit5, &Edit6, &Edit7};
    const char *names[] = {"Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7"};
    for (int i = 0; i < 6; ++i) {
        TEdit *edit = *edits[i] = new TEdit(this);
        edit->SetName(names[i]);
        edit->SetBounds(96 + 48 * (i % 3), i < 3 ? 48 : 72, 41, 20);
        edit->SetTabOrder(5 + i);
        // Digits only: typed with the input method on, they would wait in
        // its composition instead of reaching the box.
        edit->SetImeMode(imClose);
    }

    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->SetName("ProgressBar1");
    ProgressBar1->SetBounds(8, 4, 145, 15);
    ProgressBar1->SetMin(0);
    ProgressBar1->SetMax(100);
    ProgressBar1->SetTabOrder(1);
    ProgressBar1->SetVisible(false);

    Button_run = new TButton(this);
    Button_run->SetName("Button_run");
    Button_run->SetBounds(159, 2, 75, 25);
    Button_run->SetCaption("実行  (F3) ");
    Button_run->SetTabOrder(2);
    Button_run->OnClick = Handler(this, &TForm1::Button_runClick);

    Button_can = new TButton(this);
    Button_can->SetName("Button_can");
    Button_can->SetBounds(159, 2, 75, 25);
    Button_can->SetCaption("キャンセル");
    Button_can->SetEnabled(false);
    Button_can->SetVisible(false);
    Button_can->SetTabOrder(3);
    Button_can->OnClick = Handler(this, &TForm1::Button_canClick);

    Button_cls = new TButton(this);
    Button_cls->SetName("Button_cls");
    Button_cls->SetBounds(242, 2, 75, 25);
    Button_cls->SetCaption("ﾌｧｲﾙｸﾘｱ");
    Button_cls->SetTabOrder(4);
    Button_cls->OnClick = Handler(this, &TForm1::Button_clsClick);

    ListBox1 = new TListBox(this);
    ListBox1->SetName("ListBox1");
    ListBox1->SetBounds(8, 96, 313, 137);
    ListBox1->SetAnchors(akLeft | akTop | akRight | akBottom);
    ListBox1->SetItemHeight(12);
    ListBox1->SetMultiSelect(true);
    ListBox1->SetSorted(true);
    ListBox1->SetTabOrder(0);
    ListBox1->OnDblClick = Handler(this, &TForm1::ListBox1DblClick);
    ListBox1->OnKeyDown = Handler(this, &TForm1::ListBox1KeyDown);

    OpenPictureDialog1 = new TOpenPictureDialog(this);
    OpenPictureDialog1->SetFilter(PictureFilter());
    OpenPictureDialog1->SetOptions(ofHideReadOnly | ofAllowMultiSelect);
    OpenPictureDialog1->SetPreviewDecoder(PreviewOf);

    OpenDialog_map = new TOpenDialog(this);
    OpenDialog_map->SetTitle("変更リストを開く");
    OpenDialog_map->SetFilter("変更リスト (*.txt;*.map)|*.txt;*.map|すべてのﾌｧｲﾙ  (*)|*");
    OpenDialog_map->SetOptions(ofHideReadOnly);
    OpenDialog_palette = new TOpenDialog(this);
    OpenDialog_palette->SetFilter(
        "パレット (*.gpl;*.pal;*.hex;*.act;*.txt)|*.gpl;*.pal;*.hex;*.act;*.txt|すべてのﾌｧｲﾙ  (*)|*");
    OpenDialog_palette->SetOptions(ofHideReadOnly);

    // Right of the boxes, below the clear button; shown while a list is in use.
    TLabel **lines[] = {&Label_list, &Label_listFrom, &Label_listTo, &Label_listCount};
    const char *lineNames[] = {"Label_list", "Label_listFrom", "Label_listTo", "Label_listCount"};
    for (int i = 0; i < 4; ++i) {
        TLabel *label = *lines[i] = new TLabel(this);
        label->SetName(lineNames[i]);
        label->SetBounds(244, 32 + 15 * i, 77, 14);  // room for an underscore
        label->SetVisible(false);
    }

    OnCreate = Handler(this, &TForm1::FormCreate);
    OnClose = Handler(this, &TForm1::FormClose);
    OnKeyPress = Handler(this, &TForm1::FormKeyPress);
}

void TForm1::Dispatch(TMessage &Message) {
    if (Message.Msg == WM_DROPFILES)
        WMDropFiles(Message);
    else
        TForm::Dispatch(Message);
}

void TForm1::FormKeyPress(TObject *, char &Key) {
    if (Key == 27) Close();
}

void TForm1::Close1Click(TObject *) {
    Close();
}

void TForm1::FormClose(TObject *, TCloseAction &Action) {
    FCancel = true;
    if (FFileInProgress) {
        // The window stays until the file in progress is written.
        FCloseAfterFile = true;
        Action = caNone;
    }
}

void TForm1::About1Click(TObject *) {
    AboutBox->ShowModal();
}

// ---- the file list

// Items put in the list by other means than the form (Items()->Add, Clear)
// get their key when the form next looks; an entry whose item is gone goes.
// Both keep the list's order, so one pass matches them up.
void TForm1::KeepListedInStep() {
    TStrings *items = ListBox1->Items();
    const int count = items->Count();
    bool inStep = count == static_cast<int>(FListed.size());
    for (int i = 0; inStep && i < count; ++i) inStep = items->Strings(i) == FListed[size_t(i)].path;
    if (inStep) return;
    std::vector<TListed> now;
    size_t from = 0;
    for (int i = 0; i < count; ++i) {
        const std::string path = items->Strings(i);
        size_t at = from;
        while (at < FListed.size() && FListed[at].path != path) ++at;
        if (at < FListed.size()) {
            now.push_back(std::move(FListed[at]));
            from = at + 1;
        } else {
            now.push_back(TListed{path, KFileKey(path), ++FLastId, false});
        }
    }
    FListed = std::move(now);
}

// Lists the file unless it is listed already, under this or any other name.
// The caller keeps FListed in step first, once for all the files it adds.
bool TForm1::AddFile(const std::string &path) {
    const std::string key = KFileKey(path);
    // The name itself too: another program may have saved a new file under
    // it since it was listed.
    for (const TListed &listed : FListed)
        if (listed.key == key || listed.path == path) return false;
    // Its replace may have put a new file under the name of the file in
    // progress already, one its entry learns of only afterwards.
    if (FFileInProgress && KFileKey(FPathInProgress) == key) return false;
    const int at = ListBox1->Items()->Add(path);
    FListed.insert(FListed.begin() + at, TListed{ListBox1->Items()->Strings(at), key, ++FLastId, false});
    return true;
}

// A folder brings the image files under it, as tavelin-swap -r walks it;
// what the walk cannot read or reach is no file to list.
void TForm1::AddPath(const std::string &path) {
    if (!kpaths::IsFolder(path)) {
        AddFile(path);
        return;
    }
    for (const kpaths::Walked &walked : kpaths::WalkFolder(path, KIsImageName))
        if (walked.kind == kpaths::Walked::file) AddFile(walked.path);
}

void TForm1::ClearFiles() {
    ListBox1->Clear();
    FListed.clear();
}

void TForm1::FormCreate(TObject *) {
    DragAcceptFiles(Handle(), TRUE);
    KeepListedInStep();
    // Patterns as tavelin-swap expands them where the shell leaves them to
    // the program; one that matches nothing has no file to list.
    std::vector<std::string> args;
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
    for (const kpaths::Operand &operand : kpaths::ExpandPatterns(args))
        if (!operand.matchedNothing) AddPath(operand.path);
}

void TForm1::WMDropFiles(TMessage &Message) {
    HDROP drop = reinterpret_cast<HDROP>(Message.WParam);
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    KeepListedInStep();
    for (UINT i = 0; i < count; ++i) {
        // Each path whole: a cut one could name another file, which the run
        // would overwrite.
        std::vector<char> path(DragQueryFileA(drop, i, nullptr, 0) + 1);
        DragQueryFileA(drop, i, path.data(), static_cast<UINT>(path.size()));
        AddPath(path.data());
    }
    DragFinish(drop);
    TForm::Dispatch(Message);
}

void TForm1::N1Click(TObject *) {
    if (!OpenPictureDialog1->Execute()) return;
    TStrings *files = OpenPictureDialog1->Files();
    KeepListedInStep();
    for (int i = 0; i < files->Count(); ++i) AddPath(files->Strings(i));
}

void TForm1::ListBox1KeyDown(TObject *Sender, WORD &Key, TShiftState) {
    if (Key == VK_DELETE) {
        KeepListedInStep();
        int i = 0;
        while (i < ListBox1->Items()->Count()) {
            if (ListBox1->Selected(i)) {
                ListBox1->Items()->Delete(i);
                FListed.erase(FListed.begin() + i);
            } else {
                ++i;
            }
        }
    }
    if (Key == VK_RETURN) ListBox1DblClick(Sender);
}

void TForm1::ListBox1DblClick(TObject *) {
    for (int i = 0; i < ListBox1->Items()->Count(); ++i) {
        if (!ListBox1->Selected(i)) continue;
        // No working folder: the opener starts in ours.
        ShellExecuteA(Handle(), "Open", ListBox1->Items()->Strings(i).c_str(), nullptr, nullptr, SW_SHOW);
    }
}

void TForm1::Button_clsClick(TObject *) {
    ClearFiles();
}

void TForm1::Menu_clsClick(TObject *) {
    ClearFiles();
}

// ---- the batch run

void TForm1::Button_runClick(TObject *) {
    TControl *focused = ActiveControl();  // has it back when the run ends
    FCancel = false;
    KeepListedInStep();
    for (TListed &listed : FListed) listed.done = false;

    SetRunning(true);
    ProgressBar1->SetMax(ListBox1->Items()->Count());
    ProgressBar1->SetPosition(0);

    // A change list leaves the boxes as they are: it is what runs.
    const std::optional<KColourRule> listed = FChanges ? std::optional(FChanges->rule) : std::nullopt;
    if (!listed)
        for (TEdit *edit : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7})
            if (edit->Text().empty()) edit->SetText("0");

    auto finish = [&] {
        FFileInProgress = false;
        SetRunning(false);
        if (focused && focused->CanFocus()) focused->SetFocus();
    };
    try {
        // By entry, not by position: drops go on during a run and move the
        // items about, and a second swap would undo the first. A file
        // dropped meanwhile comes in not done, wherever it sorts.
        // Only the form adds to the list meanwhile, keeping it in step.
        for (;;) {
            const auto next =
                std::find_if(FListed.begin(), FListed.end(), [](const TListed &l) { return !l.done; });
            if (next == FListed.end()) break;
            next->done = true;
            const uint64_t id = next->id;
            const std::string path = next->path;
            KColourRule rule;
            if (listed) {
                rule = *listed;
            } else {
                const int b2 = StrToInt(Edit7->Text());
                const int g2 = StrToInt(Edit6->Text());
                const int r2 = StrToInt(Edit5->Text());
                const int b1 = StrToInt(Edit4->Text());
                const int g1 = StrToInt(Edit3->Text());
                const int r1 = StrToInt(Edit2->Text());
                rule = KColourRule::Swap(r1, g1, b1, r2, g2, b2);
            }
            // The window goes on painting and taking input meanwhile.
            FPathInProgress = path;
            FFileInProgress = true;
            const KSwapMode mode = Menu_keep->Checked() ? ksmKeep : ksmDefault;
            const TFileOutcome outcome =
                Application->RunInWorker([&] { return ProcessFile(*FEngine, path, rule, mode); });
            FFileInProgress = false;
            // A replace leaves a new file under the name: the entry follows
            // it, so that the file dropped again is still known.
            for (TListed &listed : FListed)
                if (listed.id == id) listed.key = KFileKey(path);
            if (outcome.result != 0) {
                if (FCloseAfterFile) break;  // closing asks nothing more
                if (MessageDlg(FailureQuestion(path, outcome), mtConfirmation, mbYes | mbNo, 0) != mrYes)
                    break;
            } else {
                Application->ProcessMessages();
                ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
                if (FCancel) break;
            }
        }
    } catch (...) {
        // Idle again before the exception display shows the error.
        finish();
        FCloseAfterFile = false;
        throw;
    }
    finish();
    if (FCloseAfterFile) {
        FCloseAfterFile = false;
        Close();
    }
}

// The controls for a run or for idle. Entering and leaving each keep their
// own order of changes.
void TForm1::SetRunning(bool running) {
    const bool idle = !running;
    auto menus = [&] {
        for (TMenuItem *menu : {File1, Edit1, Help1}) menu->SetEnabled(idle);
    };
    auto listAndClear = [&] {
        ListBox1->SetEnabled(idle);
        Button_cls->SetEnabled(idle);
    };
    auto cancel = [&] {
        Button_can->SetVisible(running);
        Button_can->SetEnabled(running);
    };
    auto run = [&] {
        Button_run->SetVisible(idle);
        Button_run->SetEnabled(idle);
    };
    auto progress = [&] { ProgressBar1->SetVisible(running); };
    if (running) {
        menus();
        listAndClear();
        cancel();
        run();
        progress();
    } else {
        progress();
        run();
        cancel();
        menus();
        listAndClear();
    }
}

void TForm1::Menu_runClick(TObject *Sender) {
    Button_runClick(Sender);
}

void TForm1::Button_canClick(TObject *) {
    FCancel = true;
}

// ---- change lists

void TForm1::Menu_mapClick(TObject *) {
    if (!OpenDialog_map->Execute()) return;
    const std::string path = OpenDialog_map->FileName();
    kchanges::ChangeList changes;
    std::string error;
    if (!kchanges::LoadMap(path, KLanguage::japanese, changes, error)) {
        MessageDlg("変更リストを読み込めませんでした。\n\n" + error, mtError, mbOK, 0);
        return;
    }
    UseChanges(std::move(changes), "変更リスト", ShortName(path, kNameRoom), "");
}

// The palette whose colours are to change first, then the one they become.
void TForm1::Menu_palettesClick(TObject *) {
    OpenDialog_palette->SetTitle("元のパレットを開く");
    if (!OpenDialog_palette->Execute()) return;
    const std::string oldPath = OpenDialog_palette->FileName();
    OpenDialog_palette->SetTitle("置き換え後のパレットを開く");
    if (!OpenDialog_palette->Execute()) return;
    const std::string newPath = OpenDialog_palette->FileName();
    kchanges::ChangeList changes;
    std::string error;
    if (!kchanges::LoadPalettes(oldPath, newPath, KLanguage::japanese, changes, error)) {
        MessageDlg("パレットから変更リストを作れませんでした。\n\n" + error, mtError, mbOK, 0);
        return;
    }
    UseChanges(std::move(changes), "パレット", ShortName(oldPath, kNameRoom),
               "→ " + ShortName(newPath, kNameRoom - 3));
}

void TForm1::UseChanges(kchanges::ChangeList changes, const std::string &heading, const std::string &from,
                        const std::string &to) {
    Label_list->SetCaption(heading);
    Label_listFrom->SetCaption(from);
    Label_listTo->SetCaption(to);
    Label_listCount->SetCaption(std::to_string(changes.Size()) + " 件の変更");
    FChanges = std::move(changes);
    // A disabled box would keep the keys from the window.
    TControl *focused = ActiveControl();
    for (TEdit *edit : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7})
        if (focused == edit) ListBox1->SetFocus();
    for (TEdit *edit : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) edit->SetEnabled(false);
    for (TLabel *label : {Label_list, Label_listFrom, Label_listTo, Label_listCount})
        label->SetVisible(!label->Caption().empty());
    Menu_swap->SetEnabled(true);
}

void TForm1::Menu_swapClick(TObject *) {
    FChanges.reset();
    for (TLabel *label : {Label_list, Label_listFrom, Label_listTo, Label_listCount})
        label->SetVisible(false);
    for (TEdit *edit : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) edit->SetEnabled(true);
    Menu_swap->SetEnabled(false);
}
