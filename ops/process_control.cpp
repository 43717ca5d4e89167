#include "ops/process_control.h"

#include "link/link.h"
#include "link/text_parse.h"
#include "settings/selectors.h"
#include "views/tree_nodes.h"

namespace tv {

namespace {

// Little-endian: bytes 78 56 34 12 give 12345678h. Widening each byte before the shift keeps the
// top one out of a signed int's sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

enum class Reply { Short, Refused, Garbled, Ok };

// Sends one process command and reads its reply; `markerTest` looks at the
// status byte of a complete reply.
Reply send(Link& link, CpuRoute prefix, const std::string& command, size_t replyLength, bool markerTest,
           const std::function<void()>& checkReceiver) {
  if (checkReceiver) checkReceiver();
  if (link.Exchange(command, prefix, replyLength) < replyLength)
    return link.lastExchangeFault() == LinkFault::Refused ? Reply::Refused : Reply::Short;
  const Link::Answer answer = link.checkAnswer(command);
  if (answer == Link::Answer::Garbled) return Reply::Garbled;
  if (markerTest && link.RxBuffer[replyLength - 1] == EventMarker) link.signalEvent();
  return answer == Link::Answer::Refused ? Reply::Refused : Reply::Ok;
}

struct Sequence {
  Link& link;
  CpuRoute prefix;
  uint32_t selector;
  ProcessCommandResult result;

  bool step(ProcessStep s, const std::string& command, size_t length, bool markerTest,
            const std::function<void()>& checkReceiver) {
    result.sent.push_back(s);
    const Reply reply = send(link, prefix, command, length, markerTest, checkReceiver);
    if (reply == Reply::Ok) return true;
    result.failedAt = s;
    const std::string word = ProcessStepWord(s);
    const std::string what = word + " " + Hex(selector & 0xFFFFFFu, 6);
    if (reply == Reply::Refused) {
      result.outcome.refuse(word, "the target refused " + what + "; the commands after it were not sent");
    } else if (reply == Reply::Garbled) {
      result.outcome.fail(word, "the reply to " + what + " is not an answer; the commands after it were not sent");
    } else {
      result.outcome.fail(word, "the reply to " + what + " came short; the commands after it were not sent");
    }
    return false;
  }
  bool create(uint32_t parameter, const std::function<void()>& check) {
    return step(ProcessStep::Create, CreateProcessCommand(selector, parameter), kCreateProcessReplyLength, false, check);
  }
  bool simple(ProcessStep s, const char* word, bool markerTest, const std::function<void()>& check) {
    return step(s, ProcessCommand(word, selector), kProcessReplyLength, markerTest, check);
  }
};

}  // namespace

// Selector 1234h with parameter 1Fh gives "CP 001234 0000001F" and a CR; the selector is cut to 24
// bits to fit its six digits.
std::string CreateProcessCommand(uint32_t processSelector, uint32_t parameter) {
  return "CP " + Hex(processSelector & 0xFFFFFFu, 6) + " " + Hex(parameter, 8) + "\r";
}

std::string ProcessCommand(std::string_view word, uint32_t processSelector) {
  return std::string(word) + " " + Hex(processSelector & 0xFFFFFFu, 6) + "\r";
}

// Keeps the low 32 bits: a value of 123456789h becomes 23456789h.
uint32_t ProcessParameter(std::string_view entry) { return static_cast<uint32_t>(HexToInt64(entry)); }

// Searches from the end of the path, so the last process node wins. Null entries are skipped, and
// a path without a process gives nullptr.
const TreeNode* FindProcessNode(const std::vector<const TreeNode*>& path) {
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (*it && (*it)->kind == NodeProcess) return *it;
  return nullptr;
}

const char* ProcessStepWord(ProcessStep step) {
  switch (step) {
    case ProcessStep::Create: return "CP";
    case ProcessStep::Run: return "RP";
    case ProcessStep::Stop: return "SP";
    case ProcessStep::Kill: return "KP";
    case ProcessStep::None: break;
  }
  return "";
}

// Case-sensitive, and matches anywhere in the text.
bool IsSuspendedText(std::string_view nodeText) { return nodeText.find("suspended") != std::string_view::npos; }

ProcessCommandResult RunProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                       bool suspended, uint32_t parameter,
                                       const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  // A suspended process already exists, so RP alone is sent and `parameter` goes unused; otherwise
  // CP carries it and must succeed before RP.
  if (suspended) {
    s.simple(ProcessStep::Run, "RP", true, checkReceiver);
  } else if (s.create(parameter, checkReceiver)) {
    // The receiver was already checked ahead of CP, so RP follows its reply directly.
    s.simple(ProcessStep::Run, "RP", true, {});
  }
  return s.result;
}

ProcessCommandResult CreateSuspendedProcess(Link& link, CpuRoute prefix, uint32_t processSelector,
                                            uint32_t parameter, const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  s.create(parameter, checkReceiver);
  return s.result;
}

ProcessCommandResult StopProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                        const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  s.simple(ProcessStep::Stop, "SP", true, checkReceiver);
  return s.result;
}

ProcessCommandResult KillProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                        bool suspended, const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  // A suspended process skips SP. Otherwise KP goes out only after SP was accepted, and the marker
  // is looked for in KP's reply alone.
  if (suspended || s.simple(ProcessStep::Stop, "SP", false, checkReceiver))
    s.simple(ProcessStep::Kill, "KP", true, checkReceiver);
  return s.result;
}

PassParameterResult PassProcessParameter(Link& link, CpuRoute prefix, const PredefinedSelectors& selectors,
                                         uint32_t processSelector, uint32_t parameter,
                                         const std::function<void()>& checkReceiver) {
  PassParameterResult r;
  if (checkReceiver) checkReceiver();
  if (processSelector == selectors.systemPso()) {
    r.what = ParameterOutcome::SystemProcess;
    r.outcome.addLog(Hex(processSelector, 6) + " is the system PSO's selector: nothing written");
    return r;
  }
  uint8_t word[4] = {};
  // The PSO's selector lies at offset 72 of the process object; a failed read and a zero selector
  // end the same way, before anything is written.
  if (!link.ReadObject(processSelector, 72, 4, prefix, word) || le32(word) == 0) {
    r.what = ParameterOutcome::NoPso;
    r.outcome.fail("PSO", "process " + Hex(processSelector, 6) + " has no PSO (or it could not be read): nothing written");
    return r;
  }
  r.pso = le32(word);
  uint8_t stackOffset[4] = {}, stackPointer[4] = {};
  const bool haveOffset = link.ReadObject(r.pso, 52, 4, prefix, stackOffset);
  // Not tried once the first read failed, which lets the message below tell whether the offset or
  // the pointer was missing.
  const bool havePointer = haveOffset && link.ReadObject(r.pso, 60, 4, prefix, stackPointer);
  if (!havePointer) {
    r.what = ParameterOutcome::ContextUnreadable;
    r.outcome.addLog("Parameter not passed: the context stack " + std::string(haveOffset ? "pointer" : "offset") +
                     " of PSO " + Hex(r.pso, 6) + " could not be read");
    r.outcome.fail("RO", "the context stack of PSO " + Hex(r.pso, 6) + " could not be read");
    return r;
  }
  // The slot lies 4 bytes above the stack pointer, taken relative to the PSO: offset 100h and
  // pointer 20h give 124h. The sum wraps at 32 bits.
  r.offset = le32(stackOffset) + le32(stackPointer) + 4;
  // Low byte first, the order le32 reads, whatever the host's own byte order.
  const uint8_t bytes[4] = {static_cast<uint8_t>(parameter), static_cast<uint8_t>(parameter >> 8),
                            static_cast<uint8_t>(parameter >> 16), static_cast<uint8_t>(parameter >> 24)};
  const bool acknowledged = link.WriteBlock(r.pso, r.offset, 4, prefix, bytes);
  // An acknowledged write may still have been refused, so both are tested; the branches below
  // report them as different outcomes.
  if (!acknowledged || link.lastWriteRefused()) {
    r.what = ParameterOutcome::WriteFailed;
    const std::string where = "PSO " + Hex(r.pso, 6) + " at offset " + Hex(r.offset, 8);
    if (acknowledged) {
      r.outcome.addLog("Parameter not passed: the target refused the write to " + where);
      r.outcome.refuse("WB", "the target refused the write to " + where);
    } else {
      r.outcome.addLog("Parameter not passed: the write to " + where + " was not acknowledged");
      r.outcome.fail("WB", "the write to " + where + " was not acknowledged");
    }
    return r;
  }
  r.what = ParameterOutcome::Written;
  r.outcome.addLog("Parameter " + Hex(parameter, 8) + " written to PSO " + Hex(r.pso, 6) + " at offset " +
                   Hex(r.offset, 8));
  return r;
}

}  // namespace tv
