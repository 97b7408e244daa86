// The settings window over a real configuration database: the save checks
// (message, page, focused field), what typing and leaving the fields does,
// the dependencies between the boxes, the passwords stored protected, the
// list pages with their undo on cancel and the database dialog's commit, and
// the test e-mail against the real SMTP peer of the suite.
#include "WhenModal.h"
#include "settings/SettingsWindow.h"

#include "app/LocalSettings.h"
#include "engine/Retention.h"
#include "net/MailParts.h"
#include "net/RestServer.h"
#include "settings/Dm.h"
#include "settings/ExclusionsDialog.h"
#include "settings/Validation.h"
#include "support/Peers.h"
#include "toolkit/AppSettings.h"
#include "toolkit/BaseWindow.h"
#include "toolkit/Codec.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace rz;
using rz::test::WhenModal;

namespace {

// The check digits fit: the weighted sum for the first is 162, which leaves 8 modulo 11, and 11 -
// 8 = 3; for the second it is 204, which leaves 6, giving 5. Changing the last digit to 6
// therefore makes the invalid CPF of saveChecks_data.
const char *const ValidCpf = "111.444.777-35";

// Answers the message dialog that comes up next and keeps its text.
void AnswerMessage(QString *text, bool yes = true) {
    // To be called before the step that opens the dialog, since a click or key that opens a modal
    // dialog returns when the dialog has closed. The handler runs after this function has
    // returned, so the pointer is captured by value and the string it points to must still exist
    // then.
    WhenModal([text, yes](QWidget *dialog) {
        // The cast gives null for another kind of dialog. QVERIFY2 then records the failure and
        // leaves this handler, with that dialog still unanswered.
        auto *message = qobject_cast<MessageDialog *>(dialog);
        QVERIFY2(message, "a message dialog was expected");
        // Read before the click, because the click ends the dialog. Callers that don't care about
        // the wording pass nullptr.
        if (text) *text = message->messageLabel()->text();
        // Only a question has the yes and no buttons to choose from; for the other kinds the
        // argument yes has no effect and the OK button is pressed.
        if (message->kind() == MessageDialog::Question)
            (yes ? message->yesButton() : message->noButton())->click();
        else
            message->okButton()->click();
    });
}

// Expected texts go through DisplayText, because the tests compare them with what the dialog's
// label shows and not with the raw message. The kind is part of that conversion, so it has to be
// the kind of the dialog expected; Error is the default.
QString Shown(const char *text, MessageDialog::Kind kind = MessageDialog::Error) {
    return MessageDialog::DisplayText(kind, QString::fromUtf8(text));
}

// Keeps the order of the rows, so comparing with a list checks the sort order and duplicates as
// well as which names are there.
QStringList Names(const std::vector<TItemRow> &rows) {
    QStringList names;
    for (const auto &row : rows)
        names << QString::fromStdString(row.Nome);
    return names;
}

} // namespace

// All tests share one temporary program folder, one database connection and the program's ini.
// init() brings the rows and most of the configuration back to a known state, but not the ini, the
// hooks or the settings taken from the environment: a test that changes those and could disturb
// another puts them back itself.
class SettingsWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Ends with "/", so file names are appended to it directly.
    QString m_path;
    // Made in initTestCase, once the database exists, and released in cleanupTestCase, while the
    // temporary folder is still there. The windows hold a reference to it, so it must outlive
    // them.
    std::unique_ptr<Tdm> m_dm;
    // Stand in for the dialogs the window would open, such as the folder picker, so that no test
    // waits for a person.
    SettingsWindowHooks m_hooks;
    QStringList m_folderAnswers; // what the folder picker hands out, in order
    QStringList m_foldersAsked;  // the start folders it was opened at
    // Copied over the row by the editDatabase hook, except for its Codi.
    TBancoRow m_databaseAnswer;
    // What the editDatabase hook returns: whether the database dialog counts as saved.
    bool m_databaseSaved = true;

    // A window shown and active, as the user meets it.
    std::unique_ptr<SettingsWindow> openWindow() {
        // The window edits *m_dm itself and not a copy: list changes made in it show at once in
        // m_dm->Pastas() and the other lists.
        auto window = std::make_unique<SettingsWindow>(*m_dm, m_hooks);
        window->show();
        // The tests check hasFocus() and send keys, and a widget has the keyboard focus only in an
        // active window. A window that is not activated in time gives null, which the callers
        // check with QVERIFY.
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        return window;
    }

    // Goes through key events because setText() would skip what the window does while the user
    // types, such as capitals in the name or dropping letters from the day count. Tests that need
    // a value to arrive unfiltered use setText() instead.
    static void type(QLineEdit *edit, const QString &text) {
        edit->setFocus();
        edit->selectAll();
        // Deletes by key too, so that an empty text leaves the field blank as a user would:
        // type(days, QString()) types nothing after this.
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeMore(edit, text);
    }
    // QTest types ASCII only: other letters go as key events carrying their text.
    static void typeMore(QWidget *widget, const QString &text) {
        // Goes by UTF-16 unit. In "são" the "s" and "o" are sent as key clicks and "ã" (U+00E3,
        // 227) takes the other branch; a character above U+FFFF would arrive as two halves.
        for (QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(widget, c.toLatin1());
            } else {
                // The line edit inserts the text the event carries, so the key code does not
                // matter. sendEvent delivers at once, which is why an event on the stack is
                // enough.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(widget, &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(widget, &release);
            }
        }
    }
    // Leaves the field the way the user does, with Enter (it moves like Tab).
    static void leave(QLineEdit *edit) { QTest::keyClick(edit, Qt::Key_Return); }

private slots:
    // The order matters: the lock folder comes before the first use of the engine, the
    // configuration file and the program folder before ReloadSettings, and the database before
    // Tdm. A failed check here makes QtTest skip the test functions.
    void initTestCase() {
        LoadResources();
        // Static, so the folder lasts until the process ends: the engine goes on using it after
        // the last test object is gone.
        static QTemporaryDir lock;
        ::setenv("FIREBIRD_LOCK", lock.path().toUtf8().constData(), 1);
        QVERIFY(m_folder.isValid());
        m_path = m_folder.path() + QLatin1Char('/');
        QVERIFY(QFile::copy(QStringLiteral(RZ_SOURCE_DIR "/resources/rozoruza.conf"),
                            m_path + QStringLiteral("rozoruza.conf")));
        ::setenv("ROZORUZA_HOME", m_path.toLocal8Bit().constData(), 1);
        SetProgramFolder(m_path.toStdString());
        ReloadSettings();
        const QString script = QStringLiteral(RZ_SOURCE_DIR "/scripts/create-config-db.sh");
        // The script's output is discarded, so its exit status is the only sign of failure. The
        // quotes around both paths keep a blank in them from splitting the command.
        QCOMPARE(std::system(
                     ("bash '" + script + "' '" + m_path + "' > /dev/null 2>&1").toLocal8Bit().constData()),
                 0);
        m_dm = std::make_unique<Tdm>();
        // An empty string stands for a cancelled picker. A test that queues one folder and opens
        // the picker twice therefore tests the pick first and the cancel second.
        m_hooks.chooseFolder = [this](const QString &start, QWidget *) {
            m_foldersAsked << start;
            return m_folderAnswers.isEmpty() ? QString() : m_folderAnswers.takeFirst();
        };
        // The answer replaces the whole row, but its Codi is 0; putting the old Codi back keeps an
        // edited row tied to its own record.
        m_hooks.editDatabase = [this](TBancoRow &row, QWidget *) {
            const std::int64_t codi = row.Codi;
            row = m_databaseAnswer;
            row.Codi = codi;
            return m_databaseSaved;
        };
    }

    // Every test starts from a complete, valid and committed configuration.
    void init() {
        // First drops whatever the last test left uncommitted, such as the rows of
        // gridsGreyInactiveRowsAndChangeFlags, so that the commit below cannot store it.
        m_dm->Rollback();
        for (const char *table : {"pastas", "arquivos", "bancos"})
            m_dm->cnn.Execute(std::string("delete from ") + table);
        // A reference into m_dm: the assignments change the row in memory, and PostConfig and
        // Commit are what bring it to the database.
        TConfigRow &c = m_dm->Config;
        // Fields not set here keep what an earlier test committed. encryptionAndItsPassword
        // commits Criptografar and SenhaArquivo, which are not in this list, and so it clears them
        // itself at its end.
        c.Cnpj = ValidCpf;
        c.Nome = "PADARIA";
        c.BackNome = "LOJA 1";
        c.EmailEnviar = true;
        c.EmailPara = "dono@padaria.test";
        // An empty cloud password is valid while the cloud option is off. The row "cloud without
        // password" has to tick the box before the check applies.
        c.BackEnviar = false;
        c.BackSenha = "";
        c.SenhaProt = "";
        c.LocalBackup = true;
        c.LocalPasta = (m_path + QStringLiteral("copias/")).toStdString();
        // Both this and LocalBackup must be on for the day count to be enabled, which the tests
        // that type into LOCAL_DIAS rely on.
        c.LocalApagar = true;
        c.LocalDias = 30;
        m_dm->PostConfig();
        m_dm->Commit();
        m_folderAnswers.clear();
        m_foldersAsked.clear();
        m_databaseSaved = true;
        // The last flag picks the version shown in the name: true gives
        // "localhost/3050:/dados/LOJA.FDB|V3", while databaseDialogCommitsAtOnce uses false and
        // gets "|V2".
        m_databaseAnswer = {0, "localhost", 3050, "/dados/LOJA.FDB", true, true};
    }

    // Lets go of the database and the ini file before the member m_folder, destroyed with the test
    // object, removes the folder they live in.
    void cleanupTestCase() {
        m_dm.reset();
        ReleaseProgramIni();
    }

    void opensOnTheCustomerPageWithEveryPageInOrder() {
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Configurações do sistema"));
        // QCOMPARE needs the same type on both sides, so the page's enum value is turned into an
        // int.
        QCOMPARE(window->currentPage(), int(SettingsWindow::CustomerPage));
        const QStringList captions{"Dados do cliente", "Configuração geral", "Tipo de backup", "Horários",
                                   "Pastas",           "Arquivos",           "Bancos de dados"};
        // Shown with room before them; named exactly by their captions for a screen reader.
        QStringList listed, spoken;
        // Asks Qt's accessibility layer, the one a screen reader uses, because the name spoken for
        // an item can differ from the text drawn for it.
        QAccessibleInterface *pages = QAccessible::queryAccessibleInterface(window->pageList());
        QVERIFY(pages);
        for (int i = 0; i < window->pageList()->count(); ++i) {
            // The item's text carries padding blanks for the drawing, hence trimmed(). The spoken
            // name below is compared without trimming, so padding there would fail the test.
            listed << window->pageList()->item(i)->text().trimmed();
            // A missing child becomes an empty name: the list comparison then fails and shows the
            // gap, where using the null pointer would crash.
            QAccessibleInterface *item = pages->child(i);
            spoken << (item ? item->text(QAccessible::Name) : QString());
        }
        QCOMPARE(listed, captions);
        QCOMPARE(spoken, captions);
        // The rows of the page list and the values of the page enum share one order, so a row
        // number can be used as a page.
        window->pageList()->setCurrentRow(SettingsWindow::SchedulePage);
        QCOMPARE(window->currentPage(), int(SettingsWindow::SchedulePage));
        QCOMPARE(window->field("CNPJ")->text(), QString::fromLatin1(ValidCpf));
        QCOMPARE(window->field("CNPJ")->accessibleName(), QStringLiteral("CPF/CNPJ"));
        QCOMPARE(window->field("NOME")->accessibleName(), QStringLiteral("Razão social"));
        QCOMPARE(window->saveButton()->text(), QStringLiteral("&Salvar | F5"));
        QCOMPARE(window->cancelButton()->text(), QStringLiteral("Ca&ncelar"));
        QVERIFY(!window->localFolderButton()->accessibleName().isEmpty());
        QVERIFY(window->localFolderButton()->toolTip().isEmpty());
        QCOMPARE(window->field("NOME")->maxLength(), 90);
        // 18 is the length of a formatted CNPJ: "11.222.333/0001-81" has 14 digits and 4
        // separators.
        QCOMPARE(window->field("CNPJ")->maxLength(), 18);
        QCOMPARE(window->field("LOCAL_PASTA")->maxLength(), 255);
        QCOMPARE(window->field("EMAIL_PARA")->maxLength(), 90);
        // On Linux the program starts with the user's session.
        QCOMPARE(window->box("INICIAR")->text(), QStringLiteral("Iniciar o sistema com a sessão"));
    }

    // The window keeps no placement: moved and closed, nothing is written
    // for it, and it opens again where a dialog of its parent opens.
    void theWindowKeepsNoPlacement() {
        // Starts from an empty section, so a size of 0 further down can only mean that the window
        // wrote nothing.
        ProgramIni().EraseSection("Formulários");
        {
            // The inner block destroys the window before the section is read, so a placement
            // written on closing or in the destructor would be noticed too.
            auto window = openWindow();
            QVERIFY(window);
            window->move(window->x() + 37, window->y() + 23);
        }
        QCOMPARE(ProgramIni().ReadSection("Formulários").size(), std::size_t(0));
        // A placement an earlier version wrote is not used either.
        const QSize screen = WindowPlacement::ScreenSize();
        // The key holds the screen size, for example "fmConfig(1920x1080)", so it is built from
        // the current screen to be one that would match. The value starts with top and left: 3,5
        // means y = 3 and x = 5, the point checked below as QPoint(5, 3).
        ProgramIni().WriteString(
            "Formulários",
            QStringLiteral("fmConfig(%1x%2)").arg(screen.width()).arg(screen.height()).toStdString(),
            "3,5,700,900,0");
        auto window = openWindow();
        QVERIFY(window);
        QVERIFY(window->pos() != QPoint(5, 3));
    }

    // init() gives a valid configuration and a row spoils one value of it, so the message seen
    // belongs to that value. For "cloud without password" the box is ticked as well, because the
    // option starts switched off.
    void saveChecks_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("box"); // a box to untick or tick first ("+NAME" ticks)
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("focus");
        // Held as int because the column "page" is declared as int, and QtTest requires the
        // streamed type to match the column's type.
        const int customer = SettingsWindow::CustomerPage, general = SettingsWindow::GeneralPage,
                  type = SettingsWindow::BackupTypePage;
        const QString clientData = QString::fromUtf8(msg::SaveClientData);
        QTest::newRow("blank CPF/CNPJ") << "CNPJ"
                                        << ""
                                        << "" << clientData << customer << "CNPJ";
        // Eleven zeros count as a missing document, not as an invalid one: the message is that of
        // the blank field.
        QTest::newRow("CPF/CNPJ of zeros") << "CNPJ"
                                           << "00000000000"
                                           << "" << clientData << customer << "CNPJ";
        // Blanks alone count as empty. The focus goes to CNPJ and not to the name, because the
        // blank customer fields share one message and one place to return to.
        QTest::newRow("blank name") << "NOME"
                                    << "   "
                                    << "" << clientData << customer << "CNPJ";
        QTest::newRow("blank backup name") << "BACK_NOME"
                                           << ""
                                           << "" << clientData << customer << "CNPJ";
        QTest::newRow("invalid CPF") << "CNPJ"
                                     << "111.444.777-36"
                                     << "" << QString::fromUtf8(msg::SaveBadDocument) << customer << "CNPJ";
        // The last digit is off by one: 11222333000181 is the valid number, used in
        // documentFieldTakesDigitsAndPasteAndFormatsOnLeaving.
        QTest::newRow("invalid CNPJ") << "CNPJ"
                                      << "11222333000182"
                                      << "" << QString::fromUtf8(msg::SaveBadDocument) << customer << "CNPJ";
        QTest::newRow("e-mail blank")
            << "EMAIL_PARA"
            << ""
            << "" << QString::fromUtf8(msg::SaveBadEmail) << general << "EMAIL_PARA";
        QTest::newRow("e-mail malformed")
            << "EMAIL_PARA"
            << "dono@"
            << "" << QString::fromUtf8(msg::SaveBadEmail) << general << "EMAIL_PARA";
        QTest::newRow("cloud without password")
            << "BACK_SENHA"
            << ""
            << "+BACK_ENVIAR" << QString::fromUtf8(msg::SaveBadCloudPassword) << type << "BACK_SENHA";
        QTest::newRow("local without folder")
            << "LOCAL_PASTA"
            << "  "
            << "" << QString::fromUtf8(msg::SaveNoLocalFolder) << type << "LOCAL_PASTA";
        // Unlike the blank name, this names the field and gives it the focus, since the fault lies
        // in that one value.
        QTest::newRow("line break in the name") << "NOME"
                                                << "PADARIA\nCENTRO"
                                                << ""
                                                << "O campo \"Nome do cliente\" (NOME) não aceita caracteres "
                                                   "de controle, como quebras de linha e "
                                                   "tabulações."
                                                << customer << "NOME";
        // The two Japanese letters have no code in Windows-1252, so the folder is refused with a
        // message of its own, although it is not blank.
        QTest::newRow("folder outside Windows-1252")
            << "LOCAL_PASTA"
            << "/srv/日本/"
            << ""
            << "O campo \"Pasta local\" (LOCAL_PASTA) tem caracteres que as configurações do sistema não "
               "aceitam."
            << type << "LOCAL_PASTA";
    }
    void saveChecks() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, box);
        QFETCH(QString, message);
        QFETCH(int, page);
        QFETCH(QString, focus);
        auto window = openWindow();
        QVERIFY(window);
        if (box.startsWith('+')) window->box(box.mid(1))->click();
        // setText() bypasses the filters for typing, so the bad value reaches the check on saving
        // as it stands; typed, a line break could not get into the field.
        window->field(column)->setText(value);
        // Leaves for a page that no row expects, so the page comparison below proves that the
        // refused save moved to the faulty field. The customer page could not show this, as the
        // window opens there.
        window->selectPage(SettingsWindow::SchedulePage);
        QString shown;
        AnswerMessage(&shown);
        QTest::keyClick(window.get(), Qt::Key_F5);
        QCOMPARE(shown, MessageDialog::DisplayText(MessageDialog::Error, message));
        QVERIFY(window->isVisible());
        // Rejected is also the result of a dialog that has not been closed, so together with
        // isVisible() this says that the save did not go through.
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QCOMPARE(window->currentPage(), page);
        // The field the window gives the focus to (it has it once the window is active again).
        QCOMPARE(window->focusWidget(), window->field(focus));
        // Nothing was stored.
        m_dm->ReloadConfig();
        // The row has just been read from the database again, so a document written in spite of
        // the error would show here.
        QCOMPARE(QString::fromStdString(m_dm->Config.Cnpj), QString::fromLatin1(ValidCpf));
    }

    // Judged against the folders of the backup as the window leaves them: an
    // inactive folder does not count.
    void aLocalFolderInsideAFolderOfTheBackupIsRefused() {
        // The third argument is the active flag. Both folders are committed, so the two windows
        // below are judged against the same list.
        m_dm->AddItem(TLista::Pastas, "/srv/escritorio/", true);
        m_dm->AddItem(TLista::Pastas, "/srv/inativa/", false);
        m_dm->Commit();
        auto window = openWindow();
        QVERIFY(window);
        window->field("LOCAL_PASTA")->setText(QStringLiteral("/srv/inativa/copias/"));
        window->saveButton()->click();
        QCOMPARE(window->result(), int(QDialog::Accepted));

        // The new window is opened before the assignment destroys the old one. The first save has
        // stored the inactive folder as the local one, which does no harm here as the field is set
        // again.
        window = openWindow();
        QVERIFY(window);
        window->field("LOCAL_PASTA")->setText(QStringLiteral("/srv/escritorio/copias/"));
        window->selectPage(SettingsWindow::SchedulePage);
        QString shown;
        AnswerMessage(&shown);
        QTest::keyClick(window.get(), Qt::Key_F5);
        // The message gives both paths without their closing "/", though they were entered with
        // it.
        QCOMPARE(shown,
                 MessageDialog::DisplayText(
                     MessageDialog::Error,
                     QStringLiteral("A pasta local /srv/escritorio/copias fica dentro da pasta incluída no "
                                    "backup /srv/escritorio: cada backup levaria junto os backups "
                                    "anteriores. Escolha uma pasta local fora das pastas do backup.")));
        QVERIFY(window->isVisible());
        QCOMPARE(window->currentPage(), int(SettingsWindow::BackupTypePage));
        QCOMPARE(window->focusWidget(), window->field("LOCAL_PASTA"));
    }

    void anOptionSwitchedOffIsNotChecked() {
        auto window = openWindow();
        QVERIFY(window);
        // init() leaves e-mail and local backup ticked, so these clicks switch them off; the
        // malformed address and the empty folder then go unchecked.
        window->box("EMAIL_ENVIAR")->click();
        window->field("EMAIL_PARA")->setText("dono@");
        window->box("LOCAL_BACKUP")->click();
        window->field("LOCAL_PASTA")->setText("");
        // This click switches the option on, since init() leaves it off: one character is enough
        // for the password to pass the check.
        window->box("BACK_ENVIAR")->click();
        window->field("BACK_SENHA")->setText("x");
        QVERIFY(EditSettingsSaves(window.get()));
    }

    // Two stages are told apart for each field: what happens to the text at each key, and how it
    // is tidied when Enter leaves the field.
    void typingAndLeavingTheFields() {
        auto window = openWindow();
        QVERIFY(window);
        QLineEdit *name = window->field("NOME");
        // Capitals come with each key, while blanks stay as typed, so that a user can still type
        // the next word. Leaving trims the ends and joins runs of blanks: "  PADARIA   SÃO  JOÃO "
        // becomes "PADARIA SÃO JOÃO".
        type(name, QStringLiteral("  padaria   são  joão "));
        QCOMPARE(name->text(), QStringLiteral("  PADARIA   SÃO  JOÃO "));
        leave(name);
        QCOMPARE(name->text(), QStringLiteral("PADARIA SÃO JOÃO"));
        QVERIFY2(window->field("BACK_NOME")->hasFocus(), "Enter moves to the next field");

        // A field on a hidden page cannot take the focus, so the page is selected before typing
        // into it.
        window->selectPage(SettingsWindow::GeneralPage);
        QLineEdit *email = window->field("EMAIL_PARA");
        type(email, QStringLiteral(" Dono@Padaria.TEST "));
        leave(email);
        QCOMPARE(email->text(), QStringLiteral("dono@padaria.test"));

        window->selectPage(SettingsWindow::BackupTypePage);
        QLineEdit *folder = window->field("LOCAL_PASTA");
        // Blanks are tidied as in the name, but the letter case stays, because folder names on
        // Linux differ by case.
        type(folder, QStringLiteral(" /srv/Cópias   de Segurança/ "));
        leave(folder);
        QCOMPARE(folder->text(), QStringLiteral("/srv/Cópias de Segurança/"));

        QLineEdit *days = window->field("LOCAL_DIAS");
        // The minus sign and the letter are dropped as they are typed, which leaves the digits 1
        // and 5: the field can hold neither a negative number nor text.
        type(days, QStringLiteral("-1a5"));
        QCOMPARE(days->text(), QStringLiteral("15"));
        // A blank day count turns into 0 on leaving, so the field holds a number again.
        type(days, QString());
        leave(days);
        QCOMPARE(days->text(), QStringLiteral("0"));

        // The passwords: masked, the protection one in capitals, shown while held.
        QLineEdit *protection = window->field("SENHA_PROT");
        QLineEdit *cloud = window->field("BACK_SENHA");
        window->selectPage(SettingsWindow::GeneralPage);
        type(protection, QStringLiteral("segredo"));
        QCOMPARE(protection->text(), QStringLiteral("SEGREDO"));
        QCOMPARE(protection->echoMode(), QLineEdit::Password);
        // Every character drawn as "*", whatever the style would draw.
        for (QLineEdit *password : {protection, cloud})
            QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
                     int('*'));
        QToolButton *show = window->showPasswordButton("SENHA_PROT");
        // Press and release are sent apart, because a click would be over before the visible state
        // could be checked.
        QTest::mousePress(show, Qt::LeftButton);
        QCOMPARE(protection->echoMode(), QLineEdit::Normal);
        QTest::mouseRelease(show, Qt::LeftButton);
        QCOMPARE(protection->echoMode(), QLineEdit::Password);
        // The cloud password stays disabled until its box is ticked, and a disabled field does not
        // take the keys.
        window->box("BACK_ENVIAR")->click();
        window->selectPage(SettingsWindow::BackupTypePage);
        type(cloud, QStringLiteral("Nuvem-1"));
        QCOMPARE(cloud->text(), QStringLiteral("Nuvem-1"));
        QCOMPARE(cloud->echoMode(), QLineEdit::Password);
    }

    void documentFieldTakesDigitsAndPasteAndFormatsOnLeaving() {
        auto window = openWindow();
        QVERIFY(window);
        QLineEdit *document = window->field("CNPJ");
        // Typing keeps the digits alone: 1, 1, 1, 4 and 4 remain. The six digits typed next make
        // 11144477735, eleven digits, which are formatted as a CPF on leaving.
        type(document, QStringLiteral("1a1.1-4 4b"));
        QCOMPARE(document->text(), QStringLiteral("11144"));
        typeMore(document, QStringLiteral("477735"));
        leave(document);
        QCOMPARE(document->text(), QStringLiteral("111.444.777-35"));

        document->setFocus();
        // A paste is taken with its separators, unlike typed ones, and replaces the CPF that stood
        // there. It holds 12 digits; the 81 typed after it makes 14, so leaving the field formats
        // a CNPJ.
        QApplication::clipboard()->setText(QStringLiteral("11 222 333/0001"));
        QTest::keyClick(document, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(document->text(), QStringLiteral("11 222 333/0001"));
        typeMore(document, QStringLiteral("81"));
        leave(document);
        QCOMPARE(document->text(), QStringLiteral("11.222.333/0001-81"));
    }

    void groupsFollowTheirBoxes() {
        // Changed in memory without PostConfig: the window takes its values from m_dm->Config when
        // it is built, and nothing of this is committed.
        m_dm->Config.BackEnviar = false;
        m_dm->Config.LocalBackup = true;
        m_dm->Config.LocalApagar = true;
        m_dm->Config.EmailEnviar = false;
        auto window = openWindow();
        QVERIFY(window);
        QLineEdit *days = window->field("LOCAL_DIAS");
        QVERIFY(!window->cloudGroup()->isEnabled());
        QVERIFY(!window->field("BACK_SENHA")->isEnabled());
        QVERIFY(!window->emailGroup()->isEnabled());
        QVERIFY(!window->testEmailButton()->isEnabled());
        QVERIFY(window->localGroup()->isEnabled());
        QVERIFY(days->isEnabled());
        QVERIFY(window->keepMinimumBox()->isEnabled());

        // The day count depends on two boxes, LOCAL_BACKUP and LOCAL_APAGAR. The steps below
        // switch off one and then the other, and the days are enabled only while both are ticked;
        // the folder field follows LOCAL_BACKUP alone.
        window->box("LOCAL_BACKUP")->click(); // unticked: group and days off, APAGAR still ticked
        QVERIFY(window->box("LOCAL_APAGAR")->isChecked());
        QVERIFY(!window->localGroup()->isEnabled());
        QVERIFY(!window->field("LOCAL_PASTA")->isEnabled());
        QVERIFY(!days->isEnabled());
        window->box("LOCAL_BACKUP")->click();
        QVERIFY(window->field("LOCAL_PASTA")->isEnabled());
        QVERIFY(days->isEnabled());
        window->box("LOCAL_APAGAR")->click();
        QVERIFY(window->field("LOCAL_PASTA")->isEnabled());
        QVERIFY(!days->isEnabled());
        QVERIFY(!window->keepMinimumBox()->isEnabled());

        window->box("BACK_ENVIAR")->click();
        QVERIFY(window->field("BACK_SENHA")->isEnabled());
        window->box("EMAIL_ENVIAR")->click();
        QVERIFY(window->field("EMAIL_PARA")->isEnabled());
        QVERIFY(window->testEmailButton()->isEnabled());
    }

    // Saved through EditSettings: posted, committed, exported; the passwords
    // protected; the ini options written.
    void savedValuesAreCommittedAndExported() {
        // A known start: the click on the box in the window can then only mean switching it on.
        ProgramIni().WriteBool("Config", "Debug", false);
        // With an earlier export gone, the file found after the save must come from this save.
        QFile::remove(m_path + "ROZoruzaConfig.ini");
        // EditSettings blocks until its window closes, so the work inside the window is handed
        // over beforehand. type() is static, which lets the handler do without capturing this.
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            type(window->field("NOME"), QStringLiteral("padaria são joão"));
            window->box("Debug")->click();
            window->box("INICIAR")->setChecked(false);
            type(window->field("SENHA_PROT"), QStringLiteral("segredo"));
            window->box("BACK_ENVIAR")->click();
            type(window->field("BACK_SENHA"), QStringLiteral("Nuvem-1"));
            // Typed without the colon; the stored value checked below is "22:30".
            type(window->field("HORA3"), QStringLiteral("2230"));
            // Beside the days on the destination page, as the caption reads it.
            QSpinBox *keep = window->keepMinimumBox();
            QCOMPARE(keep->accessibleName(),
                     QStringLiteral("Manter sempre os backups sem erros mais recentes:"));
            QVERIFY(window->localGroup()->isAncestorOf(keep));
            QCOMPARE(keep->value(), 3);
            QCOMPARE(keep->minimum(), 0);
            keep->setValue(5);
            QTest::keyClick(window, Qt::Key_F5);
        });
        QVERIFY(EditSettings(*m_dm, nullptr, m_hooks));
        // The default of -1 tells a missing key from a stored value.
        QCOMPARE(ProgramIni().ReadInteger("Config", "ManterMinimo", -1), 5);
        m_dm->Rollback(); // nothing left uncommitted
        const TConfigRow &c = m_dm->Config;
        QCOMPARE(QString::fromStdString(c.Nome), QStringLiteral("PADARIA SÃO JOÃO"));
        QVERIFY(!c.Iniciar);
        QVERIFY(c.BackEnviar);
        QCOMPARE(QString::fromStdString(c.Hora3), QStringLiteral("22:30"));
        // The row must hold neither the plain password nor an empty string; UnprotectText then has
        // to give back exactly what was typed, in capitals for this field.
        QVERIFY(c.SenhaProt != "SEGREDO" && !c.SenhaProt.empty());
        QCOMPARE(QString::fromStdString(UnprotectText(c.SenhaProt)), QStringLiteral("SEGREDO"));
        QVERIFY(c.BackSenha != "Nuvem-1");
        QCOMPARE(QString::fromStdString(UnprotectText(c.BackSenha)), QStringLiteral("Nuvem-1"));
        QVERIFY(ProgramIni().ReadBool("Config", "Debug", false));
        // On the disk at once, not only when the program ends: a crash now keeps it.
        QVERIFY(TIniFile(ProgramIni().FileName()).ReadBool("Config", "Debug", false));
        QVERIFY(QFile::exists(m_path + "ROZoruzaConfig.ini"));

        // Read back into the next window; clearing the protection removes it.
        WhenModal([](QWidget *dialog) {
            // The fields show the passwords in plain form again, behind the mask, so saving the
            // window once more does not protect a text that is protected already.
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            QCOMPARE(window->field("SENHA_PROT")->text(), QStringLiteral("SEGREDO"));
            QCOMPARE(window->field("BACK_SENHA")->text(), QStringLiteral("Nuvem-1"));
            QVERIFY(window->box("Debug")->isChecked());
            QCOMPARE(window->keepMinimumBox()->value(), 5);
            // An emptied field must be stored as an empty string and not as a protected empty
            // text, which is what the check after EditSettings tells apart.
            window->field("SENHA_PROT")->clear();
            window->saveButton()->click();
        });
        QVERIFY(EditSettings(*m_dm, nullptr, m_hooks));
        QVERIFY(m_dm->Config.SenhaProt.empty());
    }

    // "Criptografar o backup": a warning when it is turned on, the password
    // typed twice, refused with rar, stored protected; "Mostrar/Exportar a
    // senha" only past the protection password, exported to a private file.
    void encryptionAndItsPassword() {
        QString warning, differ, withRar;
        // Captures by reference: the handler runs inside EditSettings, while the strings above
        // still exist. It saves three times; the first two are refused and leave the window open,
        // and the third closes it.
        WhenModal([&](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            window->selectPage(SettingsWindow::GeneralPage);
            QCOMPARE(window->box("CRIPTOGRAFAR")->text(), QStringLiteral("Criptografar o backup"));
            QCOMPARE(window->showArchivePasswordButton()->accessibleName(),
                     QStringLiteral("Mostrar/Exportar a senha"));
            QVERIFY(!window->showArchivePasswordButton()->isEnabled()); // nothing stored yet
            // The warning comes up during the click on the box, so its answer has to be ready
            // first.
            AnswerMessage(&warning);
            window->box("CRIPTOGRAFAR")->click();
            type(window->field("SENHA_ARQUIVO"), QStringLiteral("Cofre-1"));
            type(window->field("SENHA_ARQUIVO2"), QStringLiteral("Cofre-2"));
            // Saving from another page shows that the refusal brings the window back to the page
            // with the passwords.
            window->selectPage(SettingsWindow::SchedulePage);
            AnswerMessage(&differ);
            window->saveButton()->click();
            QVERIFY2(window->currentPage() == int(SettingsWindow::GeneralPage), qPrintable(differ));
            QCOMPARE(window->focusWidget(), window->field("SENHA_ARQUIVO"));
            type(window->field("SENHA_ARQUIVO2"), QStringLiteral("Cofre-1"));
            // Set without a click. The passwords agree by now, so the refusal that follows is due
            // to rar alone.
            window->box("USARRAR")->setChecked(true);
            AnswerMessage(&withRar);
            window->saveButton()->click();
            window->box("USARRAR")->setChecked(false);
            window->saveButton()->click();
        });
        QVERIFY(EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(warning, Shown(msg::EncryptionWarning, MessageDialog::Information));
        QCOMPARE(differ, Shown(msg::SaveArchivePasswordsDiffer));
        QCOMPARE(withRar, Shown(msg::EncryptionWithoutRar));
        m_dm->Rollback();
        QVERIFY(m_dm->Config.Criptografar);
        QVERIFY(m_dm->Config.SenhaArquivo != "Cofre-1");
        QCOMPARE(QString::fromStdString(UnprotectText(m_dm->Config.SenhaArquivo)), QStringLiteral("Cofre-1"));

        const QString exported = m_path + QStringLiteral("senha-exportada.txt");
        QFile::remove(exported);
        bool protectionPasses = false;
        int asked = 0;
        // A copy, because the two hooks added refer to variables of this test; m_hooks stays fit
        // for the tests that follow.
        SettingsWindowHooks hooks = m_hooks;
        hooks.askProtection = [&](QWidget *) {
            ++asked;
            return protectionPasses;
        };
        hooks.chooseExportFile = [&](QWidget *) { return exported; };
        // Shown without exec(), so the test goes on beside it. It is still modal, which is why it
        // is the active modal widget when the protection password was refused and no other dialog
        // has opened.
        SettingsWindow window(*m_dm, hooks);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.field("SENHA_ARQUIVO")->text(), QStringLiteral("Cofre-1"));
        QVERIFY(window.showArchivePasswordButton()->isEnabled());
        window.showArchivePasswordButton()->click(); // a wrong protection password: nothing shown
        QCOMPARE(asked, 1);
        QCOMPARE(QApplication::activeModalWidget(), &window);
        protectionPasses = true;
        QString shown;
        WhenModal([&shown](QWidget *dialog) {
            auto *choice = qobject_cast<ChoiceDialog *>(dialog);
            QVERIFY(choice);
            shown = choice->messageLabel()->text();
            // Button 1 exports; the text with the password is read before, as the click ends the
            // dialog.
            choice->button(1)->click(); // "&Exportar..."
        });
        window.showArchivePasswordButton()->click();
        QCOMPARE(asked, 2);
        QVERIFY2(shown.contains(QStringLiteral("Cofre-1")), qPrintable(shown));
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(file.readAll()).contains(QStringLiteral("Cofre-1")));
        // Masks out the owner's bits and requires the rest to be empty: neither the group nor
        // others may read or write the exported password.
        QCOMPARE(file.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        window.reject();
        // init() does not reset these two fields, so they are cleared and committed here;
        // otherwise the tests after this one would start with encryption on.
        m_dm->Config.Criptografar = false;
        m_dm->Config.SenhaArquivo.clear();
        m_dm->PostConfig();
        m_dm->Commit();
    }

    void cancelStoresNothing() {
        ProgramIni().WriteBool("Config", "MostrarGuiaMens", false);
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            type(window->field("NOME"), QStringLiteral("outro nome"));
            window->box("MostrarGuiaMens")->click();
            QTest::keyClick(window, Qt::Key_Escape);
        });
        QVERIFY(!EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(QString::fromStdString(m_dm->Config.Nome), QStringLiteral("PADARIA"));
        // The default is true, so this passes only if the key is there and still false: the click
        // in the cancelled window left no trace.
        QVERIFY(!ProgramIni().ReadBool("Config", "MostrarGuiaMens", true));
    }

    // Folder and file changes stay uncommitted: cancel undoes an insert and a
    // delete. A folder listed in other letter case is activated again.
    void cancelUndoesListChanges() {
        m_dm->AddItem(TLista::Pastas, "/srv/a/", true);
        m_dm->AddItem(TLista::Pastas, "/srv/b/", false);
        m_dm->AddItem(TLista::Arquivos, "/srv/nota.xml", true);
        m_dm->Commit();
        ProgramIni().WriteString("Config", "DirPaths", "/srv/");
        // The second pick differs from the inactive "/srv/b/" in letter case alone. It activates
        // that row and adds none, so the two inserts give three folders and not four.
        m_folderAnswers = {QStringLiteral("/srv/novo/"), QStringLiteral("/SRV/B/")};
        WhenModal([this](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            window->selectPage(SettingsWindow::FoldersPage);
            window->navigatorButton(TLista::Pastas, SettingsWindow::Insert)->click();
            window->navigatorButton(TLista::Pastas, SettingsWindow::Insert)->click();
            // The first picker starts at the stored "/srv/", the second at the folder just picked.
            QCOMPARE(m_foldersAsked, (QStringList{"/srv/", "/srv/novo/"}));
            QCOMPARE(Names(m_dm->Pastas()), (QStringList{"/srv/a/", "/srv/b/", "/srv/novo/"}));
            QVERIFY(m_dm->Pastas()[1].Ativo);
            // Moves to the first row, so that Delete hits "/srv/a/" and not the row the last
            // insert made current.
            window->navigatorButton(TLista::Pastas, SettingsWindow::First)->click();
            window->navigatorButton(TLista::Pastas, SettingsWindow::Delete)->click(); // no question
            QCOMPARE(Names(m_dm->Pastas()), (QStringList{"/srv/b/", "/srv/novo/"}));
            QCOMPARE(window->listModel(TLista::Pastas)->rowCount(), 2);

            window->selectPage(SettingsWindow::FilesPage);
            // Deleting a file asks first, unlike deleting a folder, so an answer must be waiting
            // here.
            AnswerMessage(nullptr, true);
            window->navigatorButton(TLista::Arquivos, SettingsWindow::Delete)->click();
            QVERIFY(m_dm->Arquivos().empty());
            window->cancelButton()->click();
        });
        // The lists inside the handler show the changes because they share the open transaction;
        // after the cancel the deleted rows are back, the new folder is gone and "/srv/b/" is
        // inactive again.
        QVERIFY(!EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(Names(m_dm->Pastas()), (QStringList{"/srv/a/", "/srv/b/"}));
        QVERIFY(!m_dm->Pastas()[1].Ativo);
        QCOMPARE(Names(m_dm->Arquivos()), (QStringList{"/srv/nota.xml"}));
    }

    // The database dialog commits whether saved or not, and with it the list
    // changes made before; a database deleted afterwards comes back on cancel.
    void databaseDialogCommitsAtOnce() {
        m_folderAnswers = {QStringLiteral("/srv/x/"), QStringLiteral("/srv/y/")};
        WhenModal([this](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            // Two folders are inserted and not committed by themselves. The database dialog
            // further down commits them with its own row, which is why they outlive the reject at
            // the end.
            window->insertRow(TLista::Pastas);
            window->insertRow(TLista::Pastas);
            window->selectPage(SettingsWindow::DatabasesPage);
            QTableView *grid = window->grid(TLista::Bancos);
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Insert);
            QCOMPARE(window->listModel(TLista::Bancos)->name(0),
                     QStringLiteral("localhost/3050:/dados/LOJA.FDB|V3"));
            // Edited with F2: the row changes in place.
            m_databaseAnswer = {0, "", 0, "/dados/OUTRO.FDB", true, false};
            // With no host and port 0 the name is the bare path: "/dados/OUTRO.FDB|V2".
            QTest::keyClick(grid, Qt::Key_F2);
            QCOMPARE(window->listModel(TLista::Bancos)->name(0), QStringLiteral("/dados/OUTRO.FDB|V2"));
            // A dialog that is not saved adds nothing (and still commits).
            m_databaseSaved = false;
            QTest::keyClick(grid, Qt::Key_N, Qt::ControlModifier);
            QCOMPARE(window->listModel(TLista::Bancos)->rowCount(), 1);
            // Deleting asks, and is not committed.
            QString question;
            AnswerMessage(&question, true);
            QTest::keyClick(grid, Qt::Key_Delete);
            QCOMPARE(question, Shown("Excluir este banco de dados do backup?", MessageDialog::Question));
            QCOMPARE(window->listModel(TLista::Bancos)->rowCount(), 0);
            window->reject();
        });
        // A false result does not mean that nothing was stored. Only what came after the last
        // commit, the deletion, is undone, so one database remains.
        QVERIFY(!EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(Names(m_dm->Pastas()), (QStringList{"/srv/x/", "/srv/y/"}));
        const auto databases = m_dm->Bancos();
        QCOMPARE(databases.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(NomeBanco(databases[0])), QStringLiteral("/dados/OUTRO.FDB|V2"));
    }

    void gridsGreyInactiveRowsAndChangeFlags() {
        // Not committed; the Rollback in init() removes these rows before the next test.
        m_dm->AddItem(TLista::Arquivos, "/a.txt", true);
        m_dm->AddItem(TLista::Arquivos, "/b.txt", false);
        m_dm->AddItem(TLista::Pastas, "/p/", true);
        auto window = openWindow();
        QVERIFY(window);
        ContentListModel *files = window->listModel(TLista::Arquivos);
        QCOMPARE(files->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Arquivo"));
        QCOMPARE(window->listModel(TLista::Pastas)->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("Ativa"));
        // An active row gives no colour at all and so keeps the one of the style; an inactive row
        // gives grey.
        QVERIFY(!files->index(0, 1).data(Qt::ForegroundRole).isValid());
        QCOMPARE(files->index(1, 1).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));

        QTableView *grid = window->grid(TLista::Arquivos);
        QStringList menu;
        for (QAction *action : grid->actions())
            menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(menu, (QStringList{"Ativar todos os registros", "Desativar todos os registros", "-",
                                    "Inverter seleção"}));
        // Relies on the order of the menu just compared: the last action inverts, and the first
        // activates the rows.
        QAction *invert = grid->actions().last();

        // On a page without a list the menu does nothing.
        window->selectPage(SettingsWindow::SchedulePage);
        invert->trigger();
        QVERIFY(m_dm->Arquivos()[0].Ativo);
        window->selectPage(SettingsWindow::FilesPage);
        invert->trigger();
        QVERIFY(!m_dm->Arquivos()[0].Ativo);
        QVERIFY(m_dm->Arquivos()[1].Ativo);
        // The menu acts on the list of the page in view and leaves the others alone, which is why
        // the page is selected before each trigger.
        QVERIFY(m_dm->Pastas()[0].Ativo); // another list stays
        QVERIFY(files->index(0, 1).data(Qt::ForegroundRole).isValid());
        grid->actions().first()->trigger();
        QVERIFY(m_dm->Arquivos()[0].Ativo && m_dm->Arquivos()[1].Ativo);

        // A click in the flag column toggles that row; the space bar the current one.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(files->index(1, ContentListModel::ActiveColumn)).center());
        QVERIFY(!m_dm->Arquivos()[1].Ativo);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(files->index(1, ContentListModel::NameColumn)).center());
        // The click on the name made the row current without toggling it, and the space bar below
        // relies on that current row.
        QVERIFY(!m_dm->Arquivos()[1].Ativo);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Space);
        QVERIFY(m_dm->Arquivos()[1].Ativo);
    }

    void standardFoldersAfterTheQuestion() {
        QTemporaryDir standard;
        const QString first = standard.path() + "/Obrigacoes fiscais/", second = standard.path() + "/SPED/";
        QDir().mkpath(first);
        QDir().mkpath(second);
        // Three paths joined by ";", of which the last was not created. The list expected below
        // has two entries: a folder that does not exist is left out.
        qputenv("ROZORUZA_STANDARDFOLDERS",
                (first + ";" + second + ";" + standard.path() + "/falta/").toUtf8());
        ReloadSettings();
        auto window = openWindow();
        QVERIFY(window);
        window->selectPage(SettingsWindow::FoldersPage);
        QString question;
        AnswerMessage(&question, false);
        window->defaultFoldersButton()->click();
        QCOMPARE(question,
                 Shown("Incluir pastas-padrão para backup do LUMO Gerencial?", MessageDialog::Question));
        QVERIFY(m_dm->Pastas().empty());
        AnswerMessage(nullptr, true);
        window->defaultFoldersButton()->click();
        QCOMPARE(Names(m_dm->Pastas()), (QStringList{first, second}));
        QCOMPARE(window->listModel(TLista::Pastas)->rowCount(), 2);
        // The environment and the settings belong to the whole process, so both are put back
        // before the next test.
        qunsetenv("ROZORUZA_STANDARDFOLDERS");
        ReloadSettings();
    }

    void localFolderButtonTakesThePickedFolder() {
        // One answer for two clicks: the second click finds the list empty and acts as a cancelled
        // picker.
        m_folderAnswers = {QStringLiteral("/media/ana/PENDRIVE/")};
        auto window = openWindow();
        QVERIFY(window);
        window->selectPage(SettingsWindow::BackupTypePage);
        window->localFolderButton()->click();
        QCOMPARE(m_foldersAsked, (QStringList{m_path + "copias/"}));
        QCOMPARE(window->field("LOCAL_PASTA")->text(), QStringLiteral("/media/ana/PENDRIVE/"));
        QVERIFY(window->field("LOCAL_PASTA")->hasFocus());
        window->localFolderButton()->click(); // cancelled: unchanged
        QCOMPARE(window->field("LOCAL_PASTA")->text(), QStringLiteral("/media/ana/PENDRIVE/"));
    }

    // "Tipo de backup": the versions by calendar beside the days, the rule in
    // words as the counts change, and the recorded drive of the local folder
    // accepted for the next one; stored on save only.
    void versionsByCalendarAndTheLocalDrive() {
        SetCalendarVersions(ProgramIni(), {7, 4, 6});
        // The record pairs a drive with a folder. It applies while that folder is the local one,
        // so it is written with the folder init() configured.
        SetLocalDriveRecord(ProgramIni(), {"1A2B-3C4D", m_dm->Config.LocalPasta});
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            window->selectPage(SettingsWindow::BackupTypePage);
            QSpinBox *daily = window->dailyVersionsBox(), *weekly = window->weeklyVersionsBox(),
                     *monthly = window->monthlyVersionsBox();
            QCOMPARE(daily->accessibleName(), QStringLiteral("Diários"));
            QCOMPARE(weekly->accessibleName(), QStringLiteral("Semanais"));
            QCOMPARE(monthly->accessibleName(), QStringLiteral("Mensais"));
            QVERIFY(window->localGroup()->isAncestorOf(daily));
            QCOMPARE(daily->value(), 7);
            const QString lead = QStringLiteral("Além dos backups mais novos que os dias acima, ");
            QCOMPARE(window->calendarRuleLabel()->text(),
                     lead + QStringLiteral("mantém 7 diários, 4 semanais e 6 mensais."));
            // A count of 0 drops its part from the sentence, and a count of 1 takes the singular:
            // "1 diário e 6 mensais" instead of "7 diários, 4 semanais e 6 mensais".
            weekly->setValue(0);
            daily->setValue(1);
            QCOMPARE(window->calendarRuleLabel()->text(),
                     lead + QStringLiteral("mantém 1 diário e 6 mensais."));
            window->box("LOCAL_APAGAR")->click();
            QVERIFY(!daily->isEnabled() && !monthly->isEnabled());
            window->box("LOCAL_APAGAR")->click();
            QVERIFY(daily->isEnabled());

            QVERIFY(window->localDriveLabel()->text().contains(QStringLiteral("1A2B-3C4D")));
            QCOMPARE(window->acceptDriveButton()->accessibleName(),
                     QStringLiteral("Aceitar a unidade conectada"));
            QVERIFY(window->acceptDriveButton()->isEnabled());
            // Accepting changes the label and the button at once, but the record in the ini stays
            // until the save.
            window->acceptDriveButton()->click();
            QVERIFY(!window->acceptDriveButton()->isEnabled());
            QCOMPARE(window->localDriveLabel()->text(),
                     QStringLiteral(
                         "Unidade da pasta local: a próxima cópia sem erros registra a unidade conectada."));
            // Stored on save only.
            QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "UnidadeLocalUUID")),
                     QStringLiteral("1A2B-3C4D"));
            QTest::keyClick(window, Qt::Key_F5);
        });
        QVERIFY(EditSettings(*m_dm, nullptr, m_hooks));
        const TCalendarVersions stored = CalendarVersions(ProgramIni());
        QCOMPARE(stored.daily, 1);
        QCOMPARE(stored.weekly, 0);
        QCOMPARE(stored.monthly, 6);
        // The save removed the record, so the next copy without errors can register the drive
        // connected then.
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "UnidadeLocalUUID")), QString());

        // Another local folder: the drive recorded for the old one does not apply; cancel stores nothing.
        SetLocalDriveRecord(ProgramIni(), {"1A2B-3C4D", "/media/ana/OUTRO/"});
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            QCOMPARE(window->localDriveLabel()->text(),
                     QStringLiteral("Unidade da pasta local: nenhuma registrada."));
            QVERIFY(!window->acceptDriveButton()->isEnabled());
            window->field("LOCAL_PASTA")->setText(QStringLiteral("/media/ana/OUTRO/"));
            // setText() does not emit editingFinished, which a user causes by leaving the field;
            // it is sent by hand so that the label is worked out for the new folder.
            emit window->field("LOCAL_PASTA")->editingFinished();
            QVERIFY(window->localDriveLabel()->text().contains(QStringLiteral("1A2B-3C4D")));
            window->acceptDriveButton()->click();
            window->monthlyVersionsBox()->setValue(12);
            window->cancelButton()->click();
        });
        QVERIFY(!EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(CalendarVersions(ProgramIni()).monthly, 6);
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "UnidadeLocalUUID")),
                 QStringLiteral("1A2B-3C4D"));
        // The ini outlives this test, so both settings are put back to their empty values.
        SetCalendarVersions(ProgramIni(), {});
        SetLocalDriveRecord(ProgramIni(), {});
    }

    // "Pastas": every folder's patterns, shown with its defaults and checked
    // on save; a folder's own patterns stored in its row, undone on cancel.
    void exclusionPatternsOnTheFoldersPage() {
        // With no stored list the window shows the default patterns, which the first comparison
        // needs.
        ProgramIni().DeleteKey("Config", "ExclusoesGlobais");
        m_dm->AddItem(TLista::Pastas, "/srv/a/", true);
        m_dm->Commit();
        std::vector<std::string> answer = {"*.bak", "cache/"};
        bool saved = true;
        QStringList asked;
        // The hook refers to local variables of this test, so it is removed at the end. It fills
        // in the patterns even when it returns false, which makes the unsaved case a real check
        // that they are ignored.
        m_hooks.editExclusions = [&](const QString &folder, std::vector<std::string> &patterns, QWidget *) {
            asked << folder;
            patterns = answer;
            return saved;
        };
        WhenModal([&](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            window->selectPage(SettingsWindow::FoldersPage);
            QPlainTextEdit *global = window->globalExclusionsField();
            QCOMPARE(global->toPlainText(), TextOfPatterns(DefaultGlobalExclusions()));
            QCOMPARE(global->accessibleName(),
                     QStringLiteral("Excluir de todas as pastas (um padrão por linha):"));
            QCOMPARE(window->folderExclusionsButton()->accessibleName(),
                     QStringLiteral("Exclusões da pasta..."));
            ContentListModel *model = window->listModel(TLista::Pastas);
            QCOMPARE(model->headerData(ContentListModel::ExclusionsColumn, Qt::Horizontal).toString(),
                     QStringLiteral("Exclusões"));

            window->grid(TLista::Pastas)->selectRow(0);
            window->folderExclusionsButton()->click();
            QCOMPARE(asked, QStringList{"/srv/a/"});
            QCOMPARE(model->data(model->index(0, ContentListModel::ExclusionsColumn)).toString(),
                     QStringLiteral("*.bak; cache/"));
            QCOMPARE(m_dm->Pastas()[0].Exclusoes, answer);
            // A refused pattern is told and changes nothing.
            answer = {"*.tmp", "*"};
            QString told;
            AnswerMessage(&told);
            // One bad pattern refuses the whole answer: "*.tmp" would be acceptable, but it is not
            // stored either.
            window->folderExclusionsButton()->click();
            QCOMPARE(told,
                     Shown("O padrão de exclusão \"*\" excluiria todo o conteúdo das pastas do backup."));
            QCOMPARE(m_dm->Pastas()[0].Exclusoes, (std::vector<std::string>{"*.bak", "cache/"}));
            saved = false;
            answer = {"x"};
            window->folderExclusionsButton()->click();
            QCOMPARE(m_dm->Pastas()[0].Exclusoes, (std::vector<std::string>{"*.bak", "cache/"}));

            // The global list is checked on save: the window stays on this page.
            global->setPlainText(QStringLiteral("*.tmp\n*/"));
            // The save is started from another page, so ending on the folders page shows that the
            // refusal moved there.
            window->selectPage(SettingsWindow::CustomerPage);
            AnswerMessage(&told);
            window->save();
            QCOMPARE(told,
                     Shown("O padrão de exclusão \"*/\" excluiria todo o conteúdo das pastas do backup."));
            QVERIFY(window->isVisible());
            QCOMPARE(window->currentPage(), int(SettingsWindow::FoldersPage));
            window->defaultExclusionsButton()->click();
            QCOMPARE(global->toPlainText(), TextOfPatterns(DefaultGlobalExclusions()));
            // Line breaks and ";" both separate patterns, blanks around them are trimmed and empty
            // lines dropped: the ini gets "*.tmp;~$*;Thumbs.db".
            global->setPlainText(QStringLiteral(" *.tmp \n\n~$*;Thumbs.db"));
            window->save();
        });
        QVERIFY(EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(QString::fromStdString(ProgramIni().ReadString("Config", "ExclusoesGlobais")),
                 QStringLiteral("*.tmp;~$*;Thumbs.db"));
        // Reads the committed state, since a rollback would undo patterns that were merely posted.
        m_dm->Rollback();
        QCOMPARE(m_dm->Pastas()[0].Exclusoes, (std::vector<std::string>{"*.bak", "cache/"})); // committed

        // Cancelled: the folder's patterns come back.
        answer = {"novo/"};
        saved = true;
        WhenModal([](QWidget *dialog) {
            auto *window = qobject_cast<SettingsWindow *>(dialog);
            QVERIFY(window);
            window->selectPage(SettingsWindow::FoldersPage);
            window->grid(TLista::Pastas)->selectRow(0);
            window->folderExclusionsButton()->click();
            window->cancelButton()->click();
        });
        QVERIFY(!EditSettings(*m_dm, nullptr, m_hooks));
        QCOMPARE(m_dm->Pastas()[0].Exclusoes, (std::vector<std::string>{"*.bak", "cache/"}));
        // Needed before the function returns, because the hook holds references to answer, saved
        // and asked.
        m_hooks.editExclusions = nullptr;
        ProgramIni().DeleteKey("Config", "ExclusoesGlobais");
    }

    // The folder's own dialog checks its patterns before it closes as saved.
    void theExclusionsDialogChecksItsPatterns() {
        // Used directly, without a window or database: the dialog takes the folder and its
        // patterns and gives the edited list back through patterns().
        ExclusionsDialog dialog(QStringLiteral("/srv/a/"), {"*.tmp"});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Exclusões da pasta"));
        QCOMPARE(dialog.patternsField()->toPlainText(), QStringLiteral("*.tmp"));
        QCOMPARE(dialog.patternsField()->accessibleName(),
                 QStringLiteral("Deixar de fora do backup, em /srv/a/:"));
        QCOMPARE(dialog.saveButton()->accessibleName(), QStringLiteral("OK"));
        QCOMPARE(dialog.cancelButton()->accessibleName(), QStringLiteral("Cancelar"));
        dialog.patternsField()->setPlainText(QStringLiteral("*.tmp\n/*"));
        QString told;
        AnswerMessage(&told);
        dialog.saveButton()->click();
        QCOMPARE(told, Shown("O padrão de exclusão \"/*\" excluiria todo o conteúdo das pastas do backup."));
        QVERIFY(dialog.isVisible());
        // The blank line and the trailing line break give no patterns, and the blanks around
        // "*.tmp" are removed, which leaves two entries.
        dialog.patternsField()->setPlainText(QStringLiteral(" *.tmp \n\ncache/\n"));
        dialog.saveButton()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.patterns(), (std::vector<std::string>{"*.tmp", "cache/"}));
    }

    // The real SMTP peer (implicit TLS) through the fake service API's
    // e-mail settings: the message sent, a refused recipient, and "&Não".
    void testEmailAgainstTheSmtpPeer() {
        test::TApiPeer api;
        test::TSmtpPeer smtp;
        QVERIFY(api.Start());
        QVERIFY(smtp.Start({"--refuse-rcpt", "recusado@padaria.test"}));
        // The route answers with one "name=value" per line, ended by CR LF. The password goes out
        // in Base64 and the port is the one the SMTP peer got, so the route can be set only after
        // the peer has started.
        api.SetRoute("/emailSistemas",
                     {200, "host=127.0.0.1\r\nuser=" + smtp.User + "\r\npassword=" + Encode64(smtp.Password) +
                               "\r\nport=" + std::to_string(smtp.Port()) +
                               "\r\nauth=1\r\nssl=1\r\ntls=0\r\n"});
        test::TEnvOverride host("ROZORUZA_APIHOST", "127.0.0.1");
        test::TEnvOverride port("ROZORUZA_APIPORT", std::to_string(api.Port()));
        test::TEnvOverride ca("ROZORUZA_CAFILE", smtp.CaFile());
        test::TEnvOverride timeout("ROZORUZA_CONNECTTIMEOUT", "10");
        // The overrides above take effect through this reload, and RestServer reads its own
        // settings after it; in the other order it would work with the old host and port.
        ReloadSettings();
        RestServer().LoadSettings();
        RestServer().ModoProgramacao = false;

        auto window = openWindow();
        QVERIFY(window);
        window->selectPage(SettingsWindow::GeneralPage);
        window->field("EMAIL_PARA")->setText(QStringLiteral("Dono@Padaria.test"));
        window->field("NOME")->setText(QStringLiteral("PADARIA SÃO JOÃO"));

        // Answers every message box as it comes up, without nested waits:
        // the send runs on a worker while the window's thread keeps turning.
        QStringList texts, waitTexts;
        bool sendIt = false;
        QTimer answerer;
        answerer.setInterval(10);
        connect(&answerer, &QTimer::timeout, [&] {
            if (CurrentWaitNotice()) waitTexts << CurrentWaitNotice()->text();
            // The settings window itself may be the active modal widget; the cast then gives null
            // and this tick does nothing.
            auto *message = qobject_cast<MessageDialog *>(QApplication::activeModalWidget());
            if (!message || !message->isVisible()) return;
            // Stored before the click, since the click closes the box. The notes are kept in
            // order, so the lists below check the sequence of question and result as well.
            texts << message->messageLabel()->text();
            if (message->kind() == MessageDialog::Question)
                (sendIt ? message->yesButton() : message->noButton())->click();
            else
                message->okButton()->click();
        });
        answerer.start();

        // sendIt is still false, so the question is answered with no, and no mail may reach the
        // peer.
        window->testEmailButton()->click();
        QCOMPARE(texts, QStringList{Shown("Enviar e-mail de teste?", MessageDialog::Question)});
        QVERIFY(smtp.Messages().empty());

        texts.clear();
        sendIt = true;
        window->testEmailButton()->click();
        QCOMPARE(texts,
                 (QStringList{Shown("Enviar e-mail de teste?", MessageDialog::Question),
                              Shown("SUCESSO!|Mensagem enviada corretamente!", MessageDialog::Information)}));
        QVERIFY(!waitTexts.isEmpty());
        QVERIFY2(waitTexts.first().startsWith(QStringLiteral("Enviando e-mail de teste para")) &&
                     waitTexts.first().endsWith(QStringLiteral("dono@padaria.test")),
                 qPrintable(waitTexts.first()));
        QVERIFY(window->isEnabled());
        QVERIFY(!CurrentWaitNotice());
        const auto mails = smtp.Messages();
        QCOMPARE(mails.size(), std::size_t(1));
        QCOMPARE(mails[0].to, std::vector<std::string>{"dono@padaria.test"});
        QCOMPARE(QString::fromStdString(test::HeaderOf(mails[0].raw, "Subject")),
                 QStringLiteral("RO-Zoruza"));
        // at(0) throws if the mail has no part, where an index would read past the end.
        QCOMPARE(
            QString::fromStdString(test::PartsOf(mails[0].raw).at(0).body),
            QStringLiteral("E-mail de teste do sistema!<br>Se você recebeu este e-mail, as configurações "
                           "para envio estão corretas!<br><br>CPF/CNPJ: 111.444.777-35<br>Cliente: PADARIA "
                           "SÃO JOÃO<br>"));

        window->field("EMAIL_PARA")->setText(QStringLiteral("recusado@padaria.test"));
        texts.clear();
        window->testEmailButton()->click();
        // Checked before texts[1] is read, as a missing second message would put the index out of
        // range.
        QCOMPARE(texts.size(), 2);
        // Only the beginning is compared: what follows is the error text of the refused sending,
        // which is not fixed here.
        QVERIFY2(texts[1].startsWith(
                     Shown("ERRO!|Ocorreu um erro ao tentar enviar a mensagem de teste para o e-mail "
                           "recusado@padaria.test.||Mensagem de retorno:|** Erro ao enviar a "
                           "mensagem: ")),
                 qPrintable(texts[1]));
        QVERIFY(window->isEnabled());
        QCOMPARE(smtp.Messages().size(), std::size_t(1));
        answerer.stop();
    }

private:
    // For a window shown without exec(): save() is called directly and the result tells whether it
    // was accepted. No answer is prepared, so it suits settings expected to pass, as a refusal
    // would bring up a message.
    static bool EditSettingsSaves(SettingsWindow *window) {
        window->save();
        return window->result() == QDialog::Accepted;
    }
};

// Supplies main() with a QApplication and runs the private slots in the order of their
// declaration. The .moc include after it is needed because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindow_qtest.moc"
