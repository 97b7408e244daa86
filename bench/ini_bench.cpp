// Reading and writing an ini file with very many sections (ROZoruza.ini grown
// by a hostile or broken tool): open (read and parse), a lookup of every
// section by name, and the write back, each timed. bench/run-ini.sh runs it.
//
// ini_bench FOLDER [SECTIONS...]   (default 50000 100000 200000)
// Each size writes FOLDER/many-N.ini, reads it and checks every value, so a
// wrong answer fails the benchmark instead of looking fast.
#include "toolkit/Encoding.h"
#include "toolkit/Files.h"
#include "toolkit/IniFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string SectionName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "Pasta%07ld", i);
    return name;
}

// One section per folder of a large office, two keys each.
std::string IniText(long sections) {
    std::string text;
    text.reserve(static_cast<std::size_t>(sections) * 64);
    for (long i = 0; i < sections; ++i)
        text += "[" + SectionName(i) + "]\r\nNOME=/srv/dados/" + std::to_string(i) + "\r\nATIVA=1\r\n\r\n";
    return text;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s PASTA [SECOES...]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {50000, 100000, 200000};

    std::printf("%10s %10s %9s %9s %9s\n", "sections", "bytes", "open s", "lookup s", "write s");
    for (long n : sizes) {
        const std::string path = folder + "/many-" + std::to_string(n) + ".ini";
        rz::WriteFileAtomic(path, rz::Utf8ToWin1252(IniText(n)));
        const auto bytes = rz::FileSize64(path);

        auto t = Clock::now();
        rz::TIniFile ini(path);
        const double open = Seconds(t);

        t = Clock::now();
        long wrong = 0;
        for (long i = n - 1; i >= 0; --i)
            if (ini.ReadString(SectionName(i), "nome") != "/srv/dados/" + std::to_string(i)) ++wrong;
        const double lookup = Seconds(t);

        t = Clock::now();
        ini.UpdateFile();
        const double write = Seconds(t);

        std::printf("%10ld %10lld %9.3f %9.3f %9.3f\n", n, static_cast<long long>(bytes), open, lookup,
                    write);
        std::fflush(stdout);
        if (wrong != 0 || static_cast<long>(ini.ReadSections().size()) != n) {
            std::fprintf(stderr, "ini_bench: %ld values read wrong out of %ld\n", wrong, n);
            return 1;
        }
        rz::DeleteFileIfExists(path);
    }
    return 0;
}
