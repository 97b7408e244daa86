/*
 * Starts scripted network servers as child processes and reads back what they saw, so that tests
 * can talk to real peers over the loopback address. The FTP, SMTP and API peers each own a private
 * folder and a process. The folder carries all the exchange besides the network traffic: the
 * script writes its port, log and received items there, and the API peer's routes go the other
 * way. A start succeeds only after the port file has been read and the port accepts a connection.
 * The accessors read the files afresh on each call, so they show what has arrived up to that
 * moment.
 */
#include "support/Peers.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rz::test {

TPeerFolder::TPeerFolder(const std::string &prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    m_path = std::string(buffer.data()) + "/";
}

TPeerFolder::~TPeerFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string ServersFolder() {
    return std::string(RZ_TESTS_DIR) + "/servers/";
}
std::string FixturesFolder() {
    return std::string(RZ_TESTS_DIR) + "/fixtures/";
}

// A file that cannot be opened gives the same empty string as an empty file. The polling in
// TPeerProcess::Start relies on that to mean "not yet".
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes beside the target and then renames over it, so a server reading at the same moment finds
// either the old content or the new one, not half a file.
void WriteAll(const std::string &path, const std::string &bytes) {
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename; otherwise bytes still in its buffer
        // could be missing from the renamed file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::rename(tmp, path);
}

bool WaitForTcp(int port, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (int attempt = 0; attempt < 1000 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        // Each attempt takes a new socket, because one whose connect has failed cannot be reused
        // portably.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, which asks the kernel to pick a free one; getsockname then
    // reads back which it was.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool TPeerProcess::Start(const std::string &script, const std::vector<std::string> &args,
                         const std::string &stateFolder, std::chrono::milliseconds wait) {
    // Lets the same object be started again without leaving the earlier child behind.
    Stop();
    std::string portFile = stateFolder + "port";
    std::error_code ignored;
    // A port file from an earlier run would be taken for the new server's answer and send the wait
    // to a dead port.
    fs::remove(portFile, ignored);
    std::vector<std::string> argv = {"/usr/bin/python3", ServersFolder() + script};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--port-file");
    argv.push_back(portFile);
    std::string log = stateFolder + "server.log";
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // From here to _exit runs in the child: output and errors go to the log file, input comes
        // from /dev/null.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        // execv finds the end of the arguments by this null pointer. The other pointers lead into
        // the strings of argv, which must stay alive and unchanged until the call.
        cargv.push_back(nullptr);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    m_pid = pid;
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (int attempt = 0; attempt < 2000 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        int status = 0;
        // A script that ends early is noticed at once instead of after the whole wait. It has been
        // reaped by this call, so the PID is forgotten and Stop will not signal a number that may
        // belong to another process.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::string text = ReadAll(portFile);
        if (!text.empty()) {
            m_port = std::atoi(text.c_str());
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The port file can turn up just before the deadline, so the connection gets at least
            // 100 ms. Text that is not a number gives port 0 and ends in the failure path below.
            if (m_port > 0 && WaitForTcp(m_port, std::max(left, std::chrono::milliseconds(100)))) return true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

void TPeerProcess::Stop() {
    // Also a guard for kill, where -1 would address every process the user may signal and 0 the
    // whole process group.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) { // at most 5 s
        gone = waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!gone) {
        kill(m_pid, SIGKILL);
        // This wait may block, as SIGKILL cannot be ignored; it collects the child so that no
        // zombie remains. Port() keeps its last value after a stop, so Running() is the one to
        // ask.
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

bool TFtpPeer::Start(const std::vector<std::string> &extra) {
    m_root = m_folder.Path() + "root/";
    fs::create_directories(m_root);
    std::vector<std::string> args = {"--root",     m_root,   "--user",   User,
                                     "--password", Password, "--events", m_folder.Path() + "events.jsonl"};
    // The caller's options go after the fixed ones and are handed to the script unchanged.
    args.insert(args.end(), extra.begin(), extra.end());
    return m_process.Start("ftp_server.py", args, m_folder.Path(), std::chrono::seconds(30));
}

std::vector<TFtpCommandSeen> TFtpPeer::Commands() const {
    std::vector<TFtpCommandSeen> list;
    std::istringstream in(ReadAll(m_folder.Path() + "events.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a half-written line comes back as a discarded value instead of
        // ending the test.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.contains("command"))
            continue; // a line still being written, or a file sent
        list.push_back({j.value("command", ""), j.value("tls_control", false), j.value("tls_data", false)});
    }
    return list;
}

std::vector<TFtpFileSent> TFtpPeer::FilesSent() const {
    std::vector<TFtpFileSent> list;
    std::istringstream in(ReadAll(m_folder.Path() + "events.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // Commands and sent files share one event log; the key a line carries decides which of the
        // two lists takes it.
        if (j.is_discarded() || !j.contains("sent")) continue;
        list.push_back({j.value("sent", ""), j.value("complete", false)});
    }
    return list;
}

bool TSmtpPeer::Start(const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"--dir", m_folder.Path(), "--user", User, "--password", Password};
    args.insert(args.end(), extra.begin(), extra.end());
    return m_process.Start("smtp_server.py", args, m_folder.Path(), std::chrono::seconds(30));
}

std::vector<TMailReceived> TSmtpPeer::Messages() const {
    std::vector<TMailReceived> list;
    // Messages are numbered from 001 without gaps, so the first missing number ends the list.
    for (int n = 1; n < 1000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", n);
        std::string base = m_folder.Path() + "mail/" + name;
        if (!fs::exists(base + ".env")) break;
        auto info = nlohmann::json::parse(ReadAll(base + ".env"));
        TMailReceived mail;
        mail.from = info.value("from", "");
        mail.to = info.value("to", std::vector<std::string>{});
        mail.mechanism = info.value("mechanism", "");
        mail.raw = ReadAll(base + ".eml");
        list.push_back(std::move(mail));
    }
    return list;
}

bool TApiPeer::Start() {
    // The routes file has to exist before the script starts, even if no route has been set.
    WriteRoutes();
    return m_process.Start("fake_api.py", {"--dir", m_folder.Path()}, m_folder.Path());
}

void TApiPeer::SetRoute(const std::string &path, const TApiRoute &route) {
    m_routes[path] = route;
    WriteRoutes();
}

void TApiPeer::RemoveRoute(const std::string &path) {
    m_routes.erase(path);
    WriteRoutes();
}

void TApiPeer::WriteRoutes() {
    // Made an object explicitly, so that an empty map is written as {} and not as null.
    nlohmann::json routes = nlohmann::json::object();
    for (const auto &[path, route] : m_routes) {
        routes[path] = {{"status", route.status},
                        {"body", route.body},
                        {"delay", route.delay},
                        {"auth", route.auth},
                        {"drop", route.drop}};
    }
    WriteAll(m_folder.Path() + "routes.json", routes.dump());
}

std::vector<TApiRequest> TApiPeer::Requests() const {
    std::vector<TApiRequest> list;
    std::istringstream in(ReadAll(m_folder.Path() + "requests.log"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;
        TApiRequest r;
        r.path = j.value("path", "");
        r.query = j.value("query", "");
        // The type is tested first because the field may be missing or null, and both count as not
        // authorised. A plain value() call would throw on null.
        r.authOk = j["auth_ok"].is_boolean() && j["auth_ok"].get<bool>();
        r.userAgent = j.value("user_agent", "");
        list.push_back(std::move(r));
    }
    return list;
}

TEnvOverride::TEnvOverride(std::string name, const std::string &value) : m_name(std::move(name)) {
    // Unset and set to an empty text are different states, which is why m_had is kept apart from
    // the old value.
    if (const char *old = std::getenv(m_name.c_str())) {
        m_had = true;
        m_old = old;
    }
    setenv(m_name.c_str(), value.c_str(), 1);
}

TEnvOverride::~TEnvOverride() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace rz::test
