/*
 * Runs one configured backup at a time on a worker thread, while the preparation and the closing
 * step stay on the caller's thread. Start prepares the engine, hooks its callbacks to a
 * mutex-guarded TSink and launches the worker; the owner polls TakeLines and TakeProgress and ends
 * with Finish. A non-null m_engine marks the run as active. m_returned and m_error are plain
 * members that the worker writes, so they may be read only after the join.
 */
#include "app/StoredBackupRun.h"

#include "app/RunProcedure.h"
#include "settings/Dm.h"
#include "toolkit/Process.h"

namespace rz {

// What the engine reports, kept for the owner's thread.
class StoredBackupRun::TSink : public IProgressBar {
public:
    void SetMax(int max) override {
        std::lock_guard lock(m_mutex);
        m_progress.Max = max;
        m_progressChanged = true;
    }
    void SetPosition(int position) override {
        std::lock_guard lock(m_mutex);
        m_progress.Position = position;
        m_progressChanged = true;
    }
    int Max() const override {
        std::lock_guard lock(m_mutex);
        return m_progress.Max;
    }
    int Position() const override {
        std::lock_guard lock(m_mutex);
        return m_progress.Position;
    }
    void Status(const std::string &status) {
        std::lock_guard lock(m_mutex);
        // A repeated status does not raise the changed flag, so TakeProgress stays false when
        // nothing new is there to show.
        if (m_progress.Status == status) return;
        m_progress.Status = status;
        m_progressChanged = true;
    }
    void Line(TTipoMensagem kind, const std::string &text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({kind, text});
    }
    std::vector<TLine> TakeLines() {
        std::lock_guard lock(m_mutex);
        std::vector<TLine> lines;
        // The swap empties the kept list in constant time, so the worker is hardly held up, and no
        // line is handed out twice.
        lines.swap(m_lines);
        return lines;
    }
    bool TakeProgress(TProgress &progress) {
        std::lock_guard lock(m_mutex);
        // The caller's progress is left untouched when nothing changed.
        if (!m_progressChanged) return false;
        m_progressChanged = false;
        progress = m_progress;
        return true;
    }

private:
    mutable std::mutex m_mutex;
    TProgress m_progress;
    bool m_progressChanged = false;
    std::vector<TLine> m_lines;
};

StoredBackupRun::StoredBackupRun() = default;

// Destroying a std::thread that is still joinable ends the process, hence the join. After Finish
// the thread is no longer joinable and nothing is left to do.
StoredBackupRun::~StoredBackupRun() {
    if (!m_worker.joinable()) return;
    Cancel();
    m_worker.join();
}

// No member is changed until the engine is ready, so a refused Start leaves Active() false and the
// object ready for another try.
bool StoredBackupRun::Start(Tdm &dm, const std::string &leadLine, std::string &refusal, int &refusalCode) {
    if (Active()) {
        refusal = RunAlreadyActiveText;
        refusalCode = reErros;
        return false;
    }
    auto engine = std::make_unique<TBackup>();
    try {
        switch (IniciarBackupConfigurado(dm, *engine, refusal)) {
        case ibPronto:
            break;
        case ibEmAndamento:
            refusalCode = reErros;
            return false;
        case ibRecusado:
            refusalCode = reNaoExecutado;
            return false;
        }
    } catch (const std::exception &e) { // e.g. the export file cannot be written
        refusal = std::string("ERRO!|") + e.what();
        refusalCode = reNaoExecutado;
        return false;
    }
    if (OnStarted) OnStarted();
    auto sink = std::make_unique<TSink>();
    TSink *kept = sink.get();
    TBackup *run = engine.get();
    if (!leadLine.empty()) {
        // Into the engine's own text (the history record, the messages file) first.
        run->Mensagem(leadLine);
        // OnMensagem is not connected yet at this point, so the lead line is passed to the sink
        // and to OnLine by hand.
        kept->Line(tmNormal, leadLine);
        if (OnLine) OnLine(tmNormal, leadLine);
    }
    run->BarraTarefa = kept;
    // The engine clears its cancel flag as its run begins: a cancel asked for
    // before that is passed on at its next report.
    const auto honourCancel = [this, run] {
        if (m_cancel && !run->Cancelado) run->CancelarBackup();
    };
    run->OnMensagem = [this, kept, honourCancel](TBackup &, TTipoMensagem kind, const std::string &line) {
        honourCancel();
        std::string text = line;
        // The kept line carries no line end: "texto\r\n" becomes "texto".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        kept->Line(kind, text);
        if (OnLine) OnLine(kind, text);
    };
    run->OnProgress = [kept, honourCancel](TBackup &sender) {
        honourCancel();
        kept->Status(sender.Status);
    };
    run->Pump = honourCancel;

    // Moving the unique_ptrs does not move the objects, so run and kept, captured above, stay
    // valid. The sink outlives Finish, so the last lines can still be taken until the next Start
    // replaces it.
    m_engine = std::move(engine);
    m_sink = std::move(sink);
    // The flags must be reset before the thread exists; done later, this could wipe out what the
    // worker has already written.
    m_cancel = false;
    m_workerEnded = false;
    m_returned = false;
    m_error.clear();
    m_worker = std::thread([this, run] {
        LowerThisThreadsPriority(); // the threads the archive builder starts inherit it
        // An exception that left the thread function would end the whole process, so it is turned
        // into an error text for Finish.
        try {
            m_returned = RodarBackup(*run, m_error);
        } catch (const std::exception &e) {
            m_returned = false;
            m_error = std::string("ERRO!|") + e.what();
        }
        // Set after m_returned and m_error and before the callback, so an owner woken by
        // OnWorkerEnded already finds WorkerEnded() true.
        m_workerEnded = true;
        if (OnWorkerEnded) OnWorkerEnded();
    });
    return true;
}

void StoredBackupRun::Cancel() {
    if (!m_engine) return;
    // m_cancel goes first: if the engine then clears its own flag as it begins, honourCancel sees
    // m_cancel and repeats the request.
    m_cancel = true;
    m_engine->CancelarBackup();
}

StoredBackupRun::TResult StoredBackupRun::Finish(Tdm &dm) {
    TResult result;
    if (!m_engine) return result;
    // This waits for the engine when called before WorkerEnded(), and makes m_returned and m_error
    // readable here.
    if (m_worker.joinable()) m_worker.join();
    std::string error = m_error;
    try {
        result.Code = ConcluirBackupConfigurado(dm, *m_engine, m_returned, error);
    } catch (const std::exception &e) {
        result.Code = reErros;
        error = std::string("ERRO!|Erro no arquivo de configurações do sistema:|") + e.what();
    }
    // The figures are copied out before the reset below destroys the engine; that reset also makes
    // Active() false and allows the next Start.
    result.Errors = m_engine->Erros;
    result.ArchiveSize = m_engine->TamanhoZip;
    result.Cancelled = m_engine->Cancelado;
    result.Completed = m_returned;
    result.Error = error;
    result.ArchiveFile = m_engine->ArquivoBackup;
    m_engine.reset();
    // The engine's buffers and lists go back to the system now, not at the next run.
    ReturnFreeMemoryToSystem();
    return result;
}

std::vector<StoredBackupRun::TLine> StoredBackupRun::TakeLines() {
    return m_sink ? m_sink->TakeLines() : std::vector<TLine>{};
}

bool StoredBackupRun::TakeProgress(TProgress &progress) {
    return m_sink && m_sink->TakeProgress(progress);
}

} // namespace rz
