// Any byte stream a client of tessvane-sim may send: the protocol engine must
// stay bounded and keep answering, also while faults of its own reshape its
// replies (refused reads, garbled bytes, a link it closes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/executor.h"
#include "sim/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto target = [] {
    auto t = tv::sim::Target::create("sim");
    // The stream is what is tried here: the processes do not run on their own
    // between chunks (the executor has its own tests).
    t->executor().setRate({0, 0});
    return t;
  }();
  target->resetLink();
  target->setDataTimeout(std::chrono::milliseconds(0));
  // The input's length picks the faults it meets, so that any stream can
  // meet any of them and the input stays the bare stream.
  target->clearFaults();
  tv::sim::Fault fault;
  fault.keep = tv::sim::kHalfReply;
  const tv::sim::FaultKind kinds[] = {tv::sim::FaultKind::Refuse, tv::sim::FaultKind::Garble,
                                      tv::sim::FaultKind::Close};
  if (size % 4 != 0) {
    fault.kind = kinds[size % 4 - 1];
    fault.garble = static_cast<tv::sim::GarbleAt>(size / 4 % 4);
    target->setRecurringFault(fault, 2 + static_cast<unsigned>(size % 5));
  }
  // Fed in uneven chunks, as a stream arrives.
  size_t pos = 0, step = 1;
  while (pos < size) {
    size_t n = std::min(size - pos, step);
    target->receive(data + pos, n);
    pos += n;
    step = step * 3 % 17 + 1;
  }
  if (target->queued() > tv::sim::Target::kMaxOutput) std::abort();
  target->takeAll();
  // A CR always ends what came before: the wake-up line must be answered
  // (by a target that closed the link once it is plugged in again).
  target->clearFaults();
  target->resetLink();
  target->replug();
  target->receive(std::string_view(" \r"));
  if (target->takeAll().empty()) std::abort();
  // The record of the input would grow from input to input: what an input
  // allocates is given back by its end, so that the leak check stays on.
  target->clearRecord();
  return 0;
}
