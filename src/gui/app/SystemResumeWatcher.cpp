/*
 * Subscribes to logind's sleep signal and passes on only its waking half, as resumed().
 */
#include "app/SystemResumeWatcher.h"

#include <QDBusConnection>

namespace rz {

SystemResumeWatcher::SystemResumeWatcher(QObject *parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // The slot is found by its text signature, so it must match the declared sleepAnnounced(bool);
    // if the connection fails, m_listening stays false.
    m_listening =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(sleepAnnounced(bool)));
}

void SystemResumeWatcher::sleepAnnounced(bool goingToSleep) {
    if (!goingToSleep) emit resumed();
}

} // namespace rz
