#pragma once
// The FTP client of the backup upload and the self-update: one logged-in
// session kept on one libcurl handle. Operations report through a boolean and
// keep the reason as one line of text; no FTP error leaves them as an exception.
//
// The session asks for TLS (AUTH TLS, then PROT P for the data connections)
// and stays plain only with a server that does not offer it. A server that
// offers TLS but whose certificate fails verification (the system's store
// plus CaFile) is never used in the clear instead. With a libcurl older than
// 8.0 a protected session opens its data connections passively whatever
// Passive says: that libcurl cannot protect a data connection the server opens.
#include "net/Curl.h"
#include "toolkit/DateTime.h"
#include "toolkit/Sinks.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz {

// One line of a remote listing.
struct TFileInfoRec {
    int number = 0; // 1-based line number
    std::string name;
    TDateTime modified{};  // the epoch when it cannot be read
    std::int64_t size = 0; // 0 when it cannot be read
    bool isFile = true;
    std::string line; // as received, or "DirectoryListing" when the client parsed it
};

// Raised inside ConnectWithServerSettings and kept there as the last error.
class EFtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIdFtp {
public:
    TIdFtp();
    ~TIdFtp(); // disconnects
    TIdFtp(const TIdFtp &) = delete;
    TIdFtp &operator=(const TIdFtp &) = delete;

    // Connection settings.
    std::string Host;
    int Port = 21;
    std::string Username;
    std::string Password;
    bool Passive = true;

    // From the service's FTP settings.
    std::string UpdateFolder;
    std::string BackupFolder;

    // The last listing.
    std::vector<TFileInfoRec> Listing;
    int ListingCount = 0;
    std::vector<std::string> ListingLines; // as received

    // Runs while a call blocks (at least once a second); throwing from it
    // stops the call, which then fails.
    EventPump Pump;

    const std::string &LastError() const { return m_lastError; }
    // The bytes the transfer under way (or the last one) has moved so far:
    // the pump reads an upload's progress here.
    std::int64_t BytesMoved() const { return m_bytesMoved; }
    bool Connected() const { return m_connected; }
    // The remote folder the session works in ("" until a folder was opened).
    const std::string &CurrentDir() const { return m_dir; }
    // Whether the session's control and data connections are protected by TLS.
    bool Secure() const { return m_secure; }

    bool Reconnect();
    bool ConnectTo(const std::string &host, const std::string &user, bool passive, int port,
                   const std::string &password);
    bool ConnectWithServerSettings();
    bool ChangeDir(const std::string &path, bool create);
    bool Upload(const std::string &localFile, const std::string &remoteName = "");
    // The local file is made with mode (the umask can only make it stricter).
    // With maxBytes >= 0 the transfer stops as soon as the file would grow
    // beyond it: the call fails, the local file is removed and
    // DownloadTooLarge() tells why.
    bool Download(const std::string &remoteName, const std::string &localFile, unsigned mode = 0666,
                  std::int64_t maxBytes = -1);
    // Whether the last Download stopped at its maxBytes.
    bool DownloadTooLarge() const { return m_tooLarge; }
    bool DeleteRemote(const std::string &fileName);
    void ListRemote(const std::string &specifier, bool details);
    void SafeDisconnect();

    // Reads the lines of a listing into records (the three layouts the
    // program knows; names-only listings give one name per line).
    static std::vector<TFileInfoRec> ParseListing(const std::vector<std::string> &lines, bool details);

private:
    struct TResult;
    enum class TMode { Command, Upload, Download, List };
    // commands go before the transfer, after after it, on the same connection.
    // size: an upload's size, or the most a download may bring (-1: no limit).
    TResult Run(TMode mode, const std::string &fileName, const std::vector<std::string> &commands,
                std::FILE *file = nullptr, std::int64_t size = 0, bool namesOnly = false,
                const std::vector<std::string> &after = {});
    TResult RunOnce(TMode mode, const std::string &fileName, const std::vector<std::string> &commands,
                    std::FILE *file, std::int64_t size, bool namesOnly,
                    const std::vector<std::string> &after);
    // Runs commands after re-entering the session's folder; the reply codes of the commands.
    bool Commands(const std::vector<std::string> &commands, std::vector<int> *codes = nullptr,
                  std::vector<std::string> *texts = nullptr);
    bool TryCwd(const std::string &dir);
    void SetError(const std::string &text);
    // The failure of a libcurl call as one line, naming the server when TLS failed.
    std::string ErrorText(CURLcode code) const;
    std::string BaseUrl() const;

    net::TCurlHandle m_handle;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::string m_replies; // reply lines of the current call
    bool m_connected = false;
    bool m_secure = false;
    bool m_tooLarge = false;
    std::int64_t m_bytesMoved = 0;
    std::string m_dir;
    std::string m_lastError;
};

} // namespace rz
