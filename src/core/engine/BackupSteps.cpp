/*
 * Builds the run's archive from the staging folders and the listed folders, reports what the
 * filters left out, and prepares compression reuse for the next run. The builder does the packing
 * and calls back into the run, which turns those calls into messages, counters and progress
 * figures. Before packing, a query describes where an earlier archive may be found. The archive
 * step leaves flags behind that the cache step reads, so the cache step belongs after both the
 * archive and the local copy.
 */
#include "engine/ArchiveName.h"
#include "engine/ArchiveReuse.h"
#include "engine/Backup.h"
#include "engine/Compactar.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <stdexcept>

namespace rz {

// Failure leaves as an exception, both for refused encryption settings and for a failed build. The
// archive path, the staging folders and the map of single-file origins must be set before the
// call, since the builder is configured from them.
void TBackup::CompactarBackup() {
    Mensagem("");
    Mensagem("/COMPACTAR O BACKUP");
    Mensagem("Compactando arquivos para:");
    MensagemTipo(tmArquivo, "> " + ArquivoBackup);
    AtualizarStatus("Compactando...");

    // An encrypted backup is made encrypted or not at all: the rar archiver
    // would need the password in its arguments, and no password means no key.
    if (Config.Criptografar && Config.Formato == 1)
        throw std::runtime_error("*A criptografia do backup não está disponível com o compactador rar: "
                                 "desative o rar ou a criptografia.");
    if (Config.Criptografar && Config.SenhaArquivo.empty())
        throw std::runtime_error("*A criptografia do backup está ligada sem a senha do backup.");

    TCompactar builder;
    builder.Arquivo = ArquivoBackup;
    if (Config.Criptografar) builder.Senha = Config.SenhaArquivo;
    // The two staging folders go in ahead of the user's folders.
    builder.Pastas = {PastaBD, PastaArquivos};
    builder.Pastas.insert(builder.Pastas.end(), ListaPastas.begin(), ListaPastas.end());
    builder.GerarInf = true;
    builder.Formato = Config.Formato;
    builder.Recursivo = true;
    // The archive's bytes done: the files written whole, and the share of
    // the file at hand that the task bar shows.
    std::int64_t bytesBeforeFile = 0, fileBytes = 0;
    // Only zip progress is counted file by file. For another format the bar's share is applied to
    // the whole estimated total. With 700 bytes before the current file, a file of 300 and the bar
    // at half, zip reports 700 + 150 = 850.
    const bool zip = Config.Formato == 0;
    TWatchedProgressBar bar(
        BarraTarefa, [this, &bytesBeforeFile, &fileBytes, zip](const TWatchedProgressBar &b) {
            m_meter.SetDone(TRunPart::Archive, zip ? bytesBeforeFile + b.Share(fileBytes)
                                                   : b.Share(m_meter.Total(TRunPart::Archive)));
        });
    // The builder keeps a pointer to this local bar, and the callbacks hold references to local
    // counters, so none of them may be used after this method returns.
    builder.Barra = &bar;
    builder.PastaBase = PastaTemp;
    builder.CaminhosOriginais = m_originaisAvulsos;
    builder.PastaPrograma = PastaPrograma;
    builder.Pump = RunPump();
    for (const std::string &pasta : ListaPastas) {
        TExclusoesPasta exclusoes{pasta, ExclusoesGlobais};
        // The lookup needs the same spelling of the folder as in ListaPastas; a key written
        // differently finds nothing and only the global patterns apply.
        if (const auto own = ExclusoesPastas.find(pasta); own != ExclusoesPastas.end())
            exclusoes.padroes.insert(exclusoes.padroes.end(), own->second.begin(), own->second.end());
        if (!exclusoes.padroes.empty()) builder.Exclusoes.push_back(std::move(exclusoes));
    }
    // Kept in a member because the cache step later asks the same question about this run.
    m_reaproveitar = Config.Formato == 0 && ReuseOfCompressionEnabled();
    // Why no earlier archive was chosen is held back until the build succeeds, then shown with the
    // reuse figures.
    std::string semAnterior;
    if (m_reaproveitar) {
        const TPreviousArchive previous = ChoosePreviousArchive(PreviousArchiveQuery());
        ArquivoAnterior = previous.path;
        semAnterior = previous.reason;
        builder.ArquivoAnterior = ArquivoAnterior;
        builder.PastaIndices = ArchiveIndexFolder();
    }
    builder.OnMensagem = [this, &bytesBeforeFile, &fileBytes](TCompactar &sender, TTipoMensagemCompactar kind,
                                                              const std::string &text) {
        switch (kind) {
        case cmNormal:
            MensagemTipo(tmNormal, text);
            break;
        // BytesAdicionados already includes the file being announced. With files of 100 and 50
        // bytes, the first call gives 0 before and 100 current; the second gives 100 before and
        // 150 - 100 = 50 current.
        case cmArquivo:
            m_relatoriosDoArquivo = 0;
            // The builder counts a file in as it starts it.
            bytesBeforeFile += fileBytes;
            fileBytes = sender.BytesAdicionados - bytesBeforeFile;
            m_meter.SetDone(TRunPart::Archive, bytesBeforeFile);
            // The first character of the message is dropped to get the file name; a text of one
            // character or none is passed unchanged.
            m_meter.SetCurrentFile(text.size() > 1 ? text.substr(1) : text);
            MensagemTipo(tmDetalhe, text);
            break;
        case cmErro:
            MensagemTipo(tmErro, text);
            break;
        case cmProgresso:
            // The counter restarts with each file, so the test hold point is reached at a file's
            // second progress report, when its packing is under way.
            if (++m_relatoriosDoArquivo == 2)
                m_hold.Reach(ArchiveDataHoldPoint, *Cancelado.Flag(), RunPump());
            break;
        }
        // The builder is told of a cancel through this field, so it is refreshed on every message,
        // whatever its kind.
        sender.CancelarZip = Cancelado.Cancelled();
        TotalBytes = sender.BytesAdicionados;
        TotalArquivos = sender.ArquivosAdicionados;
        Progresso();
    };
    // The listed byte total becomes the archive part's estimate, which the non-zip progress above
    // is a share of.
    builder.OnListado = [this](TCompactar &sender) {
        m_meter.Estimate(TRunPart::Archive, sender.BytesListados);
        FiguresMoved();
    };

    bool ok = builder.Compactar();
    // The progress part is closed on success and failure alike, before the exception at the end
    // can leave the method.
    m_meter.SetCurrentFile({});
    m_meter.End(TRunPart::Archive);
    InformarExcluidos(builder.Excluidos);
    // Without an archive nothing was compressed: the count shown while it was built goes.
    if (!ok) TotalArquivos = 0;
    if (ok) {
        TotalArquivos = builder.ArquivosAdicionados;
        TamanhoZip = builder.Tamanho;
        QtdPastas = builder.PastasAdicionadas;
        TotalBytes = builder.BytesAdicionados;
        Mensagem("  Arquivos compactados: " + std::to_string(TotalArquivos));
        Mensagem("  Tamanho do backup   : " + SizeText(TamanhoZip));
        m_arquivoCompactado = true;
        // What follows moves the archive, its information file and (the
        // read-back) the bytes it holds.
        const std::int64_t info = FileExists(builder.ArquivoInf) ? FileSize64(builder.ArquivoInf) : 0;
        m_meter.Estimate(TRunPart::LocalCopy, TamanhoZip + info);
        m_meter.Estimate(TRunPart::ReadBack, builder.BytesAdicionados);
        // The upload estimate also counts the settings file when it exists. An archive of 1000
        // bytes, 20 of information and 5 of settings give 1020 for the local copy and 1025 here.
        m_meter.Estimate(TRunPart::Upload,
                         TamanhoZip + info +
                             (FileExists(Config.ArquivoConfig) ? FileSize64(Config.ArquivoConfig) : 0));
        m_chavesDoArquivo = builder.ChavesUsadas;
        if (m_reaproveitar) {
            ArquivosReaproveitados = builder.ArquivosReaproveitados;
            BytesReaproveitados = builder.BytesReaproveitados;
            MensagemTipo(tmDetalhe,
                         "Reaproveitados do backup anterior: " + FormatInt(ArquivosReaproveitados) +
                             " arquivos, " + SizeText(BytesReaproveitados));
            if (!semAnterior.empty()) MensagemTipo(tmDetalhe, semAnterior);
            for (const std::string &aviso : builder.AvisosReaproveitamento)
                MensagemTipo(tmDetalhe, aviso);
        }
    }
    Progresso();
    // Thrown last, so that the exclusions and the corrected counters are already reported when the
    // build failed.
    if (!ok) throw std::runtime_error("*Erro ao compactar o backup!");
}

namespace {

// "2 arquivos e 1 pasta".
std::string ExcludedCountText(std::size_t files, std::size_t folders) {
    auto part = [](std::size_t n, const char *one, const char *many) {
        return FormatInt(static_cast<std::int64_t>(n)) + " " + (n == 1 ? one : many);
    };
    // Zero folders is tested first, so two zeros would read "0 arquivos"; the caller skips empty
    // lists.
    if (folders == 0) return part(files, "arquivo", "arquivos");
    if (files == 0) return part(folders, "pasta", "pastas");
    return part(files, "arquivo", "arquivos") + " e " + part(folders, "pasta", "pastas");
}

} // namespace

// What the exclusion patterns left out, per folder; each item as a detail line.
void TBackup::InformarExcluidos(const std::vector<TExcluidosPasta> &excluidos) {
    for (const TExcluidosPasta &pasta : excluidos) {
        if (pasta.itens.empty()) continue;
        // An item ending in a slash is a folder and the rest are files: "a.txt", "tmp/" and
        // "b.log" give 1 folder and 3 - 1 = 2 files.
        std::size_t folders = 0;
        for (const std::string &item : pasta.itens)
            folders += !item.empty() && item.back() == '/';
        const std::string base = WithTrailingBackslash(pasta.pasta);
        Mensagem("  Excluídos pelos filtros em " + base + ": " +
                 ExcludedCountText(pasta.itens.size() - folders, folders));
        for (const std::string &item : pasta.itens)
            MensagemTipo(tmDetalhe, "Excluído: " + base + item);
    }
}

// Where the previous archive is looked for: this computer's archives in the
// local folder, then the cached copy.
TPreviousArchiveQuery TBackup::PreviousArchiveQuery() const {
    TPreviousArchiveQuery query;
    query.localCopy = Config.LocalBackup;
    // A blank setting leaves the query's folder at its default instead of turning it into a bare
    // separator.
    if (!IsBlank(Config.LocalPasta)) query.localFolder = WithTrailingBackslash(Config.LocalPasta);
    query.computer = ArchiveComputerPart(ComputerName());
    query.cacheFolder = CachedArchiveFolder();
    return query;
}

// The next run reuses this archive: from the local folder when the copy
// there was made, else from a copy kept in the cache folder.
void TBackup::GuardarCopiaParaReaproveitamento() {
    // Without a new archive, after a cancel or with reuse off, the cached copy is left as it is.
    if (!m_arquivoCompactado || Cancelado || !m_reaproveitar) return;
    std::vector<std::string> lines;
    // The flag means written and verified, so the cached copy is given up only once the local
    // folder holds a checked archive.
    if (m_copiaLocalFeita) {
        lines = RemoveCachedCopy(CachedArchiveFolder());
    } else {
        TCachedCopyOptions options;
        options.cacheFolder = CachedArchiveFolder();
        options.freeSpace = EspacoLivreEmDisco;
        // The copy is made from ArquivoBackup, so this must run while that file still exists.
        lines = KeepCachedCopy(ArquivoBackup, options);
    }
    for (const std::string &line : lines)
        MensagemTipo(tmDetalhe, line);
}

} // namespace rz
