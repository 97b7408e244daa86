// rozoruza-cli folders | files: the folder list (PASTAS) and the single-file
// list (ARQUIVOS) of the stored configuration, with the settings window's
// rules: a path already listed in other letter case is re-activated, not
// added twice. "folders exclude N PATTERN..." sets a folder's exclusion
// patterns.
#include "Command.h"
#include "FileKind.h"
#include "SettingsCommon.h"
#include "UsageErrors.h"

#include "settings/ConfigEdit.h"
#include "settings/Validation.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <filesystem>
#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

// The parser writes into these fields through the references given in AddVerb, and Run reads them
// afterwards. Both verbs share the type, but only "folders" registers options for patterns and
// clear.
struct TListOptions {
    std::string action;                // list | add | remove | enable | disable | exclude (folders)
    std::string target;                // a path, or the row's CODI
    std::vector<std::string> patterns; // exclude: the folder's new patterns
    bool clear = false;                // exclude: no pattern any more
};

// Joins for display only: {"*.tmp", "cache/"} gives "*.tmp; cache/", and an empty list gives
// "nenhuma".
std::string PatternsText(const std::vector<std::string> &patterns) {
    std::string text;
    for (const std::string &p : patterns)
        text += (text.empty() ? "" : "; ") + p;
    return text.empty() ? std::string("nenhuma") : text;
}

std::vector<TItemRow> Rows(Tdm &dm, TLista list) {
    return list == TLista::Pastas ? dm.Pastas() : dm.Arquivos();
}

// The row a target names: its CODI, or its path (letter case ignored).
const TItemRow *Find(const std::vector<TItemRow> &rows, const std::string &target) {
    // The result points into rows, so the caller must keep that vector alive while it uses the
    // row.
    std::int64_t codi = 0;
    const bool byCodi = TryParseInt(Trim(target), codi);
    // The first match in list order wins, so a numeric target can match by CODI or by a row whose
    // name is that number. The comparison with a trailing backslash finds a folder typed without
    // one, since "add" stores existing folders with it.
    for (const auto &row : rows)
        if ((byCodi && row.Codi == codi) || SameText(row.Nome, target) ||
            SameText(row.Nome, WithTrailingBackslash(target)))
            return &row;
    return nullptr;
}

// Makes the path independent of the current folder and removes "." and ".." by text alone, without
// following links: "../x" typed in /home/a/b becomes /home/a/x. If the absolute path cannot be
// formed, the input is returned unchanged.
std::string AbsolutePath(const std::string &path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Shows, replaces or clears the exclusion patterns of one folder.
int Exclude(Tdm &dm, const TListOptions &o) {
    const auto rows = dm.Pastas();
    const TItemRow *row = Find(rows, o.target);
    if (!row) {
        std::cerr << "ERRO! Não está na lista: " << o.target << std::endl;
        return ExitFailure;
    }
    // Showing the patterns changes nothing, so it returns before the protection password is asked
    // for.
    if (o.patterns.empty() && !o.clear) {
        std::cout << "Exclusões de " << row->Nome << ": " << PatternsText(row->Exclusoes) << std::endl;
        return ExitOk;
    }
    if (o.clear && !o.patterns.empty()) {
        std::cerr << "Uso incorreto: informe os padrões ou --clear, não os dois." << std::endl;
        return ExitUsage;
    }
    // Each argument is one pattern, checked as the settings window checks it.
    for (const std::string &pattern : o.patterns)
        if (const std::string error = ExclusionPatternError(pattern); !error.empty()) {
            std::cerr << "ERRO! " << error << " Nada foi gravado." << std::endl;
            return ExitUsage;
        }
    // Asked after every pattern has passed its check and before the first change, so one bad
    // pattern leaves the folder's list as it was.
    if (!AskProtection(dm)) return ExitWrongProtection;
    std::vector<std::string> patterns;
    for (const std::string &pattern : o.patterns)
        patterns.push_back(Trim(pattern));
    // The whole list is replaced, not extended. With --clear the vector is empty, which removes
    // the folder's patterns.
    dm.SetExclusoes(row->Codi, patterns);
    SaveSettings(dm);
    std::cout << "Exclusões de " << row->Nome << ": " << PatternsText(patterns) << std::endl;
    return ExitOk;
}

// Serves both verbs. "list" and "exclude" return early, "exclude" with its own password check; the
// other actions share one password check, one path check and the single save at the end.
int Run(TLista list, const TListOptions &o) {
    const bool folders = list == TLista::Pastas;
    // Checked before the settings are opened, so this usage error does not depend on the database
    // being available.
    if (o.action != "list" && IsBlank(o.target)) {
        std::cerr << "Uso incorreto: informe " << (folders ? "a pasta" : "o arquivo")
                  << " ou o número (CODI)." << std::endl;
        return ExitUsage;
    }
    int code = ExitOk;
    auto dm = OpenSettings(code);
    // On a null result, code already holds the reason for the exit.
    if (!dm) return code;
    if (o.action == "list") {
        for (const auto &row : Rows(*dm, list)) {
            std::cout << std::setw(5) << row.Codi << "  " << (row.Ativo ? "ativo  " : "inativo") << "  "
                      << row.Nome << "\n";
            if (!row.Exclusoes.empty()) std::cout << "       exclui: " << PatternsText(row.Exclusoes) << "\n";
        }
        std::cout << std::flush;
        return ExitOk;
    }
    if (o.action == "exclude") return Exclude(*dm, o);
    if (!AskProtection(*dm)) return ExitWrongProtection;
    // A copy of the rows taken before any change; the pointers that Find returns below refer to
    // it.
    const auto rows = Rows(*dm, list);
    if (const std::string error = ListPathError(o.target); !error.empty()) {
        std::cerr << "ERRO! " << error << std::endl;
        return ExitFailure;
    }
    if (o.action == "add") {
        // Made absolute before the search and the store, so the entry does not depend on where the
        // command was run.
        std::string path = AbsolutePath(o.target);
        if (folders && DirectoryExists(path)) path = WithTrailingBackslash(path);
        // Looked up before the existence checks, which apply to unlisted paths only: a listed
        // folder or file can be activated again even while it is absent from the disk.
        const TItemRow *listed = Find(rows, path);
        if (!listed && folders && !DirectoryExists(path)) {
            std::cerr << "ERRO! Pasta não encontrada: " << path << std::endl;
            return ExitFailure;
        }
        // Asked before FileExists, so a pipe, socket or device gets a message naming its kind
        // rather than the one for a file not found.
        const std::string kind = folders || listed ? std::string() : SpecialFileKind(path);
        if (!kind.empty()) {
            std::cerr << "ERRO! " << path << " é " << kind << ", não um arquivo comum; não foi incluído."
                      << std::endl;
            return ExitFailure;
        }
        if (!listed && !folders && !FileExists(path)) {
            std::cerr << "ERRO! Arquivo não encontrado: " << path << std::endl;
            return ExitFailure;
        }
        bool reactivated = false;
        // A listed row is passed by its stored spelling, not the typed one, so a difference in
        // letter case does not matter.
        dm->AddOrReactivate(list, listed ? listed->Nome : path, &reactivated);
        if (reactivated)
            std::cout << "Já estava na lista (" << listed->Nome << "): ativado." << std::endl;
        else
            std::cout << "Incluído: " << path << std::endl;
    } else {
        // The remaining actions, remove, enable and disable, need an existing row and accept its
        // number as well as its path.
        const TItemRow *row = Find(rows, o.target);
        if (!row) {
            std::cerr << "ERRO! Não está na lista: " << o.target << std::endl;
            return ExitFailure;
        }
        if (o.action == "remove")
            dm->DeleteRow(list, row->Codi);
        else
            dm->SetAtivo(list, row->Codi, o.action == "enable");
        // Printing the name after the row is deleted works because row points into the local copy,
        // not into the database.
        std::cout << (o.action == "remove"   ? "Excluído: "
                      : o.action == "enable" ? "Ativado: "
                                             : "Desativado: ")
                  << row->Nome << std::endl;
    }
    // Reached only when the action succeeded; each refusal above returns without saving.
    SaveSettings(*dm);
    return ExitOk;
}

std::function<int()> AddVerb(CLI::App &app, TLista list) {
    const bool folders = list == TLista::Pastas;
    // The parser keeps references to these fields and fills them after this function has returned.
    // The returned lambda holds the shared pointer, so the options stay alive at the same address
    // until Run has read them.
    auto o = std::make_shared<TListOptions>();
    auto *sub = app.add_subcommand(
        folders ? "folders" : "files",
        folders ? "Lista ou altera as pastas do backup (tabela PASTAS) e os padrões de exclusão "
                  "de cada pasta"
                : "Lista ou altera os arquivos avulsos do backup (tabela ARQUIVOS)");
    // Only the folders verb accepts "exclude", so Run never reaches Exclude for the files list.
    if (folders)
        sub->add_option("AÇÃO", o->action, "list, add, remove, enable, disable ou exclude")
            ->required()
            ->check(OneOf({"list", "add", "remove", "enable", "disable", "exclude"}));
    else
        sub->add_option("AÇÃO", o->action, "list, add, remove, enable ou disable")
            ->required()
            ->check(OneOf({"list", "add", "remove", "enable", "disable"}));
    sub->add_option("ITEM", o->target,
                    folders ? "A pasta (add) ou a pasta/número da linha"
                            : "O arquivo (add) ou o arquivo/número");
    if (folders) {
        sub->add_option(
            "PADRÕES", o->patterns,
            "exclude: os padrões de exclusão da pasta, um por argumento (substituem os anteriores)");
        sub->add_flag("--clear", o->clear, "exclude: apaga os padrões de exclusão da pasta");
        // The patterns belong to "exclude" only: anything more is an unexpected argument.
        sub->parse_complete_callback([o, sub] {
            if (o->action != "exclude" && !o->patterns.empty())
                throw CLI::ExtrasError(sub->get_name(), o->patterns);
        });
        sub->footer(
            "Padrões de exclusão (folders exclude N PADRÃO...): como no shell (*, ?, [...]), sem diferença "
            "entre maiúsculas e minúsculas, sobre o caminho dentro da pasta. Sem \"/\" valem para o nome "
            "em qualquer subpasta (*.tmp, ~$*); terminados em \"/\" só para pastas, que ficam de fora "
            "inteiras (cache/); com \"/\" no meio, para o caminho a partir da pasta (Fotos/2019/*). Sem "
            "padrões mostra os da pasta; --clear os apaga. Valem além dos de ExclusoesGlobais (config).\n"
            "Códigos de saída: 0 sucesso; 2 uso incorreto, padrão inválido ou senha de proteção "
            "incorreta; 3 ROZORUZA.FDB em uso por outro processo; 4 item não encontrado ou recusado.");
    } else {
        sub->footer(
            "Códigos de saída: 0 sucesso; 2 uso incorreto ou senha de proteção incorreta; 3 ROZORUZA.FDB "
            "em uso por outro processo; 4 item não encontrado ou recusado.");
    }
    return [o, list]() { return Run(list, *o); };
}

// Constructed during static initialisation; the two lambdas differ only in the list they bind,
// which decides the verb's name, options and table.
TRegisterCommand regFolders(30, [](CLI::App &app) { return AddVerb(app, TLista::Pastas); });
TRegisterCommand regFiles(31, [](CLI::App &app) { return AddVerb(app, TLista::Arquivos); });

} // namespace
} // namespace rz::cli
