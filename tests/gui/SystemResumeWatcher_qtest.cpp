// The return from sleep as the login manager announces it: a private
// dbus-daemon stands in for the system bus, and a connection owning the
// login manager's name sends PrepareForSleep as logind does.
#include "app/SystemResumeWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace rz;

class SystemResumeWatcherTest : public QObject {
    Q_OBJECT
    QProcess m_bus;
    QString m_address;

    static void announce(QDBusConnection &manager, bool goingToSleep) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        QVERIFY(manager.send(signal));
    }

private slots:
    void initTestCase() {
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(m_bus.waitForStarted(5000), "dbus-daemon (package dbus-daemon) is needed");
        for (int i = 0; i < 50 && !m_bus.canReadLine(); ++i)
            m_bus.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Read by Qt when the system bus is first asked for.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    }

    void cleanupTestCase() {
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    void onlyTheAnnouncedReturnIsAResume() {
        QDBusConnection manager = QDBusConnection::connectToBus(m_address, QStringLiteral("login1"));
        QVERIFY(manager.isConnected());
        QVERIFY(manager.registerService(QStringLiteral("org.freedesktop.login1")));

        SystemResumeWatcher watcher;
        QVERIFY(watcher.isListening());
        QSignalSpy resumed(&watcher, &SystemResumeWatcher::resumed);
        announce(manager, true);
        QTest::qWait(300);
        QCOMPARE(resumed.count(), 0); // going to sleep
        announce(manager, false);
        QVERIFY(resumed.wait(5000));
        QTest::qWait(100);
        QCOMPARE(resumed.count(), 1);

        // The same signal from anyone but the login manager is not heard.
        QDBusConnection stranger = QDBusConnection::connectToBus(m_address, QStringLiteral("stranger"));
        QVERIFY(stranger.isConnected());
        announce(stranger, false);
        QTest::qWait(300);
        QCOMPARE(resumed.count(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        QDBusConnection::disconnectFromBus(QStringLiteral("login1"));
    }
};

QTEST_MAIN(SystemResumeWatcherTest)
#include "SystemResumeWatcher_qtest.moc"
