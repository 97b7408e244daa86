/*
 * Searches a small folder tree and checks which paths come back. A test sets start folders, masks
 * and flags on a TKVFindFile, calls Procurar and reads Resultado. A second Procurar on the same
 * object keeps the settings but replaces the earlier results. Lists are mostly compared sorted, so
 * the order in which a folder is read does not matter; only the rule that a folder precedes its
 * contents is checked by position.
 */
#include "engine/KVFindFile.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace rz;
using test::TTestDir;

namespace {

class KVFindFileTest : public ::testing::Test {
protected:
    // The names are chosen for their edge cases: a hidden file, a hidden folder, a folder whose
    // name matches *.zip, and Tmp2, which begins with the name of its neighbour Tmp. B lies
    // outside A. A further visible entry under A would change the count of 10 expected below.
    void SetUp() override {
        test::WriteFile(dir / "A/bak1.zip", "z");
        test::WriteFile(dir / "A/nota.xml", "x");
        test::WriteFile(dir / "A/.oculto.zip", "h");
        test::WriteFile(dir / "A/.pasta/dentro.zip", "h");
        test::WriteFile(dir / "A/sub.zip/c.zip", "c");
        test::WriteFile(dir / "A/Tmp/t.zip", "t");
        test::WriteFile(dir / "A/Tmp2/t2.zip", "t");
        test::WriteFile(dir / "A/Tmp/deep/d.zip", "d");
        test::WriteFile(dir / "B/b.zip", "b");
    }

    // Works on a copy, so the order in Resultado stays as the search left it. Sorting keeps
    // duplicates, which the test with two masks depends on.
    std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string A(const std::string &rel) { return dir / ("A/" + rel); }

    TTestDir dir;
};

} // namespace

TEST_F(KVFindFileTest, TwoMasksMatchingOneFileListItTwice) {
    TKVFindFile find;
    find.Path = dir / "A";
    find.Subdir = false;
    // Masks are separated by semicolons and each match adds an entry: bak1.zip fits both "*.zip"
    // and "bak*.zip", so a caller that counts results counts it twice.
    find.Mascara = "*.zip;bak*.zip";
    find.Procurar();
    EXPECT_EQ(Sorted(find.Resultado), (std::vector<std::string>{A("bak1.zip"), A("bak1.zip")}));
}

TEST_F(KVFindFileTest, BlankPiecesOfThePathAreSkipped) {
    TKVFindFile find;
    // The doubled semicolon leaves an empty piece between the two folders. Subdir is not set, so
    // finding Tmp/deep/d.zip also shows that a search descends by default.
    find.Path = dir / "A/Tmp" + ";;" + dir / "B";
    find.Mascara = "*.zip";
    find.Procurar();
    EXPECT_EQ(Sorted(find.Resultado), Sorted({A("Tmp/t.zip"), A("Tmp/deep/d.zip"), dir / "B/b.zip"}));
}

TEST_F(KVFindFileTest, FoldersAreDescendedButListedOnlyWithIncDir) {
    TKVFindFile find;
    find.Path = dir / "A";
    find.Mascara = "*.zip";
    find.PathExc = A("Tmp");
    find.Procurar();
    // sub.zip is a folder: not listed, but its file is. Tmp and Tmp2 are
    // excluded by prefix, Tmp/deep because its path begins the same way.
    EXPECT_EQ(Sorted(find.Resultado), Sorted({A("bak1.zip"), A("sub.zip/c.zip")}));

    // IncDir adds only folders that fit the mask, here sub.zip. PathExc is still in force, so Tmp
    // stays out.
    find.IncDir = true;
    find.Procurar();
    EXPECT_EQ(Sorted(find.Resultado), Sorted({A("bak1.zip"), A("sub.zip"), A("sub.zip/c.zip")}));
}

TEST_F(KVFindFileTest, HiddenEntriesNeedIncOcultosAndHiddenFoldersAreNeverEntered) {
    TKVFindFile find;
    find.Path = dir / "A";
    find.Mascara = "*.zip";
    find.Subdir = false;
    find.Procurar();
    EXPECT_EQ(find.Resultado, std::vector<std::string>{A("bak1.zip")});
    // IncOcultos lets the hidden file through, but .pasta stays closed even with Subdir on.
    find.IncOcultos = true;
    find.Subdir = true;
    find.Procurar();
    auto r = find.Resultado;
    EXPECT_NE(std::find(r.begin(), r.end(), A(".oculto.zip")), r.end());
    EXPECT_EQ(std::find(r.begin(), r.end(), A(".pasta/dentro.zip")), r.end());
}

TEST_F(KVFindFileTest, AllWithIncDirListsEachFolderBeforeItsContents) {
    TKVFindFile find;
    find.Path = dir / "A";
    find.IncDir = true;
    find.Procurar();
    // For a path that was not found this gives the size of the list, so the ASSERT below first
    // makes sure that Tmp is there. No mask is set, which lets everything visible through.
    auto pos = [&](const std::string &p) {
        return std::find(find.Resultado.begin(), find.Resultado.end(), p) - find.Resultado.begin();
    };
    ASSERT_LT(pos(A("Tmp")), static_cast<long>(find.Resultado.size()));
    EXPECT_LT(pos(A("Tmp")), pos(A("Tmp/t.zip")));
    EXPECT_LT(pos(A("Tmp/deep")), pos(A("Tmp/deep/d.zip")));
    EXPECT_LT(pos(A("Tmp")), pos(A("Tmp/deep")));
    EXPECT_EQ(find.Resultado.size(), 10u); // 6 visible files + 4 visible folders
}

TEST_F(KVFindFileTest, OnFindCanStopTheSearchAtTheFirstEntry) {
    TKVFindFile find;
    find.Path = dir / "A";
    int calls = 0;
    find.OnFind = [&](TKVFindFile &, const std::string &, bool &cancelar) {
        ++calls;
        // The entry that triggers the callback stays in Resultado; the flag only keeps the search
        // from going further.
        cancelar = true;
    };
    find.Procurar();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(find.Resultado.size(), 1u);
}

TEST_F(KVFindFileTest, SpecialFilesAndLinkLoopsAreHandledSafely) {
    ASSERT_EQ(::mkfifo(A("fila.zip").c_str(), 0600), 0);
    // The link leads to the folder that holds A, so following it would give A/laco/A/laco and so
    // on without end.
    ASSERT_EQ(::symlink(dir.Path().c_str(), A("laco").c_str()), 0); // a loop back to the top
    TKVFindFile find;
    find.Path = dir / "A";
    find.Mascara = "*.zip";
    find.Procurar();
    auto r = find.Resultado;
    EXPECT_EQ(std::find(r.begin(), r.end(), A("fila.zip")), r.end()) << "a FIFO is a system entry";
    for (const auto &p : r)
        EXPECT_EQ(p.find("/laco/"), std::string::npos) << p;
    // The FIFO fits the mask, so this flag alone decides whether it is listed.
    find.IncSistema = true;
    find.Procurar();
    r = find.Resultado;
    EXPECT_NE(std::find(r.begin(), r.end(), A("fila.zip")), r.end());
}

TEST(KVFindFile, AMissingStartFolderGivesNothing) {
    TKVFindFile find;
    find.Path = "/nonexistent/rozoruza";
    // A start folder that cannot be found is no error for the caller: nothing is thrown and the
    // list is empty.
    find.Procurar();
    EXPECT_TRUE(find.Resultado.empty());
}
