#pragma once
// What every network call of the program shares: libcurl set up once, a
// connect time-out and a stall limit from the settings, TLS peers verified
// against the system's store plus the CaFile setting, and Portuguese texts
// for libcurl's failures.
#include "toolkit/Sinks.h"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace rz::net {

struct TCurlDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

struct TSlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

// A new easy handle with the program's common options: connect time-out
// (ConnectTimeout, seconds), a transfer that moves less than one byte per
// second for StallTimeout seconds is aborted, no signals, TLS peers and host
// names verified, CaFile added to the trusted store, and the pump called
// while the call blocks: at least once a second, at most every 50 ms. A pump
// that throws stops the transfer (the call then fails as aborted).
// errorBuffer must outlive the handle.
TCurlHandle NewHandle(char *errorBuffer, const EventPump *pump = nullptr);

long ConnectTimeoutSeconds();
long StallTimeoutSeconds();

// "Descrição em português (detalhe da biblioteca)" for a failed call.
std::string CurlErrorText(CURLcode code, const char *errorBuffer);

// Appends to a curl_slist, keeping the list owned.
void Append(TSlist &list, const std::string &text);

// Every "\r\n" (and lone "\r" or "\n") replaced by one space, the ends trimmed.
std::string OneLine(const std::string &text);

} // namespace rz::net
