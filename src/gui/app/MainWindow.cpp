/*
 * Builds the main window and turns the backup controller's signals into what the user sees: pages,
 * tray icon, notices and dialogs. Page changes go through the navigation list, where the password
 * gate of the restore page sits. A run is started through the controller and comes back through
 * its signals, ending in runFinished. Closing passes two tests in closeEvent: whether the window
 * may close or should only leave the screen, and whether work under way forbids it. Without a data
 * module the window still opens, but the history, the timers and backups from the menu are
 * unavailable.
 */
#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/Application.h"
#include "app/BackupController.h"
#include "app/BackupPage.h"
#include "app/DashboardPage.h"
#include "app/DashboardTexts.h"
#include "app/DatabaseEntryDialog.h"
#include "app/DesktopChannel.h"
#include "app/DocumentPrompt.h"
#include "app/FolderPicker.h"
#include "app/HistoryModel.h"
#include "app/HistoryPage.h"
#include "app/MissingContentWatch.h"
#include "app/NoticeWindow.h"
#include "app/PasswordGate.h"
#include "app/RemoteBackupsPage.h"
#include "app/RestorePage.h"
#include "app/RunProcedure.h"
#include "app/ScheduleDriver.h"
#include "app/TrayIcon.h"
#include "app/UpdatesPage.h"
#include "assistant/SetupAssistant.h"
#include "controls/MessageView.h"
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "net/RestServer.h"
#include "settings/Dm.h"
#include "settings/SettingsWindow.h"
#include "settings/Validation.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/Codec.h"
#include "toolkit/Document.h"
#include "toolkit/Fonts.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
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
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace rz {

namespace {

const QColor HeaderBlue(46, 134, 193);

QPixmap RenderPicture(QSvgRenderer &renderer) {
    QPixmap picture(renderer.defaultSize());
    // A new pixmap has undefined contents, so it is cleared before a drawing that may leave parts
    // of it uncovered.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

QPixmap RenderPicture(const QString &resource) {
    QSvgRenderer renderer(resource);
    return RenderPicture(renderer);
}

// The overdue warning's notice: the error notice's look with the warning as its title.
QPixmap OverdueNoticePicture(const QString &warning) {
    QString svg = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"90\" viewBox=\"0 0 400 90\">"
        "<rect x=\"0.5\" y=\"0.5\" width=\"399\" height=\"89\" rx=\"6\" fill=\"#fbfbfb\" stroke=\"#c93c3c\"/>"
        "<rect x=\"0.5\" y=\"0.5\" width=\"8\" height=\"89\" rx=\"3\" fill=\"#c93c3c\"/>"
        "<path d=\"M50 20 l26 46 h-52 z\" fill=\"#c93c3c\" stroke=\"#c93c3c\" stroke-width=\"4\" "
        "stroke-linejoin=\"round\"/>"
        "<rect x=\"47.5\" y=\"33\" width=\"5\" height=\"18\" rx=\"2.5\" fill=\"#ffffff\"/>"
        "<circle cx=\"50\" cy=\"58\" r=\"3\" fill=\"#ffffff\"/>"
        "<text x=\"88\" y=\"38\" font-family=\"sans-serif\" font-size=\"15\" font-weight=\"bold\" "
        "fill=\"#9e2a2a\">%1</text>"
        "<text x=\"88\" y=\"62\" font-family=\"sans-serif\" font-size=\"13\" fill=\"#333333\">"
        "Clique para abrir o sistema.</text></svg>");
    // The warning becomes part of an XML document, so characters such as "&" and "<" are escaped;
    // left raw they would make the SVG invalid.
    QSvgRenderer renderer(svg.arg(warning.toHtmlEscaped()).toUtf8());
    return RenderPicture(renderer);
}

const char *PageObjectName(MainWindow::Page page) {
    // Indexed by the page's number, so the order must be that of the Page values and a new page
    // needs its name here. Only real pages may be passed, as there is no bounds check.
    static const char *const names[] = {"tsDashboard",   "tsBackup",    "tsRelatorios",
                                        "tsMeusBackups", "tsRestaurar", "tsAtualizacoes"};
    return names[page];
}

} // namespace

// Serves both the navigation list and the page headings, so the two agree. A value that is no page
// gives an empty caption.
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
    case RestorePage:
        return QStringLiteral("Restaurar");
    case UpdatesPage:
        return QStringLiteral("Atualizações");
    default:
        return {};
    }
}

// The order of construction matters: the pages exist before the navigation that switches them, the
// header's menu button and the tray before the menu they share, and all the widgets before the
// controller's signals are connected to them. The parameter dm may be null, and everything that
// needs the configuration tests for that.
MainWindow::MainWindow(Tdm *dm, const TInfoParametros &switches, QWidget *parent)
    : BaseWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_dm(dm), m_switches(switches) {
    setObjectName(QStringLiteral("fmMainBack"));
    setWindowTitle(QString::fromUtf8(ApplicationCaption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/rozoruza.svg")));
    SetApplicationMainWindow(this);
    m_controller = new BackupController(m_dm, this);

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
    // The list takes the window's own background, so that it reads as part of the window and not
    // as an input field.
    navigationPalette.setColor(QPalette::Base, navigationPalette.color(QPalette::Window));
    m_navigation->setPalette(navigationPalette);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pgPrincipal"));
    for (int p = 0; p < PageCount; ++p) {
        // Shown after a space; a screen reader says the caption alone.
        auto *item = new QListWidgetItem(QStringLiteral(" ") + PageCaption(Page(p)), m_navigation);
        item->setData(Qt::AccessibleTextRole, PageCaption(Page(p)));
        m_pages->addWidget(buildPage(Page(p)));
    }
    // A refused visit to the restore page puts the list back on the page still shown. That
    // setCurrentRow enters this function again, but with the old row, so it passes the gate test
    // and sets the page that is already current. The test against the current page keeps the
    // password from being asked for twice.
    connect(m_navigation, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row == RestorePage && m_pages->currentIndex() != RestorePage && !admitToRestorePage()) {
            m_navigation->setCurrentRow(m_pages->currentIndex());
            return;
        }
        m_pages->setCurrentIndex(row);
    });
    // Done after the connection above, so that the page stack follows the list from its first row
    // on.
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
    // Must come before buildSystemMenu, which attaches the menu to the button created in here.
    layout->addWidget(buildHeader());
    layout->addLayout(body, 1);

    // A single border and a minimise button only: the window keeps its designed size.
    setFixedSize(895, 537);
    // The centre is only the starting position: restorePlacement comes afterwards, so a placement
    // it applies has the last word.
    CentreOnScreen(this);
    restorePlacement();

    m_tray = new TrayIcon(windowIcon(), windowTitle(), this);
    // The click is a toggle: a window on screen goes away, while a hidden or minimised one comes
    // back on the page that restoreFromTray chooses.
    connect(m_tray, &TrayIcon::clicked, this, [this] {
        if (isVisible() && !isMinimized())
            minimiseToTray();
        else
            restoreFromTray();
    });
    buildSystemMenu();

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
    connect(m_successNotice, &DesktopNotice::clicked, this, [this] { restoreFromTray(); });
    connect(m_errorNotice, &DesktopNotice::clicked, this, &MainWindow::showErrors);
    // Gets no picture here, because its picture contains the warning's words; showOverdueNotice
    // draws it each time.
    m_overdueNotice = new DesktopNotice(this);
    m_overdueNotice->setObjectName(QStringLiteral("avisoSemBackup"));
    m_overdueNotice->secondsToHide = 60;
    connect(m_overdueNotice, &DesktopNotice::clicked, this, [this] { restoreFromTray(); });
    m_trayHint = windowTitle();

    // Written at every start, so the entry names the executable's present path and follows the
    // stored setting even if it was changed elsewhere.
    if (m_dm) {
        RunAtStartupEntry("ROZoruza", ExecutablePath(), "/auto", startsWithSession() ? smSet : smDelete);
    }
    // Both unattended kinds of start keep the window out of the way; firstActivation uses the same
    // flag to leave out the assistant.
    m_autoMinimise = m_switches.Auto || m_switches.Execute;
    // Needs the finished pages, because the values go back into the window's own widgets. The date
    // and the outcome are set afterwards and so replace whatever was restored for them.
    TaggedValues::Restore(this, QStringLiteral("Info"), ProgramIni());
    m_dashboard->setLastBackupText(QString::fromStdString(LastBackupDateText(ProgramIni(), Now())));
    m_dashboard->showOutcome(keptOutcome());
    connect(m_dashboard, &rz::DashboardPage::showErrorsRequested, this, &MainWindow::showErrors);
    if (m_dashboard->outcome() == TBackupOutcome::Errors) {
        // The last run's errors are still to be looked at: the tray says so until a run without errors.
        m_tray->startCycling(TrayIcon::ErrorFrames());
        m_trayHint = QStringLiteral("Erro no backup executado em ") + m_dashboard->lastBackupText();
        showTrayHint();
    }

    m_minimiseTimer = new QTimer(this);
    m_minimiseTimer->setSingleShot(true);
    // A short delay lets the window finish showing before it is minimised; showEvent starts it
    // once, for unattended starts only.
    m_minimiseTimer->setInterval(50);
    connect(m_minimiseTimer, &QTimer::timeout, this, &MainWindow::minimiseToTray);

    // What shows a run; every run starts and ends in the controller.
    connect(m_controller, &BackupController::runRequested, this, [this] { selectPage(BackupPage); });
    // The page is put back to idle because no run follows, so no runFinished will do it.
    connect(m_controller, &BackupController::runRefusedForUpdate, this,
            [this] { m_backupPage->setRunActive(false); });
    connect(m_controller, &BackupController::scheduledRunRefused, this, &MainWindow::showRunRefusal);
    connect(m_controller, &BackupController::runStarted, this, &MainWindow::runStarted);
    connect(m_controller, &BackupController::progressChanged, this, &MainWindow::showRunProgress);
    connect(m_controller, &BackupController::messagesCleared, m_backupPage->messageView(),
            &MessageView::clearLines);
    connect(m_controller, &BackupController::messagesAppended, m_backupPage->messageView(),
            &MessageView::appendLines);
    // The closing step writes the history record off this thread: the
    // history page keeps away from the database until the run has ended.
    connect(m_controller, &BackupController::closingStarted, this, [this] {
        if (m_history) m_history->setDatabaseAvailable(false);
    });
    // The tray turns while a run is active and, after one with errors, blinks red until one without.
    connect(m_controller, &BackupController::runStarted, m_tray,
            [this] { m_tray->startCycling(TrayIcon::RunningFrames()); });
    // Connected before the window's own runFinished, so the icon has its final look by the time
    // notices and hints appear.
    connect(m_controller, &BackupController::runFinished, m_tray, [this](const RunResult &result) {
        if (result.errors <= 0)
            m_tray->stopCycling(windowIcon());
        else
            m_tray->startCycling(TrayIcon::ErrorFrames());
    });
    connect(m_controller, &BackupController::runFinished, this, &MainWindow::runFinished);
    connect(m_controller, &BackupController::overdueWarningChanged, this, &MainWindow::showOverdueWarning);
    connect(m_controller, &BackupController::overdueNoticeDue, this, &MainWindow::showOverdueNotice);
    connect(m_backupPage, &BackupPage::startRequested, this, &MainWindow::startBackup);
    connect(m_backupPage, &BackupPage::cancelRequested, m_controller, &BackupController::cancelRun);
    // The shortcut goes around the button, so it asks for the button's state itself; during a run
    // F9 then does nothing.
    auto *f9 = new QShortcut(QKeySequence(Qt::Key_F9), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(f9, &QShortcut::activated, this, [this] {
        if (m_backupPage->startButton()->isEnabled()) startBackup();
    });

    // The timers; each skips its work while the window is busy or a run is active.
    const auto every = [this](int milliseconds, void (MainWindow::*tick)()) {
        auto *timer = new QTimer(this);
        timer->setInterval(milliseconds);
        connect(timer, &QTimer::timeout, this, tick);
        if (m_dm) timer->start();
        return timer;
    };
    m_settingsTimer = every(SettingsCheckMs, &MainWindow::settingsCheckTick);
    m_spaceTimer = every(SpaceCheckMs, &MainWindow::refreshDestinationSpace);

    // Whether what the backup reads is still there, looked at off this thread.
    m_missingContent = new MissingContentWatch(this);
    // A finished look at the content renews the verdict at once, without waiting for the next
    // settings tick.
    connect(m_missingContent, &MissingContentWatch::checked, this, &MainWindow::settingsCheckTick);
    m_contentTimer = every(ContentCheckMs, &MainWindow::contentCheckTick);

    // The self-update: when it checks and installs is the controller's, the rest the page's.
    m_controller->setUpdateSteps(
        {[this] { return m_updates->startCheck(); }, [this] { return m_updates->startInstall(); }});
    connect(m_updates, &rz::UpdatesPage::checkRequested, m_controller, &BackupController::requestUpdateCheck);
    connect(m_updates, &rz::UpdatesPage::checkFinished, m_controller, &BackupController::updateCheckFinished);
    connect(m_controller, &BackupController::runRefusedForUpdate, m_updates, &rz::UpdatesPage::appendLine);
    connect(m_controller, &BackupController::updateWaitsForRun, m_updates,
            [this] { m_updates->appendLine(QString::fromUtf8(UpdateWaitsForRunText)); });
    // The install ends the program the orderly way, once the step that started it is over.
    connect(
        m_updates, &rz::UpdatesPage::installStarted, this, [this] { endProgram(0); }, Qt::QueuedConnection);
}

MainWindow::~MainWindow() {
    // The notice window is shared through static functions and not owned by this object, so it is
    // released explicitly.
    NoticeWindow::release();
}

QWidget *MainWindow::buildHeader() {
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnTopo"));
    // Without this a child widget does not paint its palette's background, and the blue would not
    // appear.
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
    connect(logo, &QToolButton::clicked, this, &MainWindow::showAbout);
    connect(settings, &QToolButton::clicked, this, &MainWindow::openSettings);

    // The system menu's commands, for desktops without a tray as well.
    auto *menuButton = new QToolButton(header);
    menuButton->setObjectName(QStringLiteral("btMenuSistema"));
    menuButton->setIcon(QIcon(QStringLiteral(":/icons/menu.svg")));
    menuButton->setIconSize(QSize(22, 22));
    menuButton->setAutoRaise(true);
    // The button has no action of its own: a press opens the menu that buildSystemMenu attaches
    // later.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menuButton->setToolTip(QStringLiteral("Menu do sistema"));
    menuButton->setAccessibleName(QStringLiteral("Menu do sistema"));
    menuButton->setCursor(Qt::PointingHandCursor);
    m_menuButton = menuButton;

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
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(menuButton);
    buttons->addWidget(settings);
    auto *right = new QVBoxLayout;
    right->addLayout(buttons);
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

// Creates the frame that all pages share, then the content for the given one. The page members
// (m_dashboard, m_backupPage, m_history, m_restorePage, m_updates) are set here as a side effect,
// so every page must be built before code that uses them without a test.
QWidget *MainWindow::buildPage(Page page) {
    auto *widget = new QWidget(m_pages);
    widget->setObjectName(QString::fromLatin1(PageObjectName(page)));
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(8, 4, 4, 4);
    AddPageHeading(layout, PageCaption(page), 4);
    switch (page) {
    case DashboardPage:
        m_dashboard = new rz::DashboardPage(widget);
        layout->addWidget(m_dashboard, 1);
        break;
    case BackupPage:
        m_backupPage = new rz::BackupPage(widget);
        layout->addWidget(m_backupPage, 1);
        break;
    case ReportsPage:
        // m_history stays null without a data module; its users elsewhere therefore test it first.
        if (m_dm) {
            m_history = new HistoryPage(*m_dm, widget);
            m_history->setObjectName(QStringLiteral("frmRelatorios")); // the page itself keeps tsRelatorios
            layout->addWidget(m_history, 1);
        } else {
            layout->addStretch(1);
        }
        break;
    case MyBackupsPage: {
        auto *remote = new RemoteBackupsPage(
            [this]() -> std::pair<std::string, std::string> {
                if (!m_dm) return {};
                return {m_dm->Config.Cnpj, m_dm->Config.Nome};
            },
            widget);
        remote->setObjectName(QStringLiteral("frmMeusBackups"));
        layout->addWidget(remote, 1);
        break;
    }
    case RestorePage: {
        // Stays an empty function when there is no data module, which is how the page can tell
        // that nothing is configured.
        rz::RestorePage::SourcesProvider sources;
        if (m_dm)
            sources = [this] {
                // Collected afresh at each call, so changed settings are seen. Each place is
                // independent: a blank local folder or an invalid customer number leaves only its
                // own entry out.
                TArchiveSources places;
                if (!IsBlank(m_dm->Config.LocalPasta)) places.localFolder = m_dm->Config.LocalPasta;
                places.cacheFolder = CachedArchiveFolder();
                places.computer = ArchiveComputerPart(ComputerName());
                // The cloud is asked for a customer it can name.
                if (IsValidDocument(DigitsOnly(m_dm->Config.Cnpj))) try {
                        places.cloudFolder =
                            CustomerCloudFolder(m_dm->Config.Cnpj, m_dm->Config.Nome, ComputerName());
                    } catch (const std::exception &) {
                        // A cloud folder that cannot be named must not take the local places with
                        // it, so the error ends here and the cloud is left out.
                        places.cloudFolder.clear();
                    }
                return places;
            };
        rz::RestorePage::Hooks hooks;
        if (m_dm)
            hooks.storedArchivePassword = [this] {
                // A blank setting means no password is stored and is returned as such, with no
                // attempt to decode it. Otherwise the stored form is turned back into plain text
                // only when the page asks for it.
                return IsBlank(m_dm->Config.SenhaArquivo) ? std::string()
                                                          : UnprotectText(m_dm->Config.SenhaArquivo);
            };
        m_restorePage = new rz::RestorePage(std::move(sources), std::move(hooks), widget);
        layout->addWidget(m_restorePage, 1);
        break;
    }
    case UpdatesPage:
        m_updates = new rz::UpdatesPage(widget);
        layout->addWidget(m_updates, 1);
        break;
    default:
        layout->addStretch(1);
    }
    return widget;
}

void MainWindow::buildSystemMenu() {
    m_systemMenu = new QMenu(this);
    m_systemMenu->setObjectName(QStringLiteral("pmTray"));
    // What the last backup did, then the two things an office does most, above the program's commands.
    m_lastBackupAction = m_systemMenu->addAction(QString());
    m_lastBackupAction->setObjectName(QStringLiteral("mnUltimoBackup"));
    // A line to read, not a command, so it stays disabled; updateSystemMenu writes its text.
    m_lastBackupAction->setEnabled(false);
    m_runNowAction = m_systemMenu->addAction(QStringLiteral("Fazer backup agora"));
    m_runNowAction->setObjectName(QStringLiteral("mnFazerBackup"));
    connect(m_runNowAction, &QAction::triggered, this, [this] {
        // Asked again at the click, because a scheduled run may have started since the menu was
        // opened and its entries were set.
        if (runNowAllowed()) startBackup();
    });
    m_openAction = m_systemMenu->addAction(QStringLiteral("Abrir"));
    m_openAction->setObjectName(QStringLiteral("mnAbrir"));
    connect(m_openAction, &QAction::triggered, this, &MainWindow::restoreFromTray);
    m_systemMenu->addSeparator();
    QAction *updates = m_systemMenu->addAction(QStringLiteral("Procurar atualizações"));
    connect(updates, &QAction::triggered, this, [this] {
        // The window is brought up first because that selects the dashboard or the backup page;
        // the other way round the updates page would be left again at once.
        restoreFromTray();
        selectPage(UpdatesPage);
        m_controller->requestUpdateCheck();
    });
    m_disableAutostartAction = m_systemMenu->addAction(QStringLiteral("Desativar o carregamento automático"));
    connect(m_disableAutostartAction, &QAction::triggered, this, &MainWindow::disableAutostart);
    m_systemMenu->addSeparator();
    m_finishAction = m_systemMenu->addAction(QStringLiteral("Finalizar o sistema"));
    connect(m_finishAction, &QAction::triggered, this, &MainWindow::finishProgram);
    // "Finalizar o sistema" only while idle.
    connect(m_systemMenu, &QMenu::aboutToShow, this, &MainWindow::updateSystemMenu);
    // One menu serves the tray and the header button, so a single aboutToShow handler keeps the
    // entries right in both places.
    m_tray->trayIcon()->setContextMenu(m_systemMenu);
    m_menuButton->setMenu(m_systemMenu);
}

void MainWindow::updateSystemMenu() {
    m_lastBackupAction->setText(lastBackupLine());
    // The two entries after this one differ on purpose: ending the program needs an idle window as
    // well as no run, while switching off the autostart is barred by a run alone.
    m_runNowAction->setEnabled(runNowAllowed());
    m_finishAction->setEnabled(!isBusy() && !isRunning());
    m_disableAutostartAction->setEnabled(!isRunning());
}

QString MainWindow::lastBackupLine() const {
    return QString::fromStdString(TrayLastBackupLine(m_dashboard->outcome(),
                                                     m_dashboard->lastBackupText().toStdString(),
                                                     m_dashboard->archiveSizeText().toStdString()));
}

// As the run button: not during a run, nor while a dialog of the window
// (the settings window) holds the configuration.
bool MainWindow::runNowAllowed() const {
    // m_dm comes first because the controller and the button know nothing of a missing
    // configuration.
    return m_dm && !isBusy() && m_backupPage->startButton()->isEnabled();
}

MainWindow::Page MainWindow::currentPage() const {
    return Page(m_pages->currentIndex());
}

void MainWindow::selectPage(Page page) {
    // Moves the list and not the stack, so the highlighted entry, the shown page and the restore
    // page's password gate stay together. If the row is already current, nothing happens.
    m_navigation->setCurrentRow(page);
}

bool MainWindow::startsWithSession() const {
    return m_dm && m_dm->Config.Iniciar;
}

// Any one reason is enough. With the autostart on and no developer mode, Ctrl key or end request,
// the result is false, and closeEvent sends the window to the tray; with the autostart off, an
// ordinary close ends the program.
bool MainWindow::CloseAllowed(bool developerMode, bool ctrlHeld, bool startsWithSession, bool ending) {
    return developerMode || ctrlHeld || !startsWithSession || ending;
}

bool MainWindow::closeAllowed(bool ctrlHeld) const {
    Application *app = Application::instance();
    // The window's own end request and the application's ending state both count, so an end that
    // began outside endProgram is let through too.
    return CloseAllowed(m_switches.Programacao, ctrlHeld, startsWithSession(),
                        m_endRequested || (app && app->isEnding()));
}

void MainWindow::minimiseToTray() {
    // A wish to see the errors belongs to one visit; once the window leaves the screen, the next
    // restore starts on the normal page.
    m_showErrorsOnRestore = false;
    if (m_tray->isInTray())
        hide();
    else
        showMinimized();
}

void MainWindow::restoreFromTray() {
    // Cleared before bringForward, because un-minimising can call showRestoredPage through
    // changeEvent while the window is still coming up.
    m_showErrorsOnRestore = false;
    bringForward();
    showRestoredPage();
}

// The one place that chooses the page after the window returns, whether from the tray, a notice or
// the task bar. Errors come first when they were asked for; during a run they give way to the
// run's own progress.
void MainWindow::showRestoredPage() {
    if (m_showErrorsOnRestore && !isRunning()) {
        selectPage(BackupPage);
        m_backupPage->showFirstErrorMessage();
        return;
    }
    selectPage(isRunning() ? BackupPage : DashboardPage);
}

void MainWindow::showErrors() {
    // After a restart the view is empty: it shows the newest run's messages from the history.
    if (!isRunning() && m_backupPage->messageView()->lineCount() == 0 && m_history &&
        m_history->databaseAvailable() && m_history->model()->rowCount() > 0) {
        // The last row is the newest run: with 12 records it is row 11. The conditions above keep
        // out an empty history, a database in use and a view that already has lines, which would
        // otherwise get the messages twice.
        const QString info = m_history->model()->infoText(m_history->model()->rowCount() - 1);
        m_backupPage->messageView()->appendLines(RecordedRunMessages(info.toStdString()));
    }
    // Set before bringForward: if the window was minimised, changeEvent calls showRestoredPage
    // during the restore, and without the flag it would go to the dashboard.
    m_showErrorsOnRestore = true;
    bringForward();
    showRestoredPage();
}

bool MainWindow::admitToRestorePage() {
    // While a restore is working the page opens without a password, so the user can always get
    // back to its progress.
    if (!m_dm || m_restorePage->isWorking()) return true;
    return PassesPasswordGate(m_dm->Config.SenhaProt, this);
}

bool MainWindow::isRunning() const {
    return m_controller->isRunning();
}

QString MainWindow::endRefusalText() const {
    // A run is named before a restore; an empty text means that nothing stands in the way of
    // ending. The callers show the text or use it only as a yes or no.
    if (isRunning()) return RunActiveOnCloseText();
    return m_restorePage ? m_restorePage->workActiveOnCloseText() : QString();
}

bool MainWindow::isBusy() const {
    return m_controller->isBusy();
}

bool MainWindow::updateScriptStarted() const {
    return m_updates->updateScriptStarted();
}

// The flags are set before close, since closeEvent asks closeAllowed and would otherwise send the
// window to the tray. A run or restore under way still refuses the close, so callers cannot take
// the end for granted.
void MainWindow::endProgram(int exitCode) {
    m_endRequested = true;
    m_exitCode = exitCode;
    if (Application *app = Application::instance()) app->setEnding();
    close();
}

void MainWindow::saveKeptValues() {
    TaggedValues::Save(this, QStringLiteral("Info"), ProgramIni());
}

void MainWindow::showEvent(QShowEvent *event) {
    BaseWindow::showEvent(event);
    // Show events come again at every return from the tray, but the start-up steps must happen
    // once.
    if (m_activated) return;
    m_activated = true;
    if (m_autoMinimise) m_minimiseTimer->start();
    // Deferred to the event loop, so the window is on screen before the dialogs of firstActivation
    // open over it.
    QTimer::singleShot(0, this, &MainWindow::firstActivation);
}

// Settles the customer's identity first, then fills the dashboard, and only then starts a run or
// the controller's schedule. The two local flags put off what the dialogs decided until the window
// is ready.
void MainWindow::firstActivation() {
    selectPage(DashboardPage);
    bool endAfterwards = false;
    bool runFirstBackup = false;
    if (m_dm) {
        std::string digits = DigitsOnly(m_dm->Config.Cnpj);
        if (!m_autoMinimise && !WhyBackupCannotRunYet(m_dm->Config, ActiveFolders(*m_dm)).empty()) {
            // A configuration that cannot run a backup yet: the first-run
            // assistant in place of the bare CPF/CNPJ question (which the
            // unattended starts keep). Cancelled before a valid CPF/CNPJ was
            // stored, the program ends as after a blank answer.
            const SetupAssistantOutcome outcome = RunSetupAssistant(*m_dm, this);
            m_controller->settingsChanged(); // the times the assistant stored
            // Judged by what is now stored and not by how the assistant was left: cancelling after
            // a valid number was saved keeps the program running.
            endAfterwards = !IsValidDocument(DigitsOnly(m_dm->Config.Cnpj));
            runFirstBackup = outcome.runFirstBackup;
        } else if (!IsValidDocument(digits) || m_switches.Config) {
            // Reached by unattended starts without a valid number, by attended ones whose
            // configuration can run but whose number is invalid, and by the Config switch, which
            // asks even when the number is valid. The digits already stored are offered as the
            // starting value.
            QString answer = AskCustomerDocument(QString::fromStdString(digits));
            if (answer.isEmpty()) {
                // The program ends, after the remaining steps of the activation.
                endAfterwards = true;
            } else {
                // Stored in its formatted form; readers that need bare digits pass it through
                // DigitsOnly. Posting and committing at once keeps the answer even if a later step
                // fails.
                m_dm->Config.Cnpj = FormatDocumentNumber(answer.toStdString());
                m_dm->PostConfig();
                m_dm->Commit();
            }
        }
    }
    // Comes after the questions, so the dashboard and the content watch see the configuration as
    // it was just stored.
    refreshDashboard();
    refreshContentPaths();
    if (m_autoMinimise && m_switches.Execute && m_dm) {
        // This start exists for one run: the method returns without calling started(), and the
        // program's end follows from the run.
        runUnattendedBackup();
        return;
    }
    if (m_switches.Programacao) selectPage(MyBackupsPage);
    // Released only now, after the dialogs, so that nothing which respects the busy flag begins
    // while they are open.
    m_controller->setBusy(false);
    emit firstActivationFinished();
    // Leaves before the first backup and the schedule, so a program that is about to end starts no
    // run.
    if (endAfterwards) return endProgram(0);
    // "Fazer o primeiro backup agora": the run button's path (a missed time
    // is then made up for, if at all, after it).
    if (runFirstBackup) startBackup();
    m_controller->started();
}

void MainWindow::runUnattendedBackup() {
    // One run of the stored configuration exactly as "Executar Backup (F9)"
    // runs it (its refusal in the dialog, the window's kept values); its
    // result code becomes the exit code once the run's closing steps are done.
    m_endAfterRun = true;
    QString refusal;
    const BackupController::Start start = m_controller->startRun(&refusal);
    // From here runFinished takes over; the lines below handle only a run that never began.
    if (start == BackupController::Start::Started) return;
    if (start == BackupController::Start::Refused) m_backupPage->setRunActive(false);
    // The message comes before endProgram, so the user can read it while the window still exists.
    // The exit code then tells the two cases apart: another run already active, or a run that was
    // refused.
    if (!refusal.isEmpty()) MessageError(refusal);
    // Another run is active: as the command line ends then.
    endProgram(refusal == QString::fromUtf8(RunAlreadyActiveText) ? reErros : reNaoExecutado);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Asks for the keyboard's present state, because a close event carries no modifiers. Holding
    // Ctrl while closing ends the program even with the autostart on.
    if (!closeAllowed(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier)) {
        event->ignore();
        minimiseToTray();
        return;
    }
    // The engine is never released under its running thread, nor a restore
    // cut in its middle.
    if (const QString refusal = endRefusalText(); !refusal.isEmpty()) {
        // Tested after the tray case, so an ordinary close during a run with the autostart on just
        // hides the window, and this message appears only when the program would really end.
        event->ignore();
        MessageInfo(refusal);
        return;
    }
    // Reached only when the close is final, so values are not saved for an attempt that was
    // refused.
    saveKeptValues();
    event->accept();
    // Also set here for a close that did not come through endProgram, where m_exitCode keeps the
    // value it had.
    m_endRequested = true;
    emit programEnded(m_exitCode);
}

QString MainWindow::RunActiveOnCloseText() {
    return QStringLiteral(
        "Há um backup em andamento.|Aguarde o seu término ou cancele-o antes de fechar o sistema.");
}

// The return value says only whether a run began. A refusal has already been shown to the user, so
// callers need not report it.
bool MainWindow::startBackup() {
    QString refusal;
    switch (m_controller->startRun(&refusal)) {
    case BackupController::Start::Started:
        return true;
    case BackupController::Start::Refused:
        showRunRefusal(refusal);
        return false;
    default: // a run is active, or the program ends for an update (its page says so)
        return false;
    }
}

void MainWindow::showRunRefusal(const QString &refusal) {
    // The page goes back to idle before the dialog, so it does not look like a run while the
    // message waits for an answer. An empty refusal resets the page without a dialog.
    m_backupPage->setRunActive(false);
    if (!refusal.isEmpty()) MessageError(refusal);
}

void MainWindow::runStarted() {
    // A notice about the previous run would be misleading once a new one is under way.
    NoticeWindow::hideNotice();
    m_backupPage->prepareForRun(ProgramIni().ReadBool("Config", "MostrarGuiaMens", false));
}

// Feeds two pages from one report: the bars on the backup page, the counts and the archive size on
// the dashboard.
void MainWindow::showRunProgress(const RunProgress &progress) {
    m_backupPage->showProgress(progress);
    m_dashboard->setContentCounts(QString::fromStdString(FormatInt(progress.files)),
                                  QString::fromStdString(FormatInt(progress.folders)),
                                  QString::fromStdString(FormatInt(progress.databases)));
    m_dashboard->setArchiveSizeText(QString::fromStdString(SizeText(progress.archiveSize)));
    // The date of the last backup moves only in the late steps: a report of step 5 leaves the old
    // date, step 6 replaces it. A run that stops earlier thus keeps the previous date on show.
    if (progress.step > 5) {
        // One reading of the clock serves as both the backup's time and the present, so the text
        // cannot fall on two sides of midnight.
        const TDateTime now = Now();
        m_dashboard->setLastBackupText(QString::fromStdString(BackupDateText(now, now)));
    }
}

void MainWindow::runFinished(const RunResult &result) {
    // The history record, ICOMPACTADO and IUBACKUP are written before this
    // signal; what is left is the window's part.
    if (m_history) m_history->setDatabaseAvailable(true);
    // The history was given its database back just above; refresh would otherwise mark its
    // messages stale. A run that did not complete leaves the grid as it is, but still goes through
    // the notice, hint and reset below.
    if (result.completed) {
        if (m_history) m_history->refresh();
        if (!result.reportFile.isEmpty()) m_backupPage->showReport(result.reportFile);
    }
    const TDateTime now = Now();
    const QString hint = QString::fromStdString(TrayHintAfterRun(result.errors, now, result.archiveSize));
    // A count of zero or less is a success, the same test the tray icon uses, so icon and notice
    // agree.
    if (result.errors <= 0)
        m_successNotice->show();
    else
        m_errorNotice->show();
    m_trayHint = hint;
    showTrayHint();
    m_backupPage->resetBars();
    // Saved before refreshDashboard, because keptOutcome reads the same ini file.
    saveKeptValues();
    refreshDashboard();
    m_backupPage->setRunActive(false);
    // Sent once the window is idle again, so a listener finds the start button and the dashboard
    // in their final state.
    emit backupFinished(result);
    // An update that waited for this run installs now, with no dialog in its
    // way (the run's error stays in its messages and its history).
    if (m_controller->updateInstallPending()) return;
    // Once everyone who waited for the run has heard of its end.
    QTimer::singleShot(0, this, [this, error = result.error, code = result.code] {
        if (!error.isEmpty()) MessageError(error);
        if (m_endAfterRun) endProgram(code); // the unattended run, once its dialog was seen
    });
}

// The single way to bring the dashboard in line with the stored configuration, used after the
// start, a run and the settings window. The free space follows a little later, as it is read in
// the background.
void MainWindow::refreshDashboard() {
    if (m_dm) {
        m_dashboard->setTimesText(QString::fromStdString(HorariosText(m_dm->Config)));
        m_dashboard->showSettings(m_dm->Config);
    }
    m_dashboard->showOutcome(keptOutcome());
    refreshDestinationSpace();
}

TBackupOutcome MainWindow::keptOutcome() const {
    // Combines what the ini file keeps with the error text now in the backup page, so the outcome
    // survives a restart.
    return KeptBackupOutcome(ProgramIni(), m_backupPage->errorsText().toStdString());
}

void MainWindow::refreshDestinationSpace() {
    if (!m_dm) return;
    // At most one reading is under way. Requests that arrive meanwhile are merged: three calls
    // during one reading set the same flag and cause a single further reading.
    if (m_spaceProbing) {
        m_spaceAgain = true;
        return;
    }
    m_spaceProbing = true;
    // Copied here so that the background work touches neither the window nor a configuration that
    // may be edited in the meantime.
    const bool local = m_dm->Config.LocalBackup;
    const std::string folder = m_dm->Config.LocalPasta;
    const std::int64_t lastArchive = m_dm->Config.ICompactado;
    // A reading that hangs never holds the window's closing.
    RunInBackground(
        this, QStringLiteral("DestinationSpace"),
        [local, folder] { return ProbeDestinationSpace(local, folder); },
        [this, lastArchive](std::optional<TDestinationSpace> space) {
            // Cleared first, because the repeat just below calls refreshDestinationSpace again,
            // which would otherwise see a reading under way and only set the flag.
            m_spaceProbing = false;
            // Asked again meanwhile (the settings may have changed): only the newer reading is shown.
            if (std::exchange(m_spaceAgain, false)) return refreshDestinationSpace();
            // After a failed reading the dashboard keeps its last text; the next tick of the timer
            // tries again.
            if (!space) return; // the reading failed: its error went to the handler
            const TDestinationSpaceLine line = DestinationSpaceLine(*space, lastArchive);
            m_dashboard->setDestinationSpace(QString::fromStdString(line.Text), line.Warning);
            emit destinationSpaceShown();
        });
}

void MainWindow::showOverdueWarning(const QString &warning) {
    m_dashboard->setOverdueWarning(warning);
    // The hint is rebuilt on every change, so an empty warning also takes its line out of the
    // tray's text.
    showTrayHint();
}

void MainWindow::showOverdueNotice(const QString &warning) {
    // Drawn anew each time, since the warning's words are part of the picture; the description
    // carries the same words as text.
    m_overdueNotice->picture = OverdueNoticePicture(warning);
    m_overdueNotice->description = warning;
    m_overdueNotice->show();
}

QString MainWindow::trayHint() const {
    const QString warning = m_controller->overdueWarning();
    // The warning goes on a first line of its own and the last run's hint stays below it.
    // m_trayHint is left untouched, so it stands alone again once the warning is gone.
    return warning.isEmpty() ? m_trayHint : warning + QLatin1Char('\n') + m_trayHint;
}

void MainWindow::showTrayHint() {
    m_tray->setHint(trayHint());
}

void MainWindow::settingsCheckTick() {
    // Skipped while the gate is closed; the old verdict stays on show until the next tick.
    if (!m_dm || m_controller->gate().Closed()) return;
    // The check reads the configuration record and the folder list in memory
    // only, and what the last look at the content found: the verdict of
    // "rozoruza-cli check".
    m_dashboard->setSettingsVerdict(QString::fromStdString(CheckSettings(
        m_dm->Config, m_missingContent->paths().Folders, m_missingContent->text().toStdString())));
}

void MainWindow::contentCheckTick() {
    // Only starts the look. Its result arrives through the checked signal, which runs
    // settingsCheckTick.
    if (m_dm && !m_controller->gate().Closed()) m_missingContent->check();
}

void MainWindow::refreshContentPaths() {
    // The lists change only through this window while it runs (the database is its own).
    if (m_dm && !isRunning()) m_missingContent->setPaths(LocalContentPaths(*m_dm));
}

// Holds the busy flag from before the password question until the method returns, so no other work
// of the window begins on a configuration that is being edited.
void MainWindow::openSettings() {
    // The flag must not be taken twice: a second call would clear it on leaving while the first
    // window is still open.
    if (isRunning() || isBusy() || !m_dm) return;
    m_controller->setBusy(true);
    // The busy flag is cleared in every case, also when the window raised.
    struct BusyClearer {
        BackupController *controller;
        // Runs on every way out, including the return after a wrong password and an exception from
        // the settings window.
        ~BusyClearer() { controller->setBusy(false); }
    } clearBusy{m_controller};
    if (!PassesPasswordGate(m_dm->Config.SenhaProt, this)) return;
    SettingsWindowHooks hooks;
    hooks.chooseFolder = [](const QString &startFolder, QWidget *parent) {
        return PickFolder(parent, startFolder);
    };
    hooks.editDatabase = [](TBancoRow &row, QWidget *parent) { return EditDatabase(row, parent); };
    EditSettings(*m_dm, this, hooks);
    // The autostart setting may have been changed in the window, so the system's entry is written
    // or removed to match. This and the refreshes below run however the window was left, as its
    // result is not looked at.
    RunAtStartupEntry("ROZoruza", ExecutablePath(), "/auto", startsWithSession() ? smSet : smDelete);
    refreshDashboard();
    refreshContentPaths();
    // Comes after the edit and while the flag is still held; the flag falls when the method
    // returns, so the controller has the new times first.
    m_controller->settingsChanged(); // the times and the warning's threshold may have changed
    m_pages->setFocus();
}

void MainWindow::showAbout() {
    AboutDialog about(m_dm ? QString::fromStdString(m_dm->Config.Cnpj) : QString(), this);
    about.exec();
}

void MainWindow::disableAutostart() {
    // Asked before anything is changed: the last step ends the program, and during a run or
    // restore that end would be refused with the autostart already switched off.
    if (const QString refusal = endRefusalText(); !refusal.isEmpty()) return MessageInfo(refusal);
    if (!m_dm || !PassesPasswordGate(m_dm->Config.SenhaProt, this)) return;
    RunAtStartupEntry("ROZoruza", ExecutablePath(), "/auto", smDelete);
    // The stored setting must follow the entry, because the next start writes the entry again from
    // Iniciar.
    m_dm->Config.Iniciar = false;
    m_dm->PostConfig();
    m_dm->Commit();
    endProgram(0);
}

void MainWindow::finishProgram() {
    // The menu disables the command in these states; this covers a change while the menu was open,
    // without a message. What can still refuse below is a restore under way.
    if (isBusy() || isRunning()) return;
    if (const QString refusal = endRefusalText(); !refusal.isEmpty()) return MessageInfo(refusal);
    // The password comes last, so nobody is asked for it only to be told that the program cannot
    // end.
    if (m_dm && !PassesPasswordGate(m_dm->Config.SenhaProt, this)) return;
    endProgram(0);
}

void MainWindow::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // Shift+Escape in developer mode asks for the end outright. Plain Escape acts like the
        // window's close button, so it may lead only to the tray.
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
    if (event->type() != QEvent::WindowStateChange) return;
    // Other state changes arrive here too; the old state is what tells a return from the minimised
    // state from those.
    const bool wasMinimised = static_cast<QWindowStateChangeEvent *>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized()) {
        m_showErrorsOnRestore = false;
        // The tray is created late in the constructor, so it can still be null when an early
        // change arrives. Hiding waits for the event loop, so that the window is not hidden in the
        // middle of its own state change.
        if (m_tray && m_tray->isInTray()) QTimer::singleShot(0, this, &QWidget::hide);
    } else if (wasMinimised) {
        // Restored by the window manager (the task bar) as from the tray.
        showRestoredPage();
    }
}

} // namespace rz
