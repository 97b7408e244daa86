/*
 * Covers two steps that tell the user about configured content gone from the disk.
 * LocalContentPaths filters the folder, file and database rows into the three path lists of a
 * TContentPaths, and MissingContentText turns such a struct into one line of text, empty when
 * there is nothing to report. The first test feeds rows to the former and needs no real files. The
 * others fill the struct by hand over a temporary folder, so a failure points at one of the two
 * functions.
 */
#include "app/MissingContent.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace rz;

namespace {

TItemRow Item(const std::string &name, bool active = true) {
    return {0, name, active, {}};
}

TBancoRow Database(const std::string &server, const std::string &file, bool active = true) {
    TBancoRow row;
    row.Servidor = server;
    row.Banco = file;
    row.Ativo = active;
    return row;
}

} // namespace

TEST(MissingContent, OnlyActiveRowsAndDatabasesOfThisComputerGivenAsPathsAreLookedAt) {
    const TContentPaths paths =
        LocalContentPaths({Item("/srv/fiscal/"), Item("/srv/velha/", false), Item("  ")},
                          {Item("/srv/contrato.pdf"), Item("/srv/antigo.pdf", false)},
                          {Database("", "/db/vazio.fdb"), Database("localhost", "/db/local.fdb"),
                           Database("127.0.0.1", "/db/ip.fdb"), Database("::1", "/db/ip6.fdb"),
                           Database("CAIXA01", "/db/nome.fdb"), Database("caixa01", "/db/nome-minusculo.fdb"),
                           Database("servidor", "/db/outro.fdb"), Database("localhost", "LOJA"),
                           Database("localhost", "/db/inativo.fdb", false)},
                          "CAIXA01");
    EXPECT_EQ(paths.Folders, (std::vector<std::string>{"/srv/fiscal/"}));
    EXPECT_EQ(paths.Files, (std::vector<std::string>{"/srv/contrato.pdf"}));
    EXPECT_EQ(paths.DatabaseFiles,
              (std::vector<std::string>{"/db/vazio.fdb", "/db/local.fdb", "/db/ip.fdb", "/db/ip6.fdb",
                                        "/db/nome.fdb", "/db/nome-minusculo.fdb"}));
}

TEST(MissingContent, NamesTheFirstMissingEntryAndCountsTheOthers) {
    test::TTestDir dir;
    const std::string folder = dir / "Fiscal/";
    const std::string file = dir / "contrato.pdf";
    const std::string database = dir / "LOJA.FDB";
    test::WriteFile(folder + "nota.xml", "<nota/>");
    test::WriteFile(file, "pdf");
    test::WriteFile(database, "fdb");
    struct Case {
        const char *name;
        TContentPaths paths;
        std::string text;
    } cases[] = {
        {"all there", {{folder}, {file}, {database}}, ""},
        {"nothing configured", {}, ""},
        {"a folder moved away",
         {{dir / "Movida/", folder}, {file}, {database}},
         "Pasta não encontrada: " + (dir / "Movida/")},
        {"a file in place of a folder", {{file}, {}, {}}, "Pasta não encontrada: " + file},
        {"a folder in place of a file", {{}, {folder}, {}}, "Arquivo não encontrado: " + folder},
        {"below a file", {{}, {file + "/x"}, {}}, "Arquivo não encontrado: " + file + "/x"},
        {"a database file",
         {{folder}, {file}, {dir / "OUTRA.FDB"}},
         "Banco de dados não encontrado: " + (dir / "OUTRA.FDB")},
        {"three missing, folders first",
         {{folder, dir / "A/"}, {dir / "b.txt"}, {dir / "C.FDB"}},
         "Pasta não encontrada: " + (dir / "A/") + " (e mais 2)"},
        {"files before databases",
         {{}, {dir / "b.txt"}, {dir / "C.FDB"}},
         "Arquivo não encontrado: " + (dir / "b.txt") + " (e mais 1)"},
    };
    // With A/, b.txt and C.FDB missing, the text names A/ and adds "(e mais 2)"; the folder that
    // exists does not count.
    for (const Case &c : cases)
        EXPECT_EQ(MissingContentText(c.paths), c.text) << c.name;
}

TEST(MissingContent, AnEntryThatCannotBeLookedAtIsNotCalledMissing) {
    // Permission bits do not hold root back, so the closed folder would stay open to it.
    if (::geteuid() == 0) GTEST_SKIP() << "root looks into every folder";
    test::TTestDir dir;
    const std::string closed = dir / "fechada";
    test::WriteFile(closed + "/dentro/nota.xml", "<nota/>");
    // Lookups below the folder now fail for lack of permission, which differs from the path not
    // being there.
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    const std::string text = MissingContentText({{closed + "/dentro/"}, {closed + "/dentro/nota.xml"}, {}});
    // The rights come back before the comparison, so the folder can be deleted even if that fails.
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
    EXPECT_EQ(text, "");
}
