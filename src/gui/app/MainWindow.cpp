#include "app/MainWindow.h"

#include "app/Application.h"
#include "app/BackupRunner.h"
#include "app/DocumentPrompt.h"
#include "app/HistoryPage.h"
#include "app/NoticeWindow.h"
#include "app/RunProcedure.h"
#include "app/TrayIcon.h"
#include "settings/Dm.h"
#include "toolkit/Document.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/Version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <iostream>

namespace rz {

namespace {

const QColor HeaderBlue(46, 134, 193);

QPixmap RenderPicture(const QString &resource) {
    QSvgRenderer renderer(resource);
    QPixmap picture(renderer.defaultSize());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

const char *PageObjectName(MainWindow::Page page) {
    static const char *const names[] = {"tsDashboard", "tsBackup", "tsRelatorios", "tsMeusBackups",
                                        "tsAtualizacoes"};
    return names[page];
}

} // namespace

QString MainWindow::PageCaption(Page page) {
    switch (page) {
    case DashboardPage:
        return QStringLiteral("Dashboard");
    case BackupPage:
        return QStringLiteral("Backup");
    case ReportsPage:
        return QStringLiteral("Relatórios");
    case MyBackupsPage:
        return QStringLiteral("Meus backups");
    case UpdatesPage:
        return QStringLiteral("Atualizações");
    default:
        return {};
    }
}

MainWindow::MainWindow(Tdm *dm, const TInfoParametros &switches, QWidget *parent)
    : BaseWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_dm(dm), m_switches(switches) {
    setObjectName(QStringLiteral("fmMainBack"));
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/rozoruza.svg")));
    SetApplicationMainWindow(this);

    m_navigation = new QListWidget(this);
    m_navigation->setObjectName(QStringLiteral("lbMenu"));
    m_navigation->setAccessibleName(QStringLiteral("Menu"));
    m_navigation->setFrameShape(QFrame::NoFrame);
    m_navigation->setFixedWidth(170);
    m_navigation->setStyleSheet(QStringLiteral("QListWidget::item { padding: 7px 6px; }"));
    QFont navigationFont = m_navigation->font();
    navigationFont.setPointSize(navigationFont.pointSize() + 1);
    m_navigation->setFont(navigationFont);
    QPalette navigationPalette = m_navigation->palette();
    navigationPalette.setColor(QPalette::Base, navigationPalette.color(QPalette::Window));
    m_navigation->setPalette(navigationPalette);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pgPrincipal"));
    for (int p = 0; p < PageCount; ++p) {
        m_navigation->addItem(QStringLiteral(" ") + PageCaption(Page(p)));
        m_pages->addWidget(buildPage(Page(p)));
    }
    connect(m_navigation, &QListWidget::currentRowChanged, m_pages, &QStackedWidget::setCurrentIndex);
    m_navigation->setCurrentRow(DashboardPage);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(8, 8, 8, 8);
    body->setSpacing(8);
    body->addWidget(m_navigation);
    body->addWidget(separator);
    body->addWidget(m_pages, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addLayout(body, 1);

    resize(895, 537);
    setMinimumSize(813, 529);
    CentreOnScreen(this);
    restorePlacement();

    m_tray = new TrayIcon(windowIcon(), windowTitle(), this);
    connect(m_tray, &TrayIcon::clicked, this, [this] {
        if (isVisible() && !isMinimized())
            minimiseToTray();
        else
            restoreFromTray();
    });

    m_successNotice = new DesktopNotice(this);
    m_successNotice->setObjectName(QStringLiteral("avisoSucesso"));
    m_successNotice->picture = RenderPicture(QStringLiteral(":/icons/notice-success.svg"));
    m_successNotice->description = QStringLiteral("Backup concluído");
    m_successNotice->secondsToHide = 15;
    m_errorNotice = new DesktopNotice(this);
    m_errorNotice->setObjectName(QStringLiteral("avisoErro"));
    m_errorNotice->picture = RenderPicture(QStringLiteral(":/icons/notice-error.svg"));
    m_errorNotice->description = QStringLiteral("Backup com erros");
    m_errorNotice->secondsToHide = 60;
    connect(m_errorNotice, &DesktopNotice::clicked, this, [this] { selectPage(BackupPage); });

    if (m_dm) {
        RunAtStartupEntry("ROZoruza", ExecutablePath(), "/auto", startsWithSession() ? smSet : smDelete);
    }
    m_autoMinimise = m_switches.Auto || m_switches.Execute;
    TaggedValues::Restore(this, QStringLiteral("Info"), ProgramIni());

    m_minimiseTimer = new QTimer(this);
    m_minimiseTimer->setSingleShot(true);
    m_minimiseTimer->setInterval(50);
    connect(m_minimiseTimer, &QTimer::timeout, this, &MainWindow::minimiseToTray);
}

MainWindow::~MainWindow() {
    NoticeWindow::release();
}

QWidget *MainWindow::buildHeader() {
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnTopo"));
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, HeaderBlue);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    header->setPalette(palette);
    header->setFixedHeight(76);

    auto *logo = new QToolButton(header);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setIcon(QIcon(QStringLiteral(":/icons/rozoruza.svg")));
    logo->setIconSize(QSize(52, 52));
    logo->setAutoRaise(true);
    logo->setToolTip(QStringLiteral("Sobre o sistema..."));
    logo->setAccessibleName(QStringLiteral("Sobre o sistema..."));
    logo->setCursor(Qt::PointingHandCursor);

    auto *first = new QLabel(QStringLiteral("RO-"), header);
    first->setObjectName(QStringLiteral("lbTitulo1"));
    auto *second = new QLabel(QStringLiteral("Zoruza"), header);
    second->setObjectName(QStringLiteral("lbTitulo2"));
    QFont titleFont = font();
    titleFont.setPointSize(20);
    titleFont.setBold(true);
    first->setFont(titleFont);
    second->setFont(titleFont);
    second->setStyleSheet(QStringLiteral("color: #d8ecf9;"));
    auto *description = new QLabel(QStringLiteral("Sistema para Gerenciamento de Backups"), header);
    description->setObjectName(QStringLiteral("lbDescricao"));
    auto *version =
        new QLabel(QStringLiteral("Versão %1").arg(QString::fromStdString(ExeVersionText(true))), header);
    version->setObjectName(QStringLiteral("lbVersao"));
    version->setStyleSheet(QStringLiteral("color: #d8ecf9;"));

    auto *settings = new QToolButton(header);
    settings->setObjectName(QStringLiteral("imgConfig"));
    settings->setIcon(QIcon(QStringLiteral(":/icons/settings.svg")));
    settings->setIconSize(QSize(30, 30));
    settings->setAutoRaise(true);
    settings->setToolTip(QStringLiteral("Configurações"));
    settings->setAccessibleName(QStringLiteral("Configurações"));
    settings->setCursor(Qt::PointingHandCursor);

    auto *title = new QHBoxLayout;
    title->setSpacing(0);
    title->addWidget(first);
    title->addWidget(second);
    title->addStretch(1);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addStretch(1);
    texts->addLayout(title);
    texts->addWidget(description);
    texts->addStretch(1);
    auto *right = new QVBoxLayout;
    right->addWidget(settings, 0, Qt::AlignRight);
    right->addStretch(1);
    right->addWidget(version, 0, Qt::AlignRight);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    layout->addWidget(logo);
    layout->addLayout(texts, 1);
    layout->addLayout(right);
    return header;
}

QWidget *MainWindow::buildPage(Page page) {
    auto *widget = new QWidget(m_pages);
    widget->setObjectName(QString::fromLatin1(PageObjectName(page)));
    auto *heading = new QLabel(PageCaption(page), widget);
    QFont headingFont = heading->font();
    headingFont.setPointSize(headingFont.pointSize() + 4);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    auto *line = new QFrame(widget);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(8, 4, 4, 4);
    layout->addWidget(heading);
    layout->addWidget(line);
    if (page == ReportsPage && m_dm) {
        auto *history = new HistoryPage(*m_dm, widget);
        history->setObjectName(QStringLiteral("frmRelatorios")); // the page itself keeps tsRelatorios
        layout->addWidget(history, 1);
    } else {
        layout->addStretch(1);
    }
    return widget;
}

MainWindow::Page MainWindow::currentPage() const {
    return Page(m_pages->currentIndex());
}

void MainWindow::selectPage(Page page) {
    m_navigation->setCurrentRow(page);
}

bool MainWindow::startsWithSession() const {
    return m_dm && m_dm->Config.Iniciar;
}

bool MainWindow::CloseAllowed(bool developerMode, bool ctrlHeld, bool startsWithSession, bool ending) {
    return developerMode || ctrlHeld || !startsWithSession || ending;
}

bool MainWindow::closeAllowed(bool ctrlHeld) const {
    Application *app = Application::instance();
    return CloseAllowed(m_switches.Programacao, ctrlHeld, startsWithSession(),
                        m_endRequested || (app && app->isEnding()));
}

void MainWindow::minimiseToTray() {
    if (m_tray->isInTray())
        hide();
    else
        showMinimized();
}

void MainWindow::restoreFromTray() {
    bringForward();
    selectPage(DashboardPage);
}

void MainWindow::endProgram(int exitCode) {
    m_endRequested = true;
    m_exitCode = exitCode;
    if (Application *app = Application::instance()) app->setEnding();
    close();
    QCoreApplication::exit(m_exitCode);
}

void MainWindow::saveKeptValues() {
    TaggedValues::Save(this, QStringLiteral("Info"), ProgramIni());
}

void MainWindow::showEvent(QShowEvent *event) {
    BaseWindow::showEvent(event);
    if (m_activated) return;
    m_activated = true;
    if (m_autoMinimise) m_minimiseTimer->start();
    QTimer::singleShot(0, this, &MainWindow::firstActivation);
}

void MainWindow::firstActivation() {
    selectPage(DashboardPage);
    bool endAfterwards = false;
    if (m_dm) {
        std::string digits = DigitsOnly(m_dm->Config.Cnpj);
        if (!IsValidDocument(digits) || m_switches.Config) {
            QString answer = AskCustomerDocument(QString::fromStdString(digits));
            if (answer.isEmpty()) {
                endAfterwards = true;
            } else {
                m_dm->Config.Cnpj = FormatDocumentNumber(answer.toStdString());
                m_dm->PostConfig();
                m_dm->Commit();
            }
        }
    }
    if (m_autoMinimise && m_switches.Execute && !endAfterwards && m_dm) {
        runUnattendedBackup();
        return;
    }
    if (m_switches.Programacao) selectPage(MyBackupsPage);
    m_busy = false;
    emit firstActivationFinished();
    if (endAfterwards) endProgram(0);
}

void MainWindow::runUnattendedBackup() {
    // One run of the stored configuration, as the command line runs it; its
    // result code becomes the exit code. The worker holds only the engine:
    // the runner reads and writes the configuration database here.
    auto *runner = new BackupRunner(m_dm, this);
    const auto say = [](const QString &message) {
        if (!message.isEmpty()) std::cerr << ReplaceAll(message.toStdString(), "|", "\n") << std::endl;
    };
    connect(runner, &BackupRunner::finished, this, [this, say](const RunResult &result) {
        say(result.error);
        endProgram(result.code);
    });
    QString refusal;
    if (!runner->start(&refusal)) {
        say(refusal);
        endProgram(reNaoExecutado);
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (!closeAllowed(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier)) {
        event->ignore();
        minimiseToTray();
        return;
    }
    saveKeptValues();
    event->accept();
    m_endRequested = true;
    QCoreApplication::exit(m_exitCode);
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        if ((event->modifiers() & Qt::ShiftModifier) && m_switches.Programacao)
            endProgram(0);
        else
            close();
        return;
    }
    BaseWindow::keyPressEvent(event);
}

void MainWindow::changeEvent(QEvent *event) {
    BaseWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray && m_tray->isInTray())
        QTimer::singleShot(0, this, &QWidget::hide);
}

} // namespace rz
