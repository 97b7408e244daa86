#pragma once
// The desktop program's answers to the command line's "backup", "status" and
// read-only requests (handed over by SingleInstance; the line protocol is
// described in app/DesktopChannel.h), given by the backup controller.
// "backup" starts the stored configuration's run the way the run button does
// and streams that run's message lines and progress to the connection, ending
// with the run's result code; "status" answers at once from the stored values
// and the schedule; "config", "check" and "history" answer what the command
// line would print (app/StoredQueries.h) over the program's database, and
// "archive-sources" the folders "archives" lists.
//
// A connection that stops reading is dropped once MaxPendingBytes wait for
// it, so no client can make the program grow; the run itself goes on.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QLocalSocket;

namespace rz {

class BackupController;
struct TStoredQuery;
struct RunProgress;
struct RunResult;
struct RunMessage;
using RunMessages = QList<RunMessage>;

class DesktopRequests : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;

    explicit DesktopRequests(BackupController *controller);

    // request: "backup", "status" or a read-only command.
    void handle(const QString &request, QLocalSocket *connection);

private:
    void answerStatus(QLocalSocket *connection);
    void answerQuery(const TStoredQuery &query, QLocalSocket *connection);
    void answerArchiveSources(QLocalSocket *connection);
    void startRun(QLocalSocket *connection);
    void sendMessages(const RunMessages &lines);
    void sendProgress(const RunProgress &progress);
    void sendResult(const RunResult &result);
    void sendToListeners(const std::string &line);
    static void Send(QLocalSocket *connection, const std::string &line);
    static void Finish(QLocalSocket *connection, const std::string &line);

    BackupController *m_controller;
    QList<QPointer<QLocalSocket>> m_listeners; // the connections that asked for the active run
};

} // namespace rz
