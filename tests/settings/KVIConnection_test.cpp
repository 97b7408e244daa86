// The Firebird connection against the real embedded engine: scripts,
// self-repairing keys, the version table, explicit transactions, texts in
// WIN1252 columns and a file held by another process.
#include "SettingsFixture.h"

#include "settings/KVIConnection.h"
#include "toolkit/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace rz;

namespace {

// Checks what the connection returns against what the database then holds, mostly by querying or
// reconnecting after each step. SetUp gives every fixture test a new baseline database with cnn
// already open on it, and Count reads through that same connection, so it also sees rows not yet
// committed. A test about permanence therefore has to disconnect and connect again before it
// counts. The last two tests stand outside the fixture: one builds connection texts without
// connecting, the other needs a second process holding the file before its own connection opens
// it.
class KVIConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateBaselineDatabase(folder.Path());
        cnn.Database = folder / "ROZORUZA.FDB";
        cnn.Connect();
    }
    std::int64_t Count(const std::string &table) {
        return AsInt(cnn.QueryValue("select count(*) from " + table));
    }

    // Members are destroyed in reverse order, so cnn, declared after folder, goes first and the
    // folder object outlives the connection to the file in it.
    test::TProgramFolder folder{test::PlainCodecConf};
    TKVIConnection cnn;
};

TEST_F(KVIConnectionTest, ExecSqlSkipsBlankPiecesAndReportsTheLastStatement) {
    EXPECT_TRUE(cnn.ExecSQL("create table t (a int);;", nullptr, true));
    EXPECT_TRUE(cnn.ExecSQL("insert into t values (1);;insert into t values (2);", nullptr, true));
    EXPECT_EQ(Count("t"), 2);
    std::vector<std::string> shown;
    // The result is that of the last statement: here the failure comes first and the call returns
    // true, in the next call the order is reversed and it returns false. The rows are then 1, 2, 4
    // and 5, which makes the count 4.
    EXPECT_TRUE(cnn.ExecSQL("insert into nada values (1);insert into t values (4)", &shown, false));
    EXPECT_FALSE(cnn.ExecSQL("insert into t values (5);insert into nada values (1)", &shown, false));
    EXPECT_EQ(Count("t"), 4); // a failing statement does not stop the others
    // Both calls were given the same vector, and each added one message for its failing statement
    // without clearing what was there.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].rfind(
                  "ERRO!|Ocorreu um erro ao executar o comando:|insert into nada values (1)||Mensagem do "
                  "servidor:|",
                  0),
              0u)
        << shown[0];
    EXPECT_TRUE(cnn.ExecSQL(" ; ;", &shown, false)); // nothing ran
}

TEST_F(KVIConnectionTest, NextIdCatchesUpWithTheLargestKey) {
    cnn.Execute("insert into pastas (codi, nome) values (41, 'x')");
    cnn.Execute("create generator gen_pastas_codi");
    cnn.Commit();
    // The generator is put behind the largest key on purpose: 6 against 41. NextId must answer 41
    // + 1 = 42, where the generator alone would have given 7.
    cnn.Execute("set generator gen_pastas_codi to 6");
    EXPECT_EQ(cnn.NextId("pastas", "codi"), 42);
    // A step of 0 reads the generator without advancing it, which shows that the generator itself
    // was moved to 42. That is why the next call gives 43 although no row 42 was inserted.
    EXPECT_EQ(AsInt(cnn.QueryValue("select gen_id(gen_pastas_codi, 0) from rdb$database")), 42);
    EXPECT_EQ(cnn.NextId("pastas", "codi"), 43);

    // No generator yet, empty table: created, first value 1.
    EXPECT_EQ(cnn.NextId("logs", "codi"), 1);
    EXPECT_EQ(cnn.NextId("logs", "codi"), 2);

    // Without the check the generator is used as it is.
    cnn.Execute("insert into bancos (codi, banco) values (10, 'x')");
    // With the check off the existing key 10 is ignored and the new generator starts at 1.
    cnn.TestarGenerator = false;
    cnn.Execute("create generator gen_bancos_codi");
    EXPECT_EQ(cnn.NextId("bancos", "codi"), 1);
    EXPECT_THROW(cnn.NextId("bancos; drop table x", "codi"), EDatabaseError);
}

TEST_F(KVIConnectionTest, VersionTableIsCreatedAndTheFirstRowCounts) {
    EXPECT_FALSE(cnn.TableExists("versaoBanco"));
    // Asking for the version creates the missing table, without a row, and answers 0. The order of
    // these lines matters, as the table must be seen absent before this call.
    EXPECT_EQ(cnn.GetVersion(), 0);
    EXPECT_TRUE(cnn.TableExists("VERSAOBANCO"));
    EXPECT_TRUE(cnn.FieldExists("versaobanco", "versaoSis"));
    cnn.Execute("insert into versaoBanco (versao) values (null)");
    cnn.Commit();
    EXPECT_EQ(cnn.GetVersion(), 0); // null counts as 0
    // SetVersion fills the row that is already there, so the count stays 1, and it needs no Commit
    // from the caller: 12 survives the reconnect.
    cnn.SetVersion(12);
    cnn.Disconnect();
    cnn.Connect();
    EXPECT_EQ(cnn.GetVersion(), 12);
    EXPECT_EQ(Count("versaoBanco"), 1);

    // A version table without its second column gets it.
    cnn.ExecSQL(
        "drop table versaoBanco;create table versaoBanco (versao int);insert into versaoBanco values (7)",
        nullptr, true);
    // Reading the version also adds the missing versaoSis column, and the stored 7 is kept.
    EXPECT_EQ(cnn.GetVersion(), 7);
    EXPECT_TRUE(cnn.FieldExists("versaoBanco", "VERSAOSIS"));
    EXPECT_FALSE(cnn.FieldExists("versaoBanco", "outra"));
    EXPECT_FALSE(cnn.TableExists("rdb$relations")); // system tables are not the database's own
}

TEST_F(KVIConnectionTest, BusyIndicationAndDebugCopiesOfStatements) {
    std::vector<bool> changes;
    SetDatabaseBusyHandler([&](bool busy) { changes.push_back(busy); });
    cnn.Debug = true;
    cnn.Name = "teste";
    EXPECT_TRUE(cnn.ExecSQL("insert into pastas (codi, nome) values (1, 'a');", nullptr, false));
    EXPECT_FALSE(cnn.ExecSQL("insert into nada values (1)", nullptr, false));
    EXPECT_EQ(cnn.GetVersion(), 0);
    // The handler holds a reference to the local vector, so it must be removed before the test
    // ends or a later statement would write to a dead object.
    SetDatabaseBusyHandler({});
    // Three operations give three pairs of true and false. The failing insert has its pair too, so
    // an error does not leave the indication on.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(DatabaseBusyCount(), 0);
    int copies = 0;
    for (const auto &e : std::filesystem::directory_iterator(folder.Path()))
        copies +=
            e.path().filename().string().starts_with("_teste_ExecSQL_") && e.path().extension() == ".SQL";
    EXPECT_GE(copies, 1); // one file per second: both statements may share a name
}

TEST_F(KVIConnectionTest, NothingIsPermanentBeforeCommit) {
    cnn.Execute("insert into pastas (codi, nome) values (1, 'a')");
    cnn.Disconnect();
    cnn.Connect();
    EXPECT_EQ(Count("pastas"), 0);
    // Key 1 can be inserted again because disconnecting discarded the first, uncommitted row.
    cnn.Execute("insert into pastas (codi, nome) values (1, 'a')");
    cnn.Commit();
    cnn.Execute("insert into pastas (codi, nome) values (2, 'b')");
    cnn.Rollback();
    cnn.Disconnect();
    cnn.Connect();
    EXPECT_EQ(Count("pastas"), 1);
}

TEST_F(KVIConnectionTest, TextsTravelAsUtf8IntoWin1252Columns) {
    // This name has 29 characters but 36 bytes in UTF-8: ã, ç and ã take two bytes each, the dash
    // and the euro sign three. The length of 29 checked below thus proves the conversion.
    const std::string name = "/home/joão/Ação – 50 € | a=b/";
    cnn.Execute("insert into pastas (codi, nome) values (?, ?)", {std::int64_t{1}, name});
    // The text is longer than a Firebird varchar can be, and the ç at its very end shows that the
    // tail is converted as well.
    cnn.Execute("insert into logs (codi, info) values (1, ?)", {std::string(100000, 'x') + "ç"});
    EXPECT_EQ(AsText(cnn.QueryValue("select nome from pastas")), name);
    EXPECT_EQ(AsInt(cnn.QueryValue("select octet_length(nome) from pastas")), 29); // one byte per character
    EXPECT_EQ(AsText(cnn.QueryValue("select info from logs")), std::string(100000, 'x') + "ç");
    // Characters that WIN1252 lacks make the statement fail instead of being stored as
    // substitutes.
    EXPECT_THROW(cnn.Execute("insert into pastas (codi, nome) values (2, ?)", {std::string("日本")}),
                 EDatabaseError);
    const TDateTime moment = FromLocal({2026, 1, 31, 23, 59, 58});
    cnn.Execute("insert into logs (codi, data, info) values (2, ?, null)", {moment});
    EXPECT_EQ(AsDateTime(cnn.QueryValue("select data from logs where codi = 2")), moment);
    EXPECT_TRUE(IsNull(cnn.QueryValue("select info from logs where codi = 2")));
}

TEST(KVIConnectionText, ServerPortAndDatabase) {
    struct Case {
        const char *server, *port, *database, *text;
    };
    // A port of "0" or an empty one is left out, any other follows the server after a slash, and
    // without a server the port is ignored and the database stands alone.
    const Case cases[] = {
        {"servidor", "0", "C:\\X.FDB", "servidor:C:\\X.FDB"},
        {"servidor", "3050", "C:\\X.FDB", "servidor/3050:C:\\X.FDB"},
        {"servidor", "", "/d/x.fdb", "servidor:/d/x.fdb"},
        {"", "3050", "/d/x.fdb", "/d/x.fdb"},
    };
    for (const auto &c : cases) {
        TKVIConnection cnn;
        cnn.Server = c.server;
        cnn.Port = c.port;
        cnn.Database = c.database;
        EXPECT_EQ(cnn.ConnectionText(), c.text);
    }
}

// Another process (isql-fb, with a lock folder of its own) holds the file.
TEST(KVIConnectionLock, AFileHeldElsewhereIsReportedAsLocked) {
    test::TProgramFolder folder{test::PlainCodecConf};
    test::CreateBaselineDatabase(folder.Path());
    const std::string db = folder / "ROZORUZA.FDB";
    const std::string otherLock = folder / "otherlock";
    std::filesystem::create_directory(otherLock);
    test::THeldDatabase held(db, otherLock);
    EXPECT_TRUE(held.Held()) << held.Output();
    TKVIConnection cnn;
    cnn.Database = db;
    // Starting from false means that a Connect that wrongly succeeds also fails the test, not just
    // one that throws for another reason.
    bool locked = false;
    std::string message;
    try {
        cnn.Connect();
    } catch (const EDatabaseError &e) {
        locked = e.Locked();
        message = e.what();
    }
    // Released before the result is checked, because the second Connect below, on the same cnn
    // object, needs the file free.
    held.Release();
    EXPECT_TRUE(locked) << message;
    // Once the other process is gone the file opens normally.
    EXPECT_NO_THROW(cnn.Connect());
}

} // namespace
