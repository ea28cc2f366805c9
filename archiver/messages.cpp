/*
 * Maps a result code to a Japanese text through one constant table, searched from top to bottom.
 * Success returns an empty text before the search, and a code without a row falls through to a
 * general text, so each failure yields something to show.
 */
#include "archiver/messages.h"

#include "archiver/lib/gravlin_lha.h"
#include "archiver/unlha_component.h"

namespace gravlin::archiver_messages {

namespace {

// The text points to a string literal, which lives for the whole run; reasonFor copies it into the
// string it returns.
struct Reason {
    int result;
    const char *text;
};

// One text for each result of the library, and for a library that is not there.
constexpr Reason kReasons[] = {
    {GRAVLIN_LHA_BAD_ARGUMENTS, "書庫に渡した名前か指定が正しくありません（名前がない、フォルダの外を指す、長すぎる など）"},
    {GRAVLIN_LHA_CANNOT_OPEN,
     "書庫かファイルを開けないか、読み込めません（ない、通常のファイルではない、読み込み中に変更された など）"},
    {GRAVLIN_LHA_DAMAGED, "LZH書庫ではないか、書庫が壊れているか途中で切れています"},
    {GRAVLIN_LHA_NOT_FOUND, "書庫にその名前のファイルがありません"},
    {GRAVLIN_LHA_TARGET_EXISTS, "展開先に同じ名前のファイルがあります（置き換えません）"},
    {GRAVLIN_LHA_CRC_ERROR, "ファイルのデータがCRCと一致しません（書庫が壊れています）"},
    {GRAVLIN_LHA_WRITE_FAILED,
     "書き込めません（ディスクがいっぱい、フォルダがないか読み取り専用、書庫が読み取り専用 など）"},
    {GRAVLIN_LHA_UNSAFE_NAME, "ファイル名が展開先のフォルダの外を指すか、シンボリックリンクです"},
    {GRAVLIN_LHA_UNSUPPORTED,
     "対応していない圧縮方法か種類のファイルです。または、変更すると書庫の前後のデータがファイルとして読めてしまうため、書庫を変更しません"},
    {GRAVLIN_LHA_TOO_LARGE, "ファイルが大きすぎます（LZH書庫に入れられるのは4GiB未満のファイルです）"},
    {GRAVLIN_LHA_NO_MEMORY, "メモリが足りません"},
    {GRAVLIN_LHA_INTERNAL, "書庫の処理で内部エラーが起きました"},
    {GRAVLIN_LHA_STOPPED, "処理を中断しました"},
    {TUnlha::kNotLoaded, "書庫を扱うライブラリ（libgravlin_lha.so）を読み込めません"},
};

} // namespace

std::string reasonFor(int result)
{
    if (result == GRAVLIN_LHA_OK)
        return {};
    for (const Reason &reason : kReasons) {
        if (reason.result == result)
            return reason.text;
    }
    // The number is the one clue to the cause left here, so it goes into the text: a code n ends
    // as "（コード n）".
    return "書庫の処理でエラーが起きました（コード " + std::to_string(result) + "）";
}

} // namespace gravlin::archiver_messages
