// The main window over a real configuration database and real runs, with
// the clock set: the catch-up of a scheduled time missed while the computer
// was off (at start) or asleep (a jump of the wall clock), and the warning
// when no backup without errors exists for days (dashboard line, tray hint,
// error notice once a day); the two settings of this computer on the
// settings window.
#include "RunConfiguration.h"
#include "WhenModal.h"
#include "app/BackupController.h"
#include "app/BackupPage.h"
#include "app/BackupRunner.h"
#include "app/DashboardPage.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "app/TrayIcon.h"
#include "controls/MessageView.h"
#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/SettingsWindow.h"
#include "support/TestClock.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace rz;
using namespace std::chrono_literals;
using rz::test::WhenModal;

namespace {

// The test's date (one for the whole process) at a time of day, days later.
TDateTime Today(int hour, int minute, int daysLater = 0) {
    return test::TodayAt(hour, minute, 0, daysLater);
}

void SetClock(TDateTime moment) {
    SetClockForTesting([moment] { return moment; });
}

QString FirstLine(const QString &text) {
    return text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
}
QString FirstLine(const std::string &text) {
    return FirstLine(QString::fromStdString(text));
}

// The messages file is Windows-1252, which matches Latin-1 for these letters.
QString FirstLineOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(missing) ") + path;
    return FirstLine(QString::fromLatin1(file.readAll()));
}

QWidget *SettingsPage(SettingsWindow *window, SettingsWindow::Page page) {
    return window->findChild<QStackedWidget *>(QStringLiteral("pcConfig"))->widget(page);
}

} // namespace

class MissedAndOverdueBackupsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<test::TRunningClock> m_clock;
    QString m_path;

    // The window shown and its first activation done. The offscreen
    // platform activates a notice shown meanwhile: the window is only exposed.
    std::unique_ptr<MainWindow> showWindow() {
        auto window = std::make_unique<MainWindow>(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(window.get(), &MainWindow::firstActivationFinished);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        if (activated.isEmpty() && !activated.wait(10000)) return nullptr;
        return window;
    }

    void setTimes(const char *first, const char *second) {
        m_dm->Config.Hora1 = first;
        m_dm->Config.Hora2 = second;
        m_dm->Config.Hora3 = m_dm->Config.Hora4 = "";
        m_dm->PostConfig();
        m_dm->Commit();
    }

    // A history record dated `when`, as a run leaves it.
    void record(TDateTime when, int errors) {
        SetClock(when);
        TRunSummary run;
        run.Erros = errors;
        m_dm->WriteHistory("mensagens", "", run);
    }

    // Waits for the run that is active to end; false when none was or it does not end.
    static bool waitForRunEnd(MainWindow &window, QSignalSpy &finished) {
        return window.isRunning() && finished.wait(120000);
    }

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    // Until a test sets its own, the clock runs from noon of the test's date.
    void init() {
        m_clock = std::make_unique<test::TRunningClock>(Today(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 1);
        QVERIFY(m_dm);
    }

    void cleanup() {
        m_clock.reset();
        NoticeWindow::release();
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
    }

    // Off by default; saved with the window's save into this computer's ini
    // file and shown again by the next window; a cancelled window stores nothing.
    void theTwoSettingsAreLoadedAndSavedWithTheWindow() {
        SettingsWindowHooks hooks;
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            QCheckBox *catchUp = window->box(QStringLiteral("RecuperarBackups"));
            QVERIFY(catchUp);
            QCOMPARE(catchUp->text(),
                     QStringLiteral("Executar os backups perdidos quando o computador estava desligado"));
            QCOMPARE(catchUp->accessibleName(), catchUp->text());
            QVERIFY(SettingsPage(window, SettingsWindow::SchedulePage)->isAncestorOf(catchUp));
            QVERIFY(!catchUp->isChecked());
            QSpinBox *days = window->overdueDaysBox();
            QVERIFY(SettingsPage(window, SettingsWindow::GeneralPage)->isAncestorOf(days));
            QCOMPARE(days->accessibleName(),
                     QStringLiteral("Avisar quando não houver backup sem erros há (dias):"));
            QCOMPARE(days->value(), 3);
            QCOMPARE(days->minimum(), 0);
            QCOMPARE(days->maximum(), 365);
            days->setValue(0);
            QCOMPARE(days->text(), QStringLiteral("não avisar"));
            window->selectPage(SettingsWindow::SchedulePage);
            catchUp->click();
            days->setValue(7);
            QTest::keyClick(window, Qt::Key_F5);
        });
        QVERIFY(EditSettings(*m_dm, nullptr, hooks));
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "RecuperarBackups")),
                 QStringLiteral("1"));
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "AvisarSemBackupDias")),
                 QStringLiteral("7"));

        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            QVERIFY(window->box(QStringLiteral("RecuperarBackups"))->isChecked());
            QCOMPARE(window->overdueDaysBox()->value(), 7);
            window->box(QStringLiteral("RecuperarBackups"))->click();
            window->overdueDaysBox()->setValue(0);
            window->cancelButton()->click();
        });
        QVERIFY(!EditSettings(*m_dm, nullptr, hooks));
        QVERIFY(ProgramIni().ReadBool("Config", "RecuperarBackups", false));
        QCOMPARE(ProgramIni().ReadInteger("Config", "AvisarSemBackupDias", -1), 7);
    }

    // Started at 09:00 after a last run yesterday evening, with the times
    // 08:00 and 12:00: one run makes up for 08:00 and says so first. Then the
    // computer sleeps until 12:30: one run makes up for 12:00. Ordinary ticks
    // start nothing more.
    void missedTimesAreMadeUpAtStartAndOnResume() {
        setTimes("08:00", "12:00");
        ProgramIni().WriteBool("Config", "RecuperarBackups", true);
        ProgramIni().WriteDateTime("Config", "UltimoBackup", Today(20, 0, -1));
        SetClock(Today(9, 0));
        auto window = showWindow();
        QVERIFY(window);
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        QVERIFY(waitForRunEnd(*window, finished));
        const QString line = QStringLiteral("Recuperando o backup perdido do horário de %1 08:00")
                                 .arg(QString::fromStdString(FormatDateTime("dd/mm/yyyy", Today(8, 0))));
        QCOMPARE(FirstLine(window->backupPage()->messageView()->Text()), line);
        QCOMPARE(FirstLineOfFile(m_path + "_backupMessages.log"), line);
        const auto logs = m_dm->Logs(true);
        QCOMPARE(int(logs.size()), 1);
        QCOMPARE(FirstLine(logs.front().Info), line);

        // Ordinary ticks: nothing is missed any more.
        SetClock(Today(9, 0) + 5s);
        window->controller()->scheduleTick();
        SetClock(Today(9, 0) + 6s);
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());

        SetClock(Today(12, 30));
        window->controller()->scheduleTick(); // the wall clock jumped: the computer slept
        QVERIFY(waitForRunEnd(*window, finished));
        QCOMPARE(FirstLine(window->backupPage()->messageView()->Text()),
                 QStringLiteral("Recuperando o backup perdido do horário de %1 12:00")
                     .arg(QString::fromStdString(FormatDateTime("dd/mm/yyyy", Today(8, 0)))));
        SetClock(Today(12, 30) + 1s);
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 2);
    }

    // The computer wakes while the settings window is open: nothing starts
    // under it; the next tick after it closes makes up for the time, once.
    void aResumeWhileBusyIsMadeUpAfterwards() {
        setTimes("08:00", "");
        ProgramIni().WriteBool("Config", "RecuperarBackups", true);
        ProgramIni().WriteDateTime("Config", "UltimoBackup", Today(7, 0));
        SetClock(Today(7, 30));
        auto window = showWindow();
        QVERIFY(window);
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        bool startedUnderTheWindow = true;
        WhenModal([&](QWidget *dialog) {
            auto *settings = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(settings);
            SetClock(Today(9, 0)); // woke up after 08:00
            window->controller()->scheduleTick();
            window->controller()->scheduleTick();
            startedUnderTheWindow = window->isRunning();
            settings->cancelButton()->click();
        });
        window->openSettings();
        QVERIFY(!startedUnderTheWindow);
        QVERIFY(!window->isBusy());
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        SetClock(Today(9, 0) + 1s);
        window->controller()->scheduleTick();
        QVERIFY(waitForRunEnd(*window, finished));
        QCOMPARE(FirstLine(window->backupPage()->messageView()->Text()),
                 QStringLiteral("Recuperando o backup perdido do horário de %1 08:00")
                     .arg(QString::fromStdString(FormatDateTime("dd/mm/yyyy", Today(8, 0)))));
        SetClock(Today(9, 0) + 3s);
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 1);
    }

    // Nothing starts with the catch-up off, when a run happened after the
    // time, or when the program starts before the time.
    void noRunWithoutAMissedTime_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("lastRunHour"); // today; -1: yesterday 20:00
        QTest::addColumn<int>("startHour");
        QTest::newRow("off") << false << -1 << 9;
        QTest::newRow("a run after the time") << true << 8 << 9;
        QTest::newRow("started before the time") << true << 7 << 7;
    }
    void noRunWithoutAMissedTime() {
        QFETCH(bool, enabled);
        QFETCH(int, lastRunHour);
        QFETCH(int, startHour);
        setTimes("08:00", "");
        ProgramIni().WriteBool("Config", "RecuperarBackups", enabled);
        ProgramIni().WriteDateTime("Config", "UltimoBackup",
                                   lastRunHour < 0 ? Today(20, 0, -1) : Today(lastRunHour, 5));
        SetClock(Today(startHour, 30));
        auto window = showWindow();
        QVERIFY(window);
        QTest::qWait(200);
        QVERIFY(!window->isRunning());
        SetClock(Today(startHour, 30) + 1s);
        window->controller()->scheduleTick();
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 0);
    }

    // A fresh installation shows nothing; a good run 5 days ago then failed
    // runs: the red line, the tray hint starting with the warning, and the
    // error notice once that day, not at the next tick nor after a restart,
    // again the next day. Threshold 0 hides it all.
    void theOverdueWarningOnTheDashboardTheTrayAndOnceADayNotice() {
        {
            auto window = showWindow();
            QVERIFY(window);
            QCOMPARE(window->dashboard()->overdueWarning(), QString());
            QVERIFY(window->dashboard()->overdueLabel()->isHidden());
            QCOMPARE(window->trayHint(), QStringLiteral("RO-Zoruza"));
            QVERIFY(!NoticeWindow::existing() || NoticeWindow::existing()->isHidden());
        }
        const TDateTime now = Today(10, 0);
        record(now - 5 * 24h - 1h, 0);
        record(now - 24h, 2);
        SetClock(now);
        const QString warning = QStringLiteral("Nenhum backup sem erros há 5 dias!");
        auto window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->dashboard()->overdueWarning(), warning);
        QCOMPARE(window->dashboard()->overdueLabel()->accessibleName(), warning);
        QVERIFY(!window->dashboard()->overdueLabel()->isHidden());
        QCOMPARE(window->trayIcon()->trayIcon()->toolTip(), warning + QStringLiteral("\nRO-Zoruza"));
        QVERIFY(NoticeWindow::existing());
        QCOMPARE(NoticeWindow::existing()->currentNotice(), window->overdueNotice());
        QVERIFY(NoticeWindow::existing()->isVisible());
        QCOMPARE(NoticeWindow::existing()->pictureLabel()->accessibleName(), warning);
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "AvisoSemBackupData")),
                 QString::fromStdString(DateStamp(now)));

        // Later the same day, and after a restart that day: no second notice.
        {
            QSignalSpy shown(window->overdueNotice(), &DesktopNotice::aboutToShow);
            SetClock(now + 3h);
            window->controller()->overdueTick();
            QCOMPARE(shown.count(), 0);
        }
        window.reset();
        ReleaseProgramIni(); // as at the program's end
        window = showWindow();
        QVERIFY(window);
        QCOMPARE(window->dashboard()->overdueWarning(), warning);
        QVERIFY(!NoticeWindow::existing() || !NoticeWindow::existing()->isVisible());
        QSignalSpy shown(window->overdueNotice(), &DesktopNotice::aboutToShow);
        window->controller()->overdueTick();
        QCOMPARE(shown.count(), 0);

        // The next day: once more, with the day counted on.
        SetClock(now + 24h);
        window->controller()->overdueTick();
        QCOMPARE(window->dashboard()->overdueWarning(), QStringLiteral("Nenhum backup sem erros há 6 dias!"));
        QCOMPARE(shown.count(), 1);
        window->controller()->overdueTick();
        QCOMPARE(shown.count(), 1);

        // Switched off.
        ProgramIni().WriteInteger("Config", "AvisarSemBackupDias", 0);
        window->controller()->overdueTick();
        QVERIFY(window->dashboard()->overdueLabel()->isHidden());
        QCOMPARE(window->trayIcon()->trayIcon()->toolTip(), QStringLiteral("RO-Zoruza"));
        ProgramIni().DeleteKey("Config", "AvisarSemBackupDias");

        // A good run ends it: the tray shows the run's own hint alone.
        window->controller()->overdueTick();
        QVERIFY(!window->dashboard()->overdueLabel()->isHidden());
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        QVERIFY(window->startBackup());
        QVERIFY(waitForRunEnd(*window, finished));
        QCOMPARE(finished.first().first().value<RunResult>().errors, 0);
        QVERIFY(window->dashboard()->overdueLabel()->isHidden());
        QVERIFY2(window->trayIcon()->trayIcon()->toolTip().startsWith(QStringLiteral("Último backup: ")),
                 qPrintable(window->trayIcon()->trayIcon()->toolTip()));
    }
};

QTEST_MAIN(MissedAndOverdueBackupsTest)
#include "MissedAndOverdueBackups_qtest.moc"
