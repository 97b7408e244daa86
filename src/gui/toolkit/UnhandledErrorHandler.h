#pragma once
// The program's handler of errors that escape an event of the main thread
// (and of the errors worker threads hand over). It sorts each error into one
// of three outcomes:
//   - a known, harmless or user-facing error: a friendly message (or
//     nothing) and no record;
//   - an ignorable error: a record in ROZoruzaError.log marked "[IGNORADO]",
//     no dialog;
//   - any other error: a record, a screenshot and the error dialog, which
//     offers to send a report to the support service.
//
// C++ exception types and the kinds the rules sort by (the kind's name is
// the class name in records and reports):
//   EAbort (the engine's silent abort)      → nothing shown, nothing written
//   EKVError and its subclasses             → "EKVError": its text as a message
//   EDatabaseError                          → "EIBCError" (database client errors)
//   EFOpenError / EFCreateError             → "EFOpenError" / "EFCreateError"
//   other EInOutError, std::filesystem::filesystem_error,
//   std::system_error (std::ios_base::failure too) → "EInOutError"
//   std::invalid_argument, and std::out_of_range of a number conversion
//   (std::stoi and its family)              → "EConvertError"
//   std::out_of_range of a container (at()) → "EListError", ignorable like a
//                                             list index out of bounds
//   anything else                           → its demangled C++ type name;
//                                             the dialog path
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <string>

namespace rz {

// What the rules need to know of one error.
struct ClassifiedError {
    QString className;
    QString message;
    bool silentAbort = false;    // EAbort: never shown
    bool userMessage = false;    // EKVError: shown as it is, never written
    bool containerIndex = false; // a container's index out of range
};
ClassifiedError ClassifyError(std::exception_ptr error);

// The translation of known errors into the user's language. handled: the
// error ends here (messageToShow shown when not empty); otherwise message is
// the error's message as the record and the dialog show it.
struct ErrorTranslation {
    bool handled = false;
    QString messageToShow;
    QString message;
};
// message: CR LF already turned into CR. debug: the Debug switch.
ErrorTranslation TranslateError(const ClassifiedError &error, const QString &message, bool debug);

// Errors recorded as ignored and not shown in a dialog; some show a message.
struct IgnorableCheck {
    bool ignorable = false;
    QString messageToShow;
};
IgnorableCheck CheckIgnorable(const ClassifiedError &error, const QString &message);

// One record of the error log; lines() gives its lines without line ends.
struct ErrorRecord {
    QString date;       // dd/mm/yyyy hh:mm:ss
    QString system;     // the application's title
    QString version;    // long version text
    QString form;       // "name (class)", empty without an active window
    QString control;    // "name (class)", empty without a focused control
    QString className;  // the error's kind
    QStringList forms;  // visible windows with a focused control: "class(name)"
    QString message;    // after translation; CR/LF become "\" in the record
    QStringList status; // the "Situação" lines, each block after its rule

    QStringList lines(bool closingLine) const;
    // The lines joined by CR LF, with CR LF after the last, in Windows-1252.
    std::string bytes(bool closingLine) const;
    void markIgnored();
    void markSent(const QString &picturePath);
};

// "Label" padded to the records' 14-character labels ("Data        : ").
QString RecordLabel(const QString &word);
// The rules between a record's blocks and after the record: 71 "-", 71 "=".
QString RecordRule();
QString RecordClosingRule();

// The window context of an error: the active window, the focused control and
// the visible windows that have a focused control. raisedBy names the
// control when it has no name of its own.
struct WindowContext {
    QString form;
    QString control;
    QStringList forms;
};
WindowContext CurrentWindowContext(const QString &raisedBy);

// The report text sent to the support service (one line of "|KEY=value"
// fields). machineText: the machine's fields from "|CPUID=" to "|RUN=".
struct ReportFields {
    QString sendDate;
    QString note;
    QString shortVersion;
    QString exeDate;
    QString execLine; // executable path, a space, the framed parameter text
    QString programFolder;
    QString machineText;
};
QString ErrorReportText(const ErrorRecord &record, const ReportFields &fields);

// ProgramFolder() + "ROZoruzaError.log".
std::string ErrorLogPath();
// Appends the record and its closing line in one write (O_APPEND: records of
// two processes never interleave); a new log gets mode 0600. Throws
// EInOutError when it cannot.
void AppendToErrorLog(const ErrorRecord &record, const std::string &logPath = ErrorLogPath());
// Deletes the error logs of former versions from the program folder:
// "ROZoruza-Erros.log", "ROZoruzaErros.log" and "ROZoruzaErrosBD*2015*.log"
// (hidden files left alone).
void DeleteOldErrorLogs(const std::string &programFolder);

class UnhandledErrorHandler : public QObject {
    Q_OBJECT
public:
    // The steps that meet the user or the network, replaced by tests.
    struct Hooks {
        std::function<void(const QString &text)> showMessage;       // MessageError
        std::function<void(const QString &text)> showInternalError; // the plain error box
        std::function<QString()> takeScreenshot;                    // path, or empty
        // The error dialog: true when the user wants the report sent.
        std::function<bool(const QString &message, const QString &extraText)> askToSend;
        // Sends title and report (UTF-8) to the report service; failures are silent.
        std::function<void(const std::string &title, const std::string &report)> sendReport;
        std::function<QString()> machineText;
    };

    // The real steps: MessageError, the plain error box, ScreenshotToTemp,
    // the error dialog, SendReportToService and MachineReportText.
    static Hooks DefaultHooks();

    explicit UnhandledErrorHandler(QObject *parent = nullptr);
    ~UnhandledErrorHandler() override;

    // The one handler of the process, or null.
    static UnhandledErrorHandler *instance();

    Hooks &hooks() { return m_hooks; }

    // Handles one error (main thread only; the application's reporter of
    // errors that escape an event calls it). raisedBy: the object whose event raised it (may be
    // null); where: names the origin when there is no such object.
    void handle(std::exception_ptr error, QObject *raisedBy = nullptr, const QString &where = {});

    // The default transport: RemoteMethodGet to ReportHost:ReportPort on a
    // worker thread while the main thread waits with its event loop turning
    // (RunAndWait).
    static void SendReportToService(const std::string &title, const std::string &report);

    // The text shown when the handler itself fails.
    static QString InternalErrorText(const QString &message);

private:
    void handleRecorded(const ClassifiedError &error, const QString &message, const QString &raisedBy);
    void sendReport(ErrorRecord &record, const QString &note, const QString &screenshot);

    Hooks m_hooks;
    bool m_handling = false;
};

// Thread-safe: hands an error caught at a worker thread's boundary to the
// handler on the main thread (queued), which treats it like an event's error.
// where: the worker's name, shown as the control that raised it.
void HandOverWorkerError(std::exception_ptr error, const QString &where);

} // namespace rz
