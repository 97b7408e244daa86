#pragma once
// The desktop program's backups, behind its windows: the run of the stored
// configuration (BackupRunner on its worker thread), the run gate (a window
// holds the configuration database, a run is active, runs are refused while
// an update waits to install) and the warning when no backup without errors
// exists for days. Every run starts here — the run button, F9, the tray
// menu, the schedule, the command line's request, the -execute start — and
// whoever shows a run (the main window, the tray, the desktop-request
// server, the tests) listens to its signals.
//
// The configuration database belongs to this (the main) thread: nothing here
// reads it while a run's closing step holds it.
#include "app/BackupRunner.h"
#include "app/BackupSchedule.h"

#include <QObject>
#include <QString>

#include <optional>

namespace rz {

class Tdm;

class BackupController : public QObject {
    Q_OBJECT
public:
    // How a start ended.
    enum class Start {
        Started,
        RefusedForUpdate, // an update waits to install (refuseRuns)
        AlreadyRunning,   // a run of this program is active
        Refused,          // the run gate (or another process's run) refused it: the refusal says why
    };

    // dm may be null (pictures of the window): no run starts then.
    explicit BackupController(Tdm *dm, QObject *parent = nullptr);

    Tdm *database() const { return m_dm; }
    // Null without a database.
    BackupRunner *runner() const { return m_runner; }
    bool isRunning() const;

    // A window holds the configuration (the first activation, the settings
    // window): nothing starts on its own meanwhile.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    TScheduleGate gate() const { return {m_busy, isRunning()}; }

    // Starts a run of the stored configuration. leadLine opens its messages
    // (why it started, when that is worth saying). refusal receives the text
    // of a refusal ("|" for line breaks); nothing is shown here.
    Start startRun(QString *refusal = nullptr, const QString &leadLine = QString());

    // While reason is not empty, every start is refused with it (an update's
    // files are ready and the program ends for their install).
    void refuseRuns(const QString &reason) { m_refusal = reason; }
    bool runsRefused() const { return !m_refusal.isEmpty(); }

    // "Nenhum backup sem erros há N dias!" as last looked at; empty when none.
    QString overdueWarning() const { return m_overdueWarning; }
    // When the configuration database was created (read once).
    std::optional<TDateTime> installationMoment();

public slots:
    // Asks the active run to stop; it then ends through runFinished().
    void cancelRun();
    // Looks at the overdue warning again (nothing while a run is active):
    // overdueWarningChanged() always, overdueNoticeDue() when notify and not
    // yet today (the day is kept in ROZoruza.ini).
    void refreshOverdueWarning(bool notify = true);

signals:
    // A start was asked for and not refused for an update: the run's page comes forward.
    void runRequested();
    void runRefusedForUpdate(const QString &reason);
    void runStarted();
    void progressChanged(const rz::RunProgress &progress);
    void messagesCleared();
    void messagesAppended(const rz::RunMessages &lines);
    // The engine has ended; its closing step now holds the database.
    void closingStarted();
    // The run is over (history record written, the database free again).
    void runFinished(const rz::RunResult &result);
    void overdueWarningChanged(const QString &warning);
    // The warning's notice, at most once a calendar day.
    void overdueNoticeDue(const QString &warning);

private:
    void runnerFinished(const RunResult &result);

    Tdm *m_dm;
    BackupRunner *m_runner = nullptr;
    bool m_busy = true; // until the first activation is over
    QString m_refusal;
    QString m_overdueWarning;
    std::optional<std::optional<TDateTime>> m_installed; // read once
};

} // namespace rz
