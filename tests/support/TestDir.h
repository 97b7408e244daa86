#pragma once
// Helpers shared by the tests: a private temporary folder, small file
// writers and a way to run a program and read what it printed.
#include <string>
#include <vector>

namespace rz::test {

// A temporary folder removed with everything in it when the object goes away.
class TTestDir {
public:
    // base: the folder to create it in (default: the build's test-tmp folder).
    explicit TTestDir(const std::string &base = "");
    ~TTestDir();
    TTestDir(const TTestDir &) = delete;
    TTestDir &operator=(const TTestDir &) = delete;
    const std::string &Path() const { return m_path; } // without trailing "/"
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string &path, const std::string &bytes); // creates folders
std::string ReadFile(const std::string &path);
// Bytes that do not compress (a fixed xorshift sequence: the same every run).
std::string RandomBytes(std::size_t size);
// Bytes that do not compress, a different fixed sequence for every seed.
std::string RandomBytes(std::size_t size, unsigned seed);
// Text that compresses like office documents and database pages do (XML
// invoice words, numbers, addresses), the same for the same seed.
std::string OfficeText(std::size_t size, unsigned seed);
// Runs a shell command line (tests only) and returns its exit status and output.
int RunShell(const std::string &command, std::string *output = nullptr);
// The path of a program built next to the tests (rozoruza-cli).
std::string BuiltProgram(const std::string &name);
std::string SourcePath(const std::string &relative); // a path below the repository root

} // namespace rz::test
