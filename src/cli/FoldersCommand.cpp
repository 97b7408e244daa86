// rozoruza-cli folders | files: the folder list (PASTAS) and the single-file
// list (ARQUIVOS) of the stored configuration, with the settings window's
// rules: a path already listed in other letter case is re-activated, not
// added twice.
#include "Command.h"
#include "FileKind.h"
#include "SettingsCommon.h"
#include "UsageErrors.h"

#include "settings/ConfigEdit.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <filesystem>
#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

struct TListOptions {
    std::string action; // list | add | remove | enable | disable
    std::string target; // a path, or the row's CODI
};

std::vector<TItemRow> Rows(Tdm &dm, TLista list) {
    return list == TLista::Pastas ? dm.Pastas() : dm.Arquivos();
}

// The row a target names: its CODI, or its path (letter case ignored).
const TItemRow *Find(const std::vector<TItemRow> &rows, const std::string &target) {
    std::int64_t codi = 0;
    const bool byCodi = TryParseInt(Trim(target), codi);
    // The first matching row in list order wins, by number or by name. The second name comparison
    // finds a folder typed without the trailing separator that its row carries. The result points
    // into rows, so the caller must keep that vector alive and unchanged while using it.
    for (const auto &row : rows)
        if ((byCodi && row.Codi == codi) || SameText(row.Nome, target) ||
            SameText(row.Nome, WithTrailingBackslash(target)))
            return &row;
    return nullptr;
}

std::string AbsolutePath(const std::string &path) {
    // Relative paths are taken from the current folder, and "." and ".." are resolved in the text
    // alone, without following links: from /srv/app, "../dados/./x" becomes /srv/dados/x. The path
    // need not exist; on an error it comes back as given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

int Run(TLista list, const TListOptions &o) {
    const bool folders = list == TLista::Pastas;
    // Comes before the database is opened, so a missing item is reported as wrong usage even while
    // another process holds the file.
    if (o.action != "list" && IsBlank(o.target)) {
        std::cerr << "Uso incorreto: informe " << (folders ? "a pasta" : "o arquivo")
                  << " ou o número (CODI)." << std::endl;
        return ExitUsage;
    }
    int code = ExitOk;
    auto dm = OpenSettings(code);
    // OpenSettings has already printed the reason and chosen the exit code.
    if (!dm) return code;
    if (o.action == "list") {
        for (const auto &row : Rows(*dm, list))
            std::cout << std::setw(5) << row.Codi << "  " << (row.Ativo ? "ativo  " : "inativo") << "  "
                      << row.Nome << "\n";
        std::cout << std::flush;
        return ExitOk;
    }
    // Listing has returned by now, so the password is asked only for actions that change the list.
    if (!AskProtection(*dm)) return ExitWrongProtection;
    // A copy of the list: the pointers that Find returns stay valid while the database rows are
    // changed below.
    const auto rows = Rows(*dm, list);
    // Tests the target as typed, before the action is looked at, so remove, enable and disable are
    // refused on the same grounds as add.
    if (const std::string error = ListPathError(o.target); !error.empty()) {
        std::cerr << "ERRO! " << error << std::endl;
        return ExitFailure;
    }
    if (o.action == "add") {
        std::string path = AbsolutePath(o.target);
        if (folders && DirectoryExists(path)) path = WithTrailingBackslash(path);
        const TItemRow *listed = Find(rows, path);
        // Only a new folder has to exist. One already listed can be activated again while it is
        // absent from the disk, for example on an unmounted drive.
        if (!listed && folders && !DirectoryExists(path)) {
            std::cerr << "ERRO! Pasta não encontrada: " << path << std::endl;
            return ExitFailure;
        }
        // Stays empty for folders and for listed paths, which skip this test. It runs before the
        // existence test so that a FIFO or device gets a message naming its kind.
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
        // For a listed path the stored spelling is passed instead of the typed one, so a
        // difference in letter case does not lead to a second row.
        dm->AddOrReactivate(list, listed ? listed->Nome : path, &reactivated);
        if (reactivated)
            std::cout << "Já estava na lista (" << listed->Nome << "): ativado." << std::endl;
        else
            std::cout << "Incluído: " << path << std::endl;
    } else {
        // The target is used as typed here: making it absolute would turn a row number such as 12
        // into a path.
        const TItemRow *row = Find(rows, o.target);
        if (!row) {
            std::cerr << "ERRO! Não está na lista: " << o.target << std::endl;
            return ExitFailure;
        }
        if (o.action == "remove")
            dm->DeleteRow(list, row->Codi);
        else
            dm->SetAtivo(list, row->Codi, o.action == "enable");
        // row points into the copied list, so its name can still be printed after the row has been
        // deleted.
        std::cout << (o.action == "remove"   ? "Excluído: "
                      : o.action == "enable" ? "Ativado: "
                                             : "Desativado: ")
                  << row->Nome << std::endl;
    }
    // Reached only after a successful change; the refusals above return without saving.
    SaveSettings(*dm);
    return ExitOk;
}

std::function<int()> AddVerb(CLI::App &app, TLista list) {
    const bool folders = list == TLista::Pastas;
    // CLI11 writes the parsed values through references after this function has returned, so the
    // returned closure shares ownership of the options to keep them alive.
    auto o = std::make_shared<TListOptions>();
    auto *sub =
        app.add_subcommand(folders ? "folders" : "files",
                           folders ? "Lista ou altera as pastas do backup (tabela PASTAS)"
                                   : "Lista ou altera os arquivos avulsos do backup (tabela ARQUIVOS)");
    // Run relies on this check: it treats an action that is not list, add, remove or enable as
    // disable.
    sub->add_option("AÇÃO", o->action, "list, add, remove, enable ou disable")
        ->required()
        ->check(OneOf({"list", "add", "remove", "enable", "disable"}));
    // Not marked as required, because list takes no item; Run refuses a blank one for the other
    // actions.
    sub->add_option("ITEM", o->target,
                    folders ? "A pasta (add) ou a pasta/número da linha"
                            : "O arquivo (add) ou o arquivo/número");
    sub->footer("Códigos de saída: 0 sucesso; 2 uso incorreto ou senha de proteção incorreta; 3 ROZORUZA.FDB "
                "em uso por outro processo; 4 item não encontrado ou recusado.");
    return [o, list]() { return Run(list, *o); };
}

TRegisterCommand regFolders(30, [](CLI::App &app) { return AddVerb(app, TLista::Pastas); });
TRegisterCommand regFiles(31, [](CLI::App &app) { return AddVerb(app, TLista::Arquivos); });

} // namespace
} // namespace rz::cli
