#pragma once
// The server side of the request channel (app/DesktopChannel.h) for a
// program without Qt's event loop: a local socket served from the owner's
// poll loop, with the rules of the desktop program's single-instance socket.
// A request line longer than MaxLineLength or not UTF-8 is answered "erro"
// and the connection closed; a connection that has not handed over a whole
// request line RequestDeadline after connecting (however slowly it trickles
// its bytes) is dropped; peers that AdmitPeer refuses are answered "erro
// acesso negado"; a connection that stops reading is dropped once
// MaxPendingBytes wait for it. So no client can make the program wait or grow.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rz::cli {

class ChannelServer {
public:
    using TClock = std::chrono::steady_clock;
    using TConnectionId = std::uint64_t;
    static constexpr std::size_t MaxLineLength = 1024;
    static constexpr std::chrono::milliseconds RequestDeadline{5000};
    static constexpr std::size_t MaxPendingBytes = 4 * 1024 * 1024;

    ChannelServer() = default;
    ~ChannelServer() { Close(); }
    ChannelServer(const ChannelServer &) = delete;
    ChannelServer &operator=(const ChannelServer &) = delete;

    // Listens on socketPath; a socket left there by a killed process is
    // replaced (the caller holds the lock that makes it ours). False with the reason.
    bool Listen(const std::string &socketPath, std::string &error);
    // Stops listening, drops every connection and removes the socket.
    void Close();
    const std::string &SocketPath() const { return m_path; }

    // Which peers may talk, by their uid (default: this process's user only).
    std::function<bool(uid_t)> AdmitPeer;
    // A whole request line (without its line end and surrounding spaces):
    // the owner answers with Send and Finish, now or later. The connection's
    // further input is read and ignored.
    std::function<void(TConnectionId connection, const std::string &request)> OnRequest;

    // One reply line ("\n" is added); nothing when the connection is gone.
    void Send(TConnectionId connection, const std::string &line);
    // The last reply line; the connection closes once it is written.
    void Finish(TConnectionId connection, const std::string &line);
    bool Connected(TConnectionId connection) const;

    // The poll loop's part: the descriptors to wait for, what they reported,
    // and the next moment a connection's deadline falls due.
    void AddPollDescriptors(std::vector<pollfd> &fds) const;
    void Handle(const std::vector<pollfd> &fds, TClock::time_point now);
    std::optional<TClock::time_point> NextDeadline() const;

private:
    struct TConnection {
        int fd = -1;
        TClock::time_point deadline;
        std::string input;
        std::string output;
        bool handedOver = false;
        bool closeWhenWritten = false;
        bool inputEnded = false; // the peer shut its side after its request; the replies still go
    };
    void Accept(TClock::time_point now);
    void Read(TConnectionId id, TConnection &connection);
    void Write(TConnection &connection);
    void Drop(TConnectionId id);

    int m_listener = -1;
    std::string m_path;
    TConnectionId m_nextId = 1;
    std::map<TConnectionId, TConnection> m_connections;
};

} // namespace rz::cli
