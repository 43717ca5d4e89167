// The process state object (PSO): its header, message queue descriptors,
// export entries and the context stack of saved register contexts, and
// `DescribePso`, the PSO view's text. All layouts are little-endian; offsets
// are byte offsets within the PSO; memory sizes count units of 32 bytes.
//
// Decoding never reads past the bytes it is given: a PSO that was read only
// in part, or whose offsets, frames or context lengths do not fit its bytes,
// gives a text that stops with a "[Shortened: ...]" line saying why.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "views/view_line.h"

namespace tv {

struct QueueDescriptor {
  uint32_t offset = 0;
  uint16_t length = 0;
  uint16_t rptr = 0;
  uint16_t wptr = 0;
};

inline constexpr size_t kPsoHeaderSize = 64;

struct PsoHeader {
  uint16_t activationTimer = 0;   // units of 0.2 us
  uint32_t remainingMemory = 0;   // units of 32 bytes
  uint32_t remainingObjects = 0;
  uint32_t exportOffset = 0;
  uint32_t exportCount = 0;
  uint32_t importOffset = 0;
  uint32_t importCount = 0;
  QueueDescriptor systemQueue;
  QueueDescriptor regularQueue;
  uint32_t contextStackOffset = 0;
  uint32_t contextStackLength = 0;
  uint32_t contextStackPointer = 0;  // offset of the current frame from the stack's start

  // nullopt when fewer than 64 bytes are given.
  static std::optional<PsoHeader> decode(std::span<const uint8_t> pso);
};

// One entry of the PSO's export table (8 bytes).
struct ExportEntry {
  uint32_t entryOffset = 0;
  uint32_t codeSelector = 0;  // 24 bits
  unsigned entryPl = 0;
  unsigned entryType = 0;  // 0 interrupt handler, 1 procedure, 2 system message, 3 regular message
  bool interruptsEnabled = false;
  bool switchingEnabled = false;
  bool messagesEnabled = false;
  bool fromRequester = false;  // CPL and Task ID taken from the requester

  // nullopt when fewer than 8 bytes are given.
  static std::optional<ExportEntry> decode(std::span<const uint8_t> bytes);
};

// Offset (40 bits, bytes 0..4) and selector (bytes 8..11) of 16 bytes.
struct AddressPair {
  uint64_t offset = 0;
  uint32_t selector = 0;
};

enum class ContextMode { X16, X32 };

inline constexpr uint32_t kStandardContextX16 = 592;
inline constexpr uint32_t kStandardContextX32 = 976;

// Bits 27..31 of the CSR: all zero is X16, anything else X32.
inline ContextMode ModeOfCsr(uint32_t csr) { return (csr >> 27) == 0 ? ContextMode::X16 : ContextMode::X32; }
inline int RegisterCount(ContextMode m) { return m == ContextMode::X16 ? 16 : 32; }
inline uint32_t StandardContextSize(ContextMode m) {
  return m == ContextMode::X16 ? kStandardContextX16 : kStandardContextX32;
}

// The standard context of a frame (from frame start + 8).
struct StandardContext {
  ContextMode mode = ContextMode::X16;
  uint32_t csr = 0;
  uint64_t ip = 0;  // 40 bits
  std::array<AddressPair, 4> stackPointers{};  // CPL 0..3
  struct Register {
    uint64_t low = 0;
    uint64_t high = 0;
    uint32_t afr = 0;
  };
  std::vector<Register> registers;  // 16 or 32
  std::array<AddressPair, 8> adr{};

  // From the bytes that start at frame start + 8; nullopt when they are fewer
  // than the standard size of the mode their CSR gives.
  static std::optional<StandardContext> decode(std::span<const uint8_t> context);
};

// One frame of the context stack, starting at byte `start` of the PSO.
struct ContextFrame {
  uint64_t start = 0;
  uint32_t length = 0;  // L: the bytes of the context from start + 8
  uint32_t messageParameter = 0;
  StandardContext context;
  std::vector<uint64_t> applicationWords;
  // The frame lies whole within the bytes and L is the standard size plus a
  // whole number of words.
  bool complete = false;

  // nullopt when the frame's first 16 bytes are not within the PSO bytes or
  // its length is below the standard size; otherwise as much as fits
  // (`complete` tells).
  static std::optional<ContextFrame> decode(std::span<const uint8_t> pso, uint64_t start);
  // Where the next frame starts.
  uint64_t next() const { return start + 16 + length; }
};

// The frames of the context stack from the first to the current one (the
// walk of the PSO view), as far as they can be decoded.
std::vector<ContextFrame> ContextFrames(std::span<const uint8_t> pso);

// The PSO view's lines: the header, then every context frame with its
// registers and application-specific words.
ViewLines DescribePso(std::span<const uint8_t> pso);

// The parts of a PSO the view decodes, read apart from the rest of it: a PSO
// of `size` bytes (as far as its bytes came) of which only `parts` are held.
// The view reads no byte outside its header and the context frames it walks,
// so a PSO described from its parts gives the text of the whole one; a byte
// outside every part reads as 0.
struct PsoParts {
  struct Part {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
  };
  uint64_t size = 0;
  std::vector<Part> parts;

  bool has(uint64_t offset, uint64_t n) const { return offset <= size && n <= size - offset; }
  // The n-byte (n <= 8) little-endian value at offset; 0 past the end.
  uint64_t at(uint64_t offset, size_t n) const;
};
ViewLines DescribePso(const PsoParts& pso);

}  // namespace tv
