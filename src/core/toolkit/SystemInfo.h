#pragma once
// Description of the machine the program runs on, for the about box and the
// error reports. Read-only and never failing: a missing or unreadable value
// gives an empty text or a neutral value ("N/A", "00/00/0000", "0000-0000").
//
// Every reader of files takes the root of the file system to read (default
// "/"), so that a copy of the files below it can stand in for a machine:
//   etc/os-release (else usr/lib/os-release)  the distribution's names
//   proc/sys/kernel/osrelease, .../arch       the kernel release and machine
//   proc/meminfo                              the physical memory
//   proc/cpuinfo                              the processor
//   sys/class/dmi/id/*                        maker, model and BIOS (PCs)
//   proc/device-tree/model (else sys/firmware/devicetree/base/model)
//                                             the board of ARM machines
//   sys/devices/system/cpu/online             the online processors
//   etc/machine-id (else var/lib/dbus/machine-id)
//   <XDG config folders>/autostart/           programs started with the session
// Under the real root a missing kernel or memory file falls back to uname()
// and sysconf(). The processor, model, BIOS and machine-id values of the
// real root are read once, at their first use, and kept for the life of the
// process (they do not change while it runs); other roots are read at every
// call.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rz {

// The key=value pairs of the os-release file (quotes and escapes removed).
std::map<std::string, std::string> ReadOsRelease(const std::string &root = "/");

// "<PRETTY_NAME>, Versão <VERSION_ID> (Build <kernel release>)"; a part whose
// value is missing is left out, and a system without os-release reads "Linux".
std::string WindowsDescription(const std::string &root = "/");

// "64 bits" on a 64-bit machine (x86_64, aarch64, ...), else "32 bits".
std::string WindowsBits(const std::string &root = "/");

// "Sistema operacional de " + WindowsBits.
std::string OperatingSystemText(const std::string &root = "/");

// Total physical memory in bytes (MemTotal); 0 when unknown.
std::int64_t TotalMemoryBytes(const std::string &root = "/");

// Processors this process may run on: its affinity (under another root, the
// online processors of sys/devices/system/cpu/online), at most the CPU quota
// (cpu.max) of its control group (proc/self/cgroup, sys/fs/cgroup/...) and of
// every group above it, rounded up. At least 1.
unsigned UsableProcessorCount(const std::string &root = "/");

// Memory the process may still take, in bytes: MemAvailable of proc/meminfo,
// at most what the memory limits of its control group and of the groups above
// it leave (memory.max - memory.current, page cache not counted). 0 when
// unknown or when nothing is left.
std::int64_t AvailableMemoryBytes(const std::string &root = "/");

// The total physical memory as SizeText ("23,54 GB").
std::string TotalMemoryText(const std::string &root = "/");

// The "model name" of the first processor in /proc/cpuinfo; where it is
// missing (ARM), the "Hardware", "Processor" or "cpu model" line, else the
// device-tree model; "N/A" when none is found.
std::string ProcessorName(const std::string &root = "/");

// DMI sys_vendor + " " + product_name, trimmed, then " (" + product_family +
// ")" when the family is not blank, trimmed again; the device-tree model when
// DMI names neither maker nor product. Placeholder texts of the firmware
// ("To Be Filled By O.E.M.") are kept as the machine says them.
std::string ModelName(const std::string &root = "/");

// DMI bios_vendor + " " + bios_version, trimmed.
std::string BiosText(const std::string &root = "/");
// DMI bios_version.
std::string BiosVersion(const std::string &root = "/");
// DMI bios_date (month/day/year) as "dd/mm/yyyy": a two-digit year gets the
// century 19 when it is above "90", else 20. "00/00/0000" when missing or not
// a date.
std::string BiosDate(const std::string &root = "/");
// The BIOS release date: Linux keeps one BIOS date, so this is BiosDate.
std::string BiosReleaseDate(const std::string &root = "/");

// The user's full name: the passwd entry's comment (GECOS) up to its first
// ","; empty when it has none.
std::string RegisteredOwner();
// Always empty: Linux keeps no organization for the machine's owner.
std::string RegisteredOrganization();

// $HOME (else the passwd entry's home) with a trailing "/".
std::string UserProfileFolder();
// "/": the system's root, the folder whose disk identifies the machine.
std::string WindowsFolder();
// ProgramFolder(), with its trailing "/".
std::string ProgramFolderPath();
// The executable's modification time, "dd/mm/yyyy hh:nn" (local time); empty
// when it cannot be read.
std::string ExeDateText();

// The 32-bit serial number of the file system that holds path: the first 8
// hexadecimal digits of the file system's UUID (found through the
// /dev/disk/by-uuid links of its device). formatted: "1A2B-3C4D" (upper case),
// else the unsigned decimal number. Unknown (no UUID, containers): "0000-0000"
// or "0". A path that does not exist is taken for its nearest existing parent.
std::string VolumeSerial(const std::string &path, bool formatted);
// The same rule applied to a UUID text: the first 8 hexadecimal digits (dashes
// skipped); fewer than 8 give the unknown serial.
std::string VolumeSerialFromUuid(const std::string &uuid, bool formatted);

// The UUID of the file system that holds path (its nearest existing
// folder), as the system's tools write it ("1A2B-3C4D" for FAT, the usual
// 8-4-4-4-12 form for ext4); found through /dev/disk/by-uuid, else read from
// the superblock of the device the mount table names (libblkid; only when
// the device may be read). Empty when the file system has none (tmpfs, a
// network share) or it cannot be told.
std::string FileSystemUuid(const std::string &path);

// The mounted file system that holds a path (its nearest existing folder).
struct TMountedFileSystem {
    std::string mountPoint; // where it is mounted ("/" for the system's disk)
    std::string source;     // what is mounted ("/dev/sdb1"), as the mount table says
    std::string type;       // "vfat", "ext4", ...
    std::string uuid;       // FileSystemUuid; empty when unknown
    // Mounted apart from the system: neither the root file system nor the
    // one of /home (a removable drive, a second disk, a share).
    bool separate = false;
};
TMountedFileSystem MountedFileSystemOf(const std::string &path);

// The machine id (etc/machine-id, else var/lib/dbus/machine-id), trimmed;
// empty when missing.
std::string MachineId(const std::string &root = "/");

// Three four-digit checksums joined by "-" (a checksum is the byte sum of a
// text, ZeroPad(sum, 8), its last four characters), of:
//  1. the processor signature "<type>.<mask><architecture><level>.<revision>",
//     filled from Linux facts in the fields of the Windows system information:
//       type          "cpu family" of /proc/cpuinfo (0 when missing)
//       mask          the processors this process may run on, as an integer
//                     (sched_getaffinity; under another root, or when that
//                     fails, sys/devices/system/cpu/online; else 2^nproc - 1)
//       architecture  the Windows codes: 9 x86_64, 0 i386..i686, 12 aarch64,
//                     5 arm, 0 anything else
//       level         "cpu family" (0 when missing)
//       revision      ("model" << 8) | "stepping"
//  2. BiosDate;
//  3. VolumeSerial(ProgramFolderPath(), false).
std::string CpuId(const std::string &root = "/");

// ProtectText (BuiltInKey) of
//   "proc=" ProcessorName "\r\n" "pm=" ModelName "\r\n" "bios=" BiosText "\r\n"
//   "biosReleaseDate=" BiosReleaseDate "\r\n" "serialDiscoWindows=" S "\r\n"
// where S is VolumeSerial(WindowsFolder(), true), or, when the root's disk has
// no UUID (containers), the first 8 hexadecimal digits of MachineId in the
// same "XXXX-XXXX" form. Empty when the codec settings are missing.
std::string HardwareDescription(const std::string &root = "/");
// Md5Hex(HardwareDescription): 32 lower-case hexadecimal digits; empty when
// the description is.
std::string HardwareId(const std::string &root = "/");

// One folder of programs started with the session: its path (with a trailing
// "/") and, per .desktop file, the file's name and its Exec value.
struct TStartupGroup {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
};
// The XDG autostart folders, as the session reads them: the system folders
// ($XDG_CONFIG_DIRS, default /etc/xdg, each + "/autostart/") first, in that
// order, then the user's ($XDG_CONFIG_HOME, default ~/.config, +
// "/autostart/"). A file of a folder read earlier in the session's order
// (the user's first, then the system folders in order) hides the file of the
// same name in the others; files marked Hidden=true and names beginning with
// "." are left out; entries sorted by file name; empty groups left out. The
// folders are read below root, and named as the machine sees them.
std::vector<TStartupGroup> StartupPrograms(const std::string &root = "/");

// The machine's part of an error report, values as UTF-8:
//   "|CPUID=" CpuId "|HWID=" HardwareId "|PROC=" ProcessorName "|MODELO="
//   ModelName "|BIOS=" BiosText "|X64=" WindowsBits "|MEMORIA="
//   TotalMemoryText "|WINDOWS=" WindowsDescription "|USERWIN="
//   RegisteredOwner "|EMPWIN=" RegisteredOrganization "|USERFOLDER="
//   UserProfileFolder "|NETNAME=" ComputerName() "|USERNAME=" UserName()
//   "|RUN=" the StartupPrograms as HTML table rows: per group
//   <tr class="alto"><td colspan="2" class="id">GROUP</td></tr>, then per entry
//   <tr><td>NAME</td><td>VALUE</td></tr> (&, < and > escaped).
std::string MachineReportText();

} // namespace rz
