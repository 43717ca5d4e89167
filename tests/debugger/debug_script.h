// A debugged process as a byte-exact script: the exchanges the debugger must
// send (routed or not, text mode) with the replies a target gives, and the
// layout of a small process (code object, PSO, one context frame) to open a
// session on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debugger/context_image.h"
#include "debugger/debug_control.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/text_parse.h"
#include "support/scripted_channel.h"

namespace tv::test {

inline const std::string kReady = "\x9B";
inline const std::string kMarker = "\xBB";

inline std::string Routed(const std::string& prefix, const std::string& command) {
  return prefix.empty() ? command : prefix + Hex(command.size(), 4) + command;
}

inline void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> WordVec(uint32_t v, size_t n = 4) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n && i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

// Instructions of 2 bytes (set 0) or 4 bytes (other sets): "OP" + the word in
// hex; a first byte of AAh decodes as "NOP;SPARE" (a text with a comment).
inline DecodedInstruction FakeDecode(const uint8_t* bytes, size_t available, int setNumber) {
  const size_t length = setNumber == 0 ? 2 : 4;
  if (available == 0) return {};
  if (bytes[0] == 0xAA) return {"NOP;SPARE", static_cast<uint32_t>(length)};
  std::string text = "OP";
  for (size_t i = std::min(length, available); i-- > 0;) text += Hex(bytes[i], 2);
  return {text, static_cast<uint32_t>(length)};
}

// The layout of a process whose code object has one segment.
struct ProcessLayout {
  uint32_t code = 0x36;
  uint32_t pso = 0x37;
  std::string prefix;  // "" or "@NN"
  bool x32 = false;
  uint32_t ip = 0x124;
  uint32_t codeUnits = 0x40;  // upper limit of the segment: 0x800 bytes
  uint32_t stackOffset = 0x400, stackPointer = 0x10;
  uint32_t frame() const { return stackOffset + stackPointer + 8; }
  uint32_t fullSelector() const {
    return prefix.empty() ? code : (code | static_cast<uint32_t>(HexToInt64(prefix.substr(1, 2))) << 24);
  }
};

class DebugScript {
 public:
  DebugScript() {
    auto ch = std::make_unique<ScriptedChannel>();
    channel = ch.get();
    link.DeviceHandle = std::move(ch);
  }

  static std::string ReadCommand(uint32_t sel, uint32_t off, size_t count) {
    return "RO " + Hex(sel, 6) + " " + Hex(off, 8) + " " + std::to_string(count) + "\r";
  }
  void read(const std::string& prefix, uint32_t sel, uint32_t off, const std::vector<uint8_t>& data,
            const std::string& status = kReady) {
    const std::string c = ReadCommand(sel, off, data.size());
    std::string r = c + "RO\r\n";
    for (size_t i = 0; i < data.size(); ++i) {
      r += Hex(data[i], 2) + " ";
      if (i % 16 == 15 || i + 1 == data.size()) r += "\r\n";
    }
    channel->expect(Routed(prefix, c), r + ">" + status);
  }
  void readFails(const std::string& prefix, uint32_t sel, uint32_t off, size_t count) {
    const std::string c = ReadCommand(sel, off, count);
    channel->expect(Routed(prefix, c), c + "\r\nError\r\n" + kReady);
  }
  // A WO/WB: the command, then the data line; `ack` "OK", "ER" or "" (lost).
  void write(const std::string& word, const std::string& prefix, uint32_t sel, uint32_t off,
             const std::vector<uint8_t>& bytes, const std::string& ack = "OK", const std::string& status = kReady) {
    const std::string c = word + " " + Hex(sel, 6) + " " + Hex(off, 8) + " " + std::to_string(bytes.size()) + "\r";
    channel->expect(Routed(prefix, c), c + "\r\n" + kReady);
    std::string data;
    for (uint8_t b : bytes) data += " " + Hex(b, 2);
    channel->expect(prefix.empty() ? data : prefix + Hex(data.size(), 4) + data, ack.empty() ? "" : ack + status);
  }
  void process(const std::string& word, uint32_t fullSelector, const std::string& status = kReady) {
    const std::string c = word + " " + Hex(fullSelector & 0xFFFFFF, 6) + "\r";
    const uint32_t cpu = fullSelector >> 24;
    channel->expect(Routed(cpu ? "@" + Hex(cpu, 2) : "", c), c + "\nOK\r\n" + status);
  }
  struct Event {
    uint32_t offset, pso;
  };
  void rb(const std::string& prefix, const std::vector<Event>& events, const std::string& status = kReady) {
    std::string r = "RB \r\n" + Hex(events.size(), 16) + "\r\n";
    for (const Event& e : events) r += Hex(e.offset, 8) + Hex(e.pso, 8) + "\r\n";
    channel->expect(Routed(prefix, "RB \r"), r + status);
  }

  // The context image of a process of this layout.
  static ContextImage Image(const ProcessLayout& p) {
    ContextImage image{};
    image[0] = 0x34;
    image[1] = 0x12;
    image[2] = 0xF4;  // all enables, CPL 1
    image[3] = p.x32 ? 0x08 : 0x00;
    PutWord(&image[ctx::Ip], p.ip);
    PutWord(&image[ctx::AddressPairs(p.x32) + 16 * 6 + 8], p.code);
    return image;
  }

  // The exchanges of a context refresh.
  void contextRefresh(const ProcessLayout& p, const ContextImage& image) {
    std::vector<uint8_t> head(12, 0);
    PutWord(&head[0], p.stackOffset);
    PutWord(&head[4], 0x1000);
    PutWord(&head[8], p.stackPointer);
    read(p.prefix, p.pso, 0x34, head);
    read(p.prefix, p.pso, p.frame(), std::vector<uint8_t>(image.begin(), image.begin() + 4));
    const size_t total = ContextBytes(p.x32);
    for (size_t at = 0; at < total; at += 256) {
      const size_t n = std::min<size_t>(256, total - at);
      read(p.prefix, p.pso, p.frame() + static_cast<uint32_t>(at),
           std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(at),
                                image.begin() + static_cast<ptrdiff_t>(at + n)));
    }
  }

  // Code bytes of the process: byte i of the object is (i * 5 + 1) & FFh,
  // with no AAh byte.
  static uint8_t CodeByte(uint32_t offset) {
    const uint8_t b = static_cast<uint8_t>(offset * 5 + 1);
    return b == 0xAA ? 0xAB : b;
  }
  static std::vector<uint8_t> Code(uint32_t offset, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = CodeByte(offset + static_cast<uint32_t>(i));
    return v;
  }

  // The exchanges of filling the code view.
  void codeFill(const ProcessLayout& p) {
    std::vector<uint8_t> entry(16, 0);
    PutWord(&entry[12], p.codeUnits);
    read(p.prefix, 0x0B, p.code * 32 + 8, entry);
    const uint32_t start = p.ip & ~31u;
    const size_t count = std::min<size_t>(256, p.codeUnits * 32 - start);
    read(p.prefix, p.code, start, Code(start, count));
  }

  // Every exchange of opening a new session, up to starting the process.
  void open(const ProcessLayout& p) {
    read(p.prefix, p.code, 0x48, WordVec(p.pso));
    contextRefresh(p, Image(p));
    codeFill(p);
    read(p.prefix, p.code, p.ip, Code(p.ip, 4));
    write("WB", p.prefix, p.code, p.ip, p.x32 ? WordVec(0xCC) : std::vector<uint8_t>{0x5C, 0x00});
    process("RP", p.fullSelector());
  }

  Link link;
  MessageLog log;
  ScriptedChannel* channel = nullptr;
};

}  // namespace tv::test
