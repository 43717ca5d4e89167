// Bounds-checked little-endian reads from a span of target bytes. Every
// layout decoder reads through this, so no field is ever taken from beyond
// the bytes that were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tv {

class ByteSpan {
 public:
  ByteSpan() = default;
  explicit ByteSpan(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }
  // True when [offset, offset + n) lies inside the bytes (64-bit, no overflow).
  bool has(uint64_t offset, uint64_t n) const { return offset <= bytes_.size() && n <= bytes_.size() - offset; }
  // The n-byte (n <= 8) little-endian value at offset; nullopt past the end.
  std::optional<uint64_t> le(uint64_t offset, size_t n) const {
    if (n > 8 || !has(offset, n)) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{bytes_[static_cast<size_t>(offset) + i]} << (8 * i);
    return v;
  }
  // Unchecked versions for fields the caller has checked with has().
  uint64_t at(uint64_t offset, size_t n) const { return le(offset, n).value_or(0); }
  std::span<const uint8_t> sub(uint64_t offset, uint64_t n) const {
    if (!has(offset, n)) return {};
    return bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(n));
  }

 private:
  std::span<const uint8_t> bytes_;
};

// The little-endian value of n (<= 8) bytes the caller holds in full.
inline uint64_t ReadLE(const uint8_t* p, size_t n) { return ByteSpan({p, n}).at(0, n); }

// A name kept in a fixed field: the bytes up to the first zero. `terminated`
// is false when no zero lies within the field (the name then ends with the
// field). Control characters come out as '?', bytes from 80h as the Latin-1
// characters they stand for (UTF-8 encoded).
struct FieldName {
  std::string text;
  bool terminated = true;
};
FieldName ReadFieldName(std::span<const uint8_t> field);

}  // namespace tv
