// Every field of the settings block by name, place, width and kind: the one table that the
// configuration tool shows and the tests check the block against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tazvel {

// setting: chosen by the user and kept across runs; fixed: never changed by the program;
// working: written by the program before use; reserved: used by nothing.
enum class FieldKind { setting, fixed, working, reserved };

// How a field's bytes read: raw bytes, an 8-bit number, a little-endian 16-bit number, a run
// of such words, or single-byte text (code page 437).
enum class FieldFormat { bytes, u8, le16, le16List, text };

struct FieldInfo {
    std::string_view name;
    std::size_t offset;
    std::size_t size;
    FieldKind kind;
    FieldFormat format;
};

// The fields in block order; together they cover the block byte for byte.
std::span<const FieldInfo> settingsFields();

// The field of that name, or nullptr.
const FieldInfo* findField(std::string_view name);

std::string_view kindName(FieldKind kind);

}  // namespace tazvel
