// Builds a zip archive of folders with the archive builder and prints what it
// took. bench/run.sh runs it beside zip -9 and 7z over the same corpus.
//
//   archive_bench OUT.zip BASE FOLDER... [--threads N] [--chunk BYTES] [--budget BYTES]
//                 [--cancel-after MS] [--verify] [--previous ARCHIVE] [--index-folder DIR]
//                 [--encrypt]
//   archive_bench --libdeflate-reference FOLDER...
//
// --encrypt encrypts every entry (AES-256, as "Criptografar o backup" does)
// with the password read from the first line of standard input; --verify
// then reads it back with that password.
//
// --previous and --index-folder set the builder's previous archive and index
// folder (the reuse of unchanged files); the counts of what was reused are
// printed with the build's figures.
//
// --check ARCHIVE INDEX_FOLDER [READERS...] reads ARCHIVE back as the local
// copy does (pieces marked in its index proven by their hash), out of the
// cache, once per number of readers given (0: one per usable processor).
//
// --libdeflate-reference reads every file below the folders in 4 MiB chunks
// and compresses each chunk with libdeflate level 9 on one thread: the CPU
// time that compressing every byte costs, to set beside the builder's.
//
// With --verify the finished archive is then read back (from the disk, out of
// the cache) as the local copy reads its copy (every entry decompressed, CRC-32 and size checked, the list
// compared with the information file); the time it takes is printed beside
// the build's and as a fraction of it.
//
// With --cancel-after the build is cancelled from another thread after MS
// milliseconds; the time from the request to the builder's return is printed
// as the cancel latency, and the run checks that no archive was left.
#include "engine/ArchiveCheck.h"
#include "engine/Compactar.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

static double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Every file below the folders, sorted, in 4 MiB chunks, each compressed on
// its own at level 9 by libdeflate on this one thread.
static int LibdeflateReference(const std::vector<std::string> &folders) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const std::string &folder : folders)
        for (const auto &e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    constexpr std::size_t Chunk = 4u * 1024 * 1024;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(9);
    std::vector<char> in(Chunk), out(libdeflate_deflate_compress_bound(compressor, Chunk));
    long long bytes = 0, compressed = 0;
    const auto inicio = Clock::now();
    const double cpuInicio = CpuSeconds();
    for (const auto &path : files) {
        std::ifstream file(path, std::ios::binary);
        while (file) {
            file.read(in.data(), static_cast<std::streamsize>(in.size()));
            const auto n = static_cast<std::size_t>(file.gcount());
            if (n == 0) break;
            bytes += static_cast<long long>(n);
            compressed += static_cast<long long>(
                libdeflate_deflate_compress(compressor, in.data(), n, out.data(), out.size()));
        }
    }
    libdeflate_free_compressor(compressor);
    std::printf("libdeflate_level9_cpu_s=%.2f wall_s=%.2f files=%zu bytes=%lld deflated_bytes=%lld\n",
                CpuSeconds() - cpuInicio, Seconds(Clock::now() - inicio), files.size(), bytes, compressed);
    return 0;
}

// The local copy's read-back of ARCHIVE alone (its index in INDEX_FOLDER,
// the archive dropped from the cache first), on each number of readers asked.
static int CheckOnly(const std::string &archive, const std::string &indexFolder,
                     const std::vector<unsigned> &readers) {
    for (const unsigned threads : readers) {
        rz::TArchiveCheckOptions options;
        options.threads = threads;
        options.indexFolder = indexFolder;
        options.knownByHash = true;
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const auto antes = Clock::now();
        const double cpuAntes = CpuSeconds();
        const rz::TArchiveCheckResult r = rz::CheckZipArchive(archive, options);
        std::printf("readers=%u verify_s=%.3f verify_cpu_s=%.2f pieces=%lld by_hash=%lld sound=%s\n", threads,
                    Seconds(Clock::now() - antes), CpuSeconds() - cpuAntes, static_cast<long long>(r.pieces),
                    static_cast<long long>(r.piecesByHash), r.sound ? "true" : "false");
        if (!r.sound) return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--libdeflate-reference") == 0)
        return LibdeflateReference(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 4 && std::strcmp(argv[1], "--check") == 0) {
        std::vector<unsigned> readers;
        for (int i = 4; i < argc; ++i)
            readers.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
        if (readers.empty()) readers.push_back(0);
        return CheckOnly(argv[2], argv[3], readers);
    }
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s OUT.zip BASE FOLDER... [--threads N] [--chunk BYTES] [--budget BYTES] "
                     "[--cancel-after MS] [--verify] [--previous ARCHIVE] [--index-folder DIR] [--encrypt]\n"
                     "       %s --libdeflate-reference FOLDER...\n"
                     "       %s --check ARCHIVE INDEX_FOLDER [READERS...]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    rz::TCompactar c;
    c.Arquivo = argv[1];
    c.PastaBase = argv[2];
    c.GerarInf = true;
    long cancelAfterMs = -1;
    bool verify = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc)
            c.Threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--chunk" && i + 1 < argc)
            c.ChunkSize = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--budget" && i + 1 < argc)
            c.MemoryBudget = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--cancel-after" && i + 1 < argc)
            cancelAfterMs = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--verify")
            verify = true;
        else if (a == "--previous" && i + 1 < argc)
            c.ArquivoAnterior = argv[++i];
        else if (a == "--index-folder" && i + 1 < argc)
            c.PastaIndices = argv[++i];
        else if (a == "--encrypt")
            std::getline(std::cin, c.Senha);
        else
            c.Pastas.push_back(a);
    }
    int erros = 0;
    c.OnMensagem = [&](rz::TCompactar &, rz::TTipoMensagemCompactar kind, const std::string &text) {
        if (kind == rz::cmErro) {
            ++erros;
            if (cancelAfterMs < 0) std::fprintf(stderr, "%s\n", text.c_str());
        }
    };

    std::atomic<bool> fim{false};
    Clock::time_point pedido{};
    std::thread cancelador;
    if (cancelAfterMs >= 0) {
        cancelador = std::thread([&] {
            const auto limite = Clock::now() + std::chrono::milliseconds(cancelAfterMs);
            while (!fim && Clock::now() < limite)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fim) return;
            pedido = Clock::now();
            c.CancelarZip = true;
        });
    }
    Clock::time_point listado{};
    c.OnListado = [&listado](rz::TCompactar &) { listado = Clock::now(); };
    const auto inicio = Clock::now();
    const bool ok = c.Compactar();
    const auto termino = Clock::now();
    fim = true;
    if (cancelador.joinable()) cancelador.join();

    if (cancelAfterMs >= 0) {
        struct stat st;
        const bool sobrou = stat(c.Arquivo.c_str(), &st) == 0;
        if (pedido == Clock::time_point{}) {
            std::printf("cancel: the build ended (%.2f s) before the request\n", Seconds(termino - inicio));
            return 1;
        }
        std::printf("cancel_latency_ms=%.1f result=%s archive_left=%s\n", Seconds(termino - pedido) * 1000,
                    ok ? "true" : "false", sobrou ? "yes" : "no");
        return ok || sobrou ? 1 : 0;
    }
    std::printf("listing_s=%.2f ", Seconds(listado - inicio));
    std::printf("wall_s=%.2f files=%d bytes=%lld archive_bytes=%lld errors=%d result=%s reused_files=%d "
                "reused_bytes=%lld\n",
                Seconds(termino - inicio), c.ArquivosAdicionados, static_cast<long long>(c.BytesAdicionados),
                static_cast<long long>(c.Tamanho), erros, ok ? "true" : "false", c.ArquivosReaproveitados,
                static_cast<long long>(c.BytesReaproveitados));
    for (const std::string &aviso : c.AvisosReaproveitamento)
        std::printf("reuse_note: %s\n", aviso.c_str());
    if (!ok) return 1;
    if (verify) {
        rz::TArchiveCheckOptions options;
        options.infoFile = c.ArquivoInf;
        options.threads = c.Threads;
        options.indexFolder = c.PastaIndices;
        options.knownByHash = true; // as the local copy's read-back
        options.password = c.Senha;
        options.knownKeys = c.ChavesUsadas; // as the local copy's read-back
        // As the local copy does: the archive is on the disk and out of the
        // cache, so the check reads it from the disk.
        const int fd = ::open(c.Arquivo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const auto antes = Clock::now();
        const double cpuAntes = CpuSeconds();
        const rz::TArchiveCheckResult r = rz::CheckZipArchive(c.Arquivo, options);
        const double verifyS = Seconds(Clock::now() - antes);
        std::printf("verify_s=%.2f verify_cpu_s=%.2f verify_vs_archive=%.3f entries=%lld pieces=%lld "
                    "by_hash=%lld sound=%s%s%s\n",
                    verifyS, CpuSeconds() - cpuAntes, verifyS / Seconds(termino - inicio),
                    static_cast<long long>(r.entries), static_cast<long long>(r.pieces),
                    static_cast<long long>(r.piecesByHash), r.sound ? "true" : "false",
                    r.sound ? "" : " reason=", r.reason.c_str());
        if (!r.sound) return 1;
    }
    return 0;
}
