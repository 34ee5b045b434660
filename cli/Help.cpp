/*
 * Builds the program's help text in English or Japanese and gives the short code of a failure
 * reason. The long paragraphs are fixed strings, one set for each language, while the lists of
 * extensions and reasons are put together on each call from the engine's own tables. A reason's
 * entry joins the engine's code and words with a note from a table here, which must stay in step
 * with KFailure; that is checked at compile time. English words are wrapped at blanks, Japanese
 * ones at wide characters too. Nothing is printed here: the caller gets one string.
 */
#include "Help.h"

#include <iterator>
#include <utility>

#include "KFormatList.h"
#include "Terminal.h"

namespace swapcli {

namespace {

// Shown as it stands, so its line breaks and the column of the option descriptions are set by
// hand; only the reasons are wrapped by code. It ends in an empty line because the extension list
// follows directly. Limits such as 256 changes or 4 MiB are plain words here, tied to no constant:
// when one changes in the code, this text and kHelpJa must be changed too.
const char kHelp[] =
    "Usage: tavelin-swap [OPTIONS] COLOUR1 COLOUR2 FILE...\n"
    "  or:  tavelin-swap [OPTIONS] -c FROM=TO [-c FROM=TO]... [-m MAPFILE]... FILE...\n"
    "  or:  tavelin-swap [OPTIONS] --from-palette OLD --to-palette NEW FILE...\n"
    "Exchange two colours in image files: every pixel of COLOUR1 becomes COLOUR2\n"
    "and every pixel of COLOUR2 becomes COLOUR1. With -c and -m, make up to 256\n"
    "changes at once instead, every pixel of a FROM colour becoming its TO colour\n"
    "and no pixel changing twice: -c A=B -c B=C -c C=A rotates three colours,\n"
    "-c A=C -c B=C merges two into a third. Each FILE is written back in place\n"
    "under its own name: a PNG as PNG, a GIF as GIF; any other file as an\n"
    "uncompressed 24-bit BMP, whatever its format was, or with -k in its own\n"
    "format.\n"
    "\n"
    "Reads BMP (1, 4, 8, 16, 24 or 32 bits per pixel, plain, with colour masks, or\n"
    "run-length coded at 4 and 8 bits; Windows and OS/2 headers), binary PPM (P6)\n"
    "and PGM (P5), GIF, and PNG, animated or not. A GIF or PNG changes only in\n"
    "the swapped colours: a GIF in the entries of its colour tables, every\n"
    "frame's, and nothing else; a palette PNG in its palette entries, any other\n"
    "in the image data of every frame (and a transparent colour key that follows\n"
    "its colour); every other chunk or block is kept byte for byte, and a file in\n"
    "which no byte would change is not written.\n"
    "\n"
    "A colour is R,G,B (three whole numbers, e.g. 255,0,0 or -5,10,10) or #RRGGBB.\n"
    "A value outside 0 to 255 never matches a pixel, and is clamped to 0 or 255\n"
    "where the colour is written; a FROM of -c or -m must lie within 0 to 255.\n"
    "\n"
    "A palette file is told by its content: a GIMP palette (GIMP Palette, Name:\n"
    "and Columns: lines, # comments, R G B NAME lines), JASC-PAL (JASC-PAL, 0100,\n"
    "the count, R G B lines), Paint.NET (; comments, AARRGGBB lines, the alpha\n"
    "ignored), RRGGBB lines (.hex), or an Adobe colour table (.act: 768 bytes, or\n"
    "772 with a big-endian count; its transparent index is ignored). CRLF, a byte\n"
    "order mark and trailing blanks are taken. It is read as a MAPFILE is, up to\n"
    "4 MiB. Before any file is touched, status 2 for palettes of different\n"
    "lengths, a colour of OLD that would become two colours (one repeated with\n"
    "the same target is fine), a file that is none of these or holds more than\n"
    "256 colours, a line that does not parse (named with its line), a FROM given\n"
    "by the palettes and by -c or -m, more than 256 changes in all, and palettes\n"
    "that differ nowhere with no other change given.\n"
    "\n"
    "Options:\n"
    "  -c, --change FROM=TO\n"
    "                 change every pixel of colour FROM into colour TO; give it\n"
    "                 as often as needed, each FROM only once\n"
    "  -m, --map MAPFILE\n"
    "                 the changes in the text file MAPFILE, one a line, FROM TO or\n"
    "                 FROM=TO; blank lines are skipped, and so is a line whose\n"
    "                 first non-blank character is # followed by a blank or the\n"
    "                 end of the line (so #RRGGBB is a colour); a MAPFILE of\n"
    "                 more than 4 MiB (a stream too: it is read no further), one\n"
    "                 that is not UTF-8 text, and one that holds no change are\n"
    "                 errors; -c and -m add up to one set of changes, and\n"
    "                 neither goes with COLOUR1 COLOUR2\n"
    "      --from-palette OLD --to-palette NEW\n"
    "                 entry k of the palette file OLD becomes entry k of NEW,\n"
    "                 for every k where they differ (below); both or neither,\n"
    "                 each once; their changes join those of -c and -m\n"
    "  -r, --recursive\n"
    "                 a FILE that is a folder stands for every file in it and its\n"
    "                 subfolders whose name ends in an extension listed below\n"
    "                 (in any case), in sorted order; links to folders\n"
    "                 are not followed (-v names them); a link to a file is taken\n"
    "                 as if it were named. Every file found is reported, however\n"
    "                 deep; what the system cannot reach is reported with\n"
    "                 path_too_long. Without -r a folder is refused.\n"
    "      --backup[=SUFFIX]\n"
    "                 before a FILE is replaced, keep a copy of it as its name\n"
    "                 plus SUFFIX (default .orig) in its folder (see below); a\n"
    "                 file whose backup name is taken is refused untouched\n"
    "      --json     one JSON object a line for each FILE on standard output\n"
    "                 (below)\n"
    "  -n, --dry-run  write nothing: report for each FILE how many pixels would\n"
    "                 change and whether its write would be refused\n"
    "  -v, --verbose  after each file done, report how many pixels changed\n"
    "  -k, --keep-format\n"
    "                 keep each FILE in its own format (below)\n"
    "  -j, --jobs N   process up to N files at once (default: one per processor,\n"
    "                 and up to 16 for small pictures, whose time goes mostly in\n"
    "                 waiting for the disk; fewer when the limit on open files\n"
    "                 allows no more)\n"
    "  -q, --quiet    no progress line\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end of options, for a FILE whose name begins with '-'\n"
    "\n"
    "With -k, a FILE keeps its own format and changes only in the bytes that hold\n"
    "a swapped colour: the colour-table entries of a 1-, 4- or 8-bit BMP (its\n"
    "pixels keep their indexes), the pixels of any other file, with every other\n"
    "byte (headers, padding, alpha and unused bits, trailing data) as it was. A\n"
    "file in which nothing would change is not written at all. A 16- or 32-bit\n"
    "BMP, a PPM or PGM with a maximum below 255, and a PGM (greys only) cannot\n"
    "hold every colour; a file where some pixel would need a colour it cannot hold\n"
    "is refused, untouched, and the reason names the colour and the nearest one\n"
    "the file can hold. So is a palette BMP whose pixels point past its colour\n"
    "table (they read as black) when black is one of the colours to change.\n"
    "\n"
    "A backup is a new file, never a link, with the original's bytes, mode and\n"
    "times (on Windows its attributes and last write time), flushed to disk\n"
    "before the original is replaced; the original's other hard links show the\n"
    "new picture. An existing file is never overwritten by a backup. A file left\n"
    "as it was gets none.\n"
    "\n"
    "A file named more than once, by the same or another path or through a link,\n"
    "is processed once per mention, one time after the other in argument order.\n"
    "\n"
    "Results come in argument order: \"FILE: done\" on standard output for each\n"
    "file processed, and \"tavelin-swap: FILE: REASON\" on standard error for each\n"
    "file that could not be processed. Such a file is left untouched, except where\n"
    "the reason says otherwise: after an overwrite in place failed, the complete\n"
    "result was either written under the name as a new file or kept as a copy\n"
    "beside it, and the reason names the copy and what was lost.\n"
    "A summary line follows: files done, files failed.\n"
    "On a terminal, a progress line on standard error shows the files done of the\n"
    "total, the current file and the elapsed time.\n"
    "\n"
    "With --json, standard output holds one JSON object a line for each file, in\n"
    "argument order, and nothing else; messages, the progress line and the\n"
    "summary go to standard error. Its members: \"path\", the name as given;\n"
    "\"outcome\", one of \"done\", \"left as it was\", \"would be done\", \"would be\n"
    "left\", \"refused\" (untouched) and \"failed\" (the write began; the reason\n"
    "says what became of the file); \"reason\", a code below, and \"text\", its\n"
    "words (both null when done); \"changes\", for each change in order its\n"
    "\"from\" and \"to\" as given and the \"pixels\" changed (null when not\n"
    "counted); \"size_before\" and \"size_after\" in bytes (null when not known,\n"
    "or after a dry run); \"kept_copy\", the path of a copy kept beside the file,\n"
    "and \"lost\", what a file written as new lacks, in words (null when none).\n"
    "A name that is not UTF-8 shows each stray byte as U+FFFD, and comes whole\n"
    "in \"path_bytes\" (\"kept_copy_bytes\"): one character U+0000 to U+00FF per\n"
    "byte, which a script turns back into the bytes by encoding it as Latin-1.\n"
    "\n";

// After the formats' extensions (ExtensionList).
const char kReasonsHeading[] =
    "The reasons, by code and words (most words go on to name the refused value,\n"
    "as in \"unsupported bit depth 2\"):\n";

// After the system's own paragraphs (terminal::kSystemHelp).
const char kHelpEnd[] =
    "\n"
    "A name with control characters or bytes that are not UTF-8 is shown quoted\n"
    "as $'...' with escapes (\\e, \\n, \\xHH), so it cannot act on the terminal;\n"
    "so is every name inside a reason (a backup, a kept copy, a map file).\n"
    "\n"
    "Exit status: 0 every file was processed, 1 some file failed (in a dry run:\n"
    "would fail), 2 usage error (nothing touched).\n";

// The same paragraphs as kHelp in the same order, so a change to one needs its match in the other.
// Lines are broken by hand with a wide character counted as two columns, which is why a break
// often falls inside a word. Options, JSON members and outcome values stay in English, being what
// a user types or a script reads.
const char kHelpJa[] =
    "使い方: tavelin-swap [オプション] COLOUR1 COLOUR2 FILE...\n"
    "  または: tavelin-swap [オプション] -c FROM=TO [-c FROM=TO]...\n"
    "                     [-m MAPFILE]... FILE...\n"
    "  または: tavelin-swap [オプション] --from-palette OLD --to-palette NEW FILE...\n"
    "画像ファイルの中の二つの色を入れ替えます。COLOUR1 の画素はすべて COLOUR2 に、\n"
    "COLOUR2 の画素はすべて COLOUR1 になります。-c と -m では代わりに一度に 256 個\n"
    "までの変更をし、FROM の色の画素をその TO の色にします。どの画素も二度は変わら\n"
    "ないので、-c A=B -c B=C -c C=A は三つの色を回し、-c A=C -c B=C は二つを三つ目\n"
    "にまとめます。各 FILE はその名前のまま書き戻します。PNG は PNG、GIF は GIF と\n"
    "して、そのほかのファイルは元の形式にかかわらず無圧縮の 24 ビット BMP として、\n"
    "-k では元の形式で書きます。\n"
    "\n"
    "読めるのは BMP（1、4、8、16、24、32 ビット。プレーン、カラーマスク付き、4 と 8\n"
    "ビットのランレングス符号化。Windows と OS/2 のヘッダー）、バイナリの PPM（P6）\n"
    "と PGM（P5）、GIF、それにアニメーションかどうかを問わず PNG です。GIF と PNG\n"
    "は入れ替えた色のところだけが変わります。GIF はすべてのフレームのカラーテーブル\n"
    "の項目だけ、パレットの PNG はパレットの項目、そのほかの PNG はすべてのフレーム\n"
    "の画像データ（と、色に従う透明色キー）です。ほかのチャンクやブロックはバイトご\n"
    "とそのまま保ち、変わるバイトのないファイルは書きません。\n"
    "\n"
    "色は R,G,B（三つの整数。例 255,0,0 や -5,10,10）か #RRGGBB です。0 から 255 の\n"
    "外の値はどの画素にも合わず、色を書くところでは 0 か 255 に切り詰めます。-c と\n"
    "-m の FROM は 0 から 255 の中でなければなりません。\n"
    "\n"
    "パレットファイルは中身で見分けます。GIMP のパレット（GIMP Palette、Name: と\n"
    "Columns: の行、# の注釈、R G B NAME の行）、JASC-PAL（JASC-PAL、0100、色の数、\n"
    "R G B の行）、Paint.NET（; の注釈、AARRGGBB の行。アルファは無視）、RRGGBB の\n"
    "行（.hex）、Adobe のカラーテーブル（.act: 768 バイト、またはビッグエンディア\n"
    "ンの色の数を加えた 772 バイト。透明色の番号は無視）です。CRLF、バイト順マー\n"
    "ク、行末の空白は受け付けます。MAPFILE と同じく 4 MiB まで読みます。長さの違\n"
    "うパレット、二つの色になる OLD の色（同じ色になる繰り返しはかまいません）、\n"
    "どの形式でもないか 256 を超える色を持つファイル、読めない行（行番号を示しま\n"
    "す）、パレットと -c か -m の両方で指定した FROM、合わせて 256 を超える変更、\n"
    "ほかの変更なしにどこも違わないパレットは、どのファイルにも触る前に状態 2 で\n"
    "終わります。\n"
    "\n"
    "オプション:\n"
    "  -c, --change FROM=TO\n"
    "                 色 FROM の画素をすべて色 TO に変えます。必要なだけ何度でも指\n"
    "                 定できますが、同じ FROM は一度だけです\n"
    "  -m, --map MAPFILE\n"
    "                 テキストファイル MAPFILE の変更を、一行にひとつ FROM TO か\n"
    "                 FROM=TO で読みます。空行は飛ばし、最初の空白でない文字が # で\n"
    "                 その後が空白か行末の行も飛ばします（つまり #RRGGBB は色です）。\n"
    "                 4 MiB を超える MAPFILE（ストリームも。それ以上は読みません）、\n"
    "                 UTF-8 のテキストでないもの、変更をひとつも含まないものはエラ\n"
    "                 ーです。-c と -m は合わせてひとつの変更の集まりになり、どちら\n"
    "                 も COLOUR1 COLOUR2 とは使えません\n"
    "      --from-palette OLD --to-palette NEW\n"
    "                 パレットファイル OLD の k 番目の項目を、NEW の k 番目の項目に\n"
    "                 します。違う項目すべてについてです（下を参照）。両方を一度\n"
    "                 ずつ指定するか、どちらも指定しないかです。その変更は -c と\n"
    "                 -m の変更に加わります\n"
    "  -r, --recursive\n"
    "                 フォルダの FILE は、その中とサブフォルダの中で、名前が下の拡\n"
    "                 張子のどれか（大文字小文字は問わない）で終わるファイルすべて\n"
    "                 を、並べた順で表します。フォルダへのリンクはたどりません（-v\n"
    "                 で名前を示します）。ファイルへのリンクは、名前を指定したのと\n"
    "                 同じに扱います。見つかったファイルは深さにかかわらずすべて報\n"
    "                 告し、システムが届かないものは path_too_long で報告します。-r\n"
    "                 なしではフォルダは拒否します。\n"
    "      --backup[=SUFFIX]\n"
    "                 FILE を置き換える前に、その名前に SUFFIX（既定は .orig）を付\n"
    "                 けた写しを同じフォルダに残します（下を参照）。バックアップの\n"
    "                 名前がすでに使われているファイルは、触らずに拒否します\n"
    "      --json\n"
    "                 FILE ごとに JSON オブジェクトを一行、標準出力に書きます（下を\n"
    "                 参照）\n"
    "  -n, --dry-run\n"
    "                 何も書きません。FILE ごとに、何画素が変わるかと、書き込みが拒\n"
    "                 否されるかを報告します\n"
    "  -v, --verbose\n"
    "                 ファイルが済むごとに、何画素が変わったかを報告します\n"
    "  -k, --keep-format\n"
    "                 各 FILE を元の形式のまま保ちます（下を参照）\n"
    "  -j, --jobs N\n"
    "                 一度に N 個までのファイルを処理します（既定はプロセッサごとに\n"
    "                 ひとつ、小さな画像ではディスクを待つ時間がほとんどなので 16\n"
    "                 個まで。開けるファイル数の上限がそれを許さなければ少なくしま\n"
    "                 す）\n"
    "  -q, --quiet\n"
    "                 進み具合の行を出しません\n"
    "  -h, --help\n"
    "                 このヘルプを表示して終了します\n"
    "      --version\n"
    "                 バージョンを表示して終了します\n"
    "      --\n"
    "                 オプションの終わり。名前が '-' で始まる FILE のために使います\n"
    "\n"
    "-k では、FILE は元の形式を保ち、入れ替える色を持つバイトだけが変わります。1、4、\n"
    "8 ビットの BMP ではカラーテーブルの項目（画素はインデックスを保ちます）、ほか\n"
    "のファイルでは画素で、ほかのバイト（ヘッダー、詰め物、アルファと未使用のビット、\n"
    "後ろのデータ）はそのままです。何も変わらないファイルは書きません。16 や 32 ビ\n"
    "ットの BMP、最大値が 255 未満の PPM や PGM、PGM（灰色だけ）はすべての色を持て\n"
    "ません。ある画素が持てない色を必要とするファイルは触らずに拒否し、理由にはその\n"
    "色と、ファイルが持てるいちばん近い色を示します。カラーテーブルの外を指す画素（\n"
    "黒として読みます）を持つパレット BMP も、黒が変える色のひとつなら同じです。\n"
    "\n"
    "バックアップは新しいファイルで、リンクではなく、元のバイト、モード、日時（\n"
    "Windows では属性と最終書き込み日時）を持ち、元を置き換える前にディスクへ書き出\n"
    "します。元のほかのハードリンクは新しい画像を示します。既存のファイルをバックア\n"
    "ップで上書きすることはありません。元のままのファイルにはバックアップを作りませ\n"
    "ん。\n"
    "\n"
    "同じパスでも別のパスでもリンク経由でも、二度以上指定したファイルは、指定のたび\n"
    "に一度ずつ、引数の順に処理します。\n"
    "\n"
    "結果は引数の順に出ます。処理したファイルごとに標準出力へ \"FILE: 完了\"、処理で\n"
    "きなかったファイルごとに標準エラー出力へ \"tavelin-swap: FILE: 理由\" です。その\n"
    "ようなファイルは、理由が別のことを言うときを除いて触りません。置き換えの上書き\n"
    "が失敗したときは、完全な結果を新しいファイルとしてその名前で書いたか、横に写し\n"
    "として残したかのどちらかで、理由がその写しと失われたものを示します。\n"
    "最後に要約の行が続きます: 完了したファイル、失敗したファイル。\n"
    "端末では、標準エラー出力の進み具合の行が、済んだファイルと全体の数、今のファイ\n"
    "ル、経過時間を示します。\n"
    "\n"
    "--json では、標準出力はファイルごとに引数の順で JSON オブジェクトを一行ずつ持\n"
    "ち、ほかには何も持ちません。メッセージ、進み具合の行、要約は標準エラー出力に出\n"
    "ます。メンバー: \"path\" は指定した名前、\"outcome\" は \"done\"、\"left as it was\"、\n"
    "\"would be done\"、\"would be left\"、\"refused\"（触っていない）、\"failed\"（書き込\n"
    "みが始まった。ファイルがどうなったかは理由が言います）のどれか、\"reason\" は下\n"
    "のコード、\"text\" はその英語の言葉（完了のときはどちらも null）、\"changes\" は変\n"
    "更ごとに順に、指定どおりの \"from\" と \"to\" と変わった \"pixels\"（数えなかったと\n"
    "きは null）、\"size_before\" と \"size_after\" はバイト数（わからないとき、空実行\n"
    "の後は null）、\"kept_copy\" はファイルの横に残した写しのパス、\"lost\" は新しく書\n"
    "いたファイルに欠けるもの（ないときは null）です。--json はどの言語の環境でも同\n"
    "じです。\n"
    "UTF-8 でない名前は、はぐれたバイトをそれぞれ U+FFFD で示し、\"path_bytes\"（\n"
    "\"kept_copy_bytes\"）にそのまま入ります。バイトひとつに U+0000 から U+00FF の文\n"
    "字ひとつで、スクリプトは Latin-1 として符号化すればバイトに戻せます。\n"
    "\n";

// Ends in a single line break, so the first reason stands directly under it.
const char kReasonsHeadingJa[] =
    "理由のコードと言葉です（多くの言葉は \"2 ビットには対応していません\" のように、\n"
    "拒否した値を続けて示します）:\n";

// Opens with a line break of its own, which sets it off from the system's help before it. The
// backslashes are doubled so that the reader sees the escapes themselves.
const char kHelpEndJa[] =
    "\n"
    "制御文字や UTF-8 でないバイトを含む名前は、$'...' の形でエスケープ（\\e、\\n、\n"
    "\\xHH）して示すので、端末に作用できません。理由の中の名前（バックアップ、残した\n"
    "写し、マップファイル）もすべて同じです。\n"
    "\n"
    "終了状態: 0 すべてのファイルを処理した、1 失敗したファイルがある（空実行では、\n"
    "失敗するはず）、2 使い方の誤り（何も触っていない）。\n";

// No blank at the end: ExtensionList puts one before each extension.
const char kExtensionsJa[] = "-r が受け付ける拡張子:";

// What the help adds to each reason's words (its code comes with them from
// the engine); in the order of KFailure.
struct ReasonName {
    // Read only by InOrder, to check the row's place; NameOf finds a row by its position and does
    // not compare this.
    KFailure reason;
    // Begins with a blank unless it is empty, because ReasonList puts it straight after the
    // engine's words. It must not be null, since it is made into a std::string.
    const char *note;
};

// Row k must describe reason k, as NameOf uses the reason as an index. A reason added to KFailure
// needs a row at the same place, even with an empty note, or the build stops at the static_assert
// below. A new note also needs its pair in NoteJa, which no check enforces.
constexpr ReasonName kReasonNames[] = {
    {kfNone, ""},
    {kfCannotOpen, ""},
    {kfNotImage, ""},
    {kfRle, ""},
    {kfBmpHeader, ""},
    {kfBitDepth, ""},
    {kfMasks, ""},
    {kfDimensions, ""},
    {kfTooLarge, ""},
    {kfTruncated, ""},
    {kfMaxval, ""},
    {kfCannotWrite, ""},
    {kfNoMemory, ""},
    {kfNoSpace, ""},
    {kfPermission, ""},
    {kfReadOnlyFs, ""},
    {kfNameTooLong, ""},
    {kfChanged, ""},
    {kfCopyKept, " (names the copy)"},
    {kfCancelled, ""},
    {kfWrittenAsNew, " (says why, and what was lost)"},
    {kfOtherFileKept, " (names both)"},
    {kfEmbedded, ""},
    {kfOs2Huffman, ""},
    {kfOs2Rle24, ""},
    {kfCompression, ""},
    {kfRleSkipped, ""},
    {kfMalformed, ""},
    {kfUnstorable, " (-k)"},
    {kfOutsideTable, " (-k)"},
    {kfPngSignature, ""},
    {kfPngCrc, ""},
    {kfPngHeader, ""},
    {kfPngChunks, ""},
    {kfPngCritical, ""},
    {kfPngAnimated, ""},
    {kfPngData, ""},
    {kfPngUnstorable, ""},
    {kfPngTransparency, ""},
    {kfPngIndex, ""},
    {kfReadError, ""},
    {kfInUse, " (Windows)"},
    {kfBackupExists, " (--backup; names it)"},
    {kfNotFound, " (also a pattern that matches nothing)"},
    {kfIsFolder, " (without -r, says that -r processes it)"},
    {kfNotRegular, ""},
    {kfReadOnly, " (Windows)"},
    {kfPathTooLong, ""},
    {kfGifSignature, ""},
    {kfGifBlocks, ""},
    {kfGifData, ""},
    {kfGifNoTable, ""},
};

// Catches rows that are all there but in the wrong place, which a check of the size would miss.
// With the rows of kfNotImage and kfRle exchanged, row 2 would hold reason 3 and the answer would
// be false.
constexpr bool InOrder() {
    for (size_t i = 0; i < std::size(kReasonNames); ++i)
        if (kReasonNames[i].reason != static_cast<KFailure>(i)) return false;
    return true;
}
// Both halves are needed: a row missing at the very end leaves the others in order, so only the
// size shows it, while two exchanged rows leave the size right, so only InOrder shows them.
static_assert(std::size(kReasonNames) == kfReasonCount && InOrder(), "one name for each reason, in order");

ReasonName NameOf(KFailure reason) {
    // A value outside the table gets an empty note instead of a read past its ends. kfReasonCount
    // is the number of reasons and so is itself out of range.
    if (reason < 0 || reason >= kfReasonCount) return {reason, ""};
    return kReasonNames[reason];
}

// The extensions of the formats read, as -r takes them, from the engine's
// table so that a new format is listed with it.
std::string ExtensionList(Language language) {
    // Neither heading ends in a blank, because each extension brings a blank and a dot with it.
    // The engine's names are therefore expected without their dot.
    std::string list = language == Language::japanese ? kExtensionsJa : "The extensions -r takes:";
    // Formats and their extensions keep the order of the engine's table. Nothing is sorted or
    // compared, so an extension held by two formats would be listed twice, and the line is not
    // wrapped however long it grows.
    for (const KFormatNames *names : KFormatList())
        for (const std::string &extension : names->extensions) list += " ." + extension;
    // The first break ends the line, the second makes the empty line before the heading of the
    // reasons.
    return list + "\n\n";
}

// What the help adds to a reason's words, in Japanese.
std::string NoteJa(const std::string &note) {
    // The English side must match a note in kReasonNames to the letter, its leading blank
    // included; when a note is reworded there, it has to be reworded here too. The Japanese side
    // uses wide brackets and has no leading blank.
    static const std::pair<const char *, const char *> kNotes[] = {
        {" (names the copy)", "（写しの名前を示します）"},
        {" (says why, and what was lost)", "（理由と、失われたものを示します）"},
        {" (names both)", "（両方の名前を示します）"},
        {" (-k)", "（-k）"},
        {" (Windows)", "（Windows）"},
        {" (--backup; names it)", "（--backup、その名前を示します）"},
        {" (also a pattern that matches nothing)", "（何にも合わないパターンも）"},
        {" (without -r, says that -r processes it)", "（-r なしのとき、-r で処理できると示します）"},
    };
    for (const auto &[english, japanese] : kNotes)
        if (note == english) return japanese;
    // An empty note comes back empty this way. A note that has no pair above comes back in
    // English, so a forgotten translation shows up in the Japanese help and not as an error.
    return note;
}

// Japanese words wrapped at any wide character: a wide character takes two
// columns, and a line may break before it as at a blank.
void AppendWrappedJa(std::string &line, const std::string &words, size_t indent, size_t width) {
    // The caller has already filled line up to indent, so counting starts there; the length of
    // line itself is not looked at.
    size_t column = indent;
    // Each turn takes one piece that must not be split: a wide character, a single blank, or a
    // whole run of narrow characters.
    for (size_t at = 0; at < words.size();) {
        // The first byte of a UTF-8 character tells its length, so at must stand on a first byte
        // at every turn. It does for well-formed words, because each piece ends at a blank, at the
        // lead byte of a wide character or at the end of the words.
        const auto lead = static_cast<unsigned char>(words[at]);
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Characters of three or four bytes, kana and kanji among them, are taken as two columns
        // wide, shorter ones as narrow.
        const size_t columns = lead < 0xE0 ? 1 : 2;
        // A blank is left out of the run so that it stays a piece of its own, at which the line
        // can break.
        if (columns == 1 && words[at] != ' ') {
            // A word of narrow characters stays whole.
            while (at + length < words.size() && words[at + length] != ' ' &&
                   static_cast<unsigned char>(words[at + length]) < 0xE0)
                ++length;
        }
        // A narrow run is measured by its bytes, which for ASCII are its columns: "-r" takes two,
        // a blank one.
        const size_t wide = columns == 2 ? 2 : length;
        // With a width of 80, a wide character at column 78 ends at 80 and stays, while at column
        // 79 it would need 81 and moves down. A piece at the start of a line is not moved even if
        // it is too wide, since a new line would give it no more room.
        if (column > indent && column + wide > width) {
            line += "\n" + std::string(indent, ' ');
            column = indent;
            // A blank that falls on the break is dropped, or the new line would start one column
            // too far to the right. Any other piece goes on to be written on the new line.
            if (words[at] == ' ') {
                ++at;
                continue;
            }
        }
        // Text and position move by different measures, length in bytes and wide in columns: a
        // kanji of three bytes moves at by 3 and column by 2.
        line.append(words, at, length);
        column += wide;
        at += length;
    }
}

// The reasons, one a line: the code, then its words wrapped within 80
// columns under a column of their own.
std::string ReasonList(Language language) {
    // The words start at column 21, after two blanks, the code and its padding, which leaves them
    // 59 columns. The code path_too_long, 13 characters, ends at column 15 and is followed by 6
    // blanks.
    constexpr size_t kIndent = 21, kWidth = 80;
    std::string list;
    // Starts after kfNone, which is no failure, and so lists the reasons in the order of KFailure.
    // The counter is an int because an enum has no increment of its own.
    for (int i = kfCannotOpen; i < kfReasonCount; ++i) {
        const auto reason = static_cast<KFailure>(i);
        if (reason == kfCancelled) continue;  // only a window's load is ever cancelled
        const ReasonName name = NameOf(reason);
        std::string line = std::string("  ") + KFailureCode(reason);
        // Pads the code to the column of the words. It would also cut a longer line, so a code may
        // have 18 characters at most if it is to stay whole with a blank after it.
        line.resize(kIndent, ' ');
        if (language == Language::japanese) {
            // Words and note are joined before they are wrapped, so that a break can fall in
            // either. Japanese has few blanks to break at, hence the separate routine.
            AppendWrappedJa(line, KFailureTextJa(reason) + NoteJa(name.note), kIndent, kWidth);
            list += line + "\n";
            continue;
        }
        // The note brings its own leading blank, so it is wrapped as further words of the same
        // sentence.
        const std::string words = std::string(KFailureText(reason)) + name.note;
        size_t column = kIndent;
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find(' ', at);
            // The last word has no blank after it and runs to the end of the words; at then
            // becomes one more than their size, which ends the loop.
            if (end == std::string::npos) end = words.size();
            const size_t length = end - at;
            // The extra 1 is the blank that would go before the word. From column 75 a word of
            // four characters ends at 80 and stays, while one of five would need 81 and moves to a
            // new line. The first word of a line is never moved, however long it is.
            if (column > kIndent && column + 1 + length > kWidth) {
                line += "\n" + std::string(kIndent, ' ');
                column = kIndent;
            } else if (column > kIndent) {
                // The blank is written before a word and not after it, so a line broken here does
                // not end in one.
                line += ' ';
                ++column;
            }
            line.append(words, at, length);
            column += length;
            // Steps over the blank found above; whether one is written is decided when the next
            // word is placed.
            at = end + 1;
        }
        list += line + "\n";
    }
    return list;
}

}  // namespace

// Gives the same code that ReasonList prints, so a code met in the program's output can be looked
// up in the help.
const char *ReasonCode(KFailure reason) {
    return KFailureCode(reason);
}

std::string HelpText(Language language) {
    const bool ja = language == Language::japanese;
    // Making the first piece a std::string turns each + into a joining of strings; two bare
    // literals could not be added. The brackets around each choice are needed because + binds
    // tighter than ?:. The pieces rely on each other's line breaks: the one added after the
    // reasons makes an empty line before the system's help, and the closing text begins with its
    // own.
    return std::string(ja ? kHelpJa : kHelp) + ExtensionList(language) +
           (ja ? kReasonsHeadingJa : kReasonsHeading) + ReasonList(language) + "\n" +
           terminal::SystemHelp(language) + (ja ? kHelpEndJa : kHelpEnd);
}

}  // namespace swapcli
