// The main window's shell and the start-up's reading of the command line.
#include "WhenModal.h"
#include "app/DocumentPrompt.h"
#include "app/MainWindow.h"
#include "app/ProgramStart.h"
#include "app/TrayIcon.h"
#include "toolkit/AppSettings.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/UiHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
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
    // The script has to exist before the call that opens the dialogs. That call blocks in the
    // dialog's own event loop, and the timer, firing there every 10 ms, is what gets the steps
    // run.
    explicit ModalScript(QList<Step> steps) : m_steps(std::move(steps)) {
        // This form of connect takes any member function, so poll needs neither a slot declaration
        // nor Q_OBJECT in the class.
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
        m_timer.start(10);
    }
    // Turns true when the last step is taken off the list, just before that step runs. Check it
    // after the blocking call has returned, to learn that each expected dialog came up.
    bool done() const { return m_steps.isEmpty(); }

private:
    void poll() {
        QWidget *dialog = QApplication::activeModalWidget();
        // A dialog already answered may still be the active modal one at the next tick, so it is
        // skipped. One that is not yet the active window is left for a later tick, because the
        // steps send it keystrokes.
        if (!dialog || dialog == m_last || m_steps.isEmpty() || !dialog->isActiveWindow()) return;
        // The dialog is noted and its step removed before the step runs, so a poll reached from
        // inside the step cannot answer the same dialog twice.
        m_last = dialog;
        m_steps.takeFirst()(dialog);
    }
    QList<Step> m_steps;
    // Becomes null when the dialog is destroyed, so a later dialog created at the same address
    // still counts as new.
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

ModalScript::Step Type(const QString &text) {
    return [text](QWidget *dialog) {
        auto *input = qobject_cast<InputDialog *>(dialog);
        // A dialog of another kind is rejected, so that the blocked call can go on instead of
        // waiting for input.
        if (!input) return static_cast<QDialog *>(dialog)->reject();
        // The prompt can open with text in it. Selecting all and pressing Backspace empties the
        // field first, and with an empty text this alone makes the answer blank.
        input->field()->selectAll();
        QTest::keyClick(input->field(), Qt::Key_Backspace);
        QTest::keyClicks(input->field(), text);
        QTest::keyClick(input->field(), Qt::Key_Return);
    };
}

// The list is written through the pointer while the script runs, so it must outlive the script.
ModalScript::Step Acknowledge(QStringList *texts) {
    return [texts](QWidget *dialog) {
        auto *message = qobject_cast<MessageDialog *>(dialog);
        if (!message) return static_cast<QDialog *>(dialog)->reject();
        *texts << message->messageLabel()->text();
        QTest::keyClick(message, Qt::Key_Return);
    };
}

} // namespace

// The windows in these tests get a null Tdm, so only the shell is exercised. Each test builds its
// own window; the loaded resources and the temporary program folder are shared by all of them.
class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

private slots:
    void initTestCase() {
        LoadResources();
        SetProgramFolder(m_folder.path().toStdString());
    }

    void startupFollowsTheCommandLine_data() {
        QTest::addColumn<QStringList>("params");
        // One character per flag, in the order named here: "010110" means single instance, splash
        // on top and minimised, with the other three off.
        QTest::addColumn<QString>("plan"); // uninstall, single, splash, on top, minimise, run once
        QTest::newRow("no parameters") << QStringList{} << "011100";
        QTest::newRow("/auto") << QStringList{"/auto"} << "010110" /* no splash, minimised */;
        QTest::newRow("/AUTO") << QStringList{"/AUTO"} << "010110";
        QTest::newRow("xyz-auto") << QStringList{"xyz-auto"} << "010110";
        // Further letters after "auto" still suppress the splash but no longer minimise: 010100
        // against 010110 for /auto.
        QTest::newRow("/automatic") << QStringList{"/automatic"} << "010100";
        QTest::newRow("-execute") << QStringList{"-execute"} << "011111";
        // Differs from the row without parameters only in the second flag: 001100 against 011100,
        // so the single-instance rule is off.
        QTest::newRow("developer") << QStringList{"-p"} << "001100";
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
        // The parameters are global. They are cleared before the comparison because a failing
        // QCOMPARE returns at once and would leave them to the next row.
        SetProgramParams({});
        QString got;
        // The order must match the characters of the plan column.
        for (bool flag :
             {p.uninstall, p.singleInstance, p.showSplash, p.splashOnTop, p.minimiseAtStart, p.runOnceAndEnd})
            got += flag ? '1' : '0';
        QCOMPARE(got, plan);
    }

    // Only the first row keeps the window from closing. Each other row changes a single input of
    // it, which shows that this input alone is enough to let the window close.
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
    void closeRules() {
        QFETCH(bool, developer);
        QFETCH(bool, ctrl);
        QFETCH(bool, startsWithSession);
        QFETCH(bool, ending);
        QFETCH(bool, closes);
        QCOMPARE(MainWindow::CloseAllowed(developer, ctrl, startsWithSession, ending), closes);
    }

    void captionSizeAndPages() {
        MainWindow window(nullptr, TInfoParametros{});
        QCOMPARE(window.windowTitle(), QString("RO-Zoruza"));
        QCOMPARE(window.size(), QSize(895, 537));
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QCOMPARE(window.trayIcon()->trayIcon()->toolTip(), QString("RO-Zoruza"));
        auto *navigation = window.findChild<QListWidget *>("lbMenu");
        QVERIFY(navigation);
        QStringList items, spoken;
        for (int i = 0; i < navigation->count(); ++i) {
            // The item text starts with a space, so the spoken caption is kept apart under the
            // accessible text role.
            items << navigation->item(i)->text();
            spoken << navigation->item(i)->data(Qt::AccessibleTextRole).toString();
        }
        QCOMPARE(items,
                 (QStringList{" Dashboard", " Backup", " Relatórios", " Meus backups", " Atualizações"}));
        // A screen reader says the captions without the space before them.
        QCOMPARE(spoken, (QStringList{"Dashboard", "Backup", "Relatórios", "Meus backups", "Atualizações"}));
        // Rows count from 0, so 3 is " Meus backups"; selecting it must also switch the page
        // stack.
        navigation->setCurrentRow(3);
        QCOMPARE(window.findChild<QStackedWidget *>("pgPrincipal")->currentWidget()->objectName(),
                 QString("tsMeusBackups"));
        // Picture buttons carry names for assistive technologies.
        for (QToolButton *button : window.findChildren<QToolButton *>())
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QCOMPARE(window.findChild<QToolButton *>("imgConfig")->accessibleName(), QString("Configurações"));
        QCOMPARE(window.findChild<QToolButton *>("imgLogo")->accessibleName(), QString("Sobre o sistema..."));
    }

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
        // The spy is attached before show(), so the signal cannot be missed. The window is busy
        // from its construction until this first activation has finished.
        QSignalSpy finished(&window, &MainWindow::firstActivationFinished);
        QVERIFY(window.isBusy());
        window.show();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!window.isBusy());
        QCOMPARE(int(window.currentPage()), page);
        window.hide();
        window.show();
        // Gives a wrongly repeated signal time to arrive before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1); // once per process
    }

    // Without a system tray the program is a normal window program.
    void withoutATrayMinimisingKeepsTheWindow() {
        // A precondition of the test: on a desktop with a tray it fails here.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.minimiseToTray();
        QTRY_VERIFY(window.isMinimized());
        QVERIFY(window.isVisible());
        window.restoreFromTray();
        QTRY_VERIFY(!window.isMinimized());
    }

    void autoSwitchMinimisesAtStart() {
        TInfoParametros switches;
        // Set directly in the switches, without passing through PlanStartup.
        switches.Auto = true;
        MainWindow window(nullptr, switches);
        window.show();
        QTRY_VERIFY(window.isMinimized());
    }

    void bringForwardRestoresAndShowsTheDashboard() {
        MainWindow window(nullptr, TInfoParametros{});
        window.show();
        // Leaves the Dashboard first, so that finding it again afterwards proves the click
        // selected it.
        window.selectPage(MainWindow::UpdatesPage);
        window.hide();
        emit window.trayIcon()->clicked(); // hidden: comes back
        QVERIFY(window.isVisible());
        QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        window.hide();
        window.restoreFromTray(); // as the second start's request does
        QVERIFY(window.isVisible());
    }

    void documentPromptAsksUntilValid() {
        QStringList errors;
        QStringList shownAgain;
        // Three dialogs are expected in this order: the prompt, the error message and the prompt
        // again. Eleven zeros have matching CPF check digits, so the arithmetic alone would not
        // refuse them.
        ModalScript script({Type("00000000000"), Acknowledge(&errors), [&shownAgain](QWidget *dialog) {
                                // Asked again, filled in with the refused answer.
                                shownAgain << static_cast<InputDialog *>(dialog)->field()->text();
                                // Type only builds a step; the second pair of brackets runs it at
                                // once on this dialog.
                                Type("52998224725")(dialog);
                            }});
        QCOMPARE(AskCustomerDocument(""), QString("52998224725"));
        QVERIFY(script.done());
        QCOMPARE(errors, QStringList{"ATENÇÃO!\nCPF/CNPJ inválido!"});
        QCOMPARE(shownAgain, QStringList{"00000000000"});
    }

    void blankDocumentAnswerEnds() {
        // A single step is enough because a blank answer ends the prompt without an error message.
        // The valid number passed in shows that the empty result is not just the starting text.
        ModalScript script({Type("")});
        QCOMPARE(AskCustomerDocument("11222333000181"), QString());
        QVERIFY(script.done());
    }

    void promptTextsAndMask() {
        QString caption, message;
        // Must be set up before the blocking call. The texts are copied out here because they are
        // compared only after the prompt has closed. Return on the untouched field hands back the
        // starting number.
        WhenModal([&caption, &message](QWidget *dialog) {
            caption = dialog->windowTitle();
            message = dialog->findChild<QLabel *>("lbMensagem")->text();
            QTest::keyClick(static_cast<InputDialog *>(dialog)->field(), Qt::Key_Return);
        });
        QCOMPARE(AskCustomerDocument("11222333000181"), QString("11222333000181"));
        QCOMPARE(caption, QString("RO-Zoruza"));
        QCOMPARE(message, QString("Para continuar, você precisa informar seu CPF ou CNPJ da sua empresa:"));
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindow_qtest.moc"
