/*
 * Carries a backup run from the stored configuration to its recorded result. The start takes the
 * run lock, asks the run gate and copies the settings into the TBackup; the middle part runs the
 * engine alone; the end writes the ini values, the history and CONFIG. All three share the same
 * TBackup, and the end reads the counters and texts the engine left in it. They must be called in
 * that order, the last one also after an engine failure but not after a refused start. The two
 * ExecutarBackupConfigurado overloads chain them on one thread and turn each outcome into a result
 * code.
 */
#include "app/RunProcedure.h"

#include "app/LocalSettings.h"
#include "settings/Validation.h"
#include "toolkit/Codec.h"
#include "toolkit/Encoding.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Text.h"

namespace rz {

namespace {

// Empty entries are dropped, so a blank line in a stored list never reaches the engine as an empty
// name.
std::vector<std::string> Lines(const std::string &list) {
    std::vector<std::string> lines;
    for (const auto &line : SplitText(list, "\r\n"))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace

// Unset times leave no gap, because the separator goes in only once some text exists: 08:00 in
// Hora1 and 18:00 in Hora3 alone give "08:00   18:00".
std::string HorariosText(const TConfigRow &c) {
    std::string text;
    for (const std::string *t : {&c.Hora1, &c.Hora2, &c.Hora3, &c.Hora4})
        if (!IsBlankOrZeros(*t)) text += (text.empty() ? "" : "   ") + *t;
    return Trim(text);
}

void PrepararBackup(Tdm &dm, TBackup &backup) {
    const TConfigRow &c = dm.Config;
    backup.Cliente.Cnpj = c.Cnpj;
    backup.Cliente.Nome = c.Nome;
    TConfigBackup &cfg = backup.Config;
    cfg.Debug = ProgramIni().ReadBool("Config", "Debug", false);
    cfg.Formato = c.UsarRar ? 1 : 0;
    cfg.ArquivoConfig = dm.ExportTables();
    cfg.Horarios = HorariosText(c);
    cfg.LocalBackup = c.LocalBackup;
    cfg.LocalPasta = c.LocalPasta;
    cfg.LocalApagar = c.LocalApagar;
    cfg.LocalDias = static_cast<int>(c.LocalDias);
    cfg.ManterMinimo = KeepMinimum(ProgramIni());
    cfg.VersoesCalendario = CalendarVersions(ProgramIni());
    cfg.UnidadeLocalUUID = ExpectedLocalDrive(ProgramIni(), c.LocalPasta);
    cfg.BackEnviar = c.BackEnviar;
    cfg.BackNome = c.BackNome;
    cfg.BackSenha = UnprotectText(c.BackSenha);
    cfg.Criptografar = c.Criptografar;
    // With encryption off the engine gets an empty password, even if CONFIG still holds one.
    cfg.SenhaArquivo = c.Criptografar ? UnprotectText(c.SenhaArquivo) : std::string();
    cfg.EmailEnviar = c.EmailEnviar;
    cfg.EmailPara = c.EmailPara;
    cfg.PastasVeltara = c.PastasVeltara;
    cfg.PastaOutros = c.PastaOutros;
    backup.ListaPastas = Lines(dm.ActiveList("pastas", "ativa", "nome"));
    backup.ExclusoesGlobais = GlobalExclusions(ProgramIni());
    backup.ExclusoesPastas = dm.ActiveFolderExclusions();
    backup.ListaBancos = Lines(dm.ActiveList("bancos", "ativo", "nomebanco"));
    backup.ListaArquivos = Lines(dm.ActiveList("arquivos", "ativo", "nome"));
    // Must follow the assignment above, which replaces the whole list.
    backup.ListaArquivos.push_back(Tdm::DatabaseFile()); // every run saves the program's own settings
}

TInicioBackup IniciarBackupConfigurado(Tdm &dm, TBackup &backup, std::string &erro) {
    // First of all: a run refused because another one is active touches nothing.
    try {
        backup.ReservarExecucao();
    } catch (const ERunAlreadyActive &e) {
        erro = e.what();
        return ibEmAndamento;
    }
    // Only EKVError counts as a refusal; other exceptions go on to the caller.
    try {
        CheckRunGate(dm.Config);
    } catch (const EKVError &e) {
        erro = e.what();
        return ibRecusado;
    }
    // Comes after the gate, so that a refused run writes no export file.
    PrepararBackup(dm, backup);
    return ibPronto;
}

// True means only that Executar returned: counted errors and a cancel still give true and are
// weighed in ConcluirBackupConfigurado.
bool RodarBackup(TBackup &backup, std::string &erro) {
    try {
        backup.Executar();
        return true;
    } catch (const std::exception &e) {
        erro = e.what();
        return false;
    }
}

int ConcluirBackupConfigurado(Tdm &dm, TBackup &backup, bool concluido, std::string &erro) {
    // A run that reached its final step records the error count and the
    // moment, both in one write of ROZoruza.ini, which a crash then keeps.
    if (backup.Etapa > 5) {
        // A failed write only sets erro; the history and CONFIG are still written, and the result
        // code does not depend on it.
        try {
            TIniFile::TDeferredWrites together(ProgramIni());
            ProgramIni().WriteInteger("Config", "Erros", backup.Erros);
            ProgramIni().WriteDateTime("Config", "UltimoBackup", Now());
            together.Write();
        } catch (const std::exception &e) {
            erro = e.what();
        }
    }
    // The first copy without errors to a drive of its own makes it the backup's drive.
    if (!backup.UnidadeLocalEncontrada.empty() && backup.Config.UnidadeLocalUUID.empty())
        SetLocalDriveRecord(ProgramIni(), {backup.UnidadeLocalEncontrada, backup.Config.LocalPasta});
    if (concluido) {
        try {
            const std::string plain =
                backup.VisorMensagens ? backup.VisorMensagens->Text() : backup.TextoMensagens;
            std::string html;
            if (!backup.ArquivoHtml.empty() && FileExists(backup.ArquivoHtml))
                html = Win1252ToUtf8(ReadFileBytes(backup.ArquivoHtml));
            dm.WriteHistory(plain, html, backup.Summary());
        } catch (const std::exception &e) {
            erro = std::string("Erro ao gravar o histórico do backup: ") + e.what();
        }
    }
    // Reached even when the engine raised, so IUBACKUP moves forward for failed runs too.
    dm.Config.ICompactado = backup.TamanhoZip;
    dm.Config.IUBackup = Now();
    dm.PostConfig();
    dm.Commit();

    if (!concluido) return reErros;
    // A cancelled run with zero errors still returns reErros.
    return backup.Erros > 0 || backup.Cancelado ? reErros : reSucesso;
}

// A start that is not ibPronto returns before the closing part, leaving history and IUBACKUP as
// they were.
int ExecutarBackupConfigurado(Tdm &dm, TBackup &backup, std::string &erro) {
    switch (IniciarBackupConfigurado(dm, backup, erro)) {
    case ibPronto:
        break;
    case ibEmAndamento:
        return reErros;
    case ibRecusado:
        return reNaoExecutado;
    }
    const bool concluido = RodarBackup(backup, erro);
    return ConcluirBackupConfigurado(dm, backup, concluido, erro);
}

int ExecutarBackupConfigurado(TBackup &backup, std::string &erro,
                              const std::function<void(const std::string &)> &showError) {
    try {
        Tdm::TOptions options;
        options.Programacao = InfoParametros().Programacao;
        // Lives inside the try block, so the data module is already destroyed when a handler below
        // runs.
        Tdm dm(options);
        if (showError)
            for (const std::string &error : dm.UpgradeErrors())
                showError(error);
        return ExecutarBackupConfigurado(dm, backup, erro);
    } catch (const EDmStartError &e) {
        erro = e.Kind == EDmStartError::Locked
                   ? "ATENÇÃO!|O arquivo de configurações do sistema (ROZORUZA.FDB) está em uso por outro "
                     "processo do RO-Zoruza.|Feche o outro programa ou aguarde o fim do backup em andamento "
                     "e tente "
                     "novamente."
                   : e.what();
        return e.Kind == EDmStartError::Locked ? reBancoEmUso : reNaoExecutado;
    } catch (const EDatabaseError &e) {
        erro = std::string("ERRO!|Erro no arquivo de configurações do sistema:|") + e.what();
        // Handlers are tried in order, so the std::exception one has to stay last.
        return reNaoExecutado;
    } catch (const std::exception &e) { // e.g. the export file cannot be written
        erro = std::string("ERRO!|") + e.what();
        return reNaoExecutado;
    }
}

} // namespace rz
