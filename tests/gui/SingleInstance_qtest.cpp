// One program per user and computer: the lock, the hand-over of the
// bring-forward request, a lock left by a killed process, and hostile
// clients on the socket.
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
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

// Plays both sides of the lock: the primary lives in this thread or in a second process started
// from the same executable, and the clients reach it through sendCommand on another thread or
// through a Python script. Most tests share one folder, and the name made in init keeps their
// locks apart.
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

    void runtimeFolderIsPrivate() {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QCOMPARE(SingleInstance::RuntimeFolder(), runtime.path());
        QFileInfo info(runtime.path());
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                       QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        qunsetenv("XDG_RUNTIME_DIR");
        QTemporaryDir home;
        // HOME is put back before the comparisons: a failing QCOMPARE returns at once, and the
        // rest of the run would keep the temporary home.
        QByteArray realHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        QString fallback = SingleInstance::RuntimeFolder();
        qputenv("HOME", realHome);
        QCOMPARE(fallback, home.path() + "/.cache/rozoruza");
        QCOMPARE(QFileInfo(fallback).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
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
        // talk() reads until it has as many line ends as it sent, the peer closes, or 5 s pass
        // without data. The 5000 bytes hold no line end, so there the first chunk received ends
        // the reading.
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
        // The primary answers from this thread's event loop, which the macro keeps running; a
        // blocking waitForFinished would leave the script without replies.
        QTRY_VERIFY_WITH_TIMEOUT(python.state() == QProcess::NotRunning, 20000);
        QCOMPARE(python.exitCode(), 0);
        QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
        // Six connections, five lines: the unfinished "rai" is sent without reading and prints
        // nothing.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QByteArray("b'erro comando desconhecido\\n'"));
        QCOMPARE(lines[1], QByteArray("b'erro linha inv\\xc3\\xa1lida (n\\xc3\\xa3o \\xc3\\xa9 UTF-8)\\n'"));
        QCOMPARE(lines[2], QByteArray("b'ok\\nok\\nerro comando desconhecido\\n'"));
        QCOMPARE(lines[3], QByteArray("b'erro linha longa demais\\n'"));
        QCOMPARE(lines[4], QByteArray("b'erro comando desconhecido\\n'"));
        // Both come from the third connection. "rai" without a line end and "RAISE" in capitals
        // raise nothing, so commands are case-sensitive.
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
        // The first connection sends nothing and still gets this line, then the end of the stream:
        // the refusal does not wait for a request.
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("b'erro acesso negado\\n'"));
        QCOMPARE(raised.count(), 0);
        SingleInstance client(m_name, open.path());
        QCOMPARE(SendFromThread(client, "raise"), QString("ok"));
    }
};

int main(int argc, char **argv) {
    // Decided before a QCoreApplication exists, because HoldInstance creates its own and a process
    // may have one at a time.
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) return HoldInstance(argc, argv);
    QCoreApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstance_qtest.moc"
