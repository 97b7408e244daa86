/*
 * Answers the read-only queries over the stored configuration and the backup history, writing to
 * streams the caller supplies. StoredQueryFields and ParseStoredQuery translate a query to request
 * fields and back, so a change to one needs the same change in the other. RunStoredQuery picks the
 * printing function by kind and returns its exit code. The last two functions collect the archive
 * folders and put them in the form of a channel reply.
 */
#include "app/StoredQueries.h"

#include "app/DesktopChannel.h"
#include "app/LocalSettings.h"
#include "app/MissingContent.h"
#include "engine/ArchiveReuse.h"
#include "net/RestServer.h"
#include "settings/ConfigEdit.h"
#include "settings/Dm.h"
#include "settings/Validation.h"
#include "toolkit/DateTime.h"
#include "toolkit/IniFile.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <iomanip>
#include <ostream>

namespace rz {

namespace {

constexpr int QueryOk = 0;
constexpr int QueryFailed = 4;
// The largest signed 32-bit value: ParseStoredQuery accepts 2147483647 and refuses 2147483648.
constexpr std::int64_t MaxRecord = 2147483647;

std::string YesNo(bool v) {
    return v ? "sim" : "não";
}

int ShowConfiguration(Tdm &dm, std::ostream &out) {
    for (const auto &[column, text] : ConfigDisplay(dm.Config))
        out << std::left << std::setw(14) << column << " " << text << "\n";
    // The part above comes from the database; the settings below are read from the program's ini
    // file.
    out << "\n# ROZoruza.ini, seção [Config]: preferências deste computador\n";
    for (const TLocalSetting &setting : LocalSettings())
        out << std::left << std::setw(24) << setting.key << " " << LocalSettingText(ProgramIni(), setting)
            << "\n";
    out << std::flush;
    return QueryOk;
}

int ShowVerdict(Tdm &dm, std::ostream &out) {
    // What the run would miss is named too: a folder moved away fails every run.
    const std::string verdict =
        CheckSettings(dm.Config, ActiveFolders(dm), MissingContentText(LocalContentPaths(dm)));
    out << verdict << std::endl;
    // The verdict is compared as a whole text, so anything CheckSettings adds to the "all right"
    // message turns the exit code into 4.
    return verdict == msg::SettingsOk ? QueryOk : QueryFailed;
}

int ShowHistory(Tdm &dm, std::ostream &out) {
    out << "CODI   DATA                 RESULTADO  ARQUIVOS  PASTAS  BANCOS  TAMANHO\n";
    // std::left and std::right stay in force until changed, while setw holds for one value. Each
    // row therefore sets left again after the previous row ended with right; the widths must match
    // the header line above.
    for (const auto &l : dm.Logs())
        out << std::left << std::setw(6) << l.Codi << " " << std::setw(20) << DateTimeText(l.Data) << " "
            << std::setw(10) << (l.Sucesso ? "sucesso" : "erros") << " " << std::right << std::setw(8)
            << l.Arquivos << "  " << std::setw(6) << l.Pastas << "  " << std::setw(6) << l.Bancos << "  "
            << SizeText(l.Tamanho) << "\n";
    out << std::flush;
    return QueryOk;
}

// A missing record is reported on err, so out stays empty and redirected output holds no error
// text.
int ShowRecord(Tdm &dm, std::int64_t codi, bool html, std::ostream &out, std::ostream &err) {
    const auto log = dm.Log(codi);
    if (!log) {
        err << "ERRO! Não há registro de backup com o número " << codi << "." << std::endl;
        return QueryFailed;
    }
    // The stored report is printed with no heading around it, so the output can be saved as an
    // HTML page.
    if (html) {
        out << log->Html << std::endl;
        return QueryOk;
    }
    out << "Backup " << log->Codi << " — " << DateTimeText(log->Data) << "\n"
        << "Resultado: " << (log->Sucesso ? "sucesso" : "com erros") << "\n"
        << "Arquivos: " << log->Arquivos << "   Pastas: " << log->Pastas << "   Bancos: " << log->Bancos
        << "\n"
        << "Tamanho: " << SizeText(log->Tamanho) << "\n"
        << "Cópia local: " << YesNo(log->Local) << "   Nuvem: " << YesNo(log->Nuvem)
        << "   E-mail: " << YesNo(log->Email) << "\n\n"
        << log->Info << std::endl;
    return QueryOk;
}

} // namespace

std::vector<std::string> StoredQueryFields(const TStoredQuery &query) {
    switch (query.Kind) {
    case TStoredQuery::Config:
        return {"config"};
    case TStoredQuery::Check:
        return {"check"};
    case TStoredQuery::History:
        break;
    }
    // Without a record Html is dropped, since the list has no HTML form. Record 12 with Html gives
    // "history", "12", "html".
    if (query.Record <= 0) return {"history"};
    std::vector<std::string> fields{"history", std::to_string(query.Record)};
    if (query.Html) fields.push_back("html");
    return fields;
}

std::optional<TStoredQuery> ParseStoredQuery(const std::vector<std::string> &fields) {
    if (fields.empty()) return std::nullopt;
    TStoredQuery query;
    // A new query already has Kind Config, so nothing needs to be set here. Kind is then changed
    // ahead of each further test.
    if (fields.size() == 1 && fields[0] == "config") return query;
    query.Kind = TStoredQuery::Check;
    if (fields.size() == 1 && fields[0] == "check") return query;
    query.Kind = TStoredQuery::History;
    if (fields[0] != "history" || fields.size() > 3) return std::nullopt;
    if (fields.size() == 1) return query;
    std::int64_t record = 0;
    // The digit check comes first and refuses signs, blanks and letters, such as "-5" or "1a". "0"
    // passes it but is refused as a record number, because 0 stands for the list in TStoredQuery.
    if (fields[1].find_first_not_of("0123456789") != std::string::npos || !TryParseInt(fields[1], record) ||
        record < 1 || record > MaxRecord)
        return std::nullopt;
    query.Record = record;
    if (fields.size() == 3) {
        // An unknown third field makes the whole request invalid instead of being ignored.
        if (fields[2] != "html") return std::nullopt;
        query.Html = true;
    }
    return query;
}

int RunStoredQuery(Tdm &dm, const TStoredQuery &query, std::ostream &out, std::ostream &err) {
    switch (query.Kind) {
    case TStoredQuery::Config:
        return ShowConfiguration(dm, out);
    case TStoredQuery::Check:
        return ShowVerdict(dm, out);
    case TStoredQuery::History:
        break;
    }
    // The same test as in StoredQueryFields: a record of 0 or less means the list.
    return query.Record > 0 ? ShowRecord(dm, query.Record, query.Html, out, err) : ShowHistory(dm, out);
}

TArchiveSourceFolders ReadArchiveSourceFolders(Tdm &dm) {
    TArchiveSourceFolders folders;
    // A blank folder leaves Local empty, and the reply then carries "LOCAL " with nothing after
    // the space.
    if (!IsBlank(dm.Config.LocalPasta)) folders.Local = dm.Config.LocalPasta;
    folders.Cache = CachedArchiveFolder();
    folders.Cloud = CustomerCloudFolder(dm.Config.Cnpj, dm.Config.Nome, ComputerName());
    return folders;
}

std::vector<std::string> ArchiveSourceReplyLines(const TArchiveSourceFolders &folders) {
    // The end line must stay last, as it closes the reply; its 0 is the exit code reported for the
    // request.
    return {"LOCAL " + folders.Local, "CACHE " + folders.Cache, "CLOUD " + folders.Cloud, EndReplyLine(0)};
}

} // namespace rz
