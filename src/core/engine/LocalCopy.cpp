// The local copy: the archive and its information file go to the local
// folder, read back before they get their names, and this computer's
// archives there older than the configured age are deleted (engine/Retention.h).
#include "engine/ArchiveCheck.h"
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/Backup.h"
#include "engine/Retention.h"
#include "engine/RunLeftovers.h"
#include "settings/Validation.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/SystemInfo.h"
#include "toolkit/TestHooks.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace rz {

namespace {

// While a file is copied to the local folder it has a hidden name that the
// retention masks never match: a run killed halfway leaves no truncated
// archive that looks like a backup.
std::string PartialName(const std::string &folder, const std::string &name) {
    return folder + "." + name + ".part";
}

// A partial copy made afresh (never through a link planted under its name)
// and locked while this run writes it, so that other runs leave it alone.
class TPartialCopy {
public:
    explicit TPartialCopy(std::string path) : m_path(std::move(path)) {
        ::unlink(m_path.c_str());
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            m_error = errno;
        else
            ::flock(m_fd, LOCK_EX | LOCK_NB);
    }
    ~TPartialCopy() {
        if (!m_named) ::unlink(m_path.c_str());
        if (m_fd >= 0) ::close(m_fd);
    }
    TPartialCopy(const TPartialCopy &) = delete;
    TPartialCopy &operator=(const TPartialCopy &) = delete;
    const std::string &Path() const { return m_path; }
    bool Created() const { return m_fd >= 0; }
    bool Name(const std::string &finalPath) {
        m_named = ::rename(m_path.c_str(), finalPath.c_str()) == 0;
        if (!m_named) m_error = errno;
        return m_named;
    }
    int Error() const { return m_error; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_named = false;
    int m_error = 0;
};

} // namespace

// Partial copies that a run of this computer left when it was killed or lost
// power during the local copy. Other computers' runs may be copying to a
// shared folder at this moment: their names end in their own computer name.
void TBackup::ApagarRestosDeCopias(const std::string &pasta) {
    RemovePartialCopiesLeftBehind(pasta,
                                  [this](const std::string &path) { MensagemTipo(tmDetalhe, "-" + path); });
}

void TBackup::CopiarParaPastaLocal() {
    if (!Config.LocalBackup || IsBlank(Config.LocalPasta) || Cancelado) return;
    try {
        AtualizarStatus("Copiando backup...");
        Mensagem("");
        Mensagem("/COPIAR PARA PASTA LOCAL");
        Mensagem("Copiando backup...");
        MensagemTipo(tmArquivoBackup, "");
        Mensagem("> " + Config.LocalPasta);
        const std::string pasta = WithTrailingBackslash(Config.LocalPasta);
        const std::string nome = ExtractFileName(ArquivoBackup);
        const std::string nomeInf = ChangeFileExt(nome, ".inf");
        // Another drive mounted where the backup's drive was receives nothing,
        // not even the folder.
        ConferirUnidadeLocal(pasta);
        std::string reason;
        if (!ForceDirectories(pasta, &reason)) {
            Mensagem("Pasta de destino inacessível: " + reason);
            throw std::runtime_error("Erro ao copiar o backup para o destino!");
        }
        ApagarRestosDeCopias(pasta);
        const std::int64_t tamanhoInf = FileExists(PastaTemp + nomeInf) ? FileSize64(PastaTemp + nomeInf) : 0;
        ConferirEspacoNoDestino(pasta, TamanhoZip + tamanhoInf);
        m_stopLocalCopyAfter = TestHookBytes(StopLocalCopyAfterVariable);
        m_localCopyBytes = 0;

        // Both files are whole, on the disk and read back before either gets
        // its name: a copy the destination damaged never looks like a backup
        // (its partial copies go when this step ends). The archive is named
        // last, so a named archive has its .inf beside it (unless the .inf
        // alone failed: the whole archive, read back, is still kept).
        TPartialCopy archive(PartialName(pasta, nome)), info(PartialName(pasta, nomeInf));
        m_copyPart = TRunPart::LocalCopy;
        m_meter.SetCurrentFile(pasta + nome);
        struct TCopyPartEnd {
            TBackup &run;
            ~TCopyPartEnd() {
                run.m_copyPart.reset();
                run.m_meter.SetCurrentFile({});
                run.m_meter.End(TRunPart::LocalCopy);
                run.m_meter.End(TRunPart::ReadBack);
            }
        } copyPartEnd{*this};
        auto failed = [this](const TPartialCopy &file) {
            MensagemTipo(tmErro, "Erro ao copiar o arquivo! " + ErrnoText(file.Error()));
        };
        if (!archive.Created()) failed(archive);
        if (!archive.Created() || !CopiarArquivo(ArquivoBackup, archive.Path(), true))
            throw std::runtime_error("Erro ao copiar o backup para o destino!");
        if (!info.Created()) failed(info);
        bool infoCopied = info.Created() && CopiarArquivo(PastaTemp + nomeInf, info.Path(), true);
        if (OnCopiaLocalGravada)
            OnCopiaLocalGravada(archive.Path(), infoCopied ? info.Path() : std::string());
        // Without its copied .inf the archive is checked against the one it was built with.
        try {
            VerificarCopiaLocal(archive.Path(), infoCopied ? info.Path() : PastaTemp + nomeInf);
        } catch (const std::exception &e) {
            MensagemTipo(tmErro, e.what());
            Mensagem("A cópia foi apagada da pasta local.");
            return; // the partial copies go with them
        }
        if (infoCopied && !info.Name(pasta + nomeInf)) {
            failed(info);
            infoCopied = false;
        }
        if (!archive.Name(pasta + nome)) {
            failed(archive);
            if (infoCopied) ::unlink((pasta + nomeInf).c_str());
            throw std::runtime_error("Erro ao copiar o backup para o destino!");
        }
        SyncToDisk(pasta);
        if (!infoCopied) throw std::runtime_error("Erro ao copiar arquivo de informações do backup!");
        Mensagem("Copiado.");
        m_copiaLocalFeita = true;
        RegistrarBackupSemErros(pasta, nome);
        if (RetencaoLigada() && !m_retencaoFeita) ApagarBackupsAntigos();
    } catch (const std::exception &e) {
        MensagemTipo(tmErro, e.what());
    }
}

// The copy is read back from the destination before the run counts on it: a
// copy the destination damaged is an error of the run and never gets its
// name, and then retention keeps every older archive.
void TBackup::VerificarCopiaLocal(const std::string &arquivo, const std::string &inf) {
    if (Config.Formato == 1) {
        MensagemTipo(tmDetalhe, "Cópia não verificada: não há leitor de arquivos rar neste sistema.");
        return;
    }
    // The copy is on the disk (it was synced): its pages are dropped from the
    // cache, so the check reads what the destination really holds.
    const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    AtualizarStatus("Verificando a cópia...");
    Mensagem("Verificando a cópia...");
    TArchiveCheckOptions options;
    options.infoFile = inf;
    // The index of the archive just built lets its pieces be read on every
    // processor, and proves by their hash those the build decoded.
    options.indexFolder = ArchiveIndexFolder();
    options.indexedAs = ArquivoBackup;
    options.knownByHash = true;
    if (Config.Criptografar) {
        options.password = Config.SenhaArquivo;
        options.knownKeys = m_chavesDoArquivo;
    }
    TWatchedProgressBar bar(BarraTarefa, [this](const TWatchedProgressBar &b) {
        m_meter.SetDone(TRunPart::ReadBack, b.Share(m_meter.Total(TRunPart::ReadBack)));
        FiguresMoved();
    });
    options.progress = &bar;
    options.pump = [this] {
        Bombear();
        Progresso();
    };
    options.cancel = Cancelado.Flag();
    const TArchiveCheckResult result = CheckZipArchive(arquivo, options);
    if (result.cancelled)
        throw std::runtime_error("*Backup copiado para o destino não foi verificado: " + result.reason);
    if (!result.sound)
        throw std::runtime_error("*Backup copiado para o destino está corrompido: " + result.reason);
    // Read back whole, whether its bar moved all the way or not (pieces proven by their hash).
    m_meter.SetDone(TRunPart::ReadBack, m_meter.Total(TRunPart::ReadBack));
    MensagemTipo(tmDetalhe, "Cópia lida de volta: " + FormatInt(result.entries) + " entradas, " +
                                FormatInt(result.piecesByHash) +
                                " partes conferidas pelo hash da compactação");
}

// A run without errors so far (and not cancelled) adds its archive to the
// folder's record of archives that retention keeps as good ones.
void TBackup::RegistrarBackupSemErros(const std::string &pasta, const std::string &nome) {
    if (Erros > 0 || Cancelado || ConteudoIncompleto) return;
    UnidadeLocalEncontrada = m_unidadeLocal;
    std::string reason;
    if (!RecordGoodArchive(pasta, nome, ArchiveComputerPart(ComputerName()), &reason))
        MensagemTipo(tmDetalhe, "Registro dos backups sem erros não gravado em \"" + pasta + "\": " + reason);
}

bool TBackup::RetencaoLigada() const {
    return Config.LocalApagar && (Config.LocalDias > 0 || Config.VersoesCalendario.On());
}

// The drive recorded for the local folder (its file system's UUID) must be
// the one mounted there now. A folder below a media root whose drive is not
// mounted is left to the folder's creation, which refuses it.
void TBackup::ConferirUnidadeLocal(const std::string &pasta) {
    m_unidadeLocal.clear();
    if (IsUnmountedRemovablePath(pasta)) return;
    const TMountedFileSystem drive = MountedFileSystemOf(pasta);
    MensagemTipo(tmDetalhe, "Unidade da pasta local: " + drive.mountPoint + " (" + drive.type + ", " +
                                (drive.uuid.empty() ? std::string("sem UUID") : drive.uuid) + ")");
    const std::string &expected = Config.UnidadeLocalUUID;
    if (!expected.empty() && !(drive.separate && SameText(drive.uuid, expected))) {
        const std::string where = drive.separate ? drive.mountPoint : WithoutTrailingSlash(pasta);
        const std::string found = !drive.separate ? std::string("nenhuma, a pasta está no disco do sistema")
                                  : drive.uuid.empty() ? std::string("uma unidade sem UUID")
                                                       : drive.uuid;
        throw std::runtime_error("*A unidade conectada em " + where + " não é a do backup (esperada " +
                                 expected + ", encontrada " + found + ").");
    }
    if (drive.separate && !drive.uuid.empty()) m_unidadeLocal = drive.uuid;
}

// The copy starts only when the destination has room for the archive, its
// information file and a margin (1 % of them and 16 MiB, for the file
// system's own blocks and so that the drive is never filled to its last
// byte): a copy that fails half-way would leave nothing better. Short of
// room, retention runs first, within its rules.
void TBackup::ConferirEspacoNoDestino(const std::string &pasta, std::int64_t bytes) {
    const std::int64_t necessarios = bytes + bytes / 100 + (std::int64_t{16} << 20);
    auto livres = [this, &pasta] {
        return EspacoLivreEmDisco ? EspacoLivreEmDisco(pasta) : FreeDiskSpace(pasta);
    };
    std::int64_t livre = livres();
    if (livre < 0 || livre >= necessarios) return; // unknown: the copy tells
    MensagemTipo(tmDetalhe,
                 "Espaço livre no destino: " + SizeText(livre) + "; necessários: " + SizeText(necessarios));
    if (RetencaoLigada()) {
        ApagarBackupsAntigos();
        m_retencaoFeita = true;
        livre = livres();
        if (livre < 0 || livre >= necessarios) return;
    }
    throw std::runtime_error("*Espaço insuficiente no destino: são necessários " + SizeText(necessarios) +
                             ", há " + SizeText(std::max<std::int64_t>(livre, 0)) + " livres.");
}

void TBackup::ApagarBackupsAntigos() {
    Mensagem("");
    char text[128];
    if (Config.LocalDias > 0)
        std::snprintf(text, sizeof text, "Apagando backups mais antigos que %d dia(s)...", Config.LocalDias);
    else
        std::snprintf(text, sizeof text, "Apagando backups antigos...");
    MensagemStatus(text);
    if (Config.VersoesCalendario.On())
        Mensagem("Versões por calendário: " +
                 CalendarVersionsText(Config.VersoesCalendario.daily, Config.VersoesCalendario.weekly,
                                      Config.VersoesCalendario.monthly) +
                 ".");
    // The older archives may be the only ones that hold what this run missed.
    if (Erros > 0 || Cancelado || ConteudoIncompleto) {
        Mensagem("Nenhum backup antigo foi apagado: este backup teve erros.");
        return;
    }

    const std::string pasta = WithTrailingBackslash(Config.LocalPasta);
    TRetentionRule rule;
    rule.computerPart = ArchiveComputerPart(ComputerName());
    rule.now = Now();
    rule.days = Config.LocalDias;
    rule.keepMinimum = Config.ManterMinimo;
    rule.calendar = Config.VersoesCalendario;
    const TRetentionPlan plan =
        PlanRetention(FolderFiles(pasta), ReadGoodArchives(pasta, rule.computerPart), rule);
    for (const std::string &name : plan.keptAsNewestGood)
        MensagemTipo(tmDetalhe, "Mantido (um dos " + std::to_string(Config.ManterMinimo) +
                                    " backups sem erros mais recentes): " + pasta + name);
    for (const auto &[name, periods] : plan.keptByCalendar)
        MensagemTipo(tmDetalhe, "Mantido (versão " + periods + "): " + pasta + name);
    for (const std::string &name : plan.keptDatedInTheFuture)
        MensagemTipo(tmDetalhe, "Mantido (data futura no nome): " + pasta + name);

    std::int64_t apagados = 0;
    for (const std::vector<std::string> &archive : plan.deleted) {
        // The information file goes only after its archive is gone.
        for (const std::string &name : archive) {
            const std::string path = pasta + name;
            MensagemTipo(tmDetalhe, "-" + path);
            if (::unlink(path.c_str()) != 0) {
                Mensagem("*Erro ao apagar o arquivo: " + path);
                break;
            }
            ++apagados;
        }
    }
    Mensagem("Arquivos apagados: " + FormatNumber(static_cast<double>(apagados), ",0"));
}

} // namespace rz
