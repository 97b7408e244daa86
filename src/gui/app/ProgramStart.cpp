#include "app/ProgramStart.h"

#include "app/Application.h"
#include "app/DesktopRequests.h"
#include "app/InstanceTerminator.h"
#include "app/MainWindow.h"
#include "app/ServicePresence.h"
#include "app/SingleInstance.h"
#include "app/SplashScreen.h"
#include "engine/RunLeftovers.h"
#include "settings/Dm.h"
#include "toolkit/AppSettings.h"
#include "toolkit/CrashSignals.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Termination.h"
#include "toolkit/UiHelpers.h"
#include "toolkit/UnhandledErrorHandler.h"

#include <QPointer>

#include <memory>

namespace rz {

namespace {

std::vector<std::string> Arguments(int argc, char **argv) {
    std::vector<std::string> params;
    // Starts at 1 because argv[0] is the program itself.
    for (int i = 1; i < argc; ++i)
        params.emplace_back(argv[i]);
    return params;
}

// The update script is left behind only when an update did not finish.
void DeleteLeftoverUpdateScript() {
    DeleteFileIfExists(ProgramFolder() + "_update.sh");
}

} // namespace

StartupPlan PlanStartup() {
    const TInfoParametros &switches = InfoParametros();
    StartupPlan plan;
    plan.uninstall = HasParam("uninstall") || HasParam("/u");
    plan.singleInstance = !switches.Programacao;
    plan.showSplash = !HasParam("auto");
    plan.splashOnTop = !switches.Debug;
    plan.minimiseAtStart = switches.Auto || switches.Execute;
    plan.runOnceAndEnd = switches.Execute;
    return plan;
}

int RunProgram(int argc, char **argv) {
    // From the first moment, SIGTERM asks for an orderly end (exit code 0).
    Application::catchTerminationSignals();
    // The switches are read before Qt takes its own options out of argv.
    SetProgramParams(Arguments(argc, argv));
    const TInfoParametros switches = InfoParametros();
    // Developer mode (/p, /d) keeps the system's core dump setting.
    LimitCoreDumps(switches.Programacao || switches.Debug);
    const StartupPlan plan = PlanStartup();
    PauseForTestingAt("start");

    // Made before the application, so that it outlives every event.
    UnhandledErrorHandler errorHandler;
    Application app(argc, argv);

    if (plan.uninstall) {
        EndOtherInstances();
        return ExitNormal;
    }

    // The headless service of this program folder holds its database (the
    // developer switches use a database server instead).
    if (!switches.Programacao && !switches.Debug) {
        if (const auto service = RunningService()) {
            ShowErrorBox(QString::fromStdString(ServiceHoldsProgramFolderText(*service)));
            return ExitDatabaseLocked;
        }
    }

    std::unique_ptr<SingleInstance> instance;
    if (plan.singleInstance) {
        instance = std::make_unique<SingleInstance>(SingleInstance::InstanceName());
        if (!instance->tryBecomePrimary()) {
            // The running one comes forward; if it does not answer, this one goes on.
            const QString reply = instance->sendCommand(QStringLiteral("raise"));
            // A program without a window to bring forward (this user's
            // service) says why instead.
            if (reply.startsWith(QLatin1String("erro "))) {
                ShowErrorBox(reply.mid(5));
                return ExitDatabaseLocked;
            }
            if (!reply.isEmpty()) return ExitNormal;
        }
        // An end by SIGTERM or by the session skips the destructors: lock
        // file and socket go here then.
        SingleInstance *ending = instance.get();
        QObject::connect(&app, &Application::terminationRequested, ending, [ending] { ending->release(); });
    }

    DeleteOldErrorLogs(ProgramFolder());
    InstallCrashSignalHandlers(ErrorLogPath());
    app.setErrorReporter([&errorHandler](std::exception_ptr error, QObject *receiver) {
        errorHandler.handle(error, receiver);
    });
    ProgramIni();

    QPointer<SplashScreen> splash = new SplashScreen(plan.splashOnTop);
    if (plan.showSplash) {
        splash->show();
        app.processEvents();
    }
    PauseForTestingAt("splash");
    // Each step runs to its end; a termination request that came meanwhile
    // is honoured between the steps: before the database is opened, and
    // once its opening and upgrades are done, before the main window.
    app.endIfTerminationRequested();

    std::unique_ptr<Tdm> dm;
    try {
        Tdm::TOptions options;
        options.Programacao = switches.Programacao;
        options.Debug = switches.Debug;
        dm = std::make_unique<Tdm>(options);
    } catch (const EDmStartError &e) {
        delete splash.data();
        ShowErrorBox(QString::fromUtf8(e.what()));
        return e.Kind == EDmStartError::Locked ? ExitDatabaseLocked : ExitCannotStart;
    }
    for (const std::string &error : dm->UpgradeErrors())
        ShowErrorBox(QString::fromStdString(error));

    PauseForTestingAt("window");
    app.endIfTerminationRequested();
    // A run killed halfway (kill -9, a crash, a power cut) left its staging
    // folder and partial copies: they go now, unless a run holds them.
    RemoveLeftoversOfUnfinishedRun(StagingRoot(), dm->Config.LocalBackup ? dm->Config.LocalPasta : "");

    int exitCode = ExitNormal;
    {
        MainWindow window(dm.get(), switches);
        QObject::connect(&window, &MainWindow::programEnded, &app, &QCoreApplication::exit);
        if (instance) {
            QObject::connect(instance.get(), &SingleInstance::raiseRequested, &window,
                             &MainWindow::restoreFromTray);
            auto *requests = new DesktopRequests(window.controller());
            instance->setRequestHandler([requests](const QString &request, QLocalSocket *connection) {
                requests->handle(request, connection);
            });
        }
        window.show();
        PauseForTestingAt("events");
        exitCode = app.exec();
        if (instance) instance->setRequestHandler({});
        // A script started for an update waits for this process to end: it stays.
        if (!app.wasTerminated() && !window.updateScriptStarted()) DeleteLeftoverUpdateScript();
    }
    delete splash.data();
    ReleaseProgramIni();
    return exitCode;
}

} // namespace rz
