// Upload of one large file to an FTP server with the program's FTP client,
// timed, with the process's peak resident memory. bench/run-ftp.sh runs it
// against the loopback FTP server of the tests and against curl -T.
//
// ftp_upload_bench HOST PORT USER FILE REMOTE_FOLDER
// The password comes from the environment variable RZ_BENCH_FTP_PASSWORD.
#include "net/IdFtp.h"
#include "toolkit/Files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "uso: %s HOST PORTA USUARIO ARQUIVO PASTA_REMOTA (senha em RZ_BENCH_FTP_PASSWORD)\n",
                     argv[0]);
        return 2;
    }
    const char *password = std::getenv("RZ_BENCH_FTP_PASSWORD");
    rz::TIdFtp ftp;
    // The program always gives its FTP client a pump; its cost is part of the upload.
    long pumped = 0;
    ftp.Pump = [&pumped] { ++pumped; };
    auto start = std::chrono::steady_clock::now();
    if (!ftp.ConnectTo(argv[1], argv[3], true, std::atoi(argv[2]), password ? password : "")) {
        std::fprintf(stderr, "conexão: %s\n", ftp.LastError().c_str());
        return 1;
    }
    if (!ftp.ChangeDir(argv[5], true)) {
        std::fprintf(stderr, "pasta: %s\n", ftp.LastError().c_str());
        return 1;
    }
    if (!ftp.Upload(argv[4], "")) {
        std::fprintf(stderr, "envio: %s\n", ftp.LastError().c_str());
        return 1;
    }
    ftp.SafeDisconnect();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::int64_t bytes = rz::FileSize64(argv[4]);
    std::printf("RESULT bytes=%lld seconds=%.3f mbps=%.1f peak_kb=%ld pumped=%ld\n",
                static_cast<long long>(bytes), seconds, bytes / seconds / 1e6, PeakResidentKb(), pumped);
    return 0;
}
