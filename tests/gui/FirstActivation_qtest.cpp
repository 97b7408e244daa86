// The main window's first activation over a real configuration database:
// a configuration that cannot run a backup yet gets the first-run assistant
// (and its first backup runs as the run button runs one), one that can run
// gets nothing, and the unattended starts keep the bare CPF/CNPJ question.
#include "RunConfiguration.h"
#include "app/BackupRunner.h"
#include "app/DocumentPrompt.h"
#include "app/MainWindow.h"
#include "app/NoticeWindow.h"
#include "assistant/CustomerStep.h"
#include "assistant/SetupAssistant.h"
#include "assistant/SummaryStep.h"
#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "support/TestClock.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

using namespace rz;

namespace {

// Every modal dialog that comes up during a first activation, by kind, each
// handed to the answer given for its kind.
class ModalWatch : public QObject {
public:
    std::function<void(SetupAssistant *)> onAssistant;
    std::function<void(InputDialog *)> onQuestion;
    QStringList seen; // "assistant", "question", or the other dialog's class

    ModalWatch() {
        connect(&m_timer, &QTimer::timeout, this, &ModalWatch::poll);
        m_timer.start(10);
    }

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_last || !modal->isVisible()) return;
        m_last = modal;
        if (auto *assistant = qobject_cast<SetupAssistant *>(modal)) {
            seen << QStringLiteral("assistant");
            if (onAssistant) return onAssistant(assistant);
        } else if (auto *question = qobject_cast<InputDialog *>(modal)) {
            seen << QStringLiteral("question");
            if (onQuestion) return onQuestion(question);
        } else {
            seen << QString::fromLatin1(modal->metaObject()->className());
        }
        static_cast<QDialog *>(modal)->reject();
    }
    QPointer<QWidget> m_last;
    QTimer m_timer;
};

// Closes the message dialogs that come up over the assistant (a refused
// step), keeping their texts; a timer of its own, since the watch above is
// busy inside the assistant meanwhile.
class MessageCloser : public QObject {
public:
    QStringList texts;
    MessageCloser() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *message = qobject_cast<MessageDialog *>(QApplication::activeModalWidget());
            if (!message || !message->isVisible()) return;
            texts << message->messageLabel()->text();
            message->reject();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

} // namespace

class FirstActivationTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<Tdm> m_dm;
    QString m_path;
    // The clock at noon of the test's date: no scheduled time comes.
    std::unique_ptr<test::TRunningClock> m_clock;

    void store(const std::function<void(TConfigRow &)> &change) {
        change(m_dm->Config);
        m_dm->PostConfig();
        m_dm->Commit();
    }

private slots:
    void initTestCase() { test::PrepareWindowTestProcess(); }

    // A program folder whose configuration copies "dados/" to "copias/".
    void init() {
        m_clock = std::make_unique<test::TRunningClock>(test::TodayAt(12, 0));
        m_path = test::UseNewTestFolder(m_folder);
        m_dm = test::MakeRunConfiguration(m_path.toStdString(), 1);
        QVERIFY(m_dm);
    }

    void cleanup() {
        NoticeWindow::release();
        m_dm.reset();
        ReleaseProgramIni();
        ::unsetenv("ROZORUZA_STAGINGFOLDER");
        SetProgramFolder("");
        m_folder.reset();
        m_clock.reset();
    }

    // "Cancelar" keeps the program only when a valid CPF/CNPJ is stored: without
    // one it ends, as after a blank answer to the question.
    void aConfigurationThatCannotRunOpensTheAssistant_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("ends");
        QTest::newRow("a new installation") << "no customer" << true;
        QTest::newRow("no kind of backup") << "no backup type" << false;
        QTest::newRow("the local folder inside a folder of the backup") << "local folder inside" << false;
    }
    void aConfigurationThatCannotRunOpensTheAssistant() {
        QFETCH(QString, problem);
        QFETCH(bool, ends);
        store([&](TConfigRow &c) {
            if (problem == QLatin1String("no customer")) c.Cnpj = c.Nome = c.BackNome = "";
            if (problem == QLatin1String("no backup type")) c.LocalBackup = false;
            if (problem == QLatin1String("local folder inside"))
                c.LocalPasta = (m_path + QStringLiteral("dados/copias/")).toStdString();
        });
        QVERIFY(!WhyBackupCannotRunYet(m_dm->Config, ActiveFolders(*m_dm)).empty());
        const std::vector<std::pair<std::string, std::string>> before = ConfigDisplay(m_dm->Config);
        MainWindow window(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        QSignalSpy ended(&window, &MainWindow::programEnded);
        ModalWatch watch;
        watch.onAssistant = [](SetupAssistant *assistant) {
            QCOMPARE(assistant->windowTitle(), SetupAssistant::Title());
            assistant->cancelButton()->click();
        };
        window.show();
        QVERIFY(activated.wait(20000));
        QCOMPARE(watch.seen, QStringList{"assistant"});
        QCOMPARE(ended.count(), ends ? 1 : 0);
        if (ends) QCOMPARE(ended.first().first().toInt(), 0);
        m_dm->Rollback();
        QCOMPARE(ConfigDisplay(m_dm->Config), before);
        QVERIFY(!window.isRunning());
        QCOMPARE(int(m_dm->Logs().size()), 0);
    }

    // Started with the session (or by -execute), the program asks only the
    // CPF/CNPJ, as always: no assistant over an unattended start.
    void autoStartsGetTheBareQuestion() {
        store([](TConfigRow &c) { c.Cnpj = ""; });
        TInfoParametros switches;
        switches.Auto = true;
        MainWindow window(m_dm.get(), switches);
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        ModalWatch watch;
        QString asked;
        watch.onQuestion = [&asked](InputDialog *question) {
            asked = question->findChild<QLabel *>(QStringLiteral("lbMensagem"))->text();
            question->field()->setText(QStringLiteral("52998224725"));
            question->okButton()->click();
        };
        window.show();
        QVERIFY(activated.wait(20000));
        QCOMPARE(watch.seen, QStringList{"question"});
        QCOMPARE(asked, QString::fromUtf8(DocumentPromptText));
        m_dm->Rollback();
        QCOMPARE(QString::fromStdString(m_dm->Config.Cnpj), QStringLiteral("529.982.247-25"));
    }

    void aConfigurationThatCanRunGetsNoAssistant() {
        QCOMPARE(QString::fromStdString(WhyBackupCannotRunYet(m_dm->Config, ActiveFolders(*m_dm))),
                 QString());
        MainWindow window(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        ModalWatch watch;
        window.show();
        QVERIFY(activated.wait(20000));
        QVERIFY2(watch.seen.isEmpty(), qPrintable(watch.seen.join(QLatin1Char(','))));
        QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
        QVERIFY(!window.isRunning());
    }

    // "Fazer o primeiro backup agora" starts the run the run button starts:
    // the Backup page, the archive in the local folder, the history record.
    void theFirstBackupRunsAsTheRunButtonRunsIt_data() {
        QTest::addColumn<bool>("runNow");
        QTest::newRow("ticked") << true;
        QTest::newRow("unticked") << false;
    }
    void theFirstBackupRunsAsTheRunButtonRunsIt() {
        QFETCH(bool, runNow);
        store([](TConfigRow &c) { c.Cnpj = ""; });
        MainWindow window(m_dm.get(), TInfoParametros{});
        QSignalSpy activated(&window, &MainWindow::firstActivationFinished);
        QSignalSpy finished(&window, &MainWindow::backupFinished);
        ModalWatch watch;
        MessageCloser messages;
        QStringList refused;
        watch.onAssistant = [&refused, runNow](SetupAssistant *assistant) {
            assistant->customerStep()->documentField()->setText(QStringLiteral("11144477735"));
            // The rest is stored already: each step moves on as it is.
            while (assistant->currentStep() < SetupAssistant::Summary) {
                const int step = assistant->currentStep();
                assistant->nextButton()->click();
                if (assistant->currentStep() == step) {
                    refused << QString::number(step);
                    return assistant->reject();
                }
            }
            assistant->summaryStep()->runNowBox()->setChecked(runNow);
            assistant->finishButton()->click();
        };
        window.show();
        QVERIFY(activated.wait(20000));
        QCOMPARE(refused, QStringList());
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(watch.seen, QStringList{"assistant"});
        if (!runNow) {
            QVERIFY(!window.isRunning());
            QCOMPARE(window.currentPage(), MainWindow::DashboardPage);
            QCOMPARE(int(m_dm->Logs().size()), 0);
            return;
        }
        QCOMPARE(window.currentPage(), MainWindow::BackupPage);
        QVERIFY(window.isRunning());
        QVERIFY(finished.wait(120000));
        const RunResult result = finished.first().first().value<RunResult>();
        QCOMPARE(result.errors, 0);
        QCOMPARE(int(m_dm->Logs().size()), 1);
        const QStringList archives =
            QDir(m_path + QStringLiteral("copias")).entryList({QStringLiteral("bak *.zip")}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        // The dashboard's kept values, as after F9.
        QCOMPARE(ProgramIni().ReadString("Info", "lbErros", ""), std::string("0"));
    }
};

QTEST_MAIN(FirstActivationTest)
#include "FirstActivation_qtest.moc"
