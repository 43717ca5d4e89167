// Any byte stream a client of tessvane-sim may send: the protocol engine must
// stay bounded and keep answering.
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
  // A CR always ends what came before: the wake-up line must be answered.
  target->resetLink();
  target->receive(std::string_view(" \r"));
  if (target->takeAll().empty()) std::abort();
  // The record of the input would grow from input to input: what an input
  // allocates is given back by its end, so that the leak check stays on.
  target->clearRecord();
  return 0;
}
