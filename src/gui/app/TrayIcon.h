#pragma once
// The program's icon in the system tray. When the desktop has no tray at
// start, the icon waits for one (polling) and appears when it does; until
// then the program behaves as a normal window program.
#include <QObject>
#include <QSystemTrayIcon>

class QTimer;

namespace rz {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 2000;

    explicit TrayIcon(const QIcon &icon, const QString &hint, QObject *parent = nullptr);

    // True while the icon is shown in a tray.
    bool isInTray() const;
    void setHint(const QString &hint);
    void setIcon(const QIcon &icon);
    QSystemTrayIcon *trayIcon() const { return m_icon; }

signals:
    // A left click (or a middle click) on the icon.
    void clicked();
    // The tray appeared after the start and the icon is now in it.
    void trayAppeared();

private:
    void pollForTray();

    QSystemTrayIcon *m_icon = nullptr;
    QTimer *m_poll = nullptr;
};

} // namespace rz
