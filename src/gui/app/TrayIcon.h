#pragma once
// The program's icon in the system tray. When the desktop has no tray at
// start, the icon waits for one (polling) and appears when it does; until
// then the program behaves as a normal window program.
//
// During a run the icon cycles through the running frames; after a run with
// errors through the error frames, until the next run starts.
#include <QList>
#include <QObject>
#include <QSystemTrayIcon>

class QTimer;

namespace rz {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 2000;
    static constexpr int FrameIntervalMs = 300;

    // The pictures shown in turn while a backup runs, and after one with errors.
    static QList<QIcon> RunningFrames();
    static QList<QIcon> ErrorFrames();

    explicit TrayIcon(const QIcon &icon, const QString &hint, QObject *parent = nullptr);

    // True while the icon is shown in a tray.
    bool isInTray() const;
    void setHint(const QString &hint);
    // Shows the icon still; stops any cycling.
    void setIcon(const QIcon &icon);
    // Shows the frames in turn, one every FrameIntervalMs, starting with the
    // first; an empty list only stops the cycling.
    void startCycling(const QList<QIcon> &frames);
    // Stops the cycling and shows the icon still.
    void stopCycling(const QIcon &icon);
    bool isCycling() const;
    // The frame shown now (-1 when not cycling).
    int currentFrame() const { return isCycling() ? m_frame : -1; }
    QSystemTrayIcon *trayIcon() const { return m_icon; }

signals:
    // A left click (or a middle click) on the icon.
    void clicked();
    // The tray appeared after the start and the icon is now in it.
    void trayAppeared();

private:
    void pollForTray();
    void showNextFrame();

    QSystemTrayIcon *m_icon = nullptr;
    QTimer *m_poll = nullptr;
    QTimer *m_cycle = nullptr;
    QList<QIcon> m_frames;
    int m_frame = 0;
};

} // namespace rz
