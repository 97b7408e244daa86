/*
 * Wraps a system tray icon with two timers: one steps through animation frames, the other exists
 * only when no tray was found at construction and looks for one until it appears. Setting a still
 * icon and starting a cycle both stop the frame timer first, so the two never compete for the
 * picture.
 */
#include "app/TrayIcon.h"

#include <QTimer>

namespace rz {

namespace {

// The resource files are numbered from 1, so a count of 4 loads stem-1 to stem-4.
QList<QIcon> IconsFromResources(const QString &stem, int count) {
    QList<QIcon> icons;
    for (int i = 1; i <= count; ++i)
        icons.append(QIcon(QStringLiteral(":/icons/%1-%2.svg").arg(stem).arg(i)));
    return icons;
}

} // namespace

QList<QIcon> TrayIcon::RunningFrames() {
    return IconsFromResources(QStringLiteral("tray-running"), 4);
}

QList<QIcon> TrayIcon::ErrorFrames() {
    return IconsFromResources(QStringLiteral("tray-error"), 2);
}

TrayIcon::TrayIcon(const QIcon &icon, const QString &hint, QObject *parent) : QObject(parent) {
    m_cycle = new QTimer(this);
    m_cycle->setInterval(FrameIntervalMs);
    connect(m_cycle, &QTimer::timeout, this, &TrayIcon::showNextFrame);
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
    // A running cycle would replace the new icon at its next tick.
    m_cycle->stop();
    m_icon->setIcon(icon);
}

void TrayIcon::startCycling(const QList<QIcon> &frames) {
    m_cycle->stop();
    m_frames = frames;
    // Starting again from the first frame also keeps the index valid when the new list is shorter
    // than the old one.
    m_frame = 0;
    if (m_frames.isEmpty()) return;
    m_icon->setIcon(m_frames.first());
    m_cycle->start();
}

void TrayIcon::stopCycling(const QIcon &icon) {
    setIcon(icon);
}

bool TrayIcon::isCycling() const {
    return m_cycle->isActive();
}

void TrayIcon::showNextFrame() {
    if (m_frames.isEmpty()) return;
    // Wraps at the end of the list: with 4 frames, 3 is followed by 0.
    m_frame = (m_frame + 1) % static_cast<int>(m_frames.size());
    m_icon->setIcon(m_frames.at(m_frame));
}

void TrayIcon::pollForTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // Stopping the poll here makes trayAppeared a signal that is sent at most once.
    m_poll->stop();
    m_icon->show();
    emit trayAppeared();
}

} // namespace rz
