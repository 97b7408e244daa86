/*
 * Keeps the backup schedule, answers the command line's socket and reacts to signals from one loop
 * thread. StartUp blocks signals, takes the locks, opens the settings, then opens the socket and
 * creates the schedule driver; Loop alternates between finished work, due actions, the schedule
 * and one poll call; ShutDown undoes it in a fixed order. The backup, the update check and the
 * overdue mail have workers of their own, which wake the loop through a pipe when they end, and
 * the loop collects their results. After an installed update the process replaces itself with the
 * new program once everything is closed.
 */
#include "HeadlessService.h"

#include "ChannelServer.h"
#include "Command.h"
#include "ConfigAssignments.h"
#include "JournalLog.h"

#include "app/DesktopChannel.h"
#include "app/OverdueMail.h"
#include "app/RunProcedure.h"
#include "app/ScheduleDriver.h"
#include "app/SelfUpdate.h"
#include "app/ServicePresence.h"
#include "app/StoredBackupRun.h"
#include "app/StoredQueries.h"
#include "app/UpdateInstall.h"
#include "engine/RunLeftovers.h"
#include "net/RestServer.h"
#include "settings/ConfigEdit.h"
#include "settings/Dm.h"
#include "settings/KVIConnection.h"
#include "toolkit/AppSettings.h"
#include "toolkit/CrashSignals.h"
#include "toolkit/GuessDelay.h"
#include "toolkit/IniFile.h"
#include "toolkit/InstanceLock.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace rz::cli {

namespace {

using Steady = std::chrono::steady_clock;

// ------------------------------------------------------------------ signals

// The loop's wake-up: one byte from a worker that ended.
int g_wakePipe[2] = {-1, -1};

// Callable from worker threads. The pipe does not block: if it is full, the failed write loses
// nothing, because the bytes already waiting will wake the loop.
void Wake() {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_wakePipe[1], &byte, 1);
}

// Ends when the non-blocking read finds the pipe empty. Several wake-ups can merge into one pass,
// so the loop looks at the workers' flags and never counts bytes.
void DrainWakePipe() {
    char buffer[64];
    while (::read(g_wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

// SIGTERM, SIGINT and SIGHUP are blocked in every thread, from before the
// first one starts (the database engine's threads among them), and read by
// the loop from a signalfd: no thread of the engine is ever interrupted by
// them (an interrupted engine thread left its detach spinning), and what a
// signal means is the loop's alone. Programs the service starts get them back
// (toolkit/Process.h). The mask stays across the restart after an update, so
// a signal that comes meanwhile waits for the new image.
int BlockSignals() {
    // Returns the signalfd, or -1 on failure. The mask applies to the calling thread and is
    // inherited by threads it starts later, which is why StartUp calls this before anything else.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, signal);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    ::signal(SIGPIPE, SIG_IGN);
    // Both ends are non-blocking, which DrainWakePipe relies on to finish, and close-on-exec, so
    // started programs do not inherit them. With SIGPIPE ignored, writing to a client that hung up
    // gives an error instead of ending the service.
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// ----------------------------------------------------------------- helpers

// Whether the program just installed starts: "<exe> --version" ends with 0
// within the time-out. Why not, otherwise.
std::string NewProgramStarts(const std::string &executable) {
    // An empty result means success. A start that fails and an exit code other than 0 both count
    // as failure; a negative exit code is worded as a signal or time-out.
    TRunOptions options;
    options.timeout = std::chrono::seconds(30);
    if (RunAndWait({executable, "--version"}, &options) && options.exitCode == 0) return "";
    return "o novo programa não iniciou (" + executable + " --version terminou com " +
           (options.exitCode >= 0 ? "o código " + std::to_string(options.exitCode)
                                  : std::string("um sinal ou sem resposta em 30 s")) +
           ")";
}

// For journal entries that must stay on one line: "ERRO!|Sem acesso" becomes "ERRO! Sem acesso".
std::string OneLineText(const std::string &message) {
    return Trim(ReplaceAll(message, "|", " "));
}

// -------------------------------------------------------------- the service

class HeadlessService : public ScheduleDriverOwner {
public:
    // The arguments are kept for the whole life of the service, because a restart after an update
    // passes them on to the new image.
    explicit HeadlessService(std::vector<std::string> argv) : m_argv(std::move(argv)) {}
    // Destroying a std::thread that is still joinable ends the process, so the workers are joined
    // on every way out.
    ~HeadlessService() override { JoinWorkers(); }

    int Run();

    // ScheduleDriverOwner
    bool StartRun(const std::string &leadLine) override;
    // Nothing to do here: AnswerStatus reads the current warning from the driver each time it is
    // asked.
    void OverdueWarningChanged(const std::string &) override {}
    void NotifyOverdue(const std::string &warning) override;
    bool StartUpdateCheck() override;
    void UpdateWaitsForRun() override { JournalLine(TJournalLevel::Notice, UpdateWaitsForRunText); }
    bool InstallUpdate() override;

private:
    int StartUp();
    void Loop();
    void ReadSignals();
    void ShutDown();
    [[noreturn]] void RestartAfterUpdate();

    // True when a run began. On false, refusal holds text for the user and code the run result;
    // why is used only for the journal line.
    bool StartRunNow(const std::string &leadLine, const std::string &why, std::string &refusal, int &code);
    void PassRunOutputOn();
    void FinishRun();
    void CheckWorkers();
    void JoinWorkers();
    void Reload();
    void Trace(const char *what, ScheduleDriver::TTickResult result);
    int TimeoutMs(Steady::time_point now);

    // The channel's requests.
    void Answer(ChannelServer::TConnectionId id, const std::string &request);
    void AnswerStatus(ChannelServer::TConnectionId id);
    void AnswerBackup(ChannelServer::TConnectionId id);
    void AnswerQuery(ChannelServer::TConnectionId id, const TStoredQuery &query);
    void AnswerConfigSet(ChannelServer::TConnectionId id, std::vector<std::string> fields, bool withPassword);
    void ApplyConfigSet(ChannelServer::TConnectionId id, const std::vector<std::string> &assignments);
    void SendPrinted(ChannelServer::TConnectionId id, const std::string &out, const std::string &err,
                     int code);
    void Later(std::chrono::milliseconds delay, std::function<void()> action);

    std::vector<std::string> m_argv;
    // This program's file, named before an update may replace it (the
    // running image's own name then reads "(deleted)").
    const std::string m_executable = ExecutablePath();
    int m_signals = -1; // the signalfd of SIGTERM, SIGINT and SIGHUP
    // Zero means that no stop was asked for; otherwise it is the number of the signal read last.
    int m_stopSignal = 0;
    // Both locks are declared before m_dm, so when StartUp returns early the database object is
    // destroyed before them.
    TInstanceLock m_folderLock;
    TInstanceLock m_userLock;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<ScheduleDriver> m_driver;
    ChannelServer m_channel;
    StoredBackupRun m_run;
    std::vector<ChannelServer::TConnectionId> m_listeners; // the connections that asked for the active run

    Steady::time_point m_nextTick{};
    bool m_stopping = false;
    // Keeps the loop from cancelling the same run again on each pass while it winds down.
    bool m_cancelSent = false;
    // Set by SIGHUP and kept until a pass finds no run or worker active, so a reload asked for
    // during a backup is postponed, not lost.
    bool m_reloadPending = false;
    bool m_restartForUpdate = false;
    const bool m_trace = std::getenv("ROZORUZA_TRACE_SCHEDULE") != nullptr;

    // An action the loop runs on its own thread once due has passed. Entries are stored in order
    // of arrival, not of time, so both TimeoutMs and Loop scan the whole list.
    struct TLater {
        Steady::time_point due;
        std::function<void()> action;
    };
    std::vector<TLater> m_later;

    std::thread m_updateThread;
    // The worker sets this after writing m_updateOutcome, which is a plain field; the loop reads
    // the outcome only after seeing the flag and joining the thread.
    std::atomic<bool> m_updateDone{false};
    std::atomic<bool> m_updateCancel{false};
    UpdateOutcome m_updateOutcome = UpdateOutcome::Failed;

    std::thread m_mailThread;
    // Same rule for the mail: m_mailSent and m_mailError belong to the worker until this flag is
    // seen and the thread is joined.
    std::atomic<bool> m_mailDone{false};
    bool m_mailSent = false;
    std::string m_mailError;
    std::string m_mailRecipients;
};

// A refused start skips Loop and ShutDown and leaves the cleanup to the destructors. The restart
// must follow ShutDown, because the new image takes the same locks and opens the same socket and
// database.
int HeadlessService::Run() {
    if (const int code = StartUp(); code != ExitOk) return code;
    Loop();
    ShutDown();
    if (m_restartForUpdate) RestartAfterUpdate();
    JournalLine(TJournalLevel::Notice, "Serviço do RO-Zoruza encerrado.");
    return ExitOk;
}

int HeadlessService::StartUp() {
    // The messages use "|" as a line break, which the journal gets as a real one. Busy is logged
    // as a warning, since another process is at work; other refusals are errors.
    const auto refuse = [](int code, const std::string &message) {
        JournalLine(code == ExitDatabaseBusy ? TJournalLevel::Warning : TJournalLevel::Error,
                    ReplaceAll(message, "|", "\n"));
        return code;
    };
    m_signals = BlockSignals();
    if (m_signals < 0) return refuse(ExitFailure, "ERRO! O serviço não pôde preparar os seus sinais.");
    InstallCrashSignalHandlers(ProgramFolder() + "ROZoruzaError.log");

    const std::string socketPath = DesktopSocketPath();
    // The locks are taken before the database is opened, so two services started together are told
    // apart here.
    if (!m_folderLock.Take(ServiceLockPath(), ServiceLockLines(socketPath), {}, 0644)) {
        // Taking the lock can fail for two reasons: another service holds it, or the file cannot
        // be created. Finding a running service tells them apart.
        if (const auto other = RunningService())
            return refuse(ExitDatabaseBusy, ServiceAlreadyRunningText(*other));
        return refuse(ExitFailure, "ERRO! O serviço não pôde criar " + ServiceLockPath() +
                                       " (a pasta do programa precisa pertencer ao usuário do serviço).");
    }
    // This user's desktop program, or another service of this user, holds the single instance.
    const std::string userLock =
        DesktopRuntimeFolder() + "/TfmMainBack-" + ComputerName() + "-" + UserName() + ".lock";
    // The first line written here is what a second service compares below to choose its message,
    // and the third is the folder it then shows. A change to this list must be made in both
    // places.
    if (!m_userLock.Take(userLock, {"rozoruza-cli service", ComputerName(), ProgramFolder()})) {
        const TLockHolder holder = ReadLockHolder(userLock);
        if (holder.Held && !holder.Lines.empty() && holder.Lines[0] == "rozoruza-cli service")
            return refuse(
                ExitDatabaseBusy,
                "ATENÇÃO!|Já há um serviço do RO-Zoruza em execução para este usuário (processo " +
                    std::to_string(holder.Pid) +
                    (holder.Lines.size() > 2 ? ", pasta do programa " + holder.Lines[2] : std::string()) +
                    ").");
        return refuse(ExitDatabaseBusy, DesktopProgramOpenForServiceText);
    }

    try {
        // The constructor reports failure by exception. A locked database becomes the busy exit
        // code, other causes a plain failure.
        m_dm = std::make_unique<Tdm>();
    } catch (const EDmStartError &e) {
        if (e.Kind == EDmStartError::Locked) return refuse(ExitDatabaseBusy, DatabaseHeldForServiceText);
        return refuse(ExitFailure, e.what());
    } catch (const std::exception &e) {
        return refuse(ExitFailure,
                      std::string("ERRO!|Erro no arquivo de configurações do sistema:|") + e.what());
    }
    // These errors are logged, but they do not stop the service from starting.
    for (const std::string &error : m_dm->UpgradeErrors())
        JournalLine(TJournalLevel::Error, ReplaceAll(error, "|", "\n"));
    ProgramIni();
    // A run killed halfway left its staging folder and partial copies: they go now.
    RemoveLeftoversOfUnfinishedRun(StagingRoot(), m_dm->Config.LocalBackup ? m_dm->Config.LocalPasta : "");

    std::string error;
    // Requests are dispatched from Handle, which Loop calls after StartUp is done. Answer can
    // therefore use m_dm and m_driver without checking them for null.
    if (!m_channel.Listen(socketPath, error))
        return refuse(ExitFailure, "ERRO! O serviço não pôde abrir o canal " + socketPath + ": " + error);
    // Its own user, and root (an administrator's "sudo rozoruza-cli status").
    m_channel.AdmitPeer = [](uid_t uid) { return uid == ::geteuid() || uid == 0; };
    m_channel.OnRequest = [this](ChannelServer::TConnectionId id, const std::string &request) {
        Answer(id, request);
    };
    m_run.OnLine = [](TTipoMensagem kind, const std::string &text) {
        JournalLine(JournalLevelOf(kind), text);
    };
    // Only wakes the loop; finishing the run is left to FinishRun on the loop's thread.
    m_run.OnWorkerEnded = [] { Wake(); };

    m_driver = std::make_unique<ScheduleDriver>(*this, *m_dm, ProgramIni());
    const std::string times = HorariosText(m_dm->Config);
    JournalLine(TJournalLevel::Notice, "Serviço do RO-Zoruza iniciado (versão " + ExeVersionText(false) +
                                           "): pasta do programa " + ProgramFolder() + ", horários " +
                                           (times.empty() ? "nenhum" : times) + ", canal " + socketPath +
                                           ".");
    // This may start a run at once, so the callbacks of m_run and the channel are set up above it.
    const bool started = m_driver->Started(Now());
    if (m_trace)
        Trace("início",
              started ? ScheduleDriver::TTickResult::RunStarted : ScheduleDriver::TTickResult::Nothing);
    m_nextTick = Steady::now() + ScheduleDriver::ScheduleTickInterval;
    return ExitOk;
}

void HeadlessService::Trace(const char *what, ScheduleDriver::TTickResult result) {
    JournalLine(TJournalLevel::Debug,
                std::string("agenda ") + what + " " + DateTimeText(Now()) + " " +
                    (result == ScheduleDriver::TTickResult::RunStarted  ? "backup iniciado"
                     : result == ScheduleDriver::TTickResult::RunActive ? "backup em andamento"
                                                                        : "nada a fazer"));
}

// Gives poll the time until the earliest of the next tick, the next scheduled time, the channel's
// deadline and the postponed actions, and at most about 100 ms while a run is active.
int HeadlessService::TimeoutMs(Steady::time_point now) {
    Steady::time_point wake = m_nextTick;
    // The scheduled second itself, so that a late tick on a busy machine still falls inside it.
    if (!m_stopping && m_driver) {
        const TDateTime wall = Now();
        if (const auto next = m_driver->NextScheduledTime(wall)) {
            // Moves the wall-clock distance onto the steady clock. With 10:00:00 scheduled and
            // 09:59:58.500 now, the loop wakes after 1.52 s, at 10:00:00.020. The extra 20 ms put
            // the wake-up inside the second that Loop tests for.
            const auto at = now + std::chrono::duration_cast<Steady::duration>(*next - wall) +
                            std::chrono::milliseconds(20);
            if (at < wake) wake = at;
        }
    }
    if (const auto deadline = m_channel.NextDeadline(); deadline && *deadline < wake) wake = *deadline;
    for (const TLater &later : m_later)
        if (later.due < wake) wake = later.due;
    // The run's lines reach the command line that asked for it in good time.
    if (m_run.Active() && now + std::chrono::milliseconds(100) < wake)
        wake = now + std::chrono::milliseconds(100);
    if (wake <= now) return 0;
    // The cast cuts off fractions, so 1.9 ms would become 1 and poll would return too early;
    // adding 1 makes it wait 2 ms, just past the due time.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
}

// One pass collects finished work, runs what is due, and only then sleeps in poll. State changed
// by a signal or a worker is therefore acted on at the top of the next pass.
void HeadlessService::Loop() {
    for (;;) {
        if (m_stopSignal && !m_stopping) {
            m_stopping = true;
            JournalLine(TJournalLevel::Notice, std::string("Serviço encerrando (sinal ") +
                                                   (m_stopSignal == SIGINT ? "SIGINT" : "SIGTERM") + ").");
        }
        if (m_stopping) {
            // Cancelling only asks. The run stays active until its worker ends and FinishRun has
            // given the listeners their END line.
            if (m_run.Active() && !m_cancelSent) {
                JournalLine(TJournalLevel::Warning, "Cancelando o backup em andamento...");
                m_run.Cancel();
                m_cancelSent = true;
            }
            // The update check polls this flag through its Cancelled callback.
            m_updateCancel = true;
        }
        // Joins finished workers before the exit test below, which waits for threads that are
        // still joinable.
        CheckWorkers();
        if (m_run.Active()) {
            PassRunOutputOn();
            if (m_run.WorkerEnded()) FinishRun();
        }
        // Placed after FinishRun, so a reload that waited for a run happens in the same pass, and
        // before the tick, which then sees the new settings.
        if (m_reloadPending) Reload();

        Steady::time_point now = Steady::now();
        // An action may itself call Later and make the vector grow. The loop therefore uses an
        // index, and moves the action out and erases its entry before calling it; after an erase
        // the next entry sits at the same index, so i stays.
        for (std::size_t i = 0; i < m_later.size();) {
            if (m_later[i].due > now) {
                ++i;
                continue;
            }
            auto action = std::move(m_later[i].action);
            m_later.erase(m_later.begin() + static_cast<std::ptrdiff_t>(i));
            action();
        }
        // Stopping and restarting share this exit. Neither leaves while a run, an update check or
        // a mail is unfinished, but postponed actions are not waited for.
        if ((m_stopping || m_restartForUpdate) && !m_run.Active() && !m_updateThread.joinable() &&
            !m_mailThread.joinable())
            return;
        if (!m_stopping && !m_restartForUpdate) {
            // A wake-up as much as 25 ms early still counts as this tick, which saves another
            // short sleep.
            if (now >= m_nextTick - std::chrono::milliseconds(25)) {
                // The driver acts through the ScheduleDriverOwner overrides above, so this call
                // can start a run, a check, a mail or an installation on this thread.
                const auto result = m_driver->Tick(Now(), now);
                if (m_trace) Trace("tique", result);
                // The grid of ticks goes on; a loop that fell behind starts a new one.
                m_nextTick += ScheduleDriver::ScheduleTickInterval;
                // When more than one interval was lost, the lost ticks are skipped instead of
                // being run one after another.
                if (m_nextTick <= now) m_nextTick = now + ScheduleDriver::ScheduleTickInterval;
            } else if (ToLocal(Now()).second == 0) {
                // Woken for a scheduled second between two ticks of the grid
                // (the schedule fires once in it, however many ticks it gets).
                const auto result = m_driver->ScheduleTick(Now(), now);
                if (m_trace) Trace("tique", result);
            }
        }

        // The first two positions are fixed, because fds[0] and fds[1] are read below; the channel
        // appends its own after them and gets the same vector back in Handle.
        std::vector<pollfd> fds{{g_wakePipe[0], POLLIN, 0}, {m_signals, POLLIN, 0}};
        m_channel.AddPollDescriptors(fds);
        // Taken again, because the work above may have used up part of the wait.
        now = Steady::now();
        const int ready = ::poll(fds.data(), fds.size(), TimeoutMs(now));
        // An interrupted poll is no error and simply starts a new pass. For other failures the
        // pause keeps a lasting error from flooding the journal.
        if (ready < 0 && errno != EINTR) {
            JournalLine(TJournalLevel::Error, std::string("ERRO! poll: ") + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // A time-out needs no handling here: whatever became due is picked up at the top of the
        // loop.
        if (ready <= 0) continue;
        if (fds[0].revents) DrainWakePipe();
        if (fds[1].revents) ReadSignals();
        m_channel.Handle(fds, Steady::now());
    }
}

void HeadlessService::ReadSignals() {
    signalfd_siginfo info{};
    // Reads whole records until the non-blocking descriptor is empty. It only sets flags, so a
    // signal has no effect in the middle of a step; of several stop signals the last is kept.
    while (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP)
            m_reloadPending = true;
        else
            m_stopSignal = static_cast<int>(info.ssi_signo);
    }
}

// The order matters. Workers end first, since they use this object; the driver goes before m_dm
// and the program's ini, which it was constructed with; the locks go last, so another instance can
// start only after the database is closed.
void HeadlessService::ShutDown() {
    JoinWorkers();
    m_channel.Close();
    m_driver.reset();
    m_dm.reset();
    ReleaseProgramIni();
    m_userLock.Release();
    m_folderLock.Release();
}

void HeadlessService::RestartAfterUpdate() {
    // The database engine is shut down first: nothing of it may outlive this image.
    ShutdownDatabaseEngine();
    JournalLine(TJournalLevel::Notice, "Atualização instalada: o serviço reinicia com a nova versão.");
    // The pointers refer to the strings in m_argv, which must stay unchanged until execv has read
    // them.
    std::vector<char *> args;
    for (std::string &arg : m_argv)
        args.push_back(arg.data());
    // The list given to execv must end with a null pointer. The descriptors from 3 upwards are
    // then closed, so the new image starts without any of this one's files or sockets.
    args.push_back(nullptr);
    ::close_range(3, ~0U, 0);
    ::execv(m_executable.c_str(), args.data());
    // Reached only when execv failed, since on success this image no longer exists.
    JournalLine(TJournalLevel::Error,
                "ERRO! O serviço não pôde reiniciar (" + m_executable + "): " + std::strerror(errno));
    // Leaves without running destructors or exit handlers, because the database engine has already
    // been shut down.
    std::_Exit(ExitFailure);
}

// --------------------------------------------------------------- the runs

bool HeadlessService::StartRunNow(const std::string &leadLine, const std::string &why, std::string &refusal,
                                  int &code) {
    // Refused while the loop waits to leave, because a new run would hold up the stop or the
    // restart.
    if (m_stopping || m_restartForUpdate) {
        refusal = "O serviço do RO-Zoruza está terminando.";
        code = reNaoExecutado;
        return false;
    }
    // An update waiting to be installed has priority, so the wait for a free moment does not grow
    // with each new run.
    if (m_driver->UpdateInstallPending()) {
        refusal = RunRefusedForUpdateText;
        code = reNaoExecutado;
        return false;
    }
    // Said once the run gate let it through, before the run's own first line.
    m_run.OnStarted = [why] { JournalLine(TJournalLevel::Notice, "Backup iniciado (" + why + ")."); };
    if (!m_run.Start(*m_dm, leadLine, refusal, code)) return false;
    // Told only after a successful start, so that it pairs with RunFinished in FinishRun.
    m_driver->RunStarted();
    return true;
}

// Called by the driver. An empty leadLine means a regular scheduled time, any other text the
// recovery of one that was lost. No connection is added to m_listeners, so the run's output goes
// to the journal alone.
bool HeadlessService::StartRun(const std::string &leadLine) {
    std::string refusal;
    int code = reNaoExecutado;
    if (StartRunNow(leadLine, leadLine.empty() ? "horário agendado" : "recuperação de um horário perdido",
                    refusal, code))
        return true;
    JournalLine(code == reErros ? TJournalLevel::Warning : TJournalLevel::Error,
                "Backup não iniciado: " + OneLineText(refusal));
    return false;
}

// Sends new lines and the latest progress to the connections that asked for the run. Without
// listeners the output is still taken, so it does not pile up; the journal has received the lines
// through OnLine.
void HeadlessService::PassRunOutputOn() {
    for (const StoredBackupRun::TLine &line : m_run.TakeLines())
        for (ChannelServer::TConnectionId id : m_listeners)
            m_channel.Send(id, MessageReplyLine(line.Kind, line.Text));
    StoredBackupRun::TProgress progress;
    if (m_run.TakeProgress(progress))
        for (ChannelServer::TConnectionId id : m_listeners)
            m_channel.Send(id, ProgressReplyLine(progress.Position, progress.Max, progress.Status));
}

// Output is passed on twice: first what the worker left behind, then what Finish itself adds. Both
// must come before the END line, after which the client's answer is complete.
void HeadlessService::FinishRun() {
    PassRunOutputOn();
    const StoredBackupRun::TResult result = m_run.Finish(*m_dm);
    PassRunOutputOn();
    // The error text is split at "|", because each reply is a single line; blank pieces are
    // dropped.
    for (ChannelServer::TConnectionId id : m_listeners) {
        for (const std::string &line : SplitText(result.Error, "|"))
            if (!Trim(line).empty()) m_channel.Send(id, MessageReplyLine(tmErro, line));
        m_channel.Finish(id, EndReplyLine(result.Code));
    }
    m_listeners.clear();
    const std::string archive =
        result.ArchiveFile.empty() ? "sem arquivo" : ExtractFileName(result.ArchiveFile);
    const std::string summary =
        archive + ", " + SizeText(result.ArchiveSize) + ", " + std::to_string(result.Errors) + " erro(s)";
    // Tested first, so a cancelled run is logged as a warning even when it also counted errors.
    if (result.Cancelled)
        JournalLine(TJournalLevel::Warning, "Backup cancelado: " + summary + ".");
    else if (result.Errors > 0 || result.Code != reSucesso)
        JournalLine(TJournalLevel::Error, "Backup concluído com erros: " + summary + ".");
    else
        JournalLine(TJournalLevel::Notice, "Backup concluído: " + summary + ".");
    if (!result.Error.empty()) JournalLine(TJournalLevel::Error, ReplaceAll(result.Error, "|", "\n"));
    // Comes last, when the listeners have their END line and the result is logged, so whatever the
    // driver does next follows a finished run.
    m_driver->RunFinished(Now());
}

// ------------------------------------------------------ the other workers

void HeadlessService::CheckWorkers() {
    // The flag is set at the very end of the worker, so this join hardly waits. A thread that has
    // finished but was not yet joined still counts as busy elsewhere.
    if (m_updateThread.joinable() && m_updateDone) {
        m_updateThread.join();
        // While stopping, the outcome is reported as failed whatever it was, so a successful check
        // is not acted on during the shutdown.
        m_driver->UpdateCheckFinished(m_stopping ? UpdateOutcome::Failed : m_updateOutcome);
    }
    if (m_mailThread.joinable() && m_mailDone) {
        m_mailThread.join();
        if (m_mailSent) {
            JournalLine(TJournalLevel::Notice, "Aviso enviado por e-mail para " + m_mailRecipients + ".");
        } else {
            JournalLine(TJournalLevel::Error, "Aviso por e-mail não enviado: " + OneLineText(m_mailError));
            m_driver->OverdueNoticeNotDelivered(); // a later look tries again
        }
    }
}

// Can be called repeatedly, since a joined thread is no longer joinable. Only the update check has
// a cancel flag; for a mail under way this waits until the sending returns.
void HeadlessService::JoinWorkers() {
    m_updateCancel = true;
    if (m_updateThread.joinable()) m_updateThread.join();
    if (m_mailThread.joinable()) m_mailThread.join();
}

bool HeadlessService::StartUpdateCheck() {
    // Assigning to a std::thread that is still joinable would end the process, so a second check
    // is refused until CheckWorkers has joined the first.
    if (m_updateThread.joinable() || m_stopping) return false;
    // Both flags are reset before the thread exists; later, a quick worker could have its own
    // result overwritten.
    m_updateDone = false;
    m_updateCancel = false;
    m_updateThread = std::thread([this] {
        LowerThisThreadsPriority();
        UpdateCheck check(UpdateSettings::ProgramValues(), [](const std::string &line) {
            JournalLine(!line.empty() && line[0] == '*' ? TJournalLevel::Error : TJournalLevel::Info,
                        "Atualização: " + line);
        });
        check.Cancelled = [this] { return m_updateCancel.load(); };
        // An exception that leaves a thread's function ends the whole process, so it becomes a
        // failed outcome here.
        try {
            m_updateOutcome = check.Run();
        } catch (const std::exception &e) {
            JournalLine(TJournalLevel::Error, std::string("Atualização: ERRO! ") + e.what());
            m_updateOutcome = UpdateOutcome::Failed;
        }
        // The flag is set before the wake-up. The other way round, the loop could look too early,
        // find nothing and go back to sleep.
        m_updateDone = true;
        Wake();
    });
    return true;
}

// Runs on the loop's thread, so no requests or signals are handled until it returns, including the
// trial start of the new program, which may take up to 30 s.
bool HeadlessService::InstallUpdate() {
    JournalLine(TJournalLevel::Notice, "Instalando a atualização...");
    UpdateInstallOptions options =
        ProgramUpdateInstallOptions(0); // nothing to wait for: this process goes on
    options.StartProgramAfterFailure = false;
    options.Trace = [](const std::string &line) { JournalLine(TJournalLevel::Info, "Atualização: " + line); };
    options.BringUpNewProgram = [this] { return NewProgramStarts(m_executable); };
    // The rz:: prefix selects the free function; without it the name would mean this method.
    if (rz::InstallUpdate(options) == UpdateInstallResult::Installed) {
        // Only marks the restart. Loop still waits for active workers, and Run replaces the
        // process after ShutDown.
        m_restartForUpdate = true;
        Wake();
        return true;
    }
    JournalLine(TJournalLevel::Error, "Atualização não instalada: o serviço segue com a versão " +
                                          ExeVersionText(false) + " (ROZoruzaError.log diz por quê).");
    return false;
}

// The journal gets the warning in every case, the mail only when the configuration asks for one.
void HeadlessService::NotifyOverdue(const std::string &warning) {
    JournalLine(TJournalLevel::Warning, warning);
    if (!OverdueMailWanted(m_dm->Config)) {
        JournalLine(TJournalLevel::Info,
                    "O aviso não vai por e-mail: o envio de e-mail está desligado ou sem "
                    "endereço (EMAIL_ENVIAR, EMAIL_PARA).");
        return;
    }
    // An earlier mail is still under way, so the driver is told that this notice was not delivered
    // and can offer it again.
    if (m_mailThread.joinable()) return m_driver->OverdueNoticeNotDelivered(); // one mail at a time
    // Read here and copied into the lambda, so the mail thread gets its facts without using m_dm.
    const TOverdueMailFacts facts = ReadOverdueMailFacts(*m_dm, warning);
    m_mailRecipients = facts.Recipients;
    m_mailDone = false;
    m_mailThread = std::thread([this, facts] {
        std::string error;
        m_mailSent = SendOverdueMail(facts, error);
        m_mailError = error;
        // Set after the result fields and before the wake-up, as with the update check.
        m_mailDone = true;
        Wake();
    });
}

void HeadlessService::Reload() {
    // Nothing is read again under a run or a worker that may be reading it.
    if (m_run.Active() || m_updateThread.joinable() || m_mailThread.joinable()) return;
    // Cleared before the attempt, so a configuration that cannot be read is reported once and not
    // on every pass; another SIGHUP tries again.
    m_reloadPending = false;
    try {
        ProgramIni().Reload();
        ReloadSettings();
        RestServer().LoadSettings();
        m_dm->ReloadConfig();
    } catch (const std::exception &e) {
        JournalLine(TJournalLevel::Error,
                    std::string("ERRO! A configuração não pôde ser relida: ") + e.what());
        return;
    }
    // Only after a complete reload, because the driver works out its times from the new values.
    m_driver->SettingsChanged(Now());
    const std::string times = HorariosText(m_dm->Config);
    JournalLine(TJournalLevel::Notice, "Configuração relida (SIGHUP): horários " +
                                           (times.empty() ? std::string("nenhum") : times) + ".");
}

// ------------------------------------------------------------ the channel

void HeadlessService::Later(std::chrono::milliseconds delay, std::function<void()> action) {
    // The action runs from Loop and never inside this call, so whatever it captures must still be
    // valid after the caller has returned.
    m_later.push_back({Steady::now() + delay, std::move(action)});
}

// Dispatches one request line: fixed words first, then the forms with fields. Most answers are
// complete on return, but a backup's END comes from FinishRun, and a password check may reply
// later.
void HeadlessService::Answer(ChannelServer::TConnectionId id, const std::string &request) {
    const std::vector<std::string> fields = RequestFields(request);
    // No window to bring forward: the desktop program started beside it
    // shows why it ends ("|" are the message's line breaks).
    if (request == "raise")
        return m_channel.Finish(id, "erro " + ServiceOfThisUserText(::getpid(), ProgramFolder()));
    if (request == "status") return AnswerStatus(id);
    if (request == "backup") return AnswerBackup(id);
    if (const auto query = ParseStoredQuery(fields)) return AnswerQuery(id, *query);
    if (request == ArchiveSourcesRequest) {
        const std::vector<std::string> lines = ArchiveSourceReplyLines(ReadArchiveSourceFolders(*m_dm));
        // All lines but the last are sent, and the last goes through Finish, which closes the
        // answer. The list must therefore hold at least that final line. Writing i + 1 avoids the
        // wrap-around of size() - 1 on an unsigned type.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            m_channel.Send(id, lines[i]);
        return m_channel.Finish(id, lines.back());
    }
    if (!fields.empty() && fields[0] == ConfigSetRequest) return AnswerConfigSet(id, fields, false);
    if (!fields.empty() && fields[0] == ConfigSetWithPasswordRequest)
        return AnswerConfigSet(id, fields, true);
    // The "erro" tag is what ForwardCommand turns into a false result, so an unknown request looks
    // to the caller like no answer.
    m_channel.Finish(id, "erro comando desconhecido");
}

void HeadlessService::AnswerStatus(ChannelServer::TConnectionId id) {
    // The stored facts are combined with two that exist only in this process: whether a run is
    // active, and the driver's overdue warning.
    TBackupStatus status = ReadBackupStatus(m_dm->Config, ProgramIni(), Now(), m_run.Active());
    status.OverdueWarning = m_driver->OverdueWarning();
    const std::vector<std::string> lines = StatusReplyLines(status);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        m_channel.Send(id, lines[i]);
    m_channel.Finish(id, lines.back());
}

void HeadlessService::AnswerBackup(ChannelServer::TConnectionId id) {
    if (m_run.Active()) return m_channel.Finish(id, BusyReplyLine(RunAlreadyActiveText));
    // Listening before the start: the run's first lines come from the start itself.
    m_listeners.push_back(id);
    std::string refusal;
    int code = reNaoExecutado;
    // On success nothing is answered here: PassRunOutputOn sends the lines and FinishRun the END.
    if (StartRunNow("", "pedido pela linha de comando", refusal, code)) return;
    // The connection is still the last entry, because nothing else adds listeners while the start
    // is being tried.
    m_listeners.pop_back();
    JournalLine(TJournalLevel::Warning, "Backup não iniciado: " + OneLineText(refusal));
    // Another process's run holds the staging folder: busy, as with a run of this service.
    if (refusal == RunAlreadyActiveText) return m_channel.Finish(id, BusyReplyLine(RunAlreadyActiveText));
    for (const std::string &line : SplitText(refusal, "|"))
        if (!Trim(line).empty()) m_channel.Send(id, MessageReplyLine(tmErro, line));
    m_channel.Finish(id, EndReplyLine(reNaoExecutado));
}

void HeadlessService::SendPrinted(ChannelServer::TConnectionId id, const std::string &out,
                                  const std::string &err, int code) {
    // Turns captured output into the lines that ForwardCommand prints again at the other end, with
    // the exit code in the last one.
    const std::vector<std::string> lines = PrintedReplyLines(out, err, code);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        m_channel.Send(id, lines[i]);
    m_channel.Finish(id, lines.back());
}

void HeadlessService::AnswerQuery(ChannelServer::TConnectionId id, const TStoredQuery &query) {
    // The output is collected first and sent as a whole. If the query throws, what it had written
    // is still sent, followed by the error, and code keeps its failing start value.
    std::ostringstream out, err;
    int code = ExitFailure;
    try {
        code = RunStoredQuery(*m_dm, query, out, err);
    } catch (const std::exception &e) {
        err << "ERRO! " << e.what() << "\n";
    }
    SendPrinted(id, out.str(), err.str(), code);
}

void HeadlessService::AnswerConfigSet(ChannelServer::TConnectionId id, std::vector<std::string> fields,
                                      bool withPassword) {
    // Removes the request's name, leaving the password, if one was sent, followed by the
    // assignments.
    fields.erase(fields.begin());
    if (m_run.Active())
        return SendPrinted(
            id, "",
            "ERRO! Há um backup em andamento: a configuração não pode ser alterada agora; tente "
            "novamente quando ele terminar.",
            ExitFailure);
    if (IsBlank(m_dm->Config.SenhaProt)) {
        // No password is configured, yet the client may have sent one; it is dropped so that the
        // first field is again a column name.
        if (withPassword && !fields.empty()) fields.erase(fields.begin());
        return ApplyConfigSet(id, fields);
    }
    // Makes ForwardCommand report passwordAsked to its caller, so the request can be repeated with
    // a password.
    if (!withPassword || fields.empty()) return m_channel.Finish(id, "PASSWORD");
    const std::string password = fields.front();
    fields.erase(fields.begin());
    // A wrong password is answered only after its delay, and the loop goes
    // on meanwhile: guesses cannot be tried in bulk, and nothing waits.
    WrongGuessDelay &delay = ProtectionGuessDelay();
    // May run from m_later long after this call has ended, so the connection, password and fields
    // are captured by value.
    const auto judge = [this, id, password, fields, &delay] {
        // The client may have left while the check was waiting; in that case nothing is judged or
        // changed.
        if (!m_channel.Connected(id)) return;
        if (ProtectionPasses(m_dm->Config, [&password] { return password; })) {
            delay.Right();
            return ApplyConfigSet(id, fields);
        }
        JournalLine(TJournalLevel::Warning,
                    "Senha de proteção incorreta num \"config set\" pela linha de comando.");
        // The refusal itself is held back by the delay that Wrong returns, while the loop keeps
        // serving others.
        Later(delay.Wrong(Now()),
              [this, id] { SendPrinted(id, "", "Senha de proteção incorreta!", ExitWrongProtection); });
    };
    // While the delay of an earlier wrong guess lasts, this attempt is not judged yet, even if its
    // password is right.
    const std::chrono::milliseconds left = delay.Remaining(Now());
    if (left.count() > 0) return Later(left, judge);
    judge();
}

void HeadlessService::ApplyConfigSet(ChannelServer::TConnectionId id,
                                     const std::vector<std::string> &assignments) {
    // Tested again because a postponed password check can arrive here after a backup has started
    // in the meantime.
    if (m_run.Active())
        return SendPrinted(id, "", "ERRO! Há um backup em andamento: tente novamente quando ele terminar.",
                           ExitFailure);
    std::ostringstream out, err;
    int code = ExitFailure;
    try {
        code = ApplyConfigAssignments(*m_dm, assignments, out, err);
    } catch (const std::exception &e) {
        err << "ERRO! " << e.what() << "\n";
    }
    if (code == ExitOk) {
        std::string columns;
        // Names and values alternate, so only even positions are logged: {"email_para", "x"} adds
        // "EMAIL_PARA". The values, which may be private, stay out of the journal.
        for (std::size_t i = 0; i < assignments.size(); i += 2)
            columns += (columns.empty() ? "" : ", ") + UpperCase(Trim(assignments[i]));
        JournalLine(TJournalLevel::Notice, "Configuração alterada pela linha de comando: " + columns + ".");
        // Takes effect now: the times, the warning's threshold.
        m_driver->SettingsChanged(Now());
    }
    SendPrinted(id, out.str(), err.str(), code);
}

} // namespace

// Blocks until the service ends and returns its exit code. After an update, execv replaces the
// process, so this call does not return.
int RunHeadlessService(const std::vector<std::string> &argv) {
    HeadlessService service(argv);
    return service.Run();
}

} // namespace rz::cli
