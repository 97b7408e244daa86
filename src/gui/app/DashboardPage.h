#pragma once
// The "Dashboard" page of the main window: the last backup (outcome picture,
// date text, archive size), the scheduled times, what the last run added
// (files, folders, databases), the outcome band and under it the warning
// when no backup without errors exists for days, the customer's main
// settings and the verdict of the settings check. The numbers it shows are
// kept values: they survive a restart through the main window's "Info"
// section, so the page shows the last run before the restart.
#include "app/DashboardTexts.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace rz {

struct TConfigRow;

class DashboardPage : public QWidget {
    Q_OBJECT
public:
    static QString SettingsCheckingText(); // "Verificando as configurações..."

    explicit DashboardPage(QWidget *parent = nullptr);

    void setLastBackupText(const QString &text);
    void setArchiveSizeText(const QString &text);
    void setTimesText(const QString &text);
    void setContentCounts(const QString &files, const QString &folders, const QString &databases);
    // The customer's name, document, and whether the cloud copy and the
    // e-mail report are on.
    void showSettings(const TConfigRow &config);
    // The settings verdict's line, two spaces each side: the all-right text
    // (and the one shown before the first check) light grey on the band,
    // any other text white and bold on red.
    void setSettingsVerdict(const QString &text);
    // The picture and band of the last backup: grey and no band before the
    // first one, green with the success band, red with the error band and
    // its "Ver erros" button.
    void showOutcome(TBackupOutcome outcome);
    // The red line under the outcome band when no backup without errors
    // exists for days; hidden when text is empty.
    void setOverdueWarning(const QString &text);
    // The free space of the local folder's disk; a warning (in red) when it
    // holds less than two archives the size of the last one.
    void setDestinationSpace(const QString &text, bool warning);

    QString lastBackupText() const;
    QString archiveSizeText() const;
    QString timesText() const;
    // The verdict shown (without the spaces around it).
    QString settingsVerdict() const;
    QLabel *verdictLabel() const { return m_verdict; }
    TBackupOutcome outcome() const { return m_outcome; }
    bool showsSuccess() const { return m_outcome == TBackupOutcome::Success; }
    // The band's text; empty while no band is shown.
    QString bandText() const;
    // The picture shown for the outcome.
    QLabel *outcomePicture() const;
    QPushButton *showErrorsButton() const { return m_showErrors; }

    // The overdue warning shown (empty when the line is hidden).
    QString overdueWarning() const;
    QLabel *overdueLabel() const { return m_overdue; }
    QString destinationSpaceText() const;
    bool destinationSpaceWarns() const { return m_spaceWarns; }

signals:
    // "Ver erros" on the error band.
    void showErrorsRequested();

private:
    QLabel *m_successPicture = nullptr;
    QLabel *m_errorPicture = nullptr;
    QLabel *m_nonePicture = nullptr;
    QLabel *m_lastBackup = nullptr;
    QLabel *m_archiveSize = nullptr;
    QLabel *m_times = nullptr;
    QLabel *m_files = nullptr;
    QLabel *m_folders = nullptr;
    QLabel *m_databases = nullptr;
    QWidget *m_band = nullptr;
    QLabel *m_bandText = nullptr;
    QPushButton *m_showErrors = nullptr;
    QLabel *m_overdue = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_document = nullptr;
    QLabel *m_cloud = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_verdict = nullptr;
    QLabel *m_space = nullptr;
    QString m_verdictText;
    TBackupOutcome m_outcome = TBackupOutcome::NoBackup;
    bool m_spaceWarns = false;
};

} // namespace rz
