// "開く" and "フォルダを開く" of the result list's pop-up menu, on the real
// window, real files and real archives through the real archiver library.
// The desktop is never started: the window's URL opener records the URLs.

#include <QtTest>

#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "common/file_identity.h"
#include "common/file_url.h"
#include "fileops/unlha_archive_access.h"
#include "fileops/view_copies.h"
#include "results/TfrmList.h"
#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

QAction *action(const char *name)
{
    return frmList->findChild<QAction *>(name);
}

QMenu *popupMenu()
{
    for (QMenu *menu : frmList->findChildren<QMenu *>()) {
        if (menu->actions().contains(action("OpenFile1")))
            return menu;
    }
    return nullptr;
}

// The pop-up as a right click at this point of the grid asks for it (the
// grid's own coordinates); the menu is closed again at once.
void popUpAt(const QPoint &at)
{
    emit frmList->ResultList()->customContextMenuRequested(at);
    if (QMenu *menu = popupMenu())
        menu->hide();
}

void popUpOnRow(int row)
{
    auto *grid = frmList->ResultList();
    popUpAt(grid->visualRect(grid->model()->index(row, 1)).center());
}

// A point of the grid below its last row.
QPoint belowTheRows()
{
    auto *grid = frmList->ResultList();
    return QPoint(grid->viewport()->width() / 2, grid->viewport()->height() - 2);
}

void showList()
{
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

QByteArray contentOf(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

// Every file below a folder with its bytes and its modification and change
// times: what "nothing changed" means here.
QStringList stateOf(const QString &folder)
{
    QStringList state;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        state << QStringLiteral("%1 %2.%3 %4.%5 %6")
                     .arg(path)
                     .arg(info.st_mtim.tv_sec)
                     .arg(info.st_mtim.tv_nsec)
                     .arg(info.st_ctim.tv_sec)
                     .arg(info.st_ctim.tv_nsec)
                     .arg(QString::fromLatin1(contentOf(path).toHex()));
    }
    state.sort();
    return state;
}

} // namespace

class LookCommandsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<QUrl> m_opened;
    bool m_openerSucceeds = true;
    // A box no test planned for is closed, and counted against the test.
    std::unique_ptr<AnswerEveryModal> m_unplanned;
    int m_unplannedShown = 0;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    // Where the program puts its temporary files in these tests.
    QString temporary() const { return path("tmp"); }
    QString user() const { return path("user"); }

    // An archive of the user's, made by the archiver from files of the test,
    // each stored under its name below `sources`.
    QString makeArchive(const QString &archive, const QList<QPair<QString, QByteArray>> &files)
    {
        const QString sources = path("sources/" + QFileInfo(archive).fileName());
        QDir().mkpath(QFileInfo(archive).absolutePath());
        TUnlha unlha;
        gravlin::UnlhaArchiveAccess access(unlha);
        for (const auto &[name, content] : files) {
            write(sources + "/" + name, content.toStdString());
            const gravlin::Status status = access.add(bytes(archive), bytes(sources) + "/", bytes(sources + "/" + name));
            if (!status.ok())
                qFatal("cannot make the test archive: %s", status.message().c_str());
        }
        return archive;
    }

    // Opens the row's file (or its folder) through the pop-up menu.
    void openRow(int row, const char *command)
    {
        popUpOnRow(row);
        QVERIFY(action(command)->isEnabled());
        action(command)->trigger();
    }

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(useBuiltArchiver());
    }

    void init()
    {
        useTemporarySettings();
        useBuiltArchiver();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(temporary()));
        QVERIFY(QDir().mkpath(user()));
        qputenv("TMPDIR", QFile::encodeName(temporary()));
        m_opened.clear();
        m_openerSucceeds = true;
        gravlin::createStandingForms();
        frmList->openUrl = [this](const QUrl &url) {
            m_opened << url;
            return m_openerSucceeds;
        };
        frmList->session().list().Clear();
        m_unplannedShown = 0;
        m_unplanned = std::make_unique<AnswerEveryModal>([this](QWidget *modal) {
            ++m_unplannedShown;
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                qWarning("unplanned box: %s", qPrintable(box->text()));
            modal->close();
        });
        frmList->show();
        QVERIFY(waitUntilActive(frmList));
    }

    void cleanup()
    {
        m_unplanned.reset();
        QCOMPARE(m_unplannedShown, 0);
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        qunsetenv("TMPDIR");
        m_dir.reset();
    }

    void commandsStandFirstInThePopUpAndNeedARow()
    {
        QMenu *menu = popupMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().value(0), action("OpenFile1"));
        QCOMPARE(menu->actions().value(1), action("OpenFolder1"));
        QVERIFY(menu->actions().value(2)->isSeparator());
        QCOMPARE(action("OpenFile1")->text(), QString("開く"));
        QCOMPARE(action("OpenFolder1")->text(), QString("フォルダを開く"));

        // An empty list: nothing to open.
        showList();
        popUpAt(QPoint(5, 5));
        QVERIFY(!action("OpenFile1")->isEnabled());
        QVERIFY(!action("OpenFolder1")->isEnabled());
        action("OpenFile1")->trigger();
        action("OpenFolder1")->trigger();
        QVERIFY(m_opened.isEmpty());

        write(user() + "/a.txt", "a");
        write(user() + "/b.txt", "b");
        frmList->session().list().AddFile("a.txt", bytes(user()) + "/", 1, 0);
        frmList->session().list().AddFile("b.txt", bytes(user()) + "/", 1, 0);
        showList();
        popUpOnRow(1);
        QVERIFY(action("OpenFile1")->isEnabled());
        QVERIFY(action("OpenFolder1")->isEnabled());
        action("OpenFile1")->trigger();
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(user() + "/b.txt")});

        // Below the rows the pop-up is about the current row, when there is
        // one; without one the commands are off.
        auto *grid = frmList->ResultList();
        grid->setCurrentIndex({});
        popUpAt(belowTheRows());
        QVERIFY(!action("OpenFile1")->isEnabled());
        QVERIFY(!action("OpenFolder1")->isEnabled());
        grid->setCurrentIndex(grid->model()->index(0, 1));
        popUpAt(belowTheRows());
        QVERIFY(action("OpenFile1")->isEnabled());
        m_opened.clear();
        action("OpenFile1")->trigger();
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(user() + "/a.txt")});

        // While a work runs on the list, the pop-up offers neither.
        bool looked = false;
        {
            WorkGate gate([&](int) {
                popUpOnRow(0);
                looked = true;
                QVERIFY(!action("OpenFile1")->isEnabled());
                QVERIFY(!action("OpenFolder1")->isEnabled());
                action("OpenFile1")->trigger();
            });
            showList();
            QVERIFY(!gate.timedOut());
        }
        QVERIFY(looked);
        QCOMPARE(m_opened.size(), 1);
    }

    void eachRowOpensItsFileOrItsFolderAndNothingChanges()
    {
        // A plain file, one whose name is no UTF-8, and entries of two
        // archives that store one name.
        write(user() + "/a b/ファイル#1.txt", "plain");
        const QString oddName = QFile::decodeName("caf\xe9.txt");
        const std::string oddFolder = bytes(user()) + "/odd/";
        QDir().mkpath(user() + "/odd");
        {
            QFile odd(QFile::decodeName(QByteArray::fromStdString(oddFolder + "caf\xe9.txt")));
            QVERIFY(odd.open(QIODevice::WriteOnly));
            odd.write("odd");
        }
        const QString first = makeArchive(user() + "/arcs/one.lzh", {{"same.txt", "first archive's"}, {"in/deep.txt", "deep"}});
        const QString second = makeArchive(user() + "/two.LZH", {{"same.txt", "second archive's, longer"}});
        QDir(path("sources")).removeRecursively();
        frmList->session().list().AddFile("ファイル#1.txt", bytes(user() + "/a b") + "/", 5, 0);
        frmList->session().list().AddFile("caf\xe9.txt", oddFolder, 3, 0);
        frmList->session().list().AddFile("same.txt", bytes(first), 15, 0);
        frmList->session().list().AddFile("same.txt", bytes(second), 24, 0);
        frmList->session().list().AddFile("in/deep.txt", bytes(first), 4, 0);
        showList();
        const QStringList before = stateOf(user());

        // Each row's folder: the file's, for an entry its archive's.
        const QList<QUrl> folders = {QUrl::fromLocalFile(user() + "/a b/"), gravlin::fileUrl(oddFolder),
                                     QUrl::fromLocalFile(user() + "/arcs/"), QUrl::fromLocalFile(user() + "/"),
                                     QUrl::fromLocalFile(user() + "/arcs/")};
        for (int row = 0; row < frmList->session().list().Count(); ++row)
            openRow(row, "OpenFolder1");
        QCOMPARE(m_opened, folders);

        // Plain files are opened where they are; the URL keeps the byte
        // that is no UTF-8.
        m_opened.clear();
        openRow(0, "OpenFile1");
        openRow(1, "OpenFile1");
        QCOMPARE(m_opened.value(0), QUrl::fromLocalFile(user() + "/a b/ファイル#1.txt"));
        QCOMPARE(m_opened.value(1).toEncoded(), gravlin::fileUrl(oddFolder + "caf\xe9.txt").toEncoded());
        QVERIFY(m_opened.value(1).toEncoded().endsWith("/odd/caf%E9.txt"));

        // Entries are taken out into copies of their own, each in a folder
        // that only the user may enter, with the entry's bytes.
        m_opened.clear();
        for (int row = 2; row < 5; ++row)
            openRow(row, "OpenFile1");
        QCOMPARE(m_opened.size(), 3);
        const QList<QByteArray> contents = {"first archive's", "second archive's, longer", "deep"};
        const QStringList names = {"same.txt", "same.txt", "deep.txt"};
        QSet<QString> folderOfEach;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(m_opened[i].isLocalFile());
            const QString copy = m_opened[i].toLocalFile();
            QVERIFY2(copy.startsWith(temporary() + "/.gravlin-view-"), qPrintable(copy));
            QCOMPARE(QFileInfo(copy).fileName(), names[i]);
            QCOMPARE(contentOf(copy), contents[i]);
            // <temporary>/.gravlin-view-XXXXXX/entry-XXXXXX/<stored name>
            const QStringList parts = copy.mid(temporary().size() + 1).split(u'/');
            const QString ours = temporary() + "/" + parts.value(0);
            const QString entryFolder = ours + "/" + parts.value(1);
            QCOMPARE(modeOf(ours), mode_t(0700));
            QCOMPARE(modeOf(entryFolder), mode_t(0700));
            QCOMPARE(copy, entryFolder + "/" + (i == 2 ? "in/deep.txt" : "same.txt"));
            folderOfEach.insert(entryFolder);
        }
        QCOMPARE(folderOfEach.size(), 3);
        QCOMPARE(stateOf(user()), before);

        // The copies stay while the program runs and go with it.
        gravlin::destroyStandingForms();
        QVERIFY(!QFile::exists(QFileInfo(m_opened[0].toLocalFile()).absolutePath()));
        QCOMPARE(QDir(temporary()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(stateOf(user()), before);
    }

    // An entry whose bytes were compared opens only while its archive is the
    // file it was then: a changed archive is told, and nothing comes out.
    void anEntryOfAChangedArchiveIsNotOpened()
    {
        const QString changed = makeArchive(user() + "/changed.lzh", {{"same.txt", "compared"}});
        const QString kept = makeArchive(user() + "/kept.lzh", {{"same.txt", "compared"}});
        TFile &list = frmList->session().list();
        list.HasContentGroups = true;
        for (const QString &archive : {changed, kept}) {
            list.AddFile("same.txt", bytes(archive), 8, 0);
            list.Items(list.Count() - 1).ContentGroup = 1;
            const std::optional<gravlin::FileIdentity> compared = gravlin::identityAt(bytes(archive));
            QVERIFY(compared);
            list.SetIdentity(list.Count() - 1, *compared);
        }
        showList();
        // Another entry added after the comparison: the archiver writes the
        // archive anew and puts it in place.
        write(path("more/new.txt"), "new");
        {
            TUnlha unlha;
            gravlin::UnlhaArchiveAccess access(unlha);
            QVERIFY(access.add(bytes(changed), bytes(path("more")) + "/", bytes(path("more/new.txt"))).ok());
        }

        SeenMessage *seen = answerNextMessageBox();
        openRow(0, "OpenFile1");
        QVERIFY(seen->seen);
        QCOMPARE(seen->icon, QMessageBox::Warning);
        QCOMPARE(seen->text, QString("書庫が内容を比べたときから変わっているため、書庫の中のファイルを開きませんでした\n"
                                     "same.txt\n書庫：%1\nもう一度検索してから開いてください。").arg(changed));
        QVERIFY(m_opened.isEmpty());
        const QString ours = QString::fromStdString(frmList->viewCopies().folder());
        QVERIFY(ours.isEmpty() || QDir(ours).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        // The unchanged archive gives its entry.
        openRow(1, "OpenFile1");
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(contentOf(m_opened[0].toLocalFile()), QByteArray("compared"));
        QVERIFY(action("Delete1")->isEnabled());
    }

    void failuresAreToldAndOpenNothing()
    {
        write(user() + "/plain.txt", "plain");
        QVERIFY(QFile::copy(QStringLiteral(GRAVLIN_SAMPLES_DIR "/s5_level1_bad_crc.lzh"), user() + "/s5.lzh"));
        frmList->session().list().AddFile("plain.txt", bytes(user()) + "/", 5, 0);
        frmList->session().list().AddFile("BROKEN.TXT", bytes(user() + "/s5.lzh"), 4000, 0);
        frmList->session().list().AddFile("GONE.TXT", bytes(user() + "/s5.lzh"), 1, 0);
        showList();
        const QStringList before = stateOf(user());

        // An entry that does not come out whole: told with its name,
        // archive and the reason in Japanese, nothing opened, no copy kept.
        const int reasons[] = {GRAVLIN_LHA_CRC_ERROR, GRAVLIN_LHA_NOT_FOUND};
        for (int row : {1, 2}) {
            SeenMessage *seen = answerNextMessageBox();
            openRow(row, "OpenFile1");
            QVERIFY(seen->seen);
            QVERIFY2(seen->text.startsWith("書庫の中のファイルを取り出せなかったため、開けませんでした"), qPrintable(seen->text));
            QVERIFY(seen->text.contains(QString::fromStdString(frmList->session().list().Items(row).Name)));
            QVERIFY(seen->text.contains(user() + "/s5.lzh"));
            QCOMPARE(seen->details, QString::fromStdString(gravlin::archiver_messages::reasonFor(reasons[row - 1])));
        }
        QVERIFY(m_opened.isEmpty());
        const QString ours = QString::fromStdString(frmList->viewCopies().folder());
        QVERIFY(ours.isEmpty() || QDir(ours).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        // Without the archiver library.
        withoutArchiver();
        {
            SeenMessage *seen = answerNextMessageBox();
            openRow(1, "OpenFile1");
            QVERIFY(seen->seen);
            QVERIFY(seen->text.contains("BROKEN.TXT"));
            QCOMPARE(seen->details, QString::fromStdString(gravlin::archiver_messages::reasonFor(TUnlha::kNotLoaded)));
        }
        useBuiltArchiver();

        // Nothing on the desktop opens it: told with the name.
        m_openerSucceeds = false;
        for (const char *command : {"OpenFile1", "OpenFolder1"}) {
            SeenMessage *seen = answerNextMessageBox();
            openRow(0, command);
            QVERIFY(seen->seen);
            QCOMPARE(seen->icon, QMessageBox::Warning);
            QVERIFY2(seen->text.startsWith("開くアプリケーションが見つからないか、起動できませんでした\n"), qPrintable(seen->text));
            QVERIFY(seen->text.endsWith(command == QByteArray("OpenFile1") ? user() + "/plain.txt" : user() + "/"));
        }
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(stateOf(user()), before);
        // The window's commands are back after each.
        QVERIFY(action("Delete1")->isEnabled());
    }
};

QTEST_MAIN(LookCommandsTest)
#include "tst_look_commands.moc"
