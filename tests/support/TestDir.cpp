/*
 * Gives tests a scratch folder, file helpers, repeatable data and a shell runner. The generators
 * depend only on size and seed, so a failing case can be run again with the same bytes.
 */
#include "support/TestDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace rz::test {

TTestDir::TTestDir(const std::string &where) {
    std::string base = where.empty() ? std::string(RZ_BINARY_DIR "/test-tmp") : where;
    fs::create_directories(base);
    std::string pattern = base + "/t-XXXXXX";
    // mkdtemp writes the real name into pattern itself, which is why it is kept as the path
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TTestDir::~TTestDir() {
    std::error_code ec;
    // Give back permissions a test may have taken away, then remove.
    std::string cmd = "chmod -R u+rwx '" + m_path + "' 2>/dev/null";
    [[maybe_unused]] int rc = std::system(cmd.c_str());
    fs::remove_all(m_path, ec);
}

void WriteFile(const std::string &path, const std::string &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string RandomBytes(std::size_t size) {
    std::string data(size, '\0');
    unsigned x = 2463534242u;
    for (auto &c : data) {
        // These shifts never turn a nonzero x into zero, so the start value must not be 0 or every
        // byte would be.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(size, '\0');
    for (char &c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string OfficeText(std::size_t size, unsigned seed) {
    static const char *words[] = {"nota ",   "fiscal ",  "cliente ",   "<item>",
                                  "</item>", "valor=",   "1234,56 ",   "Rua das Flores ",
                                  "\n",      "produto ", "quantidade "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size)
        s += words[rng() % 11];
    // The last word may run past the size and is cut: for size 7, a first word "cliente " of 8
    // characters becomes "cliente".
    s.resize(size);
    return s;
}

int RunShell(const std::string &command, std::string *output) {
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        text.append(buf, n);
    // The pipe is read to its end first, so a command with much output cannot block on a full pipe
    // while pclose waits for it.
    int status = ::pclose(pipe);
    if (output) *output = text;
    // pclose returns a wait status, not the exit code: "exit 3" gives 768, from which WEXITSTATUS
    // takes 3. A shell ended by a signal gives -1, as does a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BuiltProgram(const std::string &name) {
    return std::string(RZ_BINARY_DIR) + "/src/cli/" + name;
}

std::string SourcePath(const std::string &relative) {
    return (fs::path(RZ_TESTS_DIR).parent_path() / relative).string();
}

} // namespace rz::test
