#include <gtest/gtest.h>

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
    for (const FailedStep step : {FailedStep::Extract, FailedStep::ArchiveRemove, FailedStep::ArchiveAdd}) {
        archiver.failedStep = step;
        EXPECT_EQ(gravlin::failureMessage(FileOperation::Delete, archiver), u8("UNLHA Execute Error!"));
    }
    EXPECT_TRUE(gravlin::failureMessage(FileOperation::Delete, fine).isEmpty());

    // A name that is no valid UTF-8 still shows, with replacement marks.
    const QString odd = messages::fileFailure("/d/\x83\x5c.txt", messages::kCannotDeleteSuffix);
    EXPECT_TRUE(odd.startsWith(u8("File Name : /d/")));
    EXPECT_TRUE(odd.endsWith(u8(".txt\nが削除できません")));
}

} // namespace
