/*
 * Runs one backup from validation to the final report. Executar takes the run lock, resets the
 * figures and then goes through its steps in order: staging folder, loose files, database dumps,
 * archive, local copy, cached copy and upload. An exception in one step skips the later ones, but
 * Finalizar still cleans up and reports. Steps outside the class speak through TRunReporter, which
 * leads back to the same message, status and pump methods. Messages feed the viewer, the log text
 * and the HTML report together, while snapshots for the views pass through one throttle. A shared
 * cancel flag is looked at between steps and inside the copy loop.
 */
#include "engine/Backup.h"

#include "engine/ArchiveName.h"
#include "engine/RunLeftovers.h"
#include "engine/StagingFolder.h"
#include "engine/steps/CloudUpload.h"
#include "engine/steps/DatabaseDumps.h"
#include "engine/steps/EmailReport.h"
#include "settings/Validation.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Document.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/TestHooks.h"
#include "toolkit/Text.h"
#include "toolkit/Version.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace rz {
namespace {

constexpr std::size_t CopyChunk = 131076; // 128 KiB and 4 bytes

// A failure that ends the guarded part of a run; its text becomes an error message.
class ERunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const char *SimNao(bool value) {
    return value ? "Sim" : "Não";
}

std::string Joined(const std::vector<std::string> &items) {
    return JoinLines(items, "; ");
}

// Clears the running flag, lets the run lock go and takes note of the
// cancels asked for so far however Executar ends.
struct TRunningGuard {
    std::atomic<bool> &flag;
    TRunLock &lock;
    const TCancelToken &cancel;
    std::uint64_t &cancelsSeen;
    // Runs on a normal return and on an exception alike. The count stored here is what the next
    // Executar hands to ClearUnlessRequestedSince, so cancels meant for this run can be told from
    // later ones. The lock goes last, once the running flag is down.
    ~TRunningGuard() {
        cancelsSeen = cancel.Requests();
        flag = false;
        lock.Release();
    }
};

} // namespace

// The run as its steps see it: they report through it.
class TBackup::TRunReporter : public IRunReporter {
public:
    explicit TRunReporter(TBackup &run) : m_run(run) {}
    void Message(TTipoMensagem kind, const std::string &text) override { m_run.MensagemTipo(kind, text); }
    void Status(const std::string &text) override { m_run.AtualizarStatus(text); }
    void MessageAndStatus(const std::string &text) override { m_run.MensagemStatus(text); }
    void FiguresMoved() override { m_run.FiguresMoved(); }
    void Pump() override { m_run.Bombear(); }
    int Errors() const override { return m_run.Erros; }
    std::string ReportHtml() override { return m_run.GerarRelatorio(); }
    bool CopyFile(const std::string &source, const std::string &target) override {
        return m_run.CopiarArquivo(source, target);
    }

private:
    TBackup &m_run;
};

TBackup::TBackup() : m_reporter(std::make_unique<TRunReporter>(*this)) {
    ArquivoHtml = TempFolder() + "ROZoruzaEmail.html";
}

TBackup::~TBackup() = default;

TRunContext TBackup::Context() {
    return {*m_reporter, Cliente,
            Config,      Cancelado,
            m_meter,     PastaPrograma.empty() ? ProgramFolder() : WithTrailingBackslash(PastaPrograma)};
}

// OnProgress is called at every report, without a throttle; the snapshot is just marked as due and
// may go out later.
void TBackup::Progresso() {
    if (OnProgress) OnProgress(*this);
    m_snapshotPending = true;
    SendSnapshotWhenDue();
}

// The second call is what delivers a snapshot that came too early for the throttle: long steps
// pump often, so it leaves at the first pump after the interval.
void TBackup::Bombear() {
    if (Pump) Pump();
    SendSnapshotWhenDue();
}

void TBackup::FiguresMoved() {
    m_snapshotPending = true;
    SendSnapshotWhenDue();
}

// The returned function holds a plain pointer to this object and must not be called after the
// object is gone.
EventPump TBackup::RunPump() {
    return [this] { Bombear(); };
}

// The one throttle of what the views show: an update waits until its
// interval has passed (the run's pump and reports send it then); the last
// one goes at once.
void TBackup::SendSnapshotWhenDue(bool last) {
    // Leaves at once when nobody listens, or when nothing is pending and this is not the closing
    // snapshot.
    if (!OnProgressSnapshot || (!m_snapshotPending && !last)) return;
    const TSteadyTime now = SteadyNow();
    if (!last && !m_throttle.Due(now)) return;
    m_throttle.Passed(now);
    // Cleared before the callback is called, so an update marked while the callback runs stays
    // pending and is not lost.
    m_snapshotPending = false;
    TRunProgress progress;
    progress.step = Etapa;
    progress.status = Status;
    progress.errors = Erros;
    progress.files = QtdArquivos;
    progress.databases = QtdBancos;
    progress.folders = QtdPastas;
    progress.archivedFiles = TotalArquivos;
    progress.bytes = TotalBytes;
    progress.archiveSize = TamanhoZip;
    // The task bar is optional; without one the snapshot keeps the default position and maximum.
    if (BarraTarefa) {
        progress.taskPosition = BarraTarefa->Position();
        progress.taskMax = BarraTarefa->Max();
    }
    progress.figures = m_meter.Figures(now);
    progress.last = last;
    OnProgressSnapshot(progress);
}

namespace {

// The bytes of the regular files below a folder, links not followed: the
// estimate of what the archive reads from it until the builder has listed it.
std::int64_t FolderBytes(const std::string &folder, const std::atomic<bool> &cancelled,
                         const EventPump &pump) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    std::int64_t bytes = 0;
    // A cancel or an iteration error ends the walk and the sum so far is returned. That is enough
    // here, since the figure serves as an estimate.
    for (std::size_t seen = 0; !error && it != end && !cancelled; it.increment(error)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::regular) {
            const auto size = it->file_size(ignored);
            if (!ignored) bytes += static_cast<std::int64_t>(size);
        }
        // Pumps once every 512 entries, which keeps the views alive in a large tree without paying
        // for a pump at every file.
        if (++seen % 512 == 0 && pump) pump();
    }
    return bytes;
}

// The database file of a connection ("host/port:/path", "host:/path" or a
// path), when it is on this computer's disk; empty otherwise.
std::string LocalDatabaseFile(const std::string &connection) {
    // For "host/3050:/dados/a.fdb" the text after the colon, "/dados/a.fdb", is the path. A
    // connection that starts with "/" is taken whole, and one without ":/" gives nothing.
    const auto colon = connection.find(":/");
    const std::string path = connection.rfind('/', 0) == 0 ? connection
                             : colon != std::string::npos  ? connection.substr(colon + 1)
                                                           : std::string();
    return !path.empty() && FileExists(path) ? path : std::string();
}

} // namespace

void TBackup::EstimateRunBytes() {
    std::int64_t singles = 0, dumps = 0, folders = 0;
    for (const std::string &path : ListaArquivos)
        if (FileExists(path)) singles += std::max<std::int64_t>(FileSize64(path), 0);
    for (const std::string &entry : ListaBancos)
        if (const std::string file = LocalDatabaseFile(SplitText(entry, "|")[0]); !file.empty())
            dumps += std::max<std::int64_t>(FileSize64(file), 0);
    for (const std::string &folder : ListaPastas)
        folders += FolderBytes(folder, *Cancelado.Flag(), RunPump());
    // The archive, its copy, the read-back and the upload all get this uncompressed total, because
    // the compressed size is not known yet. With 10 MB of files, 200 MB of dumps and 790 MB of
    // folders, each is estimated at 1000 MB.
    const std::int64_t archive = singles + dumps + folders;
    // A part that will not run is ended right away, so that the meter does not go on expecting
    // bytes from it.
    auto estimate = [this](TRunPart part, bool runs, std::int64_t bytes) {
        if (runs)
            m_meter.Estimate(part, bytes);
        else
            m_meter.End(part);
    };
    const bool local = Config.LocalBackup && !IsBlank(Config.LocalPasta);
    estimate(TRunPart::SingleFiles, !ListaArquivos.empty(), singles);
    estimate(TRunPart::Dumps, !ListaBancos.empty(), dumps);
    estimate(TRunPart::Archive, true, archive);
    estimate(TRunPart::LocalCopy, local, archive);
    // The read-back needs both a local copy and format 0; a rar run (format 1) has this part ended
    // here.
    estimate(TRunPart::ReadBack, local && Config.Formato == 0, archive);
    estimate(TRunPart::Upload, Config.BackEnviar, archive);
    FiguresMoved();
}

// ---------------------------------------------------------------------------
// Run messages

void TBackup::Mensagem(const std::string &text) {
    MensagemTipo(TipoDaMensagem(text), text);
}

void TBackup::MensagemTipo(TTipoMensagem kind, const std::string &text) {
    // Empties the viewer and the report's lines, but leaves the log text, the error count and the
    // error list as they are.
    if (kind == tmLimpar) {
        if (VisorMensagens) VisorMensagens->Clear();
        LinhasHtml.clear();
        return;
    }
    // Leaves before anything is stored: without Debug a detail line reaches neither the log, the
    // viewer nor the report.
    if (kind == tmDetalhe && !Config.Debug) return;
    // The given text is ignored: the line is built from the archive's name and size and sent again
    // as an ordinary file line.
    if (kind == tmArquivoBackup) {
        MensagemTipo(tmArquivo, "> " + ExtractFileName(ArquivoBackup) + ", " + SizeText(TamanhoZip));
        return;
    }
    TextoMensagens += text + "\r\n";

    std::string line = text;
    if (kind == tmFase) {
        line = ">> " + RightOf(text, 999) + "\r\n";
    } else if (kind == tmErro) {
        // Makes the error one line and strips its leading asterisks, so "**Erro: x" is shown as
        // "Erro: x". The log text above has already kept the original form.
        line = Trim(ReplaceAll(text, "\r\n", " "));
        while (!line.empty() && line[0] == '*')
            line = Trim(line.substr(1));
        // The first error opens the HTML list, later ones add items to it, and GerarRelatorio
        // writes the closing tags. Resetting Erros without ErrosHtml would therefore leave the two
        // out of step.
        if (++Erros == 1) ErrosHtml = "<h4>Erros encontrados no backup:</h4><ul>";
    }
    if (VisorMensagens) VisorMensagens->AppendLine(kind, line);
    if (OnMensagem) OnMensagem(*this, kind, line);

    switch (kind) {
    case tmFase:
        LinhasHtml.push_back("<span class=\"fase\">" + Trim(RightOf(text, 999)) + "</span><br>");
        break;
    case tmDetalhe:
        LinhasHtml.push_back("<i class=\"debug\">" + Trim(text) + "</i>");
        break;
    case tmArquivo:
        LinhasHtml.push_back("<i class=\"file\">" + line + "</i>");
        break;
    case tmErro:
        ErrosHtml += "<li>" + line + "</li>";
        LinhasHtml.push_back("<span class=\"log-erro\">" + line + "</span>");
        break;
    case tmSistema:
        LinhasHtml.push_back("<span class=\"sistema\">" + text + "</span>");
        break;
    default:
        LinhasHtml.push_back(text);
        break;
    }
    // Pumping after each message lets the views draw the line before the run goes on.
    Bombear();
    m_hold.Reach(text, *Cancelado.Flag(), RunPump());
}

std::string TBackup::RightOf(const std::string &text, std::size_t count) {
    // The text from its second character, at most count characters.
    std::string rest = text.size() > 1 ? text.substr(1) : std::string();
    // The limit counts code points and not bytes, so the cut cannot fall inside a multi-byte
    // character.
    std::u32string cps = DecodeUtf8(rest);
    return cps.size() > count ? EncodeUtf8(std::u32string_view(cps).substr(0, count)) : rest;
}

void TBackup::AtualizarStatus(const std::string &text) {
    // A blank text keeps the last status but still reports progress, so callers can use it just to
    // refresh the views.
    if (!IsBlank(text)) Status = text;
    Progresso();
}

void TBackup::MensagemStatus(const std::string &text) {
    if (!IsBlank(text)) Mensagem(text);
    AtualizarStatus(text);
}

std::string TBackup::GerarRelatorio() {
    auto now = Now();
    // Closes the list that MensagemTipo opened at the first error; with no errors the field stays
    // empty and the report has no error box.
    std::string erros = Erros < 1 ? "" : "<div class=\"lista-erros\">" + ErrosHtml + "</ul></div>";
    std::string endereco = EnderecoServico;
    if (endereco.empty()) {
        int port = SettingInt(conf::ApiPort, 8488);
        endereco = "http://" + Setting(conf::ApiHost) + (port != 0 ? ":" + std::to_string(port) : "");
    }
    const std::pair<const char *, std::string> fields[] = {
        {"sistema", ApplicationTitle},
        {"versao", ExeVersionText(true)},
        {"sisLocal", ExecutablePath()},
        {"numeroDeErros", std::to_string(Erros)},
        {"mensagensDeErro", erros},
        {"classErro", std::string("label-") + (Erros == 0 ? "ok" : "erro")},
        {"nomeCliente", Cliente.Nome},
        {"tempo", ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(now - Inicio))},
        {"hora", DateTimeText(now)},
        {"identRede", ComputerName() + " / " + UserName()},
        // The report tells that the archive is encrypted (never with what).
        {"tamanho", SizeText(TamanhoZip) + (Config.Criptografar ? " (criptografado, AES-256)" : "")},
        {"bd", Joined(ListaBancos)},
        {"arquivos", Joined(ListaArquivos)},
        {"pastas", Joined(ListaPastas)},
        {"backupLocal", SimNao(Config.LocalBackup)},
        {"local", Config.LocalPasta},
        {"horarios", Config.Horarios},
        {"enviarNuvem", SimNao(Config.BackEnviar)},
        {"cnpj", FormatDocumentNumber(Cliente.Cnpj)},
        {"ftp", endereco},
        {"ftpPasta", "/" + DigitsOnly(Cliente.Cnpj) + " " + Cliente.Nome + "/" + ComputerName()},
        {"emailPara", Config.EmailEnviar ? Config.EmailPara : "Não"},
        {"logFormatadoHTML", ReplaceAll("\r\n" + JoinLines(LinhasHtml, "\r\n"), "\r\n", "<br>")},
    };
    // "|" would split a pair in two, so values show it as a space: every
    // database entry (connection and generation) reaches the report whole.
    std::string values;
    // Each pair takes one line ended by CR LF. That is why the log field has its own line breaks
    // turned into <br> beforehand: a raw one would end the value early.
    for (const auto &[name, value] : fields)
        values += std::string(name) + " = " + ReplaceAll(value, "|", " ") + "\r\n";
    return FillTemplate(ProgramFolder() + "ROZoruzaEmail.html", values, true, false);
}

// ---------------------------------------------------------------------------
// Files

bool TBackup::CopiarArquivo(const std::string &source, const std::string &target, bool durable) {
    // A cancelled copy returns false without an error message, both here and after the loop; a
    // real failure reports its own error before it returns false.
    if (Cancelado) return false;
    bool failed = false;
    int error = 0;
    ForceDirectories(ExtractFileDir(target));
    // O_NONBLOCK keeps a named pipe from blocking the open. The type is then checked on the open
    // descriptor, so the check and the reads concern the same file even if the path is replaced in
    // between.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    int out = -1;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = in < 0 ? errno : EISDIR;
        failed = true;
    } else {
        // Copies hold the office's data: only the user reads them, whatever
        // mode a file left under that name had.
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::fchmod(out, 0600) != 0) error = errno, failed = true;
    }
    if (!failed) {
        if (BarraTarefa) {
            BarraTarefa->SetMax(100);
            BarraTarefa->SetPosition(0);
        }
        const std::int64_t total = st.st_size;
        std::int64_t copied = 0;
        std::string buffer(CopyChunk, '\0');
        while (!Cancelado) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            // A read interrupted by a signal has transferred nothing and is simply tried again;
            // the write below does the same.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno, failed = true;
                break;
            }
            if (n == 0) break;
            const char *p = buffer.data();
            std::size_t left = static_cast<std::size_t>(n);
            // write may take less than it was given: if 100000 of 131076 bytes go out, the next
            // turn writes the other 31076 from where the first stopped.
            while (left > 0) {
                ssize_t w = ::write(out, p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    error = errno, failed = true;
                    break;
                }
                p += w;
                left -= static_cast<std::size_t>(w);
            }
            // The break above leaves just the write loop; this one leaves the read loop too.
            if (failed) break;
            copied += n;
            // The bytes count for a run part only while a caller has set m_copyPart, as
            // CopiarArquivosAvulsos does around its loop.
            if (m_copyPart) {
                m_meter.AddDone(*m_copyPart, n);
                FiguresMoved();
            }
            // A negative limit turns this off. The bytes add up across durable copies while it is
            // on, and the limit is set to -1 before stopping so that it fires once.
            if (durable && m_stopLocalCopyAfter >= 0 && (m_localCopyBytes += n) >= m_stopLocalCopyAfter) {
                m_stopLocalCopyAfter = -1;
                StopForTest();
            }
            // An empty file would divide by zero, so it does not move the bar. Otherwise 50 of 200
            // bytes gives 25.
            if (BarraTarefa && total > 0) BarraTarefa->SetPosition(static_cast<int>(copied * 100 / total));
            Bombear();
        }
    }
    if (in >= 0) ::close(in);
    // A durable copy must reach the disk before it counts as done, and fsync needs the descriptor
    // still open. The close is checked as well, since some file systems report a write error only
    // there.
    if (durable && out >= 0 && !failed && !Cancelado && ::fsync(out) != 0) error = errno, failed = true;
    if (out >= 0 && ::close(out) != 0 && !failed) error = errno, failed = true;
    // Comes before the error handling, so a cancel is not retried or reported as a failure. The
    // target is removed only if this call opened it; otherwise what lies under that name is not
    // this copy's work.
    if (Cancelado) {
        if (out >= 0) ::unlink(target.c_str());
        return false;
    }
    if (!failed) {
        if (FileExists(target)) return true;
        // Written in full, yet gone: the target or its folder was removed
        // during the copy. The system says why the retry below fails.
        error = ENOENT, failed = true;
    }

    // The half-written target goes first, then the copy is tried once more through CopyFileTo. If
    // that fails too, its reason is shown, or the error of the first attempt when it gives none.
    if (out >= 0) ::unlink(target.c_str());
    std::string reason;
    if (CopyFileTo(source, target, false, &reason, 0600) && (!durable || SyncToDisk(target, &reason)))
        return true;
    MensagemTipo(tmErro, "Erro ao copiar o arquivo! " + (reason.empty() ? ErrnoText(error) : reason));
    return false;
}

void TBackup::LimparPastaTemp(bool keepRoot) {
    MensagemTipo(tmDetalhe, "");
    MensagemTipo(tmDetalhe, "Pastas e arquivos temporários:");
    // Executar clears PastaTemp at its start and Preparar sets it after the folder checks. A run
    // refused by those checks still gets here through Finalizar, and this line keeps it from
    // deleting anything.
    if (PastaTemp.empty()) return;
    EmptyStagingRoot(
        PastaTemp, keepRoot, [this](const std::string &path) { MensagemTipo(tmDetalhe, path); }, RunPump());
}

void TBackup::CopiarArquivosAvulsos() {
    // Cleared before the early return, so a run without loose files does not inherit the origins
    // of the previous one.
    m_originaisAvulsos.clear();
    if (Cancelado || ListaArquivos.empty()) return;
    Mensagem("");
    Mensagem("/COPIAR ARQUIVOS AVULSOS");
    MensagemStatus("Copiando arquivos avulsos...");
    m_copyPart = TRunPart::SingleFiles;
    for (const auto &path : ListaArquivos) {
        m_meter.SetCurrentFile(path);
        // The try block is inside the loop: a missing or unreadable file becomes one error message
        // and the remaining files are still copied.
        try {
            if (!FileExists(path)) throw ERunError(FormatText("Arquivo não encontrado: %s", path));
            std::string folder = ExtractFileDir(path);
            // The source folder becomes one folder name: "/srv/docs/a.txt" is staged as
            // "srv_docs/a.txt" below PastaArquivos. This keeps files with the same name from, say,
            // /srv/a and /srv/b apart.
            std::string f = ReplaceAll(folder.size() > 1 ? folder.substr(1) : std::string(), "/", "_");
            std::string target =
                WithTrailingBackslash(WithTrailingBackslash(PastaArquivos) + f) + ExtractFileName(path);
            std::int64_t size = FileSize64(path);
            Mensagem("> " + path + ", " + SizeText(size));
            MensagemTipo(tmDetalhe, target);
            if (!CopiarArquivo(path, target))
                throw ERunError(FormatText("Erro ao copiar o arquivo: %s", path));
            // The archive keeps where the file came from and its permission
            // bits (an executable stays executable when restored); the staged
            // copy itself stays private.
            struct stat original {};
            // The staged path is the key, since that is what the archiving step finds on disk. The
            // mask keeps the permission bits (0100755 becomes 0755), and 0 stands for a mode that
            // could not be read.
            m_originaisAvulsos[target] = {
                path, ::stat(path.c_str(), &original) == 0 ? original.st_mode & 0777u : 0u};
            TotalBytes += size;
            ++QtdArquivos;
        } catch (const std::exception &e) {
            MensagemTipo(tmErro, e.what());
        }
        Progresso();
        if (Cancelado) break;
    }
    // Must be reset before later copies, or their bytes would be added to the loose files' part.
    m_copyPart.reset();
    m_meter.SetCurrentFile({});
    m_meter.End(TRunPart::SingleFiles);
    Mensagem("  Arquivos: " + std::to_string(QtdArquivos));
    Mensagem("  Tamanho : " + SizeText(TotalBytes));
}

std::string TBackup::FormatText(const std::string &format, const std::string &value) {
    return ReplaceAll(format, "%s", value);
}

// ---------------------------------------------------------------------------
// The run

void TBackup::Cabecalho() {
    Mensagem("/c");
    MensagemTipo(tmSistema, std::string(ApplicationTitle) + ", v" + ExeVersionText(true));
    Mensagem("");
    Mensagem("CPF/CNPJ " + FormatDocumentNumber(Cliente.Cnpj));
    Mensagem(Cliente.Nome);
    Mensagem("");
    Mensagem(std::string("Copiar para pasta local  : ") + SimNao(Config.LocalBackup));
    Mensagem(std::string("Enviar backup para nuvem : ") + SimNao(Config.BackEnviar));
    Mensagem(std::string("Enviar e-mail após backup: ") + (IsBlank(Config.EmailPara) ? "Não" : "Sim"));
    Mensagem(std::string("Formato da compactação   : ") + (Config.Formato == 1 ? "rar" : "compactador"));
    Mensagem(std::string("Backup criptografado     : ") + SimNao(Config.Criptografar));
    Mensagem("");
}

TDateTime TBackup::MomentoDoArquivo() const {
    // The name carries the run's start to the second, and a run over files
    // that did not change takes less than one: two runs started in the same
    // second would get one name, and the second run's copy would replace the
    // first run's archive in the local folder (and in the cloud). The later
    // run takes the next second no archive of this computer has there.
    TDateTime moment = std::chrono::floor<std::chrono::seconds>(Now());
    if (Config.LocalBackup && !IsBlank(Config.LocalPasta)) {
        const std::string pasta = WithTrailingBackslash(Config.LocalPasta);
        // With an archive of this computer already named 10;00;00, the run takes 10;00;01. The
        // loop is bounded, so a crowded folder cannot hold the run here.
        for (int tries = 0; tries < 60; ++tries) {
            const std::string name =
                MakeArchiveFileName(moment, Config.BackNome, ComputerName(), Config.Formato == 1);
            const std::string inf = ChangeFileExt(name, ".inf");
            // The information file's name must be free too: an .inf whose archive is gone would
            // otherwise be overwritten by the new one.
            if (!FileExists(pasta + CleanFilePath(name)) && !FileExists(pasta + CleanFilePath(inf))) break;
            moment += std::chrono::seconds(1);
        }
    }
    // A name ahead of the clock would be taken for one dated in the future
    // (by retention and by the next run's choice of the previous archive): the
    // run waits for its second, a few seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The deadline runs on the steady clock, so setting the system clock back during the wait
    // cannot prolong it.
    while (Now() < moment && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return moment;
}

void TBackup::Preparar() {
    Etapa = 1;
    AtualizarStatus("Iniciando backup...");
    // From here on LimparPastaTemp really deletes, so RecusarPastaTempAlheia has to come before
    // this method.
    PastaTemp = StagingRoot();
    PastaBD = PastaTemp + "BD/";
    PastaArquivos = PastaTemp + "Files/";
    Prefixo = "bak";
    ArquivoBackup = CleanFilePath(PastaTemp + MakeArchiveFileName(MomentoDoArquivo(), Config.BackNome,
                                                                  ComputerName(), Config.Formato == 1));
    Mensagem("Backup iniciado em " + DateTimeText(Inicio));
    MensagemTipo(tmDetalhe, PastaTemp);
    MensagemTipo(tmDetalhe, PastaBD);
    MensagemTipo(tmDetalhe, PastaArquivos);
    MensagemTipo(tmDetalhe, "Conteúdo do backup será...");
    MensagemTipo(tmDetalhe, "Pastas: " + std::to_string(ListaPastas.size()));
    MensagemTipo(tmDetalhe, "Arquivos avulsos: " + std::to_string(ListaArquivos.size()));
    MensagemTipo(tmDetalhe, "Bancos de dados: " + std::to_string(ListaBancos.size()));
    std::string reason;
    // The root is claimed before it is emptied, and the run ends here when the claim fails.
    if (!ClaimStagingRoot(PastaTemp, &reason)) {
        MensagemTipo(tmNormal, PastaTemp + ": " + reason);
        throw ERunError("*Erro ao criar as pastas temporárias!");
    }
    // Empties the root but keeps it. BD and Files are created further down because this call would
    // remove them.
    LimparPastaTemp(true);
    // A killed run's partial copies in the local folder go now, before this
    // run needs the space for its own archive.
    if (Config.LocalBackup && !IsBlank(Config.LocalPasta)) ApagarRestosDeCopias(Config.LocalPasta);
    if (!ForceDirectories(PastaBD) || !ForceDirectories(PastaArquivos))
        throw ERunError("*Erro ao criar as pastas temporárias!");
    if (ListaArquivos.empty() && ListaPastas.empty() && ListaBancos.empty())
        throw ERunError("*Não há arquivos, pastas ou bancos de dados para realizar o backup!");
    EstimateRunBytes();
}

// Runs after success, failure and cancel alike. A cancelled run stops halfway: its temporary files
// are removed, but no e-mail is sent and no HTML report is written.
void TBackup::Finalizar() {
    Mensagem("");
    Mensagem("/FINALIZANDO");
    MensagemStatus("Apagando arquivos temporários...");
    // Steps that read from the staging folder, such as the local copy and the upload, must be
    // finished by now.
    LimparPastaTemp();
    Mensagem("");
    auto now = Now();
    Mensagem("Backup concluído em " + DateTimeText(now));
    Mensagem("Tempo gasto: " + ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(now - Inicio)));
    Etapa = 5;
    Progresso();
    if (Cancelado) return;
    if (Config.EmailEnviar && IsValidEmail(Config.EmailPara)) {
        TRunContext run = Context();
        MailReport(run);
    }
    // The report is generated again after the mailing, so the saved page can also hold messages
    // from that step.
    WriteTextFile(GerarRelatorio(), ArquivoHtml, false, false, 0600);
    MensagemTipo(tmDetalhe, "Log HTML: " + ArquivoHtml);
}

void TBackup::GravarArquivoMensagens() {
    WriteTextFile(TextoMensagens, ProgramFolder() + "_backupMessages.log", false, false, 0600);
}

// A staging root that would take the user's data with it when emptied is
// refused before anything is deleted.
void TBackup::RecusarPastaTempAlheia() {
    TStagingNeighbours neighbours;
    neighbours.Folders = ListaPastas;
    neighbours.Files = ListaArquivos;
    // A folder left in the settings while the local copy is off is not compared with the staging
    // root.
    if (Config.LocalBackup) neighbours.LocalDestination = Config.LocalPasta;
    neighbours.HomeFolder = HomeFolder();
    // Asks StagingRoot() directly, because PastaTemp is still empty at this point.
    const std::string refusal = StagingRootRefusal(StagingRoot(), neighbours);
    if (refusal.empty()) return;
    const std::string text =
        "A pasta temporária do backup (StagingFolder, em rozoruza.conf) não pode ser usada: " + refusal +
        ". Nada foi apagado.";
    AtualizarStatus(text);
    throw ERunError(text);
}

void TBackup::ReservarExecucao() {
    m_runLockError.clear();
    const std::string root = StagingRoot();
    std::string reason;
    // A lock held elsewhere throws, and since Executar calls this before its try block, the
    // exception reaches its caller with no figure reset. When the lock cannot be taken for another
    // reason, the run goes on and the text waits in m_runLockError: Executar sets Erros to 0 first
    // and reports it after the header.
    switch (m_runLock.TryTake(root, &reason)) {
    case TRunLock::Taken:
        return;
    case TRunLock::HeldElsewhere:
        throw ERunAlreadyActive();
    case TRunLock::Failed:
        m_runLockError =
            "*Não foi possível reservar a pasta temporária do backup para esta execução: " + reason;
        return;
    }
}

// A local folder inside a folder of the backup would put every archive
// already there into the next one: the run is refused before it starts.
void TBackup::RecusarPastaLocalNoBackup() {
    const std::string refusal =
        LocalFolderInsideBackupError(Config.LocalBackup, Config.LocalPasta, ListaPastas);
    if (refusal.empty()) return;
    AtualizarStatus(refusal);
    throw ERunError(refusal);
}

void TBackup::Executar() {
    // A caller may have reserved the run beforehand; the lock is then kept and not taken twice. It
    // must be held before Executando is set, or a refused run would leave the flag up.
    if (!m_runLock.HoldsFor(StagingRoot())) ReservarExecucao();
    Executando = true;
    TRunningGuard guard{Executando, m_runLock, Cancelado, m_cancelsSeen};
    Cancelado.ClearUnlessRequestedSince(m_cancelsSeen);
    Erros = 0;
    Inicio = Now();
    QtdArquivos = QtdBancos = QtdPastas = TotalArquivos = 0;
    TotalBytes = TamanhoZip = 0;
    m_chavesDoArquivo.reset();
    ArquivoAnterior.clear();
    ArquivosReaproveitados = 0;
    BytesReaproveitados = 0;
    m_reaproveitar = m_arquivoCompactado = m_copiaLocalFeita = m_retencaoFeita = false;
    m_unidadeLocal.clear();
    UnidadeLocalEncontrada.clear();
    // Etapa goes from 0 (validating) to 6 (ended) and travels in each snapshot as its step. A
    // failure skips numbers: an error while archiving goes from 2 to 5 at the end of Finalizar.
    Etapa = 0;
    ErrosHtml.clear();
    PastaTemp.clear(); // set again once the staging root is accepted
    m_hold.Start();
    m_meter.Start();
    m_throttle.Reset();
    m_snapshotPending = false;
    m_copyPart.reset();

    AtualizarStatus("Validando...");
    Cabecalho();
    if (!m_runLockError.empty()) MensagemTipo(tmErro, m_runLockError);
    try {
        if (IsBlankOrZeros(Cliente.Cnpj) || !(IsValidCpf(Cliente.Cnpj) || IsValidCnpj(Cliente.Cnpj))) {
            AtualizarStatus("Informe um CPF ou CNPJ válido!");
            throw ERunError("Informe um CPF ou CNPJ válido!");
        }
        // Both refusals come before Preparar, which empties the staging root and clears leftovers
        // in the local folder.
        RecusarPastaTempAlheia();
        RecusarPastaLocalNoBackup();
        Preparar();
        TestStop("preparado");
        CopiarArquivosAvulsos();
        TRunContext run = Context();
        // The dumps are written to the staging folder before the archive is built, so that the
        // archive can take them in.
        if (!Cancelado && !ListaBancos.empty()) DumpDatabases(run, ListaBancos, PastaBD, QtdBancos);
        Etapa = 2;
        if (!Cancelado) CompactarBackup();
        Etapa = 3;
        CopiarParaPastaLocal();
        GuardarCopiaParaReaproveitamento();
        Etapa = 4;
        UploadToCloud(run, ArquivoBackup, Prefixo);
    } catch (const std::exception &e) {
        // The asterisk marks the text as an error in the log; MensagemTipo strips it for the
        // viewer and the report, even when the exception's text brings one of its own.
        MensagemTipo(tmErro, std::string("*") + e.what());
    }
    Finalizar();

    Etapa = 6;
    Mensagem("");
    if (Cancelado) {
        MensagemStatus("*Cancelado pelo usuário!");
    } else {
        AtualizarStatus("Concluído!");
        if (Erros == 0) {
            Mensagem("/BACKUP CONCLUÍDO!");
        } else {
            // The summary is shown as an error but is not one more error:
            // the count is put back before the status reports it.
            int erros = Erros;
            std::string resumo = "*Erros encontrados: " + std::to_string(erros);
            Mensagem(resumo);
            Erros = erros;
            AtualizarStatus(resumo);
        }
    }
    // The meter is closed before the last snapshot, so the final figures the views receive are
    // those of an ended run.
    m_meter.EndRun();
    SendSnapshotWhenDue(true);
    // Written last, so that the log file also holds the closing summary lines.
    GravarArquivoMensagens();
}

} // namespace rz
