#include "app/SingleInstance.h"

#include "app/InstanceTerminator.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rz {

SingleInstance::SingleInstance(const QString &name, const QString &folder, QObject *parent)
    : QObject(parent), m_name(name), m_folder(folder.isEmpty() ? RuntimeFolder() : folder) {}

SingleInstance::~SingleInstance() {
    release();
}

void SingleInstance::release() {
    if (m_server) {
        m_server->close();
        QFile::remove(socketPath()); // close() removes it too; a server that never listened does not
        delete m_server;
        m_server = nullptr;
    }
    m_lock.Release();
    m_primary = false;
}

QString SingleInstance::InstanceName(const QString &windowClass) {
    // Computer and user are part of the name because the fallback folder is in the home folder,
    // which several machines may share.
    return QStringLiteral("%1-%2-%3")
        .arg(windowClass, QString::fromStdString(ComputerName()), QString::fromStdString(UserName()));
}

QString SingleInstance::RuntimeFolder() {
    return QString::fromStdString(PrivateRuntimeFolder());
}

QString SingleInstance::lockPath() const {
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    // Being a full path, it is used as it stands by both QLocalServer and QLocalSocket.
    return m_folder + QLatin1Char('/') + m_name;
}

bool SingleInstance::takeLock() {
    // The process id, the program and the computer, one a line. The process
    // it records is still respected when it runs this program (an instance
    // whose lock is not seen, as on a file system that does not share
    // locks); a process id that now belongs to another program, whatever
    // its name, is not.
    return m_lock.Take(QFile::encodeName(lockPath()).toStdString(),
                       {QCoreApplication::applicationName().toStdString(), ComputerName()},
                       [](pid_t recorded) { return RunsThisProgram(recorded); });
}

bool SingleInstance::tryBecomePrimary() {
    if (m_primary) return true;
    if (!QFileInfo::exists(m_folder)) MakePrivateFolder(QFile::encodeName(m_folder).toStdString());
    if (!takeLock()) return false;
    m_primary = true;
    // The socket of a process that was killed is still there: we hold the lock, so it is ours to replace.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        qWarning("rozoruza: não foi possível abrir o canal %s: %s", qPrintable(socketPath()),
                 qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

namespace {

// Set on a connection whose request went to the request handler.
constexpr const char *HandedOverProperty = "rzHandedOver";

} // namespace

bool SingleInstance::IsSameUser(const QLocalSocket *socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    // The kernel supplies the peer's credentials, not the client. If they cannot be read, the peer
    // counts as another user.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == ::getuid();
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!IsSameUser(socket)) {
            socket->write("erro acesso negado\n");
            socket->disconnectFromServer();
            continue;
        }
        // One deadline from the connection on, never moved by what arrives:
        // a client that trickles a byte now and then is dropped all the same.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        deadline->setInterval(RequestDeadlineMs);
        connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, deadline] {
            if (socket->property(HandedOverProperty).toBool()) {
                socket->readAll();
                return;
            }
            readLines(socket);
            if (socket->property(HandedOverProperty).toBool()) deadline->stop();
        });
        deadline->start();
    }
}

void SingleInstance::readLines(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(MaxLineLength + 2);
        // canReadLine() promised a newline, so its absence means the length limit cut the line.
        if (!line.endsWith('\n')) {
            socket->write("erro linha longa demais\n");
            socket->disconnectFromServer();
            return;
        }
        const QString reply = answer(line.chopped(1), socket);
        socket->write(reply.toUtf8());
        // An error ends the connection; after "ok" the client may send another line.
        if (reply.startsWith(QLatin1String("erro"))) {
            socket->disconnectFromServer();
            return;
        }
        if (socket->property(HandedOverProperty).toBool()) {
            socket->readAll();
            return;
        }
    }
    // An unfinished line waits for more data, but only up to this limit.
    if (socket->bytesAvailable() > MaxLineLength) {
        socket->write("erro linha longa demais\n");
        socket->disconnectFromServer();
    }
}

// The requests the request handler answers: "backup", "status" and the
// read-only commands, whose arguments follow a tab.
bool SingleInstance::IsHandedOver(const QString &command) {
    const QString verb = command.section(QLatin1Char('\t'), 0, 0);
    for (const char *known : {"backup", "status", "config", "check", "history", "archive-sources"})
        if (verb == QLatin1String(known)) return true;
    return false;
}

QString SingleInstance::answer(const QByteArray &line, QLocalSocket *socket) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString command = utf8(line.trimmed());
    if (utf8.hasError()) return QStringLiteral("erro linha inválida (não é UTF-8)\n");
    if (command == QLatin1String("raise")) {
        emit raiseRequested();
        return QStringLiteral("ok\n");
    }
    if (m_handler && IsHandedOver(command)) {
        socket->setProperty(HandedOverProperty, true);
        m_handler(command, socket);
        return {};
    }
    return QStringLiteral("erro comando desconhecido\n");
}

// Blocks the caller. The timeout applies to each wait separately, so the total can be longer. An
// empty result covers no connection, a failed write and a reply without a newline.
QString SingleInstance::sendCommand(const QString &line, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) return {};
    socket.write(line.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return {};
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() <= MaxLineLength) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
        reply += socket.readAll();
    }
    int end = reply.indexOf('\n');
    // Only the first line counts, without its newline: "ok\n" becomes "ok".
    return end < 0 ? QString() : QString::fromUtf8(reply.left(end));
}

} // namespace rz
