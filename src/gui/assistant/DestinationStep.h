#pragma once
// The assistant's "where" step: a folder of this computer or a removable
// drive receives the archives, with the free space of the place chosen; how
// long the copies there are kept (the age in days, the newest backups
// without errors always kept, the versions by calendar); for a customer
// with the vendor's cloud, its box and password; and "Criptografar o
// backup" with its password typed twice.
#include "assistant/AssistantPage.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace rz {

class DestinationStep : public AssistantPage {
    Q_OBJECT
public:
    DestinationStep(Tdm &dm, const SettingsWindowHooks &hooks, QWidget *parent = nullptr);

    QRadioButton *folderChoice() const { return m_folderChoice; }
    QRadioButton *driveChoice() const { return m_driveChoice; }
    QLineEdit *folderField() const { return m_folder; }
    QToolButton *folderButton() const { return m_folderButton; }
    QComboBox *driveList() const { return m_drives; }
    QPushButton *findDrivesButton() const { return m_findDrives; }
    // "Espaço livre no destino:" — the text of the last reading.
    QLabel *spaceLabel() const { return m_space; }
    QCheckBox *deleteOldBox() const { return m_deleteOld; }
    QSpinBox *daysBox() const { return m_days; }
    QSpinBox *keepMinimumBox() const { return m_keepMinimum; }
    QSpinBox *dailyVersionsBox() const { return m_daily; }
    QSpinBox *weeklyVersionsBox() const { return m_weekly; }
    QSpinBox *monthlyVersionsBox() const { return m_monthly; }
    QLabel *calendarRuleLabel() const { return m_calendarRule; }
    QCheckBox *cloudBox() const { return m_cloud; }
    QLineEdit *cloudPasswordField() const { return m_cloudPassword; }
    QCheckBox *encryptBox() const { return m_encrypt; }
    QLineEdit *archivePasswordField() const { return m_archivePassword; }
    QLineEdit *archivePasswordConfirmation() const { return m_archivePasswordAgain; }

    // The removable drives offered: the folders in /media/USER,
    // /run/media/USER and /mnt (DiskFolders without "/" and the home folder).
    static QStringList RemovableDrives();

    // The local folder as it would be stored: the field's text, or nothing
    // when a removable drive is chosen and none is connected.
    std::string chosenFolder() const;

    Problem check() override;
    void store() override;
    void enter() override;

public slots:
    // The drive list read again; a drive chosen before stays chosen.
    void findDrives();
    void chooseFolder();
    // Reads the free space of the place now in the field, off this thread.
    void refreshSpace();

signals:
    // A reading of the free space was shown.
    void spaceShown(const QString &text);

private:
    QWidget *buildPlace();
    QWidget *buildRetention();
    QWidget *buildCloud();
    QWidget *buildEncryption();
    void applyChoice();
    void showCalendarRule();

    QRadioButton *m_folderChoice = nullptr;
    QRadioButton *m_driveChoice = nullptr;
    QLineEdit *m_folder = nullptr;
    QToolButton *m_folderButton = nullptr;
    QComboBox *m_drives = nullptr;
    QPushButton *m_findDrives = nullptr;
    QLabel *m_space = nullptr;
    QTimer *m_spaceDelay = nullptr;
    bool m_spaceProbing = false;
    bool m_spaceAgain = false;
    QCheckBox *m_deleteOld = nullptr;
    QSpinBox *m_days = nullptr;
    QSpinBox *m_keepMinimum = nullptr;
    QSpinBox *m_daily = nullptr, *m_weekly = nullptr, *m_monthly = nullptr;
    QLabel *m_calendarRule = nullptr;
    QCheckBox *m_cloud = nullptr;
    QLineEdit *m_cloudPassword = nullptr;
    QCheckBox *m_encrypt = nullptr;
    QLineEdit *m_archivePassword = nullptr, *m_archivePasswordAgain = nullptr;
};

} // namespace rz
