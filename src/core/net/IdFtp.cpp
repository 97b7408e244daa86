/*
 * Keeps one FTP session on a single libcurl handle and carries uploads, downloads, listings and
 * raw commands over it. Reconnect builds the handle and logs in; later operations go through Run
 * and RunOnce, which set the options of one call, perform it and reduce the server's replies to
 * codes and lines for the caller to judge. m_dir remembers the folder the server last reported,
 * and each call enters it first, so a new login made inside libcurl does not change where a file
 * goes. Listing text is cut into lines and read by one of several line parsers. Error texts go to
 * m_lastError, which the operations clear as they begin.
 */
#include "net/IdFtp.h"

#include "net/RestServer.h"
#include "toolkit/Codec.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

namespace rz {

// The outcome of one perform. codes[i] and texts[i] belong to the same reply. A call during which
// libcurl logged in also holds the login's replies, so callers look for their own replies at the
// end.
struct TIdFtp::TResult {
    CURLcode code = CURLE_OK;
    std::vector<int> codes;         // final reply codes, in order
    std::vector<std::string> texts; // their lines
    std::int64_t moved = 0;         // bytes of data moved
    bool tooLarge = false;          // a download stopped at its limit
    bool ok() const { return code == CURLE_OK; }
};

namespace {

// libcurl hands each line of the control connection to the header callback. Returning anything but
// the full byte count would make it fail the transfer.
size_t CollectReplies(char *data, size_t size, size_t count, void *userData) {
    static_cast<std::string *>(userData)->append(data, size * count);
    return size * count;
}

// State the data callbacks share during one perform. It lives on RunOnce's stack; a set body sends
// received data to memory, otherwise it goes to file.
struct TTransfer {
    std::FILE *file = nullptr;
    std::int64_t moved = 0;
    std::int64_t limit = -1;     // a download's most bytes (-1: none)
    std::string *body = nullptr; // listings
    bool failed = false;
    bool tooLarge = false;
    std::int64_t *shown = nullptr; // the session's count of the bytes moved
};

// A return of 0 tells libcurl that the upload has ended, so a read error, which also gives 0
// bytes, has to be told apart with ferror and turned into an abort.
size_t ReadFile(char *buffer, size_t size, size_t count, void *userData) {
    auto *t = static_cast<TTransfer *>(userData);
    size_t n = std::fread(buffer, 1, size * count, t->file);
    if (n == 0 && std::ferror(t->file)) {
        t->failed = true;
        return CURL_READFUNC_ABORT;
    }
    t->moved += static_cast<std::int64_t>(n);
    if (t->shown) *t->shown = t->moved;
    return n;
}

// A return value other than n makes libcurl end the transfer with CURLE_WRITE_ERROR; the flags in
// t tell the caller which reason it was.
size_t WriteData(char *data, size_t size, size_t count, void *userData) {
    auto *t = static_cast<TTransfer *>(userData);
    size_t n = size * count;
    // The piece is compared with the room left, before anything is written. With a limit of 1000
    // and 900 bytes moved, a piece of 100 passes and one of 101 is refused whole.
    if (t->limit >= 0 && static_cast<std::int64_t>(n) > t->limit - t->moved) {
        t->tooLarge = true;
        t->failed = true;
        return 0;
    }
    if (t->body) {
        t->body->append(data, n);
    } else if (std::fwrite(data, 1, n, t->file) != n) {
        t->failed = true;
        return 0;
    }
    t->moved += static_cast<std::int64_t>(n);
    if (t->shown) *t->shown = t->moved;
    return n;
}

// The final lines of the replies ("ddd text"), in order.
void FinalReplies(const std::string &replies, std::vector<int> &codes, std::vector<std::string> &texts) {
    for (const auto &raw : SplitText(replies, "\n")) {
        std::string line = TrimRight(raw);
        // A reply of several lines marks the earlier ones with a hyphen: "230-Welcome" is skipped
        // and "230 Logged in" is kept. The three digit checks also ensure that stoi below has a
        // number to read.
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])) && (line.size() == 3 || line[3] == ' ')) {
            codes.push_back(std::stoi(line.substr(0, 3)));
            texts.push_back(line);
        }
    }
}

// Whether the server accepted AUTH TLS in these replies.
bool AcceptedAuthTls(const std::vector<int> &codes) {
    return std::find(codes.begin(), codes.end(), 234) != codes.end();
}

// libcurl before 8.0 does not protect a data connection that the server
// opens (active mode): the bytes would go out in the clear and the server
// refuses them.
bool ActiveModeTlsWorks() {
    // version_num holds one byte each for major, minor and patch: 7.88.1 is 0x075801 and compares
    // below 0x080000, which is 8.0.0.
    return curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000;
}

// These codes get texts of their own in ErrorText, naming the FTP host. CURLE_USE_SSL_FAILED means
// that the required TLS level was not reached.
bool IsTlsFailure(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_USE_SSL_FAILED;
}

// FTP commands end at a line break, so a name that holds one would be sent as two commands. Names
// and folders are checked with this before they go into a command.
bool HasLineBreak(const std::string &text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Path as sent in a command: every "//" once replaced by "/".
std::string SinglePath(const std::string &path) {
    return ReplaceAll(path, "//", "/");
}

// The folder named by a 257 reply: the text between the first and the last quote, "" doubled inside.
std::string PwdFolder(const std::string &reply) {
    // The reply 257 "/a""b" ok gives /a"b. A reply with no quote, or with a single one (first and
    // last are then equal), gives an empty text, which TryCwd takes as no folder reported.
    auto first = reply.find('"');
    auto last = reply.rfind('"');
    if (first == std::string::npos || last <= first) return "";
    return ReplaceAll(reply.substr(first + 1, last - first - 1), "\"\"", "\"");
}

// The match is case-sensitive. An unknown month gives 0, which MakeDate turns into the epoch.
int MonthIndex(std::string_view abbreviation) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (abbreviation == months[i]) return i + 1;
    return 0;
}

std::int64_t NumberOr0(std::string_view text) {
    std::int64_t value = 0;
    return TryParseInt(Trim(text), value) ? value : 0;
}

// Columns first..last (1-based, inclusive) of a line; shorter lines give what there is.
std::string Cols(const std::string &line, std::size_t first, std::size_t last) {
    // The size check keeps substr's start within the line, and substr itself stops at the line's
    // end: columns 2 to 4 of "abcdef" are "bcd", columns 5 to 9 are "ef".
    if (line.size() < first) return "";
    return line.substr(first - 1, last - first + 1);
}

// month must be 1 to 12, as it indexes the table; MakeDate tests it before calling. Of the century
// years only those divisible by 400 are leap years: 2000 has 29 days in February, 1900 has 28.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

// A valid local date and time, or the epoch (also for the years some servers
// send for an unknown date, such as 1601, which no moment can hold).
TDateTime MakeDate(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return TDateTime{};
    TDateTime moment{};
    return TryFromLocal(TLocalTime{year, month, day, hour, minute, second, 0}, moment) ? moment : TDateTime{};
}

// "hh:mm" or "h:mm", optionally followed by AM or PM.
bool ReadTime(std::string text, int &hour, int &minute) {
    // hour and minute change only on success. Without AM or PM the numbers are not checked against
    // a range here; MakeDate rejects an hour above 23 or a minute above 59.
    text = Trim(text);
    bool am = false, pm = false;
    if (text.size() >= 2) {
        std::string mark = UpperCase(text.substr(text.size() - 2));
        am = mark == "AM";
        pm = mark == "PM";
        if (am || pm) text = Trim(text.substr(0, text.size() - 2));
    }
    auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::int64_t h = 0, m = 0;
    if (!TryParseInt(text.substr(0, colon), h) || !TryParseInt(text.substr(colon + 1), m)) return false;
    if (am || pm) {
        if (h < 1 || h > 12) return false;
        // On the twelve-hour clock 12 counts as 0: 12 AM becomes 0, 12 PM becomes 12 and 1 PM
        // becomes 13.
        h = (h % 12) + (pm ? 12 : 0);
    }
    hour = static_cast<int>(h);
    minute = static_cast<int>(m);
    return true;
}

// The fixed layout of the "ftpsite" server.
TFileInfoRec FtpSiteLine(const std::string &line) {
    TFileInfoRec rec;
    rec.name = line.size() >= 56 ? line.substr(55) : "";
    rec.size = NumberOr0(Cols(line, 32, 41));
    std::int64_t day = NumberOr0(Cols(line, 47, 48));
    int month = MonthIndex(Cols(line, 43, 45));
    // The same columns hold either a year or the end of a time. For "12:30" in columns 50 to 54
    // this reads "2:30", which is no number, so year is 0 and the time branch below runs.
    std::int64_t year = NumberOr0(Cols(line, 51, 54));
    int hour = 0, minute = 0, second = 0;
    bool valid = true;
    if (year > 0) {
        second = 1;
    } else {
        // A line with a time names no year, so the current local year is taken.
        year = ToLocal(Now()).year;
        valid = ReadTime(Cols(line, 50, 54), hour, minute);
    }
    rec.modified = valid
                       ? MakeDate(static_cast<int>(year), month, static_cast<int>(day), hour, minute, second)
                       : TDateTime{};
    rec.isFile = line.empty() || line[0] != 'd';
    rec.line = line;
    return rec;
}

// A DOS-style line: "MM-DD-YY  hh:mmAM  <DIR> or size  name".
TFileInfoRec DosLine(const std::string &line) {
    TFileInfoRec rec;
    rec.name = line.size() >= 40 ? line.substr(39) : "";
    // A folder has "<DIR>" in these columns, which is not a number, so its size is 0.
    rec.size = NumberOr0(Cols(line, 19, 38));
    std::int64_t day = 0, month = 0, year = 0;
    int hour = 0, minute = 0;
    // The date is set only when all its parts can be read; otherwise modified keeps its default
    // and the rest of the record is still filled.
    if (TryParseInt(Cols(line, 4, 5), day) && TryParseInt(Cols(line, 1, 2), month) &&
        TryParseInt(Cols(line, 7, 8), year) && Cols(line, 7, 8).size() == 2 &&
        ReadTime(Cols(line, 11, 17), hour, minute)) {
        // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
        year += year < 50 ? 2000 : 1900;
        rec.modified =
            MakeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), hour, minute, 0);
    }
    rec.isFile = line.find("<DIR>") == std::string::npos;
    rec.line = line;
    return rec;
}

// A Unix "ls -l" line as FTP servers send it; false when the line is not one.
bool UnixLine(const std::string &line, TFileInfoRec &rec) {
    // The groups are the type letter, size, month, day, time or year, and name. One or two columns
    // may stand between the link count and the size, so a listing that leaves out the group still
    // matches. The pattern is static because building a regex for every line would be slow.
    static const std::regex pattern(
        R"(^([-dlbcps])[-rwxsStT]{9}\S*\s+\d+\s+(?:\S+\s+){1,2}(\d+)\s+([A-Za-z]{3})\s+(\d{1,2})\s+(\d{1,2}:\d{2}|\d{4})\s(.+)$)");
    std::smatch m;
    try {
        if (!std::regex_match(line, m, pattern)) return false;
    } catch (const std::regex_error &) { // a line too odd for the matcher is not a Unix line
        return false;
    }
    // Only "d" is a folder; a symbolic link counts as a file, whatever it points to.
    rec.isFile = m[1] != "d";
    rec.size = NumberOr0(m[2].str());
    rec.name = m[6].str();
    // A link is listed as "name -> target"; only the name is kept.
    if (m[1] == "l") {
        auto arrow = rec.name.find(" -> ");
        if (arrow != std::string::npos) rec.name.resize(arrow);
    }
    if (!rec.name.empty() && rec.name[0] == ' ') rec.name = rec.name.substr(rec.name.find_first_not_of(' '));
    // Brings "JAN" or "jan" to "Jan", the form MonthIndex compares with.
    int month = MonthIndex(UpperCase(m[3].str().substr(0, 1)) + LowerCase(m[3].str().substr(1)));
    int day = std::stoi(m[4].str());
    std::string when = m[5].str();
    int hour = 0, minute = 0;
    if (when.find(':') == std::string::npos) {
        rec.modified = MakeDate(std::stoi(when), month, day, hour, minute, 0);
    } else {
        ReadTime(when, hour, minute);
        // Without a year the date lies in the twelve months up to a day
        // ahead of now (the server's clock or zone may be ahead of ours, also
        // across the end of a month or a year): the latest year that puts it there.
        const TDateTime latest = Now() + std::chrono::hours(24);
        const int year = ToLocal(latest).year;
        rec.modified = MakeDate(year - 1, month, day, hour, minute, 0);
        // The later year is tried first. On 10 January 2025 "Dec 28 10:00" would lie ahead in
        // 2025, so it becomes 2024. The test against TDateTime{} skips a date that the year does
        // not have: 29 February fails for 2025 and is then found in 2024.
        for (int candidate : {year, year - 1}) {
            const TDateTime moment = MakeDate(candidate, month, day, hour, minute, 0);
            if (moment != TDateTime{} && moment <= latest) {
                rec.modified = moment;
                break;
            }
        }
    }
    // The record carries this fixed text instead of the server's line; after ListRemote the line
    // itself is in ListingLines at the same index.
    rec.line = "DirectoryListing";
    return true;
}

} // namespace

TIdFtp::TIdFtp() = default;

TIdFtp::~TIdFtp() {
    SafeDisconnect();
}

void TIdFtp::SetError(const std::string &text) {
    m_lastError = net::OneLine(text);
}

std::string TIdFtp::ErrorText(CURLcode code) const {
    if (!IsTlsFailure(code)) return net::CurlErrorText(code, m_errorBuffer);
    // libcurl does not fill the buffer for every failure, so its general text for the code stands
    // in when the buffer is empty.
    std::string detail = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code);
    std::string text;
    if (code == CURLE_USE_SSL_FAILED)
        text = "O servidor FTP " + Host + " deixou de aceitar a conexão segura (TLS) que oferecia";
    else if (code == CURLE_SSL_CONNECT_ERROR)
        text = "Falha na conexão segura (TLS) com o servidor FTP " + Host;
    else
        text = "Conexão segura com o servidor FTP " + Host +
               " recusada: o certificado do servidor não é confiável ou não corresponde ao nome " + Host +
               " (confira o servidor e a opção CaFile de rozoruza.conf)";
    return net::OneLine(text + " (" + detail + ")");
}

// A port of 0 or less means the standard port 21. The path is left empty, as the folder is entered
// with CWD instead of through the URL.
std::string TIdFtp::BaseUrl() const {
    return "ftp://" + Host + ":" + std::to_string(Port > 0 ? Port : 21) + "/";
}

// Performs one call: CWD to m_dir, then commands, then the transfer, then after. The meaning of
// size depends on the mode: the length of an upload, the most bytes of a download (-1 for no
// limit), and unused otherwise. A command that starts with "*" may be refused without ending the
// call; libcurl strips the asterisk.
TIdFtp::TResult TIdFtp::RunOnce(TMode mode, const std::string &fileName,
                                const std::vector<std::string> &commands, std::FILE *file, std::int64_t size,
                                bool namesOnly, const std::vector<std::string> &after) {
    TResult result;
    CURL *h = m_handle.get();
    m_replies.clear();
    m_errorBuffer[0] = '\0';
    net::TSlist quote;
    // This CWD has no asterisk, so when the folder can no longer be entered the call fails before
    // it touches a file somewhere else.
    if (!m_dir.empty())
        net::Append(quote, "CWD " + m_dir); // the server may have logged the session in again at home
    for (const auto &command : commands)
        net::Append(quote, command);
    net::TSlist postQuote;
    for (const auto &command : after)
        net::Append(postQuote, command);
    std::string url = BaseUrl();
    if (!fileName.empty()) {
        // The name must stay one piece of the URL's path: a "#", "?" or "%" in it would otherwise
        // be read as URL syntax. libcurl decodes it again for the command.
        char *escaped = curl_easy_escape(h, fileName.c_str(), static_cast<int>(fileName.size()));
        url += escaped ? escaped : "";
        curl_free(escaped);
    }
    std::string body;
    TTransfer transfer;
    transfer.file = file;
    transfer.shown = &m_bytesMoved;
    m_bytesMoved = 0;
    if (mode == TMode::Download) transfer.limit = size;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, postQuote.get());
    // Options stay on the handle between calls, so each one that depends on the mode is set both
    // ways every time; otherwise an upload would leave its settings to the next listing. With
    // NOBODY only the commands run and no data connection is opened.
    curl_easy_setopt(h, CURLOPT_NOBODY, mode == TMode::Command ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, mode == TMode::Upload ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_DIRLISTONLY, namesOnly ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFile);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mode == TMode::Upload ? size : -1));
    if (mode == TMode::List) transfer.body = &body;
    result.code = curl_easy_perform(h);
    // libcurl keeps only pointers to these lists, and they are freed when this function returns.
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
    if (result.code == CURLE_OK && transfer.failed)
        result.code = mode == TMode::Upload ? CURLE_READ_ERROR : CURLE_WRITE_ERROR;
    result.moved = transfer.moved;
    result.tooLarge = transfer.tooLarge;
    FinalReplies(m_replies, result.codes, result.texts);
    if (mode == TMode::List) {
        // Replaces the lines even when the call failed, so a repeated call does not add to those
        // of the first attempt; ListRemote clears them on failure.
        ListingLines.clear();
        for (const auto &raw : SplitText(body, "\n")) {
            std::string line = ReplaceAll(raw, "\r", "");
            if (!line.empty()) ListingLines.push_back(line);
        }
    }
    return result;
}

TIdFtp::TResult TIdFtp::Run(TMode mode, const std::string &fileName, const std::vector<std::string> &commands,
                            std::FILE *file, std::int64_t size, bool namesOnly,
                            const std::vector<std::string> &after) {
    TResult result = RunOnce(mode, fileName, commands, file, size, namesOnly, after);
    // A server that closed an idle session answers the next command with 421;
    // libcurl then logs in again by itself, so the call is repeated once
    // when nothing was transferred yet. The call re-enters the folder first.
    bool dropped = std::find_if(result.codes.begin(), result.codes.end(), [](int c) { return c == 421; }) !=
                       result.codes.end() ||
                   result.code == CURLE_SEND_ERROR || result.code == CURLE_RECV_ERROR ||
                   result.code == CURLE_GOT_NOTHING;
    // Once data has moved the call is not repeated, since a second attempt would write its bytes
    // to the file after those of the first.
    if (!result.ok() && dropped && result.moved == 0) {
        // Also clears the end-of-file mark that reading an empty file leaves behind.
        if (file) std::rewind(file);
        result = RunOnce(mode, fileName, commands, file, size, namesOnly, after);
    }
    return result;
}

// Sends the commands in one call and returns exactly one code and text for each, in order. True
// means that the replies came; a command with an asterisk may still have been refused, so the
// caller must look at its code.
bool TIdFtp::Commands(const std::vector<std::string> &commands, std::vector<int> *codes,
                      std::vector<std::string> *texts) {
    if (!m_connected || !m_handle) {
        SetError("Não conectado ao servidor FTP");
        return false;
    }
    TResult result = Run(TMode::Command, "", commands);
    if (!result.ok()) {
        // For a refused command without an asterisk the server's last line says more than
        // libcurl's text.
        SetError(result.code == CURLE_QUOTE_ERROR && !result.texts.empty() ? result.texts.back()
                                                                           : ErrorText(result.code));
        return false;
    }
    std::size_t n = commands.size();
    if (result.codes.size() < n) {
        SetError("Resposta inesperada do servidor FTP");
        return false;
    }
    // Login replies and the CWD to m_dir come before the commands' own, so the last n are taken.
    // For CWD and PWD, replies 250, 250, 257 give 250 and 257.
    if (codes) codes->assign(result.codes.end() - static_cast<long>(n), result.codes.end());
    if (texts) texts->assign(result.texts.end() - static_cast<long>(n), result.texts.end());
    return true;
}

// Starts a new session with the stored Host, Port, Username, Password and Passive. On failure
// there is no handle and m_connected stays false, so later operations report that there is no
// connection.
bool TIdFtp::Reconnect() {
    m_lastError.clear();
    if (m_connected) SafeDisconnect();
    m_dir.clear();
    m_secure = false;
    // NewHandle installs the progress callback only when Pump already holds a function, so a Pump
    // set for the first time after this has no effect until the next Reconnect.
    m_handle = net::NewHandle(m_errorBuffer, &Pump);
    if (!m_handle) {
        SetError("Não foi possível iniciar a conexão FTP");
        return false;
    }
    CURL *h = m_handle.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // TLS 1.2 only: under TLS 1.3 the server sends session tickets on the data
    // connection after the handshake, libcurl leaves them unread and its close
    // then resets the connection, which can cut the end of an upload while
    // the server still reports success.
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_USERNAME, Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
    // libcurl sends the file name as it is, without CWD commands of its own, so the folder entered
    // by RunOnce's first command applies to the transfer.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // The one cached connection is the FTP session itself, reused by the calls that follow.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
    // The data connection goes to the host of the control connection, not to the address in the
    // PASV reply, which may be a private one when the server is behind NAT.
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    // "-" lets libcurl choose the local address that the server connects back to in active mode.
    if (!Passive) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CollectReplies);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &m_replies);
    // The login demands TLS for the control and the data connections, so a
    // failed handshake, certificate or PROT P ends it. Only a server that
    // refuses AUTH TLS (does not offer TLS) gets a plain session instead.
    // The session keeps its choice when libcurl logs in again after an idle
    // time-out: a protected session demands TLS again.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    TResult result = RunOnce(TMode::Command, "", {}, nullptr, 0, false, {});
    bool offered = AcceptedAuthTls(result.codes);
    if (result.code == CURLE_USE_SSL_FAILED && !offered) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        result = RunOnce(TMode::Command, "", {}, nullptr, 0, false, {});
    }
    if (!result.ok()) {
        SetError(result.code == CURLE_USE_SSL_FAILED && offered
                     ? "O servidor FTP " + Host +
                           " oferece conexão segura (TLS), mas recusou proteger a transferência dos arquivos"
                           " (PROT P)"
                     : ErrorText(result.code));
        m_handle.reset();
        return false;
    }
    m_secure = offered;
    // Clearing FTPPORT returns to passive mode. This can be decided only now, because whether the
    // session is protected is known after the login.
    if (m_secure && !Passive && !ActiveModeTlsWorks()) curl_easy_setopt(h, CURLOPT_FTPPORT, nullptr);
    m_connected = true;
    return true;
}

// Stores the parameters in the object, so a later Reconnect can repeat the login without them.
bool TIdFtp::ConnectTo(const std::string &host, const std::string &user, bool passive, int port,
                       const std::string &password) {
    Host = host;
    Username = user;
    Passive = passive;
    Port = port;
    Password = password;
    return Reconnect();
}

bool TIdFtp::ConnectWithServerSettings() {
    m_lastError.clear();
    THORSE_FTP config;
    try {
        config = FetchFtpConfig();
        if (!config.ok) throw EFtpError("FTP: Não foi possível obter a configuração do servidor!");
        if (IsBlank(config.host) || IsBlank(config.user))
            throw EFtpError("FTP: Configuração do servidor não é válida!");
        // Both folders are stored before the connection is tried, so they stay set even when the
        // login fails.
        BackupFolder = config.backup;
        UpdateFolder = config.update;
    } catch (const std::exception &e) {
        SetError(e.what());
        return false;
    }
    return ConnectTo(config.host, config.user, config.passive, config.port, config.password);
}

// Enters dir and asks the server for the resulting path in the same call. m_dir needs that full
// path because every later call starts with a CWD to it: from /a, "b" is stored as "/a/b", where a
// plain "b" would be entered relative to wherever the session stands.
bool TIdFtp::TryCwd(const std::string &dir) {
    std::vector<int> codes;
    std::vector<std::string> texts;
    if (!Commands({"*CWD " + dir, "*PWD"}, &codes, &texts)) return false;
    // A refusal, such as 550, sets no error text here; ChangeDir supplies it with the full path.
    if (codes[0] >= 400) return false;
    std::string folder = PwdFolder(texts[1]);
    if (codes[1] == 257 && !folder.empty()) m_dir = folder;
    return true;
}

// Tries the whole path at once and, with create, goes down piece by piece when that fails. For
// "/a/b" with only /a present it sends CWD /, CWD a, a failing CWD b, MKD b and CWD b. A blank
// path succeeds and changes nothing. After a failure midway the session stays in the last folder
// it entered.
bool TIdFtp::ChangeDir(const std::string &path, bool create) {
    m_lastError.clear();
    std::string dir = SinglePath(path);
    if (IsBlank(dir)) return true;
    if (HasLineBreak(dir)) {
        SetError("Impossível abrir a pasta: " + path);
        return false;
    }
    if (TryCwd(dir)) return true;
    m_lastError = "Impossível abrir a pasta: " + path;
    if (!create || !m_connected) return false;
    // An absolute path must start from the root; a relative one goes on from the current folder.
    if (dir[0] == '/' && !TryCwd("/")) return false;
    for (const auto &piece : SplitText(dir, "/")) {
        if (IsBlank(piece)) continue;
        if (TryCwd(piece)) continue;
        std::vector<int> codes;
        if (!Commands({"*MKD " + piece}, &codes) || codes[0] >= 400 || !TryCwd(piece)) {
            m_lastError = "Impossível abrir a pasta: " + path;
            return false;
        }
    }
    return true;
}

bool TIdFtp::DeleteRemote(const std::string &fileName) {
    m_lastError.clear();
    // Any folder in the argument is dropped: the file is deleted in the session's current folder.
    std::string name = ExtractFileName(fileName);
    if (name.empty() || HasLineBreak(name)) {
        SetError("Nome de arquivo inválido: " + fileName);
        return false;
    }
    std::vector<int> codes;
    std::vector<std::string> texts;
    if (!Commands({"*DELE " + name}, &codes, &texts)) return false;
    if (codes[0] >= 400) {
        SetError(texts[0]);
        return false;
    }
    return true;
}

bool TIdFtp::Upload(const std::string &localFile, const std::string &remoteName) {
    m_lastError.clear();
    std::string name = ExtractFileName(IsBlank(remoteName) ? localFile : remoteName);
    if (name.empty() || HasLineBreak(name)) {
        SetError("Nome de arquivo inválido: " + localFile);
        return false;
    }
    if (!m_connected || !m_handle) {
        SetError("Não conectado ao servidor FTP");
        return false;
    }
    std::FILE *file = std::fopen(localFile.c_str(), "rb");
    if (!file) {
        SetError("Não foi possível abrir o arquivo " + localFile + ": " + ErrnoText(errno));
        return false;
    }
    std::int64_t size = FileSize64(localFile);
    // The older copy goes first, so the server never holds a mix of both.
    // The size the server then reports proves that the whole file arrived:
    // a data connection cut short can still end in a success reply.
    TResult result = Run(TMode::Upload, name, {"*DELE " + name}, file, size, false, {"*SIZE " + name});
    std::fclose(file);
    if (!result.ok()) {
        SetError(ErrorText(result.code));
        return false;
    }
    std::int64_t stored = 0;
    // SIZE is the last command sent, so its reply is the last one: "213 1048576" gives 1048576
    // after the code is cut off. A server that does not answer with 213 and a number is not held
    // to the check, and the upload counts as done.
    if (!result.codes.empty() && result.codes.back() == 213 &&
        TryParseInt(Trim(result.texts.back().substr(3)), stored) && stored != size) {
        SetError("O arquivo " + name + " chegou incompleto ao servidor FTP " + Host + " (" +
                 std::to_string(stored) + " de " + std::to_string(size) + " bytes)");
        return false;
    }
    return true;
}

bool TIdFtp::Download(const std::string &remoteName, const std::string &localFile, unsigned mode,
                      std::int64_t maxBytes) {
    m_lastError.clear();
    m_tooLarge = false;
    // The name has to be free for O_EXCL below. It is cleared before the other checks, so an older
    // copy is removed even when the download then does not start.
    DeleteFileIfExists(localFile);
    std::string name = ExtractFileName(remoteName);
    if (name.empty() || HasLineBreak(name)) {
        SetError("Nome de arquivo inválido: " + remoteName);
        return false;
    }
    if (!m_connected || !m_handle) {
        SetError("Não conectado ao servidor FTP");
        return false;
    }
    // O_EXCL makes the open fail if something already has this name, so the file is new and gets
    // the permissions in mode, less the umask.
    int fd = ::open(localFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        // close may change errno, so the cause is saved first.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        SetError("Não foi possível criar o arquivo " + localFile + ": " + ErrnoText(error));
        return false;
    }
    // Any negative maxBytes means no limit; 0 accepts only an empty file.
    TResult result = Run(TMode::Download, name, {}, file, maxBytes < 0 ? -1 : maxBytes);
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // counts as much as the transfer's.
    bool closed = std::fclose(file) == 0;
    if (!result.ok() || !closed) {
        m_tooLarge = result.tooLarge;
        if (result.tooLarge)
            SetError("O arquivo " + name + " é maior que o esperado (" + std::to_string(maxBytes) +
                     " bytes)");
        else
            SetError(result.ok() ? "Erro ao gravar o arquivo " + localFile : ErrorText(result.code));
        // A partial file is removed, so the caller does not find a cut one under this name.
        DeleteFileIfExists(localFile);
        return false;
    }
    return FileExists(localFile);
}

void TIdFtp::ListRemote(const std::string &specifier, bool details) {
    m_lastError.clear();
    Listing.clear();
    ListingCount = 0;
    ListingLines.clear();
    if (!m_connected || !m_handle) {
        SetError("Não conectado ao servidor FTP");
        return;
    }
    TResult result = Run(TMode::List, "", {}, nullptr, 0, !details);
    if (!result.ok()) {
        SetError(ErrorText(result.code));
        ListingLines.clear();
        return;
    }
    // Servers differ in accepting a mask with LIST: the names are filtered here.
    std::vector<TFileInfoRec> all = ParseListing(ListingLines, details);
    std::vector<std::string> kept;
    bool everything = IsBlank(specifier) || specifier == "*" || specifier == "*.*";
    // ParseListing gives one record for each line, so all[i] describes ListingLines[i]. The kept
    // lines are parsed again below, which numbers the records from 1 without gaps.
    for (std::size_t i = 0; i < all.size(); ++i)
        if (everything || MatchesMask(all[i].name, specifier)) kept.push_back(ListingLines[i]);
    ListingLines = kept;
    Listing = ParseListing(ListingLines, details);
    ListingCount = static_cast<int>(ListingLines.size());
}

// Chooses one layout for the whole listing: "ftpsite" in columns 25 to 31 of the first line
// selects that server's layout; otherwise the lines are read as Unix lines if every one of them
// matches, else as DOS lines. Without details each line is a bare name.
std::vector<TFileInfoRec> TIdFtp::ParseListing(const std::vector<std::string> &lines, bool details) {
    std::vector<TFileInfoRec> list;
    if (lines.empty()) return list;
    bool ftpSite = Cols(lines[0], 25, 31) == "ftpsite";
    std::vector<TFileInfoRec> parsed;
    bool clientParsed = !ftpSite;
    if (clientParsed && details) {
        for (const auto &line : lines) {
            TFileInfoRec rec;
            // One line that does not match drops the Unix reading for all of them, and the records
            // parsed so far are not used.
            if (!UnixLine(line, rec)) {
                clientParsed = false;
                break;
            }
            parsed.push_back(rec);
        }
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        TFileInfoRec rec;
        if (ftpSite) {
            rec = FtpSiteLine(lines[k]);
        } else if (clientParsed && details) {
            rec = parsed[k];
        } else if (!details) {
            rec.name = lines[k];
            rec.line = "DirectoryListing";
        } else {
            rec = DosLine(lines[k]);
        }
        rec.number = static_cast<int>(k) + 1;
        list.push_back(rec);
    }
    return list;
}

// May be called without a session, as the destructor can do. Clearing m_dir keeps the next login
// from entering a folder of the old session.
void TIdFtp::SafeDisconnect() {
    // libcurl says QUIT when the handle goes; its failures do not matter here.
    m_handle.reset();
    m_connected = false;
    m_secure = false;
    m_dir.clear();
}

} // namespace rz
