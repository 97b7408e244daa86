// One program per user and computer: the lock, the hand-over of the
// bring-forward request, a lock left by a killed process, and hostile
// clients on the socket.
#include "app/DesktopChannel.h"
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace rz;

namespace {

// The other process of these tests: this program started with
// "--hold FOLDER NAME" takes the lock, says "primary", and says "raised"
// for each bring-forward request.
int HoldInstance(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // main has checked that argc is 4, so argv[2] and argv[3] exist. The command line carries the
    // folder first and the name second, while the constructor takes the name first.
    SingleInstance instance(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]));
    if (!instance.tryBecomePrimary()) {
        std::cout << "secondary" << std::endl;
        return 1;
    }
    // Connected before "primary" is printed, since the parent sends its request once it has read
    // that word. std::endl flushes: standard output is a pipe here, and a buffered line would not
    // reach the waiting parent.
    QObject::connect(&instance, &SingleInstance::raiseRequested, [] { std::cout << "raised" << std::endl; });
    std::cout << "primary" << std::endl;
    return app.exec();
}

// "--idle": this program doing nothing until it is killed (at most a minute).
int IdleProcess() {
    std::cout << "idle" << std::endl;
    ::sleep(60);
    return 0;
}

// sendCommand blocks its thread: from another thread the primary of this
// process keeps answering.
QString SendFromThread(const SingleInstance &client, const QString &line) {
    auto reply = std::async(std::launch::async, [&client, line] { return client.sendCommand(line, 3000); });
    // qWait runs this thread's event loop, which the primary needs to accept and answer. 400
    // rounds of 10 ms make about 4 s, more than the 3000 given to sendCommand; get() then blocks
    // if the reply is still missing.
    for (int i = 0; i < 400 && reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
        QTest::qWait(10);
    return reply.get();
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    int m_case = 0;
    QString m_name;

private slots:
    // Runs before each test. The counter gives the names TfmMainBack-teste1-USER,
    // TfmMainBack-teste2-USER and so on, so a lock or socket left by one test is not met by the
    // next.
    void init() { m_name = QString("TfmMainBack-teste%1-USER").arg(++m_case); }

    void nameCarriesComputerAndUser() {
        QString name = SingleInstance::InstanceName();
        QVERIFY(name.startsWith("TfmMainBack-"));
        // One dash belongs to the prefix and another stands before the last part; more are
        // accepted, as a computer name may hold dashes itself.
        QCOMPARE(name.count('-') >= 2, true);
        QCOMPARE(name.section('-', -1), name.section('-', -1).toUpper());
    }

    // A runtime folder that others may enter is not the program's to change:
    // lock and socket go into a private folder of their own inside it, the
    // one the command line looks in too.
    void runtimeFolderIsPrivateWithoutChangingXdgRuntimeDir() {
        QTemporaryDir runtime;
        const QByteArray shared = runtime.path().toLocal8Bit();
        ::chmod(shared.constData(), 01777);
        qputenv("XDG_RUNTIME_DIR", shared);
        const QString folder = SingleInstance::RuntimeFolder();
        QCOMPARE(folder, runtime.path() + "/rozoruza");
        struct stat st {};
        QCOMPARE(::stat(shared.constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(01777));
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        SingleInstance instance(SingleInstance::InstanceName());
        QCOMPARE(instance.socketPath().toStdString(), DesktopSocketPath());
        QVERIFY(instance.socketPath().startsWith(folder + "/TfmMainBack-"));
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void secondInstanceInTheSameProcessHandsOverRaise() {
        SingleInstance first(m_name, m_folder.path());
        SingleInstance second(m_name, m_folder.path());
        QVERIFY(first.tryBecomePrimary());
        QVERIFY(!second.tryBecomePrimary());
        QVERIFY(!second.isPrimary());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        QCOMPARE(SendFromThread(second, "raise"), QString("ok"));
        QCOMPARE(raised.count(), 1);
    }

    void anotherProcessGetsRaiseAndAKilledOneIsTakenOver() {
        QProcess holder;
        // With these three arguments argc is 4, so main goes to HoldInstance instead of running
        // the tests again.
        holder.start(QCoreApplication::applicationFilePath(), {"--hold", m_folder.path(), m_name});
        QVERIFY(holder.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() == QProcess::NotRunning, 10000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("primary"));

        SingleInstance later(m_name, m_folder.path());
        QVERIFY(!later.tryBecomePrimary());
        QCOMPARE(SendFromThread(later, "raise"), QString("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 5000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("raised"));

        holder.kill(); // SIGKILL: the lock file and the socket stay behind
        QVERIFY(holder.waitForFinished(5000));
        QVERIFY(QFile::exists(later.lockPath()));
        // The object refused above tries again. The lock file still exists, so its presence alone
        // must not count as a live owner.
        QVERIFY(later.tryBecomePrimary());
        SingleInstance next(m_name, m_folder.path());
        QVERIFY(!next.tryBecomePrimary());
        QSignalSpy raised(&later, &SingleInstance::raiseRequested);
        QCOMPARE(SendFromThread(next, "raise"), QString("ok"));
        QCOMPARE(raised.count(), 1);
    }

    // A lock nobody holds names a live process: taken over when that process
    // runs another program, even one of this program's name; kept while it
    // is this program.
    void aStaleLockIsTakenOverOnlyFromAnotherProgram() {
        const QString lockPath = m_folder.path() + "/" + m_name + ".lock";
        auto writeLock = [&](qint64 pid) {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
            lock.write(QByteArray::number(pid) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n" +
                       QSysInfo::machineHostName().toUtf8() + "\n");
        };
        auto waitForLine = [](QProcess &process) {
            QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine() || process.state() == QProcess::NotRunning, 10000);
        };

        // Another executable under this program's name.
        QTemporaryDir other;
        const QString impostor =
            other.path() + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(QFile::copy("/bin/sleep", impostor));
        QProcess stranger;
        stranger.start(impostor, {"60"});
        QVERIFY(stranger.waitForStarted(5000));
        writeLock(stranger.processId());
        {
            SingleInstance instance(m_name, m_folder.path());
            QVERIFY(instance.tryBecomePrimary());
        }
        stranger.kill();
        stranger.waitForFinished(5000);

        // This program itself.
        QProcess sibling;
        sibling.start(QCoreApplication::applicationFilePath(), {"--idle"});
        QVERIFY(sibling.waitForStarted(5000));
        waitForLine(sibling);
        writeLock(sibling.processId());
        SingleInstance instance(m_name, m_folder.path());
        QVERIFY(!instance.tryBecomePrimary());
        sibling.kill();
        QVERIFY(sibling.waitForFinished(5000));
        QVERIFY(instance.tryBecomePrimary());

        // A clean end leaves neither lock file nor socket.
        QVERIFY(QFile::exists(instance.lockPath()));
        QVERIFY(QFile::exists(instance.socketPath()));
        instance.release();
        QVERIFY(!QFile::exists(instance.lockPath()));
        QVERIFY(!QFile::exists(instance.socketPath()));
    }

    // A client that trickles its request a byte a second is dropped 5 s
    // after it connected, before its line is whole.
    void aTricklingClientIsDroppedFiveSecondsAfterConnecting() {
        SingleInstance primary(m_name, m_folder.path());
        QVERIFY(primary.tryBecomePrimary());
        QSignalSpy raised(&primary, &SingleInstance::raiseRequested);
        const char *script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
request = b' ' * 12 + b'raise\n'
sent, reply, closed = 0, b'', False
for byte in request:
    try:
        s.sendall(bytes([byte]))
    except OSError:
        closed = True
        break
    sent += 1
    s.settimeout(1.0)
    try:
        chunk = s.recv(4096)
        if not chunk:
            closed = True
            break
        reply += chunk
    except socket.timeout:
        pass
    except OSError:
        closed = True
        break
print(sent, closed, repr(reply))
)";
        QProcess python;
        python.start("python3", {"-c", script, primary.socketPath()});
        QVERIFY(python.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(python.state() == QProcess::NotRunning, 40000);
        QCOMPARE(python.exitCode(), 0);
        const QList<QByteArray> fields = python.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(fields.size(), 3);
        QVERIFY2(fields[0].toInt() < 18, fields[0].constData()); // dropped before the line was whole
        QCOMPARE(fields[1], QByteArray("True"));
        QCOMPARE(fields[2], QByteArray("b''"));
        QCOMPARE(raised.count(), 0);
    }

    void nobodyListeningGivesNoReply() {
        SingleInstance lonely(m_name, m_folder.path());
        QCOMPARE(lonely.sendCommand("raise", 500), QString());
    }

    // Raw clients in another process: every line gets an answer, and
    // nothing they send stops the instance from serving the next one.
    void hostileLinesAreAnsweredWithAnError() {
        SingleInstance primary(m_name, m_folder.path());
        QVERIFY(primary.tryBecomePrimary());
        QSignalSpy raised(&primary, &SingleInstance::raiseRequested);
        const char *script = R"(
import socket, sys
path = sys.argv[1]
def talk(data, read=True):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    s.sendall(data)
    reply = b''
    if read:
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk: break
                reply += chunk
                if reply.count(b'\n') >= data.count(b'\n'): break
        except socket.timeout:
            reply += b'<timeout>'
    s.close()
    return reply
print(repr(talk(b'bogus\n')))
print(repr(talk(b'\x00\xff\xfe junk\n')))
print(repr(talk(b'raise\nraise\nhelp\n')))
print(repr(talk(b'x' * 5000)))
talk(b'rai', read=False)
print(repr(talk(b'RAISE\n')))
)";
        QProcess python;
        python.start("python3", {"-c", script, primary.socketPath()});
        QVERIFY(python.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(python.state() == QProcess::NotRunning, 20000);
        QCOMPARE(python.exitCode(), 0);
        QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QByteArray("b'erro comando desconhecido\\n'"));
        QCOMPARE(lines[1], QByteArray("b'erro linha inv\\xc3\\xa1lida (n\\xc3\\xa3o \\xc3\\xa9 UTF-8)\\n'"));
        QCOMPARE(lines[2], QByteArray("b'ok\\nok\\nerro comando desconhecido\\n'"));
        QCOMPARE(lines[3], QByteArray("b'erro linha longa demais\\n'"));
        QCOMPARE(lines[4], QByteArray("b'erro comando desconhecido\\n'"));
        QCOMPARE(raised.count(), 2);
        // Still serving.
        SingleInstance client(m_name, m_folder.path());
        QCOMPARE(SendFromThread(client, "raise"), QString("ok"));
    }

    // Should the folder and the socket be opened to others, a peer of
    // another uid is still refused (checked on the connection itself).
    void aPeerOfAnotherUserIsRefused() {
        if (::getuid() != 0) QSKIP("needs root to connect as another user");
        QTemporaryDir open;
        ::chmod(open.path().toLocal8Bit().constData(), 0755);
        SingleInstance primary(m_name, open.path());
        QVERIFY(primary.tryBecomePrimary());
        ::chmod(primary.socketPath().toLocal8Bit().constData(), 0777);
        QSignalSpy raised(&primary, &SingleInstance::raiseRequested);
        const char *script = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
reply = b''
while True:
    chunk = s.recv(4096)
    if not chunk: break
    reply += chunk
print(repr(reply))
# A request sent at once is never read.
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
try:
    s.sendall(b'raise\n')
    while s.recv(4096): pass
except OSError:
    pass
)";
        QProcess python;
        python.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                 script, primary.socketPath()});
        QVERIFY(python.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(python.state() == QProcess::NotRunning, 15000);
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("b'erro acesso negado\\n'"));
        QCOMPARE(raised.count(), 0);
        SingleInstance client(m_name, open.path());
        QCOMPARE(SendFromThread(client, "raise"), QString("ok"));
    }
};

int main(int argc, char **argv) {
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) return HoldInstance(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--idle") == 0) return IdleProcess();
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstance_qtest.moc"
