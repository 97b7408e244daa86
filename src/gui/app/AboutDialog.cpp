/*
 * Builds a fixed-size modal dialog once, in the constructor, from values read at that moment: the
 * running executable's stamped version, the file's date, the machine's description and the
 * customer number passed in. The static address functions are used by the two picture buttons at
 * click time, when they hand the result to ShellOpen. Placement is separate from construction: the
 * show event centres the dialog each time it appears, because its final width is known only once
 * the layout has sized it.
 */
#include "app/AboutDialog.h"

#include "app/SplashScreen.h"
#include "toolkit/AppSettings.h"
#include "toolkit/DateTime.h"
#include "toolkit/Document.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/SystemInfo.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/Version.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace rz {

namespace {

constexpr int DialogWidth = 470;

// Plain text format makes a value such as "<b>" appear literally instead of being read as markup.
// Mouse selection lets the user copy the version or machine lines. The object name is passed
// through QLatin1String, so it must stay Latin-1.
QLabel *MakeLabel(const QString &text, const char *name, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The button has no visible text, so the name given here serves both as tooltip and as the
// accessible name for screen readers. NoFocus keeps the pictures out of the Tab order, leaving the
// keyboard to the OK button.
QToolButton *MakePictureButton(const QString &resource, QSize size, const QString &name, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(QIcon(resource));
    button->setIconSize(size);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QFrame *MakeRule(QWidget *parent) {
    auto *rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

// A year of 1970 or earlier counts as no usable file date, and the current year takes its place. A
// file dated 2023 gives 2023; one dated 1970 gives this year.
int ExecutableYear() {
    const TLocalTime built = ToLocal(FileDateTime(ExecutablePath()));
    return built.year > 1970 ? built.year : ToLocal(Now()).year;
}

} // namespace

QString AboutDialog::Caption() {
    return QStringLiteral("Sobre o sistema");
}

QString AboutDialog::VendorSiteAddress() {
    return QString::fromStdString(Setting(conf::SiteUrl));
}

// Trailing slashes are all removed first, so exactly one separates the site from the page: a
// setting ending in "//" and one ending in none give the same address. An empty setting yields
// just "/backup.html".
QString AboutDialog::ProductPageAddress() {
    QString site = VendorSiteAddress();
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site + QStringLiteral("/backup.html");
}

QString AboutDialog::NoticeText(int year) {
    return SplashScreen::FooterText(year);
}

AboutDialog::AboutDialog(const QString &cnpj, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TKVSobre"));
    setWindowTitle(Caption());
    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The picture buttons, labels and OK button are children of the dialog, which deletes them;
    // the members are plain pointers for the accessors and must not be deleted separately.
    m_productIcon = MakePictureButton(QStringLiteral(":/icons/rozoruza.svg"), QSize(64, 64),
                                      QStringLiteral("Página do produto"), this);
    m_productIcon->setObjectName(QStringLiteral("imgProduto"));
    // The lambda captures nothing and builds the address on each click, so no address is stored in
    // the dialog.
    connect(m_productIcon, &QToolButton::clicked, this, [] { ShellOpen(ProductPageAddress()); });

    auto *title = MakeLabel(QString::fromUtf8(ApplicationTitle), "lbTitulo", this);
    QFont titleFont = title->font();
    titleFont.setPointSize(titleFont.pointSize() + 8);
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_version = MakeLabel(QStringLiteral("Versão %1").arg(QString::fromStdString(ExeVersionText(true))),
                          "lbVersao", this);
    auto *description =
        MakeLabel(QStringLiteral("Sistema para Gerenciamento de Backups"), "lbDescricao", this);

    auto *heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(title);
    heading->addWidget(m_version);
    heading->addWidget(description);
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(m_productIcon, 0, Qt::AlignTop);
    top->addLayout(heading, 1);

    // This array and lineNames are parallel: entry i of one names entry i of the other, and the
    // loop's limit of 3 must follow both. The same order becomes the order of m_systemLines.
    const QString lines[] = {
        QString::fromStdString(WindowsDescription()),
        QString::fromStdString(OperatingSystemText()),
        QStringLiteral("Memória total: ") + QString::fromStdString(TotalMemoryText()),
    };
    const char *lineNames[] = {"lbSistema", "lbBits", "lbMemoria"};
    auto *system = new QVBoxLayout;
    system->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        QLabel *line = MakeLabel(lines[i], lineNames[i], this);
        m_systemLines.append(line);
        system->addWidget(line);
    }
    // The number is trimmed both for formatting and for the visibility test, so a value of spaces
    // hides the line. The label is created either way, which keeps cnpjLabel() non-null.
    m_cnpj = MakeLabel(QStringLiteral("CNPJ: ") +
                           QString::fromStdString(FormatDocumentNumber(cnpj.trimmed().toStdString())),
                       "lbCnpj", this);
    m_cnpj->setVisible(!cnpj.trimmed().isEmpty());
    system->addSpacing(6);
    system->addWidget(m_cnpj);

    auto *notice = MakeLabel(NoticeText(ExecutableYear()), "lbCopyright", this);
    QFont noticeFont = notice->font();
    // One point smaller than the default but never below 7: a 9 point font gives 8, and a 7 point
    // font stays at 7.
    noticeFont.setPointSize(qMax(7, noticeFont.pointSize() - 1));
    notice->setFont(noticeFont);
    m_vendorLogo = MakePictureButton(QStringLiteral(":/icons/vendor-logo.svg"), QSize(160, 48),
                                     QStringLiteral("Visitar o site"), this);
    m_vendorLogo->setObjectName(QStringLiteral("imgEmpresa"));
    connect(m_vendorLogo, &QToolButton::clicked, this, [] { ShellOpen(VendorSiteAddress()); });

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("btOk"));
    m_ok->setDefault(true);
    m_ok->setMinimumWidth(90);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_vendorLogo, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    bottom->addWidget(m_ok, 0, Qt::AlignBottom);

    auto *layout = new QVBoxLayout(this);
    // The left and right margins of 18 add up to the 36 subtracted from DialogWidth for the strut:
    // 434 + 36 = 470. Changing either margin means changing that number too.
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addWidget(MakeRule(this));
    layout->addLayout(system);
    layout->addWidget(MakeRule(this));
    layout->addWidget(notice);
    layout->addLayout(bottom);
    // As wide as the longest line, and never narrower than DialogWidth.
    layout->addStrut(DialogWidth - 36);
    // The layout now dictates the dialog's size, so the user can't resize it and longer text
    // widens it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_ok->setFocus();
}

void AboutDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    centre();
}

// The main window is used as the reference only when it is visible, not minimized and wider than
// the dialog; otherwise the dialog is centred on the main window's screen, or the primary screen
// if there is none. The 1280 by 800 rectangle covers having no screen at all. For a 470 wide
// dialog, the left edge lands 235 pixels left of the area's centre.
void AboutDialog::centre() {
    QWidget *main = ApplicationMainWindow();
    QRect area;
    if (main && main->isVisible() && !main->isMinimized() && width() < main->width()) {
        area = main->frameGeometry();
    } else {
        QScreen *screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    }
    move(area.center() - QPoint(width() / 2, height() / 2));
}

} // namespace rz
