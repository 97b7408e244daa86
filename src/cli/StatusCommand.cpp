// rozoruza-cli status: the last backup, whether a run is active, the next
// scheduled time and, when it applies, the warning that no backup without
// errors exists for days — from the open desktop program when it holds the
// configuration database, else read here.
#include "Command.h"
#include "DesktopForwarding.h"
#include "SettingsCommon.h"
#include "StatusPrinting.h"

#include "app/BackupOverdueWarning.h"
#include "app/RunProcedure.h"
#include "settings/Dm.h"
#include "toolkit/DateTime.h"
#include "toolkit/Environment.h"
#include "toolkit/IniFile.h"

#include <iostream>

namespace rz::cli {

void PrintStatus(std::ostream &out, const TBackupStatus &status, TStatusSource source) {
    out << "Último backup: " << status.LastBackup << "\n"
        << "Tamanho do backup: " << status.ArchiveSize << "\n"
        << "Erros no último backup: " << (status.Errors.empty() ? "-" : status.Errors) << "\n"
        << "Backup em andamento: " << (status.Running ? "Sim" : "Não") << "\n"
        << "Próximo horário agendado: " << (status.Next.empty() ? "nenhum" : status.Next) << "\n";
    if (!status.OverdueWarning.empty()) out << status.OverdueWarning << "\n";
    if (source == TStatusSource::DesktopProgram) out << "(informado pelo programa RO-Zoruza aberto)\n";
    if (source == TStatusSource::Service) out << "(informado pelo serviço do RO-Zoruza)\n";
    out << std::flush;
}

namespace {

int ShowStatus() {
    int code = ExitOk;
    // A service of this folder owns the database (its file may belong to the service's user).
    if (ServiceIsRunning()) {
        if (ForwardStatus(code)) return code;
        PrintDatabaseHeld();
        return ExitDatabaseBusy;
    }
    try {
        Tdm::TOptions options;
        options.Programacao = InfoParametros().Programacao;
        Tdm dm(options);
        PrintUpgradeErrors(dm);
        TBackupStatus status = ReadBackupStatus(dm.Config, ProgramIni(), Now(), false);
        status.OverdueWarning = OverdueWarning(dm, ProgramIni(), Now());
        PrintStatus(std::cout, status, TStatusSource::Database);
        return ExitOk;
    } catch (const EDmStartError &e) {
        if (e.Kind != EDmStartError::Locked) {
            PrintMessage(std::cerr, e.what());
            return ExitFailure;
        }
    }
    if (ForwardStatus(code)) return code;
    PrintDatabaseHeld();
    return ExitDatabaseBusy;
}

TRegisterCommand reg(15, [](CLI::App &app) {
    auto *sub =
        app.add_subcommand("status", "Mostra o último backup, se há um backup em andamento e o próximo "
                                     "horário agendado");
    sub->footer("Com o programa RO-Zoruza aberto, ou o serviço em execução, a situação é informada por ele. "
                "Códigos de saída: 0 "
                "sucesso; 3 ROZORUZA.FDB em uso por outro processo; 4 falha ao ler a situação.");
    return []() { return ShowStatus(); };
});

} // namespace
} // namespace rz::cli
