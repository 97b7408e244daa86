/*
 * Keeps a reference to the main window and builds the interface pieces the windows share: plain
 * message boxes, bringing the window forward, switching groups of controls, page layouts and the
 * screenshot for error reports. The only state is g_mainWindow; until it is set the boxes have no
 * parent and the raising functions do nothing. Everything here that touches widgets or screens
 * belongs on the GUI thread.
 */
#include "toolkit/UiHelpers.h"

#include "toolkit/DateTime.h"
#include "toolkit/Paths.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QUrl>

namespace rz {

namespace {
// QPointer turns null by itself when the window is destroyed, so ApplicationMainWindow() then
// returns null instead of a dangling pointer.
QPointer<QWidget> g_mainWindow;
} // namespace

void SetApplicationMainWindow(QWidget *window) {
    g_mainWindow = window;
}

QWidget *ApplicationMainWindow() {
    return g_mainWindow.data();
}

void BringApplicationForward() {
    QWidget *window = ApplicationMainWindow();
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void RaiseApplicationMainWindowIfShown() {
    QWidget *window = ApplicationMainWindow();
    // isVisible() stays true for a minimised window, so that state needs its own test.
    if (!window || !window->isVisible() || window->isMinimized()) return;
    window->raise();
    window->activateWindow();
}

void MaskWithStars(QLineEdit *field) {
    field->setEchoMode(QLineEdit::Password);
    // 42 is the character code of "*"; the style sheet overrides the mask character the style
    // would choose.
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
}

QString PipesToLines(const QString &text) {
    QString lines = text;
    lines.replace(QLatin1Char('|'), QLatin1Char('\n'));
    return lines;
}

namespace {

void ShowBox(QMessageBox::Icon icon, const QString &text) {
    QMessageBox box(icon, QString::fromUtf8(ApplicationCaption), PipesToLines(text), QMessageBox::Ok,
                    ApplicationMainWindow());
    // Without this the box guesses the format, and a message holding tags could be rendered as
    // rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void ShowInfoBox(const QString &text) {
    ShowBox(QMessageBox::Information, text);
}

void ShowErrorBox(const QString &text) {
    ShowBox(QMessageBox::Critical, text);
}

void ShellOpen(const QString &target, bool) {
    // fromUserInput() turns an absolute path into a file URL and completes an address typed
    // without its scheme; text it can make nothing of gives an invalid URL, and nothing is opened.
    QUrl url = QUrl::fromUserInput(target);
    if (url.isValid()) QDesktopServices::openUrl(url);
}

namespace {

bool IsEditControl(QWidget *w) {
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QTextEdit *>(w) ||
           qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w) ||
           qobject_cast<QAbstractSpinBox *>(w);
}

} // namespace

void SetControlsEnabled(QWidget *control, bool enabled) {
    if (!control) return;
    control->setEnabled(enabled);
    if (IsEditControl(control)) {
        QPalette palette = control->palette();
        QColor base = enabled ? QApplication::palette().color(QPalette::Base) : QColor(0xE8, 0xE8, 0xE8);
        palette.setColor(QPalette::Base, base);
        control->setPalette(palette);
    }
    for (QAction *action : control->actions()) {
        action->setEnabled(enabled);
        action->setVisible(enabled);
    }
    // Direct children only, because the recursion reaches the deeper ones. Each child is set
    // explicitly, so one that was disabled on its own before is enabled along with the group.
    for (QWidget *child : control->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        SetControlsEnabled(child, enabled);
}

QString ScreenshotToTemp() {
    // Every screen, each painted where it lies on the virtual desktop.
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return {};
    QRect desktop;
    // A screen left of the primary one has negative coordinates: 1920x1080 screens at x = -1920
    // and x = 0 unite to a 3840x1080 area starting at -1920. Subtracting its top left corner below
    // puts them at x = 0 and x = 1920 of the picture.
    for (const QScreen *screen : screens)
        desktop = desktop.united(screen->geometry());
    QImage picture(desktop.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    bool grabbed = false;
    {
        QPainter painter(&picture);
        for (QScreen *screen : screens) {
            const QPixmap part = screen->grabWindow(0);
            // A screen that cannot be grabbed stays black; the picture is given up only when none
            // could be.
            if (part.isNull()) continue;
            const QRect area = screen->geometry().translated(-desktop.topLeft());
            painter.drawPixmap(area, part);
            grabbed = true;
        }
    }
    if (!grabbed) return {};
    QString path = QString::fromStdString(TempFolder() + "Erro-" + DateTimeStamp(Now()) + ".jpg");
    QImageWriter writer(path, "jpeg");
    writer.setQuality(50);
    // errorString() is not reliable here: only write()'s result tells.
    if (!writer.write(picture)) return {};
    return path;
}

QWidget *MakeTitleBand(QWidget *parent, const QString &title, const QString &help) {
    auto *band = new QWidget(parent);
    band->setObjectName(QStringLiteral("pnTopo"));
    // A plain child widget does not paint its palette's background unless asked to. The labels
    // inherit the white text colour from the band.
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, QColor(46, 134, 193));
    palette.setColor(QPalette::WindowText, Qt::white);
    band->setPalette(palette);
    auto *caption = new QLabel(title, band);
    QFont captionFont = caption->font();
    captionFont.setPointSize(captionFont.pointSize() + 5);
    captionFont.setBold(true);
    caption->setFont(captionFont);
    auto *layout = new QVBoxLayout(band);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(2);
    layout->addWidget(caption);
    layout->addWidget(new QLabel(help, band));
    return band;
}

void LayOutSideListWindow(QWidget *window, QWidget *titleBand, QWidget *pageList, QWidget *pages,
                          QLayout *buttons) {
    auto *right = new QVBoxLayout;
    right->addWidget(pages, 1);
    right->addLayout(buttons);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(8, 8, 8, 8);
    body->setSpacing(10);
    body->addWidget(pageList);
    body->addLayout(right, 1);

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBand);
    layout->addLayout(body, 1);
}

void AddPageHeading(QBoxLayout *layout, const QString &caption, int pointsLarger) {
    // Null until layout is installed on a page, so install it first: the heading takes its parent
    // and its starting font from there.
    QWidget *page = layout->parentWidget();
    auto *heading = new QLabel(caption, page);
    QFont font = heading->font();
    font.setPointSize(font.pointSize() + pointsLarger);
    font.setBold(true);
    heading->setFont(font);
    auto *line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(heading);
    layout->addWidget(line);
}

} // namespace rz
