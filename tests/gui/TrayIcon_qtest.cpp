// The tray icon's animation: the running and error frames are distinct
// pictures, cycling shows them in turn at the frame interval and wraps
// around, and stopping (or setting an icon) shows a still icon again.
#include "app/TrayIcon.h"
#include "toolkit/Resources.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QtTest>

using namespace rz;

namespace {

// The frame of the list the tray shows now, or -1.
int ShownFrame(const TrayIcon &tray, const QList<QIcon> &frames) {
    const qint64 shown = tray.trayIcon()->icon().cacheKey();
    for (int i = 0; i < frames.size(); ++i)
        if (frames[i].cacheKey() == shown) return i;
    return -1;
}

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LoadResources(); }

    void framesAreDistinctPictures_data() {
        QTest::addColumn<QList<QIcon>>("frames");
        QTest::addColumn<int>("count");
        QTest::newRow("running") << TrayIcon::RunningFrames() << 4;
        QTest::newRow("error") << TrayIcon::ErrorFrames() << 2;
    }
    void framesAreDistinctPictures() {
        QFETCH(QList<QIcon>, frames);
        QFETCH(int, count);
        QCOMPARE(frames.size(), count);
        const QImage still = QIcon(QStringLiteral(":/icons/rozoruza.svg")).pixmap(32, 32).toImage();
        QList<QImage> images;
        for (const QIcon &frame : frames) {
            const QImage image = frame.pixmap(32, 32).toImage();
            QVERIFY(!image.isNull());
            QVERIFY(image != still);
            for (const QImage &other : images)
                QVERIFY(image != other);
            images.append(image);
        }
    }

    void cyclingShowsTheFramesInTurnAndWrapsAround() {
        const QIcon still(QStringLiteral(":/icons/rozoruza.svg"));
        TrayIcon tray(still, QStringLiteral("RO-Zoruza"));
        QVERIFY(!tray.isCycling());
        QCOMPARE(tray.currentFrame(), -1);

        const QList<QIcon> frames = TrayIcon::RunningFrames();
        tray.startCycling(frames);
        QVERIFY(tray.isCycling());
        QCOMPARE(ShownFrame(tray, frames), 0);

        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(ShownFrame(tray, frames), 1, 3000);
        // Not before the interval (the timer may fire a little early, never much).
        QVERIFY2(clock.elapsed() >= TrayIcon::FrameIntervalMs - 30,
                 qPrintable(QString::number(clock.elapsed())));
        QList<int> seen{0, 1};
        while (seen.size() < 6 && clock.elapsed() < 10000) {
            const int before = seen.last();
            QTRY_VERIFY_WITH_TIMEOUT(ShownFrame(tray, frames) != before, 3000);
            seen.append(ShownFrame(tray, frames));
        }
        QCOMPARE(seen, (QList<int>{0, 1, 2, 3, 0, 1}));
        QCOMPARE(tray.currentFrame(), 1);
    }

    void stoppingShowsTheStillIcon() {
        const QIcon still(QStringLiteral(":/icons/rozoruza.svg"));
        const QIcon success(QStringLiteral(":/icons/tray-success.svg"));
        TrayIcon tray(still, QStringLiteral("RO-Zoruza"));
        const QList<QIcon> frames = TrayIcon::ErrorFrames();

        tray.startCycling(frames);
        QTRY_COMPARE_WITH_TIMEOUT(ShownFrame(tray, frames), 1, 3000);
        tray.stopCycling(success);
        QVERIFY(!tray.isCycling());
        QCOMPARE(tray.trayIcon()->icon().cacheKey(), success.cacheKey());
        QTest::qWait(2 * TrayIcon::FrameIntervalMs);
        QCOMPARE(tray.trayIcon()->icon().cacheKey(), success.cacheKey());

        // A still icon set while cycling ends the cycling as well.
        tray.startCycling(frames);
        QVERIFY(tray.isCycling());
        tray.setIcon(still);
        QVERIFY(!tray.isCycling());
        QTest::qWait(2 * TrayIcon::FrameIntervalMs);
        QCOMPARE(tray.trayIcon()->icon().cacheKey(), still.cacheKey());

        // No frames: nothing to cycle.
        tray.startCycling({});
        QVERIFY(!tray.isCycling());
        QCOMPARE(tray.trayIcon()->icon().cacheKey(), still.cacheKey());
    }
};

QTEST_MAIN(TrayIconTest)
#include "TrayIcon_qtest.moc"
