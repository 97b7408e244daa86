#pragma once
// "Assistente de configuração": the first run of an installation whose
// configuration cannot run a backup yet. One step at a time — the customer,
// what to back up, where, when, the notification e-mail, a summary — each
// step checked alone with the settings window's texts when the user moves on
// and then stored and committed, so that "Cancelar" keeps every step the
// user moved on from (and drops only what the step shown changed).
//
// The look is the settings window's: the header band, the list of steps at
// the left (it follows the steps; it does not choose them) and the buttons
// at the bottom right. A dialog of our own rather than QWizard: it keeps
// that look on every desktop style and the commit of each step in one place.
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"

#include <QDialog>

#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace rz {

class AssistantPage;
class CustomerStep;
class ContentStep;
class DestinationStep;
class ScheduleStep;
class NotificationStep;
class SummaryStep;

class SetupAssistant : public QDialog {
    Q_OBJECT
public:
    enum Step { Customer, Content, Destination, Schedule, Notification, Summary, StepCount };
    static QString Title();

    // hooks: the folder chooser, the file dialog and the database entry
    // dialog; each unset one is the program's own.
    SetupAssistant(Tdm &dm, const SettingsWindowHooks &hooks = {}, QWidget *parent = nullptr);

    int currentStep() const;
    AssistantPage *page(Step step) const;
    CustomerStep *customerStep() const;
    ContentStep *contentStep() const;
    DestinationStep *destinationStep() const;
    ScheduleStep *scheduleStep() const;
    NotificationStep *notificationStep() const;
    SummaryStep *summaryStep() const;
    QListWidget *stepList() const { return m_steps; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *finishButton() const { return m_finish; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Whether "Concluir" was chosen with "Fazer o primeiro backup agora" ticked.
    bool firstBackupRequested() const { return m_runFirstBackup; }

public slots:
    // "&Avançar >": checks the step shown (its message and field on
    // failure), stores and commits it, then shows the next step. False when
    // the step was refused.
    bool next();
    // "< &Voltar": the step before, nothing checked or stored.
    void back();
    // "&Concluir" on the summary.
    void finish();
    // "Ca&ncelar", Escape and the close box: what the step shown changed and
    // did not store goes; the steps stored before stay.
    void reject() override;

signals:
    // A step came into view.
    void stepShown(int step);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showStep(int step);
    void updateButtons();
    bool busy() const;
    // Posts and commits what the step stored, and writes the export file, as
    // the settings window's save does.
    void commit();

    Tdm &m_dm;
    std::vector<AssistantPage *> m_pages;
    QListWidget *m_steps = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_finish = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_runFirstBackup = false;
};

// What the first activation gets back from the assistant.
struct SetupAssistantOutcome {
    bool finished = false;       // "Concluir" (else cancelled)
    bool runFirstBackup = false; // ... with "Fazer o primeiro backup agora"
};
// Shows the assistant modally over parent.
SetupAssistantOutcome RunSetupAssistant(Tdm &dm, QWidget *parent, const SettingsWindowHooks &hooks = {});

} // namespace rz
