// A real backup of a small configuration through BackupRunner: the engine on
// its worker, the database on the main thread, progress coalesced, messages
// batched and complete, cancel, the refusals of start(), and a command-line
// run beside the window's in both orders.
#include "RunConfiguration.h"
#include "RunExclusion.h"
#include "app/BackupRunner.h"
#include "app/RunProcedure.h"
#include "controls/MessageView.h"
#include "engine/Backup.h"
#include "settings/Dm.h"
#include "settings/KVIConnection.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/TestHooks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace rz;

namespace {

// Connecting to a database or running a script off the main thread.
// The engine's thread never uses the database (the closing step, which
// writes the history record on the database lent to it, is not counted).
std::atomic<int> g_databaseUseOffMainThread{0};
std::atomic<BackupRunner *> g_runner{nullptr};

// Files under the folder whose name ends with ext, recursively.
int CountFiles(const QString &folder, const QString &ext) {
    int n = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder.toStdString(), ec))
        if (entry.is_regular_file() && QString::fromStdString(entry.path().string()).endsWith(ext)) ++n;
    return n;
}

// The nice value of each thread of this process.
QList<int> ThreadNiceValues() {
    QList<int> values;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        // A thread may end between the listing and the reading: the read
        // fails (ESRCH), which getline turns into an empty line.
        std::ifstream stat(task.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19) values << std::stoi(field);
    }
    return values;
}

} // namespace

class BackupRunnerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    QString m_path;

    QString path(const QString &name) const { return m_path + name; }

private slots:
    void initTestCase() {
        // The embedded engine reads FIREBIRD_LOCK once per process.
        static QTemporaryDir lock;
        ::setenv("FIREBIRD_LOCK", lock.path().toUtf8().constData(), 1);
        SetDatabaseBusyHandler([](bool) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
            const BackupRunner *runner = g_runner;
            if (!runner || !runner->isClosing()) ++g_databaseUseOffMainThread;
        });
    }

    // A program folder with its database and a configuration that copies
    // one folder to a local folder: a few small files and one of 12 MB,
    // which the archive reports in many small steps.
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_path = m_folder->path() + "/";
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 12);
        QVERIFY(m_dm);
        g_databaseUseOffMainThread = 0;
    }

    void cleanup() {
        HoldRunsAtForTesting("");
        g_runner = nullptr;
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
    }

    // The window's run ends as the command line's run of the same
    // configuration does, while the main thread goes on serving its events.
    void aRunInTheBackgroundEndsAsTheCommandLineRun() {
        TBackup reference;
        std::string referenceError;
        QCOMPARE(ExecutarBackupConfigurado(*m_dm, reference, referenceError), int(reSucesso));

        BackupRunner runner(m_dm.get());
        g_runner = &runner;
        MessageView view;
        connect(&runner, &BackupRunner::messagesCleared, &view, &MessageView::clearLines);
        connect(&runner, &BackupRunner::messagesAppended, &view, &MessageView::appendLines);

        QStringList received;
        int batches = 0;
        connect(&runner, &BackupRunner::messagesCleared, this, [&] { received.clear(); });
        connect(&runner, &BackupRunner::messagesAppended, this, [&](const RunMessages &lines) {
            ++batches;
            for (const RunMessage &line : lines)
                received << line.text;
        });
        QList<RunProgress> snapshots;
        bool offMainThread = false;
        connect(&runner, &BackupRunner::progressChanged, this, [&](const RunProgress &p) {
            snapshots << p;
            offMainThread |= QThread::currentThread() != thread();
        });
        QSignalSpy startedSpy(&runner, &BackupRunner::started);
        QSignalSpy finishedSpy(&runner, &BackupRunner::finished);

        // The run holds in the middle of its archive until the main thread
        // has ticked three times meanwhile: a run on the main thread would
        // let no tick through.
        HoldRunsAtForTesting(ArchiveDataHoldPoint);
        int ticksWhileRunning = 0;
        int highestNice = -100;
        bool held = false;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (!runner.isRunning()) return;
            ++ticksWhileRunning;
            for (int nice : ThreadNiceValues())
                highestNice = std::max(highestNice, nice);
            if (ticksWhileRunning >= 3 && RunHeldForTesting()) {
                held = true;
                ReleaseHeldRunForTesting();
            }
        });
        ticker.start();

        QElapsedTimer duration;
        qint64 elapsedMs = 0;
        connect(&runner, &BackupRunner::closingStarted, this, [&] { elapsedMs = duration.elapsed(); });
        QString refusal;
        duration.start();
        QVERIFY2(runner.start(&refusal), qPrintable(refusal));
        QCOMPARE(startedSpy.count(), 1);
        QVERIFY(runner.isRunning());
        QVERIFY(!runner.start(&refusal)); // one run at a time
        QVERIFY(!refusal.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(finishedSpy.count() == 1, 180000);
        QVERIFY(!runner.isRunning());
        const auto result = finishedSpy.at(0).at(0).value<RunResult>();
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(result.code, int(reSucesso));
        QCOMPARE(result.errors, reference.Erros);
        QVERIFY(!result.cancelled);
        QVERIFY(result.archiveSize > 0);
        const QFileInfo copy(path("copias/") + QFileInfo(result.archiveFile).fileName());
        QVERIFY(copy.exists());
        QCOMPARE(copy.size(), result.archiveSize);

        // The main thread kept running its timers during the run, and the
        // run's threads gave way to it.
        QVERIFY(held);
        QVERIFY2(ticksWhileRunning >= 3, qPrintable(QString::number(ticksWhileRunning)));
        const QList<int> nowNice = ThreadNiceValues();
        QVERIFY(!nowNice.isEmpty());
        const int mainNice = *std::min_element(nowNice.begin(), nowNice.end());
        QVERIFY2(highestNice > mainNice, qPrintable(QStringLiteral("%1 %2").arg(highestNice).arg(mainNice)));

        // Progress: on the main thread, at most one snapshot per 50 ms tick of
        // the runner's timer (a coarse timer may fire up to 5 % early) and one
        // after the run, however many reports the engine made; the last
        // snapshot the run's final state.
        QVERIFY(!offMainThread);
        QVERIFY(!snapshots.isEmpty());
        const RunProgress &last = snapshots.last();
        QCOMPARE(last.step, 6);
        QCOMPARE(last.totalFiles, reference.TotalArquivos);
        QCOMPARE(last.folders, reference.QtdPastas);
        QCOMPARE(last.archiveSize, result.archiveSize);
        QVERIFY2(last.reports > 300, qPrintable(QString::number(last.reports)));
        const qint64 mostSignals = elapsedMs / 47 + 2;
        QVERIFY2(snapshots.size() <= mostSignals,
                 qPrintable(QStringLiteral("%1 signals in %2 ms (%3 reports)")
                                .arg(snapshots.size())
                                .arg(elapsedMs)
                                .arg(last.reports)));

        // Messages: batched by the same timer, in order, complete; the history record keeps them.
        QVERIFY2(batches <= mostSignals,
                 qPrintable(QStringLiteral("%1 batches in %2 ms").arg(batches).arg(elapsedMs)));
        QVERIFY(received.contains(QStringLiteral(">> BACKUP CONCLUÍDO!\r\n")));
        QString joined;
        for (const QString &line : received)
            joined += QString(line).replace("\r\n", "\n") + "\n";
        QCOMPARE(QString::fromStdString(view.Text()), joined);

        // The engine's thread used no database, and the run is recorded.
        g_runner = nullptr;
        QCOMPARE(g_databaseUseOffMainThread.load(), 0);
        const auto logs = m_dm->Logs();
        QCOMPARE(int(logs.size()), 2);
        const auto record = m_dm->Log(logs.back().Codi);
        QVERIFY(record->Sucesso);
        QCOMPARE(record->Tamanho, result.archiveSize);
        QCOMPARE(QString::fromStdString(record->Info), joined);
        QCOMPARE(m_dm->Config.ICompactado, result.archiveSize);
    }

    // The window's run holds the staging folder: a command-line run of
    // other content meanwhile is refused and changes no file.
    void aCommandLineRunWhileTheWindowsRunIsActiveIsRefused() {
        QDir().mkpath(path("saidas"));
        test::WriteFile(path("_backupMessages.log").toStdString(), "mensagens do backup anterior");
        BackupRunner runner(m_dm.get());
        QSignalSpy finishedSpy(&runner, &BackupRunner::finished);
        test::PausedRun pause("preparado");
        QVERIFY(runner.start());
        QVERIFY(pause.waitReached());
        const auto before = test::FilesOf(m_path, {"saidas", "config"});

        const pid_t cli = test::StartCommandLineBackup(path("dados"), path("linha"), path("saidas/cli.txt"));
        QCOMPARE(test::WaitExit(cli), 1);
        const QString out = QString::fromStdString(test::ReadFile(path("saidas/cli.txt").toStdString()));
        QVERIFY2(out.contains(QString::fromUtf8(RunAlreadyActiveText)), qPrintable(out));
        QCOMPARE(test::FilesOf(m_path, {"saidas", "config"}), before);

        pause.release();
        QTRY_VERIFY_WITH_TIMEOUT(finishedSpy.count() == 1, 180000);
        const auto result = finishedSpy.at(0).at(0).value<RunResult>();
        QCOMPARE(result.code, int(reSucesso));
        QCOMPARE(CountFiles(path("copias/"), ".zip"), 1);
    }

    // A command-line run holds the staging folder: the window's run is
    // refused as when one of its own is active, before it writes anything
    // (no export file, no history record, no CONFIG values, no messages file).
    void theWindowsRunWhileACommandLineRunIsActiveIsRefused() {
        QDir().mkpath(path("saidas"));
        test::WriteFile(path("_backupMessages.log").toStdString(), "mensagens do backup anterior");
        const pid_t cli =
            test::StartCommandLineBackup(path("dados"), path("linha"), path("saidas/cli.txt"), "preparado");
        QVERIFY(test::WaitStopped(cli));
        const auto before = test::FilesOf(m_path, {"saidas", "config"});
        const TConfigRow config = m_dm->Config;

        BackupRunner runner(m_dm.get());
        QSignalSpy startedSpy(&runner, &BackupRunner::started);
        QString refusal;
        QVERIFY(!runner.start(&refusal));
        QCOMPARE(refusal, QString::fromUtf8(RunAlreadyActiveText));
        QVERIFY(!runner.isRunning());
        QCOMPARE(startedSpy.count(), 0);
        QCOMPARE(test::FilesOf(m_path, {"saidas", "config"}), before);
        QVERIFY(m_dm->Logs().empty());
        m_dm->ReloadConfig();
        QCOMPARE(m_dm->Config.ICompactado, config.ICompactado);
        QCOMPARE(m_dm->Config.IUBackup, config.IUBackup);

        ::kill(cli, SIGCONT);
        QCOMPARE(test::WaitExit(cli), 0);
        QCOMPARE(CountFiles(path("linha/"), ".zip"), 1);

        // Once the folder is free the window's run goes, and what it records
        // in ROZoruza.ini is on the disk at once: a crash now keeps it.
        QSignalSpy finishedSpy(&runner, &BackupRunner::finished);
        QVERIFY(runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(finishedSpy.count() == 1, 180000);
        QCOMPARE(finishedSpy.at(0).at(0).value<RunResult>().code, int(reSucesso));
        const TIniFile onDisk(path("ROZoruza.ini").toStdString());
        QVERIFY(onDisk.ReadDateTime("Config", "UltimoBackup", TDateTime{}) != TDateTime{});
        QCOMPARE(onDisk.ReadString("Config", "Erros"), std::string("0"));
    }

    // Cancelling from the main thread as the run starts (before the engine
    // has begun) ends the run without an archive.
    void cancelEndsTheRunWithoutAnArchive() {
        BackupRunner runner(m_dm.get());
        g_runner = &runner;
        connect(&runner, &BackupRunner::started, &runner, &BackupRunner::cancel);
        QSignalSpy finishedSpy(&runner, &BackupRunner::finished);
        QVERIFY(runner.start());
        QTRY_VERIFY_WITH_TIMEOUT(finishedSpy.count() == 1, 180000);
        const auto result = finishedSpy.at(0).at(0).value<RunResult>();
        QVERIFY(result.cancelled);
        QCOMPARE(result.code, int(reErros));
        if (!result.archiveFile.isEmpty()) QVERIFY(!QFile::exists(result.archiveFile));
        QCOMPARE(CountFiles(path("copias/"), ".zip"), 0);
        QCOMPARE(CountFiles(path("staging/"), ".zip"), 0);
        g_runner = nullptr;
        QCOMPARE(g_databaseUseOffMainThread.load(), 0);
    }

    // A configuration the run gate refuses does not start: no thread, no
    // signal, no history record.
    void theRunGateRefusesBeforeAnyThread() {
        m_dm->Config.LocalBackup = false;
        m_dm->PostConfig();
        m_dm->Commit();
        BackupRunner runner(m_dm.get());
        QSignalSpy startedSpy(&runner, &BackupRunner::started);
        QSignalSpy finishedSpy(&runner, &BackupRunner::finished);
        QString refusal;
        QVERIFY(!runner.start(&refusal));
        QVERIFY(!refusal.isEmpty());
        QVERIFY(!runner.isRunning());
        QTest::qWait(100);
        QCOMPARE(startedSpy.count(), 0);
        QCOMPARE(finishedSpy.count(), 0);
        QVERIFY(m_dm->Logs().empty());
    }

    // A runner released in the middle of a run stops the engine and waits
    // for it: nothing runs on after the runner is gone.
    void releasingARunningRunnerStopsTheEngineFirst() {
        auto runner = std::make_unique<BackupRunner>(m_dm.get());
        QVERIFY(runner->start());
        QVERIFY(runner->isRunning());
        runner.reset();
        // The worker has ended: the staging area holds no archive in the making.
        QCOMPARE(CountFiles(path("staging/"), ".zip"), 0);
        QCOMPARE(CountFiles(path("copias/"), ".zip"), 0);
    }
};

QTEST_MAIN(BackupRunnerTest)
#include "BackupRunner_qtest.moc"
