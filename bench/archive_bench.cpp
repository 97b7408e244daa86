// Builds a zip archive of folders with the archive builder and prints what it
// took. bench/run.sh runs it beside zip -9 and 7z over the same corpus.
//
//   archive_bench OUT.zip BASE FOLDER... [--threads N] [--chunk BYTES] [--budget BYTES]
//                 [--cancel-after MS]
//
// With --cancel-after the build is cancelled from another thread after MS
// milliseconds; the time from the request to the builder's return is printed
// as the cancel latency, and the run checks that no archive was left.
#include "engine/Compactar.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s OUT.zip BASE FOLDER... [--threads N] [--chunk BYTES] [--budget BYTES] "
                     "[--cancel-after MS]\n",
                     argv[0]);
        return 2;
    }
    rz::TCompactar c;
    c.Arquivo = argv[1];
    c.PastaBase = argv[2];
    c.GerarInf = true;
    long cancelAfterMs = -1;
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
    std::printf("wall_s=%.2f files=%d bytes=%lld archive_bytes=%lld errors=%d result=%s\n",
                Seconds(termino - inicio), c.ArquivosAdicionados, static_cast<long long>(c.BytesAdicionados),
                static_cast<long long>(c.Tamanho), erros, ok ? "true" : "false");
    return ok ? 0 : 1;
}
