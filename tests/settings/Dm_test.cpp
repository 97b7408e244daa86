// The data module against real configuration databases made by the tests:
// the start sequence, the schema upgrades from every older state, the first
// CONFIG row, the content lists, the history and the export file.
#include "SettingsFixture.h"

#include "engine/Backup.h"
#include "settings/Dm.h"
#include "toolkit/Codec.h"
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace rz;

namespace {

// The extra text is appended as it stands, so a caller ends its settings with a newline, as the
// fixture does below.
std::string Conf(const std::string &extra = "") {
    return std::string(test::PlainCodecConf) + extra;
}

// GoogleTest builds a new fixture object for every test, so each test starts with its own program
// folder and a fresh baseline database, and what one test stores can't reach another. Inside a
// test, closing one Tdm and opening another is how the tests tell committed data from data that
// lived only in one connection.
class DmTest : public ::testing::Test {
protected:
    void SetUp() override { test::CreateBaselineDatabase(folder.Path()); }
    // Runs statements against the database as it is, without the start sequence.
    void Raw(const std::string &script) {
        TKVIConnection cnn;
        cnn.Database = Tdm::DatabaseFile();
        // A failed ASSERT inside a helper returns from the helper alone: the calling test goes on
        // with the database as the failed script left it, so look at the first failure reported.
        ASSERT_TRUE(cnn.ExecSQL(script, nullptr, true)) << script;
    }
    // FirstStartUpgradesTheBaselineAndCreatesTheConfigRow expects this address in EmailPara of the
    // new CONFIG row, so the two must change together.
    test::TProgramFolder folder{Conf("SupportEmails=suporte@exemplo.com.br\n")};
};

TEST_F(DmTest, FirstStartUpgradesTheBaselineAndCreatesTheConfigRow) {
    {
        Tdm dm;
        EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
        for (const char *column : {"IFILES", "USARRAR", "PASTASVELTARA", "PASTAOUTROS"})
            EXPECT_TRUE(dm.cnn.FieldExists("config", column)) << column;
        for (const char *column :
             {"SUCESSO", "ARQUIVOS", "PASTAS", "BANCOS", "TAMANHO", "LOCAL", "NUVEM", "EMAIL"})
            EXPECT_TRUE(dm.cnn.FieldExists("logs", column)) << column;
        EXPECT_TRUE(dm.cnn.FieldExists("bancos", "FIREBIRD3"));
        EXPECT_TRUE(dm.cnn.FieldExists("pastas", "EXCLUSOES"));
        EXPECT_TRUE(dm.cnn.TableExists("arquivos"));
    }
    Tdm dm; // what the first start stored was committed
    const TConfigRow &c = dm.Config;
    EXPECT_EQ(c.Codi, 1);
    EXPECT_TRUE(c.LocalPasta.ends_with("/RO-Zoruza/")) << c.LocalPasta;
    // The size must be five before the hours are compared: they are texts, and text order equals
    // time order only in the fixed form HH:MM.
    ASSERT_EQ(c.Hora1.size(), 5u);
    // The minute may differ from one installation to the next, so a range is accepted: 09:07
    // passes, 09:40 does not.
    EXPECT_TRUE(c.Hora1 >= "09:00" && c.Hora1 <= "09:39") << c.Hora1;
    EXPECT_TRUE(c.Hora2 >= "16:00" && c.Hora2 <= "16:39") << c.Hora2;
    EXPECT_EQ(c.Hora3, "");
    EXPECT_EQ(c.Hora4, "");
    EXPECT_EQ(c.EmailPara, "suporte@exemplo.com.br");
    EXPECT_EQ(c.SenhaProt, ""); // no default protection password
    EXPECT_TRUE(c.Iniciar && c.LocalBackup && c.LocalApagar && c.EmailEnviar && c.PastasVeltara);
    EXPECT_FALSE(c.Detalhes || c.BackEnviar || c.UsarRar);
    EXPECT_EQ(c.LocalDias, 30);
    EXPECT_EQ(c.IFiles, 0);
    EXPECT_FALSE(c.IUBackup.has_value());
    // Two starts have run by now; the second must find the existing row and not insert another.
    EXPECT_EQ(AsInt(dm.cnn.QueryValue("select count(*) from config")), 1);
}

TEST_F(DmTest, UpgradeFromVersionZeroMovesTheOldListAndFillsNewColumns) {
    // In this old state BANCOS holds plain file paths. The start has to move both rows to ARQUIVOS
    // with their flags and leave BANCOS empty. The doubled backslashes are C++ escapes; the
    // database receives single ones.
    Raw("insert into config (codi, nome) values (1, 'CLIENTE');"
        "insert into bancos (codi, banco, ativo) values (1, '/dados/a.txt', true);"
        "insert into bancos (codi, banco, ativo) values (2, '/dados/b.txt', false);"
        "insert into pastas (codi, nome, ativa) values (1, 'C:\\Veltara\\NF\\2020', true);"
        "insert into pastas (codi, nome, ativa) values (2, '/srv/dados/', true)");
    Tdm dm;
    const auto arquivos = dm.Arquivos();
    ASSERT_EQ(arquivos.size(), 2u);
    EXPECT_EQ(arquivos[0].Nome, "/dados/a.txt");
    EXPECT_FALSE(arquivos[1].Ativo);
    EXPECT_TRUE(dm.Bancos().empty());
    ASSERT_EQ(dm.Pastas().size(), 1u); // step E removed the old Windows folder
    // The 3 is made of the active file a.txt and the two active folders; b.txt is inactive and
    // does not count.
    EXPECT_EQ(dm.Config.IFiles, 3);    // counted by step B, before step E removed a folder
    EXPECT_EQ(dm.Config.PastaOutros, folder.Path() + ".outros/");
    EXPECT_TRUE(dm.Config.PastasVeltara);
    EXPECT_EQ(dm.Config.Nome, "CLIENTE");
}

// Re-running the steps (the version row was lost, or the version is older
// than the schema) leaves the data alone.
TEST_F(DmTest, UpgradesAreIdempotent) {
    {
        Tdm dm;
        dm.AddItem(TLista::Arquivos, "/x/arquivo.txt");
        dm.AddBanco({0, "servidor", 3050, "/db/LOJA.FDB", true, true});
        dm.Config.PastasVeltara = false;
        dm.Config.PastaOutros = "/minha/pasta/";
        dm.PostConfig();
        dm.Commit();
    }
    // Without a version row the next start has to treat the database as an unversioned one,
    // although its columns and tables are already there. Every step then meets its own earlier
    // result.
    Raw("delete from versaoBanco");
    {
        Tdm dm;
        EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
        ASSERT_EQ(dm.Arquivos().size(), 1u);
        ASSERT_EQ(dm.Bancos().size(), 1u); // step A's follow-up did not run again
        EXPECT_TRUE(dm.Bancos()[0].Firebird3);
        EXPECT_FALSE(dm.Config.PastasVeltara);
        EXPECT_EQ(dm.Config.PastaOutros, "/minha/pasta/");
        // One active file and one active database: entries of BANCOS count as well as files and
        // folders.
        EXPECT_EQ(dm.Config.IFiles, 2);
    }
    Raw("update versaoBanco set versao = 20");
    Tdm dm;
    // Compared with the literal, not with SchemaVersion as above: the start must leave a stored 20
    // as it is.
    EXPECT_EQ(dm.cnn.GetVersion(), 20); // written back unchanged
}

TEST_F(DmTest, Version12WithPastasVeltaraAlreadyPresent) {
    // This is the version 12 schema plus PASTASVELTARA, a column that normally arrives with
    // version 13, so the upgrade is half done before the start. The stored false differs from the
    // column's default of true, which makes an unwanted update visible.
    Raw("create table arquivos ( codi  int constraint pk_arquivos primary key, nome  dpasta, ativo boolean "
        "default "
        "true);"
        "alter table config add ifiles int default 0;"
        "alter table bancos add firebird3 boolean default false;"
        "alter table config add usarRAR boolean default false;"
        "alter table config add pastasVeltara boolean default true;"
        "insert into config (codi, pastasVeltara) values (1, false);"
        "create table versaoBanco ( versao int, versaoSis varchar(26));"
        "insert into versaoBanco (versao) values (12)");
    Tdm dm;
    EXPECT_FALSE(dm.Config.PastasVeltara); // the update of step D was skipped
    // PASTAOUTROS was still missing, so it is added and filled in the same start that leaves its
    // neighbour alone: the two columns are decided separately.
    EXPECT_EQ(dm.Config.PastaOutros, folder.Path() + ".outros/");
    EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
}

// A statement of the upgrades whose failure the user must hear of: its
// message goes to whoever opened the database, and the upgrades go on.
TEST_F(DmTest, AFailedUpgradeStatementIsHandedToTheOpener) {
    // PASTASVELTARA is left out here, unlike in the test above, so the start adds it and runs the
    // update that fills it. That update touches the refused row and fails. The insert has to come
    // before the constraint, or the check would refuse the insert itself.
    Raw("create table arquivos ( codi  int constraint pk_arquivos primary key, nome  dpasta, ativo boolean "
        "default true);"
        "alter table config add ifiles int default 0;"
        "alter table bancos add firebird3 boolean default false;"
        "alter table config add usarRAR boolean default false;"
        "insert into config (codi, nome) values (1, 'RECUSADO');"
        // Rows stored before a check are not checked; any change to this one is refused.
        "alter table config add constraint ck_config_recusa check (nome <> 'RECUSADO');"
        "create table versaoBanco ( versao int, versaoSis varchar(26));"
        "insert into versaoBanco (versao) values (12)");
    Tdm dm;
    // An assertion that ends the test, because the next check reads element 0.
    ASSERT_EQ(dm.UpgradeErrors().size(), 1u);
    // The comparison stops at the heading of the server's message; the words after it come from
    // Firebird and not from this program.
    EXPECT_TRUE(
        dm.UpgradeErrors()[0].starts_with("ERRO!|Ocorreu um erro ao executar o comando:|update config "
                                          "set pastasVeltara = true||Mensagem do servidor:|"))
        << dm.UpgradeErrors()[0];
    // The failed statement does not hold the database at version 12: the remaining steps run and
    // the number is raised.
    EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
}

TEST_F(DmTest, DatabaseFileAndItsCopy) {
    const std::string f = folder / "ROZORUZA.FDB";
    // Leaves the copy, named with a 1 after the extension, as the sole database in the folder.
    std::filesystem::rename(f, f + "1");
    // A gbak left beside the program replaces fire/gbak.
    std::filesystem::create_directories(folder / "fire");
    test::WriteRawFile(folder / "fire/gbak", "old");
    test::WriteRawFile(folder / "gbak", "new");
    { Tdm dm; } // only the copy: it becomes the database
    // The file must be gone here and its content found in fire/gbak: it is moved over the old one,
    // not copied.
    EXPECT_FALSE(FileExists(folder / "gbak"));
    EXPECT_EQ(ReadFileBytes(folder / "fire/gbak"), "new");
    EXPECT_TRUE(FileExists(f));
    EXPECT_FALSE(FileExists(f + "1"));
    // With both files present the original has to win. This text is no database, so a start that
    // preferred the copy would fail to open it.
    std::ofstream(f + "1") << "stale";
    { Tdm dm; } // both: the copy is deleted
    EXPECT_FALSE(FileExists(f + "1"));
    EXPECT_TRUE(FileExists(f));
}

TEST_F(DmTest, MissingCorruptAndLockedFilesAreReported) {
    const std::string f = folder / "ROZORUZA.FDB";
    // Moved to a name the start does not look for; the 1 suffix would have been taken as the copy
    // and put back.
    std::filesystem::rename(f, folder / "saved.fdb");
    try {
        Tdm dm;
        // Records the failure without throwing, so a start that wrongly succeeds is not mistaken
        // for the expected exception.
        ADD_FAILURE() << "started without a database";
    } catch (const EDmStartError &e) {
        EXPECT_EQ(e.Kind, EDmStartError::MissingFile);
        EXPECT_STREQ(e.what(),
                     "ERRO!|Desculpe, mas o arquivo de configurações do sistema não foi encontrado. "
                     "Reinstale o sistema para resolver este problema!");
    }
    EXPECT_FALSE(FileExists(f)); // nothing created

    // The file exists, so the start gets past the missing-file case, but 8192 equal bytes are no
    // database header and the opening fails. The same bytes are compared at the end to show that a
    // refused file is neither repaired nor replaced.
    std::ofstream(f, std::ios::binary) << std::string(8192, '\x5A');
    try {
        Tdm dm;
        ADD_FAILURE() << "started with a corrupt database";
    } catch (const EDmStartError &e) {
        EXPECT_EQ(e.Kind, EDmStartError::OpenFailed);
        EXPECT_TRUE(std::string(e.what()).starts_with(
            "ATENÇÃO!|Erro ao abrir as configurações do sistema!|Contate o suporte.|||Mensagem de erro:|"))
            << e.what();
    }
    EXPECT_EQ(ReadFileBytes(f), std::string(8192, '\x5A')); // left as it was
}

TEST_F(DmTest, ProtectionPasswordDefaultChange) {
    // The row holds the former default in its protected form. The comparisons below rely on
    // ProtectText giving the same result for the same text under the fixture's settings.
    Raw("insert into config (codi, senha_prot) values (1, '" + ProtectText("antiga") + "')");
    ::setenv("ROZORUZA_FORMERPROTECTIONPASSWORD", "antiga", 1);
    ::setenv("ROZORUZA_PROTECTIONPASSWORD", "nova", 1);
    {
        Tdm dm;
        // The stored value equals the protected former default, so the start replaces it with the
        // new one.
        EXPECT_EQ(dm.Config.SenhaProt, ProtectText("nova"));
        dm.Commit();
    }
    // Both variables stay set for the next start, but this value matches neither default and must
    // therefore be kept.
    Raw("update config set senha_prot = '" + ProtectText("minha") + "'");
    {
        Tdm dm; // a password of the user's own stays
        EXPECT_EQ(dm.Config.SenhaProt, ProtectText("minha"));
    }
    ::unsetenv("ROZORUZA_FORMERPROTECTIONPASSWORD");
    ::unsetenv("ROZORUZA_PROTECTIONPASSWORD");
}

TEST_F(DmTest, APathListedInOtherLetterCaseIsReactivatedNotAddedTwice) {
    Tdm dm;
    const auto codi = dm.AddItem(TLista::Arquivos, "/Dados/Nota.XML", false);
    bool reactivated = false;
    // Returns the code of the row already there, so callers can use the result without knowing
    // whether a row was added. The stored spelling stays /Dados/Nota.XML; the spelling passed in
    // serves for the search alone.
    EXPECT_EQ(dm.AddOrReactivate(TLista::Arquivos, "/dados/nota.xml", &reactivated), codi);
    EXPECT_TRUE(reactivated);
    ASSERT_EQ(dm.Arquivos().size(), 1u);
    EXPECT_TRUE(dm.Arquivos()[0].Ativo);
    EXPECT_EQ(dm.Arquivos()[0].Nome, "/Dados/Nota.XML");
    // The variable still holds true from the call before, so the false checked next shows that the
    // function also writes it when it adds a row.
    const auto added = dm.AddOrReactivate(TLista::Pastas, "/dados/", &reactivated);
    EXPECT_FALSE(reactivated); // the other list does not count
    ASSERT_EQ(dm.Pastas().size(), 1u);
    EXPECT_EQ(dm.Pastas()[0].Codi, added);
}

TEST_F(DmTest, IFilesFollowsTheListsAtEachPostAndRollbackDropsChanges) {
    Tdm dm;
    const auto codi = dm.AddItem(TLista::Pastas, "/srv/a/");
    EXPECT_EQ(dm.Config.IFiles, 0); // only as fresh as the last post
    dm.PostConfig();
    EXPECT_EQ(dm.Config.IFiles, 1);
    EXPECT_TRUE(dm.SetAtivo(TLista::Pastas, codi, false));
    dm.PostConfig();
    EXPECT_EQ(dm.Config.IFiles, 0);
    // The result tells whether a row with that code was there; an unknown code is no error.
    EXPECT_FALSE(dm.SetAtivo(TLista::Pastas, 999, true));
    // The two posts in between did not commit, so one rollback takes back the folder along with
    // them.
    dm.Rollback();
    EXPECT_TRUE(dm.Pastas().empty());
    EXPECT_EQ(dm.Config.IFiles, 0);
}

TEST_F(DmTest, UpdateBancoStoresEveryColumnOfItsRowOnly) {
    Tdm dm;
    // The 0 is a placeholder: AddBanco assigns the code and returns it. The two flags at the end
    // are Ativo, then Firebird3.
    const auto first = dm.AddBanco({0, "localhost", 3050, "/db/a.fdb", true, false});
    const auto second = dm.AddBanco({0, "servidor", 3051, "/db/b.fdb", true, false});
    // The empty server and the port 0 are values to store, not a sign to leave the columns alone:
    // the row's text changes from servidor/3051:/db/b.fdb|V2 to /db/c.fdb|V3.
    EXPECT_TRUE(dm.UpdateBanco({second, "", 0, "/db/c.fdb", false, true}));
    EXPECT_FALSE(dm.UpdateBanco({999, "x", 1, "y", true, true}));
    const auto rows = dm.Bancos();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Codi, first);
    EXPECT_EQ(NomeBanco(rows[0]), "localhost/3050:/db/a.fdb|V2");
    EXPECT_TRUE(rows[0].Ativo);
    EXPECT_EQ(rows[1].Codi, second);
    EXPECT_EQ(NomeBanco(rows[1]), "/db/c.fdb|V3");
    EXPECT_FALSE(rows[1].Ativo);
    dm.Rollback(); // nothing was committed
    EXPECT_TRUE(dm.Bancos().empty());
}

TEST_F(DmTest, SetAllAtivoChangesEveryRowOfOneListUncommitted) {
    Tdm dm;
    // One active and one inactive file, so that Invert gives a result which neither ActivateAll
    // nor DeactivateAll could give.
    dm.AddItem(TLista::Arquivos, "/a.txt", true);
    dm.AddItem(TLista::Arquivos, "/b.txt", false);
    dm.AddItem(TLista::Pastas, "/p/", false);
    dm.AddBanco({0, "", 0, "/db/x.fdb", true, false});
    // Sets the state that the rollback at the end must bring back.
    dm.Commit();
    auto flags = [](const std::vector<TItemRow> &rows) {
        std::vector<bool> f;
        for (const auto &r : rows)
            f.push_back(r.Ativo);
        return f;
    };
    // The flags true, false become false, true.
    dm.SetAllAtivo(TLista::Arquivos, TFlagChange::Invert);
    EXPECT_EQ(flags(dm.Arquivos()), (std::vector<bool>{false, true}));
    EXPECT_EQ(flags(dm.Pastas()), (std::vector<bool>{false})); // the other lists stay
    EXPECT_TRUE(dm.Bancos()[0].Ativo);
    dm.SetAllAtivo(TLista::Pastas, TFlagChange::ActivateAll);
    EXPECT_EQ(flags(dm.Pastas()), (std::vector<bool>{true}));
    dm.SetAllAtivo(TLista::Bancos, TFlagChange::DeactivateAll);
    EXPECT_FALSE(dm.Bancos()[0].Ativo);
    // A single rollback undoes the three calls above, which shows that none of them committed.
    dm.Rollback();
    EXPECT_EQ(flags(dm.Arquivos()), (std::vector<bool>{true, false}));
    EXPECT_EQ(flags(dm.Pastas()), (std::vector<bool>{false}));
    EXPECT_TRUE(dm.Bancos()[0].Ativo);
}

TEST(NomeBancoText, ServerPortAndVersion) {
    struct Case {
        TBancoRow row;
        const char *text;
    };
    // The port belongs to the server: with a blank server the 3050 is left out too, and with port
    // 0 the slash goes as well, giving servidor:LOJA. Server and path are trimmed first, so two
    // spaces count as no server.
    const Case cases[] = {
        {{1, "localhost", 3050, "C:\\Dados\\LOJA.FDB", true, false}, "localhost/3050:C:\\Dados\\LOJA.FDB|V2"},
        {{2, "", 3050, "D:\\X.FDB", true, true}, "D:\\X.FDB|V3"},
        {{3, "servidor", 0, "LOJA", true, false}, "servidor:LOJA|V2"},
        {{4, "  ", 3050, "  /d/x.fdb  ", true, false}, "/d/x.fdb|V2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NomeBanco(c.row), c.text);
}

TEST_F(DmTest, ActiveListsAndDefaultFolders) {
    // Two real folders; the variable set below also names one between them that does not exist.
    const std::string std1 = folder / "std/Obrigacoes fiscais/", std2 = folder / "std/SPED/";
    std::filesystem::create_directories(std1);
    std::filesystem::create_directories(std2);
    ::setenv("ROZORUZA_STANDARDFOLDERS", (std1 + ";" + folder.Path() + "std/nao-existe/;" + std2).c_str(), 1);
    Tdm dm; // step E added the existing standard folders
    ::unsetenv("ROZORUZA_STANDARDFOLDERS");
    // Three folders were named and two were added: a missing one is skipped without an error.
    ASSERT_EQ(dm.Pastas().size(), 2u);
    EXPECT_EQ(dm.Pastas()[0].Nome, std1);
    ::setenv("ROZORUZA_STANDARDFOLDERS", (UpperCase(std1) + ";" + std2).c_str(), 1);
    // Removing the first row and adding it again in capitals puts it after std2, which is why
    // ActiveList below gives std2 first.
    dm.DeleteRow(TLista::Pastas, dm.Pastas()[0].Codi);
    dm.AddItem(TLista::Pastas, UpperCase(std1)); // present in other letter case
    dm.AddDefaultFolders();
    // The second call meets the result of the first; the count must stay at two.
    dm.AddDefaultFolders();
    ::unsetenv("ROZORUZA_STANDARDFOLDERS");
    EXPECT_EQ(dm.Pastas().size(), 2u);

    dm.AddItem(TLista::Pastas, "/inativa/", false);
    dm.AddItem(TLista::Arquivos, "/a/ação.txt");
    dm.AddBanco({0, "localhost", 3050, "/db/x.fdb", true, true});
    dm.AddBanco({0, "", 0, "/db/y.fdb", false, false});
    // Every entry ends with CR LF, the last one included, and the inactive folder is left out.
    EXPECT_EQ(dm.ActiveList("pastas", "ativa", "nome"), std2 + "\r\n" + UpperCase(std1) + "\r\n");
    EXPECT_EQ(dm.ActiveList("arquivos", "ativo", "nome"), "/a/ação.txt\r\n");
    // The name nomebanco asks for the text that NomeBanco builds, not for a stored path. The
    // inactive y.fdb does not appear.
    EXPECT_EQ(dm.ActiveList("bancos", "ativo", "nomebanco"), "localhost/3050:/db/x.fdb|V3\r\n");
    // A table that is not one of the lists raises an error; an empty text would look like a list
    // with no active entries.
    EXPECT_THROW(dm.ActiveList("logs", "ativo", "nome"), EDatabaseError);
}

// A folder's exclusion patterns: stored one per line, read back in order,
// handed to runs for the active folders only, dropped by a rollback.
TEST_F(DmTest, FolderExclusionPatternsAreStoredWithTheFolder) {
    Tdm dm;
    // The three folders cover the cases told apart below: active with patterns, inactive with
    // patterns, and active without any.
    const std::int64_t docs = dm.AddItem(TLista::Pastas, "/docs/");
    const std::int64_t off = dm.AddItem(TLista::Pastas, "/fotos/", false);
    dm.AddItem(TLista::Pastas, "/sem/");
    const std::vector<std::string> patterns = {"*.tmp", "cache/", "~$*", "Relatórios/rascunho*"};
    ASSERT_TRUE(dm.SetExclusoes(docs, patterns));
    ASSERT_TRUE(dm.SetExclusoes(off, {"*.raw"}));
    EXPECT_FALSE(dm.SetExclusoes(9999, {"x"})) << "no such row";
    // The second connection opened below sees committed rows only, so the patterns must be
    // committed while this one stays open.
    dm.Commit();
    {
        Tdm again;
        const auto rows = again.Pastas();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Exclusoes, patterns);
        EXPECT_EQ(rows[1].Exclusoes, std::vector<std::string>{"*.raw"});
        EXPECT_TRUE(rows[2].Exclusoes.empty());
        const auto active = again.ActiveFolderExclusions();
        EXPECT_EQ(active.size(), 1u) << "inactive folders and folders without patterns are left out";
        EXPECT_EQ(active.at("/docs/"), patterns);
    }
    // An empty list removes the patterns of the folder. The change is not committed, so the
    // rollback below brings the four patterns back in their order.
    ASSERT_TRUE(dm.SetExclusoes(docs, {}));
    EXPECT_TRUE(dm.Pastas()[0].Exclusoes.empty());
    dm.Rollback();
    EXPECT_EQ(dm.Pastas()[0].Exclusoes, patterns);
}

TEST_F(DmTest, WriteHistoryRecordsTheRunAndCommits) {
    {
        Tdm dm;
        TBackup run;
        run.Erros = 2;
        run.QtdArquivos = 3;
        run.QtdPastas = 4;
        run.QtdBancos = 5;
        run.TamanhoZip = 3LL << 30; // 3 GiB does not fit the 32-bit column
        run.Config.LocalBackup = true;
        run.Config.BackEnviar = true;
        run.Config.EmailEnviar = false;
        dm.WriteHistory("texto ç", "<p>relatório</p>", run.Summary());
        // The same run is written a second time with no errors: Sucesso comes from the error
        // count, false for 2 and true for 0.
        run.Erros = 0;
        run.TamanhoZip = 1234;
        dm.WriteHistory("ok", "<p/>", run.Summary());
    }
    // The block above never called Commit, so finding both records through a new connection shows
    // that WriteHistory commits by itself.
    Tdm dm;
    const auto logs = dm.Logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_FALSE(logs[0].Sucesso);
    EXPECT_TRUE(logs[1].Sucesso);
    EXPECT_EQ(logs[0].Arquivos, 3);
    EXPECT_EQ(logs[0].Pastas, 4);
    EXPECT_EQ(logs[0].Bancos, 5);
    // The size is 3 x 1,073,741,824 = 3,221,225,472 bytes. It is held at the largest 32-bit value;
    // plain truncation would have stored -1,073,741,824.
    EXPECT_EQ(logs[0].Tamanho, 2147483647);
    EXPECT_EQ(logs[1].Tamanho, 1234);
    // These three come from the run's settings: LocalBackup gives Local, BackEnviar gives Nuvem
    // and EmailEnviar gives Email.
    EXPECT_TRUE(logs[0].Local && logs[0].Nuvem && !logs[0].Email);
    const auto full = dm.Log(logs[0].Codi);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->Info, "texto ç");
    EXPECT_EQ(full->Html, "<p>relatório</p>");
    EXPECT_FALSE(dm.Log(999).has_value());
}

TEST_F(DmTest, LogInfoReadsTheTextOfOneRecordOnly) {
    Tdm dm;
    TRunSummary run;
    dm.WriteHistory("primeiro\r\n> a.txt", "<p>1</p>", run);
    dm.WriteHistory("segundo", "<p>2</p>", run);
    const auto logs = dm.Logs();
    ASSERT_EQ(logs.size(), 2u);
    // Logs leaves both texts empty, so the list stays small however long the reports are; LogInfo
    // and Log fetch them by code.
    for (const auto &l : logs)
        EXPECT_TRUE(l.Info.empty() && l.Html.empty()) << "the list read the texts of " << l.Codi;
    EXPECT_EQ(dm.LogInfo(logs[0].Codi), "primeiro\r\n> a.txt");
    EXPECT_EQ(dm.LogInfo(logs[1].Codi), "segundo");
    EXPECT_FALSE(dm.LogInfo(logs[1].Codi + 100).has_value());
}

// Each record is dated by an expression of the database's clock; the
// clean-up of old records keeps what is dated on or after current_date-30.
TEST_F(DmTest, HistoryCleanUpsAreCommitted) {
    struct TCase {
        const char *data;
        bool keptByOlderThan30Days;
    };
    // The second and third entries lie on either side of the limit. On 31 March current_date - 30
    // is 1 March: a record of 1 March 00:00:00 stays, one dated a second earlier goes. The last
    // entry, in the future, must stay too.
    const TCase cases[] = {
        {"current_timestamp", true},
        {"cast(current_date - 30 as timestamp)", true},
        {"dateadd(-1 second to cast(current_date - 30 as timestamp))", false},
        {"dateadd(-400 day to current_timestamp)", false},
        {"dateadd(1 day to current_timestamp)", true},
    };
    std::vector<std::int64_t> kept;
    {
        Tdm dm;
        for (const auto &c : cases) {
            dm.WriteHistory(c.data, "", TRunSummary{});
            // The record just written is the last of the list, which gives its code for the
            // update.
            const auto codi = dm.Logs().back().Codi;
            // The expression is joined into the statement because the server has to evaluate it;
            // passed as a parameter it would be a plain text. The code can be a parameter.
            dm.cnn.Execute(std::string("update logs set data = ") + c.data + " where codi = ?", {codi});
            if (c.keptByOlderThan30Days) kept.push_back(codi);
        }
        // Commits the changed dates. The clean-up after it gets no Commit of its own, so the next
        // connection shows whether it commits itself.
        dm.Commit();
        dm.DeleteLogsOlderThan30Days();
    }
    {
        Tdm dm; // a new connection sees only what was committed
        std::vector<std::int64_t> left;
        for (const auto &l : dm.Logs())
            left.push_back(l.Codi);
        // The codes in kept were gathered in the order of writing; sorting makes the comparison
        // independent of the order in which Logs returns rows.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, kept);
        dm.DeleteAllLogs();
    }
    Tdm dm;
    EXPECT_TRUE(dm.Logs().empty());
}

TEST_F(DmTest, ExportTablesWritesTheFourSectionsLast) {
    const std::string path = folder / "ROZoruzaConfig.ini";
    // The file already has a [config] section with a wrong count and a foreign section. The export
    // must replace the first and keep the second, which then stands before the exported ones.
    test::WriteRawFile(path, "[config]\r\nR=9\r\n[Outra]\r\nchave=valor\r\n");
    Tdm dm;
    // The name contains the character that separates the fields. It is written unescaped, so a
    // reader can't simply split a line at each bar.
    dm.Config.Nome = "JOSÉ | FILHO";
    dm.Config.Cnpj = "123.456.789-09";
    dm.Config.BackSenha = ProtectText("segredo");
    dm.Config.PastasVeltara = false;
    dm.Config.Hora1 = "09:05";
    dm.Config.Hora2 = "";
    dm.PostConfig();
    dm.AddItem(TLista::Pastas, "/srv/a|b=c/");
    dm.AddItem(TLista::Pastas, "/srv/fotos/", false);
    dm.AddBanco({0, "localhost", 3050, "/db/x.fdb", true, false});
    // Nothing was committed before this call: the export reads through the module's own connection
    // and so includes pending changes.
    EXPECT_EQ(dm.ExportTables(), path);
    const std::string text = Win1252ToUtf8(ReadFileBytes(path));
    // Each section holds a count R, then one line per row from R1 on, then an empty line. A list
    // with no rows still gets its section, with R=0.
    const std::string expectedTail = "[pas]\r\nR=2\r\nR1=CODI=1|NOME=/srv/a|b=c/"
                                     "|ATIVA=True|\r\nR2=CODI=2|NOME=/srv/fotos/|ATIVA=False|\r\n\r\n"
                                     "[arq]\r\nR=0\r\n\r\n"
                                     "[ban]\r\nR=1\r\nR1=CODI=1|SERVIDOR=localhost|PORTA=3050|BANCO=/db/"
                                     "x.fdb|ATIVO=True|FIREBIRD3=False|\r\n\r\n";
    EXPECT_TRUE(
        text.starts_with("[Outra]\r\nchave=valor\r\n\r\n[config]\r\nR=1\r\nR1=CODI=1|CNPJ=123.456.789-09|"
                         "NOME=JOSÉ | FILHO|INICIAR=True|"))
        << text;
    EXPECT_TRUE(text.ends_with(expectedTail)) << text;
    EXPECT_NE(text.find("|HORA1=09:05|HORA2=|"), std::string::npos);
    EXPECT_NE(text.find("|BACK_SENHA=" + ProtectText("segredo") + "|"), std::string::npos);
    EXPECT_EQ(text.find("segredo"), std::string::npos);
    // The false flag of the CONFIG row comes out empty here, while the rows of the lists spell it
    // out, as in ATIVA=False.
    EXPECT_NE(text.find("|PASTASVELTARA=|PASTAOUTROS="), std::string::npos);
    EXPECT_NE(text.find("|IUBACKUP=|"), std::string::npos);
    EXPECT_NE(ReadFileBytes(path).find("JOS\xC9"), std::string::npos); // Windows-1252 on disk
    // Exporting over its own output has to replace the sections; appending or moving them would
    // change the text.
    dm.ExportTables();
    EXPECT_EQ(Win1252ToUtf8(ReadFileBytes(path)), text); // the same file again
}

// A database left at each older version gets exactly the missing steps: the
// lists it already has keep their rows.
TEST_F(DmTest, EveryOlderVersionReachesTheCurrentSchema) {
    // The entry at index 0 belongs to version 10. The empty one keeps version 14 in its place, so
    // that the index stays version - 10.
    const char *const steps[] = {
        "create table arquivos ( codi  int constraint pk_arquivos primary key, nome  dpasta, ativo boolean "
        "default "
        "true);create generator gen_arquivos_codi",
        "alter table config add ifiles int default 0",
        "alter table bancos add firebird3 boolean default false;alter table config add usarRAR boolean "
        "default false",
        "alter table config add pastasVeltara boolean default true;alter table config add pastaOutros dpasta",
        "",
        "alter table logs add sucesso boolean default false, add arquivos int default 0, add pastas int "
        "default "
        "0, add bancos int default 0, add tamanho int default 0, add local boolean default false, add nuvem "
        "boolean default false, add email boolean default false;insert into pastas (codi, nome, ativa) "
        "values "
        "(1, '/docs/', true)",
    };
    for (int version = 10; version <= 15; ++version) {
        // Each pass needs a new baseline, because the pass before left an upgraded database. That
        // file is closed by then: its Tdm ended with the loop body.
        std::filesystem::remove(folder / "ROZORUZA.FDB");
        test::CreateBaselineDatabase(folder.Path());
        std::string script;
        // The steps add up: for version 12 the entries 0, 1 and 2 run, which gives the schema a
        // database of that version had.
        for (int step = 10; step <= version; ++step)
            script += std::string(steps[step - 10]) + ";";
        script +=
            "create table versaoBanco ( versao int, versaoSis varchar(26));insert into versaoBanco (versao) "
            "values (" +
            std::to_string(version) + ");insert into config (codi, nome) values (1, 'V" +
            std::to_string(version) +
            "');insert into bancos (codi, banco) values (1, '/db/loja.fdb');insert into arquivos (codi, "
            "nome) "
            "values (1, '/x/a.txt')";
        Raw(script);
        Tdm dm;
        // Adds the version number to the message of any check that fails below in this pass.
        SCOPED_TRACE(version);
        EXPECT_EQ(dm.cnn.GetVersion(), Tdm::SchemaVersion);
        EXPECT_EQ(dm.Config.Nome, "V" + std::to_string(version));
        ASSERT_EQ(dm.Bancos().size(), 1u); // not moved: step A ran before
        EXPECT_EQ(dm.Bancos()[0].Banco, "/db/loja.fdb");
        EXPECT_EQ(dm.Arquivos().size(), 1u);
        for (const char *column : {"IFILES", "USARRAR", "PASTASVELTARA", "PASTAOUTROS"})
            EXPECT_TRUE(dm.cnn.FieldExists("config", column)) << column;
        EXPECT_TRUE(dm.cnn.FieldExists("logs", "SUCESSO"));
        // Columns added by this start were filled for the existing row.
        EXPECT_EQ(dm.Config.PastaOutros, version < 13 ? folder.Path() + ".outros/" : "");
        // The folders a version-15 database lists keep their rows, now without exclusion patterns.
        EXPECT_TRUE(dm.cnn.FieldExists("pastas", "EXCLUSOES"));
        if (version == 15) {
            ASSERT_EQ(dm.Pastas().size(), 1u);
            EXPECT_EQ(dm.Pastas()[0].Nome, "/docs/");
            EXPECT_TRUE(dm.Pastas()[0].Exclusoes.empty());
        }
    }
}

} // namespace
