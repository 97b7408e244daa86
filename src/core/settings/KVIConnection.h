#pragma once
// The program's Firebird connection: embedded by default (the engine inside
// this process opens the file exclusively), or a server when Server is set.
// Texts go in and out as UTF-8; the engine converts them to the WIN1252
// columns. Nothing is committed automatically: changes become permanent at
// Commit().
#include "toolkit/DateTime.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace rz {

// A database failure, with the server's message.
class EDatabaseError : public std::runtime_error {
public:
    EDatabaseError(const std::string &message, bool locked = false)
        : std::runtime_error(message), m_locked(locked) {}
    // Another process holds the database file open.
    bool Locked() const { return m_locked; }

private:
    bool m_locked;
};

// A column or parameter value: null, integer, floating point, boolean, text
// (also text blobs) or timestamp.
using TDbValue = std::variant<std::monostate, std::int64_t, double, bool, std::string, TDateTime>;
using TDbRow = std::vector<TDbValue>;
using TDbParams = std::vector<TDbValue>;

bool IsNull(const TDbValue &value);
std::string AsText(const TDbValue &value);   // null: ""; booleans "True"/"False"
std::int64_t AsInt(const TDbValue &value);   // null or unreadable: 0
bool AsBool(const TDbValue &value);          // null: false
TDateTime AsDateTime(const TDbValue &value); // null: epoch

// The busy indication: called with true when the first database operation
// starts and with false when the last one ends (the desktop program shows a
// wait cursor). Process-wide; the default does nothing.
void SetDatabaseBusyHandler(std::function<void(bool busy)> handler);
int DatabaseBusyCount();

// Makes FIREBIRD_LOCK name a private folder (fblock in PrivateRuntimeFolder():
// $XDG_RUNTIME_DIR/rozoruza/fblock or ~/.cache/rozoruza/fblock) unless it is
// set already. Runs before the first
// attach; call it earlier when other code uses the client library first.
void EnsurePrivateFirebirdLock();
// Ends the embedded engine (run at process exit once anything was attached).
void ShutdownDatabaseEngine();

class TKVIConnection {
public:
    TKVIConnection();
    ~TKVIConnection();
    TKVIConnection(const TKVIConnection &) = delete;
    TKVIConnection &operator=(const TKVIConnection &) = delete;

    std::string Name = "cnn"; // names the debug copies of statements
    std::string Database;
    std::string Server; // empty: the file is opened by the embedded engine
    std::string Port;
    std::string User = "SYSDBA";
    std::string Password; // default: the FirebirdPassword setting
    bool TestarGenerator = true;
    bool Debug = false;
    // Page buffers of a database opened in this process (8 KiB each).
    static constexpr int EmbeddedCachePages = 256;
    // Server connections only. Seconds a server may take to answer the
    // connect request (0: the client's own limit).
    int ConnectTimeout = 0;
    // Connects as a Firebird 2.5 client does: legacy authentication only,
    // without wire encryption. This platform has one client library (3.0),
    // which speaks the protocols of both server generations; this switch
    // stands for the choice between the two client libraries of the program's
    // folder, so that a server of one generation is reached as its own
    // client reaches it.
    bool Firebird25Client = false;
    // Runs right after every successful connect (the schema upgrades).
    std::function<void(TKVIConnection &)> AfterConnect;

    // Throws EDatabaseError (Locked() when another process holds the file).
    void Connect();
    void Disconnect(); // rolls back what was not committed
    bool Connected() const { return m_attachment != nullptr; }

    void Commit();
    void Rollback();
    bool InTransaction() const { return m_transaction != nullptr; }

    // Runs the statements of a script split at separator; blank pieces are
    // skipped. A failing statement never raises: with errors, the message to
    // show for it ("ERRO!|Ocorreu um erro ao executar o comando:|…") is added
    // there, and the next statement still runs. The result is that of the
    // last statement run (true when none ran).
    bool ExecSQL(const std::string &script, std::vector<std::string> *errors = nullptr,
                 bool commitEach = false, const std::string &separator = ";");
    // The next key for table.column from generator gen_<table>_<column>,
    // created when missing and, with TestarGenerator, moved past the largest key in use.
    std::int64_t NextId(const std::string &table, const std::string &column);
    int GetVersion();
    void SetVersion(int version);
    bool TableExists(const std::string &table);
    bool FieldExists(const std::string &table, const std::string &field);
    // "server/port:database", "server:database" or the database alone.
    std::string ConnectionText() const;

    // Parameterised statements in the current transaction (started when
    // needed). Parameters are "?" markers. Throw EDatabaseError.
    std::vector<TDbRow> Query(const std::string &sql, const TDbParams &params = {});
    TDbValue QueryValue(const std::string &sql,
                        const TDbParams &params = {}); // first column of the first row
    void Execute(const std::string &sql, const TDbParams &params = {});

private:
    Firebird::ITransaction *Transaction();
    void EnsureVersionTable();

    Firebird::IAttachment *m_attachment = nullptr;
    Firebird::ITransaction *m_transaction = nullptr;
};

// Counts one database operation for the busy indication while it lives.
class TDatabaseBusy {
public:
    TDatabaseBusy();
    ~TDatabaseBusy();
    TDatabaseBusy(const TDatabaseBusy &) = delete;
    TDatabaseBusy &operator=(const TDatabaseBusy &) = delete;
};

} // namespace rz
