#pragma once
// The run procedure of the stored configuration — what "Executar Backup
// (F9)" does, without its window: the run gate, the run settings and content
// lists from CONFIG and the three lists (the configuration database file
// itself appended to the files), the export file, the run, then the history
// record, ICOMPACTADO, IUBACKUP and ProgramIni "Config"/"Erros" and
// "UltimoBackup".
#include "engine/Backup.h"
#include "settings/Dm.h"

#include <functional>
#include <string>

namespace rz {

// Result codes (the command line's exit codes use the same numbers).
enum TResultadoExecucao : int {
    reSucesso = 0,      // the run ended without errors
    reErros = 1,        // the run counted errors or was cancelled
    reBancoEmUso = 3,   // another process holds ROZORUZA.FDB
    reNaoExecutado = 4, // the settings could not be opened, or the run gate refused
};

// The dashboard's times text: the set times among HORA1..HORA4 joined by three spaces.
std::string HorariosText(const TConfigRow &config);

// Fills the run's customer, settings and content lists from the stored
// configuration (calls ExportTables, whose path becomes Config.ArquivoConfig).
void PrepararBackup(Tdm &dm, TBackup &backup);

// The run in three parts, so that a caller running the engine on another
// thread keeps the data module on its own thread: the first and the last part
// touch the database, the middle one only the engine.
//
// Whether the run may start.
enum TInicioBackup {
    ibPronto,      // the run is prepared and holds the staging folder
    ibEmAndamento, // another run holds the staging folder (erro: RunAlreadyActiveText); nothing touched
    ibRecusado,    // the run gate refused (erro: its text)
};
// Takes the staging folder's run lock, checks the run gate and fills the run
// from the stored configuration (writing the export file).
TInicioBackup IniciarBackupConfigurado(Tdm &dm, TBackup &backup, std::string &erro);
// Runs the engine; false (erro set) when it raised.
bool RodarBackup(TBackup &backup, std::string &erro);
// After the run: ProgramIni "Erros"/"UltimoBackup" when the final step was
// reached, the history record when the run returned (concluido), then
// ICOMPACTADO and IUBACKUP. Returns reSucesso or reErros.
int ConcluirBackupConfigurado(Tdm &dm, TBackup &backup, bool concluido, std::string &erro);

// Runs the stored configuration with an open data module (the three parts
// above). erro receives the user's message when the run did not start (run
// gate: reNaoExecutado; another run active: reErros) or the engine raised.
int ExecutarBackupConfigurado(Tdm &dm, TBackup &backup, std::string &erro);

// The same, opening ROZORUZA.FDB of ProgramFolder() itself: the call the
// command line makes for "rozoruza-cli backup" without content options.
// The caller attaches its message view and progress to backup beforehand.
// Returns a TResultadoExecucao; erro gets the message to show (the missing
// or locked database, the run gate's text, an engine failure) — "|" in it
// stands for a line break. showError, when given, gets each failure of the
// schema upgrades as soon as ROZORUZA.FDB is open (Tdm::UpgradeErrors).
int ExecutarBackupConfigurado(TBackup &backup, std::string &erro,
                              const std::function<void(const std::string &)> &showError = {});

} // namespace rz
