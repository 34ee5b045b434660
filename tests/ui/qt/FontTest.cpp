// Every caption and dialog text is drawn from a font that has its
// characters, not as empty boxes.
#include <QAbstractButton>
#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QRawFont>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Collects caption texts from the two forms, their menu items and a fixed list of dialog strings,
// each with the font it is drawn in and a note of where it came from. Only when the vector is full
// does the test go over it, so one loop applies the same checks to widgets, menus and dialogs and
// a failure can name its source. Missing does the character check for that loop, on the raw font.
class Fonts : public FormsTest {};

// The characters the resolved font itself lacks, fallbacks not counted.
QString Missing(const QFont &font, const QString &text) {
    const QRawFont raw = QRawFont::fromFont(font);
    QString missing;
    // Walks code points rather than QChars, so a character outside the basic plane is looked up
    // whole and not as two surrogates. A plain space is not reported.
    for (char32_t c : text.toUcs4())
        if (c != u' ' && !raw.supportsCharacter(c)) missing += QString::fromUcs4(&c, 1);
    return missing;
}

TEST_F(Fonts, EveryCaptionAndDialogTextHasItsCharactersInTheResolvedFont) {
    struct Text {
        QString text;
        QFont font;
        QString where;
    };
    std::vector<Text> texts;
    for (TForm *f : std::initializer_list<TForm *>{form, AboutBox}) {
        // QFontInfo tells the size of the font that was matched, not of the one requested.
        EXPECT_EQ(QFontInfo(QtWidget(f)->font()).pixelSize(), 12);
        for (QLabel *label : QtWidget(f)->findChildren<QLabel *>())
            texts.push_back({label->text(), label->font(), label->objectName()});
        for (QAbstractButton *button : QtWidget(f)->findChildren<QAbstractButton *>())
            texts.push_back({button->text(), button->font(), button->objectName()});
        for (QMenu *menu : QtWidget(f)->findChildren<QMenu *>(QString(), Qt::FindChildrenRecursively)) {
            texts.push_back({menu->title(), menu->font(), "menu title"});
            for (QAction *action : menu->actions())
                texts.push_back({action->text(), menu->font(), action->objectName()});
        }
    }
    // Menus hang off the form's actions rather than its widget tree.
    for (TMenuItem *item :
         {form->File1, form->Edit1, form->Help1, form->N1, form->Close1, form->Menu_run, form->Menu_cls,
          form->About1, form->Menu_map, form->Menu_palettes, form->Menu_swap})
        texts.push_back({QString::fromStdString(item->Caption()), QtWidget(form)->font(),
                         QString::fromStdString(item->Name())});
    // A change list's lines beside the boxes, shown only while one is in use.
    for (const char *text : {"変更リスト", "パレット", "→ a_rather_…", "12 件の変更"})
        texts.push_back({QString::fromUtf8(text), QtWidget(form->Label_list)->font(), "change list"});
    // Dialogs take the application's font.
    for (const char *text :
         {"確認", "はい(&Y)", "いいえ(&N)", "/tmp/a.bmpの処理に失敗しました。処理を続けますか？",
          "'abc' は整数ではありません.", "ﾊﾞｰｼﾞｮﾝ情報", "ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp;*.dib)", "PNG (*.png)",
          "すべてのﾌｧｲﾙ  (*)", "キャンセル", "OK", "変更リストを開く", "元のパレットを開く",
          "置き換え後のパレットを開く", "変更リスト (*.txt;*.map)",
          "パレット (*.gpl;*.pal;*.hex;*.act;*.txt)", "エラー", "変更リストを読み込めませんでした。",
          "パレットから変更リストを作れませんでした。"})
        texts.push_back({QString::fromUtf8(text), QApplication::font(), "dialog"});

    ASSERT_GT(texts.size(), 30u);
    for (const Text &t : texts) {
        // Widgets without a caption are collected too, but have nothing to draw.
        if (t.text.isEmpty()) continue;
        // The family is the matched one, so a substitute font fails here even if it has all the
        // characters.
        const QString family = QFontInfo(t.font).family();
        EXPECT_TRUE(family.startsWith("IPA"))
            << t.where.toStdString() << " resolves to " << family.toStdString();
        EXPECT_EQ(Missing(t.font, t.text), QString())
            << t.where.toStdString() << ": " << t.text.toStdString();
    }
}

}  // namespace
