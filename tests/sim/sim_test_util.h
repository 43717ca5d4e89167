// Helpers for driving the simulated target with byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/text_parse.h"
#include "sim/memory.h"
#include "sim/target.h"

namespace tv::sim::test {

inline const std::string kReady(1, '\x9B');
inline const std::string kMarker(1, '\xBB');

// The line sent for command C to `cpu` (0 = the attached CPU, unrouted).
inline std::string Routed(int cpu, const std::string& c) {
  if (cpu == 0) return c;
  return "@" + Hex(static_cast<uint64_t>(cpu), 2) + Hex(c.size(), 4) + c;
}

// ceil(count / 16)
inline size_t Lines(size_t count) { return (count + 15) / 16; }

// The pattern bytes of an object of a built-in world.
inline std::string Pattern(uint8_t cpu, uint32_t selector, uint64_t offset, size_t n) {
  std::string s(n, '\0');
  FillPattern(ObjectSeed(cpu, selector), offset, reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

// The text hex dump of `data` as the target sends it after the echo.
inline std::string Dump(const std::string& word, const std::string& data) {
  std::string out = word + "\r\n";
  for (size_t i = 0; i < data.size(); ++i) {
    out += Hex(static_cast<uint8_t>(data[i]), 2) + " ";
    if (i % 16 == 15 || i + 1 == data.size()) out += "\r\n";
  }
  return out + ">";
}

// The text-mode write data: a blank and two hex digits per byte.
inline std::string TextData(const std::string& data) {
  std::string out;
  for (char c : data) out += " " + Hex(static_cast<uint8_t>(c), 2);
  return out;
}

// Sends `line` and returns every byte the target queued in answer.
inline std::string Exchange(Target& t, const std::string& line) {
  t.receive(line);
  return t.takeAll();
}

}  // namespace tv::sim::test
