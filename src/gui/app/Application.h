#pragma once
// The desktop program's QApplication: catches what escapes an event handler
// and hands it to the error reporter (the unhandled-error handler once
// start-up has installed it), turns SIGTERM into an
// orderly end on the main thread, and answers the session's end.
#include <QApplication>

#include <exception>
#include <functional>

class QSocketNotifier;

namespace rz {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // Set while the program is ending: windows that would only hide close.
    bool isEnding() const { return m_ending; }
    void setEnding() { m_ending = true; }
    // Set when SIGTERM or the session's end ended the program.
    bool wasTerminated() const { return m_terminated; }

    // How an error that escaped an event is reported: the error and the
    // object whose event raised it. Until start-up installs the unhandled-error
    // handler, its text goes to standard error and a plain error box.
    // Replaced by tests.
    using ErrorReporter = std::function<void(std::exception_ptr error, QObject *receiver)>;
    void setErrorReporter(ErrorReporter reporter) { m_reporter = std::move(reporter); }

    // How the process ends after SIGTERM or the session's end, once
    // ROZoruza.ini is written: at once, without any other clean-up (the
    // configuration database is not detached; the engine recovers at the
    // next open). Replaced by tests.
    using Terminator = std::function<void(int exitCode)>;
    void setTerminator(Terminator terminator) { m_terminator = std::move(terminator); }

    static Application *instance();

    // Turns SIGTERM into a termination request from now on, before the
    // application exists: the request is honoured by the first call of
    // endIfTerminationRequested() or as soon as the event loop runs. The
    // constructor does it too.
    static void catchTerminationSignals();
    // Between the steps of the start-up: when SIGTERM has arrived, the
    // program ends here as it would from the event loop.
    void endIfTerminationRequested();

signals:
    // SIGTERM arrived or the session is ending: ProgramIni has been written
    // back; the program ends with exit code 0.
    void terminationRequested();

private:
    void watchTermination();
    void endNow();

    bool m_ending = false;
    bool m_terminated = false;
    ErrorReporter m_reporter;
    Terminator m_terminator;
    QSocketNotifier *m_termination = nullptr;
};

} // namespace rz
