#pragma once
// The "Atualizações" page of the main window and the self-update's course:
// the check on its worker thread (the button "Procurar atualização", the
// tray's entry and the two-hour tick when the program is idle), each line it
// logs in the memo with its date and time, and, when the new files are
// ready, the install script started once no run is active — runs are
// refused meanwhile — after which the program ends for the install.
#include "app/BackupSchedule.h"
#include "app/SelfUpdate.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace rz {

class BackupController;
class UpdateCheckRunner;

class UpdatesPage : public QWidget {
    Q_OBJECT
public:
    // The memo's line for a run refused while an update installs, and for
    // files that wait for the active run.
    static QString RunRefusedForUpdateText();
    static QString WaitingForRunText();

    // controller: the run gate this page waits on and refuses runs through.
    explicit UpdatesPage(BackupController *controller, QWidget *parent = nullptr);

    QPlainTextEdit *updateLog() const { return m_log; }
    QPushButton *updateButton() const { return m_button; }
    UpdateCheckRunner *updateChecker() const { return m_checker; }
    // Whether downloaded update files wait for their install (the program
    // then ends as soon as no run is active).
    bool updateInstallPending() const { return m_installPending; }
    // Whether the update script was started: the program is ending for it,
    // and the script must not be deleted at the end.
    bool updateScriptStarted() const { return m_scriptStarted; }
    // Starts the update script for this process; true when it started.
    // Tests replace it; by default ProgramFolder()/_update.sh with this PID.
    void setUpdateScriptStarter(std::function<bool()> starter) { m_startScript = std::move(starter); }

    // The memo's line: the date and time, a space, the text.
    void appendLine(const QString &text);

public slots:
    // Starts the update check when the program is idle, no run is active, no
    // update waits and no check is in progress; false otherwise.
    bool startCheck();
    // One tick of the two-hour update timer: files that waited for a dialog
    // to close install now; else the automatic check when it is due.
    void updateTick();
    // Installs the ready files when no run is active and no dialog is open.
    void installPendingUpdate();

signals:
    // The automatic update check is due (its stamp has been written).
    void updateCheckDue();
    // The install script started: the program ends now.
    void installStarted();

private:
    void checkFinished(UpdateOutcome outcome);

    BackupController *m_controller;
    QPlainTextEdit *m_log = nullptr;
    QPushButton *m_button = nullptr;
    UpdateCheckRunner *m_checker = nullptr;
    UpdateCheckStamp m_stamp;
    bool m_installPending = false;
    bool m_scriptStarted = false;
    std::function<bool()> m_startScript;
};

} // namespace rz
