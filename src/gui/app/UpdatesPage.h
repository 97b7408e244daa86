#pragma once
// The "Atualizações" page of the main window: the self-update's check on its
// worker thread with each line it logs in the memo (date and time, then the
// text), the button "Procurar atualização" (off while a check runs and while
// ready files wait for their install), and the install script that ends the
// program for the install. When a check is due, and when ready files install,
// is the schedule driver's (through the backup controller).
#include "app/SelfUpdate.h"

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace rz {

class UpdateCheckRunner;

class UpdatesPage : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesPage(QWidget *parent = nullptr);

    QPlainTextEdit *updateLog() const { return m_log; }
    QPushButton *updateButton() const { return m_button; }
    UpdateCheckRunner *updateChecker() const { return m_checker; }
    // Whether the update script was started: the program is ending for it,
    // and the script must not be deleted at the end.
    bool updateScriptStarted() const { return m_scriptStarted; }
    // Starts the update script for this process; true when it started.
    // Tests replace it; by default ProgramFolder()/_update.sh with this PID.
    void setUpdateScriptStarter(std::function<bool()> starter) { m_startScript = std::move(starter); }

public slots:
    // The memo's line: the date and time, a space, the text.
    void appendLine(const QString &text);
    // Starts a check (an empty line first in the memo); false when one runs.
    bool startCheck();
    // Starts the install script; when it cannot start, says so in the memo,
    // gives the button back and returns false.
    bool startInstall();

signals:
    // "Procurar atualização" was pressed.
    void checkRequested();
    void checkFinished(rz::UpdateOutcome outcome);
    // The install script started: the program ends now.
    void installStarted();

private:
    QPlainTextEdit *m_log = nullptr;
    QPushButton *m_button = nullptr;
    UpdateCheckRunner *m_checker = nullptr;
    bool m_scriptStarted = false;
    std::function<bool()> m_startScript;
};

} // namespace rz
