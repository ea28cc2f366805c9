// The preview pane beside the result list, on the real window and real
// files: its Option menu item and setting, the current row shown as the
// arrow keys move it (picture, text, dump, a file that is gone), the
// members of a content group with the kept one (of the list shown, also
// after the list was let go for the next search), the pictures it decodes
// (turned, scaled, too large, damaged), and a window that stays live while
// a stand-in reader is held.

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QAction>
#include <QBuffer>
#include <QImageWriter>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include "app/standing_forms.h"
#include "archiver/unlha_component.h"
#include "common/file_identity.h"
#include "fileops/unlha_archive_access.h"
#include "results/TfrmList.h"
#include "results/ini_file.h"
#include "results/preview_pane.h"
#include "results/result_grid_view.h"
#include "results/settings_file.h"
#include "selection/keep_choice.h"
#include "ui_support.h"

using namespace gravlin::test;
using gravlin::PictureOutcome;
using gravlin::PreviewPane;

namespace {

QAction *showPreview()
{
    return frmList->findChild<QAction *>("ShowPreview1");
}

PreviewPane *pane()
{
    return frmList->previewPane();
}

void showList()
{
    const double total = frmList->SetDataTofrmList();
    frmList->showFoundTotals(frmList->session().list().Count(), total);
}

QByteArray encoded(const QImage &image, const char *format, QImageIOHandler::Transformations turn = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(turn);
    if (!writer.write(image))
        qFatal("cannot write the test picture: %s", qPrintable(writer.errorString()));
    return bytes;
}

QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

// The chunk of a PNG file with its CRC.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    out << static_cast<quint32>(data.size());
    const QByteArray body = QByteArray(type) + data;
    out.writeRawData(body.constData(), static_cast<int>(body.size()));
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : body) {
        crc ^= static_cast<uchar>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    out << (crc ^ 0xFFFFFFFFu);
    return chunk;
}

// A PNG that says it is @p width x @p height pixels, with a few bytes of
// data only: what a decoder would have to allocate in full.
QByteArray hugePngHeader(quint32 width, quint32 height)
{
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out << width << height << quint8(8) << quint8(2) << quint8(0) << quint8(0) << quint8(0);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(16, '\0'))
           + pngChunk("IEND", {});
}

gravlin::Preview pictureOf(const QByteArray &bytes, const char *format)
{
    gravlin::Preview preview;
    preview.kind = gravlin::PreviewKind::Picture;
    preview.format = format;
    preview.bytes = bytes;
    return preview;
}

} // namespace

class PreviewPaneTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::string m_settings;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    void addFile(const QString &name, const QByteArray &content, uint32_t group = 0)
    {
        write(path(name), content.toStdString());
        const QFileInfo info(path(name));
        TFile &list = frmList->session().list();
        list.AddFile(bytes(info.fileName()), bytes(info.absolutePath()) + "/", content.size(), 0x5A214C00);
        list.Items(list.Count() - 1).ContentGroup = group;
        if (group)
            list.HasContentGroups = true;
    }

    // Makes @p row current and waits until the pane shows it.
    void previewRow(int row)
    {
        QSignalSpy shown(pane(), &PreviewPane::rowShown);
        auto *grid = frmList->ResultList();
        grid->setCurrentIndex(grid->model()->index(row, 1));
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), row, 30000);
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init()
    {
        m_settings = useTemporarySettings();
        useBuiltArchiver();
        m_dir = std::make_unique<QTemporaryDir>();
        gravlin::createStandingForms();
        frmList->session().list().Clear();
        frmList->show();
        QVERIFY(waitUntilActive(frmList));
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        m_dir.reset();
    }

    // The item stands in the Option menu, off at first with the pane hidden
    // and the settings file without its key; once turned on, the next window
    // opens with the pane shown.
    void menuItemIsRemembered()
    {
        QVERIFY(showPreview());
        QCOMPARE(showPreview()->text(), QString::fromUtf8("プレビューを表示"));
        QVERIFY(showPreview()->isCheckable());
        QVERIFY(!showPreview()->isChecked());
        QVERIFY(pane()->isHidden());
        auto *option = frmList->menuBar()->findChild<QMenu *>("menuOption");
        QVERIFY(option && option->actions().contains(showPreview()));

        frmList->close();
        QVERIFY(!gravlin::IniFile::load(m_settings).value("Preview", "Show"));
        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        QVERIFY(!showPreview()->isChecked());
        showPreview()->trigger();
        QVERIFY(!pane()->isHidden());
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).showPreview, true);

        gravlin::destroyStandingForms();
        gravlin::createStandingForms();
        frmList->show();
        QVERIFY(showPreview()->isChecked());
        QVERIFY(pane()->isVisible());
        showPreview()->trigger();
        QVERIFY(pane()->isHidden());
        frmList->close();
        QCOMPARE(gravlin::readListSettings(m_settings).showPreview, false);
    }

    // An archive entry is shown from its bytes decoded in memory: nothing
    // appears in the temporary folder, the cache folder or beside the
    // archive, and the archive stays as it was.
    void archiveEntryFromMemory()
    {
        const QString sources = path("sources");
        write(sources + "/note.txt", "in the archive\nsecond\n");
        const QString archive = path("user/pack.lzh");
        QVERIFY(QDir().mkpath(path("user")));
        {
            TUnlha unlha;
            gravlin::UnlhaArchiveAccess access(unlha);
            QVERIFY(access.add(bytes(archive), bytes(sources) + "/", bytes(sources + "/note.txt")).ok());
        }
        const QByteArray before = [&] {
            QFile in(archive);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }();
        QVERIFY(QDir().mkpath(path("tmp")));
        QVERIFY(QDir().mkpath(path("cache")));
        qputenv("TMPDIR", QFile::encodeName(path("tmp")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path("cache")));
        frmList->session().list().AddFile("note.txt", bytes(archive), 22, 0x5A214C00);
        showList();
        showPreview()->trigger();
        previewRow(0);
        qunsetenv("TMPDIR");
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(pane()->shownText(), QString("in the archive\nsecond\n"));
        QVERIFY(pane()->shownFacts().contains(QString::fromUtf8("書庫の中の名前：note.txt")));
        QVERIFY(QDir(path("tmp")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(QDir(path("cache")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(QDir(path("user")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"pack.lzh"});
        QFile in(archive);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), before);
    }

    // The grid gives the pane its room: the columns still end inside the
    // grid, the content column in view, and take the whole width again once
    // the pane goes.
    void gridMakesRoom()
    {
        addFile("a.txt", "same\n", 1);
        addFile("b.txt", "same\n", 1);
        showList();
        frmList->resize(1200, 700);
        auto *grid = frmList->ResultList();
        QTRY_VERIFY(grid->viewport()->width() > 900);
        const auto rightEdge = [grid] {
            const int last = grid->model()->columnCount() - 1;
            return grid->columnViewportPosition(last) + grid->columnWidth(last);
        };
        // The columns leave the same few pixels free at the grid's right.
        const int wide = grid->viewport()->width();
        const int free = wide - rightEdge();
        QVERIFY(free >= 0 && rightEdge() > wide / 2);
        showPreview()->trigger();
        QTRY_VERIFY(grid->viewport()->width() < wide);
        QTRY_COMPARE(grid->viewport()->width() - rightEdge(), free);
        showPreview()->trigger();
        QTRY_COMPARE(grid->viewport()->width(), wide);
        QTRY_COMPARE(wide - rightEdge(), free);
    }

    // The pane follows the current row as the arrow keys move it: a picture
    // turned by its EXIF orientation, a text, a dump, a file that is gone.
    void followsTheArrowKeys()
    {
        addFile("turned.jpg", encoded(filled(40, 20), "jpeg", QImageIOHandler::TransformationRotate90));
        addFile("note.txt", "first line\nsecond line\n");
        addFile("data.bin", QByteArray("\x00\x01\x02\xFFtail", 8));
        addFile("gone.txt", "soon gone\n");
        showList();
        QFile::remove(path("gone.txt"));
        showPreview()->trigger();

        previewRow(0);
        QCOMPARE(pane()->shownPicture().size(), QSize(20, 40));
        QVERIFY(pane()->shownFacts().contains(QString::fromUtf8("20 × 40 ピクセル")));
        QVERIFY(pane()->shownFacts().contains(path("turned.jpg")));
        QVERIFY(pane()->shownFacts().contains(QString::fromUtf8("リンク数：1")));

        auto *grid = frmList->ResultList();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 1, 30000);
        QVERIFY(pane()->shownPicture().isNull());
        QCOMPARE(pane()->shownText(), QString("first line\nsecond line\n"));
        QVERIFY(pane()->shownFacts().contains(QString::fromUtf8("文字コード：UTF-8")));

        QTest::keyClick(grid, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 2, 30000);
        QVERIFY(pane()->shownText().startsWith(
            "00000000  00 01 02 FF 74 61 69 6C                           |....tail|"));

        QTest::keyClick(grid, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 3, 30000);
        QVERIFY(pane()->shownText().contains(QString::fromUtf8("ファイルが見つかりません")));

        QTest::keyClick(grid, Qt::Key_Up);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 2, 30000);
    }

    // For a row of a content group the other members show beside it, the
    // one keep-one would keep by the remembered choice marked as such.
    void showsTheGroupWithTheKeptOne()
    {
        QVERIFY(QDir().mkpath(path("a/much/longer/folder")));
        addFile("a/much/longer/folder/same.txt", "same\n", 1);
        addFile("other.txt", "other\n", 0);
        addFile("a/same.txt", "same\n", 1);
        addFile("a/much/same.txt", "same\n", 1);
        showList();
        showPreview()->trigger();

        previewRow(0);
        QStringList members = pane()->shownMembers();
        QCOMPARE(members.size(), 3);
        // No criteria: the first of the group stays.
        QVERIFY(members[0].startsWith(QString::fromUtf8("【残す】【この行】same.txt\n") + path("a/much/longer/folder")));
        QVERIFY(members[1].startsWith(QString::fromUtf8("same.txt\n") + path("a/")));
        QVERIFY(members[1].endsWith("\nsame"));

        // By the shortest path, the file in a/ stays.
        gravlin::KeepChoice shortest;
        shortest.criteria = {gravlin::KeepCriterion::ShortestPath};
        pane()->showRow(3, shortest);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 3, 30000);
        members = pane()->shownMembers();
        QCOMPARE(members.size(), 3);
        QVERIFY(!members[0].contains(QString::fromUtf8("【残す】")));
        QVERIFY(members[1].startsWith(QString::fromUtf8("【残す】same.txt")));
        QVERIFY(members[2].startsWith(QString::fromUtf8("【この行】same.txt")));

        // A row in no group shows none.
        previewRow(1);
        QVERIFY(pane()->shownMembers().isEmpty());
    }

    // The groups the pane found belong to the list they were found in: the
    // next search's list, shown in the same window, has its own.
    void groupsOfTheNextListAreItsOwn()
    {
        QVERIFY(QDir().mkpath(path("old")));
        QVERIFY(QDir().mkpath(path("new")));
        addFile("old/one.txt", "old\n", 1);
        addFile("old/other.txt", "other\n", 0);
        addFile("old/two.txt", "old\n", 1);
        addFile("old/three.txt", "old\n", 1);
        showList();
        showPreview()->trigger();
        previewRow(0);
        QCOMPARE(pane()->shownMembers().size(), 3);

        // As a search starts and fills the list anew.
        frmList->dropListForSearch();
        addFile("new/first.txt", "new\n", 1);
        addFile("new/second.txt", "new\n", 1);
        showList();
        previewRow(1);
        const QStringList members = pane()->shownMembers();
        QCOMPARE(members.size(), 2);
        QVERIFY(members[0].startsWith(QString::fromUtf8("【残す】first.txt\n") + path("new")));
        QVERIFY(members[1].startsWith(QString::fromUtf8("【この行】second.txt\n") + path("new")));
    }

    // In a group of alike pictures every member shows its picture, the
    // row's own too, side by side with its pixel size; the kept one is the
    // keep choice's, here the one of the most pixels. A content group shown
    // after it is a list again.
    void showsAlikePicturesSideBySide()
    {
        const auto picture = [](int width, int height) {
            QImage image(width, height, QImage::Format_RGB32);
            image.fill(Qt::blue);
            for (int x = 0; x < width / 2; ++x)
                for (int y = 0; y < height; ++y)
                    image.setPixel(x, y, qRgb(250, 200, 0));
            return encoded(image, "png");
        };
        addFile("middle.png", picture(320, 240), 1);
        addFile("large.png", picture(640, 480), 1);
        addFile("small.png", picture(200, 150), 1);
        addFile("copy1.txt", "same\n", 2);
        addFile("copy2.txt", "same\n", 2);
        TFile &list = frmList->session().list();
        list.SimilarGroups = true;
        const int pixels[] = {320 * 240, 640 * 480, 200 * 150};
        for (int i = 0; i < 3; ++i) {
            const auto identity = gravlin::identityAt(list.Items(i).Path + list.Items(i).Name);
            QVERIFY(identity);
            list.SetIdentity(i, *identity);
            list.SetPicturePixels(i, static_cast<uint64_t>(pixels[i]));
        }
        showList();
        showPreview()->trigger();

        gravlin::KeepChoice resolution;
        resolution.criteria = {gravlin::KeepCriterion::HigherResolution};
        pane()->showRow(0, resolution);
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 0, 30000);
        const QStringList members = pane()->shownMembers();
        QCOMPARE(members, QStringList({QString::fromUtf8("【この行】middle.png\n320 × 240 ピクセル"),
                                       QString::fromUtf8("【残す】large.png\n640 × 480 ピクセル"),
                                       QString::fromUtf8("small.png\n200 × 150 ピクセル")}));
        auto *view = pane()->findChild<QListWidget *>("PreviewMembers");
        QVERIFY(view);
        QCOMPARE(view->viewMode(), QListView::IconMode);
        QCOMPARE(view->flow(), QListView::LeftToRight);
        QCOMPARE(view->accessibleName(), QString::fromUtf8("似ている画像"));
        QCOMPARE(pane()->findChild<QLabel *>("PreviewMembersTitle")->text(), QString::fromUtf8("似ている画像（3 個）"));
        for (int i = 0; i < view->count(); ++i) {
            QVERIFY2(!view->item(i)->icon().isNull(), qPrintable(members[i]));
            QVERIFY(view->item(i)->toolTip().startsWith(path("")));
        }
        // Side by side: the second picture stands right of the first.
        // Side by side where the pane has room for them.
        frmList->resize(1400, 800);
        frmList->resizeDocks({pane()}, {700}, Qt::Horizontal);
        QTRY_VERIFY(view->viewport()->width() > 2 * 180);
        QTRY_VERIFY(view->visualItemRect(view->item(1)).left() >= view->visualItemRect(view->item(0)).right());
        QCOMPARE(view->visualItemRect(view->item(1)).top(), view->visualItemRect(view->item(0)).top());
        // A pane of a third of that still holds two side by side: the
        // pictures are made smaller to fit.
        frmList->resizeDocks({pane()}, {260}, Qt::Horizontal);
        QTRY_VERIFY(view->viewport()->width() < 260);
        QTRY_VERIFY(view->visualItemRect(view->item(1)).left() >= view->visualItemRect(view->item(0)).right());
        QCOMPARE(view->visualItemRect(view->item(1)).top(), view->visualItemRect(view->item(0)).top());
        QVERIFY(view->visualItemRect(view->item(1)).right() <= view->viewport()->width());

        list.SimilarGroups = false;
        previewRow(3);
        QCOMPARE(view->viewMode(), QListView::ListMode);
        QCOMPARE(view->accessibleName(), QString::fromUtf8("同じ内容のファイル"));
        QVERIFY(pane()->shownMembers().value(1).startsWith(QString::fromUtf8("copy2.txt\n") + path("")));
    }

    // Pictures are scaled to fit, turned, and refused when too large or
    // damaged, without decoding what they claim to hold.
    void picturesAreDecodedWithinBounds()
    {
        struct Case {
            const char *name;
            QByteArray bytes;
            const char *format;
            PictureOutcome outcome;
            QSize pixels;
            QSize image;
        };
        const QByteArray png = encoded(filled(300, 100), "png");
        const Case cases[] = {
            {"fits", png, "png", PictureOutcome::Shown, QSize(300, 100), QSize(300, 100)},
            {"scaled", encoded(filled(3000, 1000), "png"), "png", PictureOutcome::Shown, QSize(3000, 1000),
             QSize(1600, 533)},
            {"turned", encoded(filled(3000, 1000), "jpeg", QImageIOHandler::TransformationRotate90), "jpeg",
             PictureOutcome::Shown, QSize(1000, 3000), QSize(533, 1600)},
            {"bmp", encoded(filled(10, 5), "bmp"), "bmp", PictureOutcome::Shown, QSize(10, 5), QSize(10, 5)},
            {"webp", encoded(filled(10, 5), "webp"), "webp", PictureOutcome::Shown, QSize(10, 5), QSize(10, 5)},
            {"huge", hugePngHeader(30000, 30000), "png", PictureOutcome::TooLarge, QSize(30000, 30000), QSize()},
            {"damaged", png.left(40) + QByteArray(200, 'x'), "png", PictureOutcome::Damaged, QSize(), QSize()},
            {"no picture", QByteArray("\x89PNG\r\n\x1A\nrubbish"), "png", PictureOutcome::Damaged, QSize(), QSize()},
        };
        for (const Case &c : cases) {
            PictureOutcome outcome{};
            QSize pixels;
            const QImage image =
                gravlin::decodePreviewPicture(pictureOf(c.bytes, c.format), QSize(1600, 1600), outcome, pixels);
            QVERIFY2(outcome == c.outcome, c.name);
            if (c.outcome == PictureOutcome::Damaged)
                continue;
            QCOMPARE(pixels, c.pixels);
            if (c.image.isValid()) {
                QVERIFY2(qAbs(image.width() - c.image.width()) <= 1 && qAbs(image.height() - c.image.height()) <= 1,
                         c.name);
            } else {
                QVERIFY(image.isNull());
            }
        }

        // In the pane, a damaged picture shows its head as a dump.
        addFile("broken.png", png.left(40) + QByteArray(200, 'x'));
        showList();
        showPreview()->trigger();
        previewRow(0);
        QVERIFY(pane()->shownPicture().isNull());
        QVERIFY(pane()->shownText().startsWith(QString::fromUtf8("画像が壊れているため")));
        QVERIFY(pane()->shownText().contains("00000000  89 50 4E 47"));
    }

    // While the reader of a row is held, the window handles its events and
    // its keys; of the rows passed meanwhile only the newest is read, and
    // it is the one the pane shows once the reader goes on.
    void windowStaysLiveWhileTheReaderIsHeld()
    {
        for (int i = 0; i < 8; ++i)
            addFile(QStringLiteral("f%1.txt").arg(i), QByteArray("text ") + QByteArray::number(i) + '\n');
        showList();

        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        std::vector<std::string> asked;
        QSemaphore entered;
        pane()->setReaderForTesting([&](const gravlin::PreviewTarget &target, const gravlin::EntryAccess *access,
                                        const gravlin::Tick &stillWanted) {
            {
                std::unique_lock lock(mutex);
                asked.push_back(target.name);
                entered.release();
                changed.wait(lock, [&] { return !held; });
            }
            return gravlin::readPreview(target, access, stillWanted);
        });
        showPreview()->trigger();
        auto *grid = frmList->ResultList();
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 1));
        QVERIFY(entered.tryAcquire(1, 30000));

        // The reader of row 0 is held: a posted event is handled, and the
        // keys move the current row.
        bool handled = false;
        QTimer::singleShot(0, frmList, [&] { handled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(handled, 30000);
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), 5);
        QCOMPARE(pane()->shownRow(), -1);

        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
        QTRY_COMPARE_WITH_TIMEOUT(pane()->shownRow(), 5, 30000);
        QCOMPARE(pane()->shownText(), QString("text 5\n"));
        std::lock_guard lock(mutex);
        QCOMPARE(asked, (std::vector<std::string>{"f0.txt", "f5.txt"}));
    }
};

QTEST_MAIN(PreviewPaneTest)
#include "tst_preview_pane.moc"
