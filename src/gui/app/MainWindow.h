#pragma once
// The program's main window: header band, navigation list and page area,
// the tray icon, hiding to the tray and coming back, the bring-forward
// request and the one-time tasks of its first activation.
#include "toolkit/BaseWindow.h"
#include "toolkit/Environment.h"

#include <QPointer>

class QLabel;
class QListWidget;
class QStackedWidget;
class QTimer;

namespace rz {

class Tdm;
class TrayIcon;
class DesktopNotice;

class MainWindow : public BaseWindow {
    Q_OBJECT
public:
    // Pages in the order of the navigation list.
    enum Page { DashboardPage, BackupPage, ReportsPage, MyBackupsPage, UpdatesPage, PageCount };
    static QString PageCaption(Page page);

    // dm may be null (pictures of the window without a database).
    MainWindow(Tdm *dm, const TInfoParametros &switches, QWidget *parent = nullptr);
    ~MainWindow() override;

    bool isBusy() const { return m_busy; }
    Page currentPage() const;
    void selectPage(Page page);
    TrayIcon *trayIcon() const { return m_tray; }
    DesktopNotice *successNotice() const { return m_successNotice; }
    DesktopNotice *errorNotice() const { return m_errorNotice; }

    // Whether closing the window ends the program now (otherwise it goes
    // to the tray): developer mode, Ctrl held, not started with the
    // session, or the program already ending.
    bool closeAllowed(bool ctrlHeld) const;
    static bool CloseAllowed(bool developerMode, bool ctrlHeld, bool startsWithSession, bool ending);

public slots:
    // Hides the window to the tray, or minimises it when there is no tray.
    void minimiseToTray();
    // Restores the window from the tray and shows the dashboard.
    void restoreFromTray();
    // Ends the program (the window closes for good).
    void endProgram(int exitCode = 0);

signals:
    // The first activation's tasks are done (busy flag cleared).
    void firstActivationFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildPage(Page page);
    void firstActivation();
    void runUnattendedBackup();
    void saveKeptValues();
    bool startsWithSession() const;

    Tdm *m_dm;
    TInfoParametros m_switches;
    bool m_busy = true;
    bool m_autoMinimise = false;
    bool m_activated = false;
    bool m_endRequested = false;
    int m_exitCode = 0;
    QListWidget *m_navigation = nullptr;
    QStackedWidget *m_pages = nullptr;
    TrayIcon *m_tray = nullptr;
    DesktopNotice *m_successNotice = nullptr;
    DesktopNotice *m_errorNotice = nullptr;
    QTimer *m_minimiseTimer = nullptr;
};

} // namespace rz
