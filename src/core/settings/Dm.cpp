#include "settings/Dm.h"

#include "toolkit/AppSettings.h"
#include "toolkit/Codec.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Termination.h"
#include "toolkit/TestHooks.h"
#include "toolkit/Text.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <random>

namespace rz {

namespace {

const char *const ConfigColumns[] = {
    "CODI",        "CNPJ",         "NOME",         "INICIAR",      "DETALHES",   "SENHA_PROT",
    "HORA1",       "HORA2",        "HORA3",        "HORA4",        "BACK_NOME",  "BACK_ENVIAR",
    "BACK_SENHA",  "LOCAL_BACKUP", "LOCAL_PASTA",  "LOCAL_APAGAR", "LOCAL_DIAS", "EMAIL_ENVIAR",
    "EMAIL_PARA",  "IUBACKUP",     "ICOMPACTADO",  "IFILES",       "USARRAR",    "PASTASVELTARA",
    "PASTAOUTROS", "CRIPTOGRAFAR", "SENHA_ARQUIVO"};

std::string ColumnList(const std::vector<std::string> &columns) {
    std::string list;
    for (const auto &c : columns)
        list += (list.empty() ? "" : ", ") + c;
    return list;
}

std::vector<std::string> ConfigColumnNames() {
    return {std::begin(ConfigColumns), std::end(ConfigColumns)};
}

TDbValue Text(const std::string &s) {
    return s;
}
TDbValue Int(std::int64_t n) {
    return n;
}

TConfigRow ConfigFromRow(const TDbRow &r) {
    TConfigRow c;
    std::size_t i = 0;
    c.Codi = AsInt(r[i++]);
    c.Cnpj = AsText(r[i++]);
    c.Nome = AsText(r[i++]);
    c.Iniciar = AsBool(r[i++]);
    c.Detalhes = AsBool(r[i++]);
    c.SenhaProt = AsText(r[i++]);
    c.Hora1 = AsText(r[i++]);
    c.Hora2 = AsText(r[i++]);
    c.Hora3 = AsText(r[i++]);
    c.Hora4 = AsText(r[i++]);
    c.BackNome = AsText(r[i++]);
    c.BackEnviar = AsBool(r[i++]);
    c.BackSenha = AsText(r[i++]);
    c.LocalBackup = AsBool(r[i++]);
    c.LocalPasta = AsText(r[i++]);
    c.LocalApagar = AsBool(r[i++]);
    c.LocalDias = AsInt(r[i++]);
    c.EmailEnviar = AsBool(r[i++]);
    c.EmailPara = AsText(r[i++]);
    if (!IsNull(r[i])) c.IUBackup = AsDateTime(r[i]);
    ++i;
    c.ICompactado = AsInt(r[i++]);
    c.IFiles = AsInt(r[i++]);
    c.UsarRar = AsBool(r[i++]);
    c.PastasVeltara = AsBool(r[i++]);
    c.PastaOutros = AsText(r[i++]);
    c.Criptografar = !IsNull(r[i]) && AsBool(r[i]);
    ++i;
    c.SenhaArquivo = AsText(r[i++]);
    return c;
}

TDbParams ConfigParams(const TConfigRow &c) {
    return {Int(c.Codi),         Text(c.Cnpj),
            Text(c.Nome),        c.Iniciar,
            c.Detalhes,          Text(c.SenhaProt),
            Text(c.Hora1),       Text(c.Hora2),
            Text(c.Hora3),       Text(c.Hora4),
            Text(c.BackNome),    c.BackEnviar,
            Text(c.BackSenha),   c.LocalBackup,
            Text(c.LocalPasta),  c.LocalApagar,
            Int(c.LocalDias),    c.EmailEnviar,
            Text(c.EmailPara),   c.IUBackup ? TDbValue(*c.IUBackup) : TDbValue(std::monostate{}),
            Int(c.ICompactado),  Int(c.IFiles),
            c.UsarRar,           c.PastasVeltara,
            Text(c.PastaOutros), c.Criptografar,
            Text(c.SenhaArquivo)};
}

// A table name cannot be bound as a SQL parameter, so statements are put together from these fixed
// names. Bancos takes the default branch.
const char *TableOf(TLista list) {
    switch (list) {
    case TLista::Pastas:
        return "pastas";
    case TLista::Arquivos:
        return "arquivos";
    default:
        return "bancos";
    }
}

// The flag column is called ativa in pastas and ativo in the other two tables, so SQL shared by
// the lists must ask for its name here.
const char *FlagOf(TLista list) {
    return list == TLista::Pastas ? "ativa" : "ativo";
}

// A column's text in the export file.
std::string ExportText(const std::string &column, const TDbValue &v) {
    if (column == "PASTASVELTARA") return AsBool(v) ? "Sim" : "";
    // The export travels to the vendor's server beside the archive: the
    // archive's password, even in its protected form, never goes with it.
    if (column == "SENHA_ARQUIVO") return "";
    return Trim(AsText(v));
}

} // namespace

// Server "srv", port 3050 and database "/d/a.fdb" with Firebird3 set give "srv/3050:/d/a.fdb|V3".
// Port 0 leaves out "/3050", and a blank server drops the port and the colon too: "/d/a.fdb|V3".
std::string NomeBanco(const TBancoRow &row) {
    std::string s = row.Servidor;
    if (!IsBlank(s)) {
        if (row.Porta != 0) s += "/" + std::to_string(row.Porta);
        s += ":";
    } else {
        s.clear();
    }
    s = Trim(s + row.Banco);
    return s + "|" + (row.Firebird3 ? "V3" : "V2");
}

std::string Tdm::DatabaseFile() {
    return ProgramFolder() + "ROZORUZA.FDB";
}

// A Tdm that gets through here is connected, upgraded and has Config filled. A missing file or a
// database error ends in EDmStartError, whose kind tells a locked database from other failures;
// other exceptions pass through unchanged.
Tdm::Tdm(TOptions options) {
    const std::string folder = ProgramFolder();
    // 1. A gbak left beside the program replaces fire/gbak.
    if (FileExists(folder + "gbak")) {
        std::remove((folder + "fire/gbak").c_str());
        std::rename((folder + "gbak").c_str(), (folder + "fire/gbak").c_str());
    }
    // 2. The database file, or the copy an interrupted update left.
    const std::string f = DatabaseFile();
    // The copy is ROZORUZA.FDB1. Alone, it is renamed to the main file; when both exist the main
    // file wins and the copy is deleted.
    const std::string f1 = f + "1";
    if (!FileExists(f) && FileExists(f1))
        std::rename(f1.c_str(), f.c_str());
    else if (FileExists(f) && FileExists(f1))
        std::remove(f1.c_str());
    if (!FileExists(f))
        throw EDmStartError(EDmStartError::MissingFile,
                            "ERRO!|Desculpe, mas o arquivo de configurações do sistema não foi encontrado. "
                            "Reinstale o sistema para resolver este problema!");
    // 3. The connection.
    cnn.Database = f;
    // Only these two options go through a server on this machine; otherwise Server and Port keep
    // the connection's own defaults.
    if (options.Programacao || options.Debug) {
        cnn.Server = "localhost";
        cnn.Port = options.ServerPort;
    }
    // Must be set before Connect, which runs it. ConfigAfterOpen then selects columns such as
    // IFILES and PASTAOUTROS that older databases get only from these upgrades.
    cnn.AfterConnect = [this](TKVIConnection &) { UpgradeSchema(); };
    // 4. Connect; the upgrades run inside.
    try {
        cnn.Connect();
        // 5. The tables; CONFIG gets its first row.
        ConfigAfterOpen();
        // 6. The protection-password default change.
        ChangeDefaultProtection();
    } catch (const EDatabaseError &e) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here first.
        cnn.Disconnect();
        throw EDmStartError(
            e.Locked() ? EDmStartError::Locked : EDmStartError::OpenFailed,
            std::string("ATENÇÃO!|Erro ao abrir as configurações do sistema!|Contate o suporte.|||"
                        "Mensagem de erro:|") +
                e.what());
    }
}

void Tdm::UpgradeSchema() {
    PauseForTestingAt("schema");
    int v = cnn.GetVersion();
    auto exec = [this](const std::string &sql, bool showErrors = false) {
        return cnn.ExecSQL(sql, showErrors ? &m_upgradeErrors : nullptr, true);
    };
    if (v < 10) { // A: the old BANCOS entries were single files
        if (exec("create table arquivos ( codi  int constraint pk_arquivos primary key, nome  dpasta, ativo "
                 "boolean "
                 "default true);create generator gen_arquivos_codi;"))
            exec("insert into arquivos (codi, nome, ativo) select codi, banco, ativo from bancos;delete from "
                 "bancos");
        v = 10;
    }
    if (v < 11) { // B
        if (exec("alter table config add ifiles int default 0"))
            exec("update config set ifiles = ( (select count(*) from pastas   where ativa=true) +  (select "
                 "count(*) "
                 "from arquivos where ativo=true) +  (select count(*) from bancos   where ativo=true))");
        v = 11;
    }
    if (v < 12) { // C: two independent changes
        if (exec("alter table bancos add firebird3 boolean default false"))
            exec("update bancos set firebird3 = false");
        if (exec("alter table config add usarRAR boolean default false"))
            exec("update config set usarRAR = false");
        v = 12;
    }
    if (v < 13) { // D
        if (exec("alter table config add pastasVeltara boolean default true"))
            exec("update config set pastasVeltara = true", true);
        if (exec("alter table config add pastaOutros dpasta"))
            exec("update config set pastaOutros = '" + ReplaceAll(ProgramFolder() + ".outros/", "'", "''") +
                 "'");
        v = 13;
    }
    if (v < 14) { // E
        exec("delete from pastas where nome like 'C:\\Veltara\\Arquivos xml%';delete from pastas where nome "
             "like "
             "'C:\\Veltara\\NF%';");
        AddDefaultFolders();
        v = 14;
    }
    if (v < 15) { // F
        exec("ALTER TABLE LOGS                     ADD SUCESSO BOOLEAN DEFAULT FALSE,  ADD ARQUIVOS INT "
             "DEFAULT 0,   "
             "      ADD PASTAS INT DEFAULT 0,           ADD BANCOS INT DEFAULT 0,           ADD TAMANHO INT "
             "DEFAULT "
             "0,          ADD LOCAL BOOLEAN DEFAULT FALSE,    ADD NUVEM BOOLEAN DEFAULT FALSE,    ADD EMAIL "
             "BOOLEAN "
             "DEFAULT FALSE    ");
        v = 15;
    }
    if (v < 16) { // G: each folder's exclusion patterns, one per line
        exec("alter table pastas add exclusoes blob sub_type text");
        v = 16;
    }
    if (v < 17) { // H: the archive's encryption and its password (protected form)
        if (exec("alter table config add criptografar boolean default false"))
            exec("update config set criptografar = false");
        exec("alter table config add senha_arquivo varchar(250)");
        v = 17;
    }
    cnn.SetVersion(v);
}

// An existing row is only loaded. An empty table gets a row with number 1, default times, folder,
// password and addresses, and that row is committed.
void Tdm::ConfigAfterOpen() {
    if (!cnn.Query("select first 1 codi from config").empty()) {
        ReloadConfig();
        return;
    }
    std::mt19937 random(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    // Both limits are included, so the first run falls between 09:00 and 09:39 and the second
    // between 16:00 and 16:39. ZeroPad keeps the hh:mm form: 7 becomes "07".
    std::uniform_int_distribution<int> minute(0, 39);
    TConfigRow c;
    c.Codi = 1;
    c.LocalPasta = UserDocumentsFolder() + "RO-Zoruza/";
    c.SenhaProt = ProtectText(Setting(conf::ProtectionPassword));
    c.Hora1 = "09:" + ZeroPad(minute(random), 2);
    c.Hora2 = "16:" + ZeroPad(minute(random), 2);
    c.EmailPara = Setting(conf::SupportEmails);
    c.PastaOutros = "";
    const auto columns = ConfigColumnNames();
    // One placeholder for each column, to match ConfigParams: three columns would give "?, ?, ?".
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i)
        marks += i ? ", ?" : "?";
    // PostConfig below works on the member, not on c, so Config must hold the new row by then. The
    // insert has to come first too, since PostConfig only updates an existing row.
    Config = c;
    cnn.Execute("insert into config (" + ColumnList(columns) + ") values (" + marks + ")", ConfigParams(c));
    PostConfig(); // IFILES
    cnn.Commit();
}

void Tdm::ChangeDefaultProtection() {
    // Only a non-empty former default is replaced: an installation whose user
    // removed the protection keeps it removed.
    const std::string former = Setting(conf::FormerProtectionPassword);
    // The former default is compared in its protected form, which relies on ProtectText giving the
    // same result for the same password. A password the user chose differs from it and stays.
    if (former.empty() || Config.SenhaProt != ProtectText(former)) return;
    const std::string current = ProtectText(Setting(conf::ProtectionPassword));
    // When the former and the current default are the same there is nothing to write.
    if (current == Config.SenhaProt) return;
    Config.SenhaProt = current;
    PostConfig();
}

// Replaces the whole of Config, so changes not yet posted are lost. If there were several rows,
// the one with the lowest CODI would be used.
void Tdm::ReloadConfig() {
    auto rows = cnn.Query("select " + ColumnList(ConfigColumnNames()) + " from config order by codi");
    if (rows.empty()) throw EDatabaseError("A tabela CONFIG está vazia.");
    Config = ConfigFromRow(rows.front());
}

// Writes all of Config back to its row and does not commit. Call it after changing the lists as
// well, since IFILES is counted afresh here and a value set by hand is overwritten.
void Tdm::PostConfig() {
    // rdb$database is Firebird's system table with a single row, which makes this select return
    // exactly one sum.
    Config.IFiles =
        AsInt(cnn.QueryValue("select (select count(*) from bancos   where ativo=true) + (select count(*) "
                             "from arquivos where ativo=true) + "
                             "(select count(*) from pastas   where ativa=true) from rdb$database"));
    auto columns = ConfigColumnNames();
    std::string set;
    // Starts at 1 to leave CODI out of the assignments; it is the key in the where clause.
    for (std::size_t i = 1; i < columns.size(); ++i)
        set += (i > 1 ? ", " : "") + columns[i] + " = ?";
    // The key moves from the front to the end to follow the placeholders: (CODI, CNPJ, ...,
    // PASTAOUTROS) becomes (CNPJ, ..., PASTAOUTROS, CODI).
    TDbParams params = ConfigParams(Config);
    params.push_back(params.front()); // where codi = ?
    params.erase(params.begin());
    cnn.Execute("update config set " + set + " where codi = ?", params);
}

// Config is a copy in memory that the database cannot undo, so it is read again after the
// rollback.
void Tdm::Rollback() {
    cnn.Rollback();
    ReloadConfig();
}

std::vector<TItemRow> Tdm::Pastas() {
    std::vector<TItemRow> rows;
    for (const auto &r : cnn.Query("select codi, nome, ativa, exclusoes from pastas order by codi")) {
        std::vector<std::string> patterns;
        for (const std::string &line : SplitText(AsText(r[3]), "\n"))
            if (!Trim(line).empty()) patterns.push_back(Trim(line));
        rows.push_back({AsInt(r[0]), AsText(r[1]), AsBool(r[2]), std::move(patterns)});
    }
    return rows;
}

bool Tdm::SetExclusoes(std::int64_t codi, const std::vector<std::string> &patterns) {
    const TDbValue text = patterns.empty() ? TDbValue(std::monostate{}) : TDbValue(JoinLines(patterns, "\n"));
    auto rows = cnn.Query("update pastas set exclusoes = ? where codi = ? returning codi", {text, codi});
    return !rows.empty() && !IsNull(rows.front().front());
}

std::map<std::string, std::vector<std::string>> Tdm::ActiveFolderExclusions() {
    std::map<std::string, std::vector<std::string>> byFolder;
    for (TItemRow &row : Pastas())
        if (row.Ativo && !row.Exclusoes.empty()) byFolder[row.Nome] = std::move(row.Exclusoes);
    return byFolder;
}

std::vector<TItemRow> Tdm::Arquivos() {
    std::vector<TItemRow> rows;
    for (const auto &r : cnn.Query("select codi, nome, ativo from arquivos order by codi"))
        rows.push_back({AsInt(r[0]), AsText(r[1]), AsBool(r[2]), {}});
    return rows;
}

std::vector<TBancoRow> Tdm::Bancos() {
    std::vector<TBancoRow> rows;
    for (const auto &r :
         cnn.Query("select codi, servidor, porta, banco, ativo, firebird3 from bancos order by codi"))
        rows.push_back({AsInt(r[0]), AsText(r[1]), AsInt(r[2]), AsText(r[3]), AsBool(r[4]), AsBool(r[5])});
    return rows;
}

// For Pastas and Arquivos only, because the insert names a nome column and databases are described
// by other columns; those go through AddBanco. The number is drawn before the insert so that it
// can be returned.
std::int64_t Tdm::AddItem(TLista list, const std::string &nome, bool ativo) {
    const std::string table = TableOf(list);
    const std::int64_t codi = cnn.NextId(table, "codi");
    cnn.Execute("insert into " + table + " (codi, nome, " + FlagOf(list) + ") values (?, ?, ?)",
                {codi, nome, ativo});
    return codi;
}

// Keeps a name from being entered twice: the first row with the same text is switched on and its
// number returned, and only without a match is a row added. A list other than Pastas is searched
// as Arquivos. The reactivated pointer may be null.
std::int64_t Tdm::AddOrReactivate(TLista list, const std::string &nome, bool *reactivated) {
    for (const auto &row : list == TLista::Pastas ? Pastas() : Arquivos())
        if (SameText(row.Nome, nome)) {
            SetAtivo(list, row.Codi, true);
            if (reactivated) *reactivated = true;
            return row.Codi;
        }
    if (reactivated) *reactivated = false;
    return AddItem(list, nome, true);
}

// The Codi in row is ignored; the new number comes from NextId and is returned.
std::int64_t Tdm::AddBanco(const TBancoRow &row) {
    const std::int64_t codi = cnn.NextId("bancos", "codi");
    cnn.Execute(
        "insert into bancos (codi, servidor, porta, banco, ativo, firebird3) values (?, ?, ?, ?, ?, ?)",
        {codi, row.Servidor, row.Porta, row.Banco, row.Ativo, row.Firebird3});
    return codi;
}

bool Tdm::SetAtivo(TLista list, std::int64_t codi, bool ativo) {
    const std::string table = TableOf(list);
    // The returning clause reveals whether a row was hit: no result row, or one with a null codi,
    // means that the number does not exist.
    auto rows = cnn.Query("update " + table + " set " + FlagOf(list) + " = ? where codi = ? returning codi",
                          {ativo, codi});
    return !rows.empty() && !IsNull(rows.front().front());
}

// Finds the row by row.Codi and overwrites all its other columns, so the caller must pass a
// complete row. False means that no row has that number.
bool Tdm::UpdateBanco(const TBancoRow &row) {
    auto rows = cnn.Query("update bancos set servidor = ?, porta = ?, banco = ?, ativo = ?, firebird3 = ? "
                          "where codi = ? returning codi",
                          {row.Servidor, row.Porta, row.Banco, row.Ativo, row.Firebird3, row.Codi});
    return !rows.empty() && !IsNull(rows.front().front());
}

// Changes the whole list in one statement. Inverting uses the column itself, as in "set ativo =
// (not ativo)", so each row flips on its own value.
void Tdm::SetAllAtivo(TLista list, TFlagChange change) {
    const std::string flag = FlagOf(list);
    const std::string value = change == TFlagChange::ActivateAll     ? std::string("true")
                              : change == TFlagChange::DeactivateAll ? std::string("false")
                                                                     : "(not " + flag + ")";
    cnn.Execute(std::string("update ") + TableOf(list) + " set " + flag + " = " + value);
}

// Deletes at most the row with that number and reads the returned codi as SetAtivo does, false
// meaning that nothing was deleted.
bool Tdm::DeleteRow(TLista list, std::int64_t codi) {
    auto rows =
        cnn.Query(std::string("delete from ") + TableOf(list) + " where codi = ? returning codi", {codi});
    return !rows.empty() && !IsNull(rows.front().front());
}

std::string Tdm::ActiveList(const std::string &table, const std::string &flag, const std::string &value) {
    const std::string t = LowerCase(table);
    // An unknown table name falls to Bancos for the moment; the next test throws before the list
    // is read.
    const TLista list = t == "pastas" ? TLista::Pastas : t == "arquivos" ? TLista::Arquivos : TLista::Bancos;
    if ((t != "pastas" && t != "arquivos" && t != "bancos") || !SameText(flag, FlagOf(list)))
        throw EDatabaseError("Lista desconhecida: " + table + "." + flag);
    std::string text;
    // For databases value must be "nomebanco" and each line is the text built by NomeBanco. For
    // the other two lists value is not looked at.
    if (list == TLista::Bancos) {
        if (!SameText(value, "nomebanco")) throw EDatabaseError("Coluna desconhecida: " + value);
        for (const auto &row : Bancos())
            if (row.Ativo) text += NomeBanco(row) + "\r\n";
        return text;
    }
    // The last line ends in a line break too, and a list with no active row gives an empty text.
    for (const auto &row : list == TLista::Pastas ? Pastas() : Arquivos())
        if (row.Ativo) text += row.Nome + "\r\n";
    return text;
}

void Tdm::AddDefaultFolders() {
    for (const std::string &raw : SplitText(Setting(conf::StandardFolders), ";")) {
        const std::string folder = Trim(raw);
        if (folder.empty() || !DirectoryExists(folder)) continue;
        bool present = false;
        // Only NOME: the upgrade to version 14 runs this before later steps add columns.
        for (const auto &row : cnn.Query("select nome from pastas"))
            present = present || SameText(AsText(row[0]), folder);
        if (!present) AddItem(TLista::Pastas, folder, true);
    }
}

void Tdm::WriteHistory(const std::string &plainText, const std::string &htmlText, const TRunSummary &run) {
    // TAMANHO is a 32-bit column: an archive of 2 GiB or more is recorded as its largest value.
    const std::int64_t size =
        std::min<std::int64_t>(run.TamanhoZip, std::numeric_limits<std::int32_t>::max());
    const std::int64_t codi = cnn.NextId("logs", "codi");
    cnn.Execute(
        "insert into logs (codi, data, info, html, sucesso, arquivos, pastas, bancos, tamanho, local, nuvem, "
        "email) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {codi, Now(), plainText, htmlText, run.Erros == 0, std::int64_t{run.QtdArquivos},
         std::int64_t{run.QtdPastas}, std::int64_t{run.QtdBancos}, size, run.LocalBackup, run.BackEnviar,
         run.EmailEnviar});
    cnn.Commit();
}

std::vector<TLogRow> Tdm::Logs(bool withTexts) {
    return QueryLogs(withTexts, "", {});
}

std::optional<TDateTime> Tdm::LastRunWithoutErrors() {
    // Over no matching rows max still returns one row, holding null, so the test below must look
    // at the value and not just at the row count.
    const auto rows = cnn.Query("select max(data) from logs where sucesso = true");
    if (rows.empty() || rows.front().empty() || IsNull(rows.front()[0])) return std::nullopt;
    return AsDateTime(rows.front()[0]);
}

std::optional<TDateTime> Tdm::CreationMoment() {
    // Taken from Firebird's monitoring table, which records when the database was created.
    const auto rows = cnn.Query("select mon$creation_date from mon$database");
    if (rows.empty() || rows.front().empty() || IsNull(rows.front()[0])) return std::nullopt;
    return AsDateTime(rows.front()[0]);
}

std::optional<TLogRow> Tdm::Log(std::int64_t codi) {
    // The blank at the end of the condition is needed, because QueryLogs puts "order by" straight
    // after it.
    auto logs = QueryLogs(true, "where codi = ? ", {codi});
    if (logs.empty()) return std::nullopt;
    return std::move(logs.front());
}

// Fetches the plain text alone, which spares loading the HTML that Log would bring along.
std::optional<std::string> Tdm::LogInfo(std::int64_t codi) {
    const auto rows = cnn.Query("select info from logs where codi = ?", {codi});
    if (rows.empty()) return std::nullopt;
    return AsText(rows.front()[0]);
}

void Tdm::DeleteAllLogs() {
    cnn.Execute("delete from logs ");
    cnn.Commit();
}

void Tdm::DeleteLogsOlderThan30Days() {
    // Firebird counts whole days here: on 31 March the limit is 1 March at midnight, so entries
    // from 1 March itself stay.
    cnn.Execute("delete from logs where data < (current_date-30)");
    cnn.Commit();
}

// The condition is pasted into the SQL, so values belong in params behind question marks. Results
// run from the oldest entry to the newest, with codi deciding between equal moments.
std::vector<TLogRow> Tdm::QueryLogs(bool withTexts, const std::string &where, const TDbParams &params) {
    std::vector<TLogRow> logs;
    // Without texts two null columns take their place, so the positions read below stay the same
    // and the long texts are not fetched.
    const std::string texts = withTexts ? "info, html" : "cast(null as varchar(1)), cast(null as varchar(1))";
    for (const auto &r :
         cnn.Query("select codi, data, " + texts +
                       ", sucesso, arquivos, pastas, bancos, tamanho, local, nuvem, email from logs " +
                       where + "order by data, codi",
                   params)) {
        TLogRow l;
        l.Codi = AsInt(r[0]);
        l.Data = AsDateTime(r[1]);
        l.Info = AsText(r[2]);
        l.Html = AsText(r[3]);
        l.Sucesso = AsBool(r[4]);
        l.Arquivos = AsInt(r[5]);
        l.Pastas = AsInt(r[6]);
        l.Bancos = AsInt(r[7]);
        l.Tamanho = AsInt(r[8]);
        l.Local = AsBool(r[9]);
        l.Nuvem = AsBool(r[10]);
        l.Email = AsBool(r[11]);
        logs.push_back(std::move(l));
    }
    return logs;
}

// Writes four sections, each with the row count under "R" and the rows under R1, R2 and so on, in
// CODI order. A row is one line of column=value pairs, each closed by a bar, such as
// "CODI=3|NOME=/dados|" and onwards. Returns the path of the file.
std::string Tdm::ExportTables() {
    const std::string path = ProgramFolder() + "ROZoruzaConfig.ini";
    TIniFile ini(path);
    ini.SortSections = false;
    struct TSectionSource {
        const char *section;
        const char *table;
        std::vector<std::string> columns;
    };
    const TSectionSource sources[] = {
        {"config", "config", ConfigColumnNames()},
        {"pas", "pastas", {"CODI", "NOME", "ATIVA"}},
        {"arq", "arquivos", {"CODI", "NOME", "ATIVO"}},
        {"ban", "bancos", {"CODI", "SERVIDOR", "PORTA", "BANCO", "ATIVO", "FIREBIRD3"}},
    };
    for (const auto &source : sources) {
        // Clears what an earlier export left: going from 5 rows to 3 would otherwise keep the old
        // R4 and R5.
        ini.EraseSection(source.section);
        const auto rows =
            cnn.Query("select " + ColumnList(source.columns) + " from " + source.table + " order by codi");
        ini.WriteInteger(source.section, "R", static_cast<std::int64_t>(rows.size()));
        for (std::size_t n = 0; n < rows.size(); ++n) {
            std::string line;
            // The values in rows[n] stand in the order of source.columns, because the select above
            // was built from the same list.
            for (std::size_t c = 0; c < source.columns.size(); ++c)
                line += source.columns[c] + "=" + ExportText(source.columns[c], rows[n][c]) + "|";
            ini.WriteString(source.section, "R" + std::to_string(n + 1), line);
        }
    }
    ini.UpdateFile();
    return path;
}

} // namespace rz
