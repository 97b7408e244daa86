/*
 * Gathers what describes the machine, its system, hardware, memory, processors, mounted volumes
 * and startup programs, and turns it into the texts and ids of a report. Functions that take a
 * root read kernel and configuration files below that folder; where system calls serve as well,
 * they answer for the real root only, since they describe the running machine. Hardware facts are
 * read together and kept for the life of the process for the real root, but read afresh for
 * another. Volume serials start from a path's device number, which leads to a file system UUID,
 * whose first digits make the serial. MachineReportText joins the results into one string.
 */
#include "toolkit/SystemInfo.h"

#include "toolkit/Codec.h"
#include "toolkit/DateTime.h"
#include "toolkit/Environment.h"
#include "toolkit/Files.h"
#include "toolkit/Paths.h"
#include "toolkit/Process.h"
#include "toolkit/Text.h"

#include <blkid/blkid.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace rz {

namespace {

// Tells the running machine from a folder tree that stands in for one. Only the former may be
// answered by uname, sched_getaffinity or sysconf.
bool IsRealRoot(const std::string &root) {
    return root.empty() || root == "/";
}

// The relative part must come without a leading slash: "/t" and "proc/cpuinfo" give
// "/t/proc/cpuinfo", with or without a slash at the end of the root.
std::string UnderRoot(const std::string &root, const std::string &relative) {
    if (IsRealRoot(root)) return "/" + relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

// Turns a failed read into false, so that a missing kernel file is an ordinary case to the
// callers. The text is assigned only after a successful read and otherwise keeps its former
// content; exceptions of other kinds pass through.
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
    // Without a line break, find gives npos and substr takes the whole text.
    return Trim(text.substr(0, text.find('\n')));
}

// A shell-style value of os-release: double quotes with backslash escapes,
// single quotes verbatim, or a bare word.
std::string UnquoteOsReleaseValue(std::string_view raw) {
    std::string value;
    // The quote character that is open, or 0 outside quotes. The other kind of quote inside an
    // open pair is ordinary text.
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote != '\'' && c == '\\' && i + 1 < raw.size()) {
            // The backslash is dropped and the next character taken literally, so an escaped quote
            // does not close the value. A backslash at the very end has nothing to escape and is
            // kept.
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
    // uname speaks for the running kernel, so it stands in for an unreadable file on the real root
    // only; for another root the release stays empty.
    if (release.empty() && IsRealRoot(root) && uname(&names) == 0) release = names.release;
    return release;
}

std::string Machine(const std::string &root) {
    // Older kernels have no such file, so on the real machine uname often supplies the answer.
    std::string machine = ReadFirstLine(UnderRoot(root, "proc/sys/kernel/arch"));
    utsname names{};
    if (machine.empty() && IsRealRoot(root) && uname(&names) == 0) machine = names.machine;
    return machine;
}

// --- Processor, board and BIOS ---------------------------------------------

// The first value of each key of /proc/cpuinfo: the first processor's fields,
// and the machine-wide lines that ARM kernels write before or after the
// processors ("Processor", "Hardware"). Keys keep their case: "Processor" is
// not "processor".
std::map<std::string, std::string> CpuInfoFields(const std::string &root) {
    std::map<std::string, std::string> fields;
    std::string text;
    if (!ReadWholeFile(UnderRoot(root, "proc/cpuinfo"), text)) return fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The first colon divides key and value; further colons remain part of the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, colon));
        // emplace leaves an existing key alone, which is what keeps the first processor's values;
        // an assignment would let the last processor win.
        if (!key.empty()) fields.emplace(key, Trim(line.substr(colon + 1)));
    }
    return fields;
}

// A missing key reads as an empty string, the same as a key without a value.
std::string FieldOf(const std::map<std::string, std::string> &fields, const char *key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::int64_t NumberFieldOf(const std::map<std::string, std::string> &fields, const char *key) {
    std::int64_t value = 0;
    // Text that is no number and negative numbers both give 0, so ProcessorSignature shifts and
    // joins non-negative values only.
    return TryParseInt(FieldOf(fields, key), value) && value >= 0 ? value : 0;
}

// The board's name that the device tree gives (ARM machines); the file ends
// with a NUL.
std::string DeviceTreeModel(const std::string &root) {
    // Two ways to the same device tree: the second is tried when the first cannot be read or holds
    // a blank name.
    for (const char *path : {"proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        std::string text;
        if (!ReadWholeFile(UnderRoot(root, path), text)) continue;
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        if (const std::string model = Trim(text); !model.empty()) return model;
    }
    return {};
}

std::string ReadProcessorName(const std::map<std::string, std::string> &cpuInfo, const std::string &root) {
    // Tried in this order, and the first key with a value wins; machines differ in which of them
    // they write. After these comes the board's name, then "N/A", so the result is not empty.
    for (const char *key : {"model name", "Hardware", "Processor", "cpu model"})
        if (const std::string name = FieldOf(cpuInfo, key); !name.empty()) return name;
    const std::string board = DeviceTreeModel(root);
    return board.empty() ? "N/A" : board;
}

// A DMI value; many of them are readable by root only, and those read empty.
std::string Dmi(const std::string &root, const std::string &name) {
    // Unreadable and missing values look alike here: both are empty, and the callers move on to
    // another source or leave the part out.
    std::string value = ReadFirstLine(UnderRoot(root, "sys/class/dmi/id/" + name));
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    return Trim(value);
}

std::string ReadModelName(const std::string &root) {
    const std::string maker = Dmi(root, "sys_vendor"), product = Dmi(root, "product_name");
    // Machines without DMI data, as many ARM boards are, get their name from the device tree.
    if (IsBlank(maker) && IsBlank(product)) return DeviceTreeModel(root);
    // The outer Trim removes the joining space when one of the two is empty. Maker "M", product
    // "P" and family "F" give "M P (F)".
    std::string model = Trim(maker + " " + product);
    if (const std::string family = Dmi(root, "product_family"); !IsBlank(family))
        model = Trim(model + " (" + family + ")");
    return model;
}

bool AllDigits(std::string_view text) {
    // The test for empty is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The firmware writes month/day/year; the program shows day/month/year with
// four-digit years.
std::string BiosDateFromFirmware(const std::string &firmwareDate) {
    const std::string date = Trim(firmwareDate);
    const std::string none = "00/00/0000";
    // The length is tested first, so that positions 2 and 5 exist when they are read. Eight
    // characters are a date with a two-digit year, ten one with four.
    if ((date.size() != 8 && date.size() != 10) || date[2] != '/' || date[5] != '/' ||
        !AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(3, 2)) || !AllDigits(date.substr(6)))
        return none;
    std::string year = date.substr(6);
    // Both sides have two digits, so comparing them as text orders them as numbers: "91" becomes
    // 1991, while "90" and "21" become 2090 and 2021. Thus "03/25/21" ends as "25/03/2021".
    if (year.size() == 2) year = (year > "90" ? "19" : "20") + year;
    return date.substr(3, 2) + "/" + date.substr(0, 2) + "/" + year;
}

// The processors this process may run on, as a bit mask (the first 64).
std::uint64_t ActiveProcessorMask(const std::string &root) {
    if (IsRealRoot(root)) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Pid 0 asks about the calling thread. If the call fails, or none of the first 64
        // processors is allowed, the list of online processors below is used instead.
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            std::uint64_t mask = 0;
            for (int cpu = 0; cpu < 64; ++cpu)
                if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
            if (mask != 0) return mask;
        }
    }
    // "0-3,6": ranges and single numbers.
    std::uint64_t mask = 0;
    // Each part sets its own bits: "0-3,6" gives bits 0 to 3 and bit 6, which is 15 + 64 = 79. A
    // part that does not parse is skipped and the others still count.
    for (const std::string &part :
         SplitText(ReadFirstLine(UnderRoot(root, "sys/devices/system/cpu/online")), ",")) {
        const std::size_t dash = part.find('-');
        std::int64_t first = 0, last = 0;
        // Without a dash, substr takes the whole part, so a single number is parsed here as well.
        if (!TryParseInt(Trim(part.substr(0, dash)), first)) continue;
        if (dash == std::string::npos)
            last = first;
        else if (!TryParseInt(Trim(part.substr(dash + 1)), last))
            continue;
        // The bounds keep the shift within 0 to 63; a shift by 64 or more is undefined.
        for (std::int64_t cpu = std::max<std::int64_t>(first, 0); cpu <= last && cpu < 64; ++cpu)
            mask |= std::uint64_t{1} << cpu;
    }
    // For another root an empty mask is the answer, as sysconf would count this machine's
    // processors.
    if (mask != 0 || !IsRealRoot(root)) return mask;
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // With 64 processors the shift below would be undefined, so the full mask is returned
    // directly. Four processors give (1 << 4) - 1 = 15.
    if (count >= 64) return ~std::uint64_t{0};
    return count > 0 ? (std::uint64_t{1} << count) - 1 : 0;
}

// The processor architecture codes of the Windows system information.
int ArchitectureCode(const std::string &machine) {
    if (machine == "x86_64" || machine == "amd64") return 9;
    // Must stand before the test for the "arm" prefix, which "arm64" would also pass and so get 5
    // instead of 12.
    if (machine == "aarch64" || machine == "arm64") return 12;
    if (machine.rfind("arm", 0) == 0) return 5;
    return 0; // i386..i686, and machines Windows has no code for
}

std::string ProcessorSignature(const std::map<std::string, std::string> &cpuInfo, const std::string &root) {
    const std::int64_t family = NumberFieldOf(cpuInfo, "cpu family");
    // The model goes above the low eight bits and the stepping into them: model 158 with stepping
    // 10 gives 158 * 256 + 10 = 40458.
    const std::int64_t revision = (NumberFieldOf(cpuInfo, "model") << 8) | NumberFieldOf(cpuInfo, "stepping");
    // The mask, the architecture code and the second family follow one another without a
    // separator: family 6, mask 255, code 9 and revision 40458 make "6.25596.40458". CpuId sums
    // these bytes, so a change of format can change the id.
    return std::to_string(family) + "." + std::to_string(ActiveProcessorMask(root)) +
           std::to_string(ArchitectureCode(Machine(root))) + std::to_string(family) + "." +
           std::to_string(revision);
}

// The D-Bus copy is the second choice, for systems that have no /etc/machine-id or an empty one.
std::string ReadMachineId(const std::string &root) {
    std::string id = ReadFirstLine(UnderRoot(root, "etc/machine-id"));
    if (id.empty()) id = ReadFirstLine(UnderRoot(root, "var/lib/dbus/machine-id"));
    return id;
}

// What describes the hardware: read once for the real machine.
struct THardwareFacts {
    // The signature is kept for CpuId alone. The machine id also stands in for the disk serial in
    // HardwareDescription when the root volume has none.
    std::string processor, model, biosVendor, biosVersion, biosDate, machineId, processorSignature;
};

THardwareFacts ReadHardwareFacts(const std::string &root) {
    // Parsed once and handed to both the processor's name and its signature.
    const auto cpuInfo = CpuInfoFields(root);
    THardwareFacts facts;
    facts.processor = ReadProcessorName(cpuInfo, root);
    facts.model = ReadModelName(root);
    facts.biosVendor = Dmi(root, "bios_vendor");
    facts.biosVersion = Dmi(root, "bios_version");
    facts.biosDate = BiosDateFromFirmware(Dmi(root, "bios_date"));
    facts.machineId = ReadMachineId(root);
    facts.processorSignature = ProcessorSignature(cpuInfo, root);
    return facts;
}

THardwareFacts HardwareFacts(const std::string &root) {
    if (IsRealRoot(root)) {
        // A local static is initialised once, even when several threads arrive together. The
        // processor mask inside the signature is thereby frozen too: a change of affinity during
        // the run does not alter CpuId. Callers receive a copy.
        static const THardwareFacts machine = ReadHardwareFacts("/");
        return machine;
    }
    return ReadHardwareFacts(root);
}

// ZeroPad(byte sum, 8), its last four characters.
std::string Checksum(const std::string &text) {
    std::int64_t sum = 0;
    // The cast keeps bytes above 127 positive where char is signed, so accented text gives the
    // same sum on every platform.
    for (const char c : text)
        sum += static_cast<unsigned char>(c);
    // "AB" sums to 65 + 66 = 131, padded to "00000131", and yields "0131". Of a sum above 9999
    // only the last four digits remain.
    return ZeroPad(sum, 8).substr(4);
}

// --- Volume serials ----------------------------------------------------------

// The name of the /dev/disk/by-uuid link that points at the block device.
std::string UuidOfBlockDevice(dev_t device) {
    const std::string folder = "/dev/disk/by-uuid/";
    DIR *dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string uuid;
    while (const dirent *entry = readdir(dir)) {
        // Passes over "." and "..", which are in every folder listing.
        if (entry->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the link to the device node. st_rdev is the device that the node stands
        // for; st_dev would be the file system that holds the node.
        if (stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
            uuid = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return uuid;
}

// One line of /proc/self/mountinfo.
struct TMountEntry {
    // Kept as text in the form DeviceNumberText produces, so that entries can be compared as
    // strings.
    std::string deviceNumber; // "major:minor"
    std::string mountPoint, type, source;
};

// The mount table's escapes (\040 for a space, \011, \012, \134).
std::string UnescapeMountField(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            // Only three octal digits form an escape: "a\040b" becomes "a b". This test also keeps
            // stoi from meeting text it would throw on.
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Reads the mounts as this process sees them, in the kernel's order, on which MountedFileSystemOf
// depends. An unreadable table gives an empty list, and a malformed line is left out.
std::vector<TMountEntry> MountTable() {
    std::vector<TMountEntry> entries;
    std::string text;
    if (!ReadWholeFile("/proc/self/mountinfo", text)) return entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mountId, parentId, root;
        TMountEntry entry;
        if (!(fields >> mountId >> parentId >> entry.deviceNumber >> root >> entry.mountPoint)) continue;
        // A varying number of optional fields stands before this separator, so the type and the
        // source cannot be found by counting from the start of the line.
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        if (!(tail >> entry.type >> entry.source)) continue;
        // Unescaping waits until the line has been split: a decoded space would otherwise cut a
        // mount point in two.
        entry.mountPoint = UnescapeMountField(entry.mountPoint);
        entry.source = UnescapeMountField(entry.source);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string DeviceNumberText(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// File systems such as btrfs give their files a device number of their own;
// the mount table names the block device behind it.
std::string MountSourceOf(dev_t device) {
    const std::string wanted = DeviceNumberText(device);
    // The first entry with the device number is enough, as only the source is wanted; several
    // mounts may share one number.
    for (const TMountEntry &entry : MountTable())
        if (entry.deviceNumber == wanted) return entry.source;
    return {};
}

// The UUID in the superblock of a block device; empty when it has none or
// the device cannot be read.
std::string UuidFromSuperblock(const std::string &device) {
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe) return {};
    std::string uuid;
    // The probe has to be told what to look for before it runs; here that is the superblock's UUID
    // only.
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char *value = nullptr;
    // Only a result of 0 counts: blkid reports nothing found, conflicting signatures and errors
    // with other values, and all of these leave the UUID empty.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 &&
        value)
        uuid = value;
    // The value found belongs to the probe, so it has been copied into the string before the probe
    // is freed.
    blkid_free_probe(probe);
    return uuid;
}

// The nearest folder of path that exists, with its status.
std::filesystem::path NearestExisting(const std::string &path, struct stat &st) {
    // An empty path stands for the root. With "/a" present and "/a/b" missing, "/a/b/c" climbs to
    // "/a", and st then describes "/a".
    std::filesystem::path existing = path.empty() ? std::filesystem::path("/") : std::filesystem::path(path);
    while (stat(existing.c_str(), &st) != 0) {
        // The parent of "/" is "/" itself, so the comparison ends the loop. A relative path runs
        // out of parents instead; the result is then empty and st must not be used.
        if (!existing.has_parent_path() || existing.parent_path() == existing) return {};
        existing = existing.parent_path();
    }
    return existing;
}

// Goes from the cheapest source to the most demanding: the by-uuid link of the device itself, then
// the link of the block device that the mount table names, and last the superblock, which needs
// permission to read the device.
std::string UuidOfDevice(dev_t device) {
    if (std::string uuid = UuidOfBlockDevice(device); !uuid.empty()) return uuid;
    const std::string source = MountSourceOf(device);
    struct stat sourceStat {};
    // Sources such as "tmpfs" are mere names, not paths to a device, and have no UUID to offer.
    if (source.empty() || source[0] != '/' || stat(source.c_str(), &sourceStat) != 0 ||
        !S_ISBLK(sourceStat.st_mode))
        return {};
    if (std::string uuid = UuidOfBlockDevice(sourceStat.st_rdev); !uuid.empty()) return uuid;
    return UuidFromSuperblock(source);
}

std::string FileSystemUuidOf(const std::string &path) {
    struct stat st {};
    // Without an existing folder, st holds no device to look up.
    if (NearestExisting(path, st).empty()) return {};
    return UuidOfDevice(st.st_dev);
}

} // namespace

// The path need not exist: its nearest existing folder decides. Empty when none of the sources
// knows a UUID.
std::string FileSystemUuid(const std::string &path) {
    return FileSystemUuidOf(path);
}

// Describes the file system that holds path, or would hold it once created. The mount point,
// source and type come from the mount table, the UUID from the device number. When no folder on
// the way exists, the result keeps its default values.
TMountedFileSystem MountedFileSystemOf(const std::string &path) {
    TMountedFileSystem result;
    struct stat st {};
    std::error_code ec;
    std::filesystem::path existing = NearestExisting(path, st);
    if (existing.empty()) return result;
    // The mount table lists real locations, so links are resolved before comparing; a link in the
    // home folder may lead to another disk. If that fails, the path is used as written.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(existing, ec);
    const std::string where = ec ? existing.string() : resolved.string();
    // The deepest mount point on the way to the folder whose device is the
    // folder's (a later mount over the same point hides the earlier one).
    const std::string device = DeviceNumberText(st.st_dev);
    const std::vector<TMountEntry> table = MountTable();
    // Two candidates are kept: the deepest mount point above the folder, and the deepest one whose
    // device number also agrees with stat.
    const TMountEntry *best = nullptr, *bestOfDevice = nullptr;
    for (const TMountEntry &entry : table) {
        const std::string &point = entry.mountPoint;
        // The slash added to the mount point keeps "/mnt/usb2" from counting as part of
        // "/mnt/usb".
        const bool contains =
            point == "/" || where == point || where.rfind(WithTrailingBackslash(point), 0) == 0;
        if (!contains) continue;
        // The comparison includes equality so that, of two mounts on the same point, the later
        // entry replaces the earlier.
        if (!best || point.size() >= best->mountPoint.size()) best = &entry;
        if (entry.deviceNumber == device &&
            (!bestOfDevice || point.size() >= bestOfDevice->mountPoint.size()))
            bestOfDevice = &entry;
    }
    // The entry with the matching device is preferred. The other serves file systems whose files
    // carry a device number that the table does not show.
    if (bestOfDevice) best = bestOfDevice;
    if (best) {
        result.mountPoint = best->mountPoint;
        result.source = best->source;
        result.type = best->type;
    }
    // A folder that cannot be examined counts as another device, so a missing /home does not keep
    // a file system from being separate.
    auto sameDevice = [&st](const char *folder) {
        struct stat other {};
        return stat(folder, &other) == 0 && other.st_dev == st.st_dev;
    };
    result.separate = !sameDevice("/") && !sameDevice("/home");
    result.uuid = UuidOfDevice(st.st_dev);
    return result;
}

namespace {

// --- Programs started with the session ---------------------------------------

std::string WithoutTrailingSlash(std::string folder) {
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string AutostartFolderOf(const std::string &configFolder) {
    return WithoutTrailingSlash(configFolder) + "/autostart/";
}

// Relative entries are passed over. The default folder is used when the variable is unset, empty
// or names no absolute folder. The order is kept, because StartupPrograms gives earlier folders
// precedence.
std::vector<std::string> SystemAutostartFolders() {
    std::vector<std::string> folders;
    if (const char *dirs = std::getenv("XDG_CONFIG_DIRS"))
        for (const std::string &dir : SplitText(dirs, ":"))
            if (!dir.empty() && dir[0] == '/') folders.push_back(AutostartFolderOf(dir));
    if (folders.empty()) folders.push_back(AutostartFolderOf("/etc/xdg"));
    return folders;
}

std::string UserAutostartFolder() {
    const char *configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative value is treated as if the variable were unset, as in CacheHome.
    if (configHome && configHome[0] == '/') return AutostartFolderOf(configHome);
    return AutostartFolderOf(HomeFolder() + "/.config");
}

struct TAutostartFile {
    std::string name, exec;
    // A hidden file is not listed, but it still claims its name and so suppresses files of that
    // name in later folders.
    bool hidden = false;
};

// The Exec and Hidden keys of a .desktop file's [Desktop Entry] group.
void ReadDesktopEntry(const std::string &text, TAutostartFile &file) {
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false, execSeen = false;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            // Each group header switches this on or off, so keys of other groups, such as the Exec
            // of an additional action, are not mistaken for the entry's own.
            inEntry = trimmed == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = trimmed.find('=');
        if (!inEntry || equals == std::string::npos) continue;
        const std::string key = Trim(trimmed.substr(0, equals)), value = Trim(trimmed.substr(equals + 1));
        // The first Exec stands even when its value is empty, which is why a flag is used and not
        // a test of the text. For Hidden the last line counts.
        if (key == "Exec" && !execSeen) {
            file.exec = value;
            execSeen = true;
        } else if (key == "Hidden") {
            file.hidden = SameText(value, "true");
        }
    }
}

// The .desktop files of one folder (the session starts no other kind), sorted
// by name. Only regular files are opened: a FIFO dropped there cannot hang
// the report.
std::vector<TAutostartFile> ReadAutostartFolder(const std::string &path) {
    std::vector<TAutostartFile> files;
    DIR *dir = opendir(path.c_str());
    if (!dir) return files;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        constexpr std::string_view extension = ".desktop";
        // The length test comes before compare, whose start position would otherwise wrap below
        // zero for short names.
        if (name[0] == '.' || name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        struct stat st {};
        std::string text;
        // stat follows links, so a link to a regular file is accepted. Type and size are settled
        // before the read, and a file above 1 MiB is left out.
        if (stat((path + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024 * 1024 ||
            !ReadWholeFile(path + name, text))
            continue;
        TAutostartFile file{name, {}, false};
        ReadDesktopEntry(text, file);
        files.push_back(std::move(file));
    }
    closedir(dir);
    // readdir returns names in no particular order; sorting makes the report the same from one run
    // to the next.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    return files;
}

// Each input character is replaced once, so the "&" of an inserted entity is not escaped again.
// Quotes stay as they are: the report puts these texts between tags, not into attributes.
std::string HtmlEscaped(const std::string &text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

std::map<std::string, std::string> ReadOsRelease(const std::string &root) {
    std::map<std::string, std::string> values;
    std::string text;
    // The file under etc takes precedence; the one under usr/lib is read only when the first
    // cannot be.
    if (!ReadWholeFile(UnderRoot(root, "etc/os-release"), text) &&
        !ReadWholeFile(UnderRoot(root, "usr/lib/os-release"), text))
        return values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        const std::size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos || equals == 0) continue;
        // A key that occurs twice keeps its last value, as it would if a shell read the file.
        values[trimmed.substr(0, equals)] =
            UnquoteOsReleaseValue(std::string_view(trimmed).substr(equals + 1));
    }
    return values;
}

std::string WindowsDescription(const std::string &root) {
    const auto osRelease = ReadOsRelease(root);
    // A missing key and a blank value are treated alike, so either one leads to the next fallback.
    auto value = [&](const char *key) {
        const auto it = osRelease.find(key);
        return it == osRelease.end() ? std::string() : Trim(it->second);
    };
    // PRETTY_NAME is preferred, then NAME with VERSION, then plain "Linux". With "Distro 5",
    // VERSION_ID 5 and kernel release 1.2 the text is "Distro 5, Versão 5 (Build 1.2)".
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
    // Goes by the digits in the machine's name: "x86_64" and "aarch64" contain them, "i686" and
    // "armv7l" do not. An unknown, empty machine gives "32 bits".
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
            // Nine is the length of "MemTotal:". A line "MemTotal: 2048 kB" gives 2048 * 1024 =
            // 2097152 bytes.
            std::istringstream fields(line.substr(9));
            std::int64_t amount = 0;
            std::string unit;
            // An unusable amount leaves the loop, so that on the real machine sysconf can still
            // answer.
            if (!(fields >> amount) || amount < 0) break;
            fields >> unit;
            return unit == "kB" ? amount * 1024 : amount;
        }
    }
    if (!IsRealRoot(root)) return 0;
    // sysconf gives -1 for a value it does not know, hence the tests for positive numbers. The
    // cast comes before the multiplication so that the product is computed in 64 bits.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

namespace {

// The folders of this process's control group and of every group above it,
// its own first: the unified hierarchy's (cgroup v2) and, on a system that
// still mounts the older hierarchies, the group of the given controller there.
std::vector<std::string> ControlGroupFolders(const std::string &root, const std::string &controller) {
    // The groups above are included because a limit set on any of them binds the groups below as
    // well; callers take the tightest.
    std::vector<std::string> folders;
    std::string text;
    if (!ReadWholeFile(UnderRoot(root, "proc/self/cgroup"), text)) return folders;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH"; the unified hierarchy has no controllers.
        const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string names = line.substr(a + 1, b - a - 1);
        std::string path = Trim(line.substr(b + 1));
        std::string mount;
        if (names.empty()) {
            // Beside the older hierarchies the unified one has a folder of its own.
            mount = DirectoryExists(UnderRoot(root, "sys/fs/cgroup/unified")) ? "sys/fs/cgroup/unified"
                                                                              : "sys/fs/cgroup";
        } else {
            // One older hierarchy may serve several controllers, as in "cpu,cpuacct", so the
            // wanted one is looked for in the list.
            const TStringArray list = SplitText(names, ",");
            if (std::find(list.begin(), list.end(), controller) == list.end()) continue;
            // The mount folder usually bears the joined names; where it does not exist, the
            // controller's own name is tried.
            mount = "sys/fs/cgroup/" + names;
            if (!DirectoryExists(UnderRoot(root, mount))) mount = "sys/fs/cgroup/" + controller;
        }
        // A path with "/.." lies outside the part of the tree this process can see, and following
        // it would lead out of the mount.
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos) continue;
        for (;;) {
            // "/a/b" yields the folders for "/a/b", "/a" and the mount itself. The root group adds
            // nothing to the mount's name, which avoids a trailing slash.
            folders.push_back(UnderRoot(root, mount + (path == "/" ? std::string() : path)));
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return folders;
}

bool ReadCount(const std::string &path, std::int64_t &value) {
    const std::string text = Trim(ReadFirstLine(path));
    // "max" means no limit, and it fails just like an unreadable file. The value may be used only
    // after true.
    return !text.empty() && text != "max" && TryParseInt(text, value) && value >= 0;
}

// A number of memory.stat ("KEY VALUE" lines); 0 when missing.
std::int64_t StatValue(const std::string &path, const std::string &wanted) {
    std::string text;
    if (!ReadWholeFile(path, text)) return 0;
    std::istringstream lines(text);
    std::string key;
    std::int64_t amount = 0;
    // Whole keys are compared, so "file" does not match "file_mapped". Reading ends at the first
    // line that is not a key with a number.
    while (lines >> key >> amount)
        if (key == wanted) return amount;
    return 0;
}

} // namespace

// Starts from the processors the thread may run on and lowers that by each control group's CPU
// quota.
unsigned UsableProcessorCount(const std::string &root) {
    unsigned count = 0;
    if (IsRealRoot(root)) {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Counts the whole set, not just the first 64 processors that ActiveProcessorMask can
        // hold.
        if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
    }
    if (count == 0) count = static_cast<unsigned>(__builtin_popcountll(ActiveProcessorMask(root)));
    // A partial processor is rounded up: 150000 of every 100000 microseconds gives (150000 +
    // 99999) / 100000 = 2. Because of min, a group can lower the count but not raise it.
    const auto quota = [&count](std::int64_t amount, std::int64_t period) {
        if (amount > 0 && period > 0)
            count = std::min<unsigned>(count, static_cast<unsigned>((amount + period - 1) / period));
    };
    for (const std::string &folder : ControlGroupFolders(root, "cpu")) {
        // cgroup v2: "QUOTA PERIOD" in microseconds, or "max PERIOD"; v1: two files.
        const TStringArray fields = SplitText(Trim(ReadFirstLine(folder + "/cpu.max")), " ");
        std::int64_t amount = 0, period = 0;
        // "max" does not parse as a number, so a group without a quota changes nothing.
        if (fields.size() == 2 && TryParseInt(fields[0], amount) && TryParseInt(fields[1], period))
            quota(amount, period);
        // The older hierarchy writes -1 for no quota; it parses, but the test for a positive
        // amount ignores it.
        if (TryParseInt(Trim(ReadFirstLine(folder + "/cpu.cfs_quota_us")), amount) &&
            TryParseInt(Trim(ReadFirstLine(folder + "/cpu.cfs_period_us")), period))
            quota(amount, period);
    }
    // Callers can size their work by the result without a test for zero, even when no processor
    // information was readable.
    return std::max(1u, count);
}

// Starts from the kernel's estimate for the whole machine, then applies the memory limits of the
// control groups, which that estimate does not take into account.
std::int64_t AvailableMemoryBytes(const std::string &root) {
    std::int64_t available = 0;
    std::string text;
    if (ReadWholeFile(UnderRoot(root, "proc/meminfo"), text)) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("MemAvailable:", 0) != 0) continue;
            std::istringstream fields(line.substr(13));
            std::int64_t amount = 0;
            std::string unit;
            if (fields >> amount && amount >= 0) {
                fields >> unit;
                available = unit == "kB" ? amount * 1024 : amount;
            }
            break;
        }
    }
    // With a limit of 1000, 800 used and 300 of it cache, 500 are really taken and 500 are left;
    // an estimate of 700 then drops to 500. Both differences are kept from going below zero.
    const auto limit = [&available](std::int64_t max, std::int64_t used, std::int64_t cache) {
        // The page cache counts as used but gives way: only the rest is taken.
        const std::int64_t left = std::max<std::int64_t>(0, max - std::max<std::int64_t>(0, used - cache));
        available = available > 0 ? std::min(available, left) : left;
    };
    for (const std::string &folder : ControlGroupFolders(root, "memory")) {
        std::int64_t max = 0, used = 0;
        if (ReadCount(folder + "/memory.max", max)) {
            // If the usage cannot be read it counts as 0, and the whole limit is taken as left.
            if (!ReadCount(folder + "/memory.current", used)) used = 0;
            limit(max, used, StatValue(folder + "/memory.stat", "file"));
        }
        // cgroup v1: "no limit" is a huge number.
        if (ReadCount(folder + "/memory.limit_in_bytes", max) && max < (std::int64_t(1) << 60)) {
            if (!ReadCount(folder + "/memory.usage_in_bytes", used)) used = 0;
            limit(max, used, StatValue(folder + "/memory.stat", "cache"));
        }
    }
    return available;
}

std::string TotalMemoryText(const std::string &root) {
    return SizeText(TotalMemoryBytes(root));
}

std::string ProcessorName(const std::string &root) {
    return HardwareFacts(root).processor;
}

std::string ModelName(const std::string &root) {
    return HardwareFacts(root).model;
}

std::string BiosText(const std::string &root) {
    const THardwareFacts facts = HardwareFacts(root);
    // Trim removes the joining space when vendor or version is empty.
    return Trim(facts.biosVendor + " " + facts.biosVersion);
}

std::string BiosVersion(const std::string &root) {
    return HardwareFacts(root).biosVersion;
}

std::string BiosDate(const std::string &root) {
    return HardwareFacts(root).biosDate;
}

std::string BiosReleaseDate(const std::string &root) {
    return BiosDate(root);
}

std::string RegisteredOwner() {
    // sysconf gives -1 when the system sets no fixed size, so a generous buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd *found = nullptr;
    // An unknown user is not an error to getpwuid_r: it returns 0 and leaves found null, so both
    // have to be tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return {};
    // The strings of the entry lie in the buffer; the comment is copied before the buffer goes.
    // Its first comma-separated field is the full name.
    const std::string comment = found->pw_gecos;
    return Trim(comment.substr(0, comment.find(',')));
}

std::string RegisteredOrganization() {
    // The passwd comment's other fields are room, work and home telephone;
    // Linux records no organization.
    return {};
}

std::string UserProfileFolder() {
    return WithTrailingBackslash(HomeFolder());
}

// HardwareDescription takes its disk serial from this folder, so it is the root file system that
// identifies the machine there.
std::string WindowsFolder() {
    return "/";
}

std::string ProgramFolderPath() {
    return ProgramFolder();
}

std::string ExeDateText() {
    const std::string executable = ExecutablePath();
    struct stat st {};
    if (executable.empty() || stat(executable.c_str(), &st) != 0) return {};
    // Shows when the executable was last modified; "nn" stands for the minutes, since "mm" is
    // already the month.
    return FormatDateTime("dd/mm/yyyy hh:nn", FromUnixTime(st.st_mtim.tv_sec));
}

// Uses the first eight hexadecimal digits, skipping hyphens. "1a2b3c4d-5e6f" gives "1A2B-3C4D"
// when formatted and otherwise the same number in decimal, 439041101.
std::string VolumeSerialFromUuid(const std::string &uuid, bool formatted) {
    std::string hex;
    for (const char c : uuid) {
        if (hex.size() == 8) break;
        if (c == '-') continue;
        // A character that is no hexadecimal digit ends the scan; with fewer than eight digits
        // collected, the zero serial is returned.
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (hex.size() < 8) return formatted ? "0000-0000" : "0";
    if (formatted) return hex.substr(0, 4) + "-" + hex.substr(4);
    // Eight hexadecimal digits fit in 32 bits, so the conversion cannot overflow.
    return std::to_string(std::stoul(hex, nullptr, 16));
}

std::string VolumeSerial(const std::string &path, bool formatted) {
    return VolumeSerialFromUuid(FileSystemUuidOf(path), formatted);
}

std::string MachineId(const std::string &root) {
    return HardwareFacts(root).machineId;
}

// Three groups of four digits: processor signature, BIOS date and the volume that holds the
// program folder. Moving the program to another volume can therefore change the last group. The
// root affects the first two only.
std::string CpuId(const std::string &root) {
    const THardwareFacts facts = HardwareFacts(root);
    return Checksum(facts.processorSignature) + "-" + Checksum(facts.biosDate) + "-" +
           Checksum(VolumeSerial(ProgramFolderPath(), false));
}

std::string HardwareDescription(const std::string &root) {
    const THardwareFacts facts = HardwareFacts(root);
    std::string diskSerial = VolumeSerial(WindowsFolder(), true);
    // A root file system without a usable UUID gives the zero serial; the first eight digits of
    // the machine id then take its place.
    if (diskSerial == "0000-0000") diskSerial = VolumeSerialFromUuid(facts.machineId, true);
    // HardwareId is a hash over the protected form of this text, so labels, order and the "\r\n"
    // line ends must stay as they are for ids to remain comparable.
    const std::string text = "proc=" + facts.processor + "\r\n" + "pm=" + facts.model + "\r\n" +
                             "bios=" + Trim(facts.biosVendor + " " + facts.biosVersion) + "\r\n" +
                             "biosReleaseDate=" + facts.biosDate + "\r\n" +
                             "serialDiscoWindows=" + diskSerial + "\r\n";
    try {
        return ProtectText(text, BuiltInKey());
    } catch (const std::exception &) {
        return {}; // rozoruza.conf lacks the codec's key: the report goes without it
    }
}

std::string HardwareId(const std::string &root) {
    const std::string description = HardwareDescription(root);
    // An empty description must stay empty: its hash would be one and the same valid-looking id
    // for all machines without a key.
    return description.empty() ? std::string() : Md5Hex(description);
}

// Lists the programs by autostart folder, system folders first and the user's last, although the
// user's folder is the first to claim names. Folders without a visible entry are dropped.
std::vector<TStartupGroup> StartupPrograms(const std::string &root) {
    std::vector<std::string> folders = SystemAutostartFolders();
    folders.push_back(UserAutostartFolder());
    std::vector<std::vector<TAutostartFile>> files;
    // One list is added for each folder, an empty one if its path is not absolute, so that files,
    // folders and groups share the same index. UnderRoot wants the path without its leading slash.
    for (const std::string &folder : folders)
        files.push_back(folder[0] == '/' ? ReadAutostartFolder(UnderRoot(root, folder.substr(1)))
                                         : std::vector<TAutostartFile>());

    // The session looks in the user's folder first, then in the system
    // folders in order; the first file of a name wins, even a hidden one.
    std::vector<TStartupGroup> groups(folders.size());
    std::set<std::string> taken;
    for (std::size_t step = 0; step < folders.size(); ++step) {
        // Visits the last folder first and then the others in order: with three folders the
        // indexes are 2, 0, 1.
        const std::size_t index = step == 0 ? folders.size() - 1 : step - 1;
        groups[index].name = folders[index];
        // The name is inserted before hidden is looked at, so a hidden file takes its name without
        // being listed.
        for (const TAutostartFile &file : files[index])
            if (taken.insert(file.name).second && !file.hidden)
                groups[index].entries.emplace_back(file.name, file.exec);
    }
    // Empty groups are removed only now, because the loop above addresses the groups by folder
    // index.
    groups.erase(
        std::remove_if(groups.begin(), groups.end(), [](const auto &g) { return g.entries.empty(); }),
        groups.end());
    return groups;
}

// Builds a chain of "|KEY=value" fields. RUN stands last and holds HTML table rows: a heading row
// for each folder, then a row with name and command for each program in it.
std::string MachineReportText() {
    std::string text = "|CPUID=" + CpuId() + "|HWID=" + HardwareId() + "|PROC=" + ProcessorName() +
                       "|MODELO=" + ModelName() + "|BIOS=" + BiosText() + "|X64=" + WindowsBits() +
                       "|MEMORIA=" + TotalMemoryText() + "|WINDOWS=" + WindowsDescription() +
                       "|USERWIN=" + RegisteredOwner() + "|EMPWIN=" + RegisteredOrganization() +
                       "|USERFOLDER=" + UserProfileFolder() + "|NETNAME=" + ComputerName() +
                       "|USERNAME=" + UserName() + "|RUN=";
    for (const TStartupGroup &group : StartupPrograms()) {
        text += "<tr class=\"alto\"><td colspan=\"2\" class=\"id\">" + HtmlEscaped(group.name) + "</td></tr>";
        for (const auto &[name, value] : group.entries)
            text += "<tr><td>" + HtmlEscaped(name) + "</td><td>" + HtmlEscaped(value) + "</td></tr>";
    }
    return text;
}

} // namespace rz
