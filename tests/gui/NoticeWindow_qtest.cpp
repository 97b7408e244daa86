// Desktop notices: where they come to rest, how long they stay, and what a
// click does.
#include "app/NoticeWindow.h"
#include "toolkit/Resources.h"
#include "toolkit/UiHelpers.h"

#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace rz;

namespace {

// The pixels of a new QPixmap are undefined until the fill. The size is what the tests rely on,
// since the window is expected to take the picture's size.
QPixmap Picture(int width, int height, Qt::GlobalColor colour) {
    QPixmap picture(width, height);
    picture.fill(colour);
    return picture;
}

} // namespace

class NoticeWindowTest : public QObject {
    Q_OBJECT
    DesktopNotice *m_success = nullptr;
    DesktopNotice *m_error = nullptr;

private slots:
    void initTestCase() { LoadResources(); }

    // Runs before each test function and each data row. The two notices differ in size and in
    // time, so a test can tell from the window which of them it is showing.
    void init() {
        m_success = new DesktopNotice(this);
        m_success->picture = Picture(300, 90, Qt::green);
        m_success->secondsToHide = 15;
        m_success->description = "Backup concluído";
        m_error = new DesktopNotice(this);
        m_error->picture = Picture(260, 120, Qt::red);
        m_error->secondsToHide = 60;
    }
    void cleanup() {
        // The window goes before the notices, because it can still refer to one of them through
        // currentNotice().
        NoticeWindow::release();
        // Deleting a child removes it from its parent, so the test object does not delete it a
        // second time at the end.
        delete m_success;
        delete m_error;
    }

    void cornerOfTheAvailableArea_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        // The expected place leaves 5 pixels to the right and below: x = 1920 - 300 - 5 = 1615 and
        // y = 1040 - 90 - 5 = 945. The area's own origin is added, so the second screen gives x =
        // 1920 + 1280 - 300 - 5 = 2895.
        QTest::newRow("task bar at the bottom") << QRect(0, 0, 1920, 1040) << QRect(1615, 945, 300, 90);
        QTest::newRow("task bar at the top") << QRect(0, 40, 1920, 1040) << QRect(1615, 985, 300, 90);
        QTest::newRow("task bar on the left") << QRect(60, 0, 1860, 1080) << QRect(1615, 985, 300, 90);
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 800) << QRect(2895, 705, 300, 90);
    }
    void cornerOfTheAvailableArea() {
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        QCOMPARE(NoticeWindow::PlaceInCorner(area, QSize(300, 90)), expected);
    }

    void showsWithoutFocusAboveOtherWindows() {
        m_success->show();
        NoticeWindow *window = NoticeWindow::existing();
        QVERIFY(window && window->isVisible());
        Qt::WindowFlags flags = window->windowFlags();
        for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::X11BypassWindowManagerHint})
            QVERIFY2(flags.testFlag(flag), qPrintable(QString::number(flag, 16)));
        QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(window->windowTitle(), QString("Agendamentos"));
        QCOMPARE(window->pictureLabel()->accessibleName(), QString("Backup concluído"));
        QCOMPARE(window->size(), QSize(300, 90));
        QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window->targetGeometry(), NoticeWindow::PlaceInCorner(area, QSize(300, 90)));
        // QTRY_COMPARE runs the event loop until the values agree or its time is up; a plain
        // comparison could read a position on the way.
        QTRY_COMPARE(window->pos(), window->targetGeometry().topLeft()); // after the slide
    }

    void staysForItsOwnTime() {
        m_success->show();
        NoticeWindow *window = NoticeWindow::existing();
        // 15 seconds from init(), in the milliseconds QTimer uses.
        QCOMPARE(window->hideTimer()->interval(), 15000);
        QVERIFY(window->hideTimer()->isActive());
        QSignalSpy hidden(m_success, &DesktopNotice::hidden);
        window->hideTimer()->setInterval(1); // the same timer, expiring now
        window->hideTimer()->start();
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!window->hideTimer()->isActive());
    }

    // An error after a success replaces it at once and stays for 60 s.
    void aNewNoticeReplacesTheShownOne() {
        // Both spies exist before the first show(), because a spy records only the signals sent
        // after it was made.
        QSignalSpy successHidden(m_success, &DesktopNotice::hidden);
        QSignalSpy errorShown(m_error, &DesktopNotice::aboutToShow);
        m_success->show();
        m_error->show();
        NoticeWindow *window = NoticeWindow::existing();
        QCOMPARE(successHidden.count(), 1);
        QCOMPARE(errorShown.count(), 1);
        QCOMPARE(window->currentNotice(), m_error);
        QCOMPARE(window->size(), QSize(260, 120));
        QCOMPARE(window->hideTimer()->interval(), 60000);
        QVERIFY(window->isVisible());
    }

    void aNewRunHidesTheNotice() {
        NoticeWindow::hideNotice(); // nothing shown yet: no harm
        m_error->show();
        NoticeWindow::hideNotice();
        // Hiding keeps the window object: existing() is still used here after hideNotice().
        QVERIFY(!NoticeWindow::existing()->isVisible());
    }

    void clickHidesAndBringsTheProgramForward() {
        QWidget main;
        main.setWindowTitle("RO-Zoruza");
        SetApplicationMainWindow(&main);
        main.show();
        main.hide(); // in the tray
        QSignalSpy clicked(m_error, &DesktopNotice::clicked);
        QSignalSpy hidden(m_error, &DesktopNotice::hidden);
        m_error->show();
        NoticeWindow *window = NoticeWindow::existing();
        // The checks below do not wait, so the hiding, both signals and the return of the main
        // window have to happen within the click itself.
        QTest::mouseClick(window->pictureLabel(), Qt::LeftButton);
        // Unregistered before the checks: a failing QVERIFY returns at once, and the program would
        // keep a pointer to a local widget that is gone.
        SetApplicationMainWindow(nullptr);
        QVERIFY(!window->isVisible());
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(main.isVisible());
    }
};

QTEST_MAIN(NoticeWindowTest)
#include "NoticeWindow_qtest.moc"
