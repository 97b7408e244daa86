// The local copy: the archive and its information file go to the local
// folder, and archives there older than the configured age are deleted.
#include "engine/Backup.h"
#include "engine/KVFindFile.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace rz {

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
        std::string reason;
        if (!ForceDirectories(pasta, &reason)) {
            Mensagem("Pasta de destino inacessível: " + reason);
            throw std::runtime_error("Erro ao copiar o backup para o destino!");
        }
        if (!CopiarArquivo(ArquivoBackup, pasta + nome))
            throw std::runtime_error("Erro ao copiar o backup para o destino!");
        if (!CopiarArquivo(PastaTemp + nomeInf, pasta + nomeInf))
            throw std::runtime_error("Erro ao copiar arquivo de informações do backup!");
        Mensagem("Copiado.");
        if (Config.LocalApagar && Config.LocalDias > 0) ApagarBackupsAntigos();
    } catch (const std::exception &e) {
        MensagemTipo(tmErro, e.what());
    }
}

void TBackup::ApagarBackupsAntigos() {
    Mensagem("");
    char text[128];
    std::snprintf(text, sizeof text, "Apagando backups mais antigos que %d dia(s)...", Config.LocalDias);
    MensagemStatus(text);

    TKVFindFile find;
    find.Mascara = Prefixo + "*.zip;" + Prefixo + "*.rar;" + Prefixo + "*.inf";
    find.Path = Config.LocalPasta;
    find.Subdir = false;
    find.Pump = Pump;
    find.Procurar();

    const auto now = Now();
    std::int64_t apagados = 0;
    for (const auto &path : find.Resultado) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - FileDateTime(path)).count() / 86400;
        if (age < Config.LocalDias) continue;
        MensagemTipo(tmDetalhe, "-" + path);
        if (::unlink(path.c_str()) == 0)
            ++apagados;
        else
            Mensagem("*Erro ao apagar o arquivo: " + path);
    }
    Mensagem("Arquivos apagados: " + FormatNumber(static_cast<double>(apagados), ",0"));
}

} // namespace rz
