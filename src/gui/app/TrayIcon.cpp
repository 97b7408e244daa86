#include "app/TrayIcon.h"

#include <QTimer>

namespace rz {

TrayIcon::TrayIcon(const QIcon &icon, const QString &hint, QObject *parent) : QObject(parent) {
    m_icon = new QSystemTrayIcon(icon, this);
    m_icon->setToolTip(hint);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) emit clicked();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon->show();
        return;
    }
    m_poll = new QTimer(this);
    m_poll->setInterval(PollIntervalMs);
    connect(m_poll, &QTimer::timeout, this, &TrayIcon::pollForTray);
    m_poll->start();
}

bool TrayIcon::isInTray() const {
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setHint(const QString &hint) {
    m_icon->setToolTip(hint);
}

void TrayIcon::setIcon(const QIcon &icon) {
    m_icon->setIcon(icon);
}

void TrayIcon::pollForTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    m_poll->stop();
    m_icon->show();
    emit trayAppeared();
}

} // namespace rz
