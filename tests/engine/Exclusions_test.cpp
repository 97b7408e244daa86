// Exclusion patterns as the archive builder applies them to the paths inside
// a folder of the backup: names at any depth, folders only, whole paths,
// letter case ignored.
#include "engine/Backup.h"
#include "engine/Exclusions.h"
#include "settings/Validation.h"
#include "support/RunFixture.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace rz;

namespace {

TEST(ExclusionRules, MatchNamesAtAnyDepthFoldersOnlyAndWholePaths) {
    // One pattern for each form: a name with a wildcard, a folder, a lock-file prefix, a whole
    // path, an anchored name, a plain name and a name with text on both sides of the star.
    const TExclusionRules rules(
        {"*.tmp", "cache/", "~$*", "Fotos/2019/*", "/raiz.txt", "Thumbs.db", ".~lock.*#"});
    // The paths are plain text relative to the backup folder, and folder says which kind of item
    // is asked about. The same path can differ by it: "cache" is excluded as a folder and kept as
    // a file.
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
    // No patterns exclude nothing, and a blank pattern is dropped, so a list holding only blanks
    // counts as empty.
    EXPECT_FALSE(TExclusionRules(std::vector<std::string>{}).Excludes("x.tmp", false));
    EXPECT_TRUE(TExclusionRules(std::vector<std::string>{"  "}).Empty());
}

TEST(ExclusionPatterns, TheDefaultsAndWhatMayBeStored) {
    const TExclusionRules defaults(DefaultGlobalExclusions());
    // The "sub/" in front shows that the defaults reach below the top folder.
    for (const char *left : {"Thumbs.db", "desktop.ini", "~$orcamento.xlsx", "copia.tmp", ".~lock.a.odt#"})
        EXPECT_TRUE(defaults.Excludes(std::string("sub/") + left, false)) << left;
    for (const char *folder : {".cache", ".Trash-1000", "home/.cache"})
        EXPECT_TRUE(defaults.Excludes(folder, true)) << folder;
    // "cache.txt" is the near miss: close to the excluded ".cache", yet an ordinary file that must
    // be kept.
    for (const char *kept : {"contrato.docx", "LOJA.FDB", "notas/nfe.xml", "cache.txt"})
        EXPECT_FALSE(defaults.Excludes(kept, false)) << kept;
    // The defaults have to pass the same check as patterns typed by a user.
    for (const std::string &p : DefaultGlobalExclusions())
        EXPECT_EQ(ExclusionPatternError(p), "") << p;

    // The messages are compared whole, so a change of wording must be made here too. A pattern
    // that would empty the backup is refused in three spellings.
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
    // 256 characters is one over the limit of 255. Only the start of the message is compared.
    EXPECT_EQ(ExclusionPatternError(std::string(256, 'a')).rfind("O padrão de exclusão tem mais de 255", 0),
              0u);
    // An accented letter is accepted, unlike the Japanese characters refused above, and so is a
    // "/" inside the pattern.
    EXPECT_EQ(ExclusionPatternError("Relatórios/*.bak"), "");

    // Semicolons and line breaks both separate, spaces around a pattern are trimmed and empty
    // pieces vanish: the eight-odd fragments of this text leave three patterns.
    EXPECT_EQ(SplitExclusionList(" *.tmp ; cache/\n~$*\r\n\n;"),
              (std::vector<std::string>{"*.tmp", "cache/", "~$*"}));
    EXPECT_EQ(JoinExclusionList({"*.tmp", "cache/"}), "*.tmp;cache/");
    // The first refused pattern decides the message: "*" is reported and "a;b" after it is not.
    EXPECT_EQ(ExclusionListError({"*.tmp", "*", "a;b"}),
              "O padrão de exclusão \"*\" excluiria todo o conteúdo das pastas do backup.");
}

// Real runs of a folder with the global patterns and its own: what the
// archive holds, its .inf, the messages (a count per folder, a detail line
// per item), and the next run reusing the stored files only.
class ExcludedContentRunTest : public test::RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
        ReleaseProgramIni();
        // Of these ten files three are to be stored. Each holds its own name as content, so no two
        // are alike.
        for (const char *file :
             {"contrato.docx", "~$contrato.docx", "Thumbs.db", "sub/nota.tmp", "sub/planilha.xlsx",
              "cache/x.bin", "cache/y.bin", ".cache/z", "rascunhos/r1.txt", "rascunhos/sub/r2.txt"})
            test::WriteFile(docs + file, std::string("conteúdo de ") + file + "\n");
    }
    // Clears the clock that Run installed, which would otherwise stay in force for later tests of
    // the same process. The base fixture is torn down last.
    void TearDown() override {
        SetClockForTesting(nullptr);
        ReleaseProgramIni();
        ::unsetenv("XDG_CACHE_HOME");
        RunFixture::TearDown();
    }
    void Run(TBackup &backup, bool debug, TLocalTime at) {
        // The time is captured by value because the clock function outlives this call.
        SetClockForTesting([at] { return FromLocal(at); });
        PrepareRun(backup);
        backup.Config.Debug = debug;
        backup.ListaPastas = {docs};
        backup.ExclusoesGlobais = DefaultGlobalExclusions();
        backup.ExclusoesPastas[docs] = {"cache/", "rascunhos/*.txt"};
        view.lines.clear();
        backup.Executar();
        ASSERT_EQ(backup.Erros, 0) << view.Text();
    }
    // Entries ending in "/" are folders and are left out, so the set holds files only and their
    // order in the archive plays no part.
    std::set<std::string> Entries(const std::string &zip) const {
        std::string out;
        EXPECT_EQ(test::RunShell("unzip -Z1 '" + zip + "'", &out), 0) << out;
        std::set<std::string> names;
        for (const std::string &line : SplitText(out, "\n"))
            if (!line.empty() && line.back() != '/') names.insert(line);
        return names;
    }
    // Entry names are the absolute path without its leading slash: with docs "/t/docs/", "a.txt"
    // becomes "t/docs/a.txt".
    std::string InDocs(const std::string &name) const { return docs.substr(1) + name; } // entry names
    // The trailing slash matters: names are appended to it directly here and in the expected
    // messages.
    const std::string docs = dir / "docs/";
};

TEST_F(ExcludedContentRunTest, WhatThePatternsLeaveOutIsNeitherStoredNorListedNorReused) {
    TBackup first;
    Run(first, true, {2026, 12, 15, 8, 0, 0});
    const std::string zip = localFolder + "/" + ExtractFileName(first.ArquivoBackup);
    const std::set<std::string> stored = {InDocs("contrato.docx"), InDocs("sub/planilha.xlsx"),
                                          InDocs("rascunhos/sub/r2.txt")};
    EXPECT_EQ(Entries(zip), stored);
    EXPECT_EQ(first.TotalArquivos, 3);

    // The .inf lists what was stored and nothing else.
    const std::string inf = Win1252ToUtf8(test::ReadFile(ChangeFileExt(zip, ".inf")));
    std::set<std::string> listed;
    // An entry reads like "1=t/docs/a.txt|20": the name lies between the first "=" and the last
    // "|". The count line and lines without both marks are skipped.
    for (const std::string &line : SplitText(inf, "\r\n")) {
        const std::size_t eq = line.find('='), bar = line.rfind('|');
        if (line.rfind("count=", 0) == 0 || eq == std::string::npos || bar == std::string::npos) continue;
        listed.insert(line.substr(eq + 1, bar - eq - 1));
    }
    EXPECT_EQ(listed, stored) << inf;
    EXPECT_NE(inf.find("count=3"), std::string::npos) << inf;

    // The files are ~$contrato.docx, Thumbs.db, sub/nota.tmp and rascunhos/r1.txt; the folders are
    // cache and .cache. An excluded folder counts once, and the three files inside the two are not
    // counted.
    const std::string count = "  Excluídos pelos filtros em " + docs + ": 4 arquivos e 2 pastas";
    EXPECT_TRUE(view.Contains(count)) << view.Text();
    const std::string Detail = "Excluído: ";
    std::vector<std::string> details;
    for (const auto &l : view.lines)
        if (l.text.rfind(Detail, 0) == 0) details.push_back(l.text.substr(Detail.size()));
    // The order is part of the check: items directly in docs come first, in byte order (".", "T",
    // "c", "~"), then those of the subfolders. Folders are told by their final "/".
    EXPECT_EQ(details, (std::vector<std::string>{docs + ".cache/", docs + "Thumbs.db", docs + "cache/",
                                                 docs + "~$contrato.docx", docs + "rascunhos/r1.txt",
                                                 docs + "sub/nota.tmp"}));
    // The log is stored in Windows-1252, so it is converted before the accented texts are
    // compared.
    const std::string messages = Win1252ToUtf8(test::ReadFile(programFolder + "/_backupMessages.log"));
    EXPECT_NE(messages.find(count + "\r\n"), std::string::npos);
    EXPECT_NE(messages.find("Excluído: " + docs + "sub/nota.tmp\r\n"), std::string::npos);

    // A second run, a new temporary file besides: the three stored files are
    // reused, the excluded ones are not counted, and without the detail
    // messages only the count is told.
    test::WriteFile(docs + "sub/outra.tmp", "rascunho");
    TBackup second;
    // One hour later and without Debug. The added sub/outra.tmp raises the excluded files from 4
    // to 5, while the folders stay at 2.
    Run(second, false, {2026, 12, 15, 9, 0, 0});
    EXPECT_EQ(Entries(localFolder + "/" + ExtractFileName(second.ArquivoBackup)), stored);
    EXPECT_EQ(second.ArquivosReaproveitados, 3) << view.Text();
    // Reused bytes are measured by the size of the source files, not by their compressed size in
    // the archive.
    std::int64_t bytes = 0;
    for (const char *file : {"contrato.docx", "sub/planilha.xlsx", "rascunhos/sub/r2.txt"})
        bytes += FileSize64(docs + file);
    EXPECT_EQ(second.BytesReaproveitados, bytes);
    EXPECT_TRUE(view.Contains("  Excluídos pelos filtros em " + docs + ": 5 arquivos e 2 pastas"))
        << view.Text();
    EXPECT_FALSE(std::any_of(view.lines.begin(), view.lines.end(),
                             [](const auto &l) { return l.text.rfind("Excluído: ", 0) == 0; }));
}

} // namespace
