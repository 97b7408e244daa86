#include "toolkit/SystemInfo.h"

#include "toolkit/Files.h"
#include "toolkit/Text.h"

#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace rz {

namespace {

bool IsRealRoot(const std::string &root) {
    return root.empty() || root == "/";
}

std::string UnderRoot(const std::string &root, const std::string &relative) {
    if (IsRealRoot(root)) return "/" + relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

bool ReadWholeFile(const std::string &path, std::string &text) {
    try {
        text = ReadFileBytes(path);
        return true;
    } catch (const EInOutError &) {
        return false;
    }
}

// The first line of a one-value kernel file, trimmed; empty when unreadable.
std::string ReadFirstLine(const std::string &path) {
    std::string text;
    if (!ReadWholeFile(path, text)) return {};
    return Trim(text.substr(0, text.find('\n')));
}

// A shell-style value of os-release: double quotes with backslash escapes,
// single quotes verbatim, or a bare word.
std::string UnquoteOsReleaseValue(std::string_view raw) {
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote != '\'' && c == '\\' && i + 1 < raw.size()) {
            value += raw[++i];
        } else {
            value += c;
        }
    }
    return value;
}

std::string KernelRelease(const std::string &root) {
    std::string release = ReadFirstLine(UnderRoot(root, "proc/sys/kernel/osrelease"));
    utsname names{};
    if (release.empty() && IsRealRoot(root) && uname(&names) == 0) release = names.release;
    return release;
}

std::string Machine(const std::string &root) {
    std::string machine = ReadFirstLine(UnderRoot(root, "proc/sys/kernel/arch"));
    utsname names{};
    if (machine.empty() && IsRealRoot(root) && uname(&names) == 0) machine = names.machine;
    return machine;
}

} // namespace

std::map<std::string, std::string> ReadOsRelease(const std::string &root) {
    std::map<std::string, std::string> values;
    std::string text;
    if (!ReadWholeFile(UnderRoot(root, "etc/os-release"), text) &&
        !ReadWholeFile(UnderRoot(root, "usr/lib/os-release"), text))
        return values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        const std::size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos || equals == 0) continue;
        values[trimmed.substr(0, equals)] =
            UnquoteOsReleaseValue(std::string_view(trimmed).substr(equals + 1));
    }
    return values;
}

std::string WindowsDescription(const std::string &root) {
    const auto osRelease = ReadOsRelease(root);
    auto value = [&](const char *key) {
        const auto it = osRelease.find(key);
        return it == osRelease.end() ? std::string() : Trim(it->second);
    };
    std::string description = value("PRETTY_NAME");
    if (description.empty()) description = Trim(value("NAME") + " " + value("VERSION"));
    if (description.empty()) description = "Linux";
    if (const std::string version = value("VERSION_ID"); !version.empty())
        description += ", Versão " + version;
    if (const std::string build = KernelRelease(root); !build.empty())
        description += " (Build " + build + ")";
    return description;
}

std::string WindowsBits(const std::string &root) {
    return Machine(root).find("64") != std::string::npos ? "64 bits" : "32 bits";
}

std::string OperatingSystemText(const std::string &root) {
    return "Sistema operacional de " + WindowsBits(root);
}

std::int64_t TotalMemoryBytes(const std::string &root) {
    std::string text;
    if (ReadWholeFile(UnderRoot(root, "proc/meminfo"), text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("MemTotal:", 0) != 0) continue;
            std::istringstream fields(line.substr(9));
            std::int64_t amount = 0;
            std::string unit;
            if (!(fields >> amount) || amount < 0) break;
            fields >> unit;
            return unit == "kB" ? amount * 1024 : amount;
        }
    }
    if (!IsRealRoot(root)) return 0;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

std::string TotalMemoryText(const std::string &root) {
    return SizeText(TotalMemoryBytes(root));
}

} // namespace rz
