#include "browser/pso_layout.h"

#include <string>

#include "views/byte_span.h"
#include "link/text_parse.h"

namespace tv {

namespace {

std::string dec(uint64_t v) { return std::to_string(v); }

// A value of 0.2 us units in microseconds with one decimal, computed exactly.
std::string tenthsOfTwo(uint64_t units) {
  // One unit is two tenths of a microsecond, so integers suffice: 7 units are 14 tenths and give
  // "1.4".
  const uint64_t tenths = units * 2;
  return dec(tenths / 10) + "." + dec(tenths % 10);
}

// A descriptor takes 12 bytes, of which 6 and 7 are skipped. There is no range check here:
// `PsoHeader::decode` checks the whole header before it asks for the queues at 28 and 40.
QueueDescriptor queueAt(const ByteSpan& b, uint64_t at) {
  QueueDescriptor q;
  q.offset = static_cast<uint32_t>(b.at(at, 4));
  q.length = static_cast<uint16_t>(b.at(at + 4, 2));
  q.rptr = static_cast<uint16_t>(b.at(at + 8, 2));
  q.wptr = static_cast<uint16_t>(b.at(at + 10, 2));
  return q;
}

template <typename Bytes>
AddressPair pairAt(const Bytes& b, uint64_t at) {
  return AddressPair{b.at(at, 5), static_cast<uint32_t>(b.at(at + 8, 4))};
}

std::string queueText(const QueueDescriptor& q) {
  return Hex(q.offset, 8) + "h, length: " + dec(q.length) + ", RPTR: " + dec(q.rptr) + ", WPTR: " + dec(q.wptr);
}

// Offsets of the standard context's parts, from the frame start.
struct FrameOffsets {
  explicit FrameOffsets(int n) : n(static_cast<uint64_t>(n)) {}
  uint64_t n;
  // From byte 88 on come n low halves, n high halves, n AFR slots and 16 ADR slots, 8 bytes each.
  // For n = 16 the ADR slots run from 472 to 600; without the 8 bytes ahead of the context that is
  // the standard size 592. For n = 32 they end at 984, which gives 976.
  uint64_t low(uint64_t i) const { return 88 + 8 * i; }
  uint64_t high(uint64_t i) const { return 88 + 8 * n + 8 * i; }
  uint64_t afr(uint64_t i) const { return 88 + 16 * n + 8 * i; }
  uint64_t adrSlot(uint64_t i) const { return 88 + 24 * n + 8 * i; }
};

uint64_t sizeOf(const ByteSpan& b) { return b.size(); }
uint64_t sizeOf(const PsoParts& b) { return b.size; }

template <typename Bytes>
std::string sizeText(const Bytes& b) { return dec(sizeOf(b)) + " bytes"; }

}  // namespace

std::optional<PsoHeader> PsoHeader::decode(std::span<const uint8_t> pso) {
  ByteSpan b(pso);
  if (!b.has(0, kPsoHeaderSize)) return std::nullopt;
  PsoHeader h;
  h.activationTimer = static_cast<uint16_t>(b.at(0, 2));
  h.remainingMemory = static_cast<uint32_t>(b.at(4, 4));
  h.remainingObjects = static_cast<uint32_t>(b.at(8, 4));
  h.exportOffset = static_cast<uint32_t>(b.at(12, 4));
  h.exportCount = static_cast<uint32_t>(b.at(16, 4));
  h.importOffset = static_cast<uint32_t>(b.at(20, 4));
  h.importCount = static_cast<uint32_t>(b.at(24, 4));
  h.systemQueue = queueAt(b, 28);
  h.regularQueue = queueAt(b, 40);
  h.contextStackOffset = static_cast<uint32_t>(b.at(52, 4));
  h.contextStackLength = static_cast<uint32_t>(b.at(56, 4));
  h.contextStackPointer = static_cast<uint32_t>(b.at(60, 4));
  return h;
}

std::optional<ExportEntry> ExportEntry::decode(std::span<const uint8_t> bytes) {
  ByteSpan b(bytes);
  if (!b.has(0, 8)) return std::nullopt;
  ExportEntry e;
  e.entryOffset = static_cast<uint32_t>(b.at(0, 4));
  // The second word packs the selector and the flags. For 74001234h the selector is 001234h, the
  // top byte 74h gives level 0 and type 1, bits 28 to 30 are set and bit 31 is clear.
  const uint32_t w = static_cast<uint32_t>(b.at(4, 4));
  e.codeSelector = w & 0xFFFFFFu;
  e.entryPl = (w >> 24) & 3u;
  e.entryType = (w >> 26) & 3u;
  e.interruptsEnabled = (w >> 28) & 1u;
  e.switchingEnabled = (w >> 29) & 1u;
  e.messagesEnabled = (w >> 30) & 1u;
  e.fromRequester = (w >> 31) & 1u;
  return e;
}

std::optional<StandardContext> StandardContext::decode(std::span<const uint8_t> context) {
  ByteSpan b(context);
  // Two checks are needed, because the size to ask for depends on the mode and the mode comes from
  // the CSR. The first covers the CSR, the second the whole context, so the reads below need none.
  if (!b.has(0, 8)) return std::nullopt;
  StandardContext c;
  c.csr = static_cast<uint32_t>(b.at(0, 4));
  c.mode = ModeOfCsr(c.csr);
  if (!b.has(0, StandardContextSize(c.mode))) return std::nullopt;
  // Offsets here count from frame start + 8.
  const int n = RegisterCount(c.mode);
  FrameOffsets o(n);
  c.ip = b.at(8, 5);
  for (uint64_t k = 0; k < 4; ++k) c.stackPointers[k] = pairAt(b, 16 + 16 * k);
  c.registers.resize(static_cast<size_t>(n));
  for (uint64_t i = 0; i < static_cast<uint64_t>(n); ++i) {
    c.registers[i].low = b.at(o.low(i) - 8, 8);
    c.registers[i].high = b.at(o.high(i) - 8, 8);
    c.registers[i].afr = static_cast<uint32_t>(b.at(o.afr(i) - 8, 4));
  }
  // ADR slots go in twos: slot 2k holds the offset and slot 2k + 1 the selector, so 8 pairs use up
  // the 16 slots.
  for (uint64_t k = 0; k < 8; ++k) c.adr[k] = pairAt(b, o.adrSlot(2 * k) - 8);
  return c;
}

std::optional<ContextFrame> ContextFrame::decode(std::span<const uint8_t> pso, uint64_t start) {
  ByteSpan b(pso);
  if (!b.has(start, 16)) return std::nullopt;
  ContextFrame f;
  f.start = start;
  f.length = static_cast<uint32_t>(b.at(start, 4));
  f.messageParameter = static_cast<uint32_t>(b.at(start + 4, 4));
  const ContextMode mode = ModeOfCsr(static_cast<uint32_t>(b.at(start + 8, 4)));
  const uint32_t standard = StandardContextSize(mode);
  if (f.length < standard) return std::nullopt;
  // The check of 16 bytes at `start` keeps the subtraction from going below zero. When the PSO
  // ends inside the standard context, `decode` refuses the shorter span and the frame goes back
  // with just its mode and CSR, `complete` still false.
  auto context = StandardContext::decode(b.sub(start + 8, std::min<uint64_t>(standard, b.size() - (start + 8))));
  if (!context) {
    f.context.mode = mode;
    f.context.csr = static_cast<uint32_t>(b.at(start + 8, 4));
    return f;
  }
  f.context = std::move(*context);
  const uint64_t extra = f.length - standard;
  uint64_t at = start + 8 + standard;
  for (uint64_t k = 0; k < extra / 8 && b.has(at, 8); ++k, at += 8) f.applicationWords.push_back(b.at(at, 8));
  // With L = 600 in X16 mode `extra` is 8, so one word at start + 600 must be there. Leftover
  // bytes or a word past the end leave the frame incomplete.
  f.complete = extra % 8 == 0 && f.applicationWords.size() == extra / 8;
  return f;
}

std::vector<ContextFrame> ContextFrames(std::span<const uint8_t> pso) {
  std::vector<ContextFrame> frames;
  auto h = PsoHeader::decode(pso);
  if (!h) return frames;
  uint64_t w = 0;
  // The pointer is the offset of the current frame, so the test includes it: pointer 0 still gives
  // one frame. A bare X16 frame moves `w` by 16 + 592 = 608. The sums are in 64 bits, so a huge
  // length cannot wrap `w` back and make the loop endless.
  while (w <= h->contextStackPointer) {
    auto f = ContextFrame::decode(pso, uint64_t{h->contextStackOffset} + w);
    if (!f) break;
    const bool complete = f->complete;
    w += 16 + uint64_t{f->length};
    frames.push_back(std::move(*f));
    if (!complete) break;
  }
  return frames;
}

uint64_t PsoParts::at(uint64_t offset, size_t n) const {
  if (n > 8 || !has(offset, n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t o = offset + i;
    for (const Part& p : parts) {
      if (o >= p.offset && o - p.offset < p.bytes.size()) {
        v |= uint64_t{p.bytes[static_cast<size_t>(o - p.offset)]} << (8 * i);
        break;
      }
    }
  }
  return v;
}

namespace {

// The view's text over the whole PSO or over its parts: both answer has()
// and at() alike.
template <typename Bytes>
ViewLines describe(const Bytes& b) {
  ViewLines out;
  auto strong = [&](std::string text) { out.push_back({std::move(text), LineStyle::Strong}); };
  auto body = [&](std::string text) { out.push_back({std::move(text), LineStyle::Body}); };
  auto title = [&](std::string text) { out.push_back({std::move(text), LineStyle::Title}); };
  auto cut = [&](const std::string& why) { out.push_back(ShortenedLine(why)); };

  title("PSO Header information");
  if (!b.has(0, kPsoHeaderSize)) {
    // As many header lines as the bytes hold, then the mark.
    if (b.has(0, 2)) strong("Activation timer:\t" + tenthsOfTwo(b.at(0, 2)) + " \xC2\xB5s");
    if (b.has(4, 4)) strong("Remained available memory:\t" + dec(b.at(4, 4) / 32) + " Kb");
    if (b.has(8, 4)) strong("Remained available objects:\t" + dec(b.at(8, 4)));
    cut("the PSO holds " + sizeText(b) + ", its header needs " + dec(kPsoHeaderSize));
    return out;
  }
  PsoHeader h;
  {
    // The header's fields, from whichever bytes hold them.
    std::vector<uint8_t> header(kPsoHeaderSize);
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(b.at(i, 1));
    h = *PsoHeader::decode(header);
  }
  strong("Activation timer:\t" + tenthsOfTwo(h.activationTimer) + " \xC2\xB5s");
  strong("Remained available memory:\t" + dec(h.remainingMemory / 32) + " Kb");
  strong("Remained available objects:\t" + dec(h.remainingObjects));
  strong("Exported procedures table offset: " + Hex(h.exportOffset, 8) + "h, count: " + dec(h.exportCount));
  strong("Imported procedures table offset: " + Hex(h.importOffset, 8) + "h, count: " + dec(h.importCount));
  strong("System messages queue offset: " + queueText(h.systemQueue));
  strong("Regular messages queue offset: " + queueText(h.regularQueue));
  strong("Context stack offset: " + Hex(h.contextStackOffset, 8) + "h" + " length: " + dec(h.contextStackLength) +
         " pointer: " + Hex(h.contextStackPointer, 8) + "h");

  uint64_t w = 0;
  for (uint64_t n = 0; w <= h.contextStackPointer; ++n) {
    const uint64_t B = uint64_t{h.contextStackOffset} + w;
    if (!b.has(B, 16)) {
      cut("context frame " + dec(n) + " at offset " + Hex(B, 8) + "h lies past the end of the PSO (" + sizeText(b) +
          ")");
      break;
    }
    const uint32_t L = static_cast<uint32_t>(b.at(B, 4));
    const uint32_t csr = static_cast<uint32_t>(b.at(B + 8, 4));
    const ContextMode mode = ModeOfCsr(csr);
    const int N = RegisterCount(mode);
    const uint32_t standard = StandardContextSize(mode);
    const FrameOffsets o(N);
    title("Context frame " + dec(n) + (mode == ContextMode::X16 ? " X16 mode" : " X32 mode"));
    strong("Context length: " + dec(L) + "\t\t\tMessage parameter: " + Hex(b.at(B + 4, 4), 8) + "h");
    if (L < standard) {
      cut("the context length " + dec(L) + " is below the standard size " + dec(standard) +
          "; the frame and the frames after it are not shown");
      break;
    }
    const std::string pastEnd = "context frame " + dec(n) + " runs past the end of the PSO (" + sizeText(b) + ")";
    if (!b.has(B + 16, 5)) {
      cut(pastEnd);
      break;
    }
    strong("CSR: " + Hex(csr, 8) + "h" + "\t\t\t" + "IP: " + Hex(b.at(B + 16, 5), 10) + "h");
    if (!b.has(B + 24, 64)) {
      cut(pastEnd);
      break;
    }
    std::string sp;
    for (uint64_t k = 0; k < 4; ++k) {
      const AddressPair p = pairAt(b, B + 24 + 16 * k);
      if (k) sp += '\t';
      sp += "SP CPL" + dec(k) + ": " + Hex(p.selector, 8) + "[" + Hex(p.offset, 10) + "]";
    }
    strong(sp);
    strong("Nn\tGPR\t\t\t\t\t\tAFR\t\tADR");
    bool stop = false;
    for (uint64_t i = 0; i < static_cast<uint64_t>(N); ++i) {
      const bool withAdr = i < 16;
      if (!b.has(B + o.low(i), 8) || !b.has(B + o.high(i), 8) || !b.has(B + o.afr(i), 4) ||
          (withAdr && !b.has(B + o.adrSlot(i), 5))) {
        stop = true;
        break;
      }
      std::string line = (i < 10 ? "0" : "") + dec(i) + ":\t" + Hex(b.at(B + o.high(i), 8), 16) +
                         Hex(b.at(B + o.low(i), 8), 16) + "h\t" + Hex(b.at(B + o.afr(i), 4), 8) + "h";
      if (withAdr) line += "\t" + Hex(b.at(B + o.adrSlot(i), 5), 10) + "h";
      body(std::move(line));
    }
    if (stop) {
      cut(pastEnd);
      break;
    }
    if (L != standard) {
      strong("\tApplication-specific context:");
      const uint64_t words = (L - standard) / 8;
      std::string line;
      uint64_t at = B + 8 + standard;
      for (uint64_t k = 0; k < words; ++k, at += 8) {
        if (!b.has(at, 8)) {
          stop = true;
          break;
        }
        if (line.size() > 71) {
          body(line);
          line.clear();
        }
        line += Hex(b.at(at, 8), 16) + "h ";
      }
      if (!line.empty()) body(line);
      if (stop) {
        cut(pastEnd);
        break;
      }
      if ((L - standard) % 8 != 0) {
        cut("the application-specific context ends in " + dec((L - standard) % 8) + " bytes that are not a whole word");
      }
    }
    w += 16 + uint64_t{L};
  }
  return out;
}

}  // namespace

ViewLines DescribePso(std::span<const uint8_t> pso) { return describe(ByteSpan(pso)); }

ViewLines DescribePso(const PsoParts& pso) { return describe(pso); }

}  // namespace tv
