// The first-run assistant over a real configuration database: each step's
// checks (a table of wrong inputs and the texts the settings window's save
// checks and the run gate give them), "Cancelar" keeping the steps moved on
// from and dropping what the step shown changed, the whole way to the
// summary, the free space of the place chosen and the test e-mail, sent off
// the window's thread to the real SMTP peer of the suite.
#include "WhenModal.h"
#include "assistant/ContentStep.h"
#include "assistant/CustomerStep.h"
#include "assistant/DestinationStep.h"
#include "assistant/NotificationStep.h"
#include "assistant/ScheduleStep.h"
#include "assistant/SetupAssistant.h"
#include "assistant/SummaryStep.h"

#include "engine/Retention.h"
#include "net/MailParts.h"
#include "net/RestServer.h"
#include "settings/ConfigEdit.h"
#include "settings/Dm.h"
#include "settings/Validation.h"
#include "support/Peers.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace {

// The check digits 35 are right for 111444777, so the customer step takes it; the refused CPF in
// the table below ends in 36. It is stored masked, as 111.444.777-35.
const char *const ValidCpf = "11144477735";

// Puts an expected text through the same DisplayText formatting a message dialog uses, so it can
// be compared with the label's text. The kind matters too: a refusal is an Error, while the
// encryption warning and the e-mail result are Information.
QString Shown(const std::string &text, MessageDialog::Kind kind = MessageDialog::Error) {
    return MessageDialog::DisplayText(kind, QString::fromStdString(text));
}

// Keeps the rows' order and repeats, so comparing with an exact list also catches an entry too
// many or one added twice.
QStringList Names(const std::vector<TItemRow> &rows) {
    QStringList names;
    for (const auto &row : rows)
        names << QString::fromStdString(row.Nome);
    return names;
}

// Answers every message dialog while it lives (OK, or the question's
// answer) and keeps their texts: a step that is refused shows one.
class MessageAnswerer : public QObject {
public:
    // A modal dialog holds the click that opened it until it is closed, so the test cannot answer
    // it on the next line. The timer keeps firing inside the dialog's own event loop and answers
    // from there.
    explicit MessageAnswerer(bool yes = true) : m_yes(yes) {
        connect(&m_timer, &QTimer::timeout, this, &MessageAnswerer::poll);
        m_timer.start(10);
    }
    QStringList texts;

private:
    // Other modal windows are left alone, since the cast gives null for them as it does when
    // nothing is modal.
    void poll() {
        auto *message = qobject_cast<MessageDialog *>(QApplication::activeModalWidget());
        if (!message || !message->isVisible()) return;
        // Read before the click, because the click may close the dialog.
        texts << message->messageLabel()->text();
        if (message->kind() == MessageDialog::Question)
            (m_yes ? message->yesButton() : message->noButton())->click();
        else
            message->okButton()->click();
    }
    bool m_yes;
    // A member, so polling ends with the answerer and a dialog opened later is not answered by it.
    QTimer m_timer;
};

} // namespace

// All tests share one database and one Tdm, made in initTestCase and reset by init before each
// test. A test opens an assistant, goes through its steps with advanceTo or moveOn, and then
// usually calls Rollback, so that what it reads from m_dm afterwards is only what was committed.
// The hooks stand in for the file, folder and database dialogs and hand out the answers queued in
// the members below.
class SetupAssistantTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Ends with a slash, so file and folder names are appended to it directly.
    QString m_path;
    // Each assistant holds work on this object, so it has to outlive them all. Declared after
    // m_folder, it would also be destroyed before the folder holding its database is deleted.
    std::unique_ptr<Tdm> m_dm;
    SettingsWindowHooks m_hooks;
    QStringList m_folderAnswers; // what the folder chooser hands out, in order
    QStringList m_fileAnswers;   // what the file dialog hands out (all at once)
    TBancoRow m_databaseAnswer;

    // Gives null when the window does not become active in time, and callers check for that. The
    // wait matters because later checks look at the focus and at the active modal widget. QVERIFY
    // cannot be used here, as it returns without a value.
    std::unique_ptr<SetupAssistant> open() {
        auto assistant = std::make_unique<SetupAssistant>(*m_dm, m_hooks);
        assistant->show();
        if (!QTest::qWaitForWindowActive(assistant.get())) return nullptr;
        return assistant;
    }

    // "&Avançar >" with the fields as they are; the texts of the messages it showed.
    static QStringList moveOn(SetupAssistant &assistant) {
        // Lives just for this click. The click returns after its dialogs are closed, so the list
        // is complete by then; an empty list means the step raised no message.
        MessageAnswerer answerer;
        assistant.nextButton()->click();
        return answerer.texts;
    }

    // Fills in right values and moves on until step is shown.
    bool advanceTo(SetupAssistant &assistant, int step) {
        // Goes forward only: if the step wanted is already shown, nothing is filled in or clicked.
        // A test of the customer step therefore has to fill in its own fields.
        while (assistant.currentStep() < step) {
            switch (assistant.currentStep()) {
            case SetupAssistant::Customer:
                assistant.customerStep()->documentField()->setText(QString::fromLatin1(ValidCpf));
                // Lower case here and two spaces in the backup name below are deliberate: the
                // cancel test expects PADARIA SÃO JOÃO and LOJA CENTRO to be stored.
                assistant.customerStep()->nameField()->setText(QStringLiteral("Padaria São João"));
                assistant.customerStep()->backupNameField()->setText(QStringLiteral("loja  centro"));
                break;
            case SetupAssistant::Content:
                // The answer is queued before the click, because the add button asks the folder
                // hook at once and an empty queue counts as a cancelled chooser.
                m_folderAnswers << m_path + QStringLiteral("dados/");
                assistant.contentStep()->addButton(TLista::Pastas)->click();
                break;
            default:
                break; // the stored values are right
            }
            const int before = assistant.currentStep();
            const QStringList refused = moveOn(assistant);
            // Both conditions are needed. A step that stayed put without a message would otherwise
            // keep this loop running for ever.
            if (!refused.isEmpty() || assistant.currentStep() != before + 1) {
                qWarning() << "step" << before << "refused:" << refused;
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase() {
        LoadResources();
        // Static, so the lock folder stays until the process ends, after the test object and its
        // database connection are gone.
        static QTemporaryDir lock;
        ::setenv("FIREBIRD_LOCK", lock.path().toUtf8().constData(), 1);
        QVERIFY(m_folder.isValid());
        m_path = m_folder.path() + QLatin1Char('/');
        // The settings file has to be in the folder before SetProgramFolder and ReloadSettings
        // turn the program to it.
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            m_path + QStringLiteral("rozoruza.conf")));
        ::setenv("ROZORUZA_HOME", m_path.toLocal8Bit().constData(), 1);
        SetProgramFolder(m_path.toStdString());
        ReloadSettings();
        const QString script = QStringLiteral(RZ_SOURCE_DIR "/scripts/create-config-db.sh");
        // The script's output is discarded, so a failure shows only as an exit status other than
        // 0. The quotes keep paths with spaces whole.
        QCOMPARE(std::system(
                     ("bash '" + script + "' '" + m_path + "' > /dev/null 2>&1").toLocal8Bit().constData()),
                 0);
        // These two folders really exist; copias, the local folder init stores, is only named in
        // the configuration.
        QVERIFY(QDir().mkpath(m_path + QStringLiteral("dados")));
        QVERIFY(QDir().mkpath(m_path + QStringLiteral("outros")));
        // Made last, once the script has created the database and the program folder points at it.
        m_dm = std::make_unique<Tdm>();
        // Hands out one folder for each request. With the queue empty it returns an empty string,
        // as a cancelled chooser would.
        m_hooks.chooseFolder = [this](const QString &, QWidget *) {
            return m_folderAnswers.isEmpty() ? QString() : m_folderAnswers.takeFirst();
        };
        // Hands over the whole list and leaves it empty, so a second request gets no files unless
        // the test sets them again.
        m_hooks.chooseFiles = [this](const QString &, QWidget *) { return std::exchange(m_fileAnswers, {}); };
        // Returning true stands for the user confirming the dialog; the row is filled in before
        // that.
        m_hooks.editDatabase = [this](TBancoRow &row, QWidget *) {
            row = m_databaseAnswer;
            return true;
        };
    }

    // Every test starts from a new installation's configuration, committed:
    // no customer, no content, the times, the local folder and the support
    // address already set.
    void init() {
        // Drops what an earlier test left in the open transaction, since the Commit below would
        // otherwise store it.
        m_dm->Rollback();
        for (const char *table : {"pastas", "arquivos", "bancos"})
            m_dm->cnn.Execute(std::string("delete from ") + table);
        TConfigRow &c = m_dm->Config;
        c.Cnpj = c.Nome = c.BackNome = "";
        c.EmailEnviar = true;
        c.EmailPara = "suporte@fornecedor.test";
        c.BackEnviar = false;
        c.BackSenha = "";
        c.Criptografar = false;
        c.SenhaArquivo = "";
        c.LocalBackup = true;
        c.LocalPasta = (m_path + QStringLiteral("copias/")).toStdString();
        c.LocalApagar = true;
        c.LocalDias = 30;
        c.Hora1 = "09:17";
        c.Hora2 = "16:03";
        c.Hora3 = c.Hora4 = "";
        // The fields above change only the copy in memory: PostConfig has to write them before
        // Commit can store them.
        m_dm->PostConfig();
        m_dm->Commit();
        // The minimum to keep and the calendar versions are read from this ini and not from the
        // database, so a Rollback does not undo what an earlier test put there.
        ProgramIni().EraseSection("Config");
        m_folderAnswers.clear();
        m_fileAnswers.clear();
        m_databaseAnswer = {0, "localhost", 3050, "/srv/firebird/LOJA.FDB", true, true};
        // Comes after the Commit, because the export file is written after commits. A test that
        // finds it later knows that its own steps wrote it.
        QFile::remove(m_path + QStringLiteral("ROZoruzaConfig.ini"));
    }

    void cleanupTestCase() {
        // Closes the database while its folder still exists and before the ini is released,
        // without waiting for the test object to be destroyed.
        m_dm.reset();
        ReleaseProgramIni();
    }

    void opensOnTheCustomerWithTheStepsInOrder() {
        auto assistant = open();
        QVERIFY(assistant);
        QCOMPARE(assistant->windowTitle(), QStringLiteral("Assistente de configuração"));
        QCOMPARE(assistant->currentStep(), int(SetupAssistant::Customer));
        QStringList spoken;
        // Compares the names given to screen readers, which are kept in a role of their own apart
        // from the text displayed.
        for (int i = 0; i < assistant->stepList()->count(); ++i)
            spoken << assistant->stepList()->item(i)->data(Qt::AccessibleTextRole).toString();
        QCOMPARE(spoken,
                 (QStringList{"Cliente", "O que copiar", "Onde guardar", "Quando", "E-mail", "Resumo"}));
        // The start-up question's text and mask: only digits, at most 14.
        QVERIFY(assistant->findChild<QLabel *>() != nullptr);
        QStringList labels;
        for (QLabel *label : assistant->customerStep()->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("Para continuar, você precisa informar seu CPF ou CNPJ da sua "
                                               "empresa:")));
        QLineEdit *document = assistant->customerStep()->documentField();
        document->setFocus();
        // Typed key by key, as a user would. The letters and the dot are dropped, leaving
        // 11222333000181999, and the limit of 14 digits cuts the final 999.
        QTest::keyClicks(document, QStringLiteral("11a.222b333000181999"));
        QCOMPARE(assistant->customerStep()->documentDigits(), QStringLiteral("11222333000181"));
        // The first step has nothing to go back to. Next and Finish take turns: the summary shows
        // Finish and hides Next.
        QVERIFY(!assistant->backButton()->isEnabled());
        QVERIFY(assistant->nextButton()->isVisible());
        QVERIFY(!assistant->finishButton()->isVisible());
    }

    void eachStepRefusesWhatItsChecksRefuse_data() {
        QTest::addColumn<int>("step");
        // A small notation the test below takes apart: a keyword, or a keyword, an equals sign and
        // the value to put in. The focus column is the object name of the widget that must have
        // the focus after the refusal.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        const int customer = SetupAssistant::Customer, content = SetupAssistant::Content,
                  destination = SetupAssistant::Destination, schedule = SetupAssistant::Schedule,
                  notification = SetupAssistant::Notification;
        const QString clientData = QString::fromUtf8(msg::SaveClientData);
        const QString badDocument = QString::fromUtf8(msg::SaveBadDocument);
        QTest::newRow("blank CPF/CNPJ") << customer << "document=" << clientData << "eCNPJ";
        // Zeros pass the check-digit sums, yet they are answered as missing client data and not as
        // a bad document.
        QTest::newRow("CPF of zeros") << customer << "document=00000000000" << clientData << "eCNPJ";
        QTest::newRow("invalid CPF") << customer << "document=11144477736" << badDocument << "eCNPJ";
        // One above 11222333000181, whose check digits are right, so only the last digit is at
        // fault.
        QTest::newRow("invalid CNPJ") << customer << "document=11222333000182" << badDocument << "eCNPJ";
        QTest::newRow("blank name") << customer << "name=   " << clientData << "eNOME";
        QTest::newRow("blank backup name") << customer << "backup name=" << clientData << "eBACK_NOME";
        // The expected text comes from the same check with the same field and value, so the row
        // follows any change of its wording.
        QTest::newRow("a name with a tab")
            << customer << "name=PADARIA\tCENTRO"
            << QString::fromStdString(StorableTextError("NOME", "PADARIA\tCENTRO")) << "eNOME";
        // An empty change does nothing: the content step is reached with no item in it, and that
        // alone must be refused.
        QTest::newRow("nothing to back up")
            << content << "" << QString::fromUtf8(msg::GateNoContent) << "bAdicionarPasta";
        QTest::newRow("only an inactive folder")
            << content << "inactive folder" << QString::fromUtf8(msg::GateNoContent) << "bAdicionarPasta";
        QTest::newRow("no local folder")
            << destination << "folder=" << QString::fromUtf8(msg::SaveNoLocalFolder) << "eLOCAL_PASTA";
        const std::string data = (m_path + QStringLiteral("dados/")).toStdString();
        // dados/ is the folder advanceTo adds as content on the way here, so the backups would
        // land inside what they copy.
        QTest::newRow("the folder of the backup itself")
            << destination << QStringLiteral("folder=") + QString::fromStdString(data)
            << QString::fromStdString(LocalFolderInsideBackupError(true, data, {data})) << "eLOCAL_PASTA";
        QTest::newRow("the cloud without its password")
            << destination << "cloud" << QString::fromUtf8(msg::SaveBadCloudPassword) << "eBACK_SENHA";
        QTest::newRow("encryption without its password")
            << destination << "encrypt=" << QString::fromUtf8(msg::SaveNoArchivePassword) << "eSENHA_ARQUIVO";
        // The part before the comma goes into the password field and the part after it into the
        // confirmation. In the row above both are empty.
        QTest::newRow("the archive password typed two ways")
            << destination << "encrypt=Cofre-1,Cofre-2" << QString::fromUtf8(msg::SaveArchivePasswordsDiffer)
            << "eSENHA_ARQUIVO";
        // Only the first field gets the spaces. The list has one entry, so the other three fields
        // are emptied and the stored 09:17 and 16:03 are gone too.
        QTest::newRow("no time at all")
            << schedule << "times=    " << QString::fromUtf8(msg::BadSchedules) << "eHORA1";
        QTest::newRow("24:00 as the second time")
            << schedule << "times=0900,2400,," << QString::fromUtf8(msg::BadSchedules) << "eHORA2";
        // The empty second time is allowed even with later ones filled in: the focus must go to
        // the fourth field, whose minute 60 is out of range.
        QTest::newRow("12:60 as the fourth time")
            << schedule << "times=0900,,1200,1260" << QString::fromUtf8(msg::BadSchedules) << "eHORA4";
        const QString badEmail = QString::fromUtf8(msg::SaveBadEmail);
        QTest::newRow("an e-mail without an address")
            << notification << "address=" << badEmail << "eEMAIL_PARA";
        QTest::newRow("an address that is none")
            << notification << "address=dono.padaria.test" << badEmail << "eEMAIL_PARA";
    }
    void eachStepRefusesWhatItsChecksRefuse() {
        QFETCH(int, step);
        QFETCH(QString, change);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        auto assistant = open();
        QVERIFY(assistant);
        QVERIFY(advanceTo(*assistant, step));
        // Taken after the earlier steps have stored their values and before the wrong one is put
        // in, so any later difference comes from the refused step.
        const std::vector<std::pair<std::string, std::string>> stored = ConfigDisplay(m_dm->Config);
        // Everything after the first equals sign, so a value may contain another one. A change
        // without the sign, such as cloud, gives an empty value.
        const QString value = change.section(QLatin1Char('='), 1);
        if (step == SetupAssistant::Customer) { // right values, then the wrong one
            assistant->customerStep()->documentField()->setText(QString::fromLatin1(ValidCpf));
            assistant->customerStep()->nameField()->setText(QStringLiteral("PADARIA"));
            assistant->customerStep()->backupNameField()->setText(QStringLiteral("LOJA"));
        }
        if (change.startsWith(QLatin1String("document=")))
            assistant->customerStep()->documentField()->setText(value);
        // Tests the start of the text, so the backup name rows do not match here as well.
        if (change.startsWith(QLatin1String("name="))) assistant->customerStep()->nameField()->setText(value);
        if (change.startsWith(QLatin1String("backup name=")))
            assistant->customerStep()->backupNameField()->setText(value);
        if (change == QLatin1String("inactive folder")) {
            m_dm->AddItem(TLista::Pastas, (m_path + QStringLiteral("outros/")).toStdString(), false);
            // The row was added through the data module and not with the step's button, so the
            // step is entered again to take it in.
            assistant->contentStep()->enter();
        }
        if (change.startsWith(QLatin1String("folder=")))
            assistant->destinationStep()->folderField()->setText(value);
        if (change == QLatin1String("cloud")) assistant->destinationStep()->cloudBox()->setChecked(true);
        if (change.startsWith(QLatin1String("encrypt="))) {
            // setChecked does not emit clicked(), so the warning a user's click brings up does not
            // open here, where nothing would answer it.
            assistant->destinationStep()->encryptBox()->setChecked(true);
            assistant->destinationStep()->archivePasswordField()->setText(
                value.section(QLatin1Char(','), 0, 0));
            assistant->destinationStep()->archivePasswordConfirmation()->setText(
                value.section(QLatin1Char(','), 1, 1));
        }
        if (change.startsWith(QLatin1String("times="))) {
            const QStringList times = value.split(QLatin1Char(','));
            for (int i = 0; i < 4; ++i) {
                QLineEdit *field = assistant->scheduleStep()->timeField(i);
                // value(i) gives an empty string past the end of the list, so a short list clears
                // the remaining fields instead of failing.
                field->setText(times.value(i));
            }
        }
        if (change.startsWith(QLatin1String("address="))) {
            assistant->notificationStep()->sendBox()->setChecked(true);
            assistant->notificationStep()->addressField()->setText(value);
        }

        const QStringList shown = moveOn(*assistant);
        // The whole list is compared: exactly one message, so a refusal that showed a second
        // dialog would fail too.
        QCOMPARE(shown, QStringList{Shown(message.toStdString())});
        QCOMPARE(assistant->currentStep(), step);
        QVERIFY(assistant->focusWidget());
        QCOMPARE(assistant->focusWidget()->objectName(), focus);
        // Nothing of the refused step was stored.
        m_dm->Rollback();
        // Rollback comes first, so this compares what is committed and not values still pending in
        // the open transaction.
        QCOMPARE(ConfigDisplay(m_dm->Config), stored);
    }

    // What the user moved on from is committed at once; "Cancelar" (Escape,
    // the close box) drops only what the step shown changed.
    void cancelKeepsTheStepsMovedOnFrom_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancelar") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the close box") << "close";
    }
    void cancelKeepsTheStepsMovedOnFrom() {
        QFETCH(QString, how);
        auto assistant = open();
        QVERIFY(assistant);
        // Getting here has moved on from the customer and the content, so those two are committed
        // before anything is cancelled.
        QVERIFY(advanceTo(*assistant, SetupAssistant::Destination));
        // Changed and not moved on from: the destination, and a second folder
        // added on the way back to the content.
        assistant->destinationStep()->folderField()->setText(m_path + QStringLiteral("outros/"));
        assistant->destinationStep()->cloudBox()->setChecked(true);
        assistant->destinationStep()->cloudPasswordField()->setText(QStringLiteral("segredo"));
        // Going back does not store the destination: the checks below still expect copias/, no
        // cloud and no cloud password.
        assistant->backButton()->click();
        QCOMPARE(assistant->currentStep(), int(SetupAssistant::Content));
        m_folderAnswers << m_path + QStringLiteral("outros/");
        assistant->contentStep()->addButton(TLista::Pastas)->click();
        // dados/ from advanceTo and outros/ just added; only the second is still uncommitted.
        QCOMPARE(assistant->contentStep()->model(TLista::Pastas)->rowCount(), 2);

        // Each way out has to end in exactly one rejected signal, the close box included.
        QSignalSpy rejected(assistant.get(), &QDialog::rejected);
        if (how == QLatin1String("button")) assistant->cancelButton()->click();
        if (how == QLatin1String("escape")) QTest::keyClick(assistant.get(), Qt::Key_Escape);
        if (how == QLatin1String("close")) assistant->close();
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!assistant->isVisible());

        // Gone from the open transaction, so that no later commit stores it.
        QCOMPARE(Names(m_dm->Pastas()), QStringList{m_path + QStringLiteral("dados/")});
        m_dm->Rollback(); // what is committed, nothing else
        const TConfigRow &c = m_dm->Config;
        // Typed as 11144477735 and stored with its mask; the two names below are stored in
        // capitals, the double space made one.
        QCOMPARE(QString::fromStdString(c.Cnpj), QStringLiteral("111.444.777-35"));
        QCOMPARE(QString::fromStdString(c.Nome), QStringLiteral("PADARIA SÃO JOÃO"));
        QCOMPARE(QString::fromStdString(c.BackNome), QStringLiteral("LOJA CENTRO"));
        QCOMPARE(Names(m_dm->Pastas()), QStringList{m_path + QStringLiteral("dados/")});
        // The stored count of content items matches the one folder left; the full run below ends
        // with 3.
        QCOMPARE(c.IFiles, std::int64_t(1));
        QCOMPARE(QString::fromStdString(c.LocalPasta), m_path + QStringLiteral("copias/"));
        QVERIFY(!c.BackEnviar);
        QVERIFY(c.BackSenha.empty());
        // The export file follows every commit, as after the settings window.
        const QString exported =
            QString::fromStdString(test::ReadAll((m_path + "ROZoruzaConfig.ini").toStdString()));
        // init removed this file, so finding the customer's number in it shows that moving on
        // wrote it again.
        QVERIFY2(exported.contains(QStringLiteral("111.444.777-35")), qPrintable(exported));
    }

    void theWholeWayStoresEachStepAndAsksForTheFirstBackup_data() {
        QTest::addColumn<bool>("runNow");
        QTest::newRow("with the first backup") << true;
        QTest::newRow("without it") << false;
    }
    void theWholeWayStoresEachStepAndAsksForTheFirstBackup() {
        QFETCH(bool, runNow);
        auto assistant = open();
        QVERIFY(assistant);
        // Stops at the content because advanceTo would add a folder of its own there.
        QVERIFY(advanceTo(*assistant, SetupAssistant::Content));
        ContentStep *content = assistant->contentStep();
        // Two answers for two clicks, both the same folder, so the second click really offers a
        // duplicate.
        m_folderAnswers << m_path + QStringLiteral("dados/") << m_path + QStringLiteral("dados/");
        content->addButton(TLista::Pastas)->click();
        content->addButton(TLista::Pastas)->click(); // the same folder twice is one entry
        m_fileAnswers = {m_path + QStringLiteral("rozoruza.conf")};
        content->addButton(TLista::Arquivos)->click();
        content->addButton(TLista::Bancos)->click();
        // One folder, one file and one database; the repeated folder would have made it 4.
        QCOMPARE(content->activeCount(), 3);
        QVERIFY(moveOn(*assistant).isEmpty());

        DestinationStep *destination = assistant->destinationStep();
        QCOMPARE(destination->folderField()->text(), m_path + QStringLiteral("copias/"));
        destination->folderField()->setText(m_path + QStringLiteral("outros/"));
        destination->daysBox()->setValue(15);
        destination->keepMinimumBox()->setValue(5);
        destination->dailyVersionsBox()->setValue(7);
        // Turned on by the user: the warning, then the password twice.
        QStringList warned;
        // Set up before the click on the box, since that click does not return until the warning
        // is closed.
        WhenModal([&warned](QWidget *dialog) {
            auto *message = qobject_cast<MessageDialog *>(dialog);
            QVERIFY(message);
            warned << message->messageLabel()->text();
            message->okButton()->click();
        });
        // A real click and not setChecked, because the warning belongs to the user's own action.
        destination->encryptBox()->click();
        QCOMPARE(warned, QStringList{Shown(msg::EncryptionWarning, MessageDialog::Information)});
        destination->archivePasswordField()->setText(QStringLiteral("Cofre da loja"));
        destination->archivePasswordConfirmation()->setText(QStringLiteral("Cofre da loja"));
        // The label already follows the 7 set in the box above, before the step is stored.
        QCOMPARE(destination->calendarRuleLabel()->text(),
                 QStringLiteral("Além dos backups mais novos que os dias acima, ") +
                     QString::fromStdString(CalendarVersionsText(7, 0, 0)) + QLatin1Char('.'));
        QVERIFY(moveOn(*assistant).isEmpty());

        ScheduleStep *schedule = assistant->scheduleStep();
        QCOMPARE(schedule->timeValue(0), QStringLiteral("09:17")); // as stored
        // Replaces the stored 16:03; the four digits come out as 12:30 in the summary and in the
        // database.
        schedule->timeField(1)->setText(QStringLiteral("1230"));
        QVERIFY(moveOn(*assistant).isEmpty());

        assistant->notificationStep()->sendBox()->setChecked(false);
        QVERIFY(moveOn(*assistant).isEmpty());

        SummaryStep *summary = assistant->summaryStep();
        QCOMPARE(assistant->currentStep(), int(SetupAssistant::Summary));
        QVERIFY(assistant->finishButton()->isVisible());
        QVERIFY(!assistant->nextButton()->isVisible());
        QCOMPARE(summary->line(QStringLiteral("Conteúdo"))->text(),
                 QStringLiteral("1 pasta, 1 arquivo, 1 banco de dados"));
        QCOMPARE(summary->line(QStringLiteral("Destino"))->text(), m_path + QStringLiteral("outros/"));
        QCOMPARE(summary->line(QStringLiteral("Backups antigos"))->text(),
                 QStringLiteral("apagados com 15 dia(s); os 5 mais recentes sem erros ficam sempre; ") +
                     QString::fromStdString(CalendarVersionsText(7, 0, 0)));
        // The third and fourth times are empty and leave no gap or placeholder in the line.
        QCOMPARE(summary->line(QStringLiteral("Horários"))->text(), QStringLiteral("09:17   12:30"));
        QCOMPARE(summary->line(QStringLiteral("E-mail"))->text(), QStringLiteral("não enviar"));
        // isHidden asks about the label itself, whereas isVisible would also be false because of a
        // hidden parent.
        QVERIFY(summary->problemLabel()->isHidden());
        QVERIFY(summary->runNowBox()->isEnabled());
        // The first backup is offered already ticked, so the row without it has to clear the box
        // itself.
        QVERIFY(summary->runNowBox()->isChecked());
        summary->runNowBox()->setChecked(runNow);

        QSignalSpy accepted(assistant.get(), &QDialog::accepted);
        assistant->finishButton()->click();
        QCOMPARE(accepted.count(), 1);
        // The assistant only reports the wish; this test checks the answer after the window has
        // been accepted.
        QCOMPARE(assistant->firstBackupRequested(), runNow);

        m_dm->Rollback();
        const TConfigRow &c = m_dm->Config;
        // The run gate's own check on the stored configuration: an empty reason means the
        // assistant has left nothing that would stop a backup.
        QCOMPARE(QString::fromStdString(WhyBackupCannotRunYet(c, ActiveFolders(*m_dm))), QString());
        QCOMPARE(QString::fromStdString(c.LocalPasta), m_path + QStringLiteral("outros/"));
        QCOMPARE(c.LocalDias, std::int64_t(15));
        QVERIFY(c.Criptografar);
        // The password is stored in protected form, so it is turned back before being compared
        // with what was typed.
        QCOMPARE(QString::fromStdString(UnprotectText(c.SenhaArquivo)), QStringLiteral("Cofre da loja"));
        QCOMPARE(QString::fromStdString(c.Hora2), QStringLiteral("12:30"));
        QVERIFY(!c.EmailEnviar);
        QCOMPARE(Names(m_dm->Pastas()), QStringList{m_path + QStringLiteral("dados/")});
        QCOMPARE(Names(m_dm->Arquivos()), QStringList{m_path + QStringLiteral("rozoruza.conf")});
        QCOMPARE(m_dm->Bancos().size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(m_dm->Bancos().front().Banco),
                 QStringLiteral("/srv/firebird/LOJA.FDB"));
        QCOMPARE(c.IFiles, std::int64_t(3));
        // These two come from the ini file, so the Rollback above has no part in them.
        QCOMPARE(KeepMinimum(ProgramIni()), 5);
        QCOMPARE(CalendarVersions(ProgramIni()).daily, 7);
    }

    // The free space is read off the window's thread, of the place now in the
    // field: only the newest reading is shown; a drive's folder whose drive
    // is not mounted says so.
    void theFreeSpaceOfThePlaceChosen() {
        auto assistant = open();
        QVERIFY(assistant);
        QVERIFY(advanceTo(*assistant, SetupAssistant::Destination));
        DestinationStep *destination = assistant->destinationStep();
        QSignalSpy shown(destination, &DestinationStep::spaceShown);
        // No reading is asked for here: the step starts one itself when it is entered, and the
        // result arrives through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        // Matches Brazilian number style, with a dot for thousands and a comma for decimals, such
        // as 12,5 GB livres.
        const QRegularExpression free(QStringLiteral("^[0-9.]+(,[0-9]+)? (B|KB|MB|GB|TB) livres$"));
        QVERIFY2(free.match(destination->spaceLabel()->text()).hasMatch(),
                 qPrintable(destination->spaceLabel()->text()));

        // Forgets the first reading, so the count below covers only the three requests that
        // follow.
        shown.clear();
        destination->folderField()->setText(QStringLiteral("/media/rz-teste-sem-disco/PENDRIVE/"));
        destination->refreshSpace();
        destination->folderField()->setText(m_path + QStringLiteral("ainda/nao/existe/"));
        destination->refreshSpace();
        destination->folderField()->setText(QStringLiteral("/media/rz-teste-sem-disco/PENDRIVE/"));
        // The third request names the same place as the first, so the final text alone could not
        // tell them apart. The count of 1 is what shows that both older readings were dropped.
        destination->refreshSpace();
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        // The wait above ends at the first reading shown; this pause gives an outdated one the
        // time to turn up and spoil the count.
        QTest::qWait(50);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(destination->spaceLabel()->text(), QStringLiteral("Unidade da pasta local não conectada"));
    }

    // The real SMTP peer (implicit TLS) through the fake service API's
    // e-mail settings: the message leaves on a worker thread while the
    // assistant waits with its buttons off, and names the customer stored.
    void theTestEmailIsSentOffTheWindowsThread() {
        test::TApiPeer api;
        test::TSmtpPeer smtp;
        QVERIFY(api.Start());
        QVERIFY(smtp.Start());
        // The service answers with key=value lines, the password in Base64. The port is the one
        // the SMTP peer got when it started, so the peer has to be started first.
        api.SetRoute("/emailSistemas",
                     {200, "host=127.0.0.1\r\nuser=" + smtp.User + "\r\npassword=" + Encode64(smtp.Password) +
                               "\r\nport=" + std::to_string(smtp.Port()) +
                               "\r\nauth=1\r\nssl=1\r\ntls=0\r\n"});
        test::TEnvOverride host("ROZORUZA_APIHOST", "127.0.0.1");
        test::TEnvOverride port("ROZORUZA_APIPORT", std::to_string(api.Port()));
        // Names the peer's own CA file, so that its certificate can be checked during the TLS
        // handshake.
        test::TEnvOverride ca("ROZORUZA_CAFILE", smtp.CaFile());
        test::TEnvOverride timeout("ROZORUZA_CONNECTTIMEOUT", "10");
        // Both loads come after the overrides, which would otherwise not reach the settings
        // already read.
        ReloadSettings();
        RestServer().LoadSettings();
        RestServer().ModoProgramacao = false;

        auto assistant = open();
        QVERIFY(assistant);
        QVERIFY(advanceTo(*assistant, SetupAssistant::Notification));
        NotificationStep *step = assistant->notificationStep();
        // Mixed case on purpose: the waiting notice and the message's recipient must both show it
        // in lower case.
        step->addressField()->setText(QStringLiteral("Dono@Padaria.test"));
        QSignalSpy finished(step, &NotificationStep::testEmailFinished);
        {
            // Answers only the question asked before sending. The dialog with the result comes
            // later and is left to the MessageAnswerer below.
            WhenModal([](QWidget *dialog) { static_cast<MessageDialog *>(dialog)->yesButton()->click(); });
            step->testButton()->click();
        }
        // Back from the click while the message is on its way.
        QVERIFY(step->busy());
        QVERIFY(finished.isEmpty());
        QVERIFY(!assistant->nextButton()->isEnabled());
        QVERIFY(!assistant->cancelButton()->isEnabled());
        QVERIFY(!step->testButton()->isEnabled());
        // The notice has to exist before its text is read on the next line.
        QVERIFY(CurrentWaitNotice());
        QVERIFY2(CurrentWaitNotice()->text().endsWith(QStringLiteral("dono@padaria.test")),
                 qPrintable(CurrentWaitNotice()->text()));
        assistant->reject(); // refused while busy
        QVERIFY(assistant->isVisible());

        // In place before the wait, because the result dialog opens inside that wait's event loop
        // and would otherwise stay unanswered.
        MessageAnswerer answerer;
        QVERIFY(finished.wait(60000));
        // The signal and the dialog need not come in a fixed order, so the text is waited for
        // separately.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 5000);
        QCOMPARE(answerer.texts.first(),
                 Shown("SUCESSO!|Mensagem enviada corretamente!", MessageDialog::Information));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!step->busy());
        QVERIFY(assistant->nextButton()->isEnabled());
        const auto mails = smtp.Messages();
        QCOMPARE(mails.size(), std::size_t(1));
        QCOMPARE(mails[0].to, std::vector<std::string>{"dono@padaria.test"});
        // The first part of the message is the text body; at(0) throws if the message had no parts
        // at all.
        const QString body = QString::fromStdString(test::PartsOf(mails[0].raw).at(0).body);
        // The customer's data comes from the step advanceTo moved on from, so it appears in its
        // stored form, masked and in capitals.
        QVERIFY2(body.contains(QStringLiteral("CPF/CNPJ: 111.444.777-35")) &&
                     body.contains(QStringLiteral("Cliente: PADARIA SÃO JOÃO")),
                 qPrintable(body));
    }
};

// Supplies main with a QApplication and runs the slots: initTestCase once, init before each test
// and each row of its table, cleanupTestCase at the end.
QTEST_MAIN(SetupAssistantTest)
#include "SetupAssistant_qtest.moc"
