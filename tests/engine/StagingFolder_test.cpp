// The staging root of a run is the program's own: a folder that would take the
// user's data with it is refused before anything is deleted, and the run does
// not start; the program's own root is created, claimed or emptied.
#include "engine/Backup.h"
#include "engine/StagingFolder.h"
#include "support/RunFixture.h"
#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace rz;
using test::RunFixture;

namespace {

// The test joins this start, the staging root, the case's reason and " Nada foi apagado." into one
// line and compares it whole, so a change of wording in the program has to be made here too.
const std::string RefusalStart =
    "A pasta temporária do backup (StagingFolder, em rozoruza.conf) não pode ser usada: ";

// Every entry below a folder with its kind and content, links not followed.
std::map<std::string, std::string> Snapshot(const std::string &folder) {
    // Keyed by path and kept sorted, so two snapshots compare equal whatever order the folder was
    // read in. An entry added, removed, changed in content or turned into another kind makes them
    // differ; modes and times are not recorded.
    std::map<std::string, std::string> entries;
    // The iterator does not descend into linked folders. The link test has to come first, because
    // is_directory() looks through a link and would record a link to a folder as "folder".
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        if (it->is_symlink())
            entries[path] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[path] = "folder";
        else
            entries[path] = "file: " + test::ReadFile(path);
    }
    return entries;
}

// With the marker in place a folder looks like the program's own, so a refusal in the cases that
// plant it comes from where the folder is and not from unknown content in it.
void PlantMarker(const std::string &folder) {
    test::WriteFile(folder + "/" + StagingMarkerName, "marca posta por outra execução");
}

// Steers a run through the environment: the staging root by its setting's variable, the home
// folder by HOME. Both belong to the whole process, so HOME is put back after the test or the
// tests that follow would see the changed one.
class StagingFolderTest : public RunFixture {
protected:
    void TearDown() override {
        if (m_homeSaved) {
            // An empty saved value stands for a HOME that was not set, as UseHome stores "" in
            // that case; the variable is then removed instead of being set to nothing.
            if (m_home.empty())
                ::unsetenv("HOME");
            else
                ::setenv("HOME", m_home.c_str(), 1);
        }
        RunFixture::TearDown();
    }
    void UseStaging(const std::string &path) {
        ::setenv("ROZORUZA_STAGINGFOLDER", path.c_str(), 1);
        // The variable reaches the program through the settings, so they have to be read again
        // after it changes; without this the run would go on with the values loaded before.
        ReloadSettings();
    }
    void UseHome(const std::string &path) {
        // The value is saved on the first call only. A second call in the same test would
        // otherwise save the first call's folder as the original, and TearDown would restore that.
        if (!m_homeSaved) {
            const char *home = std::getenv("HOME");
            m_home = home ? home : "";
            m_homeSaved = true;
        }
        ::setenv("HOME", path.c_str(), 1);
    }

private:
    std::string m_home;
    // Told apart from m_home because an empty m_home is also a valid saved value.
    bool m_homeSaved = false;
};

} // namespace

// Each case is a whole run on a folder tree of its own. Three things must agree: the exact error,
// the stages reported, and a snapshot of the tree taken before and after.
TEST_F(StagingFolderTest, AFolderThatWouldTakeTheUsersDataIsRefusedAndNothingIsDeleted) {
    // The run is already prepared with a default destination and folder list when setUp is called,
    // so a case changes just the part it is about.
    struct Case {
        const char *name;
        // Lays out the case below base; returns the staging root.
        std::function<std::string(const std::string &base, TBackup &backup)> setUp;
        std::string reason; // follows the staging root in the message; {base} stands for base
    };
    const Case cases[] = {
        {"a folder of the user's, not empty and without the marker",
         [](const std::string &base, TBackup &) {
             // No marker is planted here, so the content is what gets the folder refused. The old
             // archive among it shows that a file named like a backup does not make the folder the
             // program's.
             test::WriteFile(base + "/dados/planilha.xlsx", "vendas");
             test::WriteFile(base + "/dados/antigos/bak 2024-01-01 00;00;00 X (PC).zip", "backup antigo");
             return base + "/dados";
         },
         " já contém arquivos que não foram criados pelo programa"},
        {"a file, not a folder",
         [](const std::string &base, TBackup &) {
             // The staging root returned is the file itself; the snapshot then proves that it was
             // not replaced by a folder.
             test::WriteFile(base + "/contrato.pdf", "contrato");
             return base + "/contrato.pdf";
         },
         " não é uma pasta"},
        {"the local destination itself",
         [](const std::string &base, TBackup &backup) {
             // The destination and the staging root are the same path. The marker is there as
             // well, and it must not be enough: emptying the root would delete the older archives.
             backup.Config.LocalPasta = base + "/copias";
             PlantMarker(base + "/copias");
             test::WriteFile(base + "/copias/bak 2024-01-01 00;00;00 X (PC).zip", "backup antigo");
             return base + "/copias";
         },
         " é a pasta de destino local"},
        {"a folder that holds the local destination",
         [](const std::string &base, TBackup &backup) {
             // The destination lies one level below the staging root, so emptying the root would
             // take the older archives with it.
             backup.Config.LocalPasta = base + "/cache/copias";
             PlantMarker(base + "/cache");
             test::WriteFile(base + "/cache/copias/bak 2024-01-01 00;00;00 X (PC).zip", "backup antigo");
             return base + "/cache";
         },
         " contém a pasta de destino local {base}/cache/copias"},
        {"a folder inside a folder being backed up",
         [](const std::string &base, TBackup &backup) {
             // The staging root lies below a folder of the backup, so its content is part of what
             // the user asked to keep.
             backup.ListaPastas = {base + "/docs"};
             PlantMarker(base + "/docs/cache");
             test::WriteFile(base + "/docs/cache/rascunho.txt", "rascunho");
             return base + "/docs/cache";
         },
         " fica dentro da pasta incluída no backup {base}/docs"},
        {"a folder being backed up",
         [](const std::string &base, TBackup &backup) {
             backup.ListaPastas = {base + "/docs"};
             PlantMarker(base + "/docs");
             return base + "/docs";
         },
         " é uma pasta incluída no backup"},
        {"a folder that holds a folder being backed up",
         [](const std::string &base, TBackup &backup) {
             // Nothing creates tudo/docs, only the marker in tudo. The refusal is therefore
             // expected from the configured path alone, even when the folder on the list is not
             // there.
             backup.ListaPastas = {base + "/tudo/docs"};
             PlantMarker(base + "/tudo");
             return base + "/tudo";
         },
         " contém a pasta incluída no backup {base}/tudo/docs"},
        {"a folder that holds a single file being backed up",
         [](const std::string &base, TBackup &backup) {
             // The folder list keeps its default, base/docs, which has nothing to do with cache;
             // the single file is what makes the root unusable.
             backup.ListaArquivos = {base + "/cache/nota.xml"};
             PlantMarker(base + "/cache");
             test::WriteFile(base + "/cache/nota.xml", "<nota/>");
             return base + "/cache";
         },
         " contém o arquivo incluído no backup {base}/cache/nota.xml"},
        {"a backed-up folder reached through a link",
         [](const std::string &base, TBackup &backup) {
             // The configured root atalho/cache shares no path prefix with docs, yet it is
             // docs/cache once the link is resolved. The message shows the root as configured and
             // the backed-up folder as listed.
             backup.ListaPastas = {base + "/docs"};
             PlantMarker(base + "/docs/cache");
             fs::create_symlink(base + "/docs", base + "/atalho");
             return base + "/atalho/cache";
         },
         " fica dentro da pasta incluída no backup {base}/docs"},
        {"the home folder",
         [this](const std::string &base, TBackup &) {
             // HOME has to change before the run starts. It stays changed until TearDown, which
             // does no harm to the other cases as this is the last one.
             UseHome(base + "/casa");
             PlantMarker(base + "/casa");
             test::WriteFile(base + "/casa/.profile", "export LANG=pt_BR.UTF-8");
             return base + "/casa";
         },
         " é a pasta pessoal do usuário"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The error lines are compared as a full list, so lines left by the case before would make
        // this one fail.
        view.Clear();
        const std::string base = dir / ("caso" + std::to_string(index));
        test::WriteFile(base + "/docs/a.txt", "a"); // there is always something to back up
        TBackup backup;
        PrepareRun(backup);
        // These defaults come after PrepareRun and before setUp: a case that needs another
        // destination or list replaces them, and the others keep a valid run whose one problem is
        // the staging root.
        backup.Config.LocalPasta = base + "/destino";
        backup.ListaPastas = {base + "/docs"};
        const std::string staging = c.setUp(base, backup);
        UseStaging(staging);
        // Taken after the case is laid out and right before the run, so it holds the marker and
        // the old archives too.
        const auto before = Snapshot(base);
        std::vector<int> etapas;
        // Keeps the order of the stages and drops repeats in a row: reports of 0, 0, 5, 6, 6
        // become {0, 5, 6}.
        backup.OnProgress = [&](TBackup &b) {
            if (etapas.empty() || etapas.back() != b.Etapa) etapas.push_back(b.Etapa);
        };

        backup.Executar();

        // For the fourth case base ends in caso3 and the line reads: start, base/cache, " contém a
        // pasta de destino local ", base/cache/copias, ". Nada foi apagado."
        const std::string expected =
            RefusalStart + staging + ReplaceAll(c.reason, "{base}", base) + ". Nada foi apagado.";
        EXPECT_EQ(ErrorLines(), (std::vector<std::string>{expected, "Erros encontrados: 1"}));
        EXPECT_EQ(backup.Erros, 1);
        // Stages 1 to 4 are missing: the run goes from its start straight to its closing stages.
        EXPECT_EQ(etapas, (std::vector<int>{0, 5, 6})) << "the run does not start";
        EXPECT_EQ(Snapshot(base), before) << "every byte stays in place";
        // The default destination was never created by the test, so finding it here would mean
        // that the run had begun to prepare it before the refusal.
        EXPECT_FALSE(fs::exists(base + "/destino"));
        ++index;
    }
}

// The counterpart of the refusals: three states in which the root may be used. The run is looked
// at from inside, through OnProgress, because the root and its marker are gone by the time
// Executar returns.
TEST_F(StagingFolderTest, TheProgramsOwnRootIsCreatedClaimedOrEmptiedAndGoesAtTheEnd) {
    struct Case {
        const char *name;
        std::function<void(const std::string &staging)> setUp;
    };
    const Case cases[] = {
        {"missing: created with its parents", [](const std::string &) {}},
        {"an empty folder: claimed", [](const std::string &staging) { fs::create_directories(staging); }},
        {"left by a run that was killed: emptied",
         [](const std::string &staging) {
             // The marker is what allows the rest to be deleted. The leftovers cover a nested
             // folder, a half-written archive and a hidden file, so emptying has to handle all
             // three.
             PlantMarker(staging);
             test::WriteFile(staging + "/Files/home_ana/nota.xml", "cópia de outra execução");
             test::WriteFile(staging + "/bak 2024-01-01 00;00;00 X (PC).zip.a1B2c3", "arquivo pela metade");
             test::WriteFile(staging + "/.oculto", "resto");
         }},
    };
    test::WriteFile(dir / "docs/a.txt", "a");
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives cache0/RO-ZORUZA, cache1/RO-ZORUZA and so on. The parent is new as well, so the
        // first case needs both levels created.
        const std::string staging = dir / ("cache" + std::to_string(index++) + "/RO-ZORUZA");
        c.setUp(staging);
        UseStaging(staging);
        TBackup backup;
        PrepareRun(backup);
        backup.ListaPastas = {dir / "docs"};
        // Also ends the observation: once a report of stage 2 has found the marker, later reports
        // are ignored and the names are not collected twice.
        bool markedDuringTheRun = false;
        mode_t rootMode = 0;
        std::vector<std::string> stagedNames;
        backup.OnProgress = [&](TBackup &b) {
            if (b.Etapa != 2 || markedDuringTheRun) return;
            markedDuringTheRun = HasStagingMarker(staging);
            struct stat st {};
            // The mask keeps the set-id and sticky bits along with the permissions, so the
            // comparison with 0700 fails if one of those is set.
            if (::stat(staging.c_str(), &st) == 0) rootMode = st.st_mode & 07777;
            // Lists whatever is not a folder at any depth. With the leftovers gone and nothing
            // staged yet, the marker is the single name.
            for (const auto &e : fs::recursive_directory_iterator(staging))
                if (!e.is_directory()) stagedNames.push_back(e.path().filename().string());
        };

        backup.Executar();

        EXPECT_EQ(backup.Erros, 0) << view.Text();
        EXPECT_TRUE(markedDuringTheRun);
        EXPECT_EQ(rootMode, 0700u);
        EXPECT_EQ(stagedNames, std::vector<std::string>{StagingMarkerName}) << "leftovers are gone";
        EXPECT_FALSE(fs::exists(staging)) << "the root and its marker go at the end";
        std::string zips;
        for (const auto &e : fs::directory_iterator(localFolder))
            if (e.path().extension() == ".zip") zips += e.path().filename().string() + "\n";
        EXPECT_FALSE(zips.empty());
        // The next case must find its own archive; with this one still there, its check for a zip
        // would pass on the old file.
        fs::remove_all(localFolder);
    }
}

// Two runs on the same root: the first cannot finish its clean-up, the second must still be able
// to. Without the marker the second would meet a folder with unknown content and refuse it.
TEST_F(StagingFolderTest, AnEntryThatCannotBeDeletedKeepsTheMarkerSoTheNextRunStillCleans) {
    test::WriteFile(dir / "docs/a.txt", "a");
    const std::string stuck = stagingFolder + "/preso";
    bool mounted = false;
    TBackup backup;
    PrepareRun(backup);
    backup.ListaPastas = {dir / "docs"};
    backup.OnProgress = [&](TBackup &b) {
        // A folder the run cannot remove: a busy mount point (or, without
        // the right to mount, a folder without write permission).
        if (b.Etapa != 3 || fs::exists(stuck)) return;
        // Planted at stage 3, after the root was claimed at the start and before the clean-up at
        // the end, so it is the final removal that fails. The check for its existence makes this
        // happen once.
        fs::create_directories(stuck);
        // The shell's exit code tells whether the mount worked; it fails for a user without the
        // right to mount, and the read-only folder takes over.
        mounted = test::RunShell("mount -t tmpfs -o size=1m tmpfs '" + stuck + "' 2>/dev/null") == 0;
        if (!mounted) {
            // The file is needed: removing an empty folder depends on the permissions of its
            // parent, while a file inside a folder without write permission cannot be unlinked.
            test::WriteFile(stuck + "/x", "x");
            ::chmod(stuck.c_str(), 0500);
        }
    };
    backup.Executar();
    // Root is not held back by permission bits, so without the mount nothing would have kept the
    // folder from being deleted and the checks below would say nothing.
    if (!mounted && ::geteuid() == 0)
        GTEST_SKIP() << "neither a mount nor a read-only folder stops root here";
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_TRUE(HasStagingMarker(stagingFolder));

    // Takes the obstacle away, so that the second run is judged on whether it recognises the root
    // and not on the same failure again.
    if (mounted)
        test::RunShell("umount -l '" + stuck + "'");
    else
        ::chmod(stuck.c_str(), 0700);
    // A new object, so the error count checked below belongs to the second run alone.
    TBackup next;
    PrepareRun(next);
    next.ListaPastas = {dir / "docs"};
    next.Executar();
    EXPECT_EQ(next.Erros, 0) << view.Text();
    EXPECT_FALSE(fs::exists(stagingFolder));
}
