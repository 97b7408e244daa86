#pragma once
// Description of the machine the program runs on, for the about box and the
// error reports. Read-only and never failing: a missing value gives an empty
// text or a neutral value.
//
// Every reader takes the root of the file system to read (default "/"), so
// that a copy of the files below it can stand in for a machine:
//   etc/os-release (else usr/lib/os-release)  the distribution's names
//   proc/sys/kernel/osrelease, .../arch       the kernel release and machine
//   proc/meminfo                              the physical memory
// Under the real root a missing kernel or memory file falls back to uname()
// and sysconf().
#include <cstdint>
#include <map>
#include <string>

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

// The total physical memory as SizeText ("23,54 GB").
std::string TotalMemoryText(const std::string &root = "/");

} // namespace rz
