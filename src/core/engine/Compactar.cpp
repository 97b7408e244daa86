/*
 * Builds one zip or rar archive from a list of folders and can write a text list of the stored
 * files beside it. Compactar clears the results, deletes the earlier output, then takes the zip
 * path in process or the rar path, which starts a program once per usable folder. Both paths
 * return nothing: they report by messages and a shared folder count, so success is judged
 * afterwards from that count and the file on disk. Unusable folders are reported and skipped, so
 * true does not mean that the whole list went in.
 */
#include "engine/Compactar.h"

#include "engine/zip/ZipBuild.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"

#include <dirent.h>
#include <sys/stat.h>

#include <exception>

namespace rz {

namespace {

// An existing folder that can be listed.
bool PastaLegivel(const std::string &pasta) {
    if (!DirectoryExists(pasta)) return false;
    // Existence does not prove permission to list, so the folder is opened once as a trial.
    DIR *d = opendir(pasta.c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

} // namespace

TCompactar::TCompactar() = default;
TCompactar::~TCompactar() = default;

void TCompactar::Enviar(TTipoMensagemCompactar kind, const std::string &text) {
    if (OnMensagem) OnMensagem(*this, kind, text);
}

bool TCompactar::Compactar() {
    LinhasInf.clear();
    CancelarZip = false;
    Tamanho = 0;
    PastasAdicionadas = 0;
    ArquivosAdicionados = 0;
    BytesAdicionados = 0;
    BytesListados = 0;
    ArquivosReaproveitados = 0;
    BytesReaproveitados = 0;
    AvisosReaproveitamento.clear();
    Excluidos.clear();
    ArquivoInf = ChangeFileExt(Arquivo, ".inf");
    // Checked before the old archive is removed: reuse never reads the file being replaced.
    m_anteriorEhArquivo = false;
    if (!ArquivoAnterior.empty()) {
        struct stat anterior, atual;
        // Device and inode together identify a file, so another spelling of its path still
        // matches; when either stat fails the flag stays false.
        m_anteriorEhArquivo = ::stat(ArquivoAnterior.c_str(), &anterior) == 0 &&
                              ::stat(Arquivo.c_str(), &atual) == 0 && anterior.st_dev == atual.st_dev &&
                              anterior.st_ino == atual.st_ino;
    }
    // Removing the old files lets the existence test below speak for this run, and rar, whose "a"
    // command adds to an existing archive, starts a new one.
    DeleteFileIfExists(Arquivo);
    DeleteFileIfExists(ArquivoInf);

    if (Formato == 0)
        CompactarZip();
    else if (Formato == 1)
        CompactarRar();

    if (FileExists(Arquivo) && PastasAdicionadas > 0) {
        // The archive holds the office's data: only the user reads it,
        // whatever mode the zip library or the archiver gave it.
        ::chmod(Arquivo.c_str(), 0600);
        Tamanho = FileSize64(Arquivo);
        if (GerarInf) {
            std::string texto = "[files]\r\ncount=" + std::to_string(ArquivosAdicionados);
            for (const std::string &linha : LinhasInf)
                texto += "\r\n" + linha;
            try {
                WriteTextFile(texto, ArquivoInf, false, false, 0600);
            } catch (const std::exception &e) {
                // The archive still counts as built when only its information file fails.
                Enviar(cmErro, std::string("*Erro ao gravar o arquivo de informações ") + ArquivoInf + ": " +
                                   e.what());
            }
        }
        return true;
    }
    Enviar(cmErro, "*Erro ao compactar os arquivos!");
    return false;
}

void TCompactar::CompactarZip() {
    std::vector<std::string> fontes;
    for (const std::string &entrada : Pastas) {
        const std::string d = WithTrailingBackslash(entrada);
        Enviar(cmNormal, "> " + d);
        if (PastaLegivel(d)) {
            fontes.push_back(d);
            // Counted before the build, so a failed zip is known by its missing file, not by this
            // number.
            PastasAdicionadas += 1;
        } else {
            Enviar(cmErro, "*Pasta inexistente ou inacessível: " + d);
        }
    }
    if (fontes.empty()) return;
    bool ok = false;
    {
        TZipBuild build(*this);
        ok = build.Executar(fontes);
    }
    if (ok) {
        // The batch has ended.
        if (Barra) Barra->SetPosition(Barra->Max());
        Enviar(cmProgresso, "");
        if (Pump) Pump();
    } else {
        // Cancelled or failed: no archive is left behind.
        DeleteFileIfExists(Arquivo);
    }
}

void TCompactar::CompactarRar() {
    if (Barra) {
        Barra->SetMax(static_cast<int>(Pastas.size()));
        Barra->SetPosition(0);
    }
    const std::string rar =
        WithTrailingBackslash(PastaPrograma.empty() ? ProgramFolder() : PastaPrograma) + "rar";
    for (const TExclusoesPasta &e : Exclusoes)
        if (!e.padroes.empty()) {
            Enviar(cmNormal,
                   "Formato RAR: os filtros de exclusão não são aplicados; as pastas vão inteiras.");
            break;
        }
    for (const std::string &p : Pastas) {
        // Cancelling takes effect between folders; those already packed stay in the archive.
        if (CancelarZip) break;
        Enviar(cmNormal, "> " + p);
        if (DirectoryExists(p)) {
            // Every run adds to the same archive, the first one creating it.
            std::vector<std::string> argv{rar, "a", Arquivo, p, "-m5"};
            if (Recursivo) argv.push_back("-r");
            Enviar(cmNormal, CommandLineText(argv));
            TRunOptions opcoes;
            opcoes.pump = Pump;
            if (RunAndWait(argv, &opcoes))
                PastasAdicionadas += 1;
            else
                Enviar(cmErro, "*Erro ao compactar a pasta: " + p);
        } else {
            Enviar(cmErro, "*Pasta inexistente ou inacessível: " + p);
        }
        // Skipped and failed folders also move the bar, so it reaches its maximum unless the run
        // is cancelled.
        if (Barra) Barra->Step();
        if (Pump) Pump();
    }
}

} // namespace rz
