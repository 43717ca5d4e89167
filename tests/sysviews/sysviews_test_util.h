// Helpers for the system state view tests: replies as the target words them,
// a link over a scripted channel, and a link over a simulated target.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/target.h"
#include "support/scripted_channel.h"

namespace tv::test {

inline const std::string kReadyByte = "\x9B";

// A text dump reply: the echo, the first two characters of the command and CR
// LF, 16 "hh " pairs a line, then ">" and the status byte.
inline std::string DumpReply(const std::string& command, const std::vector<uint8_t>& data,
                             const std::string& status = kReadyByte) {
  std::string r = command + command.substr(0, 2) + "\r\n";
  for (size_t i = 0; i < data.size(); ++i) {
    r += Hex(data[i], 2) + " ";
    if (i % 16 == 15 || i + 1 == data.size()) r += "\r\n";
  }
  return r + ">" + status;
}

// The DTR read ("RR 1FFFFFFFFF80 8") answered with a table at 8000h of
// `entries` entries.
inline const std::string kDtrRead = "RR 1FFFFFFFFF80 8\r";
inline std::string DtrReply(uint32_t entries) {
  std::vector<uint8_t> dtr = {0x00, 0x04, 0, 0, 0, static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8),
                              static_cast<uint8_t>(entries >> 16)};
  return DumpReply(kDtrRead, dtr);
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int b : values) v.push_back(static_cast<uint8_t>(b));
  return v;
}

inline void PutLe(std::vector<uint8_t>& v, size_t at, uint64_t value, size_t bytes) {
  if (v.size() < at + bytes) v.resize(at + bytes, 0);
  for (size_t i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A link whose device is a scripted channel.
struct ScriptedLink {
  ScriptedLink() {
    auto ch = std::make_unique<ScriptedChannel>();
    channel = ch.get();
    link.DeviceHandle = std::move(ch);
  }
  Link link;
  ScriptedChannel* channel = nullptr;
};

// A link to a simulated target of its own (the world "sim" unless given),
// on a virtual clock: a reply that does not come costs its time-out in the
// target's time, not the test's.
struct SimLink {
  explicit SimLink(std::shared_ptr<sim::Target> t = sim::Target::create("sim")) : target(std::move(t)) {
    target->setClock(clock);
    link.DeviceHandle = sim::makeSimChannel(target);
    link.DeviceHandle->open();
  }
  // The command lines the target took, routing headers removed, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : target->received())
      if (r.kind == sim::Received::Kind::Line) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> linesStartingWith(const std::string& word) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.rfind(word, 0) == 0) out.push_back(l);
    return out;
  }
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<sim::Target> target;
  Link link;
};

}  // namespace tv::test
