#pragma once
// The data module: the configuration database ROZORUZA.FDB in the program
// folder — its connection, the single CONFIG row, the content lists PASTAS,
// ARQUIVOS and BANCOS, the run history LOGS — and the operations other parts
// share (schema upgrades, active lists, default folders, history, export).
//
// Nothing is committed automatically: PostConfig and the list changes only
// enter the open transaction; Commit() makes them permanent, Rollback()
// drops them.
#include "settings/KVIConnection.h"
#include "settings/RunSummary.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz {

// The start sequence could not open the settings: the message (with "|" as
// line breaks) is for the user, and the process ends.
class EDmStartError : public std::runtime_error {
public:
    enum TKind { MissingFile, OpenFailed, Locked };
    EDmStartError(TKind kind, const std::string &message) : std::runtime_error(message), Kind(kind) {}
    TKind Kind;
};

struct TConfigRow {
    std::int64_t Codi = 1;
    std::string Cnpj;
    std::string Nome;
    bool Iniciar = true;
    bool Detalhes = false;
    std::string SenhaProt; // protected form
    std::string Hora1, Hora2, Hora3, Hora4;
    std::string BackNome;
    bool BackEnviar = false;
    std::string BackSenha; // protected form
    bool LocalBackup = true;
    std::string LocalPasta;
    bool LocalApagar = true;
    std::int64_t LocalDias = 30;
    bool EmailEnviar = true;
    std::string EmailPara;
    std::optional<TDateTime> IUBackup;
    std::int64_t ICompactado = 0;
    std::int64_t IFiles = 0;
    bool UsarRar = false;
    bool PastasVeltara = true;
    std::string PastaOutros;
    // Every entry of the archive encrypted with SenhaArquivo (AES-256, zip only).
    bool Criptografar = false;
    std::string SenhaArquivo; // protected form
};

struct TBancoRow {
    std::int64_t Codi = 0;
    std::string Servidor = "localhost";
    std::int64_t Porta = 3050;
    std::string Banco;
    bool Ativo = true;
    bool Firebird3 = false;
};
// The connection text of a row for the dump step: "server/port:database|V2".
std::string NomeBanco(const TBancoRow &row);

// A row of PASTAS (Ativo is its ATIVA) or ARQUIVOS.
struct TItemRow {
    std::int64_t Codi = 0;
    std::string Nome;
    bool Ativo = true;
    // PASTAS.EXCLUSOES: the folder's exclusion patterns (one per line in the
    // column; see settings/Validation.h). Always empty for ARQUIVOS.
    std::vector<std::string> Exclusoes;
};

struct TLogRow {
    std::int64_t Codi = 0;
    TDateTime Data{};
    std::string Info;
    std::string Html;
    bool Sucesso = false;
    std::int64_t Arquivos = 0, Pastas = 0, Bancos = 0, Tamanho = 0;
    bool Local = false, Nuvem = false, Email = false;
};

// The content lists, by table name as the database knows it.
enum class TLista { Pastas, Arquivos, Bancos };

// What a change of every row's active flag does.
enum class TFlagChange { ActivateAll, DeactivateAll, Invert };

class Tdm {
public:
    struct TOptions {
        bool Programacao = false; // connect to the local server at localhost:3030
        bool Debug = false;       // the same
        std::string ServerPort = "3030";
    };
    // Runs the start sequence: relocates gbak, finds ROZORUZA.FDB (or
    // ROZORUZA.FDB1), connects (schema upgrades), creates the first CONFIG
    // row, applies the protection-password default change. Throws EDmStartError.
    explicit Tdm(TOptions options);
    Tdm() : Tdm(TOptions{}) {}

    TKVIConnection cnn;
    TConfigRow Config; // the row as last read or posted

    // CONFIG.
    void ReloadConfig();
    // Stores Config in the open transaction, recomputing IFILES first.
    void PostConfig();
    void Commit() { cnn.Commit(); }
    void Rollback();

    // Content lists, ordered by CODI.
    std::vector<TItemRow> Pastas();
    std::vector<TItemRow> Arquivos();
    std::vector<TBancoRow> Bancos();
    std::int64_t AddItem(TLista list, const std::string &nome, bool ativo = true); // Pastas or Arquivos
    // The settings window's rule for a picked folder or file: a row whose
    // NOME equals it without regard to case is activated again; otherwise a
    // row is added. Returns the row's CODI; reactivated tells which happened.
    std::int64_t AddOrReactivate(TLista list, const std::string &nome, bool *reactivated = nullptr);
    std::int64_t AddBanco(const TBancoRow &row);
    // Stores every column of the row whose CODI is row.Codi; false: no such row.
    bool UpdateBanco(const TBancoRow &row);
    bool SetAtivo(TLista list, std::int64_t codi, bool ativo); // false: no such row
    // Replaces a folder's exclusion patterns (an empty list clears them);
    // false: no such row. The patterns are stored as given: the caller checks
    // them (ExclusionListError).
    bool SetExclusoes(std::int64_t codi, const std::vector<std::string> &patterns);
    // The exclusion patterns of the active folders, by NOME (those with none left out).
    std::map<std::string, std::vector<std::string>> ActiveFolderExclusions();
    bool DeleteRow(TLista list, std::int64_t codi);
    // One statement over the whole list, e.g. "update pastas set ativa =
    // (not ativa)"; inactive rows become active when inverted and the
    // other way round. Commits nothing.
    void SetAllAtivo(TLista list, TFlagChange change);

    // The value column of every row whose flag column is true, each followed
    // by "\r\n". table/flag/value as the run uses them: ("pastas", "ativa",
    // "nome"), ("bancos", "ativo", "nomebanco"), ("arquivos", "ativo", "nome").
    std::string ActiveList(const std::string &table, const std::string &flag, const std::string &value);
    // Adds each standard folder (setting StandardFolders) that exists on disk
    // and is not in PASTAS (letter case ignored). Commits nothing.
    void AddDefaultFolders();
    // Appends the LOGS record of a finished run and commits.
    void WriteHistory(const std::string &plainText, const std::string &htmlText, const TRunSummary &run);
    // The history ordered by DATA; without withTexts INFO and HTML stay
    // empty, so a long history costs no text reads.
    std::vector<TLogRow> Logs(bool withTexts = false);
    // One record with its texts.
    std::optional<TLogRow> Log(std::int64_t codi);
    // DATA of the newest record with SUCESSO true (a run that counted no
    // error); empty when there is none. Reads no texts.
    std::optional<TDateTime> LastRunWithoutErrors();
    // When this configuration database was created (by the installer, or
    // by a restore); empty when the engine does not tell.
    std::optional<TDateTime> CreationMoment();
    // Only INFO of one record (the run's messages as plain text).
    std::optional<std::string> LogInfo(std::int64_t codi);
    // The history's two clean-ups, each committed: every record, or those
    // dated before the database's current date minus 30 days. A failure
    // raises and commits nothing.
    void DeleteAllLogs();
    void DeleteLogsOlderThan30Days();
    // Writes ROZoruzaConfig.ini in the program folder; returns its path.
    std::string ExportTables();

    // The schema upgrades (run after every connect).
    void UpgradeSchema();
    // The messages of upgrade statements that failed and are to be shown
    // ("ERRO!|…", "|" for line breaks), in their order: the program that
    // opened the database shows them.
    const std::vector<std::string> &UpgradeErrors() const { return m_upgradeErrors; }
    // The version UpgradeSchema brings a database to.
    static constexpr int SchemaVersion = 17;

    static std::string DatabaseFile(); // ProgramFolder() + "ROZORUZA.FDB"

private:
    std::vector<std::string> m_upgradeErrors;
    std::vector<TLogRow> QueryLogs(bool withTexts, const std::string &where, const TDbParams &params);
    void ConfigAfterOpen();
    void ChangeDefaultProtection();
};

} // namespace rz
