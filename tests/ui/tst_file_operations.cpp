// Delete, copy, move and compress from the result list window, on real
// temporary folders and real archives through the real archiver library.

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "app/standing_forms.h"
#include "archiver/archiver_library.h"
#include "archiver/lib/gravlin_lha.h"
#include "archiver/messages.h"
#include "archiver/unlha_component.h"
#include "common/file_identity.h"
#include "common/status.h"
#include "fileops/file_operations.h"
#include "fileops/link_replace.h"
#include "results/TfrmList.h"
#include "results/TfrmOperationProgress.h"
#include "results/file_list_model.h"
#include "results/result_grid_view.h"
#include "search/TfrmSearch.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

// One message box as the test saw it, with the windows' state at that moment.
struct Message {
    // title, text, icon and buttons are copied while the box is still open, since the box is gone
    // by the time a test compares them. A test therefore reads these records after its command has
    // returned, without holding a pointer to a window.
    QString title;
    QString text;
    QString details;   // the informative text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool listVisible = false;
    // Both progress fields describe frmSearch, not a TfrmOperationProgress window. Whether one of
    // those is up is a separate question, which progressWindowShown() answers.
    bool progressVisible = false;
    int progressMode = 0;
};

// Answers every modal window while a command runs: message boxes with the
// planned buttons in order (then OK, or Cancel when there is no OK), file
// dialogs with the planned actions in order (then Cancel). Every box is
// recorded; `inspect` runs while a box is up. The progress window is left
// to the work that shows it; any other dialog is cancelled.
class Responder {
public:
    // The filter leaves frmSearch alone, so a command that shows it as its progress window is not
    // cancelled. Each other modal window goes to answer(), which the callback reaches through
    // this, so the object must stay where it was made; the test class keeps it in a unique_ptr.
    Responder()
        : m_every([](QWidget *modal) { return modal != frmSearch; }, [this](QWidget *modal) { answer(modal); })
    {
    }

    // Boxes are appended in the order they showed and stay until a test clears them. A test that
    // runs a second command either clears this list first or counts on from the earlier boxes.
    QList<Message> messages;
    // Used up from the front, one per message box. With {No} planned and two boxes shown, the
    // first gets No and the second, with nothing left to take, gets OK.
    QList<QMessageBox::StandardButton> answers;
    // Used up from the front, one per file dialog. An action has to end its dialog itself, by
    // rejecting it or by queueing its accept; answer() does nothing more to the dialog after
    // calling it.
    QList<std::function<void(QFileDialog *)>> dialogs;
    // Called after the box is recorded and before it is answered, so it sees the files and windows
    // as they are while the command waits behind the box.
    std::function<void(const Message &)> inspect;
    int dialogsShown = 0;

private:
    // Sorts a modal window by its class and ends it, so that a command started by a test can
    // return. The plans are taken in order of appearance, which is why tests list their answers in
    // the sequence in which the program asks.
    void answer(QWidget *modal)
    {
        // QMessageBox and QFileDialog are both QDialogs, so these two casts must come before the
        // general one, which would otherwise reject each box and file dialog before its plan was
        // looked at.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            Message seen;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.details = box->informativeText();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            // defaultButton() is null for a box without an explicit default, so that case is
            // recorded as NoButton instead of being passed on to standardButton().
            seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            seen.listVisible = frmList->isVisible();
            seen.progressVisible = frmSearch->isVisible();
            seen.progressMode = static_cast<int>(frmSearch->ShowMode);
            messages.append(seen);
            if (inspect)
                inspect(seen);
            // A planned button is taken from the list even when the box does not have it. A
            // planned Yes that meets a box with OK alone is spent there and turns into OK, and the
            // box after it gets the next plan.
            QMessageBox::StandardButton button = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            if (!box->button(button))
                button = box->button(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Cancel;
            // A box with neither the planned button nor OK nor Cancel has nothing to click.
            // Rejecting it still ends its event loop, so that the command behind it can return.
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // Counted before the plan is looked at, so a dialog that is merely cancelled counts
            // too. A test that expects 0 here thus proves that no file dialog opened at all.
            ++dialogsShown;
            if (dialogs.isEmpty())
                dialog->reject();
            else
                dialogs.takeFirst()(dialog);
        } else if (auto *other = qobject_cast<QDialog *>(modal)) {
            other->reject();
        }
    }

    // Declared last, so it is built after the lists its callback uses and destroyed before them.
    // Moved further up, it could call answer() on members that are already gone.
    AnswerEveryModal m_every;
};

// Chooses a folder in the copy/move dialog (its caption and kind checked).
std::function<void(QFileDialog *)> chooseFolder(const QString &folder, const QString &caption,
                                                 QString *openedOn = nullptr)
{
    // The captures are copies because the function runs later, when the dialog shows. openedOn is
    // a copied pointer, though, so the string it points to has to live until the command has
    // returned. The checks use QCOMPARE, which returns from this function alone and not from the
    // test.
    return [=](QFileDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), caption);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        // Read before setDirectory() below changes it, since the test wants the folder the program
        // opened the dialog on.
        if (openedOn)
            *openedOn = dialog->directory().absolutePath();
        // In Directory mode an empty name field means the folder the dialog stands in. The field
        // is cleared after the change of folder, so that no name left in it is taken for a
        // subfolder. The folder has to exist by then, which is why the tests create it before they
        // start the command.
        dialog->setDirectory(folder);
        dialog->findChild<QLineEdit *>("fileNameEdit")->clear();
        // Queued, so that a box the dialog opens itself is answered too.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}

// Names the archive in the shared save dialog and accepts it.
std::function<void(QFileDialog *)> chooseArchive(const QString &fullName, QStringList *filters = nullptr)
{
    // Unlike chooseFolder() this checks nothing about the dialog, because the same dialog serves
    // saving a list and compressing. The kinds of file offered are handed out through filters when
    // a test wants to compare them; that pointer too must outlive the dialog.
    return [=](QFileDialog *dialog) {
        if (filters)
            *filters = dialog->nameFilters();
        // The dialog takes folder and name separately: "/tmp/t/out/two.lzh" becomes the folder
        // "/tmp/t/out" and the name "two.lzh" in the field.
        const QFileInfo info(fullName);
        dialog->setDirectory(info.absolutePath());
        dialog->findChild<QLineEdit *>("fileNameEdit")->setText(info.fileName());
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}

// A file that cannot be opened gives "<missing>" and not an empty array, so a comparison with an
// empty content fails for an absent file, and the test's output says why.
QByteArray contentOf(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
}

// Makes the parent folders as needed and replaces what the file held. The QFile closes at the end
// of the function, so the bytes are on disk when addFile() asks for the size right afterwards. It
// returns void because QVERIFY leaves by a plain return, and that return ends this helper, not the
// test that called it.
void writeFile(const QString &file, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
}

// Finds the action by its object name. The result is null when the window has no such action, so
// the names here must match those of the form exactly.
QAction *action(const char *name)
{
    return frmList->findChild<QAction *>(name);
}

// A plain file of the list: its folder with "/" and its name.
void addFile(const QString &file, qint64 size = -1)
{
    // With the default of -1 the list gets the size found on disk. An explicit size lets the list
    // disagree with the disk, for a file that has vanished or for one of 3,000,000,000 bytes that
    // need not be written. The date is 0 for each file added here.
    const QFileInfo info(file);
    frmList->session().list().AddFile(bytes(info.fileName()), bytes(info.absolutePath()) + "/",
                              size >= 0 ? size : info.size(), 0);
}

// Gives the list's files their content groups, as a search with a content
// rule leaves them: each member with what it (an archive entry: its
// archive) was when its bytes were compared.
void setContentGroups(std::initializer_list<uint32_t> groups)
{
    // The numbers go to the rows in order, so {1, 1, 0} puts rows 0 and 1 into group 1 and leaves
    // row 2 without a group. The rows must have been added before, and the files must be on disk,
    // as their identity is taken at this moment. A later change to a file then counts as a change
    // since the comparison.
    TFile &list = frmList->session().list();
    list.HasContentGroups = true;
    int row = 0;
    for (uint32_t group : groups) {
        const TAFile &file = list.Items(row);
        list.Items(row).ContentGroup = group;
        if (group != 0) {
            // For an entry Path already is the full name of the archive, which is the file that
            // exists on disk. For a plain file Path is the folder with its slash, and Name
            // completes it.
            const std::string compared = gravlin::isArchiveEntry(file) ? std::string(file.Path) : file.Path + file.Name;
            if (const std::optional<gravlin::FileIdentity> identity = gravlin::identityAt(compared))
                list.SetIdentity(row, *identity);
        }
        ++row;
    }
}

void addEntry(const QString &archive, const std::string &name, qint64 size)
{
    // An entry's Path holds the full name of its archive, where a plain file's holds its folder
    // and a slash. Size is what the list shall claim for the entry; the archive is not opened
    // here.
    frmList->session().list().AddFile(name, bytes(archive), size, 0);
}

// Shows the list as a search run does and marks the given rows.
void showList(std::initializer_list<int> marked = {})
{
    // The total comes back from filling the window and is passed on to the found counters. The
    // marks are set afterwards, directly in the list, so the grid and the marked counters each
    // have to be told about them by the two calls at the end.
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
    for (int row : marked)
        frmList->session().list().Select(row);
    frmList->marksChanged(0, frmList->session().list().Count() - 1);
    frmList->CountSelectFiles();
}

QStringList namesInList()
{
    // Names alone, without folders, in the order of the list. Two files of one name in different
    // folders look alike here, so tests that care about that compare Path as well.
    QStringList names;
    for (const TAFile &file : frmList->session().list())
        names << QString::fromStdString(file.Name);
    return names;
}

// The stored names of an archive, through the archiver's listing.
QStringList entriesOf(const QString &archive)
{
    // Lists the archive through the same component the program uses. A failed listing gives one
    // entry that cannot pass for a real name, so that it is not mistaken for an empty archive.
    TUnlha unlha;
    unlha.Command = TUnlha::cmdView;
    unlha.ARCFileName = bytes(archive);
    unlha.ARCPattern = "*.*";
    if (unlha.Execute() != 0)
        return {"<cannot list>"};
    QStringList names;
    for (std::size_t line = 5; line + 3 < unlha.OutputLines.size(); line += 2)
        names << QString::fromStdString(unlha.OutputLines[line]);
    return names;
}

// An entry's content, extracted into a folder of the test's own.
QByteArray entryContent(const QString &archive, const QString &name)
{
    // The temporary folder is removed when the function returns, so the content is read before
    // that. Extracting here rather than beside the archive keeps the folder under test unchanged,
    // which matters to tests that compare its names afterwards.
    QTemporaryDir out;
    TUnlha unlha;
    unlha.Command = TUnlha::cmdExtract;
    unlha.ARCFileName = bytes(archive);
    unlha.ARCPattern = bytes(name);
    unlha.BaseDirName = bytes(out.path()) + "/";
    if (unlha.Execute() != 0)
        return "<cannot extract>";
    // name may contain folders, as entries are stored under their full path. It is then looked up
    // at the same relative place below the temporary folder.
    return contentOf(out.filePath(name));
}

bool lhasaTests(const QString &archive)
{
    // A second opinion from a separate LHA program: an archive that merely our own library can
    // read fails here. The result is also false when lhasa is not installed or takes longer than
    // ten seconds.
    QProcess lhasa;
    lhasa.start(QStringLiteral("lhasa"), {QStringLiteral("t"), archive});
    return lhasa.waitForFinished(10000) && lhasa.exitStatus() == QProcess::NormalExit && lhasa.exitCode() == 0;
}

// The names `lhasa l` lists: the last field of each line between its rules.
QStringList lhasaNames(const QString &archive)
{
    QProcess lhasa;
    lhasa.start(QStringLiteral("lhasa"), {QStringLiteral("l"), archive});
    if (!lhasa.waitForFinished(10000) || lhasa.exitStatus() != QProcess::NormalExit || lhasa.exitCode() != 0)
        return {QStringLiteral("(lhasa l failed)")};
    QStringList names;
    // Counts the dashed lines. Names stand between the first and the second, so just the lines
    // read while the count is 1 are used; the heading (0) and the totals (2) are skipped.
    int rules = 0;
    for (const QByteArray &line : lhasa.readAllStandardOutput().split('\n')) {
        if (line.startsWith("----------")) {
            ++rules;
            continue;
        }
        // The name is what follows the last blank of the line, so this helper suits archives whose
        // entries have no blank in their names. A wider name column does not disturb it.
        if (rules == 1)
            names << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 1));
    }
    return names;
}

QStringList folderNames(const QString &folder)
{
    // Hidden and system entries are included on purpose: a temporary file that a command leaves
    // behind shows up as an extra name. The order is by name with case counted, so "GOOD.TXT"
    // comes before "a.lzh", and expected lists have to be written that way.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A small tmpfs: another file system, and remounted read-only, one that
// refuses every change even to root. Mounting needs CAP_SYS_ADMIN.
class Tmpfs {
public:
    // A mount that is refused is no error here. The reason is kept for why(), and the test skips
    // itself with it, so the suite still runs for users without the right to mount.
    explicit Tmpfs(const QString &path) : m_path(bytes(path))
    {
        QDir().mkpath(path);
        if (::mount("gravlin-test", m_path.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0)
            m_mounted = true;
        else
            m_why = QStringLiteral("cannot mount a tmpfs (%1); mounting needs root with CAP_SYS_ADMIN")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // MNT_DETACH takes the mount out of the tree even while something still has a file open on it.
    // The object is a local of its test and goes before cleanup() removes the folder that holds
    // the mount point.
    ~Tmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    bool makeReadOnly()
    {
        // A remount ignores the source and the type of file system, so both are null. What the
        // test needs on this file system has to be written before the call.
        if (::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            return true;
        m_why = QStringLiteral("cannot remount the tmpfs read-only (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

private:
    std::string m_path;
    QString m_why;
    bool m_mounted = false;
};

// A small btrfs on a loop-mounted image, a file system that can share data
// between files. Needs root, loop devices and mkfs.btrfs (btrfs-progs).
class BtrfsImage {
public:
    // Each step needs the one before it: the image file, the file system in it, the mount. The
    // first that fails leaves its reason in m_why and returns, so m_mounted stays false and
    // nothing is unmounted later.
    BtrfsImage(const QString &image, const QString &folder) : m_image(image), m_folder(folder)
    {
        QDir().mkpath(folder);
        QFile file(image);
        // 256 << 20 is 268,435,456 bytes. The file is only given that length, not filled, so that
        // making it is quick and takes hardly any space.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(256 << 20)) {
            m_why = QStringLiteral("cannot make an image file");
            return;
        }
        file.close();
        if (!run("mkfs.btrfs", {"-q", "-f", image})) {
            m_why = QStringLiteral("cannot make a btrfs image (mkfs.btrfs from btrfs-progs): ") + m_output;
            return;
        }
        if (!run("mount", {"-o", "loop", image, folder})) {
            m_why = QStringLiteral("cannot loop-mount a btrfs image here (needs root and loop devices): ") + m_output;
            return;
        }
        m_mounted = true;
    }
    // The image is unmounted before its file is deleted. The file is removed in each case, as a
    // failed mkfs or mount leaves it behind too.
    ~BtrfsImage()
    {
        if (m_mounted)
            ::umount2(bytes(m_folder).c_str(), MNT_DETACH);
        QFile::remove(m_image);
    }
    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }

private:
    // Both output channels end up in m_output, so the program's own error message can be added to
    // the reason for skipping. A program that cannot be started counts as failed as well, because
    // waitForFinished() is then false.
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool done = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        m_output = QString::fromLocal8Bit(process.readAll());
        return done;
    }

    QString m_image;
    QString m_folder;
    QString m_why;
    QString m_output;
    bool m_mounted = false;
};

// Failures from the archiver share this one text. Which file, which archive and why stand in the
// box's details, so tests compare those to tell the failures apart.
const QString kArchiverError = QStringLiteral("UNLHA Execute Error!");

// Two paths with the same number on one file system are hard links of one file. lstat() is used,
// so a symbolic link reports its own number and would not pass for a hard link. 0 means that the
// path could not be examined.
quint64 inodeOf(const QString &file)
{
    struct stat info {};
    return ::lstat(bytes(file).c_str(), &info) == 0 ? info.st_ino : 0;
}

// The progress windows of delete, copy, move and compress that exist now
// (shown or not).
QList<TfrmOperationProgress *> progressWindows()
{
    // Looks through the program's top-level windows, which include those that have another window
    // as their parent. An empty result therefore means that the progress window has been
    // destroyed, not merely hidden.
    QList<TfrmOperationProgress *> found;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *progress = qobject_cast<TfrmOperationProgress *>(window))
            found << progress;
    }
    return found;
}

bool progressWindowShown()
{
    for (TfrmOperationProgress *window : progressWindows()) {
        if (window->isVisible())
            return true;
    }
    return false;
}

// The commands that work on the marked files, as a test starts them.
enum class Command { Trash, ForGood, Copy, Move, Compress };

// Tells the two commands that begin with a question box from those that begin with a file dialog.
// run() and the failure test use this to know which box comes first.
bool deletes(Command command)
{
    return command == Command::Trash || command == Command::ForGood;
}

// Every command of the window, by its action's name.
const char *const kCommands[] = {"Cansel1", "Find1",  "Sort1", "SaveAs1", "Copy1",       "Move1",    "Delete1",
                                 "Compress1", "Font1", "Help1", "Trash",  "ResetSelect", "SetSelect"};

} // namespace

// Each test follows the same path: write files into m_dir, add them to the result window's list,
// mark rows with showList(), plan the answers, then trigger the action. The command has ended when
// trigger() returns, so boxes, disk and list are compared right after it. Forms, folders and
// answers are made anew for each test by init() and released by cleanup().
class FileOperationsTest : public QObject {
    Q_OBJECT

private:
    // The root of the files of one test. path() resolves names against it, and its removal in
    // cleanup() takes along what the test left there.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_dataHome;
    // Exists from the end of init() to the start of cleanup(), so modal windows are answered while
    // a test function runs and not while the forms are made or destroyed.
    std::unique_ptr<Responder> m_answers;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The name the archive stores a file under: its full path less the
    // leading "/", as tar stores it.
    QString stored(const QString &relative) const { return path(relative).mid(1); }

    // A writable copy of a sample archive.
    QString sampleArchive(const char *sample, const QString &as) const
    {
        const QString target = path(as);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // An empty name tells the test that the sample could not be copied. The copy goes into the
        // test's own folder because the commands rewrite archives in place, and the samples must
        // stay as they are.
        if (!QFile::copy(QStringLiteral(GRAVLIN_SAMPLES_DIR "/") + sample, target))
            return {};
        // A copy takes over the permissions of its source. Were the samples read-only, the
        // commands could not change the copy, so the owner's read and write rights are set
        // explicitly.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

    // The trash below the XDG_DATA_HOME that init() sets. Tests also check that it does not exist
    // after a refused delete or one for good, so nothing here may create it.
    QString trashFolder() const { return m_dataHome->filePath(QStringLiteral("Trash")); }

    Responder &answers() { return *m_answers; }

    // Starts a command on the marked files and answers what it asks: the
    // delete's question with Yes, the folder with "dest", the archive with
    // "out.lzh". Returns when the command has ended.
    void run(Command command)
    {
        // The "Trash" action is a switch, so it is triggered only when its state differs from the
        // one wanted. For ForGood with the trash on, true != false and it is switched off; for
        // Trash with the trash on, true != true is false and it is left alone.
        if (deletes(command) && frmList->useTrash() != (command == Command::Trash))
            action("Trash")->trigger();
        // The folder has to exist before the dialog is told to go there. It is made for each
        // command alike, which does no harm to those that do not use it.
        QDir().mkpath(path("dest"));
        switch (command) {
        case Command::Trash:
        case Command::ForGood:
            // One answer is enough: it goes to the question, and the boxes after it have nothing
            // planned and get OK. In a test with content groups wholly marked, this Yes would go
            // to the question about the groups instead.
            answers().answers = {QMessageBox::Yes};
            action("Delete1")->trigger();
            break;
        case Command::Copy:
            answers().dialogs = {chooseFolder(path("dest"), "コピー先を選んで下さい")};
            action("Copy1")->trigger();
            break;
        case Command::Move:
            answers().dialogs = {chooseFolder(path("dest"), "移動先を選んで下さい")};
            action("Move1")->trigger();
            break;
        case Command::Compress:
            answers().dialogs = {chooseArchive(path("out.lzh"))};
            action("Compress1")->trigger();
            break;
        }
    }

    // Whether the command has done its work on src/<name>.
    bool doneWith(Command command, const QString &name) const
    {
        // The result is judged by the disk alone, so it can be asked in the middle of a run, while
        // a box is up. For a copy the source says nothing, for a move both sides count.
        const bool inSource = QFile::exists(path("src/" + name));
        const bool inDestination = QFile::exists(path("dest/" + name));
        switch (command) {
        case Command::Trash:
        case Command::ForGood:
            return !inSource;
        case Command::Copy:
            return inDestination;
        case Command::Move:
            return inDestination && !inSource;
        // Whether a file has got into an archive cannot be seen from the two folders, so compress
        // gives false. Tests that compress look into the archive instead.
        case Command::Compress:
            break;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        // The expected texts contain grouped digits such as "6,000" and "5,000,000,001", so the
        // locale is fixed here and not taken from the environment of whoever runs the tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(useBuiltArchiver());
    }

    void init()
    {
        // The settings are redirected before the forms are created, as a window takes over stored
        // settings when it is made. The other order would let the user's own settings into the
        // test.
        useTemporarySettings();
        m_dir = std::make_unique<QTemporaryDir>();
        // Each test has a trash of its own, on the file system of its files.
        m_dataHome = std::make_unique<QTemporaryDir>();
        // The home trash is found through XDG_DATA_HOME. Without this the deleted test files would
        // land in the trash of the user who runs the tests. It is set before the forms exist, so
        // that no earlier value can be in use.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->path()));
        gravlin::createStandingForms();
        frmList->session().list().Clear();
        frmList->show();
        // Waits until the window is really on the screen, because tests ask isVisible() and start
        // commands that hide the window and show it again.
        QVERIFY(QTest::qWaitForWindowExposed(frmList));
        m_answers = std::make_unique<Responder>();
    }

    void cleanup()
    {
        // Undone in roughly the reverse order of init(): first nothing answers windows any more,
        // then the forms go, and last the folders they worked on.
        m_answers.reset();
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        m_dir.reset();
        m_dataHome.reset();
    }

    // ---- The last copy of a content -------------------------------------

    void markingEveryCopyAsksFirstAndNoDoesNothing_data()
    {
        // Both commands take files out of their place, so both have to ask about groups that are
        // marked whole. The column holds the action's name, so that one test body serves both.
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << "Delete1";
        QTest::newRow("move") << "Move1";
    }

    void markingEveryCopyAsksFirstAndNoDoesNothing()
    {
        QFETCH(QString, command);
        // Two groups wholly marked (a and b, c and d), one that keeps e.
        const QStringList files = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"};
        for (const QString &name : files) {
            // Each file holds its own name, so the contents really differ. The question must come
            // from the group numbers and the marks alone.
            writeFile(path(name), name.toUtf8());
            addFile(path(name));
        }
        setContentGroups({1, 1, 2, 2, 3, 3});
        showList({0, 1, 2, 3, 5});

        answers().answers = {QMessageBox::No};
        action(command.toLatin1().constData())->trigger();

        QCOMPARE(answers().messages.size(), 1);
        const Message &asked = answers().messages[0];
        QCOMPARE(asked.text, QString("2個のグループではすべてのファイルが選択されています。続けますか？"));
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QVERIFY(asked.listVisible);
        // For a move this shows the order: the question about the groups comes before the folder
        // dialog, and No means that the dialog does not open.
        QCOMPARE(answers().dialogsShown, 0);
        for (const QString &name : files)
            QVERIFY(QFile::exists(path(name)));
        QCOMPARE(namesInList(), files);
        QCOMPARE(listLabel("lblSelectNum"), QString("5"));
        QVERIFY(frmList->isVisible());
    }

    void yesToTheLastCopiesGoesOnWithTheDelete()
    {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            writeFile(path(name), "same");
            addFile(path(name));
        }
        setContentGroups({1, 1, 0});
        showList({0, 1});

        // The first Yes goes to the question about the groups, the second to the usual question of
        // the delete. The report that follows finds no plan and gets OK, which makes three boxes.
        answers().answers = {QMessageBox::Yes, QMessageBox::Yes};
        action("Delete1")->trigger();

        QCOMPARE(answers().messages.size(), 3);
        QCOMPARE(answers().messages[0].text, QString("1個のグループではすべてのファイルが選択されています。続けますか？"));
        QCOMPARE(answers().messages[1].text, QString("ごみ箱へ移動してよろしいですか？"));
        // Two files of the four bytes "same" make the 8 bytes. c.txt is not marked and does not
        // count.
        QCOMPARE(answers().messages[2].text, QString("2個のファイルをごみ箱へ移動しました。\n移動サイズは8バイトです。"));
        for (const char *name : {"a.txt", "b.txt"}) {
            QVERIFY(!QFile::exists(path(name)));
            QCOMPARE(contentOf(trashFolder() + "/files/" + name), QByteArray("same"));
        }
        QCOMPARE(namesInList(), QStringList({"c.txt"}));
    }

    void noQuestionWhileEveryGroupKeepsACopy()
    {
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            writeFile(path(name), "same");
            addFile(path(name));
        }
        setContentGroups({1, 1, 0});
        // c.txt is in no group: marking it alone loses no content.
        showList({0, 2});
        // This No is meant for the trash question. Were the question about the groups asked after
        // all, it would take the No, and the comparison of the first text below would show it.
        answers().answers = {QMessageBox::No};
        action("Delete1")->trigger();
        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[0].text, QString("ごみ箱へ移動してよろしいですか？"));
        QCOMPARE(answers().messages[1].text, QString("移動を行いませんでした"));
    }

    // A file changed since the contents were compared is no copy any more:
    // the command leaves it in place and in the list, and says so once.
    void aFileChangedSinceTheComparisonStaysAndIsToldOnce_data()
    {
        QTest::addColumn<QString>("command");
        // The texts that come before the warning, which is the same for both commands and is added
        // in the test. A delete has its question and its report, a move its report alone, as its
        // folder is chosen in a dialog and not in a box.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("delete") << "Delete1"
                                << QStringList({"ごみ箱へ移動してよろしいですか？",
                                                "1個のファイルをごみ箱へ移動しました。\n移動サイズは4バイトです。"});
        QTest::newRow("move") << "Move1" << QStringList({"1個のファイルを移動しました"});
    }

    void aFileChangedSinceTheComparisonStaysAndIsToldOnce()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, texts);
        for (const char *name : {"a.txt", "b.txt"})
            writeFile(path(name), "same");
        for (const char *name : {"c.txt", "d.txt"})
            writeFile(path(name), "more");
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            addFile(path(name));
        setContentGroups({1, 1, 2, 2});
        showList({1, 3});
        // Since the search, b.txt grew: a.txt is no copy of it any more.
        QFile grown(path("b.txt"));
        // This has to follow setContentGroups(), which recorded what b.txt was. Appending changes
        // the file's size, so what is on disk no longer matches the record when the command looks.
        QVERIFY(grown.open(QIODevice::Append));
        grown.write(" and new");
        grown.close();

        // The delete asks in a message box, the move in a folder dialog. Each plan is set only for
        // the command that uses it, because an unused answer would go to a later box.
        if (command == "Delete1")
            answers().answers = {QMessageBox::Yes};
        else
            answers().dialogs = {chooseFolder(path("dest"), "移動先を選んで下さい")};
        QDir().mkpath(path("dest"));
        action(command.toLatin1().constData())->trigger();

        texts << "1個のファイルは、内容を比較した後に変更されたか、残す同じ内容のファイルが変更されたかなくなったため、"
                 "そのまま残しました。\n" + path("b.txt");
        QCOMPARE(answers().messages.size(), texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(answers().messages[i].text, texts[i]);
        QCOMPARE(answers().messages.back().icon, QMessageBox::Warning);
        QCOMPARE(contentOf(path("b.txt")), QByteArray("same and new"));
        QVERIFY(!QFile::exists(path("d.txt")));
        // Of the marked b.txt and d.txt only the unchanged d.txt has gone. b.txt keeps row 1 but
        // loses its mark, so a further command would not pick it up by itself.
        QCOMPARE(namesInList(), QStringList({"a.txt", "b.txt", "c.txt"}));
        QVERIFY(!frmList->session().list().IsSelected(1));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
    }

    // ---- Delete -------------------------------------------------------

    void deleteYesWithNothingMarkedReportsNothingAndShowsAll_data()
    {
        // The report differs in kind as well as in wording: the trash tells the size that was
        // moved, the delete for good the space that was gained.
        QTest::addColumn<bool>("trash");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("report");
        QTest::newRow("trash") << true << "ごみ箱へ移動してよろしいですか？"
                               << "0個のファイルをごみ箱へ移動しました。\n移動サイズは0バイトです。";
        QTest::newRow("for good") << false << "削除してよろしいですか？"
                                  << "0個のファイルを削除し\n0バイトの空き領域が得られました。";
    }

    void deleteYesWithNothingMarkedReportsNothingAndShowsAll()
    {
        QFETCH(bool, trash);
        QFETCH(QString, question);
        QFETCH(QString, report);
        // The window starts with the trash on, so one trigger switches to deleting for good. The
        // comparison after it guards that start value, on which the other tests rely too.
        if (!trash)
            action("Trash")->trigger();
        QCOMPARE(frmList->useTrash(), trash);
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            writeFile(path(name), "12345");
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            addFile(path(name));
        showList();

        answers().answers = {QMessageBox::Yes};
        action("Delete1")->trigger();

        // Yes with nothing marked still runs the whole command. It must report 0 files and must
        // not treat an empty marking as the whole list.
        QCOMPARE(answers().messages.size(), 2);
        const Message &asked = answers().messages[0];
        QCOMPARE(asked.text, question);
        QCOMPARE(asked.icon, QMessageBox::Warning);
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        const Message &reported = answers().messages[1];
        QCOMPARE(reported.text, report);
        QCOMPARE(reported.icon, QMessageBox::Information);
        QCOMPARE(namesInList(), QStringList({"a.txt", "b.txt", "c.txt"}));
        QCOMPARE(listLabel("lblFindNum"), QString("3"));
        // Three files of the five bytes "12345" each.
        QCOMPARE(listLabel("lblFindSize"), QString("15 bytes"));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(QFile::exists(path(name)));
        QVERIFY(frmList->isVisible());
        QVERIFY(!frmSearch->isVisible());
    }

    void deleteNoOrCancelChangesNothing_data()
    {
        QTest::addColumn<bool>("trash");
        // The button travels as an int, a type that test data can hold without further
        // registration, and is turned back into a button where it is planned.
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("said");
        QTest::newRow("No, trash") << true << int(QMessageBox::No) << "移動を行いませんでした";
        QTest::newRow("No, for good") << false << int(QMessageBox::No) << "削除を行いませんでした";
        // An empty text means that Cancel is followed by no box at all, whereas No is confirmed by
        // one.
        QTest::newRow("Cancel") << true << int(QMessageBox::Cancel) << QString();
    }

    void deleteNoOrCancelChangesNothing()
    {
        QFETCH(bool, trash);
        QFETCH(int, button);
        QFETCH(QString, said);
        if (!trash)
            action("Trash")->trigger();
        writeFile(path("a.txt"), "a");
        writeFile(path("b.txt"), "bb");
        addFile(path("a.txt"));
        addFile(path("b.txt"));
        showList({1});

        answers().answers = {QMessageBox::StandardButton(button)};
        action("Delete1")->trigger();

        if (said.isEmpty()) {
            QCOMPARE(answers().messages.size(), 1);
        } else {
            QCOMPARE(answers().messages.size(), 2);
            QCOMPARE(answers().messages[1].text, said);
            QCOMPARE(answers().messages[1].title, QString("Gravlin"));
            QCOMPARE(answers().messages[1].icon, QMessageBox::NoIcon);
        }
        QVERIFY(QFile::exists(path("a.txt")));
        QVERIFY(QFile::exists(path("b.txt")));
        QCOMPARE(namesInList(), QStringList({"a.txt", "b.txt"}));
        QVERIFY(frmList->session().list().IsSelected(1));
        QCOMPARE(listMark(1), QString(" >>"));
        QCOMPARE(listLabel("lblSelectNum"), QString("1"));
        // The trash folder is not even created by a delete that was refused.
        QVERIFY(!QDir(trashFolder()).exists());
    }

    void deleteWarnsOfAFileThatWillNotGoAndDeletesTheRest_data()
    {
        QTest::addColumn<bool>("trash");
        QTest::newRow("trash") << true;
        QTest::newRow("for good") << false;
    }

    void deleteWarnsOfAFileThatWillNotGoAndDeletesTheRest()
    {
        QFETCH(bool, trash);
        if (!trash)
            action("Trash")->trigger();
        Tmpfs readOnly(path("ro"));
        if (!readOnly.ok())
            QSKIP(qPrintable(readOnly.why()));
        // Written while the file system still accepts changes; after makeReadOnly() the file can
        // be read but not removed.
        writeFile(path("ro/stuck.txt"), "cannot go");
        if (!readOnly.makeReadOnly())
            QSKIP(qPrintable(readOnly.why()));
        writeFile(path("a.txt"), "aaaa");
        writeFile(path("b.txt"), "bbbbbb");
        writeFile(path("c.txt"), "kept");
        addFile(path("a.txt"));
        addFile(path("ro/stuck.txt"));
        addFile(path("b.txt"));
        addFile(path("c.txt"));
        showList({0, 1, 2});

        // The failure is shown at once, behind the progress window: the file
        // before it has gone, the one after it not yet.
        bool firstGoneAtWarning = false;
        bool lastThereAtWarning = false;
        // The box is recognised by its icon and its first words, because the question is a warning
        // too and comes while a.txt is still there. The flags start as false, so the checks below
        // also fail if the box never shows.
        answers().inspect = [&](const Message &seen) {
            if (seen.icon == QMessageBox::Warning && seen.text.startsWith("File Name")) {
                firstGoneAtWarning = !QFile::exists(path("a.txt"));
                lastThereAtWarning = QFile::exists(path("b.txt"));
            }
        };
        answers().answers = {QMessageBox::Yes};
        action("Delete1")->trigger();

        QCOMPARE(answers().messages.size(), 3);
        const Message &warning = answers().messages[1];
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.text, "File Name : " + path("ro/stuck.txt") + "\nが削除できません");
        // Under it, why: the system's own words.
        QCOMPARE(warning.details, "理由：" + QString::fromStdString(gravlin::errorText(EROFS)));
        QVERIFY(warning.progressVisible);
        QCOMPARE(warning.progressMode, 2);
        QVERIFY(!warning.listVisible);
        QVERIFY(firstGoneAtWarning);
        QVERIFY(lastThereAtWarning);
        // 4 + 6 = 10 bytes for a.txt and b.txt. The file that stayed counts neither in the number
        // nor in the size.
        QCOMPARE(answers().messages[2].text,
                 trash ? QString("2個のファイルをごみ箱へ移動しました。\n移動サイズは10バイトです。")
                       : QString("2個のファイルを削除し\n10バイトの空き領域が得られました。"));
        QVERIFY(!answers().messages[2].progressVisible);

        QVERIFY(!QFile::exists(path("a.txt")));
        QVERIFY(!QFile::exists(path("b.txt")));
        // Never deleted for good when the trash would not take it.
        QCOMPARE(contentOf(path("ro/stuck.txt")), QByteArray("cannot go"));
        // The file that would not go leaves the list with the others.
        QCOMPARE(namesInList(), QStringList({"c.txt"}));
        QCOMPARE(listLabel("lblFindNum"), QString("1"));
        QCOMPARE(listLabel("lblFindSize"), QString("4 bytes"));
        QVERIFY(frmList->isVisible());
        QVERIFY(!frmSearch->isVisible());
    }

    void trashedFileHasItsTrashInfoAndTotalsStayExact()
    {
        // Names with a blank and a non-ASCII letter; sizes over 32 bits as
        // the list holds them.
        const QString first = path("sub/a b ü.txt");
        const QString second = path("two.txt");
        writeFile(first, "first");
        writeFile(second, "second");
        // 3,000,000,000 + 2,000,000,001 = 5,000,000,001, more than the 4,294,967,295 that 32 bits
        // can hold. The files on disk have a few bytes each, so the total can only come from the
        // sizes in the list.
        addFile(first, 3'000'000'000LL);
        addFile(second, 2'000'000'001LL);
        showList({0, 1});

        answers().answers = {QMessageBox::Yes};
        action("Delete1")->trigger();

        QCOMPARE(answers().messages.size(), 3);
        QCOMPARE(answers().messages[1].text,
                 QString("2個のファイルをごみ箱へ移動しました。\n移動サイズは5,000,000,001バイトです。"));
        QVERIFY(!QFile::exists(first));

        const QString trashed = trashFolder() + "/files/a b ü.txt";
        QCOMPARE(contentOf(trashed), QByteArray("first"));
        const QByteArray info = contentOf(trashFolder() + "/info/a b ü.txt.trashinfo");
        // The trash records the folder with its symbolic links resolved, so the expected path is
        // built from the canonical folder. A temporary folder reached through a link would
        // otherwise not compare equal.
        const QByteArray where = QFile::encodeName(QFileInfo(path("sub")).canonicalFilePath() + "/a b ü.txt");
        const QRegularExpression form(
            QStringLiteral("^\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n$"));
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(info));
        QVERIFY2(match.hasMatch(), info.constData());
        // The path is stored percent-encoded as UTF-8 with the slashes left as they are: "a b
        // ü.txt" becomes "a%20b%20%C3%BC.txt".
        QCOMPARE(match.captured(1).toUtf8(), QUrl::toPercentEncoding(QString::fromUtf8(where), "/"));

        // Restoring puts the file back where it was.
        QVERIFY(QFile::rename(trashed, QString::fromUtf8(QByteArray::fromPercentEncoding(match.captured(1).toUtf8()))));
        QCOMPARE(contentOf(first), QByteArray("first"));

        // Everything went: the window closes after its message (tested below).
        QCOMPARE(answers().messages[2].text, QString("検索条件にあったファイルは見つかりません\nメインに戻ります"));
    }

    void archiveEntryLeavesItsArchiveIntoTheTrash()
    {
        const QString archive = sampleArchive("s1_level0_lh5.lzh", "box/ARC.LZH");
        QVERIFY(!archive.isEmpty());
        // Taken before the command runs, since the entry is no longer in the archive when the
        // content in the trash is compared with it.
        const QByteArray original = entryContent(archive, "letter.txt");
        QCOMPARE(original.size(), 6000);
        // The user's own file of the same name beside the archive.
        writeFile(path("box/letter.txt"), "the user's own letter");
        addEntry(archive, "letter.txt", 6000);
        addEntry(archive, "data.csv", 3155);
        showList({0});

        answers().answers = {QMessageBox::Yes};
        action("Delete1")->trigger();

        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[1].text,
                 QString("1個のファイルをごみ箱へ移動しました。\n移動サイズは6,000バイトです。"));
        QCOMPARE(entriesOf(archive), QStringList({"data.csv"}));
        QVERIFY(lhasaTests(archive));
        QCOMPARE(contentOf(path("box/letter.txt")), QByteArray("the user's own letter"));
        // The entry passes through the file system on its way to the trash. Nothing of that may
        // remain beside the archive, and the user's file of the same name must not have been used
        // for it.
        QCOMPARE(folderNames(path("box")), QStringList({"ARC.LZH", "letter.txt"}));
        // In the trash, recorded as coming from beside its archive.
        QCOMPARE(contentOf(trashFolder() + "/files/letter.txt"), original);
        const QByteArray info = contentOf(trashFolder() + "/info/letter.txt.trashinfo");
        const QByteArray where = QFile::encodeName(QFileInfo(path("box")).canonicalFilePath() + "/letter.txt");
        QVERIFY2(info.contains("\nPath=" + QUrl::toPercentEncoding(QString::fromUtf8(where), "/") + "\n"),
                 info.constData());
        QCOMPARE(namesInList(), QStringList({"data.csv"}));
    }

    void archiveEntriesDeletedForGoodOrNotExtracted()
    {
        action("Trash")->trigger();
        QVERIFY(!frmList->useTrash());
        // An archive of upper-case MS-DOS names whose BROKEN.TXT fails its CRC.
        const QString archive = sampleArchive("s5_level1_bad_crc.lzh", "a.lzh");
        QVERIFY(!archive.isEmpty());
        // Confirms the order and the spelling of the names first, because entries are addressed by
        // them below.
        QCOMPARE(entriesOf(archive), QStringList({"GOOD.TXT", "BROKEN.TXT"}));
        writeFile(path("GOOD.TXT"), "beside");
        addEntry(archive, "BROKEN.TXT", 4000);
        addEntry(archive, "GOOD.TXT", 18);
        addFile(path("GOOD.TXT"));
        showList({0, 1});

        answers().answers = {QMessageBox::Yes};
        action("Delete1")->trigger();

        // The entry that will not extract is reported and left in its archive.
        QCOMPARE(answers().messages.size(), 3);
        QCOMPARE(answers().messages[1].text, kArchiverError);
        QCOMPARE(answers().messages[1].details,
                 "ファイル：" + path("BROKEN.TXT") + "\n書庫：" + archive + "\n理由："
                     + QString::fromStdString(gravlin::archiver_messages::reasonFor(GRAVLIN_LHA_CRC_ERROR)));
        QCOMPARE(answers().messages[1].title, QString("Gravlin"));
        QCOMPARE(answers().messages[1].icon, QMessageBox::NoIcon);
        // 18 bytes is the listed size of GOOD.TXT alone. The 4000 of the entry that failed are not
        // added.
        QCOMPARE(answers().messages[2].text, QString("1個のファイルを削除し\n18バイトの空き領域が得られました。"));
        QCOMPARE(entriesOf(archive), QStringList({"BROKEN.TXT"}));
        QCOMPARE(contentOf(path("GOOD.TXT")), QByteArray("beside"));
        QCOMPARE(folderNames(m_dir->path()), QStringList({"GOOD.TXT", "a.lzh"}));
        QVERIFY(!QDir(trashFolder()).exists());
        // Both marked entries left the list.
        QCOMPARE(namesInList(), QStringList({"GOOD.TXT"}));
        // The row that is left and one that has gone share the name GOOD.TXT. The path shows that
        // the plain file was kept and the archive's entry taken out.
        QCOMPARE(frmList->session().list().Items(0).Path, bytes(m_dir->path()) + "/");
    }

    void deletingEverythingClosesTheWindow()
    {
        writeFile(path("a.txt"), "a");
        writeFile(path("b.txt"), "b");
        addFile(path("a.txt"));
        addFile(path("b.txt"));
        showList({0, 1});
        frmList->hide();

        answers().answers = {QMessageBox::Yes};
        // ShowModal() below does not return before the window closes, so the command is queued
        // beforehand and runs inside the window's own event loop.
        QTimer::singleShot(0, frmList, [] { action("Delete1")->trigger(); });
        bool stuck = false;
        // Closes a window that stays open after 20 seconds, so that the test fails and does not
        // hang. With frmList as its context the timer ends together with the window, and so cannot
        // touch stuck after the test has returned and the forms are destroyed.
        QTimer::singleShot(20000, frmList, [&stuck] {
            if (frmList->isVisible()) {
                stuck = true;
                frmList->close();
            }
        });
        frmList->ShowModal(); // returns when the window closes
        QVERIFY(!stuck);
        QVERIFY(!frmList->isVisible());
        // The question, the report, and the note that nothing is left. The last one is up while
        // the window still shows, and the window closes after it.
        QCOMPARE(answers().messages.size(), 3);
        const Message &last = answers().messages[2];
        QCOMPARE(last.text, QString("検索条件にあったファイルは見つかりません\nメインに戻ります"));
        QCOMPARE(last.title, QString("Gravlin"));
        QVERIFY(last.listVisible);
        QCOMPARE(frmList->session().list().Count(), 0);
        QVERIFY(!QFile::exists(path("a.txt")));
        QCOMPARE(folderNames(trashFolder() + "/files"), QStringList({"a.txt", "b.txt"}));
    }

    // ---- Copy and move ------------------------------------------------

    void folderDialogOpensOnTheLastChoiceAndCancelDoesNothing()
    {
        writeFile(path("src/a.txt"), "a");
        QDir().mkpath(path("first"));
        addFile(path("src/a.txt"));
        showList({0});

        answers().dialogs = {chooseFolder(path("first"), "コピー先を選んで下さい")};
        action("Copy1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("1個のファイルをコピーしました"));
        QCOMPARE(answers().messages[0].icon, QMessageBox::Information);

        // The move's dialog opens where the copy's ended; cancelling it says
        // nothing and changes nothing.
        QString openedOn;
        answers().dialogs = {[&](QFileDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QString("移動先を選んで下さい"));
            openedOn = dialog->directory().absolutePath();
            dialog->reject();
        }};
        action("Move1")->trigger();
        QCOMPARE(openedOn, path("first"));
        // Still the one report of the copy: the list of boxes was not cleared, so a box from the
        // cancelled move would make it two.
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().dialogsShown, 2);
        QVERIFY(QFile::exists(path("src/a.txt")));
        QVERIFY(frmList->session().list().IsSelected(0));
    }

    void copyIntoTheRootFolder()
    {
        if (geteuid() != 0 || ::access("/", W_OK) != 0)
            QSKIP("only root may write into the root folder; the copy into / is then left untested");
        // The process number keeps two runs at the same time from using one name in a folder they
        // share.
        const QString name = QStringLiteral("gravlin-copy-test-%1.txt").arg(QCoreApplication::applicationPid());
        const QString target = "/" + name;
        // Must stay before the guard below. If a file of that name exists, the test returns here,
        // before an object exists whose destructor would delete a file that is not the test's.
        QVERIFY2(!QFile::exists(target), qPrintable(target));
        // A destructor is used because a failed check returns from the middle of the test. The
        // copy then still disappears from the root folder.
        struct Remove {
            QString file;
            ~Remove() { QFile::remove(file); }
        } remove{target};
        writeFile(path(name), "to the root");
        addFile(path(name));
        showList({0});

        answers().dialogs = {chooseFolder("/", "コピー先を選んで下さい")};
        action("Copy1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("1個のファイルをコピーしました"));
        QCOMPARE(contentOf(target), QByteArray("to the root"));
    }

    void copyIntoTheSourceFolderFails()
    {
        writeFile(path("src/a.txt"), "a");
        writeFile(path("other/b.txt"), "b");
        addFile(path("src/a.txt"));
        addFile(path("other/b.txt"));
        showList({0, 1});

        // The folder chosen is the one a.txt already lies in, so its target is the file itself.
        // The copy has to refuse it as existing and go on with b.txt, which comes from elsewhere.
        answers().dialogs = {chooseFolder(path("src"), "コピー先を選んで下さい")};
        action("Copy1")->trigger();
        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[0].icon, QMessageBox::Warning);
        QCOMPARE(answers().messages[0].text, "File Name : " + path("src/a.txt") + "\nがコピーできませんでした");
        QCOMPARE(answers().messages[0].details, "理由：" + QString::fromStdString(gravlin::errorText(EEXIST)));
        QVERIFY(answers().messages[0].listVisible);
        QCOMPARE(answers().messages[1].text, QString("1個のファイルをコピーしました"));
        QCOMPARE(contentOf(path("src/a.txt")), QByteArray("a"));
        QCOMPARE(contentOf(path("src/b.txt")), QByteArray("b"));
        // The list and its marks stay for a further command.
        QCOMPARE(namesInList(), QStringList({"a.txt", "b.txt"}));
        // A copy leaves the marks as they are, even for the file that failed, unlike a move, which
        // unmarks what it could not take.
        QCOMPARE(listLabel("lblSelectNum"), QString("2"));
        QCOMPARE(listMark(0), QString(" >>"));
    }

    void aSecondCopyFailsForEveryFile()
    {
        const QString archive = sampleArchive("s1_level0_lh5.lzh", "arc/ARC.LZH");
        writeFile(path("x/a.txt"), "a");
        writeFile(path("y/b.txt"), "bb");
        addFile(path("x/a.txt"));
        addEntry(archive, "letter.txt", 6000);
        addFile(path("y/b.txt"));
        showList({0, 1, 2});

        answers().dialogs = {chooseFolder(path("dest"), "コピー先を選んで下さい")};
        QDir().mkpath(path("dest"));
        action("Copy1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("3個のファイルをコピーしました"));
        QCOMPARE(folderNames(path("dest")), QStringList({"a.txt", "b.txt", "letter.txt"}));
        QCOMPARE(contentOf(path("dest/letter.txt")), entryContent(archive, "letter.txt"));

        // Gives the file a content of its own, so that a second copy that wrote over it would be
        // noticed.
        writeFile(path("dest/a.txt"), "changed by the user");
        answers().messages.clear();
        // The first dialog plan has been used up and the boxes cleared, so the second run starts
        // from the same state as the first, apart from the files now in dest.
        answers().dialogs = {chooseFolder(path("dest"), "コピー先を選んで下さい")};
        action("Copy1")->trigger();
        // One failure for each of the three files and then the report with 0. The run does not
        // stop at the first failure.
        QCOMPARE(answers().messages.size(), 4);
        QCOMPARE(answers().messages[0].text, "File Name : " + path("x/a.txt") + "\nがコピーできませんでした");
        // The archiver will not extract over an existing file either.
        QCOMPARE(answers().messages[1].text, kArchiverError);
        QCOMPARE(answers().messages[2].text, "File Name : " + path("y/b.txt") + "\nがコピーできませんでした");
        QCOMPARE(answers().messages[3].text, QString("0個のファイルをコピーしました"));
        QCOMPARE(contentOf(path("dest/a.txt")), QByteArray("changed by the user"));
        QCOMPARE(folderNames(path("dest")), QStringList({"a.txt", "b.txt", "letter.txt"}));
        QCOMPARE(entriesOf(archive), QStringList({"letter.txt", "data.csv"}));
    }

    void moveToAnotherFileSystem()
    {
        Tmpfs other(path("other"));
        if (!other.ok())
            QSKIP(qPrintable(other.why()));
        writeFile(path("src/a.txt"), "moving on");
        writeFile(path("src/b.txt"), "staying");
        const QByteArray source = QFile::encodeName(path("src/a.txt"));
        // A rename cannot cross file systems, so the content has to be copied and the source
        // removed. The mode 0640 and a time far in the past are values that a newly written file
        // would not have by itself, which makes it visible if the copy does not carry them over.
        QCOMPARE(::chmod(source.constData(), 0640), 0);
        const struct utimbuf times {1'000'000'000, 1'000'000'000};
        QCOMPARE(::utime(source.constData(), &times), 0);
        addFile(path("src/a.txt"));
        addFile(path("src/b.txt"));
        showList({0});

        answers().dialogs = {chooseFolder(path("other"), "移動先を選んで下さい")};
        action("Move1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("1個のファイルを移動しました"));
        QVERIFY(!QFile::exists(path("src/a.txt")));
        QCOMPARE(contentOf(path("other/a.txt")), QByteArray("moving on"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path("other/a.txt")).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        QCOMPARE(info.st_mtime, time_t(1'000'000'000));
        // Just the moved file: no partial or temporary name remains on the target file system.
        QCOMPARE(folderNames(path("other")), QStringList({"a.txt"}));
        QCOMPARE(namesInList(), QStringList({"b.txt"}));
        QCOMPARE(listLabel("lblFindNum"), QString("1"));
        // What is left is b.txt with the seven bytes of "staying".
        QCOMPARE(listLabel("lblFindSize"), QString("7 bytes"));
        QVERIFY(frmList->isVisible());
    }

    void moveOntoAnExistingFileKeepsItInTheList()
    {
        writeFile(path("src/a.txt"), "mine");
        writeFile(path("src/b.txt"), "b");
        writeFile(path("dest/a.txt"), "already there");
        addFile(path("src/a.txt"));
        addFile(path("src/b.txt"));
        showList({0, 1});

        answers().dialogs = {chooseFolder(path("dest"), "移動先を選んで下さい")};
        action("Move1")->trigger();
        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[0].icon, QMessageBox::Warning);
        QCOMPARE(answers().messages[0].text, "File Name : " + path("src/a.txt") + "\nが移動できませんでした");
        QCOMPARE(answers().messages[1].text, QString("1個のファイルを移動しました"));
        QCOMPARE(contentOf(path("dest/a.txt")), QByteArray("already there"));
        QCOMPARE(contentOf(path("src/a.txt")), QByteArray("mine"));
        QCOMPARE(contentOf(path("dest/b.txt")), QByteArray("b"));
        QCOMPARE(namesInList(), QStringList({"a.txt"}));
        // The file that could not be moved stays in the list without its mark, and the counter of
        // marked files follows.
        QVERIFY(!frmList->session().list().IsSelected(0));
        QCOMPARE(listMark(0), QString());
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        QCOMPARE(listLabel("lblFindNum"), QString("1"));
    }

    void archiveEntriesAreExtractedAndLeaveTheArchiveOnAMove()
    {
        const QString archive = sampleArchive("s1_level0_lh5.lzh", "arc/ARC.LZH");
        // Both contents are read from the untouched archive, as the move below takes the letter
        // out of it.
        const QByteArray letter = entryContent(archive, "letter.txt");
        const QByteArray data = entryContent(archive, "data.csv");
        addEntry(archive, "letter.txt", 6000);
        addEntry(archive, "data.csv", 3155);
        showList({0, 1});

        QDir().mkpath(path("copies"));
        answers().dialogs = {chooseFolder(path("copies"), "コピー先を選んで下さい")};
        action("Copy1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("2個のファイルをコピーしました"));
        QCOMPARE(contentOf(path("copies/letter.txt")), letter);
        QCOMPARE(contentOf(path("copies/data.csv")), data);
        QCOMPARE(entriesOf(archive), QStringList({"letter.txt", "data.csv"}));
        QCOMPARE(folderNames(path("copies")), QStringList({"data.csv", "letter.txt"}));

        // The copy left both marks in place. data.csv is unmarked here, so that the move has one
        // entry to take and one to leave in the archive. The grid is told about the one row that
        // changed.
        frmList->session().list().Unselect(1);
        frmList->marksChanged(1, 1);
        QDir().mkpath(path("moved"));
        answers().messages.clear();
        answers().dialogs = {chooseFolder(path("moved"), "移動先を選んで下さい")};
        action("Move1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text, QString("1個のファイルを移動しました"));
        QCOMPARE(contentOf(path("moved/letter.txt")), letter);
        QCOMPARE(entriesOf(archive), QStringList({"data.csv"}));
        QVERIFY(lhasaTests(archive));
        QCOMPARE(folderNames(path("arc")), QStringList({"ARC.LZH"}));
        QCOMPARE(namesInList(), QStringList({"data.csv"}));
    }

    void movingEverythingClosesTheWindow()
    {
        writeFile(path("src/a.txt"), "a");
        addFile(path("src/a.txt"));
        showList({0});
        QDir().mkpath(path("dest"));
        answers().dialogs = {chooseFolder(path("dest"), "移動先を選んで下さい")};
        action("Move1")->trigger();
        // A move asks nothing in a box: the first is its report, the second the note that the list
        // is empty.
        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[1].text, QString("検索条件にあったファイルは見つかりません\nメインに戻ります"));
        QVERIFY(!frmList->isVisible());
        QCOMPARE(contentOf(path("dest/a.txt")), QByteArray("a"));
    }

    void theCountersTellTheEmptyListBehindTheLastNote_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("into the trash") << static_cast<int>(Command::Trash);
        QTest::newRow("for good") << static_cast<int>(Command::ForGood);
        QTest::newRow("move") << static_cast<int>(Command::Move);
    }

    // Behind "nothing is left" the list still said "2 files, 6,000 bytes",
    // found and marked, over an empty grid.
    void theCountersTellTheEmptyListBehindTheLastNote()
    {
        QFETCH(int, which);
        const auto command = static_cast<Command>(which);
        writeFile(path("src/a.txt"), QByteArray(2000, 'a'));
        writeFile(path("src/b.txt"), QByteArray(4000, 'b'));
        addFile(path("src/a.txt"));
        addFile(path("src/b.txt"));
        showList({0, 1});
        QCOMPARE(frmList->findChild<QLabel *>("lblFindNum")->text(), QString("2"));
        QCOMPARE(frmList->findChild<QLabel *>("lblSelectSize")->text(), QString("6,000 bytes"));

        // Collects the row count and the four counters while the note is up. As each note would
        // add five texts, the comparison with exactly five also shows that the note came once.
        QStringList seen;
        answers().inspect = [&seen](const Message &message) {
            if (!message.text.startsWith("検索条件にあったファイルは見つかりません"))
                return;
            seen << QString::number(frmList->model()->rowCount());
            for (const char *label : {"lblFindNum", "lblFindSize", "lblSelectNum", "lblSelectSize"})
                seen << frmList->findChild<QLabel *>(label)->text();
        };
        run(command);
        QCOMPARE(seen, QStringList({"0", "0", "0 byte", "0", "0 byte"}));
        QVERIFY(doneWith(command, "a.txt") && doneWith(command, "b.txt"));
    }

    // ---- Compress -----------------------------------------------------

    void compressTwoFilesOfOneNameFromTwoFolders()
    {
        writeFile(path("x/same.txt"), "from x");
        writeFile(path("y/same.txt"), "from y, a little longer");
        addFile(path("x/same.txt"));
        addFile(path("y/same.txt"));
        showList({0, 1});

        // Filled while the dialog is open. Compress must offer its own file type alone and not the
        // types for saving a list, although both use one dialog.
        QStringList filters;
        answers().dialogs = {chooseArchive(path("out/two.lzh"), &filters)};
        QDir().mkpath(path("out"));
        action("Compress1")->trigger();
        QCOMPARE(filters, QStringList({"LZHファイル(*.lzh)"}));
        // A compress that succeeds says nothing; only failures and the question about an existing
        // archive use boxes.
        QCOMPARE(answers().messages.size(), 0);
        // Each under its full path: neither replaces the other, so deleting
        // the originals afterwards loses nothing.
        QCOMPARE(entriesOf(path("out/two.lzh")), QStringList({stored("x/same.txt"), stored("y/same.txt")}));
        QCOMPARE(entryContent(path("out/two.lzh"), stored("x/same.txt")), QByteArray("from x"));
        QCOMPARE(entryContent(path("out/two.lzh"), stored("y/same.txt")), QByteArray("from y, a little longer"));
        QVERIFY(lhasaTests(path("out/two.lzh")));
        // The list and its marks stay as they were.
        QCOMPARE(listLabel("lblSelectNum"), QString("2"));
        QCOMPARE(listMark(1), QString(" >>"));
        QCOMPARE(contentOf(path("x/same.txt")), QByteArray("from x"));
    }

    void compressAnArchiveEntryFromAnotherFolder()
    {
        const QString archive = sampleArchive("s1_level0_lh5.lzh", "elsewhere/ARC.LZH");
        const QByteArray letter = entryContent(archive, "letter.txt");
        // A file with the entry's name beside the archive. If the entry were extracted there on
        // its way into the new archive, this file would be overwritten or taken in its place.
        writeFile(path("elsewhere/letter.txt"), "the user's own letter");
        writeFile(path("plain.txt"), "plain");
        addEntry(archive, "letter.txt", 6000);
        addFile(path("plain.txt"));
        showList({0, 1});

        const QString target = path("out/new.lzh");
        QDir().mkpath(path("out"));
        answers().dialogs = {chooseArchive(target)};
        action("Compress1")->trigger();
        QCOMPARE(answers().messages.size(), 0);
        // The entry's base is its archive's folder: it is stored under its
        // name alone, the plain file under its full path.
        QCOMPARE(entriesOf(target), QStringList({"letter.txt", stored("plain.txt")}));
        QCOMPARE(entryContent(target, "letter.txt"), letter);
        QCOMPARE(entryContent(target, stored("plain.txt")), QByteArray("plain"));
        QVERIFY(lhasaTests(target));
        QCOMPARE(lhasaNames(target), QStringList({"letter.txt", stored("plain.txt")}));
        // Its archive and the folder around it are as they were.
        QCOMPARE(entriesOf(archive), QStringList({"letter.txt", "data.csv"}));
        QCOMPARE(folderNames(path("elsewhere")), QStringList({"ARC.LZH", "letter.txt"}));
        QCOMPARE(contentOf(path("elsewhere/letter.txt")), QByteArray("the user's own letter"));
        QCOMPARE(folderNames(path("out")), QStringList({"new.lzh"}));
    }

    void compressAddsToAnExistingArchive()
    {
        const QString archive = sampleArchive("s3_level2_stored_empty_lh5.lzh", "keep.lzh");
        writeFile(path("new.txt"), "new");
        addFile(path("new.txt"));
        showList({0});

        // The archive is extended, never replaced, so the dialog asks no
        // "replace?" for it; it asks instead whether the marked files go
        // into it, replacing its entries of the same path. No (the default)
        // opens the dialog again and leaves the archive alone.
        const QByteArray before = contentOf(archive);
        answers().answers = {QMessageBox::No};
        // The second plan is needed because No opens the dialog again; rejecting that one ends the
        // command.
        answers().dialogs = {chooseArchive(archive), [](QFileDialog *d) { d->reject(); }};
        action("Compress1")->trigger();
        QCOMPARE(answers().dialogsShown, 2);
        QCOMPARE(answers().messages.size(), 1);
        const Message question = answers().messages[0];
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QCOMPARE(question.text, archive + "は既にある書庫です。\n選択したファイルをこの書庫に追加します。"
                                          "書庫に同じパスのファイルがあれば、選択したファイルで置き換えます。\nよろしいですか？");
        QCOMPARE(contentOf(archive), before);

        answers().messages.clear();
        answers().answers = {QMessageBox::Yes};
        answers().dialogs = {chooseArchive(archive)};
        action("Compress1")->trigger();
        QCOMPARE(answers().messages.size(), 1);   // the question only
        // The new entry comes after the three that were there, in their old order.
        QCOMPARE(entriesOf(archive), QStringList({"photo.raw", "zero.txt", "log.txt", stored("new.txt")}));
        QVERIFY(lhasaTests(archive));

        // Added again after a change: its own entry is updated.
        writeFile(path("new.txt"), "newer");
        answers().messages.clear();
        answers().answers = {QMessageBox::Yes};
        answers().dialogs = {chooseArchive(archive)};
        action("Compress1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(entriesOf(archive), QStringList({"photo.raw", "zero.txt", "log.txt", stored("new.txt")}));
        QCOMPARE(entryContent(archive, stored("new.txt")), QByteArray("newer"));
        answers().messages.clear();

        // Saving a list uses the same dialog and does replace the file, so here the dialog itself
        // has to ask. This shows that compress, which goes without that question, does not switch
        // it off for the save that follows.
        const QString list = path("list.txt");
        writeFile(list, "an older list");
        answers().answers = {QMessageBox::Yes};
        answers().dialogs = {chooseArchive(list)};
        action("SaveAs1")->trigger();
        QCOMPARE(answers().messages.size(), 2);   // "replace?", then the report
        QVERIFY2(answers().messages[0].text.contains("list.txt"), qPrintable(answers().messages[0].text));
        QVERIFY(contentOf(list).startsWith("File Name"));
    }

    void compressWithNothingMarkedMakesNoArchive()
    {
        writeFile(path("a.txt"), "a");
        addFile(path("a.txt"));
        showList();
        answers().dialogs = {chooseArchive(path("none.lzh"))};
        action("Compress1")->trigger();
        // The dialog is shown even with nothing marked. The archive is not created after it, not
        // even an empty one.
        QCOMPARE(answers().dialogsShown, 1);
        QCOMPARE(answers().messages.size(), 0);
        QVERIFY(!QFile::exists(path("none.lzh")));
        QCOMPARE(folderNames(m_dir->path()), QStringList({"a.txt"}));
    }

    void compressReportsWhatDidNotGetInAndLocksTheWindowMeanwhile()
    {
        const QString archive = sampleArchive("s5_level1_bad_crc.lzh", "bad.lzh");
        writeFile(path("ok.txt"), "ok");
        // The archive holds BROKEN.TXT in capitals. Names are compared with their case, so this
        // entry is not found, and the failure concerns reading the source archive.
        addEntry(archive, "broken.txt", 4000);
        addFile(path("ok.txt"));
        addFile(path("vanished.txt"), 10); // gone since the search
        showList({0, 1, 2});

        QStringList enabledMeanwhile;
        bool closedMeanwhile = true;
        // Runs while each failure box is up, in the middle of the command. closedMeanwhile starts
        // as true, so the check below also fails if the window was never asked to close; close()
        // has to return false.
        answers().inspect = [&](const Message &) {
            for (const char *name : kCommands) {
                if (action(name)->isEnabled())
                    enabledMeanwhile << name;
            }
            closedMeanwhile = frmList->close();
        };
        const QString target = path("out.lzh");
        answers().dialogs = {chooseArchive(target)};
        action("Compress1")->trigger();

        QCOMPARE(answers().messages.size(), 2);
        QCOMPARE(answers().messages[0].text, kArchiverError);
        QCOMPARE(answers().messages[1].text, kArchiverError);
        // Each box says which file, which archive and why, in Japanese.
        QCOMPARE(answers().messages[0].details,
                 "ファイル：" + path("broken.txt") + "\n書庫：" + archive + "\n理由："
                     + QString::fromStdString(gravlin::archiver_messages::reasonFor(GRAVLIN_LHA_NOT_FOUND)));
        QCOMPARE(answers().messages[1].details,
                 "ファイル：" + path("vanished.txt") + "\n書庫：" + target + "\n理由："
                     + QString::fromStdString(gravlin::archiver_messages::reasonFor(GRAVLIN_LHA_CANNOT_OPEN)));
        QVERIFY(answers().messages[0].listVisible);
        // The two failures do not keep ok.txt out: the archive is made from what could be read.
        QCOMPARE(entriesOf(target), QStringList({stored("ok.txt")}));
        QCOMPARE(enabledMeanwhile, QStringList());
        QVERIFY(!closedMeanwhile);
        QVERIFY(frmList->isVisible());
        for (const char *name : kCommands)
            QVERIFY2(action(name)->isEnabled(), name);
    }

    void compressLeavesTheSaveDialogOnItsFirstFileType()
    {
        writeFile(path("a.txt"), "a");
        addFile(path("a.txt"));
        showList({0});
        // The one dialog object that saving and compressing share. The test follows which settings
        // one command leaves behind for the other.
        QFileDialog *dialog = frmList->saveDialog();

        // A list saved as CSV, then a compress cancelled: the save keeps its type.
        answers().dialogs = {[&](QFileDialog *d) {
            d->selectNameFilter("カンマ区切り(*.csv)");
            d->setDirectory(m_dir->path());
            d->findChild<QLineEdit *>("fileNameEdit")->setText("list.csv");
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        }};
        action("SaveAs1")->trigger();
        QCOMPARE(dialog->selectedNameFilter(), QString("カンマ区切り(*.csv)"));
        answers().dialogs = {[](QFileDialog *d) { d->reject(); }};
        action("Compress1")->trigger();
        QString typeAtSave;
        answers().dialogs = {[&](QFileDialog *d) {
            typeAtSave = d->selectedNameFilter();
            d->reject();
        }};
        action("SaveAs1")->trigger();
        QCOMPARE(typeAtSave, QString("カンマ区切り(*.csv)"));

        // After a compress the save opens on the first type again, and a name
        // typed without extension became an archive.
        answers().dialogs = {[&](QFileDialog *d) {
            d->setDirectory(m_dir->path());
            d->findChild<QLineEdit *>("fileNameEdit")->setText("packed");
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
        }};
        // The name "packed" has no extension and must become packed.lzh through the suffix that
        // compress sets. The save after it must then be back at "txt", or a list saved as "list"
        // would get the archive's extension.
        action("Compress1")->trigger();
        QCOMPARE(entriesOf(path("packed.lzh")), QStringList({stored("a.txt")}));
        answers().dialogs = {[&](QFileDialog *d) {
            typeAtSave = d->selectedNameFilter();
            d->reject();
        }};
        action("SaveAs1")->trigger();
        QCOMPARE(typeAtSave, QString("テキスト・ファイル(*.txt)"));
        QCOMPARE(dialog->defaultSuffix(), QString("txt"));
    }

    void compressIsOffWithoutTheArchiver()
    {
        writeFile(path("a.txt"), "a");
        addFile(path("a.txt"));
        showList({0});
        frmList->disableCompression();
        QVERIFY(!action("Compress1")->isEnabled());
        QVERIFY(!frmList->findChild<QToolButton *>("spdLha")->isEnabled());
        // Triggering a disabled action does nothing, so the plan stays empty and no dialog is
        // counted.
        action("Compress1")->trigger();
        QCOMPARE(answers().dialogsShown, 0);
        // Other commands lock and unlock without turning it on again.
        answers().dialogs = {chooseFolder(m_dir->path(), "コピー先を選んで下さい")};
        // The file already lies in the chosen folder, so this copy ends with a failure box that
        // gets OK. What matters is that it locks the commands and unlocks them again afterwards.
        action("Copy1")->trigger();
        QVERIFY(!action("Compress1")->isEnabled());
    }

    // ---- The window stays live while the files are worked on ------------

    void theWindowHandlesEventsWhileTheWorkRuns_data()
    {
        QTest::addColumn<int>("command");
        // Whether the model gives no data while the command runs. Copy and compress do not change
        // the list, so their grid stays readable.
        QTest::addColumn<bool>("gridHeld");
        QTest::addColumn<QString>("report");
        // A delete or a move unmarks what stays and renames the entries left
        // in the archives it rewrites: the grid reads nothing of the list
        // meanwhile.
        QTest::newRow("delete to the trash")
            << int(Command::Trash) << true << "3個のファイルをごみ箱へ移動しました。\n移動サイズは15バイトです。";
        QTest::newRow("delete for good")
            << int(Command::ForGood) << true << "3個のファイルを削除し\n15バイトの空き領域が得られました。";
        QTest::newRow("copy") << int(Command::Copy) << false << "3個のファイルをコピーしました";
        QTest::newRow("move") << int(Command::Move) << true << "3個のファイルを移動しました";
        QTest::newRow("compress") << int(Command::Compress) << false << QString();
    }

    void theWindowHandlesEventsWhileTheWorkRuns()
    {
        QFETCH(int, command);
        QFETCH(bool, gridHeld);
        QFETCH(QString, report);
        for (const QString name : {"a.txt", "b.txt", "c.txt", "kept.txt"}) {
            // The first five bytes of each name, so that each file has the same size: three marked
            // files make the 15 bytes of the reports.
            writeFile(path("src/" + name), name.toUtf8().left(5));
            addFile(path("src/" + name));
        }
        showList({0, 1, 2});

        // After its first entry the work waits until the windows' thread has
        // handled an event posted to it then: a work that let no events
        // through would wait in vain.
        QObject meanwhile;
        QSemaphore gate;
        QThread *const windowsThread = QThread::currentThread();
        // Counted by the thread that does the work and read by this one at the end, hence atomic.
        std::atomic<int> entries{0};
        std::atomic<bool> aside{false};
        std::atomic<bool> opened{false};
        QStringList enabledMeanwhile;
        bool closedMeanwhile = true;
        bool heldMeanwhile = false;
        int rowsMeanwhile = -1;
        // Called by the work after each entry. Only the first call does something; the others just
        // count. The captured locals stay valid because run() does not return before the command
        // has ended.
        frmList->session().operationObserver = [&] {
            if (entries++ != 0)
                return;
            aside = QThread::currentThread() != windowsThread;
            // meanwhile belongs to the windows' thread, so the queued function runs there, in that
            // thread's event loop, while the work waits below. That makes it allowed to touch the
            // actions, the window and the model.
            QMetaObject::invokeMethod(&meanwhile, [&] {
                for (const char *name : kCommands) {
                    if (action(name)->isEnabled())
                        enabledMeanwhile << name;
                }
                // The window must refuse to close while the work uses its list.
                closedMeanwhile = frmList->close();
                rowsMeanwhile = frmList->model()->rowCount();
                const QModelIndex name = frmList->model()->index(0, gravlin::FileListModel::NameColumn);
                // A held grid keeps its four rows but returns an invalid value for their cells.
                // That is why the row count and the data are checked separately.
                heldMeanwhile = !frmList->model()->data(name).isValid();
                gate.release();
            }, Qt::QueuedConnection);
            // The wait has a limit, so a command that handles no events fails the check of opened
            // after 20 seconds and does not block for good.
            opened = gate.tryAcquire(1, 20000);
        };
        run(Command(command));

        QVERIFY(aside);
        QVERIFY(opened);
        QCOMPARE(enabledMeanwhile, QStringList());
        QVERIFY(!closedMeanwhile);
        QCOMPARE(rowsMeanwhile, 4);
        QCOMPARE(heldMeanwhile, gridHeld);
        // Asked after every entry of the list, marked or not.
        QCOMPARE(entries.load(), 4);
        if (report.isEmpty()) {
            // Compress has no report to compare, so its result is read from the archive, with one
            // entry for each marked file.
            QCOMPARE(answers().messages.size(), 0);
            QCOMPARE(entriesOf(path("out.lzh")).size(), 3);
        } else {
            QVERIFY(!answers().messages.isEmpty());
            QCOMPARE(answers().messages.last().text, report);
        }
        QVERIFY(frmList->isVisible());
        QVERIFY(frmList->ResultList()->updatesEnabled());
        for (const char *name : kCommands)
            QVERIFY2(action(name)->isEnabled(), name);
    }

    void aLongRunShowsItsProgressUntilItsReport_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("title");
        QTest::newRow("delete to the trash") << int(Command::Trash) << "Delete";
        QTest::newRow("delete for good") << int(Command::ForGood) << "Delete";
        QTest::newRow("copy") << int(Command::Copy) << "Copy";
        QTest::newRow("move") << int(Command::Move) << "Move";
        QTest::newRow("compress") << int(Command::Compress) << "Compress";
    }

    void aLongRunShowsItsProgressUntilItsReport()
    {
        QFETCH(int, command);
        QFETCH(QString, title);
        for (const QString name : {"a.txt", "b.txt", "skipped.txt", "d.txt"}) {
            writeFile(path("src/" + name), name.toUtf8());
            addFile(path("src/" + name));
        }
        showList({0, 1, 3});

        // The run stops after each entry until the windows' thread has seen
        // the progress window show what the run has done so far: the last
        // file taken up and the count of the marked files done.
        struct Shown {
            QString title;
            QString file;
            QString count;
            int bar = -1;
            int barMaximum = -1;
            bool ownerShown = false;
            bool modal = true;
            int buttons = -1;
            TfrmOperationProgress *window = nullptr;
        };
        struct Expected {
            QString file;
            int done = 0;
            QString count() const { return QStringLiteral("%1 / 3").arg(done); }
        };
        // After the file not marked the window still shows the one before it.
        const QList<Expected> expected = {
            {path("src/a.txt"), 1},
            {path("src/a.txt"), 1},
            {path("src/b.txt"), 2},
            {path("src/d.txt"), 3},
        };
        QObject meanwhile;
        QSemaphore gate;
        std::atomic<int> entries{0};
        QList<Shown> shown;
        bool lost = false;
        // The work stops here after each entry until the windows' thread has looked at the
        // progress window. What the window shows therefore belongs to the entries done so far and
        // cannot move on during the check.
        frmList->session().operationObserver = [&] {
            const int entry = entries++;
            QMetaObject::invokeMethod(&meanwhile, [&, entry] {
                // The window is looked up anew on each call because it may not exist yet at the
                // first entries. expected.value() gives an empty record for an entry beyond the
                // list, where an index would be out of range.
                const auto showsEntry = [&] {
                    for (TfrmOperationProgress *window : progressWindows()) {
                        if (window->isVisible() && window->fileLabel()->text() == expected.value(entry).file
                            && window->countLabel()->text() == expected.value(entry).count())
                            return true;
                    }
                    return false;
                };
                // No window at all: the rest of the run is not waited for.
                if (!lost)
                    lost = !QTest::qWaitFor(showsEntry, 15000);
                // Keeps its starting values, such as -1 for the bar, when no window is visible, so
                // the comparisons below fail with figures that show it.
                Shown seen;
                for (TfrmOperationProgress *window : progressWindows()) {
                    if (!window->isVisible())
                        continue;
                    seen.title = window->windowTitle();
                    seen.file = window->fileLabel()->text();
                    seen.count = window->countLabel()->text();
                    seen.bar = window->bar()->value();
                    seen.barMaximum = window->bar()->maximum();
                    seen.ownerShown = window->parentWidget() && window->parentWidget()->isVisible();
                    seen.modal = window->isModal();
                    seen.buttons = int(window->findChildren<QAbstractButton *>().size());
                    seen.window = window;
                }
                shown << seen;
                gate.release();
            }, Qt::QueuedConnection);
            // No time limit is needed: the queued function above waits for a limited time and then
            // releases the gate whatever it has seen.
            gate.acquire();
        };
        QList<bool> progressAtBox;
        // Noted once per box. The comparison of the sizes further down makes sure that it ran for
        // each box recorded.
        answers().inspect = [&](const Message &) { progressAtBox << progressWindowShown(); };
        run(Command(command));

        QCOMPARE(shown.size(), 4);
        for (int entry = 0; entry < shown.size(); ++entry) {
            const Shown &seen = shown[entry];
            QCOMPARE(seen.title, title);
            QCOMPARE(seen.file, expected[entry].file);
            QCOMPARE(seen.count, expected[entry].count());
            QCOMPARE(seen.bar, expected[entry].done);
            QCOMPARE(seen.barMaximum, 3);
            // Over a window that shows (for a delete the list hides), with
            // nothing to press and nothing held from the user.
            QVERIFY(seen.ownerShown);
            QVERIFY(!seen.modal);
            QCOMPARE(seen.buttons, 0);
            // One window for the whole run, refreshed as the run goes on.
            QCOMPARE(seen.window, shown[0].window);
        }
        // Gone before the report (a compress has none) and after the run.
        QVERIFY(!progressAtBox.contains(true));
        QCOMPARE(progressAtBox.size(), answers().messages.size());
        // The window is destroyed with the run and not just hidden, so the next command starts
        // with a new one.
        QVERIFY(progressWindows().isEmpty());
    }

    void aFailureWaitsForItsBoxOnTheWindowsThread_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("suffix");
        // What a failure does to the list depends on the command: a delete drops the failed file
        // along with the deleted ones, a copy leaves the list alone, and a move keeps the failed
        // file in its place.
        QTest::addColumn<QStringList>("listAfter");
        QTest::newRow("delete to the trash") << int(Command::Trash) << "が削除できません" << QStringList{"d.txt"};
        QTest::newRow("delete for good") << int(Command::ForGood) << "が削除できません" << QStringList{"d.txt"};
        QTest::newRow("copy") << int(Command::Copy) << "がコピーできませんでした"
                              << QStringList{"a.txt", "b.txt", "c.txt", "d.txt"};
        QTest::newRow("move") << int(Command::Move) << "が移動できませんでした" << QStringList{"b.txt", "d.txt"};
    }

    void aFailureWaitsForItsBoxOnTheWindowsThread()
    {
        QFETCH(int, command);
        QFETCH(QString, suffix);
        QFETCH(QStringList, listAfter);
        const Command which = Command(command);
        for (const QString name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            writeFile(path("src/" + name), "1234");
            addFile(path("src/" + name));
        }
        // b.txt fails: gone since the search (delete), or its name taken in
        // the destination (copy, move).
        if (deletes(which))
            QVERIFY(QFile::remove(path("src/b.txt")));
        else
            writeFile(path("dest/b.txt"), "already there");
        showList({0, 1, 2});

        std::atomic<int> entries{0};
        frmList->session().operationObserver = [&] { ++entries; };
        // The three start values are the opposite of what is expected, so the test also fails when
        // the failure box never shows.
        int entriesAtBox = -1;
        bool firstDoneAtBox = false;
        bool lastDoneAtBox = true;
        const QString failure = "File Name : " + path("src/b.txt") + "\n" + suffix;
        answers().inspect = [&](const Message &seen) {
            if (seen.text != failure)
                return;
            entriesAtBox = entries;
            firstDoneAtBox = doneWith(which, "a.txt");
            lastDoneAtBox = doneWith(which, "c.txt");
        };
        run(which);

        QStringList texts;
        for (const Message &seen : std::as_const(answers().messages))
            texts << seen.text;
        // The question (delete), the failure, the report: in that order.
        const int at = deletes(which) ? 1 : 0;
        // One box or two before the end: a delete has its question at 0, the failure at 1 and the
        // report at 2; copy and move have the failure at 0 and the report at 1.
        QCOMPARE(texts.size(), at + 2);
        QCOMPARE(texts[at], failure);
        QCOMPARE(answers().messages[at].icon, QMessageBox::Warning);
        // The run waited at the failed file and went on once it was answered.
        QCOMPARE(entriesAtBox, 1);
        QVERIFY(firstDoneAtBox);
        QVERIFY(!lastDoneAtBox);
        QVERIFY(doneWith(which, "c.txt"));
        // The count takes in the failed file and the one that is not marked, so it equals the
        // length of the list and not the number of files done.
        QCOMPARE(entries.load(), 4);
        QCOMPARE(namesInList(), listAfter);
    }

    void theListAfterwardsKeepsWhatStaysInItsOrder_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("delete to the trash") << int(Command::Trash);
        QTest::newRow("delete for good") << int(Command::ForGood);
        QTest::newRow("move") << int(Command::Move);
    }

    void theListAfterwardsKeepsWhatStaysInItsOrder()
    {
        QFETCH(int, command);
        const Command which = Command(command);
        // 600 files in three folders, two in three marked; for the move the
        // name of every 50th marked file is taken in the destination: it
        // stays in its place, unmarked.
        struct Entry {
            std::string name;
            std::string folder;
            int64_t size;
            // Compares name, folder and size together, so a row that kept its name but got another
            // row's folder is noticed.
            bool operator==(const Entry &) const = default;
        };
        std::vector<Entry> expected;
        std::vector<int> marked;
        for (int i = 0; i < 600; ++i) {
            // Four digits with leading zeros, such as file0007.txt. Each name occurs once over the
            // three folders, so files moved into one destination do not collide except where the
            // test arranges it.
            const QString name = QStringLiteral("file%1.txt").arg(i, 4, 10, QLatin1Char('0'));
            const QString file = path(QStringLiteral("src/f%1/").arg(i % 3) + name);
            writeFile(file, QByteArray(i % 7, 'x'));
            addFile(file);
            // A row with i % 3 == 1 stays unmarked, which gives 200 of 600. For the move, the
            // multiples of 50 that are marked are blocked too: 0, 50, 150, 200, 300, 350, 450 and
            // 500, eight in all. So 208 rows must be left after a move and 200 after a delete.
            const bool mark = i % 3 != 1;
            const bool blocked = which == Command::Move && mark && i % 50 == 0;
            if (blocked)
                writeFile(path("dest/" + name), "taken");
            if (mark)
                marked.push_back(i);
            if (!mark || blocked)
                expected.push_back({bytes(name), bytes(QFileInfo(file).absolutePath()) + "/", i % 7});
        }
        // showList() takes its marks as a fixed list in braces, so the computed rows are selected
        // one by one here and followed by the same two calls that showList() makes.
        showList();
        for (const int row : marked)
            frmList->session().list().Select(row);
        frmList->marksChanged(0, frmList->session().list().Count() - 1);
        frmList->CountSelectFiles();

        run(which);

        std::vector<Entry> left;
        for (const TAFile &file : frmList->session().list()) {
            QVERIFY(!file.Selected);
            left.push_back({file.Name, file.Path, file.Size});
        }
        // One comparison covers number, order and content of the rows, against the order in which
        // the files were added.
        QVERIFY(left == expected);
        // The grid shows that list, row for row, and is drawn again.
        const gravlin::FileListModel *model = frmList->model();
        QCOMPARE(model->rowCount(), int(expected.size()));
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(model->data(model->index(row, gravlin::FileListModel::NameColumn)).toString(),
                     QString::fromStdString(expected[std::size_t(row)].name));
            // An empty mark in the grid, in addition to the flag in the list: the model could
            // still show marks from before the rows moved up.
            QCOMPARE(listMark(row), QString());
        }
        QVERIFY(frmList->ResultList()->updatesEnabled());
        QCOMPARE(listLabel("lblFindNum"), QString::number(expected.size()));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
        QVERIFY(frmList->isVisible());
    }

    // ---- Replacing marked copies by a kept copy ---------------------------

    void replaceCommandsSitBesideDeleteAndNeedGroupsAndMarks()
    {
        QAction *hardLink = action("ReplaceHardLink1");
        QAction *shared = action("ReplaceSharedCopy1");
        QVERIFY(hardLink && shared);
        QCOMPARE(hardLink->text(), QString("ハードリンクに置き換え"));
        QCOMPARE(shared->text(), QString("共有コピーに置き換え"));
        const QList<QAction *> file = frmList->findChild<QMenu *>("menuFile")->actions();
        // The position is counted from Delete and not from the top of the menu, so other commands
        // may be added before it.
        QCOMPARE(file.indexOf(hardLink), file.indexOf(action("Delete1")) + 1);
        QCOMPARE(file.indexOf(shared), file.indexOf(action("Delete1")) + 2);
        int popups = 0;
        // Counts the menus other than the File menu that hold both commands along with SetSelect.
        // Exactly one, the grid's own popup menu, is expected.
        for (QMenu *menu : frmList->findChildren<QMenu *>())
            popups += menu->objectName() != "menuFile" && menu->actions().contains(hardLink)
                && menu->actions().contains(shared) && menu->actions().contains(action("SetSelect"));
        QCOMPARE(popups, 1);

        for (const char *name : {"a", "b", "c"})
            writeFile(path(QString("src/") + name), "same");
        for (const char *name : {"a", "b", "c"})
            addFile(path(QString("src/") + name));
        showList({1});
        QVERIFY(!hardLink->isEnabled());   // marks, but no content groups
        // showList() is called again after this because the commands are enabled or disabled when
        // the window takes over the list and its marks, not when a field of the list is written.
        setContentGroups({1, 1, 0});
        showList();
        QVERIFY(!hardLink->isEnabled());   // groups, but no marks
        showList({1});
        QVERIFY(hardLink->isEnabled());
        QVERIFY(shared->isEnabled());
    }

    void hardLinkAsksThenReplacesAndTellsWhatBecameOfEach()
    {
        const QByteArray content(8192, 'x');
        for (const char *name : {"a", "b", "c"})
            writeFile(path(QString("src/") + name), content);
        // Not a real archive. The entry only has to belong to the group and to have an archive
        // that can be identified, as entries are to be left alone by this command.
        writeFile(path("src/pack.lzh"), "an archive");
        for (const char *name : {"a", "b", "c"})
            addFile(path(QString("src/") + name));
        addEntry(path("src/pack.lzh"), "x", content.size());
        setContentGroups({1, 1, 1, 1});
        showList({1, 2, 3});
        const auto inode = [this](const char *name) { return inodeOf(path(QString("src/") + name)); };
        // The number of b before the command. After No it must be the same, after Yes it must be
        // that of a.
        const auto before = inode("b");

        // No: nothing changes.
        answers().answers = {QMessageBox::No};
        action("ReplaceHardLink1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        const Message &asked = answers().messages[0];
        QCOMPARE(asked.text, QString("3個の選択したファイルを、同じ内容の残すファイルへのハードリンクに置き換えます。\n"
                                     "置き換えたパスは残すファイルの日時になります。所有者・アクセス権・拡張属性が残すファイルと異なるファイルや、ほかのプログラムが開いているファイルは置き換えません。\n"
                                     "よろしいですか？"));
        QCOMPARE(asked.icon, QMessageBox::Warning);
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QCOMPARE(inode("b"), before);
        QCOMPARE(listLabel("lblSelectNum"), QString("3"));

        // Yes: the two files become links of a; the archive entry stays.
        answers().messages.clear();
        answers().answers = {QMessageBox::Yes};
        action("ReplaceHardLink1")->trigger();
        QCOMPARE(answers().messages.size(), 2);
        const Message &report = answers().messages[1];
        QCOMPARE(report.icon, QMessageBox::Information);
        // The gain in free space is measured on a live file system where others may write, so its
        // figure cannot be foretold. The pattern accepts either wording and fixes only the parts
        // that are certain: two replaced, one left, and why.
        QVERIFY2(QRegularExpression("^2個のファイルを置き換えました。\n"
                                    "1個のファイルはそのまま残しました：\n"
                                    "  アーカイブ内のファイル: 1個\n"
                                    "空き領域は(([0-9,]+バイト増えました（置き換えの前後に測定）)|"
                                    "(、置き換えの前後に測った限りでは増えませんでした（その間にほかのプログラムが書き込んだ分は差し引かれます）))。$")
                     .match(report.text)
                     .hasMatch(),
                 qPrintable(report.text));
        QCOMPARE(inode("b"), inode("a"));
        QCOMPARE(inode("c"), inode("a"));
        QCOMPARE(contentOf(path("src/b")), content);
        // The replacement works through a hidden name in the same folder. The list of names
        // includes hidden ones and so shows that none is left.
        QCOMPARE(folderNames(path("src")), QStringList({"a", "b", "c", "pack.lzh"}));
        // The replaced files stay in the list, unmarked; the entry keeps its mark.
        QCOMPARE(frmList->session().list().Count(), 4);
        QCOMPARE(listMark(1), QString());
        QCOMPARE(listMark(2), QString());
        QVERIFY(frmList->session().list().Items(3).Selected);
        QCOMPARE(listLabel("lblSelectNum"), QString("1"));
        QVERIFY(frmList->ResultList()->updatesEnabled());
        QVERIFY(action("Delete1")->isEnabled());
    }

    void aHiddenNameThatCouldNotBeRemovedIsNamedInTheWarning()
    {
        const QByteArray content(4096, 'y');
        for (const char *name : {"src/a", "other/c", "src/b"})
            writeFile(path(name), content);
        for (const char *name : {"src/a", "other/c", "src/b"})
            addFile(path(name));
        // Row 0, src/a, is not marked and is the copy that is kept. other/c comes before src/b, so
        // it is replaced while the folder src can still be changed.
        setContentGroups({1, 1, 1});
        showList({1, 2});
        // The folder of b turns append-only right after its swap: the hidden
        // name can no longer be removed, while the path is replaced.
        const QByteArray folder = QFile::encodeName(path("src"));
        // The flag is read and set through an open folder, so the descriptor has to stay open
        // until the flags are put back.
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folderFd >= 0);
        int flags = 0;
        QVERIFY(::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0);
        bool locked = false;
        // Called by the replacement at its steps. Just after the swap for src/b the folder gets
        // the append-only flag, under which names can be added but not removed. Earlier, the swap
        // itself would fail; later, the hidden name would already be gone.
        gravlin::setReplaceStepHookForTesting([&](gravlin::ReplaceStep step, const std::string &marked) {
            int appendOnly = flags | FS_APPEND_FL;
            if (step == gravlin::ReplaceStep::Swapped && marked.ends_with("src/b"))
                locked = ::ioctl(folderFd, FS_IOC_SETFLAGS, &appendOnly) == 0;
        });
        answers().answers = {QMessageBox::Yes};
        action("ReplaceHardLink1")->trigger();
        // Taken back before the first check that could leave the test: the hook refers to locals
        // of this function and would outlive them.
        gravlin::setReplaceStepHookForTesting({});
        // Restored before the checks as well, for a folder that stays append-only could not be
        // emptied when the temporary folder is removed.
        if (locked)
            ::ioctl(folderFd, FS_IOC_SETFLAGS, &flags);
        ::close(folderFd);
        if (!locked)
            QSKIP("cannot make a folder append-only here (needs root and a file system with the flag)");
        const QStringList hidden = QDir(path("src")).entryList({".gravlin-link-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(answers().messages.size(), 2);
        const Message &report = answers().messages[1];
        QCOMPARE(report.icon, QMessageBox::Warning);
        QVERIFY2(report.text.contains("置き換えに使った次の隠しファイルを削除できませんでした：\n  "
                                      + path("src/" + hidden[0])),
                 qPrintable(report.text));
        // Both files count as replaced, as the hidden name that is left does not undo the swap.
        // The icon is therefore a warning and not an error, and no mark remains.
        QVERIFY(report.text.startsWith("2個のファイルを置き換えました。"));
        QCOMPARE(listLabel("lblSelectNum"), QString("0"));
    }

    void sharedCopyWhereTheFileSystemCannotChangesNothing()
    {
        Tmpfs tmpfs(path("tmpfs"));
        if (!tmpfs.ok())
            QSKIP(qPrintable(tmpfs.why()));
        for (const char *name : {"a", "b"})
            writeFile(path(QString("tmpfs/") + name), "same bytes");
        for (const char *name : {"a", "b"})
            addFile(path(QString("tmpfs/") + name));
        setContentGroups({1, 1});
        showList({1});
        // The change time of a file moves with any change to its data or its attributes, so an
        // equal value shows that not even an attempt has touched it. The inode number adds that it
        // was not replaced by another file.
        const QDateTime changed = QFileInfo(path("tmpfs/b")).metadataChangeTime();
        const auto inode = inodeOf(path("tmpfs/b"));

        // Nothing to agree to: no question, only what cannot be done.
        action("ReplaceSharedCopy1")->trigger();
        // The ability to share is found out before the question. The single box is the refusal,
        // and the mark stays.
        QCOMPARE(answers().messages.size(), 1);
        QCOMPARE(answers().messages[0].text,
                 QString("このファイルシステムはデータの共有に対応していないため、何も変更しませんでした。"));
        QCOMPARE(answers().messages[0].icon, QMessageBox::Warning);
        QCOMPARE(inodeOf(path("tmpfs/b")), inode);
        QCOMPARE(QFileInfo(path("tmpfs/b")).metadataChangeTime(), changed);
        QCOMPARE(listLabel("lblSelectNum"), QString("1"));
    }

    // Where the file system can share data the question comes first, and
    // No changes nothing.
    void sharedCopyAsksWhereTheFileSystemCanShare()
    {
        // Skips where the image cannot be made or mounted. Otherwise the object unmounts it when
        // the test returns, before cleanup() removes the folder.
        BtrfsImage btrfs(path("btrfs.img"), path("btrfs"));
        if (!btrfs.ok())
            QSKIP(qPrintable(btrfs.why()));
        for (const char *name : {"a", "b"})
            writeFile(path(QString("btrfs/") + name), QByteArray(65536, 's'));
        for (const char *name : {"a", "b"})
            addFile(path(QString("btrfs/") + name));
        setContentGroups({1, 1});
        showList({1});
        const QDateTime changed = QFileInfo(path("btrfs/b")).metadataChangeTime();

        // The one box here has to be the question, in contrast to the test on tmpfs: the same
        // command and the same marks, with the file system as the difference.
        answers().answers = {QMessageBox::No};
        action("ReplaceSharedCopy1")->trigger();
        QCOMPARE(answers().messages.size(), 1);
        QVERIFY(answers().messages[0].text.startsWith("1個の選択したファイルのデータを、同じ内容の残すファイルと共有させます。"));
        QVERIFY(answers().messages[0].text.endsWith("よろしいですか？"));
        QCOMPARE(QFileInfo(path("btrfs/b")).metadataChangeTime(), changed);
        QCOMPARE(listLabel("lblSelectNum"), QString("1"));
    }
};

// Makes the application object that widgets need and runs the private slots as tests. The moc
// output is included after it because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(FileOperationsTest)
#include "tst_file_operations.moc"
