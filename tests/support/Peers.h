#pragma once
// Real network peers for the tests, on 127.0.0.1 only: an FTP server
// (pyftpdlib), an SMTP server with implicit TLS (aiosmtpd) and the fake of
// the vendor's service API. Each is a script under tests/servers/ started by
// PID, waited for with a bounded wait, and stopped by PID when the fixture ends.
#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace rz::test {

// A private folder removed with its contents when the object goes.
class TPeerFolder {
public:
    explicit TPeerFolder(const std::string &prefix = "rz-peer");
    ~TPeerFolder();
    TPeerFolder(const TPeerFolder &) = delete;
    TPeerFolder &operator=(const TPeerFolder &) = delete;
    const std::string &Path() const { return m_path; } // with a trailing "/"

private:
    std::string m_path;
};

// One script of tests/servers/ running under Debian's /usr/bin/python3.
class TPeerProcess {
public:
    ~TPeerProcess() { Stop(); }
    // Starts the script with the arguments plus "--port-file F"; true once F
    // names a port that accepts a TCP connection (bounded by wait).
    bool Start(const std::string &script, const std::vector<std::string> &args,
               const std::string &stateFolder, std::chrono::milliseconds wait = std::chrono::seconds(20));
    // SIGTERM, a bounded wait, then SIGKILL; by PID only.
    void Stop();
    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// True when 127.0.0.1:port accepts a TCP connection within the wait.
bool WaitForTcp(int port, std::chrono::milliseconds wait);
// A port on 127.0.0.1 where nothing listens (bound and released).
int UnusedPort();
std::string ServersFolder();  // tests/servers/
std::string FixturesFolder(); // tests/fixtures/

// One command the FTP server received, and whether the control and the
// data connection were protected by TLS when it came.
struct TFtpCommandSeen {
    std::string command; // upper case, without its argument
    bool tlsControl = false;
    bool tlsData = false;
};

// A file the FTP server sent, and whether it went out whole (false: the
// client stopped the transfer).
struct TFtpFileSent {
    std::string name;
    bool complete = false;
};

// The FTP server: one user whose home is Root().
class TFtpPeer {
public:
    std::string User = "backup";
    std::string Password = "Ftp-S3nha-Teste";
    // extra: --idle-timeout N, --deny-mkd, --drop-after-bytes N (uploads),
    // --drop-after-sent-bytes N (downloads); --tls (offers
    // AUTH TLS under a throwaway CA), --tls-required (refuses login and
    // transfers without it), --cert-names SAN, --refuse-prot
    bool Start(const std::vector<std::string> &extra = {});
    void Stop() { m_process.Stop(); }
    int Port() const { return m_process.Port(); }
    const std::string &Root() const { return m_root; }
    pid_t Pid() const { return m_process.Pid(); }
    // The CA that signed the server's certificate (with --tls).
    std::string CaFile() const { return m_folder.Path() + "ca.pem"; }
    // The commands received so far, in order.
    std::vector<TFtpCommandSeen> Commands() const;
    // The files sent so far, in order.
    std::vector<TFtpFileSent> FilesSent() const;

private:
    TPeerFolder m_folder{"rz-ftp"};
    std::string m_root;
    TPeerProcess m_process;
};

// One message the SMTP server accepted.
struct TMailReceived {
    std::string from;
    std::vector<std::string> to; // envelope recipients
    std::string mechanism;       // authentication used
    std::string raw;             // the message as received
};

// The SMTP server: implicit TLS under a throwaway CA, AUTH LOGIN.
class TSmtpPeer {
public:
    std::string User = "relatorio@rozoruza.test";
    std::string Password = "Smtp-S3nha-Teste";
    // extra: --refuse-rcpt ADDRESS, --plain
    bool Start(const std::vector<std::string> &extra = {});
    void Stop() { m_process.Stop(); }
    int Port() const { return m_process.Port(); }
    std::string CaFile() const { return m_folder.Path() + "ca.pem"; }
    // The messages received so far, in order.
    std::vector<TMailReceived> Messages() const;

private:
    TPeerFolder m_folder{"rz-smtp"};
    TPeerProcess m_process;
};

// One route of the fake service API.
struct TApiRoute {
    TApiRoute(int status_ = 200, std::string body_ = "", double delay_ = 0, std::string auth_ = "",
              bool drop_ = false)
        : status(status_), body(std::move(body_)), delay(delay_), auth(std::move(auth_)), drop(drop_) {}
    int status;
    std::string body;
    double delay;     // seconds before the reply
    std::string auth; // "user:password" demanded, empty: none
    bool drop;        // close the connection without a reply
};

// One request the fake service API received.
struct TApiRequest {
    std::string path;
    std::string query;
    bool authOk = false;
    std::string userAgent;
};

// The fake of the vendor's service API.
class TApiPeer {
public:
    bool Start();
    void Stop() { m_process.Stop(); }
    int Port() const { return m_process.Port(); }
    // Replaces the route of a path ("/v2/ftp/config"); takes effect at the next request.
    void SetRoute(const std::string &path, const TApiRoute &route);
    void RemoveRoute(const std::string &path);
    std::vector<TApiRequest> Requests() const;

private:
    void WriteRoutes();
    TPeerFolder m_folder{"rz-api"};
    TPeerProcess m_process;
    std::map<std::string, TApiRoute> m_routes;
};

// Reads a whole file ("" when missing).
std::string ReadAll(const std::string &path);
void WriteAll(const std::string &path, const std::string &bytes);

// Sets an environment variable for the life of the object and restores the previous value.
class TEnvOverride {
public:
    TEnvOverride(std::string name, const std::string &value);
    ~TEnvOverride();
    TEnvOverride(const TEnvOverride &) = delete;
    TEnvOverride &operator=(const TEnvOverride &) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace rz::test
