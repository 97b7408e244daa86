// The self-update in the main window over a real program folder: the
// button and the tray's entry start a check on its worker thread, its lines
// reach the "Atualizações" page with their date and time, one check runs at
// a time, and new files that are ready while a backup runs wait for the run
// to end before the program starts the install script and ends.
#include "RunConfiguration.h"
#include "app/BackupController.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "app/UpdateCheck.h"
#include "app/UpdatesPage.h"
#include "engine/RunHold.h"
#include "net/RestServer.h"
#include "support/Peers.h"
#include "support/SigningKey.h"
#include "support/TestClock.h"
#include "toolkit/Codec.h"
#include "toolkit/Encoding.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace rz;

namespace {

// The memo's lines.
QStringList MemoLines(const MainWindow &window) {
    return window.updatesPage()->updateLog()->toPlainText().split(QLatin1Char('\n'));
}

// "dd/mm/yyyy hh:mm:ss " + text.
bool IsTimedLine(const QString &line, const QString &text) {
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d $"));
    return line.size() == 20 + text.size() && line.endsWith(text) && stamp.match(line.left(20)).hasMatch();
}

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<test::TApiPeer> m_api;
    std::unique_ptr<test::TRunningClock> m_clock;
    QString m_path;

    std::unique_ptr<MainWindow> showWindow() {
        auto window = std::make_unique<MainWindow>(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(window.get(), &MainWindow::firstActivationFinished);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        if (activated.isEmpty() && !activated.wait(10000)) return nullptr;
        // The window's own update ticks stay out of these tests.
        ProgramIni().WriteDateTime("Config", "LastUpdate", Now());
        return window;
    }

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    // The clock at noon of the test's date: no scheduled time comes.
    void init() {
        m_clock = std::make_unique<test::TRunningClock>(test::TodayAt(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        QDir().mkpath(m_path + "tmp");
        ::setenv("TMPDIR", (m_path + "tmp").toUtf8().constData(), 1);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 24);
        QVERIFY(m_dm);
        m_api = std::make_unique<test::TApiPeer>();
        QVERIFY(m_api->Start());
        ::setenv("ROZORUZA_APIHOST", "127.0.0.1", 1);
        ::setenv("ROZORUZA_APIPORT", std::to_string(m_api->Port()).c_str(), 1);
        ::setenv("ROZORUZA_CONNECTTIMEOUT", "10", 1);
        ::setenv("ROZORUZA_STALLTIMEOUT", "10", 1);
        ReloadSettings();
        RestServer().LoadSettings();
    }

    void cleanup() {
        HoldRunsAtForTesting("");
        NoticeWindow::release();
        m_api.reset();
        for (const char *name :
             {"ROZORUZA_APIHOST", "ROZORUZA_APIPORT", "ROZORUZA_CONNECTTIMEOUT", "ROZORUZA_STALLTIMEOUT",
              "ROZORUZA_STAGINGFOLDER", "ROZORUZA_UPDATEPUBLICKEY", "TMPDIR"})
            ::unsetenv(name);
        ReloadSettings();
        RestServer().LoadSettings();
        m_dm.reset();
        ReleaseProgramIni();
        SetProgramFolder("");
        m_folder.reset();
        m_clock.reset();
    }

    // The service answers late and with an error: the check's two lines.
    void theButtonRunsOneCheckAtATimeAndItsLinesAreTimed() {
        m_api->SetRoute("/v2/ftp/config", {500, "{\"error\":\"indisponível\"}", 1.0});
        auto window = showWindow();
        QVERIFY(window);
        window->updatesPage()->updateLog()->setPlainText(QStringLiteral("anterior"));
        QSignalSpy finished(window->updatesPage()->updateChecker(), &UpdateCheckRunner::finished);

        QPushButton *button = window->updatesPage()->updateButton();
        QCOMPARE(button->text(), QStringLiteral("Procurar atualização"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window->updatesPage()->updateChecker()->isChecking());
        QVERIFY(!button->isEnabled());
        // A second request while one runs is ignored: the tray's entry only shows the page.
        window->selectPage(MainWindow::DashboardPage);
        QAction *trayEntry = nullptr;
        for (QAction *action : window->systemMenu()->actions())
            if (action->text() == QStringLiteral("Procurar atualizações")) trayEntry = action;
        QVERIFY(trayEntry);
        trayEntry->trigger();
        QCOMPARE(window->currentPage(), MainWindow::UpdatesPage);
        QVERIFY(!window->controller()->requestUpdateCheck());

        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<UpdateOutcome>(), UpdateOutcome::Failed);
        QVERIFY(button->isEnabled());
        // A failed check leaves no stamp: the next start of the program checks at once.
        QCOMPARE(ProgramIni().ReadString("Config", "LastUpdate"), std::string());
        const QStringList lines = MemoLines(*window);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("anterior"));
        QCOMPARE(lines[1], QString());
        QVERIFY2(IsTimedLine(lines[2], QStringLiteral("** Erro ao consultar configurações do servidor **")),
                 qPrintable(lines[2]));
        QVERIFY2(IsTimedLine(lines[3], QStringLiteral("Concluído!")), qPrintable(lines[3]));

        // The tray's entry starts a check when none runs, and shows the page.
        window->selectPage(MainWindow::DashboardPage);
        trayEntry->trigger();
        QCOMPARE(window->currentPage(), MainWindow::UpdatesPage);
        QVERIFY(window->updatesPage()->updateChecker()->isChecking());
        QVERIFY(finished.wait(30000));
        QCOMPARE(MemoLines(*window).size(), 7);
        QVERIFY(!window->updateScriptStarted());
    }

    // New files are ready while a backup runs (it holds in the middle of its
    // archive until the check has ended): the program waits for the run,
    // refuses another, then starts the script and ends.
    void filesReadyDuringARunWaitForItsEnd() {
        HoldRunsAtForTesting(ArchiveDataHoldPoint);
        test::TFtpPeer ftp;
        QVERIFY(ftp.Start());
        const std::string folder = ftp.Root() + "update/ROZoruza/";
        std::filesystem::create_directories(folder);
        test::WriteAll(folder + "Rozoruza.ini",
                       Utf8ToWin1252("[update]\r\nVersão=999.1\r\nData=11/12/2026\r\nfiles=0\r\n"));
        test::TSigningKey vendor;
        QVERIFY(vendor.Valid());
        QVERIFY(vendor.Sign(folder + "Rozoruza.ini"));
        ::setenv("ROZORUZA_UPDATEPUBLICKEY", vendor.PublicKeyLine().c_str(), 1);
        ReloadSettings();
        nlohmann::json reply = {
            {"host", "127.0.0.1"}, {"user", ftp.User}, {"pass", ProtectDigits(ftp.Password, BuiltInKey())},
            {"port", ftp.Port()},  {"passive", true},  {"backup", "/backups"},
            {"update", "/updates"}};
        m_api->SetRoute("/v2/ftp/config", {200, reply.dump(), 0.3});

        auto window = showWindow();
        QVERIFY(window);
        window->updatesPage()->updateChecker()->prepareCheck = [](UpdateCheck &check) {
            check.Administrator = false;
        };
        bool runActiveAtStart = true;
        int starts = 0;
        window->updatesPage()->setUpdateScriptStarter([&] {
            ++starts;
            runActiveAtStart = window->isRunning();
            return true;
        });
        QSignalSpy checked(window->updatesPage()->updateChecker(), &UpdateCheckRunner::finished);
        QSignalSpy runEnded(window.get(), &MainWindow::backupFinished);
        QSignalSpy ended(window.get(), &MainWindow::programEnded);

        QVERIFY(window->controller()->requestUpdateCheck());
        QVERIFY(window->startBackup());
        QVERIFY(checked.wait(60000));
        QCOMPARE(checked.first().first().value<UpdateOutcome>(), UpdateOutcome::FilesReady);
        QVERIFY(window->isRunning());
        QVERIFY(window->controller()->updateInstallPending());
        QVERIFY(IsTimedLine(MemoLines(*window).last(), QString::fromUtf8(UpdateWaitsForRunText)));
        QCOMPARE(starts, 0);
        QVERIFY(ended.isEmpty());
        QVERIFY(std::filesystem::exists(m_path.toStdString() + "_update.sh"));
        ReleaseHeldRunForTesting(); // held by now, or it will not hold

        QVERIFY(runEnded.wait(240000));
        QVERIFY(ended.wait(10000));
        QCOMPARE(starts, 1);
        QVERIFY(!runActiveAtStart);
        QCOMPARE(ended.first().first().toInt(), 0);
        QVERIFY(window->updateScriptStarted());

        // No run starts once the update installs.
        QVERIFY(!window->startBackup());
        QVERIFY(IsTimedLine(MemoLines(*window).last(), QString::fromUtf8(RunRefusedForUpdateText)));
    }
};

QTEST_MAIN(UpdateCheckTest)
#include "UpdateCheck_qtest.moc"
