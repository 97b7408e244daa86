// The main window over a real configuration database: a backup run from F9
// and what it leaves on the dashboard, the Backup page, the history, the tray
// and the kept values; a run with errors seen again after a restart; a run
// refused by the run gate; closing refused while a run is active; the
// scheduled time fired by the window's timer with the clock set; the
// settings verdict and the update tick.
#include "RunConfiguration.h"
#include "WhenModal.h"
#include "app/BackupController.h"
#include "app/BackupPage.h"
#include "app/BackupRunner.h"
#include "app/DashboardPage.h"
#include "app/HistoryModel.h"
#include "app/HistoryPage.h"
#include "app/MainWindow.h"
#include "app/MissingContentWatch.h"
#include "app/NoticeWindow.h"
#include "app/TrayIcon.h"
#include "app/UpdatesPage.h"
#include "controls/MessageView.h"
#include "engine/ArchiveReuse.h"
#include "engine/RunHold.h"
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"
#include "settings/Validation.h"
#include "support/SmallDisk.h"
#include "support/TestClock.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/GuessDelay.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/Text.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace {

int CountArchives(const QString &folder) {
    int n = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder.toStdString(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("bak", 0) == 0 || name.find(".part") != std::string::npos) ++n;
    }
    return n;
}

// Closes the next message box and keeps its text.
void CaptureMessage(QString *text) {
    WhenModal([text](QWidget *dialog) {
        auto *message = qobject_cast<MessageDialog *>(dialog);
        QVERIFY(message);
        *text = message->messageLabel()->text();
        static_cast<QDialog *>(dialog)->accept();
    });
}

// The test's date at a time of day.
TDateTime LocalMoment(int hour, int minute, int second, int millisecond = 0) {
    return test::TodayAt(hour, minute, second) + std::chrono::milliseconds(millisecond);
}

} // namespace

class MainWindowRunTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<test::TRunningClock> m_clock;
    QString m_path;

    QString path(const QString &name) const { return m_path + name; }

    std::unique_ptr<MainWindow> showWindow() {
        auto window = std::make_unique<MainWindow>(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(window.get(), &MainWindow::firstActivationFinished);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        if (activated.isEmpty() && !activated.wait(10000)) return nullptr;
        return window;
    }

    // Runs one backup with F9 and waits for its end.
    static RunResult RunWithF9(MainWindow &window) {
        QSignalSpy finished(&window, &MainWindow::backupFinished);
        QTest::keyClick(&window, Qt::Key_F9);
        if (!finished.wait(120000)) {
            RunResult none;
            none.code = -1;
            return none;
        }
        return finished.first().first().value<RunResult>();
    }

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    // A program folder with its database and a configuration that copies one
    // folder (a few small files and one of 24 MB) to a local folder; the
    // clock at noon of the test's date, away from the scheduled times.
    void init() {
        m_clock = std::make_unique<test::TRunningClock>(test::TodayAt(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 24);
        QVERIFY(m_dm);
    }

    void cleanup() {
        HoldRunsAtForTesting("");
        m_clock.reset();
        NoticeWindow::release();
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
    }

    void aRunFromF9FillsTheDashboardTheHistoryAndTheTray() {
        auto window = showWindow();
        QVERIFY(window);
        BackupPage *page = window->backupPage();
        QCOMPARE(window->dashboard()->lastBackupText(), QStringLiteral("Nenhum backup realizado!"));
        // A fresh installation claims no success: the grey picture and no band.
        QCOMPARE(window->dashboard()->outcome(), TBackupOutcome::NoBackup);
        QCOMPARE(window->dashboard()->outcomePicture()->objectName(), QStringLiteral("imgNenhum"));
        QCOMPARE(window->dashboard()->bandText(), QString());
        QVERIFY(!page->reportTabVisible());

        QSignalSpy started(window->controller()->runner(), &BackupRunner::started);
        // While the closing step holds the database, the history page keeps away from it.
        bool historyKeptAway = false;
        connect(window->controller()->runner(), &BackupRunner::closingStarted, this, [&] {
            historyKeptAway = !window->historyPage()->databaseAvailable() &&
                              !window->historyPage()->deleteAllAction()->isEnabled() &&
                              !window->historyPage()->deleteOlderAction()->isEnabled();
        });
        const RunResult result = RunWithF9(*window);
        QCOMPARE(result.code, 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(window->currentPage(), MainWindow::BackupPage);
        QVERIFY(historyKeptAway);
        QVERIFY(window->historyPage()->databaseAvailable());
        QVERIFY(window->historyPage()->deleteAllAction()->isEnabled());

        // The dashboard.
        DashboardPage *dashboard = window->dashboard();
        QVERIFY2(dashboard->lastBackupText().startsWith(QStringLiteral("Hoje, às 12:")),
                 qPrintable(dashboard->lastBackupText()));
        QCOMPARE(dashboard->archiveSizeText(), QString::fromStdString(SizeText(result.archiveSize)));
        QVERIFY(result.archiveSize > 0);
        QVERIFY(dashboard->showsSuccess());
        QCOMPARE(dashboard->bandText(), QStringLiteral("  Backup realizado com sucesso!"));
        // The content counts are those of the history record.
        QCOMPARE(int(m_dm->Logs().size()), 1);
        const TLogRow record = m_dm->Logs().back();
        QVERIFY(record.Pastas > 0);
        QCOMPARE(window->findChild<QLabel *>("lbPastas")->text(), QString::number(record.Pastas));
        QCOMPARE(window->findChild<QLabel *>("lbArquivos")->text(), QString::number(record.Arquivos));
        QCOMPARE(window->findChild<QLabel *>("lbBancos")->text(), QStringLiteral("0"));

        // The Backup page: counters, bars back to 0, buttons, the report and the messages.
        QCOMPARE(page->errorsText(), QStringLiteral("0"));
        QCOMPARE(page->filesText(), QStringLiteral("22"));
        QCOMPARE(page->taskBar()->value(), 0);
        QCOMPARE(page->totalBar()->value(), 0);
        QVERIFY(page->startButton()->isEnabled());
        QVERIFY(!page->cancelButton()->isEnabled());
        QCOMPARE(page->firstErrorText(), QString()); // no error: no line for it
        QVERIFY(page->reportTabVisible());
        QVERIFY(page->reportView()->toPlainText().isEmpty()); // read when its tab is shown
        page->subPages()->setCurrentIndex(BackupPage::ReportPage);
        QVERIFY(page->reportView()->toPlainText().contains(QStringLiteral("CLIENTE")));
        QVERIFY(page->messageView()->lineCount() > 20);

        // The history and the stored values.
        QCOMPARE(window->historyPage()->model()->rowCount(), 1);
        QCOMPARE(CountArchives(path("copias")), 2); // the archive and its .inf
        QCOMPARE(ProgramIni().ReadString("Info", "lbTamanho", ""),
                 dashboard->archiveSizeText().toStdString());
        QCOMPARE(ProgramIni().ReadInteger("Config", "Erros", -1), 0);

        // The tray and the notice.
        QVERIFY(!window->trayIcon()->isCycling());
        const QString hint = window->trayIcon()->trayIcon()->toolTip();
        QVERIFY2(hint.startsWith(QStringLiteral("Último backup: Hoje, às 12:")), qPrintable(hint));
        QVERIFY(hint.endsWith(QStringLiteral(" (") + dashboard->archiveSizeText() + QStringLiteral(")")));
        QVERIFY(NoticeWindow::existing());
        QCOMPARE(NoticeWindow::existing()->currentNotice(), window->successNotice());

        // F9 again starts a second run only once the first has ended; a
        // second F9 during the run does nothing.
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_F9);
        QVERIFY(window->isRunning());
        QVERIFY(!page->startButton()->isEnabled());
        QVERIFY(page->cancelButton()->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_F9);
        QVERIFY(finished.wait(120000));
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(int(m_dm->Logs().size()), 2);
    }

    // Errors leave the error band, the error tray frames, the error notice
    // and the first error's text on the Backup page; "Ver erros" and the
    // notice open "Mensagens" at that line. The kept values bring the same
    // dashboard and tray back after a restart, and "Ver erros" then shows
    // the newest run's messages from the history.
    void aRunWithErrorsIsStillShownAfterARestart() {
        m_dm->AddItem(TLista::Arquivos, path("sumiu.txt").toStdString());
        m_dm->Commit();
        QString archiveSize, files, firstError;
        {
            auto window = showWindow();
            QVERIFY(window);
            const RunResult result = RunWithF9(*window);
            QCOMPARE(result.code, 1);
            QCOMPARE(result.errors, 1);
            QCOMPARE(window->backupPage()->errorsText(), QStringLiteral("1"));
            QVERIFY(!window->dashboard()->showsSuccess());
            QCOMPARE(window->dashboard()->bandText(),
                     QStringLiteral("  Ocorreram erros no backup. Por favor, verifique!"));
            QVERIFY(window->trayIcon()->isCycling());
            QVERIFY(window->trayIcon()->trayIcon()->toolTip().startsWith(
                QStringLiteral("Erro no backup executado em Hoje, às 12:")));
            QCOMPARE(NoticeWindow::existing()->currentNotice(), window->errorNotice());
            firstError = window->backupPage()->firstErrorText();
            QVERIFY2(firstError.contains(path("sumiu.txt")), qPrintable(firstError));
            QCOMPARE(firstError, window->backupPage()->messageView()->firstErrorText());

            // "Ver erros": the Backup page's "Mensagens" with the first error line at the cursor.
            MessageView *view = window->backupPage()->messageView();
            for (const auto &open :
                 {std::function<void()>([&] { window->dashboard()->showErrorsButton()->click(); }),
                  std::function<void()>(
                      [&] { emit window->errorNotice()->clicked(window->errorNotice()); })}) {
                window->selectPage(MainWindow::DashboardPage);
                window->backupPage()->subPages()->setCurrentIndex(BackupPage::SummaryPage);
                view->moveCursor(QTextCursor::End);
                open();
                QCOMPARE(window->currentPage(), MainWindow::BackupPage);
                QCOMPARE(window->backupPage()->subPages()->currentIndex(), int(BackupPage::MessagesPage));
                QCOMPARE(view->textCursor().blockNumber(), view->firstErrorBlock());
                QVERIFY(view->textCursor().block().text().contains(firstError));
            }
            archiveSize = window->dashboard()->archiveSizeText();
            files = window->backupPage()->filesText();
        }
        ReleaseProgramIni(); // the next start reads the file again

        auto restarted = showWindow();
        QVERIFY(restarted);
        QVERIFY(!restarted->dashboard()->showsSuccess());
        QCOMPARE(restarted->backupPage()->errorsText(), QStringLiteral("1"));
        QCOMPARE(restarted->backupPage()->firstErrorText(), firstError);
        QCOMPARE(restarted->dashboard()->archiveSizeText(), archiveSize);
        QCOMPARE(restarted->backupPage()->filesText(), files);
        QVERIFY(restarted->dashboard()->lastBackupText().startsWith(QStringLiteral("Hoje, às 12:")));
        // The tray still shows the error until a run without errors.
        QVERIFY(restarted->trayIcon()->isCycling());
        QVERIFY(restarted->trayIcon()->trayIcon()->toolTip().startsWith(
            QStringLiteral("Erro no backup executado em Hoje, às 12:")));
        MessageView *view = restarted->backupPage()->messageView();
        QCOMPARE(view->lineCount(), 0);
        restarted->dashboard()->showErrorsButton()->click();
        QCOMPARE(restarted->backupPage()->subPages()->currentIndex(), int(BackupPage::MessagesPage));
        QVERIFY(view->lineCount() > 10);
        QCOMPARE(view->firstErrorText(), firstError);
        QCOMPARE(view->textCursor().blockNumber(), view->firstErrorBlock());

        // A run without errors ends the error state.
        m_dm->DeleteRow(TLista::Arquivos, m_dm->Arquivos().back().Codi);
        m_dm->Commit();
        restarted->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(restarted.get()));
        QCOMPARE(RunWithF9(*restarted).code, 0);
        QVERIFY(!restarted->trayIcon()->isCycling());
        QVERIFY(restarted->dashboard()->showsSuccess());
        QCOMPARE(restarted->backupPage()->firstErrorText(), QString());
    }

    // "Fazer backup agora" of the tray menu runs as F9 does, and is off while
    // a run is active.
    void theTrayMenuRunsABackup() {
        auto window = showWindow();
        QVERIFY(window);
        window->hide(); // in the tray
        emit window->systemMenu()->aboutToShow();
        QVERIFY(window->runNowAction()->isEnabled());
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        window->runNowAction()->trigger();
        QVERIFY(window->isRunning());
        QCOMPARE(window->currentPage(), MainWindow::BackupPage);
        emit window->systemMenu()->aboutToShow();
        QVERIFY(!window->runNowAction()->isEnabled());
        window->runNowAction()->trigger(); // nothing: one run at a time
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.count(), 1);
        emit window->systemMenu()->aboutToShow();
        QVERIFY(window->runNowAction()->isEnabled());
        QVERIFY2(window->lastBackupAction()->text().startsWith(QStringLiteral("Último backup: Hoje, às 12:")),
                 qPrintable(window->lastBackupAction()->text()));
        QVERIFY(window->lastBackupAction()->text().endsWith(window->dashboard()->archiveSizeText() + ")"));
        QCOMPARE(int(m_dm->Logs().size()), 1);
    }

    // -execute runs the stored configuration exactly as F9 does (the window's
    // kept values written, a refusal in the dialog), then ends with the run's
    // result; after a blank CPF/CNPJ answer the run still takes place.
    void theExecuteSwitchRunsAsF9Does_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::newRow("a run without errors") << "" << 0;
        QTest::newRow("refused by the gate") << "no backup type" << 4;
        QTest::newRow("after a blank CPF/CNPJ answer") << "no document" << 1;
    }
    void theExecuteSwitchRunsAsF9Does() {
        QFETCH(QString, setup);
        QFETCH(int, code);
        if (setup == QLatin1String("no backup type")) m_dm->Config.LocalBackup = false;
        if (setup == QLatin1String("no document")) m_dm->Config.Cnpj = "";
        m_dm->PostConfig();
        m_dm->Commit();
        TInfoParametros switches;
        switches.Auto = switches.Execute = true;
        MainWindow window(m_dm.get(), switches);
        QSignalSpy ended(&window, &MainWindow::programEnded);
        QStringList shown;
        QTimer answering; // the prompt, and any message the run shows, as a user answers them
        connect(&answering, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isActiveWindow()) return;
            if (auto *input = qobject_cast<InputDialog *>(modal)) {
                shown << QStringLiteral("prompt");
                input->reject();
            } else if (auto *message = qobject_cast<MessageDialog *>(modal)) {
                shown << message->messageLabel()->text();
                message->accept();
            }
        });
        answering.start(20);
        window.show();
        QVERIFY(ended.wait(120000));
        QCOMPARE(ended.first().first().toInt(), code);
        if (setup == QLatin1String("no backup type")) {
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].contains(QString::fromUtf8(msg::GateNoBackupType).left(30)),
                     qPrintable(shown[0]));
            QCOMPARE(int(m_dm->Logs().size()), 0);
            return;
        }
        if (setup == QLatin1String("no document")) QCOMPARE(shown.value(0), QStringLiteral("prompt"));
        QCOMPARE(int(m_dm->Logs().size()), 1);
        // The window's kept values, as after F9: the archive size and the error count of this run.
        QCOMPARE(ProgramIni().ReadString("Info", "lbTamanho", ""),
                 window.dashboard()->archiveSizeText().toStdString());
        QCOMPARE(ProgramIni().ReadString("Info", "lbErros", ""),
                 std::to_string(m_dm->Logs().back().Sucesso ? 0 : 1));
        QCOMPARE(window.backupPage()->errorsText().toInt() > 0, code != 0);
    }

    // The settings verdict names a folder of the backup that is no longer
    // there, looked for off the main thread, and stops once it is back.
    void theVerdictNamesAFolderThatNoLongerExists() {
        auto window = showWindow();
        QVERIFY(window);
        const QString folder = QString::fromStdString(m_dm->Pastas().front().Nome);
        QVERIFY(QDir().rename(path("dados"), path("dados-movidos")));
        window->contentCheckTick();
        QTRY_COMPARE_WITH_TIMEOUT(window->dashboard()->settingsVerdict(),
                                  QStringLiteral("Pasta não encontrada: ") + folder, 10000);
        QVERIFY(QDir().rename(path("dados-movidos"), path("dados")));
        window->contentCheckTick();
        QTRY_COMPARE_WITH_TIMEOUT(window->dashboard()->settingsVerdict(), QString::fromUtf8(msg::SettingsOk),
                                  10000);
    }

    void aRunRefusedByTheGateShowsWhyAndChangesNothing() {
        // Switched off after the start, as the settings window may store it
        // (a configuration that cannot run at the start opens the assistant).
        auto window = showWindow();
        QVERIFY(window);
        m_dm->Config.LocalBackup = false;
        m_dm->PostConfig();
        m_dm->Commit();
        QString shown;
        CaptureMessage(&shown);
        QVERIFY(!window->startBackup());
        QVERIFY2(shown.contains(QString::fromUtf8(msg::GateNoBackupType).split('|').first()),
                 qPrintable(shown));
        QVERIFY(window->backupPage()->startButton()->isEnabled());
        QVERIFY(!window->backupPage()->cancelButton()->isEnabled());
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 0);
        QCOMPARE(window->currentPage(), MainWindow::BackupPage);
    }

    // The window refuses to close under a running engine; a run cancelled in
    // the middle of its archive (it holds there until then) leaves no
    // archive, and then the window closes.
    void closingIsRefusedWhileARunIsActive() {
        HoldRunsAtForTesting(ArchiveDataHoldPoint);
        auto window = showWindow();
        QVERIFY(window);
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        QVERIFY(window->startBackup());
        QTRY_VERIFY_WITH_TIMEOUT(RunHeldForTesting(), 30000);
        QVERIFY(window->isRunning());

        QString shown;
        CaptureMessage(&shown);
        window->close();
        QCOMPARE(shown,
                 MessageDialog::DisplayText(MessageDialog::Information, MainWindow::RunActiveOnCloseText()));
        QVERIFY(window->isVisible());

        // Restored from the tray during a run, the window shows the Backup page.
        window->selectPage(MainWindow::DashboardPage);
        window->restoreFromTray();
        QCOMPARE(window->currentPage(), MainWindow::BackupPage);

        QTest::mouseClick(window->backupPage()->cancelButton(), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        const RunResult result = finished.first().first().value<RunResult>();
        QVERIFY(result.cancelled);
        QCOMPARE(CountArchives(path("copias")), 0);
        QVERIFY(window->backupPage()->startButton()->isEnabled());
        QSignalSpy ended(window.get(), &MainWindow::programEnded);
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(ended.count(), 1);
    }

    // The schedule timer's work with the clock set: one run for 08:30:00,
    // none again in the same second or minute, none while busy.
    void theScheduledTimeStartsOneRun() {
        m_dm->Config.Hora1 = "08:30";
        m_dm->Config.Hora2 = m_dm->Config.Hora3 = m_dm->Config.Hora4 = "";
        m_dm->PostConfig();
        m_dm->Commit();
        auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->dashboard()->timesText(), QStringLiteral("08:30"));
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);

        SetClockForTesting([] { return LocalMoment(8, 29, 59, 600); });
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        SetClockForTesting([] { return LocalMoment(8, 30, 0, 100); });
        window->controller()->scheduleTick();
        QVERIFY(window->isRunning());
        QCOMPARE(window->currentPage(), MainWindow::BackupPage);
        QVERIFY(finished.wait(120000));
        for (int ms : {500, 900, 999}) {
            SetClockForTesting([ms] { return LocalMoment(8, 30, 0, ms); });
            window->controller()->scheduleTick();
            QVERIFY(!window->isRunning());
        }
        SetClockForTesting([] { return LocalMoment(8, 31, 0, 0); });
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 1);
    }

    // The dashboard reads the room of the local folder's disk off the window's
    // thread, and warns under two archives the size of the last one.
    void theDashboardShowsTheDestinationsFreeSpace() {
        QDir().mkpath(path("copias"));
        test::TSmallDisk disk(path("copias").toStdString(), 8u << 20);
        if (!disk.Mounted()) QSKIP("a tmpfs of a given size cannot be mounted here (needs root)");
        auto window = showWindow();
        QVERIFY(window);
        const std::int64_t free = FreeDiskSpace(path("copias").toStdString());
        QVERIFY(free > 0);
        DashboardPage *dashboard = window->dashboard();
        const struct {
            bool local;
            std::int64_t lastArchive;
            QString text;
            bool warns;
        } cases[] = {
            {true, 0, QString::fromStdString(SizeText(free) + " livres"), false},
            {true, free / 2, QString::fromStdString(SizeText(free) + " livres"), false},
            {true, free / 2 + 1,
             QString::fromStdString(SizeText(free) + " livres: menos que o espaço de 2 backups (" +
                                    SizeText(free / 2 + 1) + " cada)"),
             true},
            {false, free, QStringLiteral("Cópia local desligada"), false},
        };
        for (const auto &c : cases) {
            m_dm->Config.LocalBackup = c.local;
            m_dm->Config.ICompactado = c.lastArchive;
            QSignalSpy shown(window.get(), &MainWindow::destinationSpaceShown);
            window->refreshDashboard();
            QVERIFY(shown.wait(10000));
            QCOMPARE(dashboard->destinationSpaceText(), c.text);
            QCOMPARE(dashboard->destinationSpaceWarns(), c.warns);
            QCOMPARE(window->findChild<QLabel *>("lbEspacoDestino")->accessibleName(), c.text);
        }
        window.reset();
    }

    void theSettingsVerdictAndTheUpdateStamp() {
        auto window = showWindow();
        QVERIFY(window);
        window->settingsCheckTick();
        QCOMPARE(window->dashboard()->settingsVerdict(), QString::fromStdString(CheckSettings(m_dm->Config)));
        m_dm->Config.Cnpj = "123";
        window->settingsCheckTick();
        QCOMPARE(window->dashboard()->settingsVerdict(), QString::fromStdString(msg::BadDocument));

        // No stamp: the check is due once, and the stamp is written first.
        ProgramIni().DeleteKey("Config", "LastUpdate");
        SetClockForTesting([] { return LocalMoment(10, 0, 0); });
        // The check itself stays out: when it is asked for is what counts here.
        int due = 0;
        window->controller()->setUpdateSteps({[&due] {
                                                  ++due;
                                                  return false;
                                              },
                                              {}});
        window->controller()->updateTick();
        QCOMPARE(due, 1);
        QVERIFY(ProgramIni().ValueExists("Config", "LastUpdate"));
        SetClockForTesting([] { return LocalMoment(11, 59, 0); });
        window->controller()->updateTick();
        QCOMPARE(due, 1);
        SetClockForTesting([] { return LocalMoment(12, 0, 0); });
        window->controller()->updateTick();
        QCOMPARE(due, 2);
    }

    // "Finalizar o sistema" asks the protection password: a wrong answer
    // keeps the program, the right one (typed in lower case) ends it; during
    // a run the command is off.
    void finishingAsksTheProtectionPassword() {
        m_dm->Config.SenhaProt = ProtectText("SEGREDO");
        m_dm->PostConfig();
        m_dm->Commit();
        auto window = showWindow();
        QVERIFY(window);
        QSignalSpy ended(window.get(), &MainWindow::programEnded);
        for (const QString &answer : {QStringLiteral("errada"), QStringLiteral("segredo")}) {
            WhenModal([answer](QWidget *dialog) {
                auto *input = qobject_cast<InputDialog *>(dialog);
                QVERIFY(input);
                QTest::keyClicks(input->field(), answer);
                QTest::keyClick(input->field(), Qt::Key_Return);
            });
            window->finishAction()->trigger();
            QCOMPARE(ended.count(), answer == QStringLiteral("errada") ? 0 : 1);
        }
        QVERIFY(!window->isVisible());
    }

    // The settings picture: behind the protection password when one is set
    // (a wrong answer opens nothing; the right one, typed in lower case,
    // opens the settings window with the busy flag set); a cancelled window
    // leaves the record as stored.
    void theSettingsOpenBehindThePassword() {
        m_dm->Config.SenhaProt = ProtectText("SEGREDO");
        m_dm->PostConfig();
        m_dm->Commit();
        auto window = showWindow();
        QVERIFY(window);
        for (const QString &password : {QStringLiteral("errada"), QStringLiteral("segredo")}) {
            // The wrong answer's delay (PasswordGate_qtest's subject) would hold the next question.
            ProtectionGuessDelay().Right();
            bool asked = false, settingsShown = false, busyMeanwhile = false;
            QTimer answering;
            answering.setInterval(20);
            connect(&answering, &QTimer::timeout, this, [&] {
                QWidget *modal = QApplication::activeModalWidget();
                if (!modal || !modal->isActiveWindow()) return;
                if (auto *input = qobject_cast<InputDialog *>(modal); input && !asked) {
                    asked = true;
                    QTest::keyClicks(input->field(), password);
                    QTest::keyClick(input->field(), Qt::Key_Return);
                } else if (auto *settings = qobject_cast<SettingsWindow *>(modal)) {
                    settingsShown = true;
                    busyMeanwhile = window->isBusy();
                    m_dm->Config.Hora1 = "07:45";
                    settings->reject();
                } else if (auto *other = qobject_cast<QDialog *>(modal)) {
                    other->reject();
                }
            });
            answering.start();
            window->openSettings();
            QTest::qWait(200); // a window that would still come up
            QVERIFY(asked);
            QCOMPARE(settingsShown, password == QStringLiteral("segredo"));
            QCOMPARE(busyMeanwhile, settingsShown);
            QVERIFY(!window->isBusy());
        }
        QVERIFY(m_dm->Config.Hora1 != "07:45"); // cancelled: read again as stored
    }

    void theSystemMenuDuringARun() {
        auto window = showWindow();
        QVERIFY(window);
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        QVERIFY(window->startBackup());
        emit window->systemMenu()->aboutToShow();
        QVERIFY(!window->finishAction()->isEnabled());
        QVERIFY(!window->disableAutostartAction()->isEnabled());
        QVERIFY(finished.wait(120000));
        emit window->systemMenu()->aboutToShow();
        QVERIFY(window->finishAction()->isEnabled());
        QVERIFY(window->disableAutostartAction()->isEnabled());
    }

    // Without a protection password the system menu's command passes the
    // gate at once: the autostart entry goes, INICIAR is stored false, and
    // the program ends.
    void disablingTheAutostartStoresItAndEnds() {
        m_dm->Config.Iniciar = true;
        m_dm->Config.SenhaProt.clear();
        m_dm->PostConfig();
        m_dm->Commit();
        auto window = showWindow();
        QVERIFY(window);
        const QString entry = path("config/autostart/ROZoruza.desktop");
        QVERIFY2(QFile::exists(entry), qPrintable(entry));
        QSignalSpy ended(window.get(), &MainWindow::programEnded);
        window->disableAutostartAction()->trigger();
        QCOMPARE(ended.count(), 1);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!window->isVisible());
        m_dm->ReloadConfig();
        QVERIFY(!m_dm->Config.Iniciar);
    }
};

QTEST_MAIN(MainWindowRunTest)
#include "MainWindowRun_qtest.moc"
