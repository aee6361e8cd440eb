#pragma once
// Putting a file in place whole or not at all.

#include <cstdint>
#include <span>
#include <string>

namespace framesift {

// Writes `bytes` to a new temporary file in the folder of `fileName` and renames it
// to `fileName`, so the name never refers to a partly written file and an existing
// file is replaced only by a complete one. On failure the temporary file is
// removed and WriteError carries the system's reason.
void writeFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes);

}  // namespace framesift
