#pragma once
// The stored configuration's run on a worker thread of its own, for an owner
// without Qt's event loop (the headless service): the owner's thread keeps
// the configuration database — the run gate, the run's settings and the
// export file before the thread starts (IniciarBackupConfigurado), the
// history record, ICOMPACTADO and IUBACKUP after it ended
// (ConcluirBackupConfigurado) — and the worker holds only the engine.
//
// Each message line reaches OnLine on the worker thread as the engine gives
// it (the service writes it to the journal there) and is kept for the
// owner, who takes the lines and the progress when it likes (TakeLines,
// TakeProgress). When the engine has returned, OnWorkerEnded is called on
// the worker thread and the owner then calls Finish on its own thread.
#include "engine/Backup.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rz {

class Tdm;

class StoredBackupRun {
public:
    struct TLine {
        TTipoMensagem Kind = tmNormal;
        std::string Text; // as shown (a phase title as ">> TITLE", an error without its "*")
    };
    struct TProgress {
        int Position = 0, Max = 100; // the current task's bar
        std::string Status;
    };
    struct TResult {
        int Code = 0; // a TResultadoExecucao
        int Errors = 0;
        std::int64_t ArchiveSize = 0;
        bool Cancelled = false;
        bool Completed = false; // the engine returned normally (the history record was written)
        std::string Error;      // the message to show, "|" for line breaks; empty when none
        std::string ArchiveFile;
    };

    StoredBackupRun();
    // A run still active is cancelled and its worker joined (the closing step is skipped then).
    ~StoredBackupRun();
    StoredBackupRun(const StoredBackupRun &) = delete;
    StoredBackupRun &operator=(const StoredBackupRun &) = delete;

    // Called on the owner's thread once the run gate let a run through,
    // before its first line.
    std::function<void()> OnStarted;
    // Called on the worker thread for every line (the lead line on the
    // owner's thread), and once when the engine returned.
    std::function<void(TTipoMensagem kind, const std::string &text)> OnLine;
    std::function<void()> OnWorkerEnded;

    // Starts a run; leadLine (when given) opens its messages. False when a
    // run is active here, another process's run holds the staging folder
    // (refusal: RunAlreadyActiveText, refusalCode reErros) or the run cannot
    // start (the run gate's text or the export file's error, reNaoExecutado).
    bool Start(Tdm &dm, const std::string &leadLine, std::string &refusal, int &refusalCode);
    // Asks the engine to stop; the run then ends as a cancelled one.
    void Cancel();
    // From a successful Start until Finish.
    bool Active() const { return m_engine != nullptr; }
    // The engine has returned: Finish may be called.
    bool WorkerEnded() const { return m_workerEnded; }
    // Joins the worker and runs the closing step on this thread.
    TResult Finish(Tdm &dm);

    // The lines since the last call.
    std::vector<TLine> TakeLines();
    // The progress when it changed since the last call.
    bool TakeProgress(TProgress &progress);

private:
    class TSink;
    std::unique_ptr<TBackup> m_engine;
    std::unique_ptr<TSink> m_sink;
    std::thread m_worker;
    std::atomic<bool> m_workerEnded{false};
    std::atomic<bool> m_cancel{false};
    bool m_returned = false;
    std::string m_error;
};

} // namespace rz
