// The backups behind the windows, with no window at all: a run of the stored
// configuration started and followed through the controller's signals, and
// the ways a start is refused (update files waiting for their install, a run
// already active, the run gate).
#include "RunConfiguration.h"
#include "app/BackupController.h"
#include "app/RunProcedure.h"
#include "settings/Dm.h"
#include "settings/Validation.h"
#include "support/TestClock.h"
#include "toolkit/IniFile.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace rz;

class BackupControllerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    QString m_path;
    // Far from the record's backup times: the controller's own ticks start nothing during a test.
    std::unique_ptr<test::TRunningClock> m_clock;

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    void init() {
        m_clock = std::make_unique<test::TRunningClock>(test::TodayAt(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 4);
        QVERIFY(m_dm);
    }
    void cleanup() {
        m_clock.reset();
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
    }

    void aRunIsStartedAndFollowedWithoutAWindow() {
        BackupController controller(m_dm.get());
        controller.setBusy(false);
        QStringList events;
        connect(&controller, &BackupController::runRequested, this, [&] { events << "requested"; });
        connect(&controller, &BackupController::runStarted, this, [&] { events << "started"; });
        connect(&controller, &BackupController::closingStarted, this, [&] { events << "closing"; });
        connect(&controller, &BackupController::runFinished, this, [&](const RunResult &) {
            events << "finished";
            // Whoever hears the end finds the database free and the run over.
            if (!controller.isRunning()) events << "idle";
        });
        connect(&controller, &BackupController::overdueWarningChanged, this,
                [&](const QString &warning) { events << "warning:" + warning; });
        QSignalSpy lines(&controller, &BackupController::messagesAppended);
        QSignalSpy finished(&controller, &BackupController::runFinished);

        QString refusal;
        QCOMPARE(controller.startRun(&refusal, QStringLiteral("Primeira linha")),
                 BackupController::Start::Started);
        QVERIFY(controller.isRunning());
        QVERIFY(controller.gate().Closed());
        // A second start while the first runs.
        QCOMPARE(controller.startRun(&refusal), BackupController::Start::AlreadyRunning);
        QCOMPARE(refusal, QString::fromUtf8(RunAlreadyActiveText));

        QVERIFY(finished.wait(120000));
        const RunResult result = finished.first().first().value<RunResult>();
        QVERIFY(result.completed);
        QCOMPARE(result.errors, 0);
        QCOMPARE(result.code, int(reSucesso));
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first().first().value<RunMessages>().first().text, QStringLiteral("Primeira linha"));
        // The warning is looked at again once the run's end has been heard: a run without errors clears it.
        QCOMPARE(events, (QStringList{"requested", "started", "requested", "closing", "finished", "idle",
                                      "warning:"}));
        QVERIFY(!controller.isRunning());
        QCOMPARE(m_dm->Logs().size(), std::size_t(1));
    }

    void aStartIsRefusedWhileAnUpdateWaitsBeforeAnythingElse_data() {
        QTest::addColumn<bool>("gateOpen");
        QTest::newRow("the gate would let it run") << true;
        QTest::newRow("the gate would refuse it") << false;
    }
    void aStartIsRefusedWhileAnUpdateWaitsBeforeAnythingElse() {
        QFETCH(bool, gateOpen);
        m_dm->Config.LocalBackup = gateOpen;
        m_dm->PostConfig();
        m_dm->Commit();
        BackupController controller(m_dm.get());
        int installs = 0;
        controller.setUpdateSteps({[] { return false; },
                                   [&installs] {
                                       ++installs;
                                       return false; // the script could not start
                                   }});
        QSignalSpy requested(&controller, &BackupController::runRequested);
        QSignalSpy refusedForUpdate(&controller, &BackupController::runRefusedForUpdate);
        QSignalSpy started(&controller, &BackupController::runStarted);

        // Ready files while a window holds the configuration: they wait, and runs are refused.
        controller.setBusy(true);
        controller.updateCheckFinished(UpdateOutcome::FilesReady);
        QVERIFY(controller.updateInstallPending());
        QCOMPARE(installs, 0);
        QString refusal;
        QCOMPARE(controller.startRun(&refusal), BackupController::Start::RefusedForUpdate);
        QCOMPARE(refusal, QString::fromUtf8(RunRefusedForUpdateText));
        QCOMPARE(refusedForUpdate.count(), 1);
        QCOMPARE(refusedForUpdate.first().first().toString(), refusal);
        QCOMPARE(requested.count(), 0);

        // The window closes; at the next update tick the install cannot start:
        // the update is forgotten and runs go again.
        controller.setBusy(false);
        controller.updateTick();
        QCOMPARE(installs, 1);
        QVERIFY(!controller.updateInstallPending());
        refusal.clear();
        const BackupController::Start start = controller.startRun(&refusal);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(refusedForUpdate.count(), 1);
        if (gateOpen) {
            QCOMPARE(start, BackupController::Start::Started);
            QSignalSpy finished(&controller, &BackupController::runFinished);
            QVERIFY(finished.wait(120000));
        } else {
            // The gate's own text, for whoever asked to show it.
            QCOMPARE(start, BackupController::Start::Refused);
            QCOMPARE(refusal, QString::fromUtf8(msg::GateNoBackupType));
            QVERIFY(!controller.isRunning());
            QCOMPARE(started.count(), 0);
        }
    }
};

QTEST_MAIN(BackupControllerTest)
#include "BackupController_qtest.moc"
