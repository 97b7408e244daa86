#pragma once
// Tells when the computer wakes from sleep, as the login manager announces
// it on the system bus (logind's PrepareForSleep(false)). Where no system bus
// or login manager exists, it stays silent: the scheduler's clock-jump check
// then notices the return alone.
#include <QObject>

namespace rz {

class SystemResumeWatcher : public QObject {
    Q_OBJECT
public:
    explicit SystemResumeWatcher(QObject *parent = nullptr);
    // Whether the login manager's announcements are heard.
    bool isListening() const { return m_listening; }

signals:
    // The computer has just woken from sleep.
    void resumed();

private slots:
    void sleepAnnounced(bool goingToSleep);

private:
    bool m_listening = false;
};

} // namespace rz
