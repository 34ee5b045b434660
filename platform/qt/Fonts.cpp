// The font the forms are designed in, resolved to an installed Japanese face.
#include <QFont>
#include <QStringList>

#include "qt/QtBridge.h"

namespace {

const char *const kDesignFont = "ＭＳ Ｐゴシック";

void InstallFontSubstitutes() {
    static bool done = false;
    if (done) return;
    done = true;
    // fontconfig does not know the design font; these Japanese gothic
    // faces stand in for it, the first installed one winning.
    QFont::insertSubstitutions(kDesignFont, {"IPAPGothic", "IPAGothic", "VL PGothic", "TakaoPGothic",
                                             "Noto Sans CJK JP", "Droid Sans Fallback"});
}

}  // namespace

namespace vclqt {

QFont FormFont() {
    InstallFontSubstitutes();
    QFont font(kDesignFont);
    font.setPixelSize(12);
    return font;
}

QFont FontNamed(const std::string &name) {
    return name == kDesignFont ? FormFont() : QFont(Q(name));
}

}  // namespace vclqt
