// rozoruza-cli list ARCHIVE [PATTERN]: what a backup holds, by the paths the
// office knows (not the archive's internal names), with sizes and dates;
// folders, single files and database dumps apart.
#include "ArchiveArgument.h"
#include "Command.h"

#include "app/ArchiveContents.h"
#include "toolkit/Text.h"

#include <iomanip>
#include <iostream>

namespace rz::cli {
namespace {

// Replaces control bytes with '?', so that a line break or escape sequence in a stored path can't
// disturb the listing: "a\nb" becomes "a?b". Bytes from 0x80 up stay, which keeps UTF-8 names
// whole; without the cast they would be negative where char is signed, and be replaced as well.
std::string Shown(const std::string &text) {
    std::string shown = text;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

int Run(const std::string &argument, const std::string &pattern) {
    CancelOnInterrupt();
    TArchiveArgument archive;
    int code = ExitOk;
    // On failure the exit code is the one ResolveArchiveArgument left in code.
    if (!ResolveArchiveArgument(argument, archive, code)) return code;
    const TArchiveContents contents = ReadArchiveContents(archive.path);
    if (!contents.error.empty()) {
        std::cout << contents.error << std::endl;
        return ExitRunErrors;
    }
    std::int64_t files = 0, bytes = 0;
    bool any = false;
    const TArchiveEntryKind kinds[] = {TArchiveEntryKind::FolderContent, TArchiveEntryKind::SingleFile,
                                       TArchiveEntryKind::Database};
    // One pass over all entries per kind groups them without sorting; a kind with no match gets no
    // title.
    for (TArchiveEntryKind kind : kinds) {
        bool titled = false;
        for (const TArchiveEntry &e : contents.entries) {
            if (e.kind != kind || !EntrySelectedBy(e, pattern)) continue;
            if (!titled) {
                // Here any still speaks of earlier groups, so the blank line comes between groups
                // and not before the first.
                std::cout << (any ? "\n" : "") << EntryKindTitle(kind) << "\n";
                titled = any = true;
            }
            std::cout << "  " << DateTimeText(e.modified) << "  " << std::right << std::setw(10)
                      << (e.folder ? std::string("pasta") : SizeText(e.size)) << "  " << Shown(e.path)
                      << (e.folder ? "/" : "") << "\n";
            // Folders are listed but not counted: a folder and files of 100 and 50 bytes total 2
            // files and 150 bytes.
            if (!e.folder) ++files, bytes += e.size;
        }
    }
    if (!any) {
        std::cout << (pattern.empty() ? std::string("O backup está vazio.")
                                      : "Nenhuma entrada do backup corresponde a " + pattern)
                  << std::endl;
        // An empty backup is a success when no pattern was given; a pattern that matches nothing
        // is not.
        return pattern.empty() ? ExitOk : ExitRunErrors;
    }
    std::cout << "\nArquivos: " << FormatInt(files) << " (" << SizeText(bytes) << ")" << std::endl;
    return ExitOk;
}

TRegisterCommand reg(69, [](CLI::App &app) {
    auto *sub = app.add_subcommand("list", "Lista o conteúdo de um backup, pelos caminhos de origem");
    // The parser fills these strings after this function has returned, so the callback shares
    // their ownership to keep them alive.
    auto archive = std::make_shared<std::string>();
    auto pattern = std::make_shared<std::string>();
    sub->add_option("ARQUIVO", *archive,
                    "O arquivo de backup (.zip), ou o nome de um backup da lista de \"archives\"")
        ->required();
    sub->add_option(
        "PADRAO", *pattern,
        "Só as entradas cujo caminho de origem ou nome no backup corresponde ao padrão (* e ?), ou "
        "que estão na pasta indicada");
    sub->footer("Códigos de saída: 0 conteúdo mostrado; 1 backup ilegível ou nenhuma entrada corresponde ao "
                "padrão; 2 uso incorreto; 4 o backup não foi encontrado ou não pôde ser baixado.");
    return [archive, pattern]() { return Run(*archive, *pattern); };
});

} // namespace
} // namespace rz::cli
