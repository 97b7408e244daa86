#pragma once

namespace rz {
// Registers the pictures compiled into the program (icons, notices). Called
// by Application; tests and tools that build windows without it call it once.
void LoadResources();
} // namespace rz
