/*
 * Builds a fixed-size frameless window, centres it on the primary screen and then watches for the
 * main window with a repeating timer. The texts and the logo are child labels laid over a gradient
 * that paintEvent draws, and clicks on the logo arrive through an event filter. The window ends
 * its own life: when the timer finds the main window it closes and schedules its own deletion, so
 * a plain pointer to it is no longer valid after that.
 */
#include "app/SplashScreen.h"

#include "toolkit/AppSettings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/Version.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace rz {

QString SplashScreen::FooterText(int year) {
    return QStringLiteral("Copyright © %1 RO-Zoruza. Todos os direitos reservados.").arg(year);
}

SplashScreen::SplashScreen(bool stayOnTop, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmAbertura"));
    Qt::WindowFlags flags = Qt::SplashScreen | Qt::FramelessWindowHint;
    if (stayOnTop) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    setFixedSize(520, 300);

    m_logo = new QLabel(this);
    m_logo->setPixmap(QIcon(QStringLiteral(":/icons/rozoruza.svg")).pixmap(96, 96));
    m_logo->setAccessibleName(QStringLiteral("Visitar o site"));
    m_logo->setToolTip(QStringLiteral("Visitar o site"));
    m_logo->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so the logo's mouse events are routed through eventFilter of
    // this window.
    m_logo->installEventFilter(this);

    m_title = new QLabel(QString::fromUtf8(ApplicationCaption), this);
    m_title->setObjectName(QStringLiteral("lbTitulo"));
    QFont titleFont = font();
    titleFont.setPointSize(30);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    auto *version =
        new QLabel(QStringLiteral("Versão ") + QString::fromStdString(ExeVersionText(true)), this);
    version->setObjectName(QStringLiteral("lbVersao"));
    m_message = new QLabel(QStringLiteral("Aguarde, carregando sistema..."), this);
    m_message->setObjectName(QStringLiteral("lbMensagem"));
    m_message->setFixedWidth(MessageWidth);
    QFont messageFont = font();
    messageFont.setPointSize(11);
    m_message->setFont(messageFont);
    // The footer's year comes from the executable's file date. A year of 1970 or earlier counts as
    // no usable date and the current year is taken instead: a file from 2023 gives 2023, one dated
    // 1970 gives this year.
    TLocalTime built = ToLocal(FileDateTime(ExecutablePath()));
    int year = built.year > 1970 ? built.year : ToLocal(Now()).year;
    auto *footer = new QLabel(FooterText(year), this);
    footer->setObjectName(QStringLiteral("lbRodape"));
    QFont footerFont = font();
    footerFont.setPointSize(8);
    footer->setFont(footerFont);

    for (QLabel *label : {m_title, version, m_message, footer})
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Setting a style sheet replaces the label's earlier one whole, so these two must come after
    // the loop and repeat the transparent background that lets the gradient through.
    version->setStyleSheet(QStringLiteral("color: #d8ecf9; background: transparent;"));
    footer->setStyleSheet(QStringLiteral("color: #cfe3f1; background: transparent;"));

    auto *heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(m_title);
    heading->addWidget(version);
    auto *top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(m_logo, 0, Qt::AlignVCenter);
    top->addLayout(heading, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 28, 22, 14);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addWidget(m_message);
    layout->addSpacing(16);
    layout->addWidget(footer);
    fitTitle();

    // Without a primary screen the window keeps its default position. On a 1920 x 1080 screen at
    // the origin the centre is (959, 539), and taking off half of 520 x 300 puts the corner at
    // (699, 389).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));

    m_timer = new QTimer(this);
    m_timer->setInterval(CheckIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &SplashScreen::releaseWhenMainWindowShows);
    m_timer->start();
}

// Lowers the title's size one point at a time, from the 30 set in the constructor, until the text
// is at most MessageWidth pixels wide. It stops at 6 points even if the text is still wider, which
// also bounds the loop.
void SplashScreen::fitTitle() {
    QFont titleFont = m_title->font();
    while (QFontMetrics(titleFont).horizontalAdvance(m_title->text()) > MessageWidth &&
           titleFont.pointSize() > 6) {
        titleFont.setPointSize(titleFont.pointSize() - 1);
    }
    m_title->setFont(titleFont);
}

void SplashScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0x3a, 0x98, 0xd6));
    gradient.setColorAt(1, QColor(0x1b, 0x5e, 0x8c));
    painter.fillRect(rect(), gradient);
    // Naming the Active colour group keeps the border the same when the window doesn't have the
    // focus.
    painter.setPen(palette().color(QPalette::Active, QPalette::Highlight));
    // A one-pixel outline is drawn one pixel past the rectangle's width and height, so the
    // rectangle is made smaller by one; otherwise the right and bottom edges would fall outside
    // the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The release of any mouse button over the logo opens the configured site. Returning true ends the
// event here; everything else goes on to the base class.
bool SplashScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_logo && event->type() == QEvent::MouseButtonRelease) {
        ShellOpen(QString::fromStdString(Setting(conf::SiteUrl)));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SplashScreen::releaseWhenMainWindowShows() {
    QWidget *main = ApplicationMainWindow();
    // A splash that was never shown ("auto") goes as soon as the main window exists.
    if (!main || (isVisible() && !main->isVisible())) return;
    // deleteLater acts only once control is back in the event loop, so the timer is stopped first
    // and no further check can run on a window that is closing.
    m_timer->stop();
    close();
    deleteLater();
}

} // namespace rz
