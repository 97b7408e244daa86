#pragma once
// The client of the vendor's service API: one GET at a time over HTTP, the
// FTP settings it hands out, the remote-method GET of the error-report
// service and the listing of the customer's stored backups.
#include "toolkit/Environment.h"
#include "toolkit/Sinks.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz {

// The result of one call of the service API.
struct THORSE_CONSULTA {
    bool ok = false;
    bool encoded = false; // the reply carried "[ENCODED]" and was decoded
    std::string url;      // the address requested
    std::string text;     // the reply body after decoding, or the error text
};

// The FTP settings handed out by the service API.
struct THORSE_FTP {
    bool ok = false;
    std::string host;
    std::string user;
    std::string password; // decoded
    std::string backup;   // folder of this customer's backups
    std::string update;   // folder of the updates
    bool passive = false;
    int port = 0;
    std::string message; // the raw reply, or the service's "error" text
};

// A reply of the service that cannot be read (malformed JSON, a missing key,
// a value of the wrong type); the text names the key.
class EServiceReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRestServer {
public:
    TRestServer(); // host and port from the settings ApiHost and ApiPort
    // Reads ApiHost and ApiPort again.
    void LoadSettings();

    std::string host;
    int port = 8488; // 0: left out of the address
    // Programming mode: every call is counted in ProgramIni, section
    // "_contagem_rest_". The -p, /p or "programacao" switch turns it on as well.
    bool ModoProgramacao = false;
    bool Contando() const { return ModoProgramacao || InfoParametros().Programacao; }
    // Runs while a request blocks (at least once a second).
    EventPump Pump;

    // One GET of path with "?p=" and the params joined by "|". Never throws
    // for network or HTTP errors: they come back as ok = false with a text
    // that begins with "[ERROR]".
    THORSE_CONSULTA Get(const std::string &path, const std::vector<std::string> &params = {});

    // "http://host[:port]/" — the base address shown in reports.
    std::string BaseAddress() const;
};

// The one client every caller uses.
TRestServer &RestServer();

// GET "v2/ftp/config" and unpack it. ok = false with the message on a failed
// call or an "error" reply; throws EServiceReply (or the codec's
// std::invalid_argument) on a malformed reply.
THORSE_FTP FetchFtpConfig();

// One GET of http://host[:port]/datasnap/rest/className/methodName/param...;
// the text inside the reply's result wrapper, or "\ERROR\" on any failure.
std::string RemoteMethodGet(const std::string &host, int port, const std::string &className,
                            const std::string &methodName, const std::vector<std::string> &params);

// One element of the listing of the customer's stored backups.
struct TRemoteBackup {
    std::string file;
    std::int64_t size = 0;
    std::string date; // as sent
};

// A failure of the backup listing, with the text for the user.
class ERemoteListing : public EKVError {
public:
    using EKVError::EKVError;
};

// A listing reply that is not the JSON the service promises (malformed JSON,
// or an element of the list that is not an object): a fault of the service
// for the program's unexpected-error handling (log, report), not a message
// for the user. Its text is the parser's.
class EMalformedListing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The listing of one cloud folder (GET "backups/v2/files?f=" + folder on
// ApiHost:ListingPort with Basic authentication ApiUser/ApiPassword), in the
// order the service sends it. Throws ERemoteListing with the texts the user
// sees, EMalformedListing for a reply that is not JSON of the promised shape.
// Sizes are read as 64-bit numbers: an archive of 3 GB lists as 2,79 GB.
std::vector<TRemoteBackup> ReadRemoteBackups(const std::string &folder, const EventPump &pump = {});

// Form encoding of the listing query: letters and digits stay, a space
// becomes "+", every other byte "%XX" with upper-case hexadecimal digits.
std::string FormEncode(std::string_view text);

// The customer's cloud folder: the document's digits padded with zeros to
// 14 (the last 14 when longer), a space, the name without accents, "/" and
// the computer name.
std::string CustomerCloudFolder(const std::string &cnpj, const std::string &nome,
                                const std::string &computer);

} // namespace rz
