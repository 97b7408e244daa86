/*
 * Turns an uncaught exception into a message for the user, a record in the error log and, when the
 * user agrees, a report to the service. handle() drives it: ClassifyError() reduces the exception
 * to a class name and a text, TranslateError() either settles it with a message or passes the text
 * on, and handleRecorded() gathers the window context and a screenshot, asks, sends and logs.
 * Messages, screenshot, question and sending go through m_hooks. The current handler is shared
 * through g_handler; worker threads reach it with HandOverWorkerError(), which queues the call to
 * the application's thread.
 */
#include "toolkit/UnhandledErrorHandler.h"

#include "net/KVEmail.h"
#include "net/RestServer.h"
#include "settings/KVIConnection.h"
#include "toolkit/AppSettings.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/ErrorReportDialog.h"
#include "toolkit/Files.h"
#include "toolkit/MessageDialogs.h"
#include "toolkit/Paths.h"
#include "toolkit/SystemInfo.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/Version.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <unistd.h>

namespace rz {

namespace {

// The handler constructed last, not owned here. It is null before the first one exists and after
// the current one is destroyed.
UnhandledErrorHandler *g_handler = nullptr;

QString Demangled(const char *mangled) {
    int status = 0;
    // The demangler allocates its result with malloc, hence free() below, which accepts null too.
    // When demangling fails the mangled name is returned, so the class name is never lost.
    char *name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && name ? name : mangled);
    std::free(name);
    return result;
}

// std::stoi and its family throw with their own name as the text.
bool IsNumberConversion(std::string_view what) {
    static const char *const names[] = {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"};
    for (const char *name : names)
        if (what == name) return true;
    return false;
}

QString ClassOf(const QObject *object) {
    return QString::fromLatin1(object->metaObject()->className());
}

bool Has(const QString &message, const char *text) {
    // The text is decoded as UTF-8 because some of the phrases searched for carry Portuguese
    // accents.
    return message.contains(QString::fromUtf8(text), Qt::CaseInsensitive);
}

bool HasCase(const QString &message, const char *text) {
    return message.contains(QString::fromUtf8(text), Qt::CaseSensitive);
}

// These texts break lines with "\r", the form to which handle() reduces the "\r\n" breaks of the
// message appended to them.
const char *const ConflictText = "Há um conflito na atualização de dados!\r\rEste erro pode ser causado por "
                                 "outro usuário acessando o mesmo "
                                 "registro na rede ou por uma outra cópia do sistema que está aberta e "
                                 "usando o mesmo registro.\r\rMENSAGEM "
                                 "ORIGINAL: \r";
const char *const ServerNotFoundText =
    "Não foi possível localizar o servidor com o banco de dados do sistema. Isso pode ocorrer devido a falta "
    "de "
    "conexão com o computador onde está o banco de dados; por falta do aplicativo Firebird 3.0 instalado "
    "neste "
    "computador; ou, o nome do servidor está errado!\r\rUma possível solução é colocar no nome do servidor, "
    "ao "
    "invés do nome LOCALHOST, o endereço 127.0.0.1\r\rMENSAGEM ORIGINAL:\r";
const char *const ReinstallText =
    "Ocorreu um erro de conexão ao banco de dados. Reinstale o aplicativo Firebird 3.0 no seu computador. "
    "Para "
    "mais informações, entre em contato com o suporte técnico.\r\rMENSAGEM ORIGINAL:\r";
const char *const ConnectionLostText =
    "O sistema perdeu a conexão com o banco de dados!\r\rVerifique se a rede parou de funcionar ou se o "
    "servidor "
    "foi desligado. Caso o erro persista, entre em contato com nosso suporte para verificar o problema.";

// Moves a file, across file systems too (the temporary folder may lie on another).
bool MoveFile(const QString &from, const QString &to) {
    // QFile::rename() refuses to overwrite an existing target. The result is not checked, since a
    // target that does not exist is the ordinary case.
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

// Rethrows the exception to find its type; the clauses are tried from top to bottom, so a class
// must stand before its bases. The names given here are the keys that TranslateError() and
// CheckIgnorable() compare with, so a name changed here must change there too: an EDatabaseError,
// for instance, is looked up as "EIBCError".
ClassifiedError ClassifyError(std::exception_ptr error) {
    ClassifiedError e;
    if (!error) {
        e.message = QStringLiteral("Erro desconhecido.");
        return e;
    }
    auto take = [&e](const char *className, const std::exception &x) {
        e.className = QString::fromLatin1(className);
        e.message = QString::fromUtf8(x.what());
    };
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &x) {
        take("EAbort", x);
        e.silentAbort = true;
    } catch (const EKVError &x) {
        take("EKVError", x);
        // Marks a text already meant for the user: TranslateError() shows it unchanged and nothing
        // is recorded.
        e.userMessage = true;
    } catch (const EDatabaseError &x) {
        take("EIBCError", x);
    } catch (const EFOpenError &x) {
        take("EFOpenError", x);
    } catch (const EFCreateError &x) {
        take("EFCreateError", x);
    } catch (const EInOutError &x) {
        take("EInOutError", x);
    } catch (const std::filesystem::filesystem_error &x) {
        take("EInOutError", x);
    } catch (const std::system_error &x) {
        take("EInOutError", x);
    } catch (const std::invalid_argument &x) {
        take("EConvertError", x);
    } catch (const std::out_of_range &x) {
        // A number too large for std::stoi arrives as out_of_range with the text "stoi" and counts
        // as a conversion error. An out_of_range with another text, such as the one vector::at()
        // throws, counts as a list error and sets containerIndex, which CheckIgnorable() acts on.
        if (IsNumberConversion(x.what())) {
            take("EConvertError", x);
        } else {
            take("EListError", x);
            e.containerIndex = true;
        }
    } catch (const std::exception &x) {
        e.className = Demangled(typeid(x).name());
        e.message = QString::fromUtf8(x.what());
    } catch (...) {
        // What was thrown does not derive from std::exception, so there is no what() to read; the
        // C++ runtime still knows the type while this clause runs, and the name comes from there.
        const std::type_info *type = abi::__cxa_current_exception_type();
        e.className = type ? Demangled(type->name()) : QString();
        e.message = QStringLiteral("Erro desconhecido.");
    }
    return e;
}

// The first match wins, so the order is part of the result: user messages, then phrases in the
// text, then the error's class. A handled result ends the matter in handle() after its message,
// without record or report; otherwise the text returned, perhaps with an explanation in front,
// goes on to handleRecorded().
ErrorTranslation TranslateError(const ClassifiedError &error, const QString &message, bool debug) {
    auto handled = [](const QString &show) { return ErrorTranslation{true, show, {}}; };
    if (error.userMessage) return handled(message);
    if (Has(message, "cannot disconnect database with open transactions") ||
        Has(message, "connection shutdown"))
        return handled({});
    if (Has(message, "não é uma data válida") || Has(message, "not a valid date"))
        return handled(QStringLiteral("Data inválida!"));
    if (Has(message, "Record/Key deleted"))
        return handled(QStringLiteral(
            "Registro alterado por outro usuário na rede local. Impossível realizar esta operação!"));
    if (Has(message, "violation of FOREIGN KEY constraint")) {
        QString text = QStringLiteral(
            "Este registro não pode ser excluído, pois está sendo usado por outras tabelas do sistema. Para "
            "excluí-lo, exclua todas as referências a ele antes de continuar.");
        // In debug mode the database's own text follows after an empty line, since "||" is one in
        // the message dialogs.
        if (debug) text += QStringLiteral("||") + message;
        return handled(text);
    }
    if (error.className == QLatin1String("EFOpenError"))
        return handled(QStringLiteral("Não foi possível abrir um arquivo!||") + message);
    if (error.className == QLatin1String("EFCreateError"))
        return handled(QStringLiteral("Erro ao criar um arquivo!||") + message);
    if (error.className == QLatin1String("EInOutError"))
        return handled(QStringLiteral("Erro do sistema com a mensagem: ") + message);

    ErrorTranslation result;
    result.message = message;
    // The explanations below do not settle the error, they only change the text that is shown,
    // recorded and sent. The first three need a database error and keep the original message at
    // the end; a lost connection is recognised by its text in an error of whatever class, and its
    // explanation replaces the message.
    const bool database = error.className == QLatin1String("EIBCError");
    if (database && (HasCase(message, "lock conflict") || HasCase(message, "update conflicts") ||
                     HasCase(message, "concurrent transaction"))) {
        result.message = QString::fromUtf8(ConflictText) + message;
    } else if (database && (Has(message, "Unable to complete network request to host") ||
                            Has(message, "Failed to establish a connection"))) {
        result.message = QString::fromUtf8(ServerNotFoundText) + message;
    } else if (database &&
               Has(message, "Error occurred during login, please check server firebird.log for details")) {
        result.message = QString::fromUtf8(ReinstallText) + message;
    } else if (Has(message, "Error reading data from the connection") ||
               Has(message, "Error writing data to the connection")) {
        result.message = QString::fromUtf8(ConnectionLostText);
    }
    return result;
}

// Consulted for errors TranslateError() left open, and only while the Debug switch is off. An
// ignorable error still goes to the log, marked as ignored; an empty messageToShow means the user
// sees nothing. A failed std::stoi, classified as EConvertError with the text "stoi", gives
// "ATENÇÃO!|Valor inválido!||stoi".
IgnorableCheck CheckIgnorable(const ClassifiedError &error, const QString &message) {
    const QString &kind = error.className;
    auto is = [&kind](const char *name) { return kind == QLatin1String(name); };
    auto ignored = [](const QString &show = {}) { return IgnorableCheck{true, show}; };
    if (is("EAccessViolation")) return ignored();
    if (is("EInvalidOperation") && (message == QLatin1String("Cannot make a visible window modal") ||
                                    message == QLatin1String("Cannot focus a disabled or invisible window") ||
                                    message == QLatin1String("Cannot change Visible in OnShow or OnHide")))
        return ignored();
    if (error.containerIndex || Has(message, "List index out of bounds")) return ignored();
    if (is("EConvertError")) return ignored(QStringLiteral("ATENÇÃO!|Valor inválido!||") + message);
    if (is("EPrinter"))
        return ignored(QStringLiteral("ATENÇÃO!|Erro na impressora!||Mensagem do sistema:|") + message);
    if (is("EZeroDivide")) return ignored(QStringLiteral("ATENÇÃO!|Valor informado é inválido!||") + message);
    if (HasCase(message, "CreateFile (open)") && message.toLower().contains(QLatin1String(":\\projetos\\")) &&
        !kind.contains(QLatin1String("IBCError")))
        return ignored();
    if (message.toLower().contains(QLatin1String("index out of"))) return ignored();
    if (is("EInvalidGridOperation") && (Has(message, "fora da faixa") || Has(message, " grid ")))
        return ignored();
    if (is("EOSError") && message == QLatin1String("A call to an OS function failed")) return ignored();
    return {};
}

// Pads the word to 12 characters so the values line up: "Data" gets eight spaces before the ": ",
// "Tipo do erro" none. leftJustified() does not cut, so a longer word would push its value to the
// right.
QString RecordLabel(const QString &word) {
    return word.leftJustified(12, QLatin1Char(' ')) + QStringLiteral(": ");
}

QString RecordRule() {
    return QString(71, QLatin1Char('-'));
}

QString RecordClosingRule() {
    return QString(71, QLatin1Char('='));
}

QStringList ErrorRecord::lines(bool closingLine) const {
    QString oneLine = message;
    // The pair is replaced before the single characters, so a "\r\n" gives one backslash and not
    // two: "a\r\nb" becomes "a\b". The message must stay on one line because every line of the
    // record begins with a label.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String("\\"));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char('\\'));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char('\\'));
    QStringList result{RecordLabel(QStringLiteral("Data")) + date,
                       RecordLabel(QStringLiteral("Sistema")) + system,
                       RecordLabel(QStringLiteral("Versão")) + version,
                       RecordLabel(QStringLiteral("Formulário")) + form,
                       RecordLabel(QStringLiteral("Controle")) + control,
                       RecordLabel(QStringLiteral("Tipo do erro")) + className,
                       RecordLabel(QStringLiteral("Formulários")) + forms.join(QStringLiteral(" \\ ")),
                       RecordLabel(QStringLiteral("Mensagem")) + oneLine};
    // The lines gathered by markIgnored() and markSent() so far, so a record has to be marked
    // before it is written.
    result += status;
    if (closingLine) result << RecordClosingRule();
    return result;
}

// The record as it stands in the log: Windows-1252 with "\r\n" line ends, the last line included,
// so that the next record appended starts on a line of its own.
std::string ErrorRecord::bytes(bool closingLine) const {
    return Utf8ToWin1252(
        (lines(closingLine).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString());
}

// Adds to status without clearing it: an ignored error that is then sent shows both blocks, each
// under its own rule.
void ErrorRecord::markIgnored() {
    status << RecordRule() << RecordLabel(QStringLiteral("Situação")) + QStringLiteral("[IGNORADO]");
}

void ErrorRecord::markSent(const QString &picturePath) {
    status << RecordRule() << RecordLabel(QStringLiteral("Situação")) + QStringLiteral("ENVIADO POR E-MAIL")
           << RecordLabel(QStringLiteral("Imagem")) + picturePath;
}

// Reads the focus and the windows as they are at the moment of the call, so it has to run before a
// dialog of the handler takes the focus. raisedBy stands in only for a focused control that has no
// object name.
WindowContext CurrentWindowContext(const QString &raisedBy) {
    WindowContext context;
    if (const QWidget *window = QApplication::activeWindow())
        context.form = window->objectName() + QStringLiteral(" (") + ClassOf(window) + QLatin1Char(')');
    if (const QWidget *control = QApplication::focusWidget()) {
        const QString name = control->objectName().isEmpty() ? raisedBy : control->objectName();
        context.control = name + QStringLiteral(" (") + ClassOf(control) + QLatin1Char(')');
    }
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // The widget that has the focus within that window, even when another window is active. A
        // visible QDialog whose focus is on "edNome" is listed as "QDialog(edNome)"; a window
        // without such a widget is left out.
        const QWidget *control = window->focusWidget();
        if (!control) continue;
        QString entry = ClassOf(window);
        if (!control->objectName().isEmpty())
            entry += QLatin1Char('(') + control->objectName() + QLatin1Char(')');
        context.forms << entry;
    }
    return context;
}

QString ErrorReportText(const ErrorRecord &record, const ReportFields &fields) {
    QString message = record.message;
    // As in ErrorRecord::lines(), the pair goes first, so that one line break does not become two
    // "<br>".
    message.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    message.replace(QLatin1Char('\r'), QLatin1String("<br>"));
    message.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    QString forms;
    for (const QString &entry : record.forms)
        forms += entry + QStringLiteral("<br>");
    // One "|NAME=value" field after another in a fixed order; the company fields are sent empty.
    // The version here is the short one from fields, not the one in the record.
    return QStringLiteral("|DATA=") + fields.sendDate + QStringLiteral("|FORM=") + record.form +
           QStringLiteral("|CONTROLE=") + record.control + QStringLiteral("|ERROR=") + record.className +
           QStringLiteral("|ERRORMESSAGE=") + message + QStringLiteral("|FORMS=") + forms +
           QStringLiteral("|AVISO=") + fields.note + QStringLiteral("|SISTEMA=") + record.system +
           QStringLiteral("|VERSAO=") + fields.shortVersion + QStringLiteral("|UPDATE=") + fields.exeDate +
           QStringLiteral("|EXEC=") + fields.execLine + QStringLiteral("|BD=") + fields.programFolder +
           QStringLiteral("|EMPRESA=|CIDADE=|UF=|CNPJ=|FONES=|EMAIL=") + fields.machineText;
}

std::string ErrorLogPath() {
    return ProgramFolder() + "ROZoruzaError.log";
}

void AppendToErrorLog(const ErrorRecord &record, const std::string &logPath) {
    const std::string bytes = record.bytes(true);
    // The mode 0600 applies only when the file is created and lets just its owner read it.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw EInOutError("Erro ao gravar o arquivo " + logPath + ": " + std::strerror(errno));
    // One write: with O_APPEND a record lands whole after whatever another
    // process appended.
    ssize_t written;
    // Interrupted by a signal before a byte was written, the call can simply be repeated without
    // doubling the record.
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    // Saved at once, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    // A write that stops short is no error to the system and sets no errno, so it is reported as a
    // full disk. The exception thrown here ends up in the internal error box of handle().
    if (written != static_cast<ssize_t>(bytes.size()))
        throw EInOutError("Erro ao gravar o arquivo " + logPath + ": " +
                          std::strerror(written < 0 ? error : ENOSPC));
}

void DeleteOldErrorLogs(const std::string &programFolder) {
    const std::string folder = WithTrailingBackslash(programFolder);
    DeleteFileIfExists(folder + "ROZoruza-Erros.log");
    DeleteFileIfExists(folder + "ROZoruzaErros.log");
    DeleteFiles(folder, "ROZoruzaErrosBD*2015*.log", false, false, false);
}

UnhandledErrorHandler::Hooks UnhandledErrorHandler::DefaultHooks() {
    Hooks hooks;
    hooks.showMessage = [](const QString &text) { MessageError(text); };
    hooks.showInternalError = [](const QString &text) { ShowErrorBox(text); };
    hooks.takeScreenshot = [] { return ScreenshotToTemp(); };
    hooks.askToSend = [](const QString &message, const QString &extraText) {
        ErrorReportDialog dialog(message, extraText, ApplicationMainWindow());
        return dialog.run();
    };
    hooks.sendReport = &UnhandledErrorHandler::SendReportToService;
    hooks.machineText = [] { return QString::fromStdString(MachineReportText()); };
    return hooks;
}

UnhandledErrorHandler::UnhandledErrorHandler(QObject *parent) : QObject(parent), m_hooks(DefaultHooks()) {
    g_handler = this;
}

UnhandledErrorHandler::~UnhandledErrorHandler() {
    // Cleared only if this handler is still the current one, so that destroying an older handler
    // does not unregister a newer one.
    if (g_handler == this) g_handler = nullptr;
}

UnhandledErrorHandler *UnhandledErrorHandler::instance() {
    return g_handler;
}

QString UnhandledErrorHandler::InternalErrorText(const QString &message) {
    return QStringLiteral(
               "ERRO INTERNO!||Ocorreu um erro dentro da rotina de tratamento de falhas do sistema. "
               "Por favor, contate o nosso suporte e informe a mensagem abaixo.|Obrigado.||Mensagem "
               "de erro:|") +
           message;
}

// Runs on the GUI thread, since it opens dialogs; other threads go through HandOverWorkerError().
// An EAbort leaves before anything else, even while another error is being handled.
void UnhandledErrorHandler::handle(std::exception_ptr error, QObject *raisedBy, const QString &where) {
    const ClassifiedError classified = ClassifyError(error);
    if (classified.silentAbort) return;
    if (m_handling) {
        // Detached while it works: an error raised meanwhile (by another
        // event of a dialog's loop) never re-enters the handler.
        m_hooks.showInternalError(InternalErrorText(classified.message));
        return;
    }
    QString message = classified.message;
    message.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    // Override cursors are stacked and each call removes one, so the loop runs until none is left;
    // otherwise a wait cursor would stay on over the dialogs.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    CloseWaitNotice();

    const ErrorTranslation translation = TranslateError(classified, message, InfoParametros().Debug);
    if (translation.handled) {
        if (!translation.messageToShow.isEmpty()) m_hooks.showMessage(translation.messageToShow);
        return;
    }

    const QString origin = !where.isEmpty() ? where : raisedBy ? ClassOf(raisedBy) : QString();
    // Raised only for the recorded part: an error that comes up while a translated message is on
    // screen above is handled in the ordinary way.
    m_handling = true;
    QString internalError;
    try {
        handleRecorded(classified, translation.message, origin);
    } catch (const std::exception &inner) {
        internalError = QString::fromUtf8(inner.what());
    } catch (...) {
        internalError = QStringLiteral("Erro desconhecido.");
    }
    // Lowered before the box below opens, so a further error raised behind that box is handled
    // normally again.
    m_handling = false;
    // isNull() and not isEmpty(): an exception with an empty text gives an empty but not null
    // string and is still reported.
    if (!internalError.isNull()) m_hooks.showInternalError(InternalErrorText(internalError));
}

void UnhandledErrorHandler::handleRecorded(const ClassifiedError &error, const QString &message,
                                           const QString &raisedBy) {
    // Window context and screenshot are taken before the first dialog, which would otherwise be
    // the active window and cover the picture.
    const WindowContext context = CurrentWindowContext(raisedBy);
    ErrorRecord record;
    record.date = QString::fromStdString(DateTimeText(Now()));
    record.system = QString::fromUtf8(ApplicationTitle);
    record.version = QString::fromStdString(ExeVersionText(false));
    record.form = context.form;
    record.control = context.control;
    record.className = error.className;
    record.forms = context.forms;
    record.message = message;
    const QString screenshot = m_hooks.takeScreenshot();

    const TInfoParametros &switches = InfoParametros();
    // In debug mode no error counts as ignorable, so the user is asked about each one that gets
    // here.
    const IgnorableCheck ignorable = switches.Debug ? IgnorableCheck{} : CheckIgnorable(error, message);
    if (ignorable.ignorable) {
        if (!ignorable.messageToShow.isEmpty()) m_hooks.showMessage(ignorable.messageToShow);
        record.markIgnored();
        // An ignored error is offered for sending only with the Programacao switch on; without it
        // the question is not asked at all.
        if (switches.Programacao && m_hooks.askToSend(message, QStringLiteral("Erro ignorado!")))
            sendReport(record, QStringLiteral("Erro durante fase de desenvolvimento!"), screenshot);
    } else if (m_hooks.askToSend(message, {})) {
        sendReport(record, {}, screenshot);
    }
    // Written last, so that the record carries the status lines added above.
    AppendToErrorLog(record);
}

// Takes the record by reference: the status set by markSent() is also wanted in the log entry that
// handleRecorded() writes afterwards.
void UnhandledErrorHandler::sendReport(ErrorRecord &record, const QString &note, const QString &screenshot) {
    ShowWaitNotice(QStringLiteral("Aguarde, enviando relatório..."));
    // Closes the notice on every way out, including the exceptions thrown below.
    struct NoticeCloser {
        ~NoticeCloser() { CloseWaitNotice(); }
    } closer;

    ReportFields fields;
    fields.sendDate = QString::fromStdString(DateTimeText(Now()));
    fields.note = note;
    fields.shortVersion = QString::fromStdString(ExeVersionText(true));
    fields.exeDate = QString::fromStdString(ExeDateText());
    fields.execLine = QString::fromStdString(ExecutablePath() + " " + ProgramParamsText());
    fields.programFolder = QString::fromStdString(ProgramFolder());
    fields.machineText = m_hooks.machineText();
    // The default hook returns normally even when the request fails, so the local copy below is
    // made either way.
    m_hooks.sendReport(ApplicationTitle, ErrorReportText(record, fields).toStdString());

    const std::string folder = ProgramFolder() + "ReportError/";
    std::string reason;
    if (!ForceDirectories(folder, &reason))
        throw EFCreateError("Erro ao criar a pasta " + folder + ": " + reason);
    // Picture and text share one name: the screenshot "Erro-yyyymmdd-hhnnss.jpg" of an EListError
    // gives "Erro-yyyymmdd-hhnnss-EListError" with the endings .jpg and .txt. Without a screenshot
    // the current time takes its place.
    QString baseName = screenshot.isEmpty()
                           ? QStringLiteral("Erro-") + QString::fromStdString(DateTimeStamp(Now()))
                           : QFileInfo(screenshot).completeBaseName();
    const QString target = QString::fromStdString(folder) + baseName + QLatin1Char('-') + record.className;
    const QString picture = target + QStringLiteral(".jpg");
    // The path is recorded only when the picture has really been moved there; otherwise the
    // "Imagem" line stays blank. The marking comes before the text file is written so that the
    // file includes it.
    record.markSent(!screenshot.isEmpty() && MoveFile(screenshot, picture) ? picture : QString());
    WriteTextFile(record.lines(true).join(QStringLiteral("\r\n")).toStdString(),
                  (target + QStringLiteral(".txt")).toStdString(), false, false, 0600);
}

void UnhandledErrorHandler::SendReportToService(const std::string &title, const std::string &report) {
    const std::string host = Setting(conf::ReportHost);
    const int port = SettingInt(conf::ReportPort, 8484);
    // Each text is first converted to Windows-1252 and then to Base64. The worker gets copies of
    // these values and so does not read the settings from its own thread.
    const std::vector<std::string> params{Encode64(Utf8ToWin1252(title)), Encode64(Utf8ToWin1252(report))};
    RestServer(); // made on the main thread before the worker uses it
    // The window keeps answering (user input too) while the request runs;
    // every request is bounded by ConnectTimeout and StallTimeout.
    RunAndWait(
        QStringLiteral("ErrorReport"),
        [host, port, params] {
            try {
                RemoteMethodGet(host, port, "tsm", "EnviarEmailLogHTML", params);
            } catch (...) {
                // The report is a courtesy: its failure is silent.
            }
        },
        QEventLoop::AllEvents);
}

// Returns at once and does nothing without an application object or an error. The captured
// exception_ptr keeps the exception alive until the queued call runs in the application's event
// loop.
void HandOverWorkerError(std::exception_ptr error, const QString &where) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !error) return;
    QMetaObject::invokeMethod(
        app,
        [error, where] {
            // Looked up when the call runs and not when it is queued, so a handler destroyed in
            // between is not used.
            if (UnhandledErrorHandler *handler = UnhandledErrorHandler::instance()) {
                handler->handle(error, nullptr, where);
                return;
            }
            // Before start-up installed the handler (and in tools): standard error.
            std::cerr << "rozoruza: erro não tratado em " << where.toStdString() << ": "
                      << ClassifyError(error).message.toStdString() << std::endl;
        },
        Qt::QueuedConnection);
}

} // namespace rz
