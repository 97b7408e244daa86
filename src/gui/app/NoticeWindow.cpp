/*
 * Keeps a single frameless window alive and reuses it for whatever notice is shown. Showing a
 * notice first hides the window if it is up, then swaps the picture, places the window, and starts
 * the slide and the hide timer. Timeout, click and replacement all end in hideEvent, which stops
 * both and tells the current notice that it was hidden. The notice itself is only watched, not
 * owned, so it may be deleted while its picture is still on screen.
 */
#include "app/NoticeWindow.h"

#include "toolkit/UiHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace rz {

namespace {
// Has no parent widget, so Qt does not delete it: release() does.
NoticeWindow *g_noticeWindow = nullptr;
} // namespace

void DesktopNotice::show() {
    NoticeWindow::instance()->showNotice(this);
}

NoticeWindow::NoticeWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
    setObjectName(QStringLiteral("fmDesktopAviso"));
    setWindowTitle(QStringLiteral("Agendamentos"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without a compositor the opacity is ignored and the notice is opaque.
    setWindowOpacity(220.0 / 255.0);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("imgAviso"));
    m_picture->setAccessibleName(QStringLiteral("Agendamentos"));
    m_picture->setCursor(Qt::PointingHandCursor);
    // A plain QLabel has no clicked signal, so eventFilter picks up the mouse release instead.
    m_picture->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picture);
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(4500);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setDuration(SlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
}

NoticeWindow *NoticeWindow::instance() {
    if (!g_noticeWindow) g_noticeWindow = new NoticeWindow;
    return g_noticeWindow;
}

NoticeWindow *NoticeWindow::existing() {
    return g_noticeWindow;
}

void NoticeWindow::hideNotice() {
    if (g_noticeWindow) g_noticeWindow->hide();
}

void NoticeWindow::release() {
    delete g_noticeWindow;
    g_noticeWindow = nullptr;
}

QRect NoticeWindow::PlaceInCorner(const QRect &area, QSize size) {
    // Uses top plus height because QRect::bottom() is one less than that. With an area of 1920 x
    // 1040 at 0,0 and a size of 220 x 80, top is 1040 - 80 - 5 = 955 and left is 1920 - 220 - 5 =
    // 1695.
    int top = area.top() + area.height() - size.height() - Margin;
    int left = area.left() + area.width() - size.width() - Margin;
    return QRect(QPoint(left, top), size);
}

void NoticeWindow::showNotice(DesktopNotice *notice) {
    // Emitted before the fields are read, so a directly connected slot can still set the picture,
    // text or seconds.
    if (notice) emit notice->aboutToShow(notice);
    // Must come before m_notice changes, so that hidden() goes to the notice being replaced.
    if (isVisible()) hide();
    m_notice = notice;
    if (notice && !notice->picture.isNull()) m_picture->setPixmap(notice->picture);
    if (notice && !notice->description.isEmpty()) m_picture->setAccessibleName(notice->description);
    QSize size =
        m_picture->pixmap().isNull() ? QSize(220, 80) : m_picture->pixmap().deviceIndependentSize().toSize();
    setFixedSize(size);
    QScreen *screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QRect target = PlaceInCorner(area, size);
    m_slide->stop();
    m_target = target;
    // Slides up from just below its place.
    QPoint start(target.left(), target.top() + size.height());
    move(start);
    show();
    m_slide->setStartValue(start);
    m_slide->setEndValue(target.topLeft());
    m_slide->start();
    m_hideTimer->setInterval((notice ? notice->secondsToHide : 5) * 1000);
    m_hideTimer->start();
    QApplication::beep();
}

void NoticeWindow::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_hideTimer->stop();
    m_slide->stop();
    // Null when the notice was deleted in the meantime. m_notice is kept after hiding, so
    // currentNotice() still returns it.
    if (DesktopNotice *notice = m_notice.data()) emit notice->hidden(notice);
}

void NoticeWindow::onClicked() {
    // hide() emits hidden(), whose slots may delete this notice or show another. The local weak
    // pointer keeps clicked() on the notice that was clicked, or drops it if gone.
    QPointer<DesktopNotice> notice = m_notice;
    hide();
    BringApplicationForward();
    if (notice) emit notice->clicked(notice.data());
}

bool NoticeWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_picture && event->type() == QEvent::MouseButtonRelease) {
        onClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace rz
