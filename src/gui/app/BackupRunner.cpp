#include "app/BackupRunner.h"

#include "app/DesktopChannel.h"
#include "app/RecordedMessages.h"
#include "app/RunProcedure.h"
#include "engine/Backup.h"
#include "settings/Dm.h"
#include "toolkit/BackgroundTask.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <mutex>
#include <vector>

namespace rz {

// The meeting point of the worker and the main thread: the engine writes its
// progress and messages here (worker), the runner's timer takes them (main).
class RunChannel : public IProgressBar, public IMessageView {
public:
    // IProgressBar, called by the engine.
    void SetMax(int max) override {
        HonourCancel();
        std::lock_guard lock(m_mutex);
        m_progress.taskMax = max;
        changed();
    }
    void SetPosition(int position) override {
        HonourCancel();
        std::lock_guard lock(m_mutex);
        m_progress.taskPosition = position;
        changed();
    }
    int Max() const override {
        std::lock_guard lock(m_mutex);
        return m_progress.taskMax;
    }
    int Position() const override {
        std::lock_guard lock(m_mutex);
        return m_progress.taskPosition;
    }

    // IMessageView, called by the engine.
    void Clear() override {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_pending.clear();
        m_clearPending = true;
        // The engine clears the view as its run begins: the lead line stays first.
        if (!m_leadLine.empty()) {
            m_lines.push_back(m_leadLine);
            m_pending.push_back({QString::fromStdString(m_leadLine), EstiloMensagem(tmNormal)});
        }
    }
    // Before the run starts: the line that opens its messages.
    void SetLeadLine(const std::string &text) { m_leadLine = text; }
    void AppendLine(const std::string &text, const TMessageStyle &style) override {
        HonourCancel();
        std::lock_guard lock(m_mutex);
        // The history record keeps what the view shows, errors still marked as errors.
        m_lines.push_back(RecordedLineText(MessageKindOfStyle(style), text));
        m_pending.push_back({QString::fromStdString(text), style});
    }
    // Every line shown since the last clear, each followed by a line break.
    std::string Text() const override {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const std::string &line : m_lines)
            all += ReplaceAll(line, "\r\n", "\n") + "\n";
        return all;
    }

    // The engine's progress callback.
    void Capture(TBackup &backup) {
        HonourCancel();
        std::lock_guard lock(m_mutex);
        m_progress.step = backup.Etapa;
        m_progress.status = QString::fromStdString(backup.Status);
        m_progress.errors = backup.Erros;
        m_progress.files = backup.QtdArquivos;
        m_progress.databases = backup.QtdBancos;
        m_progress.folders = backup.QtdPastas;
        m_progress.totalFiles = backup.TotalArquivos;
        m_progress.totalBytes = backup.TotalBytes;
        m_progress.archiveSize = backup.TamanhoZip;
        changed();
    }

    // Main thread: the snapshot when it changed since the last call.
    bool TakeProgress(RunProgress &progress) {
        std::lock_guard lock(m_mutex);
        if (!m_progressChanged) return false;
        m_progressChanged = false;
        progress = m_progress;
        return true;
    }
    // Main thread: the lines added since the last call, and whether the
    // view was cleared before them.
    RunMessages TakeMessages(bool &cleared) {
        std::lock_guard lock(m_mutex);
        cleared = m_clearPending;
        m_clearPending = false;
        RunMessages lines;
        lines.swap(m_pending);
        return lines;
    }

    // The engine clears its cancel flag when the run starts: a cancel asked
    // for before that is passed on at the engine's next report.
    void RequestCancel(TBackup &engine) {
        m_engine = &engine;
        m_cancelRequested = true;
        engine.CancelarBackup();
    }

private:
    void HonourCancel() {
        if (m_cancelRequested && m_engine && !m_engine->Cancelado) m_engine->CancelarBackup();
    }

    void changed() {
        ++m_progress.reports;
        m_progressChanged = true;
    }

    std::atomic<bool> m_cancelRequested{false};
    TBackup *m_engine = nullptr; // set before m_cancelRequested
    mutable std::mutex m_mutex;
    RunProgress m_progress;
    bool m_progressChanged = false;
    RunMessages m_pending;
    bool m_clearPending = false;
    std::vector<std::string> m_lines;
    std::string m_leadLine;
};

BackupRunner::BackupRunner(Tdm *dm, QObject *parent) : QObject(parent), m_dm(dm) {
    static const bool registered = [] {
        qRegisterMetaType<RunProgress>();
        qRegisterMetaType<RunMessages>();
        qRegisterMetaType<RunResult>();
        return true;
    }();
    (void)registered;
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &BackupRunner::poll);
}

BackupRunner::~BackupRunner() {
    // The worker holds the engine (and the closing step the database): it
    // ends before they go. It never waits for this thread.
    if (m_task.isRunning()) cancel();
    m_task.wait();
}

bool BackupRunner::start(QString *refusal, const QString &leadLine) {
    auto refuse = [refusal](const std::string &text) {
        if (refusal) *refusal = QString::fromStdString(text);
        return false;
    };
    if (m_running) return refuse(RunAlreadyActiveText);
    if (!m_dm) return refuse("O arquivo de configurações do sistema (ROZORUZA.FDB) não está aberto.");

    auto backup = std::make_unique<TBackup>();
    auto channel = std::make_unique<RunChannel>();
    std::string error;
    try {
        // Another process's run holding the staging folder refuses this one
        // with RunAlreadyActiveText, as a run of this window does.
        if (IniciarBackupConfigurado(*m_dm, *backup, error) != ibPronto) return refuse(error);
    } catch (const std::exception &e) { // e.g. the export file cannot be written
        return refuse(std::string("ERRO!|") + e.what());
    }
    // The worker never runs the main thread's events: no pump.
    backup->Pump = nullptr;
    if (!leadLine.isEmpty()) {
        // Into the engine's own text (the messages file) before any view is attached.
        backup->Mensagem(leadLine.toStdString());
        channel->SetLeadLine(leadLine.toStdString());
    }
    backup->BarraTarefa = channel.get();
    backup->VisorMensagens = channel.get();
    RunChannel *sink = channel.get();
    backup->OnProgress = [sink](TBackup &sender) { sink->Capture(sender); };

    m_backup = std::move(backup);
    m_channel = std::move(channel);
    m_running = true;

    TBackup *engine = m_backup.get();
    auto run = [engine] {
        LowerThisThreadsPriority(); // the threads the archive builder starts inherit it
        StepOutcome outcome;
        outcome.returned = RodarBackup(*engine, outcome.error);
        return outcome;
    };
    // The run turns its own failures into messages; what still escapes is a
    // fault of the program, and the closing step follows all the same.
    m_task = RunInBackground(this, QStringLiteral("BackupRunner"), std::move(run),
                             [this](std::optional<StepOutcome> outcome) {
                                 workerEnded(outcome ? std::move(*outcome) : StepOutcome{});
                             });
    m_poll.start();
    emit started();
    return true;
}

void BackupRunner::cancel() {
    if (m_backup && m_channel && m_running) m_channel->RequestCancel(*m_backup);
}

void BackupRunner::poll() {
    if (!m_channel) return;
    bool cleared = false;
    RunMessages lines = m_channel->TakeMessages(cleared);
    if (cleared) emit messagesCleared();
    if (!lines.isEmpty()) emit messagesAppended(lines);
    RunProgress progress;
    if (m_channel->TakeProgress(progress)) emit progressChanged(progress);
}

void BackupRunner::workerEnded(StepOutcome outcome) {
    m_poll.stop();
    poll(); // what the worker reported after the last tick

    // The database is lent to the closing step: the window heard closingStarted().
    m_closing = true;
    emit closingStarted();
    TBackup *engine = m_backup.get();
    Tdm *dm = m_dm;
    auto close = [dm, engine, outcome] {
        StepOutcome closed = outcome;
        try {
            closed.code = ConcluirBackupConfigurado(*dm, *engine, outcome.returned, closed.error);
        } catch (const std::exception &e) {
            closed.code = reErros;
            closed.error = std::string("ERRO!|Erro no arquivo de configurações do sistema:|") + e.what();
        }
        return closed;
    };
    m_task = RunInBackground(this, QStringLiteral("BackupRunner"), std::move(close),
                             [this, outcome](std::optional<StepOutcome> closed) {
                                 if (!closed) {
                                     closed = outcome;
                                     closed->code = reErros;
                                 }
                                 closingEnded(std::move(*closed));
                             });
}

void BackupRunner::closingEnded(StepOutcome outcome) {
    m_closing = false; // the database is the main thread's again

    RunResult result;
    result.code = outcome.code;
    result.errors = m_backup->Erros;
    result.archiveSize = m_backup->TamanhoZip;
    result.cancelled = m_backup->Cancelado;
    result.completed = outcome.returned;
    result.error = QString::fromStdString(outcome.error);
    result.archiveFile = QString::fromStdString(m_backup->ArquivoBackup);
    result.reportFile = QString::fromStdString(m_backup->ArquivoHtml);

    // Taken out first: a run started while finished() is being handled
    // (a message box waits there) gets engine and channel of its own.
    std::unique_ptr<TBackup> engine = std::move(m_backup);
    std::unique_ptr<RunChannel> channel = std::move(m_channel);
    m_running = false;
    emit finished(result);

    // The engine's buffers and lists go back to the system now, not at the next run.
    engine.reset();
    channel.reset();
    ReturnFreeMemoryToSystem();
}

} // namespace rz
