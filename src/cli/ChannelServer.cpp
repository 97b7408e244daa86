/*
 * Serves one request per connection on a local socket, without blocking the owner's poll loop. The
 * owner polls the descriptors it is given and passes the results to Handle, which accepts peers,
 * writes queued replies, reads input and finally removes connections that are over. A complete
 * line goes to OnRequest, and the owner answers by connection id, at once or later. Reading and
 * writing mark a broken connection with fd -1 instead of erasing it, since their callers still
 * hold a reference; the sweep at the end of Handle erases it.
 */
#include "ChannelServer.h"

#include "toolkit/Encoding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rz::cli {

namespace {

// Strips spaces and carriage returns from both ends: " check \r" becomes "check", and a blank line
// becomes empty. Tabs stay, because they separate the fields of a request and a trailing one marks
// an empty last field.
std::string Trimmed(const std::string &line) {
    std::size_t begin = 0, end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\r'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\r'))
        --end;
    return line.substr(begin, end - begin);
}

// The kernel supplies the uid of the connecting process, so the peer can't claim another. False
// leaves uid untouched, and Accept then refuses the peer.
bool PeerUid(int fd, uid_t &uid) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    uid = peer.uid;
    return true;
}

} // namespace

bool ChannelServer::Listen(const std::string &socketPath, std::string &error) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating zero must also fit.
    if (socketPath.size() >= sizeof(address.sun_path)) {
        error = "o caminho do canal é longo demais: " + socketPath;
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Only a socket is replaced, never another kind of file under that name.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a socket is left alone and the bind
    // below fails on it.
    if (::lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socketPath.c_str());
    // Made for this user only: the folder is private too.
    const mode_t previous = ::umask(0177);
    // The mask leaves the socket with mode 0600 (0777 without 0177). It belongs to the whole
    // process, so it is put back right after, whether or not the bind worked.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 16) != 0) {
        // Read before close, which may overwrite errno.
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The members change only on success, so after a failure Close finds no listener and removes
    // no socket.
    m_listener = fd;
    m_path = socketPath;
    return true;
}

void ChannelServer::Close() {
    // Drop erases the entry, so the first one is looked up again each time. Replies still waiting
    // are discarded.
    while (!m_connections.empty())
        Drop(m_connections.begin()->first);
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
        ::unlink(m_path.c_str());
    }
}

void ChannelServer::Send(TConnectionId id, const std::string &line) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second.closeWhenWritten) return;
    TConnection &connection = it->second;
    // Checked before appending: a queue may pass the limit by one line, and the next Send drops
    // the connection.
    if (connection.output.size() > MaxPendingBytes) return Drop(id); // it stopped reading
    connection.output += line + "\n";
    Write(connection);
}

// Send goes first because it ignores a connection already marked as closing. It may also have
// dropped this one, hence the new lookup.
void ChannelServer::Finish(TConnectionId id, const std::string &line) {
    Send(id, line);
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    it->second.closeWhenWritten = true;
    if (it->second.output.empty()) Drop(id);
}

bool ChannelServer::Connected(TConnectionId id) const {
    const auto it = m_connections.find(id);
    return it != m_connections.end() && !it->second.closeWhenWritten;
}

// A shut input always polls as readable, so asking for POLLIN again would make the loop spin. With
// no events requested, poll still reports a hang-up or an error.
void ChannelServer::AddPollDescriptors(std::vector<pollfd> &fds) const {
    if (m_listener >= 0) fds.push_back({m_listener, POLLIN, 0});
    for (const auto &[id, connection] : m_connections)
        fds.push_back({connection.fd,
                       static_cast<short>((connection.inputEnded ? 0 : POLLIN) |
                                          (connection.output.empty() ? 0 : POLLOUT)),
                       0});
}

// Requests already handed over don't count, as the owner may take as long as it needs. Empty when
// no connection is waiting on a deadline.
std::optional<ChannelServer::TClock::time_point> ChannelServer::NextDeadline() const {
    std::optional<TClock::time_point> next;
    for (const auto &[id, connection] : m_connections)
        if (!connection.handedOver && (!next || connection.deadline < *next)) next = connection.deadline;
    return next;
}

void ChannelServer::Handle(const std::vector<pollfd> &fds, TClock::time_point now) {
    for (const pollfd &p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == m_listener) {
            Accept(now);
            continue;
        }
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            if (it->second.fd != p.fd) continue;
            const TConnectionId id = it->first;
            TConnection &connection = it->second;
            if (connection.inputEnded && (p.revents & (POLLHUP | POLLERR))) {
                // Gone for good: nobody reads the replies any more.
                ::close(connection.fd);
                connection.fd = -1;
                break;
            }
            if (p.revents & POLLOUT) Write(connection);
            // Read may erase the connection, through Finish or through the owner's answer, so
            // neither the iterator nor the reference is used after it.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) Read(id, connection);
            break;
        }
    }
    // Written out, or past their deadline.
    std::vector<TConnectionId> ended;
    // Ids are collected first, because Drop would invalidate the iterator of this loop.
    for (const auto &[id, connection] : m_connections)
        if ((connection.closeWhenWritten && connection.output.empty()) ||
            (!connection.handedOver && now >= connection.deadline) || connection.fd < 0)
            ended.push_back(id);
    for (TConnectionId id : ended)
        Drop(id);
}

void ChannelServer::Accept(TClock::time_point now) {
    for (;;) {
        // Takes every waiting peer; the listener doesn't block, so an empty queue ends the loop
        // with an error return.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Ids only count up, unlike descriptors, which the system reuses: a late answer to a
        // vanished connection can't reach a newer client.
        const TConnectionId id = m_nextId++;
        TConnection &connection = m_connections[id];
        connection.fd = fd;
        // One deadline from the connection on, never moved by what arrives.
        connection.deadline = now + RequestDeadline;
        uid_t uid = 0;
        // Without AdmitPeer only this process's effective user gets in; a peer whose uid can't be
        // read is refused.
        const bool admitted = PeerUid(fd, uid) && (AdmitPeer ? AdmitPeer(uid) : uid == ::geteuid());
        if (!admitted) Finish(id, "erro acesso negado");
    }
}

void ChannelServer::Read(TConnectionId id, TConnection &connection) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0 && connection.handedOver) {
            // The peer shut its side: it may still read the replies; a peer
            // that went away for good fails the next write.
            connection.inputEnded = true;
            return;
        }
        if (n <= 0) {
            ::close(connection.fd);
            connection.fd = -1;
            return;
        }
        // Later input is still drained, so that the end of the stream gets noticed.
        if (connection.handedOver || connection.closeWhenWritten) continue;
        connection.input.append(buffer, static_cast<std::size_t>(n));
        const auto end = connection.input.find('\n');
        if (end == std::string::npos) {
            if (connection.input.size() > MaxLineLength) return Finish(id, "erro linha longa demais");
            continue;
        }
        // Needed besides the check above: 1100 bytes and their line end may arrive in one read.
        // Exactly 1024 bytes pass.
        if (end > MaxLineLength) return Finish(id, "erro linha longa demais");
        const std::string line = connection.input.substr(0, end);
        // Whatever followed the line end is thrown away as well.
        connection.input.clear();
        if (!IsValidUtf8(line)) return Finish(id, "erro linha inválida (não é UTF-8)");
        // Set before the call, which ends the deadline even if the answer comes much later.
        connection.handedOver = true;
        if (OnRequest) OnRequest(id, Trimmed(line));
        // The owner may have answered and closed it already.
        if (!m_connections.count(id)) return;
    }
}

void ChannelServer::Write(TConnection &connection) {
    // Sends as much as the socket takes: if 6000 of 10000 bytes go out, 4000 wait for POLLOUT.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the program.
    while (!connection.output.empty() && connection.fd >= 0) {
        const ssize_t n =
            ::send(connection.fd, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            ::close(connection.fd);
            connection.fd = -1;
            connection.output.clear();
            return;
        }
        connection.output.erase(0, static_cast<std::size_t>(n));
    }
}

// An unknown id is ignored, so dropping twice does no harm.
void ChannelServer::Drop(TConnectionId id) {
    const auto it = m_connections.find(id);
    if (it == m_connections.end()) return;
    if (it->second.fd >= 0) ::close(it->second.fd);
    m_connections.erase(it);
}

} // namespace rz::cli
