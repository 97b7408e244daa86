// The unhandled-error handler: which errors become messages, ignored records
// or the error dialog; the error log's records byte for byte; the report and
// its transport to the fake report service; errors inside the handler and
// errors handed over by worker threads.
#include "app/Application.h"
#include "net/KVEmail.h"
#include "settings/KVIConnection.h"
#include "support/Peers.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/ErrorReportDialog.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/UnhandledErrorHandler.h"
#include "toolkit/Version.h"

#include "WhenModal.h"

#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace rz;
using rz::test::TApiPeer;
using rz::test::TEnvOverride;

namespace sample {
// A type of error the handler does not know: shown by its C++ name.
class EPlanilhaInvalida : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
} // namespace sample

namespace {

// Raises the error from an event, as a window's handler would.
class Thrower : public QObject {
public:
    std::function<void()> raise;
    // Throws for QEvent::User alone; other events take the normal path. The exception leaves
    // through event() into the application's event delivery, which is where the reporter installed
    // by init() gets it. The raise member must be set before the event is sent, since calling an
    // empty std::function throws an error of its own.
    bool event(QEvent *event) override {
        if (event->type() == QEvent::User) raise();
        return QObject::event(event);
    }
};

// The two arguments of one call to the askToSend hook. Tests that replace the hook and don't look
// at the extra text store it empty.
struct DialogShown {
    QString message;
    QString extraText;
};

// Built on the first call and then shared. The entries throw when they are called, not while the
// map is being built, so a data row can name its error by a plain string key. Lookups use at(), so
// a misspelt key fails with std::out_of_range instead of adding an empty function.
const std::map<QString, std::function<void()>> &Errors() {
    static const std::map<QString, std::function<void()>> errors{
        {"kv", [] { throw EKVError("Informe o CNPJ da empresa."); }},
        {"shutdown", [] { throw EDatabaseError("Error reading data: connection shutdown"); }},
        {"date", [] { throw std::runtime_error("'31/02/2026' is not a valid date"); }},
        {"foreignKey",
         [] {
             throw EDatabaseError("violation of FOREIGN KEY constraint \"FK_PASTAS\" on table \"CONFIG\"");
         }},
        {"lockConflict", [] { throw EDatabaseError("lock conflict on no wait transaction\r\ndeadlock"); }},
        {"connectionLost",
         [] { throw std::runtime_error("Falha: Error writing data to the connection (send)"); }},
        {"inOut", [] { throw EInOutError("Erro ao gravar o arquivo /srv/x.txt: Permissão negada"); }},
        {"fileOpen", [] { ReadFileBytes("/nao/existe/ROZoruza.ini"); }},
        {"containerIndex",
         [] {
             (void)std::vector<int>{1, 2}.at(7);
         }},
        {"numberConversion", [] { (void)std::stoi("doze"); }},
        {"abort", [] { throw EAbort(); }},
        {"unknown", [] { throw sample::EPlanilhaInvalida("A planilha não tem a coluna CNPJ"); }},
    };
    return errors;
}

} // namespace

// Each test runs against a handler whose hooks write into the members below instead of opening
// windows or contacting a service. A test sets the parameters and the answer, raises an error
// through the application, then compares the recorded calls, the log and the files left in two
// temporary folders. init() renews all of this before each test and each data row.
class UnhandledErrorHandlerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_folder;
    // TMPDIR points here during a test, so that screenshots land where screenshotsLeft() looks for
    // them.
    std::unique_ptr<QTemporaryDir> m_temp;
    // The installed reporter holds a plain pointer to this object, so the reporter has to be
    // removed before the handler is destroyed.
    std::unique_ptr<UnhandledErrorHandler> m_handler;
    QStringList m_messages;
    QStringList m_internalErrors;
    std::vector<DialogShown> m_dialogs;
    // What the askToSend hook answers. init() sets it to false, so a test that expects a report
    // must set it to true before raising the error.
    bool m_answer = false;
    std::vector<std::pair<std::string, std::string>> m_reports;

    // Ends with a slash, so names can be appended directly; the report's BD field is compared with
    // this same form.
    QString folder() const { return m_folder->path() + QLatin1Char('/'); }
    QString logPath() const { return folder() + QStringLiteral("ROZoruzaError.log"); }
    // Gives the whole log converted from Windows-1252 to UTF-8. The file is opened without text
    // mode, so the CR LF pairs stay visible to the comparisons. A missing log and an empty one
    // both give an empty string, so tests that care about the difference check the file itself.
    QString log() const {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromStdString(Win1252ToUtf8(file.readAll().toStdString()));
    }
    // Raises the error inside an event delivered through the application.
    void raise(const std::function<void()> &thrower) {
        Thrower receiver;
        receiver.raise = thrower;
        // sendEvent() delivers synchronously, so the receiver and the event may live on the stack,
        // and the outcome can be checked as soon as raise() returns.
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
    }
    // A sent report moves its picture out of this folder, so the count tells unsent screenshots
    // from sent ones.
    QStringList screenshotsLeft() const {
        return QDir(m_temp->path()).entryList({"Erro-*.jpg"}, QDir::Files);
    }

private slots:
    // Qt Test calls this before each test function and each data row. The folder and its copy of
    // the settings file are in place before ReloadSettings(), and the records are emptied before
    // the new handler can add to them.
    void init() {
        m_folder = std::make_unique<QTemporaryDir>();
        m_temp = std::make_unique<QTemporaryDir>();
        qputenv("TMPDIR", m_temp->path().toLocal8Bit());
        SetProgramFolder(m_folder->path().toStdString());
        QVERIFY(QFile::copy(RZ_SOURCE_DIR "/resources/rozoruza.conf", folder() + "rozoruza.conf"));
        ReloadSettings();
        SetProgramParams({});
        m_messages.clear();
        m_internalErrors.clear();
        m_dialogs.clear();
        m_reports.clear();
        m_answer = false;
        m_handler = std::make_unique<UnhandledErrorHandler>();
        auto &hooks = m_handler->hooks();
        // The hooks capture this and only record, so no window waits for a user while a test runs.
        hooks.showMessage = [this](const QString &text) { m_messages << text; };
        hooks.showInternalError = [this](const QString &text) { m_internalErrors << text; };
        hooks.askToSend = [this](const QString &message, const QString &extra) {
            m_dialogs.push_back({message, extra});
            return m_answer;
        };
        hooks.sendReport = [this](const std::string &title, const std::string &report) {
            m_reports.emplace_back(title, report);
        };
        // Fixed values in place of the real machine's fields, so that the end of the report can be
        // matched literally.
        hooks.machineText = [] { return QStringLiteral("|CPUID=C1|HWID=H1|USERNAME=ANA|RUN="); };
        UnhandledErrorHandler *handler = m_handler.get();
        Application::instance()->setErrorReporter(
            [handler](std::exception_ptr error, QObject *receiver) { handler->handle(error, receiver); });
    }

    void cleanup() {
        // The reporter goes first because it holds a plain pointer to the handler destroyed on the
        // next line. The parameters, the clock and TMPDIR are then reset too, so that a test that
        // changed them, or stopped at a failed check, doesn't affect the next one.
        Application::instance()->setErrorReporter({});
        m_handler.reset();
        SetProgramParams({});
        SetClockForTesting({});
        qunsetenv("TMPDIR");
    }

    // Each row names an entry of Errors() and the parameter the program runs with, followed by the
    // expected outcome. No row expects both a message and a dialog. The ignored column is compared
    // only when a record is expected.
    void eachKindOfErrorHasItsOutcome_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("shown");    // the message shown; empty: none
        QTest::addColumn<QString>("dialog");   // the dialog's message; empty: no dialog
        QTest::addColumn<QString>("recorded"); // the record's "Tipo do erro"; empty: nothing written
        QTest::addColumn<bool>("ignored");

        // Ends with a carriage return because the original message is appended to it. The row
        // below expects that message with its CR LF reduced to a single CR.
        const QString conflict = QString::fromUtf8(
            "Há um conflito na atualização de dados!\r\rEste erro pode ser causado por outro usuário "
            "acessando o "
            "mesmo registro na rede ou por uma outra cópia do sistema que está aberta e usando o mesmo "
            "registro.\r\rMENSAGEM ORIGINAL: \r");
        const QString connectionLost =
            QString::fromUtf8("O sistema perdeu a conexão com o banco de dados!\r\rVerifique se a rede parou "
                              "de funcionar ou se o "
                              "servidor foi desligado. Caso o erro persista, entre em contato com nosso "
                              "suporte para verificar o "
                              "problema.");
        const QString foreignKey = QString::fromUtf8(
            "Este registro não pode ser excluído, pois está sendo usado por outras tabelas do sistema. Para "
            "excluí-lo, exclua todas as referências a ele antes de continuar.");
        // The full text is taken from a real failing read, because only its beginning is fixed
        // here and the row must match whatever reason follows the path. If nothing were thrown,
        // the string would stay empty and the check after the catch would fail.
        QString openFailure;
        try {
            Errors().at("fileOpen")();
        } catch (const EFOpenError &e) {
            openFailure = QString::fromUtf8(e.what());
        }
        QVERIFY(openFailure.startsWith("Erro ao ler o arquivo /nao/existe/ROZoruza.ini: "));
        const QString fkMessage = "violation of FOREIGN KEY constraint \"FK_PASTAS\" on table \"CONFIG\"";

        QTest::newRow("user message") << "kv"
                                      << ""
                                      << "Informe o CNPJ da empresa."
                                      << ""
                                      << "" << false;
        // All the expectations are empty: a connection shutdown is dropped with no message, no
        // dialog and no log file, just as the silent abort is.
        QTest::newRow("connection shutdown") << "shutdown"
                                             << ""
                                             << ""
                                             << ""
                                             << "" << false;
        QTest::newRow("invalid date") << "date"
                                      << "" << QString::fromUtf8("Data inválida!") << ""
                                      << "" << false;
        QTest::newRow("foreign key") << "foreignKey"
                                     << "" << foreignKey << ""
                                     << "" << false;
        // With -d the friendly text is followed by two pipes and the original message; without it
        // the original stays hidden.
        QTest::newRow("foreign key, debug") << "foreignKey"
                                            << "-d" << foreignKey + "||" + fkMessage << ""
                                            << "" << false;
        // The record names EIBCError although the type thrown is EDatabaseError, so the recorded
        // name is not always the C++ one.
        QTest::newRow("lock conflict") << "lockConflict"
                                       << ""
                                       << "" << conflict + "lock conflict on no wait transaction\rdeadlock"
                                       << "EIBCError" << false;
        // The lost connection is recognised by its text, as the error is a plain
        // std::runtime_error. The dialog shows the friendly text in place of the original, while
        // the record keeps the type that was thrown.
        QTest::newRow("connection lost, not a database error")
            << "connectionLost"
            << ""
            << "" << connectionLost << "std::runtime_error" << false;
        QTest::newRow("input/output")
            << "inOut"
            << ""
            << QString::fromUtf8("Erro do sistema com a mensagem: Erro ao gravar o arquivo /srv/x.txt: "
                                 "Permissão negada")
            << ""
            << "" << false;
        QTest::newRow("file not opened")
            << "fileOpen"
            << "" << QString::fromUtf8("Não foi possível abrir um arquivo!||") + openFailure << ""
            << "" << false;
        // vector::at() throws a standard library exception that is recorded as EListError. Without
        // parameters the user sees nothing, and only the log tells of it.
        QTest::newRow("container index, ignored") << "containerIndex"
                                                  << ""
                                                  << ""
                                                  << ""
                                                  << "EListError" << true;
        // The same error with -d is no longer ignored: it opens the dialog and its record has no
        // [IGNORADO] line. The expected text is the wording of libstdc++, so another standard
        // library would need another string.
        QTest::newRow("container index, debug: dialog")
            << "containerIndex"
            << "-d"
            << ""
            << "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)"
            << "EListError" << false;
        // Ignored, yet shown: the error is both recorded as [IGNORADO] and announced to the user.
        // The final "stoi" is the whole what() text that libstdc++ gives when std::stoi finds no
        // digits, as with "doze".
        QTest::newRow("number conversion, ignored with a message")
            << "numberConversion"
            << "" << QString::fromUtf8("ATENÇÃO!|Valor inválido!||stoi") << ""
            << "EConvertError" << true;
        QTest::newRow("silent abort") << "abort"
                                      << ""
                                      << ""
                                      << ""
                                      << "" << false;
        // A type without a rule of its own keeps its message unchanged in the dialog and is
        // recorded by its full C++ name, namespace included.
        QTest::newRow("unknown type") << "unknown"
                                      << ""
                                      << "" << QString::fromUtf8("A planilha não tem a coluna CNPJ")
                                      << "sample::EPlanilhaInvalida" << false;
    }

    // The answer stays false here, so no row may produce a report, and a recorded error leaves its
    // screenshot behind.
    void eachKindOfErrorHasItsOutcome() {
        QFETCH(QString, error);
        QFETCH(QString, params);
        QFETCH(QString, shown);
        QFETCH(QString, dialog);
        QFETCH(QString, recorded);
        QFETCH(bool, ignored);
        if (!params.isEmpty()) SetProgramParams({params.toStdString()});

        raise(Errors().at(error));

        // The whole list is compared, so a second message fails the test just as a wrong one does.
        QCOMPARE(m_messages, shown.isEmpty() ? QStringList() : QStringList{shown});
        QCOMPARE(m_dialogs.size(), dialog.isEmpty() ? 0u : 1u);
        if (!dialog.isEmpty()) {
            QCOMPARE(m_dialogs[0].message, dialog);
            QCOMPARE(m_dialogs[0].extraText, QString());
        }
        const QString written = log();
        if (recorded.isEmpty()) {
            // An error without a record must not even create the log file, nor take a screenshot.
            QVERIFY2(!QFile::exists(logPath()), qPrintable(written));
            QVERIFY(screenshotsLeft().isEmpty());
        } else {
            QVERIFY2(written.contains("\r\nTipo do erro: " + recorded + "\r\n"), qPrintable(written));
            QCOMPARE(written.contains(QString::fromUtf8("Situação    : [IGNORADO]\r\n")), ignored);
            QCOMPARE(screenshotsLeft().size(), 1); // not sent: left in the temporary folder
        }
        QVERIFY(m_internalErrors.isEmpty());
        QVERIFY(m_reports.empty());
    }

    // The same container error that is merely logged without parameters opens the dialog under -p,
    // with a note that it was ignored. As the answer is yes, the report carries a warning in AVISO
    // and the log holds both status lines, the ignored one and the sent one.
    void inDeveloperModeAnIgnoredErrorIsOfferedAsAReport() {
        SetProgramParams({"-p"});
        m_answer = true;
        raise(Errors().at("containerIndex"));
        QCOMPARE(m_dialogs.size(), 1u);
        QCOMPARE(m_dialogs[0].extraText, QString::fromUtf8("Erro ignorado!"));
        QCOMPARE(m_reports.size(), 1u);
        const QString report = QString::fromStdString(m_reports[0].second);
        QVERIFY2(report.contains("|AVISO=Erro durante fase de desenvolvimento!|SISTEMA="),
                 qPrintable(report));
        const QString written = log();
        QVERIFY(written.contains(QString::fromUtf8("Situação    : [IGNORADO]\r\n")));
        QVERIFY(written.contains(QString::fromUtf8("Situação    : ENVIADO POR E-MAIL\r\n")));
    }

    void theLogRecordHasItsExactBytes() {
        // A fixed clock makes the date line predictable: 9 March 2026 at 14:05:07 is written as
        // 09/03/2026 14:05:07. The local time is converted once, when the lambda is created, so
        // each later reading gives the same moment.
        TLocalTime moment{2026, 3, 9, 14, 5, 7};
        SetClockForTesting([at = FromLocal(moment)] { return at; });
        // The message mixes CR LF and a lone LF; each of them becomes one backslash in the record,
        // which keeps the message on a single line.
        raise([] { throw std::runtime_error("Falha na linha 1\r\nlinha 2\nlinha 3"); });
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are Windows-1252, so \xE3 and \xE1 are single accented letters. A hex escape
        // swallows all the hex digits that follow it; here the next letters are o and r, which are
        // not hex digits. A new text with a to f after an escape would need its literal split. The
        // form and control lines are empty because no window is active.
        const QByteArray expected = QByteArray("Data        : 09/03/2026 14:05:07\r\n"
                                               "Sistema     : RO-Zoruza\r\n"
                                               "Vers\xE3o      : ") +
                                    QByteArray::fromStdString(ExeVersionText(false)) +
                                    QByteArray("\r\n"
                                               "Formul\xE1rio  : \r\n"
                                               "Controle    : \r\n"
                                               "Tipo do erro: std::runtime_error\r\n"
                                               "Formul\xE1rios : \r\n"
                                               "Mensagem    : Falha na linha 1\\linha 2\\linha 3\r\n") +
                                    QByteArray(71, '=') + "\r\n";
        QCOMPARE(file.readAll(), expected);
        struct stat st {};
        // The mask drops the file type bits from st_mode, leaving just the permissions: read and
        // write for the owner, nothing for others.
        QCOMPARE(::stat(qPrintable(logPath()), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u); // it may hold paths and messages

        // A second error appends its own record; an ignored one ends with its status block.
        raise(Errors().at("containerIndex"));
        // The file is still open at the end of the first record. Going back to the start reads
        // both records, which works because the handler appends to the same file.
        QVERIFY(file.seek(0));
        const QByteArray both = file.readAll();
        QVERIFY(both.startsWith(expected));
        // In an ignored record a line of 71 dashes and the status come before the closing line of
        // 71 equals signs.
        QVERIFY2(
            both.endsWith("Mensagem    : vector::_M_range_check: __n (which is 7) >= this->size() (which is "
                          "2)\r\n" +
                          QByteArray(71, '-') + "\r\nSitua\xE7\xE3o    : [IGNORADO]\r\n" +
                          QByteArray(71, '=') + "\r\n"),
            both.constData());
        // One closing line for each record; the dashed line does not count.
        QCOMPARE(both.count(QByteArray(71, '=') + "\r\n"), 2);
    }

    void theRecordNamesTheActiveWindowAndItsControl() {
        QWidget window;
        window.setObjectName("fmCadastro");
        auto *field = new QLineEdit(&window);
        field->setObjectName("edNome");
        auto *unnamed = new QLineEdit(&window);
        window.show();
        window.activateWindow();
        // The record describes the active window and the focused control, and both change
        // asynchronously. Raising the error before they have settled would leave those lines empty
        // or naming something else.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        raise(Errors().at("unknown"));
        QString written = log();
        QVERIFY2(written.contains(QString::fromUtf8("Formulário  : fmCadastro (QWidget)\r\n")),
                 qPrintable(written));
        QVERIFY(written.contains("Controle    : edNome (QLineEdit)\r\n"));
        // This line lists the window by its class, with the name of the focused control in
        // parentheses, while the first line uses the window's object name.
        QVERIFY(written.contains(QString::fromUtf8("Formulários : QWidget(edNome)\r\n")));

        // A control without a name: the class of the object that raised the error.
        unnamed->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), unnamed);
        // Removes the first record, so that the checks below can't be satisfied by its lines.
        QFile::remove(logPath());
        raise(Errors().at("unknown"));
        written = log();
        // The object that raised the error is a Thrower, but it appears as QObject because it has
        // no Q_OBJECT macro and so inherits the meta-object of its base. Adding the macro would
        // change this text.
        QVERIFY2(written.contains("Controle    : QObject (QLineEdit)\r\n"), qPrintable(written));
        QVERIFY(written.contains(QString::fromUtf8("Formulários : QWidget\r\n")));
    }

    void answeringYesSendsTheReportAndKeepsItsFiles() {
        m_answer = true;
        // Any parameter would do; this one lets the expression below check that the EXEC field
        // holds the program followed by its parameters.
        SetProgramParams({"auto"});
        raise([] { throw sample::EPlanilhaInvalida("Linha 1\r\nLinha 2"); });

        QCOMPARE(m_reports.size(), 1u);
        QCOMPARE(m_reports[0].first, std::string("RO-Zoruza"));
        const QString report = QString::fromStdString(m_reports[0].second);
        // Fixes the order of the fields as well as their form. The line break of the message
        // arrives as <br>, since the report is one line of fields separated by pipes. The single
        // capture is the BD field, compared with the program folder below. The last four fields
        // come from the fixed machineText hook.
        const QRegularExpression shape(
            "^\\|DATA=\\d\\d/\\d\\d/\\d{4} "
            "\\d\\d:\\d\\d:\\d\\d\\|FORM=\\|CONTROLE=\\|ERROR=sample::EPlanilhaInvalida"
            "\\|ERRORMESSAGE=Linha 1<br>Linha 2\\|FORMS=\\|AVISO=\\|SISTEMA=RO-Zoruza\\|VERSAO=[^|]+"
            "\\|UPDATE=[^|]*\\|EXEC=[^|]+ auto "
            "\\|BD=([^|]+)\\|EMPRESA=\\|CIDADE=\\|UF=\\|CNPJ=\\|FONES=\\|EMAIL="
            "\\|CPUID=C1\\|HWID=H1\\|USERNAME=ANA\\|RUN=$");
        const auto match = shape.match(report);
        QVERIFY2(match.hasMatch(), qPrintable(report));
        QCOMPARE(match.captured(1), folder());

        // The screenshot moved into ReportError/ with the error's class, the record beside it.
        QVERIFY(screenshotsLeft().isEmpty());
        const QStringList pictures = QDir(folder() + "ReportError").entryList({"*.jpg"}, QDir::Files);
        QCOMPARE(pictures.size(), 1);
        QVERIFY2(QRegularExpression("^Erro-\\d{8}-\\d{6}-sample::EPlanilhaInvalida\\.jpg$")
                     .match(pictures[0])
                     .hasMatch(),
                 qPrintable(pictures[0]));
        const QString picture = folder() + "ReportError/" + pictures[0];
        const QString written = log();
        // Sending adds a block after the record: dashes, the status, the path of the moved
        // picture, and the closing line.
        const QString sentLines = QString(71, '-') +
                                  QString::fromUtf8("\r\nSituação    : ENVIADO POR E-MAIL\r\n") +
                                  "Imagem      : " + picture + "\r\n" + QString(71, '=') + "\r\n";
        QVERIFY2(written.endsWith(sentLines), qPrintable(written));
        // QString::replace() changes the string it is called on, so it works on a copy and leaves
        // the picture's path intact.
        QFile copy(QString(picture).replace(".jpg", ".txt"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The text beside the picture equals the whole log, because this test's folder holds a
        // single record.
        QCOMPARE(QString::fromStdString(Win1252ToUtf8(copy.readAll().toStdString())), written);
    }

    // The dialog still appears and the error is still recorded, but without a status block. The
    // picture stays in the temporary folder and ReportError is not created.
    void answeringNoSendsNothing() {
        raise(Errors().at("unknown"));
        QCOMPARE(m_dialogs.size(), 1u);
        QVERIFY(m_reports.empty());
        QVERIFY(!log().contains(QString::fromUtf8("Situação")));
        QVERIFY(!QDir(folder() + "ReportError").exists());
        QCOMPARE(screenshotsLeft().size(), 1);
    }

    void theReportReachesTheReportServiceEncoded() {
        TApiPeer service;
        QVERIFY(service.Start());
        // The overrides must come before ReloadSettings(), so that the settings are read again
        // with the fake service's host and port. The port is known only once the service has
        // started.
        TEnvOverride host("ROZORUZA_REPORTHOST", "127.0.0.1");
        TEnvOverride port("ROZORUZA_REPORTPORT", std::to_string(service.Port()));
        ReloadSettings();
        // Puts back the default source of the machine's fields, so the report sent here carries
        // real ones instead of the fixed text from init().
        m_handler->hooks().machineText = UnhandledErrorHandler::DefaultHooks().machineText;
        // Keeps the plain report before sending it, so that what the service received can be
        // compared with what the handler produced.
        m_handler->hooks().sendReport = [this](const std::string &title, const std::string &report) {
            m_reports.emplace_back(title, report);
            UnhandledErrorHandler::SendReportToService(title, report);
        };
        m_answer = true;
        raise([] { throw sample::EPlanilhaInvalida("Coluna \"Razão social\" ausente"); });

        QCOMPARE(m_reports.size(), 1u);
        const std::vector<test::TApiRequest> requests = service.Requests();
        QCOMPARE(requests.size(), 1u);
        const QString prefix = "/datasnap/rest/tsm/EnviarEmailLogHTML/";
        const QString path = QString::fromStdString(requests[0].path);
        QVERIFY2(path.startsWith(prefix), qPrintable(path));
        const QStringList params = path.mid(prefix.size()).split('/');
        // The title and the report travel as two path segments in Base64. A bare slash inside
        // either of them would give a third part and fail here.
        QCOMPARE(params.size(), 2);
        QCOMPARE(Win1252ToUtf8(Decode64(params[0].toStdString())), std::string("RO-Zoruza"));
        // The decoded bytes are Windows-1252 and become UTF-8 before the comparison; otherwise the
        // accented letters would differ.
        const std::string report = Win1252ToUtf8(Decode64(params[1].toStdString()));
        QCOMPARE(report, m_reports[0].second);
        QVERIFY(report.find("Coluna \"Razão social\" ausente") != std::string::npos);
        QVERIFY(report.find("|CPUID=") != std::string::npos); // the machine's own fields
        QVERIFY(report.find("|USERNAME=") != std::string::npos);
        QVERIFY(m_internalErrors.isEmpty());
        ReloadSettings();
    }

    void aFailingReportServiceStaysSilent() {
        TEnvOverride host("ROZORUZA_REPORTHOST", "127.0.0.1");
        // A port from UnusedPort() makes the request fail, which must neither count as an internal
        // error nor show a message.
        TEnvOverride port("ROZORUZA_REPORTPORT", std::to_string(test::UnusedPort()));
        ReloadSettings();
        m_handler->hooks().sendReport = &UnhandledErrorHandler::SendReportToService;
        m_answer = true;
        raise(Errors().at("unknown"));
        QVERIFY(m_internalErrors.isEmpty());
        QVERIFY(m_messages.isEmpty());
        // The line is added after the request returns, whatever it gave.
        QVERIFY(log().contains(QString::fromUtf8("Situação    : ENVIADO POR E-MAIL\r\n")));
        ReloadSettings();
    }

    void anErrorInsideTheHandlerIsShownAsInternal() {
        // A directory in the log's place makes opening the file for writing fail, so the error
        // arises within the handler itself and goes to showInternalError.
        QVERIFY(QDir().mkdir(logPath())); // the log cannot be written
        raise(Errors().at("unknown"));
        QCOMPARE(m_internalErrors.size(), 1);
        QVERIFY2(
            m_internalErrors[0].startsWith(QString::fromUtf8(
                "ERRO INTERNO!||Ocorreu um erro dentro da rotina de tratamento de falhas do sistema. Por "
                "favor, contate o nosso suporte e informe a mensagem abaixo.|Obrigado.||Mensagem de erro:|"
                "Erro ao gravar o arquivo ")),
            qPrintable(m_internalErrors[0]));

        // The handler stays installed: the next error is handled as usual.
        QVERIFY(QDir().rmdir(logPath()));
        // The count staying at one shows that this second error took the normal path, and the log
        // can be written again now that the directory is gone.
        raise(Errors().at("unknown"));
        QCOMPARE(m_internalErrors.size(), 1);
        QVERIFY(log().contains("Tipo do erro: sample::EPlanilhaInvalida"));
    }

    void aSecondErrorWhileHandlingDoesNotReenter() {
        // The hook raises a second error from within the first one's dialog. It must go to
        // showInternalError, with its text at the end, and not open another dialog. The single
        // closing line in the log shows that only the first error was recorded.
        m_handler->hooks().askToSend = [this](const QString &message, const QString &) {
            m_dialogs.push_back({message, {}});
            // Another event fails while the dialog is up.
            raise([] { throw std::runtime_error("Falha durante o diálogo"); });
            return false;
        };
        raise(Errors().at("unknown"));
        QCOMPARE(m_dialogs.size(), 1u);
        QCOMPARE(m_internalErrors.size(), 1);
        QVERIFY(m_internalErrors[0].endsWith(QString::fromUtf8("Mensagem de erro:|Falha durante o diálogo")));
        QCOMPARE(log().count(QString(71, '=')), 1);
    }

    void aWorkerThreadHandsItsErrorToTheMainThread() {
        QThread *handledOn = nullptr;
        // Notes the thread on which the dialog is asked for. The hook is set before the worker
        // starts, so the worker can't hand over an error while it is being replaced.
        m_handler->hooks().askToSend = [this, &handledOn](const QString &message, const QString &) {
            handledOn = QThread::currentThread();
            m_dialogs.push_back({message, {}});
            return false;
        };
        std::thread worker([] {
            try {
                throw sample::EPlanilhaInvalida("Falha no trabalho em segundo plano");
            } catch (...) {
                // std::current_exception() has to be called inside the catch block. The pointer it
                // gives keeps the exception alive after the thread has ended.
                HandOverWorkerError(std::current_exception(), QStringLiteral("BackupRunner"));
            }
        });
        // The main thread is blocked here, so the error can't be handled yet. It is handled while
        // the next line processes events, when the worker is already gone.
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.size(), 1u, 5000);
        QCOMPARE(handledOn, QCoreApplication::instance()->thread());
        QCOMPARE(m_dialogs[0].message, QString("Falha no trabalho em segundo plano"));
        QVERIFY(log().contains("Tipo do erro: sample::EPlanilhaInvalida\r\n"));
    }

    void oldLogNamesAreDeletedAtStart() {
        // Old names in their different forms: with a dash, without one, with a year and month, and
        // inside ReportError.
        const QStringList gone{"ROZoruza-Erros.log", "ROZoruzaErros.log", "ROZoruzaErrosBD-2015-03.log",
                               "ReportError/ROZoruzaErrosBD2015.log"};
        // Near misses that must survive: the current log, a later year, a name with a leading dot,
        // and another extension.
        const QStringList kept{"ROZoruzaError.log", "ROZoruzaErrosBD-2016.log", ".ROZoruza-Erros.log",
                               "ROZoruzaErrosBD2015.txt"};
        for (const QString &name : gone + kept)
            WriteTextFile("x", (folder() + name).toStdString(), false, false);
        DeleteOldErrorLogs(ProgramFolder());
        for (const QString &name : gone)
            QVERIFY2(!QFile::exists(folder() + name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFile::exists(folder() + name), qPrintable(name));
    }

    // One row for each way to close the dialog, by mouse or by keyboard. Just the yes button and
    // Enter count as consent; closing the dialog any other way answers no.
    void theErrorDialogAsksAndAnswers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Sim") << "yes" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("Não") << "no" << false;
        QTest::newRow("Esc") << "escape" << false;
        QTest::newRow("Fechar") << "close" << false;
    }

    void theErrorDialogAsksAndAnswers() {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        // Emptied first, so the text found on the clipboard later can only come from the click on
        // the memo.
        QApplication::clipboard()->clear();
        ErrorReportDialog dialog(QStringLiteral("Falha 1\rFalha 2"), QStringLiteral("Erro ignorado!"));
        // Registered before run(), because run() doesn't return until the dialog closes. The
        // lambda then checks the open dialog and performs the row's action, which ends it.
        test::WhenModal([action](QWidget *shown) {
            auto *d = qobject_cast<ErrorReportDialog *>(shown);
            QVERIFY(d);
            QCOMPARE(d->size(), QSize(566, 395));
            QVERIFY(d->windowFlags() & Qt::FramelessWindowHint);
            // The carriage return of the message becomes a line break, and the extra text follows
            // after an empty line.
            QCOMPARE(d->memo()->toPlainText(), QString("Falha 1\nFalha 2\n\nErro ignorado!"));
            QVERIFY(d->memo()->isReadOnly());
            QVERIFY(d->yesButton()->hasFocus());
            QCOMPARE(d->yesButton()->text(), QString(" &Sim "));
            QCOMPARE(d->noButton()->text(), QString::fromUtf8(" &Não "));
            QCOMPARE(d->closeButton()->accessibleName(), QString("Fechar"));
            // The click goes to the viewport, the child widget that receives the mouse events of a
            // text edit. It copies the full text without any selection.
            QTest::mouseClick(d->memo()->viewport(), Qt::LeftButton);
            QCOMPARE(QApplication::clipboard()->text(), d->memo()->toPlainText());
            if (action == "yes") QTest::mouseClick(d->yesButton(), Qt::LeftButton);
            // Sent to the dialog and not to the yes button, so it tests what Enter does for the
            // window as a whole.
            if (action == "enter") QTest::keyClick(d, Qt::Key_Return);
            if (action == "no") QTest::mouseClick(d->noButton(), Qt::LeftButton);
            if (action == "escape") QTest::keyClick(d, Qt::Key_Escape);
            if (action == "close") QTest::mouseClick(d->closeButton(), Qt::LeftButton);
        });
        QCOMPARE(dialog.run(), answer);
    }
};

// Written out instead of QTEST_MAIN, which would create a plain QApplication: the tests need
// Application for its setErrorReporter() and its event delivery. It is created before the test
// object and outlives it.
int main(int argc, char **argv) {
    Application app(argc, argv);
    UnhandledErrorHandlerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UnhandledErrorHandler_qtest.moc"
