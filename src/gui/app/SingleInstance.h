#pragma once
// One running program per user and computer: a lock file and a local socket
// named TfmMainBack-<computer>-<USER> in the private runtime folder
// ($XDG_RUNTIME_DIR/rozoruza, else ~/.cache/rozoruza, mode 0700). The first
// instance holds the lock (an flock on the file, which a killed process
// releases by itself; the file records its process id) and listens on the
// socket; a later start asks it to come forward and ends. A lock nobody holds
// is taken over unless the process it records is alive and runs this
// program's executable; lock file and socket go at a clean end.
//
// The socket speaks lines (the whole protocol: app/DesktopChannel.h):
// "raise\n" is answered "ok\n" and the running instance comes forward;
// "backup", "status" and the read-only commands ("config", "check",
// "history" with its arguments) go to the request handler when one is set,
// which then owns the connection's replies; any other line is answered
// "erro ...\n" and the connection closed. Lines longer than MaxLineLength or
// not UTF-8, connections that have not handed over a whole request line
// RequestDeadlineMs after connecting (however slowly they trickle bytes), and
// peers of another user are refused, so no client can make the program wait
// or grow.
#include "toolkit/InstanceLock.h"

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace rz {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxLineLength = 1024;
    static constexpr int RequestDeadlineMs = 5000;

    // name: the base of the lock and socket names; folder: where they live
    // (empty: the per-user runtime folder).
    explicit SingleInstance(const QString &name, const QString &folder = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The lock and socket name for this user and computer.
    static QString InstanceName(const QString &windowClass = QStringLiteral("TfmMainBack"));
    // PrivateRuntimeFolder() (toolkit/Paths.h): $XDG_RUNTIME_DIR/rozoruza,
    // else ~/.cache/rozoruza; mode 0700.
    static QString RuntimeFolder();

    // Takes the lock (one left by a process that is gone, or whose process
    // id now belongs to another program, is taken over) and starts
    // listening. False when another live instance holds it.
    bool tryBecomePrimary();
    bool isPrimary() const { return m_primary; }
    // Stops listening and gives the lock up, removing socket and lock file
    // (also done by the destructor; the program calls it when it ends
    // without destroying its objects).
    void release();

    // Sends one line to the primary instance and returns its reply (without
    // the line end), or an empty text when nobody answered within timeoutMs.
    QString sendCommand(const QString &line, int timeoutMs = 2000) const;

    // Receives those requests with their connection; it
    // writes the replies and closes the connection when done. The
    // connection's further input is read and ignored.
    using RequestHandler = std::function<void(const QString &request, QLocalSocket *connection)>;
    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }

    QString lockPath() const;
    QString socketPath() const;

signals:
    void raiseRequested();

private:
    void acceptConnections();
    void readLines(QLocalSocket *socket);
    QString answer(const QByteArray &line, QLocalSocket *socket);
    static bool IsSameUser(const QLocalSocket *socket);
    static bool IsHandedOver(const QString &command);
    bool takeLock();

    QString m_name;
    QString m_folder;
    TInstanceLock m_lock;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
    RequestHandler m_handler;
};

} // namespace rz
