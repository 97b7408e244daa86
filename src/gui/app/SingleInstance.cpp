#include "app/SingleInstance.h"

#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>

namespace rz {

SingleInstance::SingleInstance(const QString &name, const QString &folder, QObject *parent)
    : QObject(parent), m_name(name), m_folder(folder.isEmpty() ? RuntimeFolder() : folder) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lock) m_lock->unlock();
}

QString SingleInstance::InstanceName(const QString &windowClass) {
    return QStringLiteral("%1-%2-%3")
        .arg(windowClass, QString::fromStdString(ComputerName()), QString::fromStdString(UserName()));
}

QString SingleInstance::RuntimeFolder() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QString::fromStdString(HomeFolder()) + QStringLiteral("/.cache/rozoruza");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

QString SingleInstance::lockPath() const {
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return m_folder + QLatin1Char('/') + m_name;
}

bool SingleInstance::tryBecomePrimary() {
    if (m_primary) return true;
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead owner makes the lock stale, never its age.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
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

void SingleInstance::acceptConnections() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(IdleTimeoutMs);
        connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle] {
            idle->start();
            readLines(socket);
        });
        idle->start();
    }
}

void SingleInstance::readLines(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(MaxLineLength + 2);
        if (!line.endsWith('\n')) {
            socket->write("erro linha longa demais\n");
            socket->disconnectFromServer();
            return;
        }
        socket->write(answer(line.chopped(1)).toUtf8());
    }
    if (socket->bytesAvailable() > MaxLineLength) {
        socket->write("erro linha longa demais\n");
        socket->disconnectFromServer();
    }
}

QString SingleInstance::answer(const QByteArray &line) {
    QByteArray command = line.trimmed();
    if (command == "raise") {
        emit raiseRequested();
        return QStringLiteral("ok\n");
    }
    return QStringLiteral("erro comando desconhecido\n");
}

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
    return end < 0 ? QString() : QString::fromUtf8(reply.left(end));
}

} // namespace rz
