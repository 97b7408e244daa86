#include "toolkit/Version.h"

#include "BuildInfo.h"
#include "toolkit/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>

namespace rz {

// The stamp as it lies in the executable: marker and version text, NUL padded.
struct TVersionStamp {
    std::array<char, VersionStampMarker.size() + VersionStampTextSize> bytes;
};

namespace {

consteval TVersionStamp MakeVersionStamp(std::string_view version) {
    TVersionStamp stamp{};
    std::size_t at = 0;
    for (char c : VersionStampMarker)
        stamp.bytes[at++] = c;
    // A version that does not fit leaves the stamp's last byte unset: the build fails below.
    for (std::size_t i = 0; i < version.size() && at < stamp.bytes.size(); ++i)
        stamp.bytes[at++] = version[i];
    return stamp;
}

constexpr bool FitsInStamp(std::string_view version) {
    return version.size() < VersionStampTextSize;
}
static_assert(FitsInStamp(build::Version), "the project version does not fit in the version stamp");

} // namespace

// External linkage and [[gnu::used]] keep the stamp in every executable that links the core, where the
// update's tests rewrite it in place; it is read through a volatile access only, so the compiler cannot
// fold the build's version into the code that reads it.
extern const TVersionStamp ExecutableVersionStamp;
[[gnu::used]] constinit const TVersionStamp ExecutableVersionStamp = MakeVersionStamp(build::Version);

namespace {

// The version text of a stamp's text bytes: digits and points up to the first NUL, and nothing but NUL
// bytes after it. Anything else is no stamp (an empty result).
std::string StampText(std::string_view text) {
    std::size_t end = text.find('\0');
    if (end == std::string_view::npos || end == 0) return {};
    if (text.find_first_not_of('\0', end) != std::string_view::npos) return {};
    std::string_view version = text.substr(0, end);
    if (version.find_first_not_of("0123456789.") != std::string_view::npos) return {};
    return std::string(version);
}

std::string RunningStampText() {
    const volatile char *bytes = ExecutableVersionStamp.bytes.data();
    std::string text(VersionStampTextSize, '\0');
    for (std::size_t i = 0; i < VersionStampTextSize; ++i)
        text[i] = bytes[VersionStampMarker.size() + i];
    return StampText(text);
}

bool IsElfFile(std::ifstream &in) {
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() == 4 && magic[0] == '\x7f' && std::string_view(magic + 1, 3) == "ELF";
}

// The text of the first valid stamp in the file; empty when there is none.
std::string FileStampText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || !IsElfFile(in)) return {};
    in.seekg(0);
    const std::size_t recordSize = VersionStampMarker.size() + VersionStampTextSize;
    constexpr std::size_t ChunkSize = 1 << 20;
    std::string window;
    std::string chunk(ChunkSize, '\0');
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        std::size_t from = 0;
        for (;;) {
            std::size_t at = window.find(VersionStampMarker, from);
            if (at == std::string::npos || window.size() - at < recordSize) break;
            std::string text = StampText(
                std::string_view(window).substr(at + VersionStampMarker.size(), VersionStampTextSize));
            if (!text.empty()) return text;
            from = at + 1;
        }
        // Keep the tail that may hold the start of a record split across two chunks.
        if (window.size() > recordSize) window.erase(0, window.size() - recordSize + 1);
    }
    return {};
}

} // namespace

TFileVersion ParseVersion(std::string_view text) {
    TStringArray parts = SplitText(text, ".");
    parts.resize(4);
    int numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        std::string part = Trim(parts[i]);
        int value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The numbers of a file's version are 16-bit.
        if (error == std::errc() && end == part.data() + part.size() && value >= 0 && value <= 0xFFFF)
            numbers[i] = value;
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

TFileVersion BuildVersion() {
    return ParseVersion(RunningStampText());
}

TFileVersion FileVersion(const std::string &path) {
    std::string text = FileStampText(path);
    return text.empty() ? TFileVersion{} : ParseVersion(text);
}

std::string VersionText(const TFileVersion &v, bool shortForm) {
    std::string mm = std::to_string(v.major) + "." + std::to_string(v.minor);
    if (v.release == 0 && v.build == 0) return mm;
    if (shortForm) {
        std::string text = mm;
        if (v.release != 0) text += "." + std::to_string(v.release);
        if (v.build != 0) text += " (" + std::to_string(v.build) + ")";
        return text;
    }
    std::string text = mm + "." + std::to_string(v.release);
    if (v.build != 0) text += "." + std::to_string(v.build);
    return text;
}

std::string VersionText(const std::string &path, bool shortForm) {
    return VersionText(FileVersion(path), shortForm);
}

std::string ExeVersionText(bool shortForm) {
    return VersionText(BuildVersion(), shortForm);
}

std::string VersionKey(std::string_view version) {
    TStringArray parts = SplitText(version, ".");
    parts.resize(4);
    std::string key;
    for (const auto &p : parts)
        key += RightText("000000" + Trim(p), 6);
    return key;
}

} // namespace rz
