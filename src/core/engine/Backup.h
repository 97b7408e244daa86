#pragma once
// The backup engine: one run from start to end — staging area, single files,
// database dumps, archive, local copy and retention, cloud upload, e-mail,
// run messages and report.
#include "engine/Compactar.h"
#include "engine/Retention.h"
#include "engine/RunContext.h"
#include "engine/RunLock.h"
#include "engine/RunMessages.h"
#include "engine/RunProgress.h"
#include "engine/RunRecords.h"
#include "settings/RunSummary.h"
#include "toolkit/CancelToken.h"
#include "toolkit/DateTime.h"
#include "toolkit/Sinks.h"
#include "toolkit/TestHooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rz {

class TBackup;
struct TPreviousArchiveQuery;
struct TExcluidosPasta;
using TEventoProgresso = std::function<void(TBackup &sender)>;
// One message as it was shown: kind and display line (the command line styles its output with it).
using TEventoMensagem = std::function<void(TBackup &sender, TTipoMensagem kind, const std::string &line)>;

class TBackup {
public:
    TBackup();
    ~TBackup();
    TBackup(const TBackup &) = delete;
    TBackup &operator=(const TBackup &) = delete;

    // Inputs.
    TBackupCliente Cliente;
    TConfigBackup Config;
    std::vector<std::string> ListaArquivos;
    std::vector<std::string> ListaPastas;
    std::vector<std::string> ListaBancos;   // "connection|V2" or "connection|V3"
    IProgressBar *BarraTarefa = nullptr;    // not owned
    IMessageView *VisorMensagens = nullptr; // not owned
    TEventoProgresso OnProgress;
    TEventoMensagem OnMensagem;
    // What the views show of the run (its figures, status, counters and task
    // bar), at most ten times a second — the throttle of both programs — and
    // once more when the run has ended (that update has last set). Called
    // on the run's thread.
    std::function<void(const TRunProgress &progress)> OnProgressSnapshot;
    EventPump Pump; // lets pending user-interface events run
    // The caller left part of the content out and told the user why (the
    // command line skips a named pipe given as a file): the run counts as
    // one with errors for retention, which then deletes nothing.
    bool ConteudoIncompleto = false;
    // Exclusion patterns of the folders of ListaPastas: the global ones apply
    // to every folder, then each folder's own (keyed by the folder as
    // ListaPastas names it). The staged single files and dumps have none.
    std::vector<std::string> ExclusoesGlobais;
    std::map<std::string, std::vector<std::string>> ExclusoesPastas;

    // Run state (read by the caller, also from another thread through OnProgress copies).
    std::atomic<bool> Executando{false};
    // The run's cancel token: the caller's button, Ctrl+C or SIGTERM cancel
    // through it from any thread (or a signal handler), also while the run
    // is still being set up; a cancel of an earlier run does not carry over.
    TCancelToken Cancelado;
    int Etapa = 0;
    std::string Status;
    int Erros = 0;
    TDateTime Inicio{};

    // Names of the run.
    std::string PastaTemp;
    std::string PastaBD;
    std::string PastaArquivos;
    std::string Prefixo = "bak";
    std::string ArquivoBackup;
    std::string ArquivoHtml;

    // Counters.
    std::int32_t QtdArquivos = 0;
    std::int32_t QtdBancos = 0;
    std::int32_t QtdPastas = 0;
    std::int32_t TotalArquivos = 0;
    std::int64_t TotalBytes = 0;
    std::int64_t TamanhoZip = 0;
    // Reuse of the previous archive (zip runs, ROZoruza.ini
    // "ReaproveitarCompactacao"): the archive chosen (empty: none) and what
    // the builder took from it instead of compressing again.
    std::string ArquivoAnterior;
    std::int32_t ArquivosReaproveitados = 0;
    std::int64_t BytesReaproveitados = 0;
    // The UUID of the drive of the local folder when it is a file system of
    // its own and this run copied to it without errors so far (the caller
    // records it for the next runs); empty otherwise.
    std::string UnidadeLocalEncontrada;
    // What the history keeps of this run.
    TRunSummary Summary() const {
        return {Erros,      QtdArquivos,        QtdPastas,         QtdBancos,
                TamanhoZip, Config.LocalBackup, Config.BackEnviar, Config.EmailEnviar};
    }

    // Messages.
    std::string TextoMensagens;          // plain text of every message since the object was made
    std::vector<std::string> LinhasHtml; // HTML lines of the current run
    std::string ErrosHtml;               // HTML list of the current run's errors

    // Runs the backup. Throws ERunAlreadyActive, before anything is touched,
    // when another run holds the staging folder (RunLock.h).
    void Executar();
    void CancelarBackup() { Cancelado.Cancel(); }
    // Takes the staging folder's run lock for the run about to start, so that
    // a caller can be refused before its own preparations (the export file);
    // Executar takes it itself otherwise, and releases it when it ends.
    // Throws ERunAlreadyActive when another run holds it. A lock file that
    // cannot be made does not stop the run: the run reports it as an error.
    void ReservarExecucao();

    void Mensagem(const std::string &text);
    void MensagemTipo(TTipoMensagem kind, const std::string &text);
    void AtualizarStatus(const std::string &text);
    void MensagemStatus(const std::string &text);
    std::string GerarRelatorio();

    // Copies one file in chunks, cancellable between chunks; the target is
    // private to the user. With durable, the data is on the disk (fsync)
    // before it returns true.
    bool CopiarArquivo(const std::string &source, const std::string &target, bool durable = false);
    // Empties the staging root; keepRoot leaves the root and its marker in
    // place (the start of a run), else they go too once the rest is gone.
    void LimparPastaTemp(bool keepRoot = false);

    // The steps of a run, each reporting its own failures as run messages
    // (the databases, the upload and the e-mail are steps of their own,
    // engine/steps/, that the run calls with its context).
    void CopiarArquivosAvulsos();
    void CompactarBackup();
    void CopiarParaPastaLocal();
    // Reads the copied archive back from the local folder; throws when it is
    // damaged or the check was cancelled.
    void VerificarCopiaLocal(const std::string &arquivo, const std::string &inf);
    void ApagarBackupsAntigos();
    // Retention is on: old archives may be deleted (days or versions by calendar).
    bool RetencaoLigada() const;

    // Called with the paths of the copies in the local folder (the
    // information file's empty when it could not be copied) once they are
    // written and before they are read back and named (tests damage them here).
    std::function<void(const std::string &copiedArchive, const std::string &copiedInfo)> OnCopiaLocalGravada;

    // Free space of the disk holding a folder, asked before a copy of the
    // archive is kept in the cache folder (empty: the system's figure; tests
    // make a disk look full with it).
    std::function<std::int64_t(const std::string &folder)> EspacoLivreEmDisco;

    // The base address of the vendor's service shown in the report.
    std::string EnderecoServico;
    // Where the database tools are (empty: ProgramFolder()).
    std::string PastaPrograma;

private:
    class TRunReporter;
    // What the steps of engine/steps/ work with.
    TRunContext Context();
    void Progresso();
    void Bombear();
    // The run's byte figures moved: the views hear of it when an update is due.
    void FiguresMoved();
    void SendSnapshotWhenDue(bool last = false);
    // What the parts of the run are expected to take, from the content lists.
    void EstimateRunBytes();
    // The pump handed to waits of the toolkit and the network clients.
    EventPump RunPump();
    TRunProgressMeter m_meter;
    TUpdateThrottle m_throttle;
    bool m_snapshotPending = false;
    std::optional<TRunPart> m_copyPart; // the part CopiarArquivo's bytes count in (none: not counted)
    void Cabecalho();
    void Preparar();
    TDateTime MomentoDoArquivo() const;
    void Finalizar();
    void GravarArquivoMensagens();
    void RecusarPastaTempAlheia();
    void RecusarPastaLocalNoBackup();
    void ApagarRestosDeCopias(const std::string &pasta);
    void InformarExcluidos(const std::vector<TExcluidosPasta> &excluidos);
    void RegistrarBackupSemErros(const std::string &pasta, const std::string &nome);
    // The drive of the local folder is the one recorded; throws when it is another.
    void ConferirUnidadeLocal(const std::string &pasta);
    // Room for the copy, after retention when it is short; throws when there is none.
    void ConferirEspacoNoDestino(const std::string &pasta, std::int64_t bytes);
    // Keeps a copy of the archive in the cache folder for the next run when
    // the local folder did not receive it, else removes a stale one.
    void GuardarCopiaParaReaproveitamento();
    TPreviousArchiveQuery PreviousArchiveQuery() const;
    std::unique_ptr<TRunReporter> m_reporter;
    TRunLock m_runLock;
    std::uint64_t m_cancelsSeen = 0;  // cancels asked for until the last run ended
    std::string m_runLockError;       // why the run lock could not be taken (an error of the run)
    bool m_reaproveitar = false;      // this run reuses the previous archive (zip, setting on)
    bool m_arquivoCompactado = false; // the archive step built the archive
    // An encrypted archive's keys, by salt: its copy is read back without
    // deriving them again.
    std::shared_ptr<const zip::TAesKeyTable> m_chavesDoArquivo;
    // Single files of this run: staging copy → the path it was copied from.
    std::map<std::string, TCompactar::TOrigemAvulso> m_originaisAvulsos;
    bool m_copiaLocalFeita = false; // the local copy was written and verified
    bool m_retencaoFeita = false;   // retention already ran in this run (to make room)
    std::string m_unidadeLocal;     // UUID of the local folder's own drive, when it has one
    TRunHold m_hold;                // test hook: see toolkit/TestHooks.h
    int m_relatoriosDoArquivo = 0;  // progress reports of the file going into the archive
    // Test hook (ROZORUZA_TEST_STOP_LOCAL_COPY_AFTER): the process stops
    // itself once the local copy has written this many bytes, so a test can
    // kill it at a known point. -1: off.
    std::int64_t m_stopLocalCopyAfter = -1;
    std::int64_t m_localCopyBytes = 0;
    static std::string RightOf(const std::string &text, std::size_t count);
    static std::string FormatText(const std::string &format, const std::string &value);
};

} // namespace rz
