// The desktop program's answers to the command line over its single-instance
// socket, with a real window over a real configuration database: "status",
// "backup" streamed to the end of a real run, a second "backup" while that
// run is active, "backup" while a command-line run holds the staging folder
// and a command-line run while a forwarded one does, a run refused by the
// run gate, and hostile clients (unknown
// and malformed lines, over-long and non-UTF-8 lines, a silent client) —
// after each the window still answers.
#include "RunConfiguration.h"
#include "RunExclusion.h"
#include "app/DesktopChannel.h"
#include "app/DesktopRequests.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "app/SingleInstance.h"
#include "engine/RunHold.h"
#include "settings/Dm.h"
#include "settings/RunSummary.h"
#include "settings/Validation.h"
#include "support/TestClock.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <future>
#include <memory>

using namespace rz;

namespace {

// One client connection of the test: sends its bytes and gathers every
// reply until the program closes the connection.
class Client {
public:
    explicit Client(const QString &path) {
        m_socket.connectToServer(path);
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { m_received += m_socket.readAll(); });
    }
    bool connected() { return m_socket.waitForConnected(3000); }
    void send(const QByteArray &data) { m_socket.write(data); }
    bool closed() const { return m_socket.state() == QLocalSocket::UnconnectedState; }
    // Waits (bounded) for the program to close the connection.
    bool waitClosed(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!closed() && clock.elapsed() < timeoutMs)
            QTest::qWait(20);
        m_received += m_socket.readAll();
        return closed();
    }
    QList<QByteArray> lines() const {
        QList<QByteArray> all = m_received.split('\n');
        if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
        return all;
    }
    QByteArray received() const { return m_received; }

private:
    QLocalSocket m_socket;
    QByteArray m_received;
};

QList<QByteArray> Talk(const QString &path, const QByteArray &data, int timeoutMs = 10000) {
    Client client(path);
    if (!client.connected()) return {"<not connected>"};
    client.send(data);
    if (!client.waitClosed(timeoutMs)) return {"<still open>"};
    return client.lines();
}

} // namespace

class DesktopRequestsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<test::TRunningClock> m_clock;
    QString m_path;

    std::unique_ptr<MainWindow> showWindow() {
        auto window = std::make_unique<MainWindow>(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(window.get(), &MainWindow::firstActivationFinished);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        if (activated.isEmpty() && !activated.wait(10000)) return nullptr;
        auto *requests = new DesktopRequests(window->controller());
        m_instance->setRequestHandler([requests](const QString &request, QLocalSocket *connection) {
            requests->handle(request, connection);
        });
        return window;
    }

    QString socket() const { return m_instance->socketPath(); }

    QList<QByteArray> status() { return Talk(socket(), "status\n"); }

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    // Every test at noon of one date: no scheduled time comes, and "Hoje"
    // stays the day of the test.
    void init() {
        m_clock = std::make_unique<test::TRunningClock>(test::TodayAt(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 24);
        QVERIFY(m_dm);
        QDir().mkpath(m_path + "run");
        m_instance =
            std::make_unique<SingleInstance>(QStringLiteral("TfmMainBack-teste-USER"), m_path + "run");
        QVERIFY(m_instance->tryBecomePrimary());
    }

    void cleanup() {
        HoldRunsAtForTesting("");
        m_instance.reset();
        NoticeWindow::release();
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
        m_clock.reset();
    }

    // Before any run, and through the command line's own client.
    void statusTellsTheStoredValuesAndTheNextTime() {
        // The only time: a new configuration holds two of its own.
        m_dm->Config.Hora1 = "03:17";
        m_dm->Config.Hora2 = m_dm->Config.Hora3 = m_dm->Config.Hora4 = "";
        m_dm->PostConfig();
        m_dm->Commit();
        auto window = showWindow();
        QVERIFY(window);
        const QList<QByteArray> lines = status();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QByteArray("LAST Nenhum backup realizado!"));
        QVERIFY2(lines[1].startsWith("SIZE "), lines[1].constData());
        QCOMPARE(lines[2], QByteArray("ERRORS "));
        QCOMPARE(lines[3], QByteArray("RUNNING no"));
        // At noon the next time is tomorrow's.
        QCOMPARE(lines[4], QByteArray("NEXT ") +
                               FormatDateTime("dd/mm/yyyy", test::TodayAt(0, 0, 0, 1)).c_str() + " 03:17:00");
        QCOMPARE(lines[5], QByteArray("END 0"));

        // The command line's client, from another thread (it blocks).
        std::vector<std::string> tags;
        const std::string path = socket().toStdString();
        auto sent = std::async(std::launch::async, [&] {
            return SendDesktopRequest(
                path, "status", [&](const TDesktopReply &reply) { tags.push_back(reply.Tag); }, 5000);
        });
        for (int i = 0; i < 500 && sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
             ++i)
            QTest::qWait(10);
        QVERIFY(sent.get());
        QCOMPARE(tags, (std::vector<std::string>{"LAST", "SIZE", "ERRORS", "RUNNING", "NEXT", "END"}));
        QVERIFY(
            !SendDesktopRequest(m_path.toStdString() + "run/nobody", "status", [](const TDesktopReply &) {}));
    }

    // No run without errors for four days: "status" says so before its end.
    void statusCarriesTheOverdueWarning() {
        const TDateTime goodRun = Now() - std::chrono::hours(4 * 24 + 1);
        m_clock->Restart(goodRun);
        m_dm->WriteHistory("mensagens", "", TRunSummary{});
        m_clock->Restart(goodRun + std::chrono::hours(4 * 24 + 1));
        // Today's notice was shown already: nothing covers the window.
        ProgramIni().WriteString("Config", "AvisoSemBackupData", DateStamp(Now()));
        auto window = showWindow();
        QVERIFY(window);
        const QList<QByteArray> lines = status();
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[5], QByteArray("WARNING Nenhum backup sem erros há 4 dias!"));
        QCOMPARE(lines[6], QByteArray("END 0"));
    }

    // The run streams its lines and progress to the client that asked for
    // it; a second "backup" meanwhile (the run holds in the middle of its
    // archive until then) is answered BUSY; the run's end is END 0, and the
    // history has it.
    void backupIsStreamedToTheEndAndASecondOneIsBusy() {
        auto window = showWindow();
        QVERIFY(window);
        QSignalSpy finished(window.get(), &MainWindow::backupFinished);
        HoldRunsAtForTesting(ArchiveDataHoldPoint);
        Client run(socket());
        QVERIFY(run.connected());
        run.send("backup\n");
        QTRY_VERIFY_WITH_TIMEOUT(RunHeldForTesting(), 30000);
        QVERIFY(window->isRunning());

        QCOMPARE(Talk(socket(), "backup\n"),
                 QList<QByteArray>{QByteArray("BUSY ") + QByteArray(RunAlreadyActiveText)});
        const QList<QByteArray> during = status();
        QVERIFY(during.contains("RUNNING yes"));
        QVERIFY(window->isRunning()); // the silent wait of a run is not an idle client
        ReleaseHeldRunForTesting();
        QVERIFY(run.waitClosed(120000));
        QCOMPARE(finished.count(), 1);

        const QList<QByteArray> lines = run.lines();
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines.last(), QByteArray("END 0"));
        int messages = 0, progress = 0;
        for (const QByteArray &line : lines) {
            if (line.startsWith("MSG ")) ++messages;
            if (line.startsWith("PROGRESS ")) ++progress;
            QVERIFY2(line.startsWith("MSG ") || line.startsWith("PROGRESS ") || line == "END 0",
                     line.constData());
        }
        QVERIFY(messages >= 3);
        QVERIFY(progress >= 1);
        // The phase lines keep their kind.
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QByteArray &line) { return line.startsWith("MSG 2 "); }));
        QCOMPARE(int(m_dm->Logs().size()), 1);

        const QList<QByteArray> after = status();
        QVERIFY2(after.value(0).startsWith("LAST Hoje, às 12:"), after.value(0).constData());
        QCOMPARE(after.value(2), QByteArray("ERRORS 0"));
        QCOMPARE(after.value(3), QByteArray("RUNNING no"));
    }

    // A command-line run of its own holds the staging folder: the
    // forwarded "backup" is busy, as with a run of the window, and changes
    // no file.
    void aForwardedBackupWhileACommandLineRunIsActiveIsBusy() {
        auto window = showWindow();
        QVERIFY(window);
        QDir().mkpath(m_path + "saidas");
        const pid_t cli = test::StartCommandLineBackup(m_path + "dados", m_path + "linha",
                                                       m_path + "saidas/cli.txt", "preparado");
        QVERIFY(test::WaitStopped(cli));
        const auto before = test::FilesOf(m_path, {"saidas", "config", "run"});
        QCOMPARE(Talk(socket(), "backup\n"),
                 QList<QByteArray>{QByteArray("BUSY ") + QByteArray(RunAlreadyActiveText)});
        QVERIFY(!window->isRunning());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(test::FilesOf(m_path, {"saidas", "config", "run"}), before);
        QVERIFY(m_dm->Logs().empty());
        ::kill(cli, SIGCONT);
        QCOMPARE(test::WaitExit(cli), 0);
    }

    // A forwarded run holds the staging folder: a command-line run of its
    // own meanwhile is refused and changes no file; the forwarded run ends well.
    void aCommandLineRunWhileAForwardedRunIsActiveIsRefused() {
        auto window = showWindow();
        QVERIFY(window);
        QDir().mkpath(m_path + "saidas");
        test::PausedRun pause("preparado");
        Client run(socket());
        QVERIFY(run.connected());
        run.send("backup\n");
        QVERIFY(pause.waitReached());
        const auto before = test::FilesOf(m_path, {"saidas", "config", "run"});
        const pid_t cli =
            test::StartCommandLineBackup(m_path + "dados", m_path + "linha", m_path + "saidas/cli.txt");
        QCOMPARE(test::WaitExit(cli), 1);
        const QString out = QString::fromStdString(test::ReadFile((m_path + "saidas/cli.txt").toStdString()));
        QVERIFY2(out.contains(QString::fromUtf8(RunAlreadyActiveText)), qPrintable(out));
        QCOMPARE(test::FilesOf(m_path, {"saidas", "config", "run"}), before);
        pause.release();
        QVERIFY(run.waitClosed(120000));
        QCOMPARE(run.lines().last(), QByteArray("END 0"));
    }

    // The run gate's refusal comes back as error lines and END 4, with no
    // message box on the desktop.
    void aRefusedRunSendsTheRefusal() {
        // Switched off after the start, as the settings window may store it
        // (a configuration that cannot run at the start opens the assistant).
        auto window = showWindow();
        QVERIFY(window);
        m_dm->Config.LocalBackup = false;
        m_dm->PostConfig();
        m_dm->Commit();
        const QList<QByteArray> lines = Talk(socket(), "backup\n");
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.last(), QByteArray("END 4"));
        const QByteArray first = QByteArray("MSG 7 ") + QByteArray(msg::GateNoBackupType).split('|').first();
        QCOMPARE(lines.first(), first);
        QVERIFY(!window->isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 0);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Each hostile client gets an error and its connection closed; none
    // stops the window from answering the next one.
    void hostileClientsGetAnErrorAndTheWindowKeepsAnswering() {
        auto window = showWindow();
        QVERIFY(window);
        const QByteArray unknown = "erro comando desconhecido";
        const QByteArray longLine = "erro linha longa demais";
        const struct {
            const char *name;
            QByteArray data;
            QByteArray reply;
        } cases[] = {
            {"unknown request", "format c:\n", unknown},
            {"a request with arguments", "backup --now\n", unknown},
            {"a control character", "stat\x01us\n", unknown},
            {"not UTF-8", "\xff\xfe status\n", "erro linha inválida (não é UTF-8)"},
            {"an over-long line", QByteArray(5000, 'x') + "\n", longLine},
            {"an over-long line without an end", QByteArray(3000, 'y'), longLine},
        };
        for (const auto &c : cases) {
            const QList<QByteArray> lines = Talk(socket(), c.data);
            QVERIFY2(!lines.isEmpty() && lines.first() == c.reply, c.name);
            QCOMPARE(status().value(5), QByteArray("END 0"));
        }

        // A client that connects and says nothing is dropped.
        Client silent(socket());
        QVERIFY(silent.connected());
        QCOMPARE(status().value(5), QByteArray("END 0")); // answered meanwhile
        QVERIFY(silent.waitClosed(SingleInstance::RequestDeadlineMs + 3000));
        QVERIFY(silent.received().isEmpty());
        QVERIFY(!window->isRunning());
        QCOMPARE(status().value(3), QByteArray("RUNNING no"));
    }
};

QTEST_MAIN(DesktopRequestsTest)
#include "DesktopRequests_qtest.moc"
