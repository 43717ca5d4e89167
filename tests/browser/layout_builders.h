// Byte builders for PSOs and code objects, written from the layouts alone so
// that the decoders are checked against an independent writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tv::test {

// Writes the low n bytes of the value, least significant first: 0x1234 with n = 2 gives 34 12. The
// buffer grows with zeros when needed and never shrinks, so fields can be written in any order; n
// must not exceed 8.
inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t n) {
  if (b.size() < at + n) b.resize(at + n, 0);
  for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Text longer than the field is cut, and text that fills it gets no terminator. Bytes after the
// terminator keep what the buffer held, so a decoder has to stop at the zero.
inline void PutText(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t field, bool terminate = true) {
  if (b.size() < at + field) b.resize(at + field, 0);
  std::memcpy(b.data() + at, s.data(), std::min(s.size(), field));
  if (terminate && s.size() < field) b[at + s.size()] = 0;
}

struct FrameDef {
  bool x32 = false;
  uint32_t extraBytes = 0;  // L - standard size
  uint32_t messageParameter = 0;
  uint64_t fill = 0;  // register values are fill + index
};

// Bytes counted by L for a frame without extra bytes. The fields from B + 16 to the end of the
// sixteen closing words take 584 bytes with 16 registers and 968 with 32; the unused last word
// adds 8.
inline uint32_t StandardSize(bool x32) { return x32 ? 976u : 592u; }

// A PSO: the header, then the context stack at `stackOffset` with `frames`;
// the pointer names the last frame unless `pointer` is given.
struct PsoDef {
  uint16_t timer = 62;
  uint32_t memory = 100;
  uint32_t objects = 7;
  uint32_t exportOffset = 0x40, exportCount = 2, importOffset = 0x50, importCount = 1;
  uint32_t sysQueue[4] = {0x80, 16, 3, 5};
  uint32_t regQueue[4] = {0x180, 32, 7, 9};
  uint32_t stackOffset = 0x380;
  uint32_t stackLength = 4096;
  std::vector<FrameDef> frames{FrameDef{}};
  // Negative means derived from the frames; zero or more is written as given, so a test can name
  // another frame or a bad place.
  int64_t pointer = -1;
};

// Gives one entry more than there are frames. With the defaults the only frame starts at 896 and
// takes 16 + 592 bytes, so the result is {896, 1504}.
inline std::vector<uint64_t> FrameStarts(const PsoDef& d) {
  std::vector<uint64_t> s;
  uint64_t w = d.stackOffset;
  for (const FrameDef& f : d.frames) {
    s.push_back(w);
    w += 16 + StandardSize(f.x32) + f.extraBytes;
  }
  s.push_back(w);  // where the next would start
  return s;
}

inline std::vector<uint8_t> BuildPso(const PsoDef& d) {
  std::vector<uint8_t> b(64, 0);
  Put(b, 0, d.timer, 2);
  Put(b, 4, d.memory, 4);
  Put(b, 8, d.objects, 4);
  Put(b, 12, d.exportOffset, 4);
  Put(b, 16, d.exportCount, 4);
  Put(b, 20, d.importOffset, 4);
  Put(b, 24, d.importCount, 4);
  Put(b, 28, d.sysQueue[0], 4);
  Put(b, 32, d.sysQueue[1], 2);
  Put(b, 36, d.sysQueue[2], 2);
  Put(b, 38, d.sysQueue[3], 2);
  Put(b, 40, d.regQueue[0], 4);
  Put(b, 44, d.regQueue[1], 2);
  Put(b, 48, d.regQueue[2], 2);
  Put(b, 50, d.regQueue[3], 2);
  Put(b, 52, d.stackOffset, 4);
  Put(b, 56, d.stackLength, 4);
  const auto starts = FrameStarts(d);
  // The pointer is relative to the stack offset: 0 for a single frame, 608 for a second one after
  // a standard 16-register frame.
  const uint64_t pointer = d.pointer >= 0 ? static_cast<uint64_t>(d.pointer)
                                          : (d.frames.empty() ? 0 : starts[d.frames.size() - 1] - d.stackOffset);
  Put(b, 60, pointer, 4);
  for (size_t n = 0; n < d.frames.size(); ++n) {
    const FrameDef& f = d.frames[n];
    const size_t B = static_cast<size_t>(starts[n]);
    const size_t N = f.x32 ? 32 : 16;
    const uint32_t L = StandardSize(f.x32) + f.extraBytes;
    Put(b, B, L, 4);
    Put(b, B + 4, f.messageParameter, 4);
    Put(b, B + 8, f.x32 ? 0x10000003u : 0x00000003u, 4);
    Put(b, B + 12, 0xFFFFFFFFu, 4);  // not shown
    Put(b, B + 16, 0xAB0000012345ull, 8);  // IP: only the low 40 bits are shown
    // Four pairs of 8-byte values fill B + 24 to B + 87, right up to the registers.
    for (size_t k = 0; k < 4; ++k) {
      Put(b, B + 24 + 16 * k, 0x100 * (k + 1), 8);
      Put(b, B + 32 + 16 * k, 0x40 + k, 8);
    }
    // Three blocks of N values follow each other. With a nonzero fill, the odd registers have a
    // high half and the even ones have none, so both cases occur; the set top bits of the third
    // block would show up if more than 4 bytes were read.
    for (size_t i = 0; i < N; ++i) {
      Put(b, B + 88 + 8 * i, f.fill + i, 8);                      // low halves
      Put(b, B + 88 + 8 * N + 8 * i, i % 2 ? f.fill : 0, 8);       // high halves
      Put(b, B + 88 + 16 * N + 8 * i, 0xFFFF000000000000ull | i, 8);  // AFR: low 4 bytes
    }
    for (size_t k = 0; k < 16; ++k) Put(b, B + 88 + 24 * N + 8 * k, 0xEE00000000ull + k, 8);
    b.resize(std::max(b.size(), B + 16 + L), 0);
    // Extra words sit between the standard context and the unused word: 1111..., then 2222... and
    // so on. A remainder of less than 8 bytes stays zero.
    for (size_t w = 0; w + 8 <= f.extraBytes; w += 8) Put(b, B + 8 + StandardSize(f.x32) + w, 0x1111111111111111ull * (w / 8 + 1), 8);
    Put(b, B + 8 + L, 0, 8);  // the unused word after the context
  }
  return b;
}

// ----- code objects -----

struct ExportDef {
  std::string name;  // empty: an empty entry
  uint8_t objectIndex = 0;
  uint8_t flags = 0;
  uint32_t offset = 0;
  bool terminate = true;
};

struct ImportDef {
  std::string process, entry;  // process empty: an empty entry
};

struct RecordDef {
  std::string name;
  uint32_t selector = 0;
  // Record length in units of 32 bytes. It must be at least 3, because the fixed fields end at
  // byte 68 and the next record starts right after the units.
  uint32_t units = 3;
};

struct CodeDef {
  uint32_t pso = 0x35;
  uint32_t word = 0x00F30012;
  uint32_t start = 0x180, memory = 0x8000, objects = 64, stack = 4096, timer = 62;
  uint16_t sysQueue = 16, regQueue = 32;
  uint16_t stacks[4] = {128, 64, 0, 256};
  std::vector<ExportDef> exports;
  std::vector<ImportDef> imports;
  std::vector<RecordDef> records;
};

// Lays out a 128-byte header, then exports of 64 bytes, imports of 128 and the records, without
// gaps. Two exports and one import put the first record at 128 + 128 + 128 = 384. The header
// counts exports and imports, empty entries included, but not records.
inline std::vector<uint8_t> BuildCode(const CodeDef& d) {
  std::vector<uint8_t> b(128, 0);
  Put(b, 72, d.pso, 4);
  Put(b, 76, d.word, 4);
  Put(b, 80, d.start, 4);
  Put(b, 84, d.memory, 4);
  Put(b, 88, d.objects, 4);
  Put(b, 92, d.stack, 4);
  Put(b, 96, d.timer, 4);
  Put(b, 100, d.sysQueue, 2);
  Put(b, 102, d.regQueue, 2);
  for (size_t k = 0; k < 4; ++k) Put(b, 104 + 2 * k, d.stacks[k], 2);
  Put(b, 112, d.exports.size(), 2);
  Put(b, 114, d.imports.size(), 2);
  size_t p = 128;
  for (const ExportDef& e : d.exports) {
    b.resize(p + 64, 0);
    if (!e.name.empty()) {
      PutText(b, p, e.name, 58, e.terminate);
      b[p + 58] = e.objectIndex;
      b[p + 59] = e.flags;
      Put(b, p + 60, e.offset, 4);
    }
    p += 64;
  }
  for (const ImportDef& m : d.imports) {
    b.resize(p + 128, 0);
    if (!m.process.empty()) {
      PutText(b, p, m.process, 64);
      PutText(b, p + 64, m.entry, 64);
    }
    p += 128;
  }
  for (const RecordDef& r : d.records) {
    // Only the new bytes get 0x90, so whatever the name, selector and units do not overwrite is
    // nonzero filler.
    b.resize(p + r.units * 32, 0x90);
    PutText(b, p, r.name, 60);
    Put(b, p + 60, r.selector, 4);
    Put(b, p + 64, r.units, 4);
    p += r.units * 32;
  }
  return b;
}

}  // namespace tv::test
