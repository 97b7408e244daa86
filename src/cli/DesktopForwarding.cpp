/*
 * Sends requests to the process that answers on the socket and turns its tagged reply lines into
 * terminal output and an exit code. Each Forward function keeps local state that a callback fills
 * as replies arrive, then checks two facts: whether SendDesktopRequest reported an answer, and
 * whether a closing reply such as END was seen. A false result leaves the next step to the caller.
 * RunQuery shows the full path: it tries the settings database itself first and forwards only when
 * that database is busy.
 */
#include "DesktopForwarding.h"

#include "Command.h"
#include "SettingsCommon.h"
#include "StatusPrinting.h"
#include "Terminal.h"

#include "app/DesktopChannel.h"
#include "app/ServicePresence.h"

#include <csignal>
#include <iostream>

namespace rz::cli {
namespace {

// Printed when the peer answered but no END, BUSY or erro reply closed the exchange.
constexpr const char *ConnectionLostText =
    "ERRO! A conexão com o programa RO-Zoruza aberto terminou antes do fim do backup.";
constexpr int QueryReplyTimeoutMs = 30000;

// A whole number at the start of text; the rest after one space goes to rest.
bool TakeNumber(std::string &text, int &number) {
    // Without a space, npos makes substr take the whole text as the number.
    const auto space = text.find(' ');
    try {
        std::size_t used = 0;
        number = std::stoi(text.substr(0, space), &used);
        // The number must fill its token: "12x" parses as 12 but uses 2 of 3 characters, so it is
        // refused. An empty or out-of-range token makes stoi throw. On false, text is unchanged,
        // though number may already be written.
        if (used != (space == std::string::npos ? text.size() : space)) return false;
    } catch (const std::exception &) {
        return false;
    }
    // Shortening text lets calls be chained: "3 10 Copiando" gives 3, then 10, and leaves
    // "Copiando".
    text = space == std::string::npos ? std::string() : text.substr(space + 1);
    return true;
}

} // namespace

bool DesktopProgramIsOpen() {
    return DesktopProgramListens(DesktopSocketPath());
}

bool ServiceIsRunning() {
    return RunningService().has_value();
}

bool ForwardBackup(int &exitCode) {
    TTerminalOutput out;
    bool ended = false;
    // Starts as a failure, so a connection that ends early yields a failing exit code without
    // further handling.
    int code = ExitFailure;
    // Ctrl+C ends this command only: the run belongs to the program that holds the database.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const bool answered =
        SendDesktopRequest(AnsweringSocketPath(), "backup", [&](const TDesktopReply &reply) {
            std::string text = reply.Text;
            int first = 0, second = 0;
            // A line whose number does not parse matches none of the later tags either, so it is
            // dropped without ending the exchange.
            if (reply.Tag == "MSG" && TakeNumber(text, first)) {
                out.Line(static_cast<TTipoMensagem>(first), text);
            } else if (reply.Tag == "PROGRESS" && TakeNumber(text, first) && TakeNumber(text, second)) {
                out.SetStatus(text);
                // The numbers arrive as position, then maximum; the status text is what remains
                // after both.
                out.SetMax(second);
                out.SetPosition(first);
            } else if (reply.Tag == "END" && TakeNumber(text, first)) {
                ended = true;
                code = first;
            } else if (reply.Tag == "BUSY") {
                // The progress display is cleared before the direct write to std::cerr, so that
                // the two do not mix on a terminal.
                out.ClearProgress();
                std::cerr << text << std::endl;
                ended = true;
                code = ExitRunErrors;
            } else if (reply.Tag == "erro") {
                out.ClearProgress();
                std::cerr << "ERRO! O programa RO-Zoruza aberto recusou o pedido: " << text << std::endl;
                ended = true;
                code = ExitFailure;
            }
        });
    out.ClearProgress();
    if (!answered) return false;
    if (!ended) std::cerr << ConnectionLostText << std::endl;
    exitCode = code;
    return true;
}

bool ForwardStatus(int &exitCode) {
    TBackupStatus status;
    bool ended = false;
    // An erro reply does not end the exchange here; its text is kept and added to the message
    // printed when no END came.
    std::string refusal;
    const bool answered = SendDesktopRequest(
        AnsweringSocketPath(), "status",
        [&](const TDesktopReply &reply) {
            if (reply.Tag == "LAST")
                status.LastBackup = reply.Text;
            else if (reply.Tag == "SIZE")
                status.ArchiveSize = reply.Text;
            else if (reply.Tag == "ERRORS")
                status.Errors = reply.Text;
            else if (reply.Tag == "RUNNING")
                status.Running = reply.Text == "yes";
            else if (reply.Tag == "NEXT")
                status.Next = reply.Text;
            else if (reply.Tag == "WARNING")
                status.OverdueWarning = reply.Text;
            else if (reply.Tag == "END")
                ended = true;
            else if (reply.Tag == "erro")
                refusal = reply.Text;
        },
        10000);
    if (!answered) return false;
    if (!ended) {
        std::cerr << "ERRO! O programa RO-Zoruza aberto não respondeu ao pedido de situação"
                  << (refusal.empty() ? "." : ": " + refusal) << std::endl;
        exitCode = ExitFailure;
        return true;
    }
    // The source shown comes from looking for a running service at this moment, not from the reply
    // itself.
    PrintStatus(std::cout, status,
                ServiceIsRunning() ? TStatusSource::Service : TStatusSource::DesktopProgram);
    exitCode = ExitOk;
    return true;
}

bool ForwardCommand(const std::vector<std::string> &fields, int &exitCode, bool *passwordAsked) {
    bool ended = false, unknown = false, password = false;
    int code = ExitFailure;
    const bool answered = SendDesktopRequest(
        AnsweringSocketPath(), RequestLine(fields),
        [&](const TDesktopReply &reply) {
            if (reply.Tag == "OUT") {
                std::cout << reply.Text << "\n";
            } else if (reply.Tag == "ERR") {
                // OUT lines are not flushed one by one, so this keeps them ahead of the error line
                // when both streams share a terminal.
                std::cout << std::flush;
                std::cerr << reply.Text << std::endl;
            } else if (reply.Tag == "END") {
                std::string text = reply.Text;
                ended = TakeNumber(text, code);
            } else if (reply.Tag == "PASSWORD") {
                password = ended = true;
            } else if (reply.Tag == "erro") {
                // An unknown request is reported like no answer at all, so the caller can fall
                // back to its own message.
                unknown = true;
            }
        },
        QueryReplyTimeoutMs);
    std::cout << std::flush;
    if (!answered || unknown) return false;
    if (passwordAsked) *passwordAsked = password;
    if (!ended) {
        std::cerr << "ERRO! A conexão com o programa RO-Zoruza terminou antes da resposta." << std::endl;
        // Set again because a malformed END such as "4x" leaves 4 in code although TakeNumber
        // returned false.
        code = ExitFailure;
    }
    exitCode = code;
    return true;
}

// Fields are filled as replies arrive, so after a false result folders may be partly set.
bool ForwardArchiveSources(TArchiveSourceFolders &folders) {
    bool ended = false;
    const bool answered = SendDesktopRequest(
        AnsweringSocketPath(), ArchiveSourcesRequest,
        [&](const TDesktopReply &reply) {
            if (reply.Tag == "LOCAL")
                folders.Local = reply.Text;
            else if (reply.Tag == "CACHE")
                folders.Cache = reply.Text;
            else if (reply.Tag == "CLOUD")
                folders.Cloud = reply.Text;
            else if (reply.Tag == "END")
                ended = true;
        },
        QueryReplyTimeoutMs);
    return answered && ended;
}

int RunQuery(const TStoredQuery &query) {
    int code = ExitOk;
    if (auto dm = OpenSettings(code, false)) return RunStoredQuery(*dm, query, std::cout, std::cerr);
    // Only a busy database has another process that could answer; other failures keep their own
    // code.
    if (code != ExitDatabaseBusy) return code;
    if (ForwardCommand(StoredQueryFields(query), code)) return code;
    PrintDatabaseHeld();
    return ExitDatabaseBusy;
}

} // namespace rz::cli
