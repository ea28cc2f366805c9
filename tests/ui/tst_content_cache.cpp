// The content cache on real windows: the program opens it at start-up in
// the user's cache folder, and the main window's Option menu clears it after
// a question, telling how it went; answered No, nothing goes.

#include <QtTest>

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>

#include "app/TfrmMain.h"
#include "app/messages.h"
#include "app/standing_forms.h"
#include "common/file_identity.h"
#include "results/TfrmList.h"
#include "selection/content_cache.h"
#include "session/result_session.h"
#include "ui_support.h"

using namespace gravlin::test;

namespace {

QAction *clearCommand()
{
    return frmMain->findChild<QAction *>("mnuClearContentCache");
}

// Answers every message box with @p answer where it offers it, else OK, and
// keeps what each said.
class Boxes {
public:
    explicit Boxes(QMessageBox::StandardButton answer)
        : m_every([](QWidget *modal) { return qobject_cast<QMessageBox *>(modal) != nullptr; },
                  [this, answer](QWidget *modal) {
                      auto *box = qobject_cast<QMessageBox *>(modal);
                      texts << box->text();
                      if (QAbstractButton *chosen = box->button(answer))
                          chosen->click();
                      else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                          ok->click();
                      else
                          box->reject();
                  })
    {
    }
    QStringList texts;

private:
    AnswerEveryModal m_every;
};

} // namespace

class ContentCacheWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    // Starts the program and searches the folder for same contents, which
    // fills the cache.
    void startAndSearch()
    {
        gravlin::createStandingForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        gravlin::keepResults();
        gravlin::ResultSession &session = frmList->session();
        QVERIFY(session.contentCache());
        QCOMPARE(session.contentCache()->path(), gravlin::contentCachePath(gravlin::contentCacheFolder()));
        QVERIFY(session.contentCache()->usable());
        // The same cache, recording the test's files though they are new.
        session.setContentCache(nullptr);
        gravlin::ContentCache::Options options;
        options.settleNs = 0;
        session.setContentCache(std::make_shared<gravlin::ContentCache>(gravlin::contentCacheFolder(), options));
        QCOMPARE(session.contentCache()->opened(), gravlin::CacheOpen::Opened);
        gravlin::SearchRequest request;
        request.folders = {bytes(m_dir->path())};
        request.options.threads = 1;
        gravlin::Condition sameContent;
        sameContent.sameContent = true;
        session.search(request, sameContent, gravlin::noTick,
                       [](const std::string &, const std::string &, const std::string &) {});
        QCOMPARE(session.list().Count(), 2);
        QVERIFY(session.contentCache()->flush());
        // A cache that opened as it should has nothing to tell.
        QCOMPARE(session.takeContentCacheNote(), QString());
    }

    bool cacheKnowsTheFile()
    {
        const auto identity = gravlin::identityAt(bytes(m_dir->filePath("one")));
        return identity
            && frmList->session().contentCache()->find({gravlin::cacheKeyOf(*identity, false, {})})[0].has_value();
    }

private slots:
    void init()
    {
        useTemporarySettings();
        m_dir = std::make_unique<QTemporaryDir>();
        write(m_dir->filePath("one"), "the same bytes");
        write(m_dir->filePath("two"), "the same bytes");
    }

    void cleanup()
    {
        cancelPendingAnswers();
        gravlin::destroyStandingForms();
        m_dir.reset();
    }

    void theOptionMenuClearsTheCacheAfterAsking()
    {
        startAndSearch();
        QVERIFY(clearCommand());
        QCOMPARE(clearCommand()->text(), QString::fromUtf8(gravlin::app_messages::kClearContentCache));
        QVERIFY(cacheKnowsTheFile());
        {
            Boxes boxes(QMessageBox::No);
            clearCommand()->trigger();
            QCOMPARE(boxes.texts, QStringList{QString::fromUtf8(gravlin::app_messages::kClearContentCacheQuestion)});
        }
        QVERIFY(cacheKnowsTheFile());
        {
            Boxes boxes(QMessageBox::Yes);
            clearCommand()->trigger();
            QCOMPARE(boxes.texts, (QStringList{QString::fromUtf8(gravlin::app_messages::kClearContentCacheQuestion),
                                               QString::fromUtf8(gravlin::app_messages::kContentCacheCleared)}));
        }
        QVERIFY(!cacheKnowsTheFile());
        QVERIFY(frmMain->isVisible());
    }
};

QTEST_MAIN(ContentCacheWindowTest)
#include "tst_content_cache.moc"
