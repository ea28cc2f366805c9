#include <gtest/gtest.h>

#include "archiver/lib/gravlin_lha.h"
#include "fileops/file_operations.h"
#include "fileops/messages.h"
#include "test_support.h"

namespace messages = gravlin::messages;
using gravlin::FailedStep;
using gravlin::FileOperation;
using gravlin::FileOutcome;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override { gravlin::test::useLocale("en_US"); }
};

TEST_F(Messages, QuestionsAndTheAnswerToNo)
{
    EXPECT_EQ(messages::deleteQuestion(true), u8("ごみ箱へ移動してよろしいですか？"));
    EXPECT_EQ(messages::deleteQuestion(false), u8("削除してよろしいですか？"));
    EXPECT_EQ(messages::deleteNotDone(true), u8("移動を行いませんでした"));
    EXPECT_EQ(messages::deleteNotDone(false), u8("削除を行いませんでした"));
    EXPECT_EQ(u8(messages::kCopyFolderCaption), u8("コピー先を選んで下さい"));
    EXPECT_EQ(u8(messages::kMoveFolderCaption), u8("移動先を選んで下さい"));
    EXPECT_EQ(u8(messages::kCompressFilter), u8("LZHファイル(*.lzh)|*.lzh"));
}

TEST_F(Messages, ReportsShowExactTotalsWithGroupSeparators)
{
    // The byte totals are doubles, which hold whole numbers exactly up to 2^53. 8,000,000,001 and
    // 4,294,967,296, which is 2^32, would both be cut off in a 32-bit count.
    const struct {
        QString text;
        const char *expected;
    } cases[] = {
        {messages::deleteReport(true, 0, 0), "0個のファイルをごみ箱へ移動しました。\n移動サイズは0バイトです。"},
        {messages::deleteReport(true, 1234, 8000000001.0),
         "1,234個のファイルをごみ箱へ移動しました。\n移動サイズは8,000,000,001バイトです。"},
        {messages::deleteReport(false, 2, 4294967296.0),
         "2個のファイルを削除し\n4,294,967,296バイトの空き領域が得られました。"},
        {messages::copyReport(0), "0個のファイルをコピーしました"},
        {messages::copyReport(12345), "12,345個のファイルをコピーしました"},
        {messages::moveReport(3), "3個のファイルを移動しました"},
        {messages::nothingLeft(), "検索条件にあったファイルは見つかりません\nメインに戻ります"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, u8(c.expected));
}

TEST_F(Messages, FailureMessagesNameTheFileOrTheArchiver)
{
    FileOutcome file;
    file.failedStep = FailedStep::File;
    file.shownPath = "/home/u/a b.txt";
    FileOutcome archiver = file;
    archiver.failedStep = FailedStep::Extract;
    FileOutcome fine;

    EXPECT_EQ(gravlin::failureMessage(FileOperation::Delete, file), u8("File Name : /home/u/a b.txt\nが削除できません"));
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Copy, file),
              u8("File Name : /home/u/a b.txt\nがコピーできませんでした"));
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, file), u8("File Name : /home/u/a b.txt\nが移動できませんでした"));
    // A move that left the file as it was and took its copy back says it
    // did not move it, and why.
    const struct {
        FailedStep step;
        const char *expected;
    } notMoved[] = {
        {FailedStep::SourceOpen,
         "File Name : /home/u/a b.txt\nは他のプログラムが開いていないことを確かめられなかったため、移動しませんでした"},
        {FailedStep::SourceChanged, "File Name : /home/u/a b.txt\nは移動の途中で変更されたため、移動しませんでした"},
    };
    for (const auto &c : notMoved) {
        FileOutcome left;
        left.failedStep = c.step;
        left.shownPath = "/home/u/a b.txt";
        EXPECT_TRUE(gravlin::namesFile(left.failedStep));
        EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, left), u8(c.expected));
    }
    for (const FailedStep step : {FailedStep::Extract, FailedStep::ArchiveRemove, FailedStep::ArchiveAdd}) {
        archiver.failedStep = step;
        EXPECT_EQ(gravlin::failureMessage(FileOperation::Delete, archiver), u8("UNLHA Execute Error!"));
    }
    EXPECT_TRUE(gravlin::failureMessage(FileOperation::Delete, fine).isEmpty());

    // Under "UNLHA Execute Error!": the file, the archive and the reason
    // the archiver's code stands for, in Japanese; nothing under a file's message.
    archiver.archive = "/home/u/x.lzh";
    archiver.archiverResult = GRAVLIN_LHA_CRC_ERROR;
    for (const FailedStep step : {FailedStep::Extract, FailedStep::ArchiveRemove, FailedStep::ArchiveAdd}) {
        archiver.failedStep = step;
        EXPECT_EQ(gravlin::archiverFailureDetails(archiver),
                  u8("ファイル：/home/u/a b.txt\n書庫：/home/u/x.lzh\n理由：ファイルのデータがCRCと一致しません（書庫が壊れています）"));
    }
    archiver.archiverResult = 0;   // no code: no reason line
    EXPECT_EQ(gravlin::archiverFailureDetails(archiver), u8("ファイル：/home/u/a b.txt\n書庫：/home/u/x.lzh"));
    EXPECT_TRUE(gravlin::archiverFailureDetails(file).isEmpty());
    EXPECT_TRUE(gravlin::archiverFailureDetails(fine).isEmpty());

    // A name that is no valid UTF-8 still shows, with replacement marks.
    const QString odd = messages::fileFailure("/d/\x83\x5c.txt", messages::kCannotDeleteSuffix);
    EXPECT_TRUE(odd.startsWith(u8("File Name : /d/")));
    EXPECT_TRUE(odd.endsWith(u8(".txt\nが削除できません")));
}

// Under every failure that names a file stands why, in the system's words:
// never a box without a reason. The archiver's failures have their own.
TEST_F(Messages, AFileFailureCarriesTheSystemsReason)
{
    const struct {
        FailedStep step;
        gravlin::Status status;
        int reason;   // 0: no line
    } cases[] = {
        {FailedStep::File, gravlin::Status::fromErrno(ENAMETOOLONG, "delete /d/a"), ENAMETOOLONG},
        {FailedStep::File, gravlin::Status::failure(EEXIST, "copy /d/a to /e/a: the target exists"), EEXIST},
        {FailedStep::SourceKept, gravlin::Status::failure(EBUSY, "the source changed"), EBUSY},
        {FailedStep::SourceGone, gravlin::Status::failure(ENOENT, "gone"), ENOENT},
        {FailedStep::SourceSetAside, gravlin::Status::failure(EEXIST, "taken"), EEXIST},
        // A failure without a code of its own reads as an input/output error.
        {FailedStep::File, gravlin::Status::failure(0, "failed"), EIO},
        {FailedStep::Extract, gravlin::Status::failure(EIO, "extract"), 0},
        {FailedStep::ArchiveRemove, gravlin::Status::failure(EIO, "remove"), 0},
        {FailedStep::None, gravlin::Status::success(), 0},
    };
    for (const auto &c : cases) {
        FileOutcome outcome;
        outcome.failedStep = c.step;
        outcome.shownPath = "/d/a";
        outcome.status = c.status;
        const QString expected = c.reason == 0
            ? QString()
            : u8("理由：") + QString::fromStdString(gravlin::errorText(c.reason));
        EXPECT_EQ(gravlin::fileFailureDetails(outcome), expected) << c.status.message();
    }
    EXPECT_EQ(messages::failureReason(ENOENT), u8("理由：No such file or directory"));
}

// Files a delete or a move left because the list went stale are told once:
// how many, the first few by name, and how many more.
TEST_F(Messages, FilesLeftAsChangedAreToldOnceWithTheFirstNames)
{
    const char *lead = "個のファイルは、内容を比較した後に変更されたか、残す同じ内容のファイルが変更されたかなくなったため、"
                       "そのまま残しました。";
    // Empty text for an empty list lets a caller tell that there is nothing to show.
    EXPECT_TRUE(messages::changedLeftReport({}).isEmpty());
    EXPECT_EQ(messages::changedLeftReport({"/d/a.txt"}), u8("1") + u8(lead) + u8("\n/d/a.txt"));
    std::vector<std::string> many;
    // 1,234 names are more than the report lists: it shows the first 5 and counts the other 1,234
    // - 5 = 1,229.
    for (int i = 1; i <= 1234; ++i)
        many.push_back("/d/" + std::to_string(i));
    EXPECT_EQ(messages::changedLeftReport(many),
              u8("1,234") + u8(lead) + u8("\n/d/1\n/d/2\n/d/3\n/d/4\n/d/5\nほか1,229個"));

    // A moved source that changed and lost its name to another file says
    // where it lies now.
    FileOutcome aside;
    aside.failedStep = FailedStep::SourceSetAside;
    aside.shownPath = "/d/a.txt";
    // The message must end with this path, since the old name now belongs to another file and
    // would lead the user to the wrong one.
    aside.keptAs = "/d/.gravlin-moving-Ab3dE6gH";
    EXPECT_TRUE(gravlin::namesFile(aside.failedStep));
    EXPECT_EQ(gravlin::failureMessage(FileOperation::Move, aside),
              u8("File Name : /d/a.txt\nはコピーしましたが、移動元のファイルはその間に書き換えられ、元の名前も別のファイルに"
                 "使われていたため、次の名前で残しています：\n/d/.gravlin-moving-Ab3dE6gH"));
}


// The closing box of a replace: the count, each reason with its count in a
// fixed order, and the space as measured; a file system that could share
// nothing is told in one sentence.
TEST_F(Messages, TheReplaceReportCountsEachReasonOnce)
{
    using gravlin::LeftReason;
    const auto resultOf = [](int replaced, std::vector<LeftReason> reasons, int64_t freed) {
        gravlin::ReplaceResult result;
        result.replaced = replaced;
        for (const LeftReason reason : reasons)
            result.left.push_back({0, "/x", reason, {}});
        result.freedBytes = freed;
        return result;
    };
    // A private name that stayed is named, whatever else happened.
    const auto strays = [&resultOf] {
        gravlin::ReplaceResult result = resultOf(1, {LeftReason::Failed}, 8192);
        result.strayNames = {"/d/.gravlin-link-41-Ab3dE6gHi7", "/e/.gravlin-link-41-zzzzzzzzzz"};
        return result;
    };
    const struct {
        gravlin::ReplaceResult result;
        const char *expected;
    } cases[] = {
        {resultOf(1234, {}, 5000000), "1,234個のファイルを置き換えました。\n空き領域は5,000,000バイト増えました（置き換えの前後に測定）。"},
        {resultOf(2, {LeftReason::Differs, LeftReason::ArchiveEntry, LeftReason::Differs}, 4096),
         "2個のファイルを置き換えました。\n3個のファイルはそのまま残しました：\n"
         "  アーカイブ内のファイル: 1個\n  置き換えの時点で内容が異なっていたファイル: 2個\n"
         "空き領域は4,096バイト増えました（置き換えの前後に測定）。"},
        // The disk is shared: a gain the others' writes ate is no negative
        // gain, and none is none.
        {resultOf(3, {}, -147456),
         "3個のファイルを置き換えました。\n"
         "空き領域は、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）。"},
        {resultOf(1, {}, 0),
         "1個のファイルを置き換えました。\n"
         "空き領域は、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）。"},
        // Each reason of a hard link that would have cost access or writes
        // has its own line, in the order of the reasons.
        {resultOf(0,
                  {LeftReason::FolderKeepsNames, LeftReason::UnsafeFileSystem, LeftReason::NotOwnFile, LeftReason::InUse,
                   LeftReason::SetId, LeftReason::AccessDiffers, LeftReason::Failed},
                  0),
         "0個のファイルを置き換えました。\n7個のファイルはそのまま残しました：\n"
         "  所有者・グループ・アクセス権・ACL・拡張属性が残すファイルと異なるファイル: 1個\n"
         "  それ自身か残すファイルに setuid・setgid が付いているファイル: 1個\n"
         "  ほかのプログラムが開いていたファイル: 1個\n"
         "  ほかのプログラムが開いていないことを確かめられないファイル（ほかのユーザーのファイル）: 1個\n"
         "  安全に置き換えられないファイルシステム（名前を一度に入れ替えられない、ネットワーク、FUSE）にあるファイル: 1個\n"
         "  置き換えに使う一時的な名前を消せないフォルダ（追記のみ・変更不可、ほかのユーザーのスティッキー）にあるファイル: 1個\n"
         "  操作に失敗したファイル: 1個\n"
         "空き領域は、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）。"},
        {strays(), "1個のファイルを置き換えました。\n1個のファイルはそのまま残しました：\n"
                   "  操作に失敗したファイル: 1個\n"
                   "置き換えに使った次の隠しファイルを削除できませんでした：\n"
                   "  /d/.gravlin-link-41-Ab3dE6gHi7\n  /e/.gravlin-link-41-zzzzzzzzzz\n"
                   "空き領域は8,192バイト増えました（置き換えの前後に測定）。"},
        {resultOf(0, {LeftReason::NotSupported, LeftReason::NotSupported}, 0),
         "このファイルシステムはデータの共有に対応していないため、何も変更しませんでした。"},
        {resultOf(0, {LeftReason::NotSupported, LeftReason::Changed}, 0),
         "0個のファイルを置き換えました。\n2個のファイルはそのまま残しました：\n"
         "  内容を比較した後に変更されたファイル: 1個\n  データの共有に対応していないファイルシステムにあるファイル: 1個\n"
         "空き領域は、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）。"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(messages::replaceReport(c.result), u8(c.expected)) << c.expected;
    EXPECT_TRUE(messages::replaceQuestion(gravlin::ReplaceMode::HardLink, 3)
                    .contains(u8("置き換えたパスは残すファイルの日時になります。所有者・アクセス権・拡張属性が残すファイルと異なるファイルや、ほかのプログラムが開いているファイルは置き換えません。")));
}

} // namespace
