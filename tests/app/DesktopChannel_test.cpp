// The command line's side of the desktop program's request channel: the
// reply lines, the message kinds carried by their look, the status read
// from the stored values, and the client against a real local socket whose
// replies come in pieces.
#include "app/DesktopChannel.h"

#include "toolkit/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace rz;

// The kind itself does not travel, only its look, and MessageKindOfStyle has to find the kind
// again. That works only while these six looks differ from one another.
TEST(DesktopChannel, TheMessageKindsWithTheirOwnLookSurviveTheTrip) {
    for (TTipoMensagem kind : {tmNormal, tmFase, tmDetalhe, tmArquivo, tmErro, tmSistema})
        EXPECT_EQ(MessageKindOfStyle(EstiloMensagem(kind)), kind) << kind;
    // A look that matches none of the kinds falls back to tmNormal.
    EXPECT_EQ(MessageKindOfStyle(TMessageStyle{5, {1, 2, 3}, false, false, 9}), tmNormal);
}

TEST(DesktopChannel, ReplyLinesAreOneLineEachAndParseBack) {
    // A line break ends a reply, so a raw one inside a message would split it in two. The inner CR
    // and LF become one space each, hence the two spaces after the colon, and the trailing break
    // leaves nothing behind.
    EXPECT_EQ(MessageReplyLine(tmErro, "*Falha ao copiar:\r\n/srv/a.txt\n"),
              "MSG 7 *Falha ao copiar:  /srv/a.txt");
    EXPECT_EQ(ProgressReplyLine(3, 10, "Compactando\n"), "PROGRESS 3 10 Compactando");
    EXPECT_EQ(BusyReplyLine(RunAlreadyActiveText), "BUSY Já existe um backup em andamento.");
    struct Case {
        // The split is at the first space only, so the double space in "2 /Fase  1" survives.
        // Without a space the whole line is the tag.
        const char *line, *tag, *text;
    } cases[] = {
        {"END 0", "END", "0"},
        {"MSG 2 /Fase  1", "MSG", "2 /Fase  1"},
        {"ERRORS ", "ERRORS", ""},
        {"ok", "ok", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        const TDesktopReply reply = ParseDesktopReply(c.line);
        EXPECT_EQ(reply.Tag, c.tag) << c.line;
        EXPECT_EQ(reply.Text, c.text) << c.line;
    }
}

TEST(DesktopChannel, StatusComesFromTheStoredValuesAndTheTimes) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() / ("rz-channel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TIniFile ini((dir / "ROZoruza.ini").string());
    TConfigRow config;
    config.ICompactado = 1536;
    const TDateTime now = FromLocal({2026, 12, 15, 14, 5, 30, 0});

    // With no Erros key stored the error count stays empty instead of "0", so a missing result is
    // not reported as a run without errors.
    TBackupStatus none = ReadBackupStatus(config, ini, now, false);
    EXPECT_EQ(none.LastBackup, "Nenhum backup realizado!");
    EXPECT_EQ(none.Errors, "");
    EXPECT_EQ(none.Next, "");
    EXPECT_EQ(StatusReplyLines(none),
              (std::vector<std::string>{"LAST Nenhum backup realizado!", "SIZE 1,5 KB", "ERRORS ",
                                        "RUNNING no", "NEXT ", "END 0"}));

    ini.WriteString("Config", "UltimoBackup", "15/12/2026 10:15:00");
    ini.WriteInteger("Config", "Erros", 2);
    config.Hora1 = "09:00";
    config.Hora2 = "18:30";
    TBackupStatus after = ReadBackupStatus(config, ini, now, true);
    EXPECT_EQ(after.LastBackup, "Hoje, às 10:15");
    EXPECT_EQ(after.Errors, "2");
    EXPECT_TRUE(after.Running);
    // At 14:05:30 the 09:00 run has passed, so the next one is 18:30 on the same day.
    EXPECT_EQ(after.Next, "15/12/2026 18:30:00");
    EXPECT_EQ(StatusReplyLines(after).size(), 6u) << "no warning line when none applies";
    // The warning is an optional line that goes in just before END, so END stays the last line of
    // the reply.
    after.OverdueWarning = "Nenhum backup sem erros há 4 dias!";
    const auto lines = StatusReplyLines(after);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "WARNING Nenhum backup sem erros há 4 dias!");
    EXPECT_EQ(lines[6], "END 0");
    std::filesystem::remove_all(dir);
}

namespace {

// A one-connection server on a real socket: reads the request line, then
// sends each piece with a short pause between them, and closes.
class PieceServer {
public:
    // Binding and listening finish before the thread starts, so a client may connect as soon as
    // the constructor returns. The path has to fit in sun_path.
    PieceServer(const std::string &path, std::vector<std::string> pieces) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        // The pieces are captured by copy because the thread goes on after the constructor's
        // argument is gone.
        m_thread = std::thread([this, pieces] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            char c;
            while (::recv(client, &c, 1, 0) == 1 && c != '\n')
                m_request += c;
            // The client may hang up after its last reply while pieces are still waiting.
            // MSG_NOSIGNAL turns that into a failed send; a SIGPIPE would end the whole test
            // process.
            for (const auto &piece : pieces) {
                ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(client);
        });
    }
    ~PieceServer() { finish(); }
    // Waits for the server's thread; the request line it read.
    std::string finish() {
        // The destructor calls this again after a test has, so each step first checks whether it
        // is still due. The join waits for accept, so a client must have connected or it blocks.
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
        return m_request;
    }

private:
    std::string m_path;
    int m_fd = -1;
    // Written by the server's thread without a lock; it may be read only after the join in
    // finish().
    std::string m_request;
    std::thread m_thread;
};

} // namespace

TEST(DesktopChannel, TheClientReadsRepliesInPiecesUpToTheLastOne) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("rz-sock-" + std::to_string(::getpid()))).string();
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        // Each reply as "tag|text", in the order the callback got them.
        std::vector<std::string> seen;
    } cases[] = {
        {"a run to its end (nothing after END is read)",
         {"MSG 2 /Fa", "se 1\nPROGRESS 1 4 Co", "piando\nEND 1\nMSG 1 depois do fim\n"},
         {"MSG|2 /Fase 1", "PROGRESS|1 4 Copiando", "END|1"}},
        {"a run already active",
         {"BUSY Já existe um backup em andamento.\n"},
         {"BUSY|Já existe um backup em andamento."}},
        {"an error", {"erro comando desconhecido\nEND 0\n"}, {"erro|comando desconhecido"}},
        {"the program gone mid-run", {"MSG 1 a\n", "MSG 1 b sem fim de linha"}, {"MSG|1 a"}},
    };
    // Lines are put together across pieces: "MSG 2 /Fa" and "se 1" make one reply. BUSY, erro and
    // END each finish the reading, and a last line without its line break is dropped.
    for (const auto &c : cases) {
        PieceServer server(path, c.pieces);
        std::vector<std::string> seen;
        // The result is true even when the connection closes before END, so it does not tell
        // whether the run came to its end.
        EXPECT_TRUE(SendDesktopRequest(
            path, "backup", [&](const TDesktopReply &r) { seen.push_back(r.Tag + "|" + r.Text); }, 5000))
            << c.name;
        EXPECT_EQ(server.finish(), "backup") << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
    }
    // The last finish() removed the socket file, so nothing listens at the path any more.
    EXPECT_FALSE(SendDesktopRequest(
        path, "status", [](const TDesktopReply &) {}, 1000));
    EXPECT_FALSE(DesktopProgramListens(path));
}
