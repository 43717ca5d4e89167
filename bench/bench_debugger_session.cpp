// Figures for the debugger. Prints one line per measurement.
//
//   bench_debugger_session [--quick]
//
// Against the in-process simulated target; the time spent inside the channel
// (where the simulated target composes its replies) is taken out, so the
// figures are the tool's own host cost. The wire time the same bytes take at
// 921600 baud 8-N-1 is printed beside them.
//   - the code view's fill: 256 code bytes read and decoded into rows (with a
//     simple 2-byte decoder), and the decoding alone;
//   - one step: the next address worked out, four exchanges, the slot moved;
//   - FetchBreakpointLog with 32 sessions open, with no events and with one
//     event for each session.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/timed_channel.h"
#include "debugger/code_view.h"
#include "debugger/debug_control.h"
#include "link/link.h"
#include "link/message_log.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world.h"

namespace {

using Clock = std::chrono::steady_clock;
using tv::bench::TimedChannel;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double wireMicros(uint64_t bytes) { return bytes * 10.0 / 921600.0 * 1e6; }

tv::DecodedInstruction simpleDecode(const uint8_t* bytes, size_t available, int setNumber) {
  const size_t length = setNumber == 0 ? 2 : 4;
  std::string text = "OP  ";
  for (size_t i = std::min(length, available); i-- > 0;) text += tv::Hex(bytes[i], 2);
  text += ";COMMENT";
  return {text, static_cast<uint32_t>(length)};
}

struct Rig {
  Rig() : target(tv::sim::Target::create("sim")) {
    auto timed = std::make_unique<TimedChannel>(tv::sim::makeSimChannel(target));
    channel = timed.get();
    link.DeviceHandle = std::move(timed);
    link.DeviceHandle->open();
    link.BinaryMode = true;
    link.CpuList[0] = 1;
    link.CpuList[1] = 2;
    link.CpuList[2] = 5;
    // Debugging writes code: let the code object take writes.
    tv::sim::Cpu& cpu = *target->world().cpu(1);
    auto e = *cpu.entry(0x36);
    e.typeByte |= tv::sim::kAttrWE;
    cpu.setEntry(0x36, e);
  }
  void reset() {
    channel->inside = {};
    channel->wireBytes = 0;
  }
  std::shared_ptr<tv::sim::Target> target;
  tv::Link link;
  tv::MessageLog log;
  TimedChannel* channel = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int rounds = quick ? 50 : 500;

  // ----- fill -----
  {
    Rig rig;
    tv::Debugger dbg(rig.link, rig.log, simpleDecode);
    dbg.installEventHook();
    if (dbg.openSession(0x36) != 0) {
      std::printf("cannot open a session on 000036\n");
      return 1;
    }
    // A copy listing from offset 0, so a fill reads a whole 256 bytes.
    tv::DebugSession s = dbg.sessions()[0];
    for (size_t b = 0; b < 4; ++b) s.Image[tv::ctx::Ip + b] = 0;
    tv::CodeView view;
    rig.reset();
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) view.fill(rig.link, s, simpleDecode);
    const auto total = Clock::now() - t0;
    const double host = (micros(total) - micros(rig.channel->inside)) / rounds;
    const double wire = wireMicros(rig.channel->wireBytes) / rounds;
    std::vector<uint8_t> code(256);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
    const auto d0 = Clock::now();
    size_t rows = 0;
    for (int i = 0; i < rounds * 10; ++i)
      rows += tv::DecodeCodeRows(code, 0x100, s, 4, simpleDecode, tv::RowTextStyle::Fill).size();
    const double decode = micros(Clock::now() - d0) / (rounds * 10);
    std::printf("code view fill, 256 bytes into %zu rows (binary mode): host %.1f us per fill, device excluded; "
                "decoding alone %.1f us; wire at 921600 baud %.0f us\n",
                view.rows().size(), host, decode, wire);
    (void)rows;
  }

  // ----- step -----
  {
    Rig rig;
    tv::Debugger dbg(rig.link, rig.log, simpleDecode);
    dbg.installEventHook();
    dbg.openSession(0x36);
    tv::DebugSession& s = dbg.sessions()[0];
    rig.reset();
    int steps = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      // The process arrives at the breakpoint the last step placed.
      if (!s.inUse(0)) break;
      const uint32_t at = s.Slots[0].Offset;
      for (int b = 0; b < 4; ++b) s.Image[tv::ctx::Ip + static_cast<size_t>(b)] = static_cast<uint8_t>(at >> (8 * b));
      if (!dbg.step()) break;
      ++steps;
    }
    const auto total = Clock::now() - t0;
    if (steps == 0) {
      std::printf("step: no step could be taken\n");
    } else {
      std::printf("step: host %.1f us per step, device excluded (%d steps); wire at 921600 baud %.0f us\n",
                  (micros(total) - micros(rig.channel->inside)) / steps, steps,
                  wireMicros(rig.channel->wireBytes) / steps);
    }
    dbg.closeAllSessions();
  }

  // ----- FetchBreakpointLog with 32 sessions -----
  {
    Rig rig;
    tv::Debugger dbg(rig.link, rig.log, simpleDecode);
    dbg.installEventHook();
    for (int i = 0; i < tv::kMaxDebugSessions; ++i)
      dbg.sessions()[dbg.sessions().add(0x100 + static_cast<uint32_t>(i))].PsoSelector = 0x200 + i;
    for (const bool withEvents : {false, true}) {
      rig.reset();
      const auto t0 = Clock::now();
      for (int r = 0; r < rounds; ++r) {
        if (withEvents) {
          for (int i = 0; i < tv::kMaxDebugSessions; ++i)
            rig.target->world().cpu(1)->addBreakpointEvent({0x1000u + 4u * static_cast<uint32_t>(r % 8), 0x200u + i});
        }
        rig.link.signalEvent();
      }
      const auto total = Clock::now() - t0;
      std::printf("FetchBreakpointLog, 32 sessions, 3 CPUs, %s: host %.1f us per fetch, device excluded; wire at "
                  "921600 baud %.0f us\n",
                  withEvents ? "32 events each" : "no events", (micros(total) - micros(rig.channel->inside)) / rounds,
                  wireMicros(rig.channel->wireBytes) / rounds);
    }
  }
  return 0;
}
