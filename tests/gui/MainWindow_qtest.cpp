// The main window's shell and the start-up's reading of the command line.
#include "WhenModal.h"
#include "app/DashboardPage.h"
#include "app/DocumentPrompt.h"
#include "app/MainWindow.h"
#include "app/ProgramStart.h"
#include "app/TrayIcon.h"
#include "toolkit/AppSettings.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/UiHelpers.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace rz;
using rz::test::WhenModal;

namespace {

// Answers a series of modal dialogs, one step per dialog as each comes up.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget *)>;
    // Opening a modal dialog blocks the test function until the dialog closes, so the answers have
    // to come from a timer that fires inside the dialog's own event loop. Build the script before
    // the call that opens the first dialog. It then polls every 10 ms for as long as it lives.
    explicit ModalScript(QList<Step> steps) : m_steps(std::move(steps)) {
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
        m_timer.start(10);
    }
    // A step leaves the list just before it runs, so this turns true when the last step starts.
    // The tests ask only after the blocking call has returned.
    bool done() const { return m_steps.isEmpty(); }

private:
    void poll() {
        QWidget *dialog = QApplication::activeModalWidget();
        // A dialog that was already answered may still be up at the next tick, so it is skipped
        // until another one takes its place. Waiting for the dialog to be the active window keeps
        // key strokes from being sent before it can take them.
        if (!dialog || dialog == m_last || m_steps.isEmpty() || !dialog->isActiveWindow()) return;
        // Recorded before the step runs, because a step may close the dialog or let further timer
        // ticks in, and those must not spend the next step on the same dialog.
        m_last = dialog;
        m_steps.takeFirst()(dialog);
    }
    QList<Step> m_steps;
    // A QPointer goes null when its dialog is destroyed, so a later dialog that happens to get the
    // same address is still seen as new.
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// Returns a step that replaces whatever the prompt holds with the text and accepts it with Return.
// The text is captured by value since the step runs long after this function has returned. An
// empty text types nothing, which leaves the field blank.
ModalScript::Step Type(const QString &text) {
    return [text](QWidget *dialog) {
        auto *input = qobject_cast<InputDialog *>(dialog);
        // A dialog of another kind is rejected, so that the blocked call can go on and the test
        // fails in a comparison instead of hanging.
        if (!input) return static_cast<QDialog *>(dialog)->reject();
        input->field()->selectAll();
        QTest::keyClick(input->field(), Qt::Key_Backspace);
        QTest::keyClicks(input->field(), text);
        QTest::keyClick(input->field(), Qt::Key_Return);
    };
}

// Returns a step that appends the message's text to the list and closes the message with Return.
// The list is held by pointer and must outlive the script.
ModalScript::Step Acknowledge(QStringList *texts) {
    return [texts](QWidget *dialog) {
        auto *message = qobject_cast<MessageDialog *>(dialog);
        if (!message) return static_cast<QDialog *>(dialog)->reject();
        *texts << message->messageLabel()->text();
        QTest::keyClick(message, Qt::Key_Return);
    };
}

} // namespace

// Each private slot is a test, run in the order declared. A slot ending in _data supplies the rows
// for the slot of the same name, while initTestCase and cleanup are called by Qt Test itself. The
// temporary folder is a member so that it exists for all the tests and is deleted with the object.
class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

private slots:
    // Runs once, before the first test, so the resources and the program folder are in place
    // before any window is built.
    void initTestCase() {
        LoadResources();
        SetProgramFolder(m_folder.path().toStdString());
    }

    void startupFollowsTheCommandLine_data() {
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("plan"); // uninstall, single, splash, on top, minimise, run once
        QTest::newRow("no parameters") << QStringList{} << "011100";
        QTest::newRow("/auto") << QStringList{"/auto"} << "010110" /* no splash, minimised */;
        QTest::newRow("/AUTO") << QStringList{"/AUTO"} << "010110";
        QTest::newRow("xyz-auto") << QStringList{"xyz-auto"} << "010110";
        // Against "/auto" only the fifth digit differs: the longer word still drops the splash but
        // does not minimise. The two effects therefore must not hang on one and the same match.
        QTest::newRow("/automatic") << QStringList{"/automatic"} << "010100";
        // Minimises as "/auto" does, but keeps the splash and adds the run-once flag.
        QTest::newRow("-execute") << QStringList{"-execute"} << "011111";
        // Clears the single-instance digit alone, compared with the plan for no parameters.
        QTest::newRow("developer") << QStringList{"-p"} << "001100";
        // Clears only the fourth digit: the splash is shown, but not on top.
        QTest::newRow("debug") << QStringList{"/d"} << "011000";
        QTest::newRow("uninstall") << QStringList{"uninstall"} << "111100";
        QTest::newRow("/u") << QStringList{"/U"} << "111100";
    }
    void startupFollowsTheCommandLine() {
        QFETCH(QStringList, params);
        QFETCH(QString, plan);
        std::vector<std::string> list;
        for (const QString &p : params)
            list.push_back(p.toStdString());
        SetProgramParams(list);
        StartupPlan p = PlanStartup();
        // Reset before the comparison, because a failing QCOMPARE returns from the function at
        // once and would leave this row's parameters set for later tests.
        SetProgramParams({});
        QString got;
        for (bool flag :
             {p.uninstall, p.singleInstance, p.showSplash, p.splashOnTop, p.minimiseAtStart, p.runOnceAndEnd})
            got += flag ? '1' : '0';
        QCOMPARE(got, plan);
    }

    // The first row is the one case in which closing is refused. Every other row changes exactly
    // one of its inputs, and that single change is enough to let the window close.
    void closeRules_data() {
        QTest::addColumn<bool>("developer");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("startsWithSession");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<bool>("closes");
        QTest::newRow("starts with the session: to the tray") << false << false << true << false << false;
        QTest::newRow("Ctrl held") << false << true << true << false << true;
        QTest::newRow("not started with the session") << false << false << false << false << true;
        QTest::newRow("developer mode") << true << false << true << false << true;
        QTest::newRow("program ending") << false << false << true << true << true;
    }
    // The rule is called on the class with plain values, so no window, keyboard state or
    // configuration is needed.
    void closeRules() {
        QFETCH(bool, developer);
        QFETCH(bool, ctrl);
        QFETCH(bool, startsWithSession);
        QFETCH(bool, ending);
        QFETCH(bool, closes);
        QCOMPARE(MainWindow::CloseAllowed(developer, ctrl, startsWithSession, ending), closes);
    }

    // Runs after every test and every data row, also after a failed one, so a fixed clock or an
    // open settings file does not reach the next.
    void cleanup() {
        SetClockForTesting({});
        ReleaseProgramIni();
    }

    void captionSizeAndPages() {
        MainWindow window(nullptr, TInfoParametros{});
        QCOMPARE(window.windowTitle(), QString("RO-Zoruza"));
        QCOMPARE(window.size(), QSize(895, 537));
        // Its designed size, fixed: the window can be neither resized nor maximised.
        QCOMPARE(window.minimumSize(), QSize(895, 537));
        // Equal minimum and maximum sizes are what pin the window; the missing maximise button
        // alone would not stop its edges from being dragged.
        QCOMPARE(window.maximumSize(), QSize(895, 537));
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QCOMPARE(window.trayIcon()->trayIcon()->toolTip(), QString("RO-Zoruza"));
        // The widgets are looked up by object name here and in other tests, so renaming one in the
        // window breaks these lookups.
        auto *navigation = window.findChild<QListWidget *>("lbMenu");
        QVERIFY(navigation);
        QStringList items, spoken;
        for (int i = 0; i < navigation->count(); ++i) {
            items << navigation->item(i)->text();
            spoken << navigation->item(i)->data(Qt::AccessibleTextRole).toString();
        }
        QCOMPARE(items, (QStringList{" Dashboard", " Backup", " Relatórios", " Meus backups", " Restaurar",
                                     " Atualizações"}));
        // A screen reader says the captions without the space before them.
        QCOMPARE(spoken, (QStringList{"Dashboard", "Backup", "Relatórios", "Meus backups", "Restaurar",
                                      "Atualizações"}));
        // Rows count from 0, so 3 is " Meus backups". Selecting it in the list must be enough to
        // switch the stacked pages.
        navigation->setCurrentRow(3);
        QCOMPARE(window.findChild<QStackedWidget *>("pgPrincipal")->currentWidget()->objectName(),
                 QString("tsMeusBackups"));
        // Picture buttons carry names for assistive technologies.
        for (QToolButton *button : window.findChildren<QToolButton *>())
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QCOMPARE(window.findChild<QToolButton *>("imgConfig")->accessibleName(), QString("Configurações"));
        QCOMPARE(window.findChild<QToolButton *>("imgLogo")->accessibleName(), QString("Sobre o sistema..."));
    }

    // The developer switch changes the page the window opens on, from the dashboard to the user's
    // backups.
    void firstActivationClearsTheBusyFlag_data() {
        QTest::addColumn<bool>("developer");
        QTest::addColumn<int>("page");
        QTest::newRow("normal") << false << int(MainWindow::DashboardPage);
        QTest::newRow("developer mode") << true << int(MainWindow::MyBackupsPage);
    }
    void firstActivationClearsTheBusyFlag() {
        QFETCH(bool, developer);
        QFETCH(int, page);
        TInfoParametros switches;
        switches.Programacao = developer;
        MainWindow window(nullptr, switches);
        // The spy has to be connected before the window is shown, or it could miss the signal.
        QSignalSpy finished(&window, &MainWindow::firstActivationFinished);
        QVERIFY(window.isBusy());
        window.show();
        // Runs the event loop until the signal arrives or the time limit passes, so the activation
        // work may finish after show() has returned.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!window.isBusy());
        QCOMPARE(int(window.currentPage()), page);
        // Showing the window a second time must not repeat the first activation. The short wait
        // gives a wrongly queued second signal time to arrive before the count is read again.
        window.hide();
        window.show();
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1); // once per process
    }

    // Without a system tray the program is a normal window program.
    void withoutATrayMinimisingKeepsTheWindow() {
        // A precondition of the test: on a platform that offers a system tray it fails here.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.minimiseToTray();
        QTRY_VERIFY(window.isMinimized());
        // Qt counts a minimised window as visible but a hidden one as not, so this tells the two
        // apart. A window hidden without a tray would leave the user no way back to it.
        QVERIFY(window.isVisible());
        window.restoreFromTray();
        QTRY_VERIFY(!window.isMinimized());
    }

    // Nothing here asks for minimising: the switch given to the constructor must do it once the
    // window is shown.
    void autoSwitchMinimisesAtStart() {
        TInfoParametros switches;
        switches.Auto = true;
        MainWindow window(nullptr, switches);
        window.show();
        QTRY_VERIFY(window.isMinimized());
    }

    void bringForwardRestoresAndShowsTheDashboard() {
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        // Leaves the dashboard first, so that the page comparison below proves a change.
        window.selectPage(MainWindow::UpdatesPage);
        window.hide();
        emit window.trayIcon()->clicked(); // hidden: comes back
        QVERIFY(window.isVisible());
        QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        window.hide();
        window.restoreFromTray(); // as the second start's request does
        QVERIFY(window.isVisible());
    }

    // Restored by the window manager (the task bar) from minimised, the
    // window shows the dashboard when no run is active, as from the tray.
    void aWindowRestoredFromTheTaskBarShowsTheDashboard() {
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Two rounds on one window show that the return to the dashboard happens at every restore,
        // not just the first.
        for (MainWindow::Page page : {MainWindow::UpdatesPage, MainWindow::ReportsPage}) {
            window.selectPage(page);
            window.showMinimized();
            QTRY_VERIFY(window.isMinimized());
            // Selected again while minimised, so that the dashboard seen afterwards can only come
            // from the restore and not from the minimising.
            window.selectPage(page); // what the user left open before minimising
            window.showNormal();
            QTRY_VERIFY(!window.isMinimized());
            QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        }
    }

    // The last backup as the dashboard, the tray and the tray menu show it
    // when the program starts: nothing before the first backup, then the
    // outcome of the last run, kept across restarts.
    void theKeptOutcomeAtStart_data() {
        // The text in the first column is never parsed: any non-empty value makes the test store
        // the same fixed moment, 09:15 on the day the test clock shows.
        QTest::addColumn<QString>("lastBackup"); // ProgramIni "Config"/"UltimoBackup"; empty: none
        QTest::addColumn<QString>("errors");     // "Config"/"Erros"
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("band");
        QTest::addColumn<bool>("showErrorsButton");
        QTest::addColumn<bool>("trayCycles");
        QTest::addColumn<QString>("trayHint");
        QTest::addColumn<QString>("menuLine");
        QTest::newRow("fresh installation") << ""
                                            << ""
                                            << "imgNenhum"
                                            << "" << false << false << "RO-Zoruza"
                                            << "Último backup: Nenhum backup realizado!";
        // With the clock at 14:05 on 15 December 2026 and the backup at 09:15 that day, the moment
        // reads "Hoje, às 09:15". The test stores no size, and the line shows 0 B.
        QTest::newRow("last run without errors")
            << "today 09:15"
            << "0"
            << "imgSucesso"
            << "  Backup realizado com sucesso!" << false << false << "RO-Zoruza"
            << "Último backup: Hoje, às 09:15 (0 B)";
        // A count of 2 selects the error picture, shows the button and sets the tray icon cycling.
        // The tray hint and the menu line then carry the same sentence.
        QTest::newRow("last run with errors") << "today 09:15"
                                              << "2"
                                              << "imgErro"
                                              << "  Ocorreram erros no backup. Por favor, verifique!" << true
                                              << true << "Erro no backup executado em Hoje, às 09:15"
                                              << "Erro no backup executado em Hoje, às 09:15";
    }
    void theKeptOutcomeAtStart() {
        QFETCH(QString, lastBackup);
        QFETCH(QString, errors);
        QFETCH(QString, picture);
        QFETCH(QString, band);
        QFETCH(bool, showErrorsButton);
        QFETCH(bool, trayCycles);
        QFETCH(QString, trayHint);
        QFETCH(QString, menuLine);
        // Removes what an earlier row or test stored, which the fresh installation row depends on.
        ProgramIni().EraseSection("Config");
        // Fixed before the window is built, since the word "Hoje" depends on the current day.
        SetClockForTesting([] { return FromLocal({2026, 12, 15, 14, 5, 0}); });
        if (!lastBackup.isEmpty()) {
            ProgramIni().WriteDateTime("Config", "UltimoBackup", FromLocal({2026, 12, 15, 9, 15, 0}));
            ProgramIni().WriteString("Config", "Erros", errors.toStdString());
        }
        // Built only after the settings are written, because the test is about what a starting
        // program reads from them.
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DashboardPage *dashboard = window.dashboard();
        QCOMPARE(dashboard->outcomePicture()->objectName(), picture);
        QVERIFY(dashboard->outcomePicture()->isVisible());
        // Counts all three pictures, so one left showing beside the right one is caught.
        // isVisible() is true only if the parents are shown too, hence the wait for the window
        // above.
        int picturesShown = 0;
        for (const char *name : {"imgNenhum", "imgSucesso", "imgErro"})
            picturesShown += dashboard->findChild<QLabel *>(name)->isVisible() ? 1 : 0;
        QCOMPARE(picturesShown, 1);
        QCOMPARE(dashboard->bandText(), band);
        // The band's panel must disappear along with its text, not stay as an empty strip.
        QCOMPARE(dashboard->findChild<QWidget *>("pnStatus")->isVisible(), !band.isEmpty());
        QCOMPARE(dashboard->showErrorsButton()->isVisible(), showErrorsButton);
        QCOMPARE(dashboard->showErrorsButton()->text(), QStringLiteral("Ver erros"));
        QCOMPARE(window.trayIcon()->isCycling(), trayCycles);
        QCOMPARE(window.trayIcon()->trayIcon()->toolTip(), trayHint);
        // Emitted by hand to stand for opening the menu, which is when the last backup's line must
        // be up to date.
        emit window.systemMenu()->aboutToShow();
        QCOMPARE(window.lastBackupAction()->text(), menuLine);
    }

    // The settings verdict's line: two spaces each side; the all-right text
    // light grey, regular, on the band; any other text white and bold on red.
    void theSettingsVerdictsLook_data() {
        // The page is given only the text, so the look has to be chosen from it. The text shown
        // while checking must not look like a problem either.
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("problem");
        QTest::newRow("all right") << "Todas as configurações estão corretas!" << false;
        QTest::newRow("before the first check") << "Verificando as configurações..." << false;
        QTest::newRow("a problem") << "CPF/CNPJ informado é inválido!" << true;
        QTest::newRow("a moved folder") << "Pasta não encontrada: /srv/fiscal/" << true;
    }
    void theSettingsVerdictsLook() {
        QFETCH(QString, verdict);
        QFETCH(bool, problem);
        DashboardPage page;
        // Starting from the problem look makes the calm rows prove that bold, red and the filled
        // background are taken back.
        page.setSettingsVerdict(QStringLiteral("CPF/CNPJ informado é inválido!")); // from another look
        page.setSettingsVerdict(verdict);
        QLabel *label = page.verdictLabel();
        QCOMPARE(label->text(), QStringLiteral("  ") + verdict + QStringLiteral("  "));
        // The accessible name leaves out the padding spaces, so a screen reader gets the bare
        // verdict.
        QCOMPARE(label->accessibleName(), verdict);
        QCOMPARE(page.settingsVerdict(), verdict);
        QCOMPARE(label->autoFillBackground(), problem);
        QCOMPARE(label->font().bold(), problem);
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 problem ? QColor(Qt::white) : QColor(0xF0, 0xF0, 0xF0));
        // Checked for problems only: without autoFillBackground the label does not paint its own
        // background, so that colour has no effect.
        if (problem) QCOMPARE(label->palette().color(QPalette::Window), QColor(255, 70, 70));
    }

    // The tray's menu: the last backup, "Fazer backup agora" and "Abrir" above
    // the program's commands; "Abrir" brings the window back on the dashboard.
    void theTrayMenusItems() {
        ProgramIni().EraseSection("Config"); // no backup yet
        MainWindow window(nullptr, TInfoParametros{});
        QStringList texts;
        for (QAction *action : window.systemMenu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        emit window.systemMenu()->aboutToShow();
        // The first text was collected before aboutToShow, so it is read again now that the signal
        // has brought the line up to date. The other items are compared as they stood before it.
        texts[0] = window.systemMenu()->actions().first()->text();
        QCOMPARE(texts, (QStringList{"Último backup: Nenhum backup realizado!", "Fazer backup agora", "Abrir",
                                     "-", "Procurar atualizações", "Desativar o carregamento automático", "-",
                                     "Finalizar o sistema"}));
        QVERIFY(!window.lastBackupAction()->isEnabled()); // a line to read, not a command
        QVERIFY(!window.runNowAction()->isEnabled());     // no configuration to run
        // Compares pointers: the tray must use this very menu, so that its aboutToShow and actions
        // are the ones tested here.
        QCOMPARE(window.trayIcon()->trayIcon()->contextMenu(), window.systemMenu());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectPage(MainWindow::UpdatesPage);
        window.hide();
        window.openAction()->trigger();
        QVERIFY(window.isVisible());
        QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        // A left click still toggles the window.
        emit window.trayIcon()->clicked();
        // Either outcome counts as put away, since without a system tray the window may be
        // minimised and still be reported as visible.
        QVERIFY(!window.isVisible() || window.isMinimized());
        emit window.trayIcon()->clicked();
        // Both conditions are needed, because isVisible() alone would also hold for a window left
        // minimised.
        QVERIFY(window.isVisible() && !window.isMinimized());
    }

    void documentPromptAsksUntilValid() {
        QStringList errors;
        QStringList shownAgain;
        // Three dialogs are expected in this order: the prompt, the error message, the prompt
        // again. Eleven zeros satisfy the CPF check digit arithmetic, as a sum of 0 gives the
        // digits 0 and 0, yet the answer must be refused.
        ModalScript script({Type("00000000000"), Acknowledge(&errors), [&shownAgain](QWidget *dialog) {
                                // Asked again, filled in with the refused answer.
                                shownAgain << static_cast<InputDialog *>(dialog)->field()->text();
                                // Reuses the ordinary typing step by calling it at once on this
                                // dialog, after its prefilled text has been noted.
                                Type("52998224725")(dialog);
                            }});
        // Returns only when the whole exchange is over. The accepted number ends in 25: the
        // weighted sums 295 and 347 leave 9 and 6 on division by 11, which give the check digits 2
        // and 5.
        QCOMPARE(AskCustomerDocument(""), QString("52998224725"));
        QVERIFY(script.done());
        QCOMPARE(errors, QStringList{"ATENÇÃO!\nCPF/CNPJ inválido!"});
        QCOMPARE(shownAgain, QStringList{"00000000000"});
    }

    // Clearing a prefilled document and pressing Return must end the prompt with an empty result
    // and no error message. The script has a single step, so a second dialog would find no answer
    // and block the call.
    void blankDocumentAnswerEnds() {
        ModalScript script({Type("")});
        QCOMPARE(AskCustomerDocument("11222333000181"), QString());
        QVERIFY(script.done());
    }

    void promptTextsAndMask() {
        QString caption, message;
        // The strings are captured by reference and filled while the dialog is open, then compared
        // after the call below has returned.
        WhenModal([&caption, &message](QWidget *dialog) {
            caption = dialog->windowTitle();
            message = dialog->findChild<QLabel *>("lbMensagem")->text();
            // Return without typing accepts the prefilled document, and the result must be its 14
            // digits without any punctuation.
            QTest::keyClick(static_cast<InputDialog *>(dialog)->field(), Qt::Key_Return);
        });
        QCOMPARE(AskCustomerDocument("11222333000181"), QString("11222333000181"));
        QCOMPARE(caption, QString("RO-Zoruza"));
        QCOMPARE(message, QString("Para continuar, você precisa informar seu CPF ou CNPJ da sua empresa:"));
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the slots. The moc file is
// included below it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(MainWindowTest)
#include "MainWindow_qtest.moc"
