#pragma once
// Runs the stored configuration's backup on a worker thread while the window
// stays responsive. The configuration database belongs to the main thread:
// the runner checks the run gate and fills the run from it before the thread
// starts, and the engine's thread never touches it. When the engine has
// ended, the main thread lends the database to one more worker step, the
// closing step (history record, ICOMPACTADO, IUBACKUP) — a long run's record
// is megabytes, written page by page with forced writes — and announces it
// with closingStarted(); until finished() the window keeps away from the
// database. What the engine reports reaches the main thread coalesced: at
// most one progress snapshot and one batch of message lines per poll interval.
#include "toolkit/BackgroundTask.h"
#include "toolkit/Sinks.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

namespace rz {

class Tdm;
class TBackup;
class RunChannel;

// What the window shows of a run at one moment.
struct RunProgress {
    int taskPosition = 0; // the current task's bar
    int taskMax = 100;
    int step = 0; // the overall bar: 0 .. stepMax
    int stepMax = 6;
    QString status;
    int errors = 0;
    qint32 files = 0;
    qint32 databases = 0;
    qint32 folders = 0;
    qint32 totalFiles = 0;
    qint64 totalBytes = 0;
    qint64 archiveSize = 0;
    qint64 reports = 0; // how many times the engine reported progress since the start
};

// One line of the message view with its look.
struct RunMessage {
    QString text;
    TMessageStyle style;
};
using RunMessages = QList<RunMessage>;

struct RunResult {
    int code = 0; // a TResultadoExecucao
    int errors = 0;
    qint64 archiveSize = 0;
    bool cancelled = false;
    bool completed = false; // the engine returned normally (the history record was written)
    QString error;          // the message to show, "|" for line breaks; empty when none
    QString archiveFile;    // the archive the run made (gone when it was cancelled)
    QString reportFile;     // the HTML report of the run
};

class BackupRunner : public QObject {
    Q_OBJECT
public:
    // dm must outlive the runner; it is used on this (the main) thread only.
    explicit BackupRunner(Tdm *dm, QObject *parent = nullptr);
    // A runner whose run is still active cancels it and waits for the
    // worker to end before the engine is released; the run's closing steps
    // (history record) are skipped then. The window refuses to close while
    // isRunning() instead of relying on this.
    ~BackupRunner() override;

    // True from a successful start() until finished() has been emitted.
    bool isRunning() const { return m_running; }
    // True while the closing step holds the database (any thread may ask).
    bool isClosing() const { return m_closing; }

    // Starts a run. False when a run is active (here, or another process's
    // run of the same staging folder: refusal is RunAlreadyActiveText) or the
    // run cannot start (the run gate refused, the export file could not be
    // written); refusal then receives the message to show ("|" for line
    // breaks) and no signal follows.
    // A leadLine opens the run's messages (view, history and messages file)
    // as a normal line, before the engine's own first lines: why the run
    // started, when that is worth saying.
    bool start(QString *refusal = nullptr, const QString &leadLine = QString());

    // How often the worker's state is looked at (milliseconds, default 50).
    void setPollInterval(int milliseconds) { m_poll.setInterval(milliseconds); }
    int pollInterval() const { return m_poll.interval(); }

public slots:
    // Asks the engine to stop; the run then ends through finished().
    void cancel();

signals:
    void started();
    void progressChanged(const rz::RunProgress &progress);
    // The engine cleared its messages: the view empties before the next batch.
    void messagesCleared();
    void messagesAppended(const rz::RunMessages &lines);
    // The engine has ended; the closing step now holds the database until finished().
    void closingStarted();
    void finished(const rz::RunResult &result);

private:
    // What a worker step hands back.
    struct StepOutcome {
        bool returned = false; // the engine returned normally
        std::string error;     // the message to show, "|" for line breaks
        int code = 0;          // the closing step's TResultadoExecucao
    };
    void poll();
    void workerEnded(StepOutcome outcome);
    void closingEnded(StepOutcome outcome);

    Tdm *m_dm;
    std::unique_ptr<TBackup> m_backup;
    std::unique_ptr<RunChannel> m_channel;
    BackgroundTask m_task; // the run, then its closing step
    QTimer m_poll;
    bool m_running = false;
    std::atomic<bool> m_closing{false};
};

} // namespace rz

Q_DECLARE_METATYPE(rz::RunProgress)
Q_DECLARE_METATYPE(rz::RunMessages)
Q_DECLARE_METATYPE(rz::RunResult)
