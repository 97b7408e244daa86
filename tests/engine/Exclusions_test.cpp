// Exclusion patterns as the archive builder applies them to the paths inside
// a folder of the backup: names at any depth, folders only, whole paths,
// letter case ignored.
#include "engine/Exclusions.h"
#include "settings/Validation.h"

#include <gtest/gtest.h>

using namespace rz;

namespace {

TEST(ExclusionRules, MatchNamesAtAnyDepthFoldersOnlyAndWholePaths) {
    const TExclusionRules rules(
        {"*.tmp", "cache/", "~$*", "Fotos/2019/*", "/raiz.txt", "Thumbs.db", ".~lock.*#"});
    const struct {
        const char *path;
        bool folder;
        bool excluded;
    } cases[] = {
        // A name pattern: the file's name, in any subfolder, any letter case.
        {"nota.tmp", false, true},
        {"a/b/c/nota.tmp", false, true},
        {"a/b/NOTA.TMP", false, true},
        {"nota.tmp.txt", false, false},
        {"tmp", false, false},
        {"sub.tmp", true, true}, // a folder whose name matches goes too
        // A folder pattern: folders only, at any depth.
        {"cache", true, true},
        {"projeto/Cache", true, true},
        {"cache", false, false},
        {"cache/x.txt", false, false}, // never asked: the folder is not entered
        {"caches", true, false},
        // Office lock files.
        {"~$contrato.docx", false, true},
        {"docs/~$planilha.xlsx", false, true},
        {"contrato~$.docx", false, false},
        {".~lock.contrato.odt#", false, true},
        {"sub/.~lock.x.ods#", false, true},
        {"thumbs.db", false, true},
        // A pattern with "/" inside: the whole path from the folder; "*" stops at "/".
        {"Fotos/2019/praia.jpg", false, true},
        {"fotos/2019/praia.jpg", false, true},
        {"Fotos/2019/julho/praia.jpg", false, false},
        {"Fotos/2019/julho", true, true},
        {"Velhas/Fotos/2019/praia.jpg", false, false},
        // A leading "/" anchors a name at the folder itself.
        {"raiz.txt", false, true},
        {"sub/raiz.txt", false, false},
        {"contrato.docx", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules.Excludes(c.path, c.folder), c.excluded) << c.path << (c.folder ? " (pasta)" : "");
    EXPECT_FALSE(TExclusionRules(std::vector<std::string>{}).Excludes("x.tmp", false));
    EXPECT_TRUE(TExclusionRules(std::vector<std::string>{"  "}).Empty());
}

TEST(ExclusionPatterns, TheDefaultsAndWhatMayBeStored) {
    const TExclusionRules defaults(DefaultGlobalExclusions());
    for (const char *left : {"Thumbs.db", "desktop.ini", "~$orcamento.xlsx", "copia.tmp", ".~lock.a.odt#"})
        EXPECT_TRUE(defaults.Excludes(std::string("sub/") + left, false)) << left;
    for (const char *folder : {".cache", ".Trash-1000", "home/.cache"})
        EXPECT_TRUE(defaults.Excludes(folder, true)) << folder;
    for (const char *kept : {"contrato.docx", "LOJA.FDB", "notas/nfe.xml", "cache.txt"})
        EXPECT_FALSE(defaults.Excludes(kept, false)) << kept;
    for (const std::string &p : DefaultGlobalExclusions())
        EXPECT_EQ(ExclusionPatternError(p), "") << p;

    const struct {
        const char *pattern, *error;
    } refused[] = {
        {"", "O padrão de exclusão está vazio."},
        {"   ", "O padrão de exclusão está vazio."},
        {"*", "O padrão de exclusão \"*\" excluiria todo o conteúdo das pastas do backup."},
        {"*/", "O padrão de exclusão \"*/\" excluiria todo o conteúdo das pastas do backup."},
        {"/", "O padrão de exclusão \"/\" excluiria todo o conteúdo das pastas do backup."},
        {"a;b", "O padrão de exclusão \"a;b\" não pode ter \";\" (o separador das listas)."},
        {"a\tb", "O padrão de exclusão tem caracteres de controle, como quebras de linha e tabulações."},
        {"日本.tmp",
         "O padrão de exclusão \"日本.tmp\" tem caracteres que as configurações do sistema não aceitam."},
    };
    for (const auto &r : refused)
        EXPECT_EQ(ExclusionPatternError(r.pattern), r.error) << r.pattern;
    EXPECT_EQ(ExclusionPatternError(std::string(256, 'a')).rfind("O padrão de exclusão tem mais de 255", 0),
              0u);
    EXPECT_EQ(ExclusionPatternError("Relatórios/*.bak"), "");

    EXPECT_EQ(SplitExclusionList(" *.tmp ; cache/\n~$*\r\n\n;"),
              (std::vector<std::string>{"*.tmp", "cache/", "~$*"}));
    EXPECT_EQ(JoinExclusionList({"*.tmp", "cache/"}), "*.tmp;cache/");
    EXPECT_EQ(ExclusionListError({"*.tmp", "*", "a;b"}),
              "O padrão de exclusão \"*\" excluiria todo o conteúdo das pastas do backup.");
}

} // namespace
