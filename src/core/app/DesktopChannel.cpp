/*
 * Builds and parses the lines of the request protocol and carries the client's side of it over a
 * Unix socket. The answering program forms its replies with the line functions, which flatten line
 * breaks so that one reply stays one line. The client connects, writes a single request, cuts the
 * incoming bytes at line breaks and hands each parsed reply to a callback until a final tag, a
 * timeout or the end of the connection. AnsweringSocketPath decides which program's socket is to
 * be asked.
 */
#include "app/DesktopChannel.h"

#include "app/DashboardTexts.h"
#include "app/ServicePresence.h"
#include "toolkit/IniFile.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rz {

std::string DesktopRuntimeFolder() {
    return PrivateRuntimeFolder();
}

std::string DesktopSocketPath() {
    return DesktopRuntimeFolder() + "/TfmMainBack-" + ComputerName() + "-" + UserName();
}

TBackupStatus ReadBackupStatus(const TConfigRow &config, const TIniFile &ini, TDateTime now, bool running) {
    TBackupStatus status;
    status.LastBackup = LastBackupDateText(ini, now);
    status.ArchiveSize = SizeText(config.ICompactado);
    status.Errors = ini.ReadString("Config", "Erros");
    status.Running = running;
    if (auto next = NextScheduledTime(ScheduleTimesOf(config), now)) status.Next = DateTimeText(*next);
    return status;
}

namespace {

// A line break left inside a text would reach the client as the start of another reply. Breaks
// become spaces and trailing spaces go, so "a\r\n" ends as "a".
std::string OneLine(const std::string &text) {
    std::string line = text;
    for (char &c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> StatusReplyLines(const TBackupStatus &status) {
    std::vector<std::string> lines{"LAST " + OneLine(status.LastBackup),
                                   "SIZE " + OneLine(status.ArchiveSize), "ERRORS " + OneLine(status.Errors),
                                   std::string("RUNNING ") + (status.Running ? "yes" : "no"),
                                   "NEXT " + OneLine(status.Next)};
    // The optional warning has to go before "END", because the client stops reading there.
    if (!status.OverdueWarning.empty()) lines.push_back("WARNING " + OneLine(status.OverdueWarning));
    lines.push_back(EndReplyLine(0));
    return lines;
}

std::string MessageReplyLine(TTipoMensagem kind, const std::string &text) {
    return "MSG " + std::to_string(static_cast<int>(kind)) + " " + OneLine(text);
}

std::string ProgressReplyLine(int position, int maximum, const std::string &status) {
    return "PROGRESS " + std::to_string(position) + " " + std::to_string(maximum) + " " + OneLine(status);
}

std::string EndReplyLine(int code) {
    return "END " + std::to_string(code);
}

std::string BusyReplyLine(const std::string &message) {
    return "BUSY " + OneLine(message);
}

// A printed line as it was: spaces at its end (columns of a table) and the
// carriage return of a text kept with CR LF line ends stay.
static std::string PrintedLine(std::string text) {
    for (char &c : text)
        if (c == '\n') c = ' ';
    return text;
}

std::string OutputReplyLine(const std::string &text) {
    return "OUT " + PrintedLine(text);
}

std::string ErrorOutputReplyLine(const std::string &text) {
    return "ERR " + PrintedLine(text);
}

std::vector<std::string> PrintedReplyLines(const std::string &out, const std::string &err, int code) {
    std::vector<std::string> lines;
    // Both texts are cut the same way and differ only in their tag. All of out goes before err, so
    // the order in which the command mixed the two is not kept.
    const auto add = [&lines](const std::string &text, std::string (*reply)(const std::string &)) {
        // For example "a\n\n" splits into "a" and two empty parts; dropping the last leaves two
        // reply lines, the second one blank.
        std::vector<std::string> printed = SplitText(text, "\n");
        // The line break after the last line ends it; it is no empty line of its own.
        if (!printed.empty() && printed.back().empty()) printed.pop_back();
        for (const std::string &line : printed)
            lines.push_back(reply(line));
    };
    add(out, &OutputReplyLine);
    add(err, &ErrorOutputReplyLine);
    lines.push_back(EndReplyLine(code));
    return lines;
}

std::vector<std::string> RequestFields(const std::string &line) {
    return SplitText(line, "\t");
}

std::string RequestLine(const std::vector<std::string> &fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return line;
}

TTipoMensagem MessageKindOfStyle(const TMessageStyle &style) {
    // The first match wins: kinds that share a style come back as the one listed earliest here.
    for (TTipoMensagem kind : {tmNormal, tmFase, tmDetalhe, tmArquivo, tmArquivoBackup, tmErro, tmSistema})
        if (EstiloMensagem(kind) == style) return kind;
    return tmNormal;
}

TDesktopReply ParseDesktopReply(const std::string &line) {
    const auto space = line.find(' ');
    // Only the first space separates: "PROGRESS 3 10 x" gives the tag "PROGRESS" and the text "3
    // 10 x". A line without a space, such as "ok", is all tag.
    if (space == std::string::npos) return {line, {}};
    return {line.substr(0, space), line.substr(space + 1)};
}

namespace {

// Owns one descriptor and closes it on every way out of the function using it; a negative value
// means no connection and is left alone. Copies are forbidden because two owners would close the
// same number twice, the second time perhaps after it was given to another file.
class TSocketHandle {
public:
    explicit TSocketHandle(int fd) : m_fd(fd) {}
    ~TSocketHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    TSocketHandle(const TSocketHandle &) = delete;
    TSocketHandle &operator=(const TSocketHandle &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int ConnectTo(const std::string &socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the copy below includes. A longer
    // one is refused, since a shortened path would name a different socket.
    if (socketPath.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Close-on-exec keeps a child program from inheriting the socket and holding the connection
    // open after this process closes it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so done marks where the next call goes on.
        // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsFinalReply(const std::string &tag) {
    // Replies with other tags keep the client reading; after "ok" it goes on until the connection
    // ends or the timeout passes.
    return tag == "END" || tag == "BUSY" || tag == "erro";
}

} // namespace

bool SendDesktopRequest(const std::string &socketPath, const std::string &request,
                        const std::function<void(const TDesktopReply &)> &onReply, int replyTimeoutMs) {
    TSocketHandle socket(ConnectTo(socketPath));
    if (socket.get() < 0) return false;
    // False means that the request could not be handed over. From here on every end returns true,
    // even a timeout or a connection closed early, so a caller that needs the outcome must note
    // whether a final reply reached onReply.
    if (!WriteAll(socket.get(), request + "\n")) return false;
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd wait{socket.get(), POLLIN, 0};
        // The timeout applies to each wait for data and starts again after every arrival, so a
        // long run that keeps reporting does not hit it. Zero or less becomes -1, poll's wait
        // without limit.
        const int ready = ::poll(&wait, 1, replyTimeoutMs > 0 ? replyTimeoutMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        const ssize_t n = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        // One recv may bring half a line or several lines. The bytes gather here and only what a
        // line break has ended is handed on; an unfinished rest is dropped when the connection
        // ends.
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const TDesktopReply reply = ParseDesktopReply(pending.substr(0, end));
            pending.erase(0, end + 1);
            onReply(reply);
            if (IsFinalReply(reply.Tag)) return true;
        }
    }
}

bool DesktopProgramListens(const std::string &socketPath) {
    TSocketHandle socket(ConnectTo(socketPath));
    // Connecting is the whole test and no request is sent. A socket file left behind without a
    // listener refuses the connection, so its mere presence does not count.
    return socket.get() >= 0;
}

std::string AnsweringSocketPath() {
    if (const auto service = RunningService(); service && !service->SocketPath.empty())
        return service->SocketPath;
    return DesktopSocketPath();
}

} // namespace rz
