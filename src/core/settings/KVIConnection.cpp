/*
 * Runs SQL against Firebird through its object interface, using either the in-process engine or a
 * server, and turns results into plain variant values. A statement goes through Query, which gets
 * the single open transaction (connecting and starting it on demand), builds an input message from
 * the parameters, executes, and copies each output column out of the raw buffer. Work stays
 * uncommitted until Commit; Disconnect rolls back what is open. Firebird failures leave Query as
 * EDatabaseError with the server's text and a locked mark. A process-wide counter reports when
 * database work starts and ends, and signal and exit hooks keep the engine's shutdown in the
 * program's hands.
 */
#include "settings/KVIConnection.h"

#include "toolkit/AppSettings.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Text.h"

#include <firebird/Interface.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

using namespace Firebird;

namespace rz {

namespace {

constexpr unsigned CharsetUtf8 = 4;

// Guards both the counter and the handler below; callbacks are copied out under it and called
// after it is released.
std::mutex g_busyMutex;
int g_busyCount = 0;
std::function<void(bool)> g_busyHandler;

IMaster *Master() {
    return fb_get_master_interface();
}

// The server's message of a failed call, and whether it says another
// process holds the file.
EDatabaseError ToError(const FbException &e) {
    // Zero-filled and passed with one byte less than its size, so the text is terminated even when
    // the message is cut.
    char buffer[2048] = {};
    Master()->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, e.getStatus());
    std::string text = Trim(buffer);
    bool locked = false;
    // The status vector is a run of tag and value pairs ending in isc_arg_end, hence the step of
    // two. The codes are checked on every pair because the lock code may follow a more general
    // one.
    for (const ISC_STATUS *v = e.getStatus()->getErrors(); v && *v != isc_arg_end; v += 2) {
        if (v[0] == isc_arg_gds &&
            (v[1] == isc_lock_timeout || v[1] == isc_lock_conflict || v[1] == isc_deadlock))
            locked = true;
    }
    // Some lock failures are recognised here only by their wording, as a file held by another
    // engine instance, so the message text is searched as well.
    if (ContainsText(text, "already opened with engine instance") || ContainsText(text, "lock\" operation"))
        locked = true;
    return EDatabaseError(text, locked);
}

// Firebird objects released when the scope ends.
template <class T> struct TRef {
    // Public so that a caller can clear it after a close, free or detach call that has already
    // released the object; otherwise the destructor would release it a second time.
    T *p = nullptr;
    TRef() = default;
    explicit TRef(T *ptr) : p(ptr) {}
    ~TRef() {
        if (p) {
            // Parameter-block builders are not reference counted: they have dispose() where the
            // other interfaces used here have release().
            if constexpr (std::is_same_v<T, IXpbBuilder>)
                p->dispose();
            else
                p->release();
        }
    }
    // A copy would hold the same pointer without a reference of its own, and both destructors
    // would release it.
    TRef(const TRef &) = delete;
    TRef &operator=(const TRef &) = delete;
    T *operator->() const { return p; }
    operator T *() const { return p; }
};

// Status object for one group of calls. The wrapper makes a failing call throw FbException, so
// calls need no check of their own. The overloaded operator& lets "&st" be passed directly where
// the interface wants the wrapper. raw must be declared before wrapper, which is initialised from
// it.
struct TStatus {
    IStatus *raw = Master()->getStatus();
    ThrowStatusWrapper wrapper{raw};
    ~TStatus() { raw->dispose(); }
    ThrowStatusWrapper *operator&() { return &wrapper; }
};

// Accepts 1 to 63 letters, digits, underscores or dollar signs. Quotes, spaces and semicolons
// fail, so an accepted name cannot end the statement it is placed in.
bool IsIdentifier(const std::string &name) {
    if (name.empty() || name.size() > 63) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '$')) return false;
    return true;
}

// For names that are joined into SQL text, since a table or column name cannot be sent as a
// parameter.
void CheckIdentifier(const std::string &name) {
    if (!IsIdentifier(name)) throw EDatabaseError("Nome inválido para o banco de dados: " + name);
}

// Stores the local wall-clock time, not UTC. DecodeTimestamp is the inverse, down to Firebird's
// resolution of a ten-thousandth of a second.
ISC_TIMESTAMP EncodeTimestamp(TDateTime moment) {
    const TLocalTime lt = ToLocal(moment);
    IUtil *util = Master()->getUtilInterface();
    // floor rounds towards the past, so the remainder is never negative, even for moments before
    // 1970.
    const auto sinceSecond = std::chrono::duration_cast<std::chrono::microseconds>(
                                 moment - std::chrono::floor<std::chrono::seconds>(moment))
                                 .count();
    ISC_TIMESTAMP ts{};
    ts.timestamp_date = util->encodeDate(static_cast<unsigned>(lt.year), static_cast<unsigned>(lt.month),
                                         static_cast<unsigned>(lt.day));
    // Microseconds divided by 100 give ten-thousandths: 123456 becomes 1234, and DecodeTimestamp
    // turns that back into 123400 microseconds.
    ts.timestamp_time =
        util->encodeTime(static_cast<unsigned>(lt.hour), static_cast<unsigned>(lt.minute),
                         static_cast<unsigned>(lt.second), static_cast<unsigned>(sinceSecond / 100));
    return ts;
}

TDateTime DecodeTimestamp(ISC_DATE date, ISC_TIME time) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
    IUtil *util = Master()->getUtilInterface();
    util->decodeDate(date, &y, &mo, &d);
    util->decodeTime(time, &h, &mi, &s, &frac);
    TLocalTime lt;
    lt.year = static_cast<int>(y);
    lt.month = static_cast<int>(mo);
    lt.day = static_cast<int>(d);
    lt.hour = static_cast<int>(h);
    lt.minute = static_cast<int>(mi);
    lt.second = static_cast<int>(s);
    return FromLocal(lt) + std::chrono::microseconds(static_cast<long long>(frac) * 100);
}

// Reads the whole blob into memory. The id is only usable with the attachment and transaction it
// was read under, so this runs while the row is being fetched.
std::string ReadBlob(ThrowStatusWrapper *st, IAttachment *att, ITransaction *tra, ISC_QUAD *id) {
    TRef<IBlob> blob(att->openBlob(st, tra, id, 0, nullptr));
    std::string data;
    char chunk[16384];
    for (;;) {
        unsigned got = 0;
        const int rc = blob->getSegment(st, sizeof chunk, chunk, &got);
        // RESULT_SEGMENT means the stored segment is longer than the chunk and the next call
        // returns its continuation. A 40000-byte segment arrives as 16384, 16384 and 7232 bytes.
        if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
            data.append(chunk, got);
        else
            break;
    }
    blob->close(st);
    blob.p = nullptr; // close released it
    return data;
}

// Creates a blob in the given transaction and returns the id to put in the parameter. Empty text
// skips the loop and gives an empty blob, which is not the same as null.
ISC_QUAD WriteBlob(ThrowStatusWrapper *st, IAttachment *att, ITransaction *tra, const std::string &text) {
    ISC_QUAD id{};
    TRef<IBlob> blob(att->createBlob(st, tra, &id, 0, nullptr));
    // A segment's length is limited to 16 bits, so the text goes in pieces: 70000 bytes become
    // 32768, 32768 and 4464.
    for (std::size_t pos = 0; pos < text.size(); pos += 32768) {
        const std::size_t n = std::min<std::size_t>(32768, text.size() - pos);
        blob->putSegment(st, static_cast<unsigned>(n), text.data() + pos);
    }
    blob->close(st);
    // A successful close has released the blob; if close throws, the pointer is still set and the
    // guard releases it.
    blob.p = nullptr;
    return id;
}

// An input message laid out from the statement's own metadata, each
// parameter retyped to the kind of value given.
struct TInputMessage {
    TRef<IMessageMetadata> meta;
    std::vector<unsigned char> buffer;
};

// Works in two passes: the first changes the declared type of each parameter to suit the value
// given, the second writes the values. They cannot be merged, because offsets are known only once
// the final metadata exists. Declaring the value's own type leaves conversion to the column type
// to the server.
void BuildInput(ThrowStatusWrapper *st, IAttachment *att, ITransaction *tra, IStatement *stmt,
                const TDbParams &params, TInputMessage &msg) {
    TRef<IMessageMetadata> in(stmt->getInputMetadata(st));
    const unsigned count = in->getCount(st);
    if (count != params.size())
        throw EDatabaseError("Número de parâmetros incorreto: esperados " + std::to_string(count) +
                             ", recebidos " + std::to_string(params.size()));
    // With no parameters msg keeps null metadata and an empty buffer, which Query passes on as
    // null pointers.
    if (count == 0) return;
    TRef<IMetadataBuilder> builder(in->getBuilder(st));
    for (unsigned i = 0; i < count; ++i) {
        // The lowest bit of a Firebird type code only says that the value may be null; it is
        // masked off before comparing.
        const unsigned original = in->getType(st, i) & ~1u;
        const TDbValue &v = params[i];
        if (std::holds_alternative<std::int64_t>(v)) {
            builder->setType(st, i, SQL_INT64);
            builder->setLength(st, i, sizeof(ISC_INT64));
            builder->setScale(st, i, 0);
        } else if (std::holds_alternative<double>(v)) {
            builder->setType(st, i, SQL_DOUBLE);
            builder->setLength(st, i, sizeof(double));
            builder->setScale(st, i, 0);
        } else if (std::holds_alternative<bool>(v)) {
            builder->setType(st, i, SQL_BOOLEAN);
            builder->setLength(st, i, 1);
        } else if (std::holds_alternative<TDateTime>(v)) {
            builder->setType(st, i, SQL_TIMESTAMP);
            builder->setLength(st, i, sizeof(ISC_TIMESTAMP));
        } else if (std::holds_alternative<std::string>(v) && original != SQL_BLOB) {
            const auto &s = std::get<std::string>(v);
            builder->setType(st, i, SQL_VARYING);
            builder->setCharSet(st, i, CharsetUtf8);
            // The length counts bytes, not characters, and an empty string still declares a length
            // of one. Null values and text for blob columns match no branch and keep the type the
            // statement declared.
            builder->setLength(st, i, static_cast<unsigned>(std::max<std::size_t>(1, s.size())));
        }
    }
    msg.meta.p = builder->getMetadata(st);
    msg.buffer.assign(msg.meta->getMessageLength(st), 0);
    for (unsigned i = 0; i < count; ++i) {
        unsigned char *field = msg.buffer.data() + msg.meta->getOffset(st, i);
        // Each field has a separate null indicator of type short: -1 for null, 0 for a value. For
        // null the field itself stays zeroed.
        auto *nullFlag = reinterpret_cast<short *>(msg.buffer.data() + msg.meta->getNullOffset(st, i));
        const TDbValue &v = params[i];
        *nullFlag = std::holds_alternative<std::monostate>(v) ? -1 : 0;
        if (const auto *n = std::get_if<std::int64_t>(&v)) {
            const ISC_INT64 value = *n;
            std::memcpy(field, &value, sizeof value);
        } else if (const auto *d = std::get_if<double>(&v)) {
            std::memcpy(field, d, sizeof(double));
        } else if (const auto *b = std::get_if<bool>(&v)) {
            *field = *b ? 1 : 0;
        } else if (const auto *t = std::get_if<TDateTime>(&v)) {
            const ISC_TIMESTAMP ts = EncodeTimestamp(*t);
            std::memcpy(field, &ts, sizeof ts);
        } else if (const auto *s = std::get_if<std::string>(&v)) {
            // A blob parameter carries only an id, so the text is first written as a blob in the
            // same transaction that will execute the statement.
            if ((msg.meta->getType(st, i) & ~1u) == SQL_BLOB) {
                const ISC_QUAD id = WriteBlob(st, att, tra, *s);
                std::memcpy(field, &id, sizeof id);
            } else {
                // A VARYING field is a 16-bit byte count followed directly by the bytes, without a
                // terminator.
                const auto len = static_cast<ISC_USHORT>(s->size());
                std::memcpy(field, &len, sizeof len);
                std::memcpy(field + sizeof len, s->data(), s->size());
            }
        }
    }
}

// Copies one column out of the message buffer, so the value outlives both the buffer and, for
// blobs, the transaction. Values are moved with memcpy because the buffer is raw bytes.
TDbValue ReadColumn(ThrowStatusWrapper *st, IAttachment *att, ITransaction *tra, IMessageMetadata *meta,
                    const unsigned char *buffer, unsigned i) {
    if (*reinterpret_cast<const short *>(buffer + meta->getNullOffset(st, i))) return std::monostate{};
    const unsigned char *field = buffer + meta->getOffset(st, i);
    const int scale = meta->getScale(st, i);
    // NUMERIC and DECIMAL columns arrive as integers with a negative scale: 12345 with scale -2
    // becomes the double 123.45. With scale 0 the integer is returned unchanged, so counts and
    // keys stay exact.
    auto scaled = [scale](std::int64_t n) -> TDbValue {
        if (scale >= 0) return n;
        return static_cast<double>(n) / std::pow(10.0, -scale);
    };
    switch (meta->getType(st, i) & ~1u) {
    case SQL_VARYING: {
        ISC_USHORT len = 0;
        std::memcpy(&len, field, sizeof len);
        return std::string(reinterpret_cast<const char *>(field + sizeof len), len);
    }
    case SQL_TEXT:
        // CHAR columns come padded to their full declared length; the padding is removed here.
        return TrimRight(std::string(reinterpret_cast<const char *>(field), meta->getLength(st, i)));
    case SQL_SHORT: {
        ISC_SHORT n;
        std::memcpy(&n, field, sizeof n);
        return scaled(n);
    }
    case SQL_LONG: {
        ISC_LONG n;
        std::memcpy(&n, field, sizeof n);
        return scaled(n);
    }
    case SQL_INT64: {
        ISC_INT64 n;
        std::memcpy(&n, field, sizeof n);
        return scaled(n);
    }
    case SQL_FLOAT: {
        float f;
        std::memcpy(&f, field, sizeof f);
        return static_cast<double>(f);
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, field, sizeof d);
        return d;
    }
    case SQL_BOOLEAN:
        return *field != 0;
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, field, sizeof ts);
        return DecodeTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, field, sizeof d);
        // A date without a time becomes local midnight of that day.
        return DecodeTimestamp(d, 0);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, field, sizeof t);
        // A time without a date is placed on 1 January 1900, so only its time part has meaning.
        return DecodeTimestamp(Master()->getUtilInterface()->encodeDate(1900, 1, 1), t);
    }
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, field, sizeof id);
        return ReadBlob(st, att, tra, &id);
    }
    default:
        // A type with no case above, such as INT128, raises an error naming the column instead of
        // returning raw bytes.
        throw EDatabaseError("Tipo de coluna não suportado: " + std::string(meta->getField(st, i)));
    }
}

std::once_flag g_shutdownRegistered;

} // namespace

bool IsNull(const TDbValue &value) {
    return std::holds_alternative<std::monostate>(value);
}

std::string AsText(const TDbValue &value) {
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return "";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>)
                return FormatNumber(v, "0.##########");
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else
                return DateTimeText(v);
        },
        value);
}

// Lenient conversion: doubles round to the nearest integer with halves away from zero (2.5 gives
// 3, -2.5 gives -3), and numeric text is parsed. Null, dates and unreadable text give 0, so use
// IsNull where a missing value must be told from zero.
std::int64_t AsInt(const TDbValue &value) {
    if (const auto *n = std::get_if<std::int64_t>(&value)) return *n;
    if (const auto *d = std::get_if<double>(&value)) return static_cast<std::int64_t>(std::llround(*d));
    if (const auto *b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    std::int64_t n = 0;
    if (const auto *s = std::get_if<std::string>(&value); s && TryParseInt(Trim(*s), n)) return n;
    return 0;
}

bool AsBool(const TDbValue &value) {
    if (const auto *b = std::get_if<bool>(&value)) return *b;
    return AsInt(value) != 0;
}

// Anything but a date, null included, gives the default time point, which is itself a valid
// moment; check IsNull first where the difference matters.
TDateTime AsDateTime(const TDbValue &value) {
    if (const auto *t = std::get_if<TDateTime>(&value)) return *t;
    return TDateTime{};
}

void SetDatabaseBusyHandler(std::function<void(bool busy)> handler) {
    std::lock_guard lock(g_busyMutex);
    g_busyHandler = std::move(handler);
}

int DatabaseBusyCount() {
    std::lock_guard lock(g_busyMutex);
    return g_busyCount;
}

// Scopes nest: only the step from 0 to 1 calls the handler with true, and only the step back to 0
// calls it with false. ExecSQL calling Connect therefore reports one busy period, not two.
TDatabaseBusy::TDatabaseBusy() {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(g_busyMutex);
        if (++g_busyCount == 1) handler = g_busyHandler;
    }
    // Called after the lock is released, so the handler may itself call DatabaseBusyCount without
    // deadlocking.
    if (handler) handler(true);
}

TDatabaseBusy::~TDatabaseBusy() {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(g_busyMutex);
        if (g_busyCount > 0 && --g_busyCount == 0) handler = g_busyHandler;
    }
    if (handler) {
        // An exception leaving a destructor would end the process, so a failing handler is ignored
        // here.
        try {
            handler(false);
        } catch (...) {
        }
    }
}

namespace {

// The client library answers SIGINT and SIGTERM by shutting down every
// attachment of the process ("connection shutdown") while the process goes
// on. What a signal means is the program's to decide — Ctrl+C cancels the
// command line's run, which then still writes its history record — so that
// shutdown is refused. The library still hands the signal to the handler the
// program had installed before its first use.
int RefuseShutdownBySignal(const int reason, const int, void *) {
    // A nonzero answer refuses the shutdown. Other reasons pass, including the
    // fb_shutrsn_app_stopped that ShutdownDatabaseEngine uses.
    return reason == fb_shutrsn_signal ? 1 : 0;
}

// The library's handler takes the place of the default action without
// passing a signal on to it: a signal that would have ended the process
// ends it still.
void EndByDefaultAction(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void KeepEngineThroughSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : {SIGINT, SIGTERM}) {
            struct sigaction current {};
            // Only a signal still on its default action gets the replacement; a handler of the
            // program or an ignored signal is left alone. SA_SIGINFO is tested before sa_handler
            // because with that flag the handler is in sa_sigaction instead.
            if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
                current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = EndByDefaultAction;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, RefuseShutdownBySignal, fb_shut_confirmation, nullptr);
    });
}

} // namespace

// Points the engine's lock files at a folder private to this program. A non-empty FIREBIRD_LOCK
// from the environment wins; an empty one is treated as unset and overwritten.
void EnsurePrivateFirebirdLock() {
    const char *current = std::getenv("FIREBIRD_LOCK");
    if (current && *current) return;
    const std::string folder = PrivateRuntimeFolder() + "/fblock";
    MakePrivateFolder(folder);
    ::setenv("FIREBIRD_LOCK", folder.c_str(), 1);
}

// Registered with atexit by the first successful in-process attach. Errors are swallowed because
// nothing can handle them while the process is ending.
void ShutdownDatabaseEngine() {
    try {
        TStatus st;
        TRef<IProvider> provider(Master()->getDispatcher());
        provider->shutdown(&st, 0, fb_shutrsn_app_stopped);
    } catch (...) {
    }
}

TKVIConnection::TKVIConnection() : Password(Setting(conf::FirebirdPassword)) {}

TKVIConnection::~TKVIConnection() {
    try {
        Disconnect();
    } catch (...) {
    }
}

// Does nothing when already attached, so other methods call it freely. A blank Server selects the
// in-process engine and opens Database as a file; otherwise the target is ConnectionText.
void TKVIConnection::Connect() {
    if (m_attachment) return;
    KeepEngineThroughSignals(); // before the library's first use installs its own handlers
    EnsurePrivateFirebirdLock();
    TDatabaseBusy busy;
    try {
        TStatus st;
        IUtil *util = Master()->getUtilInterface();
        TRef<IXpbBuilder> dpb(util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(&st, isc_dpb_user_name, User.c_str());
        dpb->insertString(&st, isc_dpb_password, Password.c_str());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        if (IsBlank(Server)) {
            // Restricts this attachment to the engine plug-in loaded in the process, so no server
            // is tried for a local file.
            dpb->insertString(&st, isc_dpb_config, "Providers=Engine12");
            // The program's own databases are small: a page cache of 2 MiB
            // instead of the server's default of 16 MiB, which the desktop
            // program would keep for its whole life.
            dpb->insertInt(&st, isc_dpb_num_buffers, EmbeddedCachePages);
        } else {
            if (ConnectTimeout > 0) dpb->insertInt(&st, isc_dpb_connect_timeout, ConnectTimeout);
            // A 2.5 server knows neither the newer authentication nor wire encryption, so the
            // client must use the legacy method and an unencrypted connection.
            if (Firebird25Client)
                dpb->insertString(&st, isc_dpb_config, "AuthClient = Legacy_Auth\nWireCrypt = Disabled");
        }
        const std::string target = IsBlank(Server) ? Database : ConnectionText();
        TRef<IProvider> provider(Master()->getDispatcher());
        m_attachment =
            provider->attachDatabase(&st, target.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        if (IsBlank(Server))
            std::call_once(g_shutdownRegistered, [] { std::atexit(ShutdownDatabaseEngine); });
    } catch (const FbException &e) {
        throw ToError(e);
    }
    // Runs with the attachment already set, so queries made by the callback find the connection
    // open instead of connecting again.
    if (AfterConnect) {
        try {
            AfterConnect(*this);
        } catch (...) {
            // A failed callback, such as an unfinished upgrade, must not leave a half-prepared
            // connection that the next Connect would accept as ready.
            Disconnect();
            throw;
        }
    }
}

void TKVIConnection::Disconnect() {
    if (!m_attachment) return;
    try {
        TStatus st;
        // The transaction ends first because the engine refuses to detach while one is active.
        // Uncommitted changes are lost here.
        if (m_transaction) {
            m_transaction->rollback(&st);
            m_transaction = nullptr;
        }
        m_attachment->detach(&st);
        m_attachment = nullptr;
    } catch (const FbException &) {
        // When the server is gone, rollback or detach fails; dropping the local references still
        // leaves the object ready for a new Connect.
        if (m_transaction) m_transaction->release();
        m_transaction = nullptr;
        if (m_attachment) m_attachment->release();
        m_attachment = nullptr;
    }
}

// Returns the one transaction shared by all statements, starting it after a connect, Commit or
// Rollback. Read committed with record versions shows what others have committed without blocking
// on their pending changes; nowait makes a conflicting update fail at once, which ToError marks as
// locked.
ITransaction *TKVIConnection::Transaction() {
    Connect();
    if (!m_transaction) {
        try {
            TStatus st;
            IUtil *util = Master()->getUtilInterface();
            TRef<IXpbBuilder> tpb(util->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
            tpb->insertTag(&st, isc_tpb_write);
            tpb->insertTag(&st, isc_tpb_read_committed);
            tpb->insertTag(&st, isc_tpb_rec_version);
            tpb->insertTag(&st, isc_tpb_nowait);
            m_transaction =
                m_attachment->startTransaction(&st, tpb->getBufferLength(&st), tpb->getBuffer(&st));
        } catch (const FbException &e) {
            throw ToError(e);
        }
    }
    return m_transaction;
}

void TKVIConnection::Commit() {
    if (!m_transaction) return;
    try {
        TStatus st;
        m_transaction->commit(&st);
        m_transaction = nullptr;
    } catch (const FbException &e) {
        // m_transaction is still set after a failed commit, so the pending work remains and the
        // caller can retry or call Rollback.
        throw ToError(e);
    }
}

void TKVIConnection::Rollback() {
    if (!m_transaction) return;
    try {
        TStatus st;
        m_transaction->rollback(&st);
        m_transaction = nullptr;
    } catch (const FbException &e) {
        // Unlike in Commit, the handle is dropped even on failure, so the next statement starts a
        // fresh transaction.
        m_transaction->release();
        m_transaction = nullptr;
        throw ToError(e);
    }
}

// Executes one statement and returns its rows, all held in memory. Statements without output give
// an empty list. Nothing is committed unless the statement itself is a commit.
std::vector<TDbRow> TKVIConnection::Query(const std::string &sql, const TDbParams &params) {
    ITransaction *tra = Transaction();
    std::vector<TDbRow> rows;
    try {
        TStatus st;
        TRef<IStatement> stmt(m_attachment->prepare(&st, tra, 0, sql.c_str(), SQL_DIALECT_V6,
                                                    IStatement::PREPARE_PREFETCH_METADATA));
        TInputMessage in;
        BuildInput(&st, m_attachment, tra, stmt, params, in);
        const unsigned type = stmt->getType(&st);
        if (type == isc_info_sql_stmt_commit || type == isc_info_sql_stmt_rollback ||
            type == isc_info_sql_stmt_start_trans) {
            // The connection owns its transaction: these act on it instead of the engine's handle.
            stmt->free(&st);
            // free has released the statement. This happens before Commit or Rollback ends the
            // transaction it was prepared in.
            stmt.p = nullptr;
            if (type == isc_info_sql_stmt_start_trans)
                throw EDatabaseError("Transações são controladas pelo programa: \"" + Trim(sql) +
                                     "\" recusado.");
            if (type == isc_info_sql_stmt_commit)
                Commit();
            else
                Rollback();
            return rows;
        }
        if (type != isc_info_sql_stmt_select && type != isc_info_sql_stmt_select_for_upd) {
            // Statements other than selects have no cursor; at most one output row comes back
            // directly from execute.
            TRef<IMessageMetadata> outMeta(stmt->getOutputMetadata(&st));
            std::vector<unsigned char> out(outMeta->getMessageLength(&st));
            stmt->execute(&st, tra, in.meta, in.buffer.empty() ? nullptr : in.buffer.data(), outMeta,
                          out.empty() ? nullptr : out.data());
            if (outMeta->getCount(&st) > 0) { // "returning" or an executable procedure
                TDbRow row;
                for (unsigned i = 0; i < outMeta->getCount(&st); ++i)
                    row.push_back(ReadColumn(&st, m_attachment, tra, outMeta, out.data(), i));
                rows.push_back(std::move(row));
            }
            stmt->free(&st);
            stmt.p = nullptr;
            return rows;
        }
        TRef<IMessageMetadata> outMeta(stmt->getOutputMetadata(&st));
        const unsigned columns = outMeta->getCount(&st);
        std::vector<unsigned char> out(outMeta->getMessageLength(&st));
        TRef<IResultSet> cursor(
            stmt->openCursor(&st, tra, in.meta, in.buffer.empty() ? nullptr : in.buffer.data(), outMeta, 0));
        // Every fetch overwrites the same buffer, so ReadColumn must copy the row before the next
        // one is fetched.
        while (cursor->fetchNext(&st, out.data()) == IStatus::RESULT_OK) {
            TDbRow row;
            row.reserve(columns);
            for (unsigned i = 0; i < columns; ++i)
                row.push_back(ReadColumn(&st, m_attachment, tra, outMeta, out.data(), i));
            rows.push_back(std::move(row));
        }
        cursor->close(&st);
        cursor.p = nullptr;
        stmt->free(&st);
        stmt.p = nullptr;
    } catch (const FbException &e) {
        throw ToError(e);
    }
    return rows;
}

// First column of the first row. No row and a null column both give null, which AsInt turns into
// 0.
TDbValue TKVIConnection::QueryValue(const std::string &sql, const TDbParams &params) {
    auto rows = Query(sql, params);
    if (rows.empty() || rows.front().empty()) return std::monostate{};
    return rows.front().front();
}

void TKVIConnection::Execute(const std::string &sql, const TDbParams &params) {
    Query(sql, params);
}

// Runs the non-blank pieces in order and goes on after a failure, adding a message to errors for
// each one. The return value describes the last piece run: if the second of three fails, the
// result is true and errors holds one message.
bool TKVIConnection::ExecSQL(const std::string &script, std::vector<std::string> *errors, bool commitEach,
                             const std::string &separator) {
    TDatabaseBusy busy;
    Connect();
    bool result = true;
    for (const std::string &piece : SplitText(script, separator)) {
        if (IsBlank(piece)) continue;
        if (Debug) {
            try {
                WriteTextFile(piece,
                              ProgramFolder() + "_" + Name + "_ExecSQL_" + DateTimeStamp(Now()) + ".SQL",
                              false, false);
            } catch (const std::exception &) {
            }
        }
        try {
            Execute(piece);
            // With commitEach, earlier pieces stay in the database when a later one fails; without
            // it the caller decides on the open transaction.
            if (commitEach) Commit();
            result = true;
        } catch (const EDatabaseError &e) {
            result = false;
            if (errors)
                errors->push_back("ERRO!|Ocorreu um erro ao executar o comando:|" + piece +
                                  "||Mensagem do servidor:|" + e.what());
        }
    }
    return result;
}

// Takes the next number from the generator of the column. With TestarGenerator it also creates a
// missing generator and moves one that lags behind the data.
std::int64_t TKVIConnection::NextId(const std::string &table, const std::string &column) {
    CheckIdentifier(table);
    CheckIdentifier(column);
    const std::string g = "gen_" + table + "_" + column;
    const std::string next = "select gen_id(" + g + ", 1) from rdb$database";
    if (!TestarGenerator) return AsInt(QueryValue(next));
    bool exists = false;
    for (const auto &row : Query("select trim(rdb$generator_name) from rdb$generators "
                                 "where coalesce(rdb$system_flag, 0) = 0"))
        exists = exists || AsText(row[0]) == UpperCase(g);
    if (!exists) Execute("create generator " + g);
    std::int64_t q = 0;
    try {
        // An empty table gives a null maximum, read as 0, so the lowest acceptable id is 1. If the
        // query fails, q is 0 and the generator's number is used as it is.
        q = AsInt(QueryValue("select max(" + column + ") from " + table)) + 1;
    } catch (const EDatabaseError &) {
        q = 0;
    }
    const std::int64_t p = AsInt(QueryValue(next));
    // With a highest id of 41, q is 42. A generator that yields 5 is set to 42 and 42 is returned,
    // so the next call yields 43.
    if (p < q) {
        Execute("set generator " + g + " to " + std::to_string(q));
        return q;
    }
    return p;
}

// Names created without quotes are stored in upper case and padded with blanks, hence UpperCase
// and trim. Views share this system table and are excluded by their view_blr.
bool TKVIConnection::TableExists(const std::string &table) {
    return !Query("select 1 from rdb$relations where coalesce(rdb$system_flag, 0) = 0 "
                  "and rdb$view_blr is null and trim(rdb$relation_name) = ?",
                  {UpperCase(table)})
                .empty();
}

bool TKVIConnection::FieldExists(const std::string &table, const std::string &field) {
    return !Query("select 1 from rdb$relation_fields where trim(rdb$relation_name) = ? "
                  "and trim(rdb$field_name) = ?",
                  {UpperCase(table), UpperCase(field)})
                .empty();
}

void TKVIConnection::EnsureVersionTable() {
    bool changed = false;
    if (!TableExists("versaoBanco")) {
        Execute("create table versaoBanco ( versao      int,  versaoSis   varchar(26))");
        changed = true;
    } else if (!FieldExists("versaoBanco", "versaoSis")) {
        Execute("alter table versaoBanco add versaoSis varchar(26)");
        changed = true;
    }
    // The new table or column must be committed before later statements use it. The commit covers
    // the whole open transaction, including earlier changes of the caller.
    if (changed) Commit();
}

// Creates the version table when needed. A table without a row gives version 0.
int TKVIConnection::GetVersion() {
    TDatabaseBusy busy;
    EnsureVersionTable();
    return static_cast<int>(AsInt(QueryValue("select first 1 versao from versaoBanco")));
}

void TKVIConnection::SetVersion(int version) {
    TDatabaseBusy busy;
    EnsureVersionTable();
    // Updates the first row or inserts one if there is none. The row is addressed by its
    // rdb$db_key because the table has no key column.
    if (Query("select first 1 versao from versaoBanco").empty())
        Execute("insert into versaoBanco (versao) values (?)", {std::int64_t{version}});
    else
        Execute("update versaoBanco set versao = ? where rdb$db_key = (select first 1 rdb$db_key from "
                "versaoBanco)",
                {std::int64_t{version}});
    // Makes the version permanent together with everything else pending, so upgrade changes made
    // in this transaction are saved along with it.
    Commit();
}

// Server "srv", port "3051" and database "/data/a.fdb" give "srv/3051:/data/a.fdb". A blank,
// unreadable or zero port is left out, so the client uses its default.
std::string TKVIConnection::ConnectionText() const {
    if (IsBlank(Server)) return Database;
    std::string text = Server;
    std::int64_t port = 0;
    if (TryParseInt(Trim(Port), port) && port != 0) text += "/" + std::to_string(port);
    return text + ":" + Database;
}

} // namespace rz
