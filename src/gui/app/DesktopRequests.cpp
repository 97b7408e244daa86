#include "app/DesktopRequests.h"

#include "app/BackupController.h"
#include "app/DesktopChannel.h"
#include "app/RunProcedure.h"
#include "app/StoredQueries.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"

#include <QLocalSocket>

#include <sstream>

namespace rz {

DesktopRequests::DesktopRequests(BackupController *controller)
    : QObject(controller), m_controller(controller) {
    connect(controller, &BackupController::messagesAppended, this, &DesktopRequests::sendMessages);
    connect(controller, &BackupController::progressChanged, this, &DesktopRequests::sendProgress);
    // After the windows have shown the run's end.
    connect(controller, &BackupController::runFinished, this, &DesktopRequests::sendResult);
}

void DesktopRequests::handle(const QString &request, QLocalSocket *connection) {
    if (request == QLatin1String("status"))
        answerStatus(connection);
    else if (request == QLatin1String("backup"))
        startRun(connection);
    else if (const auto query = ParseStoredQuery(RequestFields(request.toStdString())))
        answerQuery(*query, connection);
    else if (request == QLatin1String(ArchiveSourcesRequest))
        answerArchiveSources(connection);
    else
        Finish(connection, "erro comando desconhecido");
}

void DesktopRequests::answerArchiveSources(QLocalSocket *connection) {
    Tdm *dm = m_controller->database();
    if (!dm) return Finish(connection, "erro o banco de configurações não está aberto");
    const std::vector<std::string> lines = ArchiveSourceReplyLines(ReadArchiveSourceFolders(*dm));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        Send(connection, lines[i]);
    Finish(connection, lines.back());
}

void DesktopRequests::answerQuery(const TStoredQuery &query, QLocalSocket *connection) {
    Tdm *dm = m_controller->database();
    if (!dm) return Finish(connection, "erro o banco de configurações não está aberto");
    std::ostringstream out, err;
    int code = reNaoExecutado;
    // A run's closing step holds the database for a moment (the history record).
    const BackupRunner *runner = m_controller->runner();
    if (runner && runner->isClosing()) {
        err << "ERRO! O programa RO-Zoruza está gravando o histórico do backup que terminou; tente novamente "
               "em instantes.\n";
    } else {
        try {
            code = RunStoredQuery(*dm, query, out, err);
        } catch (const std::exception &e) {
            err << "ERRO! " << e.what() << "\n";
        }
    }
    const std::vector<std::string> lines = PrintedReplyLines(out.str(), err.str(), code);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        Send(connection, lines[i]);
    Finish(connection, lines.back());
}

void DesktopRequests::answerStatus(QLocalSocket *connection) {
    Tdm *dm = m_controller->database();
    if (!dm) return Finish(connection, "erro o banco de configurações não está aberto");
    TBackupStatus status = ReadBackupStatus(dm->Config, ProgramIni(), Now(), m_controller->isRunning());
    // As the window last found it: the history belongs to a run's closing step at times.
    status.OverdueWarning = m_controller->overdueWarning().toStdString();
    const std::vector<std::string> lines = StatusReplyLines(status);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        Send(connection, lines[i]);
    Finish(connection, lines.back());
}

void DesktopRequests::startRun(QLocalSocket *connection) {
    if (m_controller->isRunning()) return Finish(connection, BusyReplyLine(RunAlreadyActiveText));
    // Listening before the start: the run's first lines come from start() itself.
    m_listeners.append(connection);
    QString refusal;
    if (m_controller->startRun(&refusal) == BackupController::Start::Started) return;
    m_listeners.removeAll(connection);
    // Another process's run holds the staging folder: busy, as with a run of this window.
    if (refusal == QString::fromUtf8(RunAlreadyActiveText))
        return Finish(connection, BusyReplyLine(RunAlreadyActiveText));
    for (const QString &line : refusal.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        Send(connection, MessageReplyLine(tmErro, line.toStdString()));
    Finish(connection, EndReplyLine(reNaoExecutado));
}

void DesktopRequests::sendMessages(const RunMessages &lines) {
    for (const RunMessage &line : lines)
        sendToListeners(MessageReplyLine(MessageKindOfStyle(line.style), line.text.toStdString()));
}

void DesktopRequests::sendProgress(const RunProgress &progress) {
    sendToListeners(
        ProgressReplyLine(progress.taskPosition, progress.taskMax, progress.status.toStdString()));
}

void DesktopRequests::sendResult(const RunResult &result) {
    // The list is copied and emptied before the replies are written, so a connection added from
    // here on belongs to the next run and is not closed with this one.
    const QList<QPointer<QLocalSocket>> listeners = m_listeners;
    m_listeners.clear();
    for (const QPointer<QLocalSocket> &connection : listeners) {
        if (!connection) continue;
        for (const QString &line : result.error.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            Send(connection, MessageReplyLine(tmErro, line.toStdString()));
        Finish(connection, EndReplyLine(result.code));
    }
}

void DesktopRequests::sendToListeners(const std::string &line) {
    for (const QPointer<QLocalSocket> &connection : std::as_const(m_listeners))
        if (connection) Send(connection, line);
}

void DesktopRequests::Send(QLocalSocket *connection, const std::string &line) {
    if (connection->state() != QLocalSocket::ConnectedState) return;
    // The limit is tested before the write, so one line may still go past it. abort() closes at
    // once and throws the waiting bytes away.
    if (connection->bytesToWrite() > MaxPendingBytes) {
        connection->abort();
        return;
    }
    connection->write(QByteArray::fromStdString(line + "\n"));
}

void DesktopRequests::Finish(QLocalSocket *connection, const std::string &line) {
    Send(connection, line);
    // Unlike abort(), this lets bytes still waiting go out before the connection closes, so the
    // last line is not cut off.
    connection->disconnectFromServer();
}

} // namespace rz
