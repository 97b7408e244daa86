#include "app/Application.h"

#include "toolkit/BaseWindow.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Resources.h"
#include "toolkit/Termination.h"
#include "toolkit/UiHelpers.h"

#include <QIcon>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace rz {

namespace {

// Global because a signal handler receives no object. The handler writes to end 0 and the notifier
// reads end 1; -1 in end 0 means that nothing is installed.
int g_terminationPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void OnTerminationSignal(int) {
    NoteTerminationRequest();
    char byte = 1;
    [[maybe_unused]] auto written = ::write(g_terminationPipe[0], &byte, 1);
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    LoadResources();
    setApplicationName(QStringLiteral("rozoruza"));
    // No display name: the platform would append it to every window's caption,
    // and each window already carries its own exact caption.
    setDesktopFileName(QStringLiteral("rozoruza"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/rozoruza.svg")));
    setQuitOnLastWindowClosed(false);
    m_reporter = [](std::exception_ptr error, QObject *) {
        QString message = QStringLiteral("Erro desconhecido.");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
        }
        std::cerr << "rozoruza: erro não tratado: " << message.toStdString() << std::endl;
        ShowErrorBox(message);
    };
    m_terminator = [](int exitCode) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(exitCode);
    };
    watchTermination();
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endNow(); });
}

Application::~Application() {
    if (g_terminationPipe[0] >= 0) {
        // The default action is restored before the ends are closed; otherwise a late signal would
        // write to a closed or reused descriptor.
        std::signal(SIGTERM, SIG_DFL);
        ::close(g_terminationPipe[0]);
        ::close(g_terminationPipe[1]);
        g_terminationPipe[0] = g_terminationPipe[1] = -1;
    }
}

Application *Application::instance() {
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::catchTerminationSignals() {
    if (g_terminationPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_terminationPipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void Application::watchTermination() {
    catchTerminationSignals();
    if (g_terminationPipe[1] < 0 || m_termination) return;
    // A byte written before the event loop existed is read as soon as it runs.
    m_termination = new QSocketNotifier(g_terminationPipe[1], QSocketNotifier::Read, this);
    connect(m_termination, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] auto got = ::read(g_terminationPipe[1], &byte, 1);
        endNow();
    });
}

void Application::endIfTerminationRequested() {
    if (TerminationRequested()) endNow();
}

void Application::endNow() {
    if (m_terminated) return; // the request is honoured once
    m_ending = true;
    m_terminated = true;
    emit terminationRequested();
    // The program ends without destroying its windows: each one's placement
    // goes into ROZoruza.ini here, as a normal close would have written it.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (const auto *form = qobject_cast<const BaseWindow *>(window)) form->savePlacement();
    ReleaseProgramIni();
    m_terminator(0);
}

// Exceptions must not travel through Qt's event loop. After one is caught the event counts as
// unhandled (false), and the program continues.
bool Application::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (m_reporter) m_reporter(std::current_exception(), receiver);
    }
    return false;
}

} // namespace rz
