#include "ops/process_control.h"

#include "browser/tree_nodes.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "settings/selectors.h"

namespace tv {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Sends one process command and reads its reply; `markerTest` looks at the
// status byte of a complete reply.
bool send(Link& link, const std::string& prefix, const std::string& command, size_t replyLength, bool markerTest,
          const std::function<void()>& checkReceiver) {
  if (checkReceiver) checkReceiver();
  if (link.Exchange(command, prefix, replyLength) < replyLength) return false;
  if (markerTest && link.RxBuffer[replyLength - 1] == EventMarker) link.signalEvent();
  return true;
}

struct Sequence {
  Link& link;
  const std::string& prefix;
  uint32_t selector;
  ProcessCommandResult result;

  bool step(ProcessStep s, const std::string& command, size_t length, bool markerTest,
            const std::function<void()>& checkReceiver) {
    result.sent.push_back(s);
    if (send(link, prefix, command, length, markerTest, checkReceiver)) return true;
    result.failedAt = s;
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

std::string CreateProcessCommand(uint32_t processSelector, uint32_t parameter) {
  return "CP " + Hex(processSelector & 0xFFFFFFu, 6) + " " + Hex(parameter, 8) + "\r";
}

std::string ProcessCommand(std::string_view word, uint32_t processSelector) {
  return std::string(word) + " " + Hex(processSelector & 0xFFFFFFu, 6) + "\r";
}

uint32_t ProcessParameter(std::string_view entry) { return static_cast<uint32_t>(HexToInt64(entry)); }

const TreeNode* FindProcessNode(const std::vector<const TreeNode*>& path) {
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (*it && (*it)->kind == NodeProcess) return *it;
  return nullptr;
}

bool IsSuspendedText(std::string_view nodeText) { return nodeText.find("suspended") != std::string_view::npos; }

ProcessCommandResult RunProcessCommand(Link& link, const std::string& prefix, uint32_t processSelector,
                                       bool suspended, uint32_t parameter,
                                       const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  if (suspended) {
    s.simple(ProcessStep::Run, "RP", true, checkReceiver);
  } else if (s.create(parameter, checkReceiver)) {
    s.simple(ProcessStep::Run, "RP", true, {});
  }
  return s.result;
}

ProcessCommandResult CreateSuspendedProcess(Link& link, const std::string& prefix, uint32_t processSelector,
                                            uint32_t parameter, const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  s.create(parameter, checkReceiver);
  return s.result;
}

ProcessCommandResult StopProcessCommand(Link& link, const std::string& prefix, uint32_t processSelector,
                                        const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  s.simple(ProcessStep::Stop, "SP", true, checkReceiver);
  return s.result;
}

ProcessCommandResult KillProcessCommand(Link& link, const std::string& prefix, uint32_t processSelector,
                                        bool suspended, const std::function<void()>& checkReceiver) {
  Sequence s{link, prefix, processSelector, {}};
  if (suspended || s.simple(ProcessStep::Stop, "SP", false, checkReceiver))
    s.simple(ProcessStep::Kill, "KP", true, checkReceiver);
  return s.result;
}

PassParameterResult PassProcessParameter(Link& link, const std::string& prefix, const PredefinedSelectors& selectors,
                                         uint32_t processSelector, uint32_t parameter,
                                         const std::function<void()>& checkReceiver) {
  PassParameterResult r;
  if (checkReceiver) checkReceiver();
  if (processSelector == selectors.systemPso()) {
    r.outcome = ParameterOutcome::SystemProcess;
    return r;
  }
  uint8_t word[4] = {};
  if (!link.ReadObject(processSelector, 72, 4, prefix, word) || le32(word) == 0) {
    r.outcome = ParameterOutcome::NoPso;
    return r;
  }
  r.pso = le32(word);
  uint8_t stackOffset[4] = {}, stackPointer[4] = {};
  const bool haveOffset = link.ReadObject(r.pso, 52, 4, prefix, stackOffset);
  const bool havePointer = haveOffset && link.ReadObject(r.pso, 60, 4, prefix, stackPointer);
  if (!havePointer) {
    r.outcome = ParameterOutcome::ContextUnreadable;
    r.message = "Parameter not passed: the context stack " + std::string(haveOffset ? "pointer" : "offset") +
                " of PSO " + Hex(r.pso, 6) + " could not be read";
    return r;
  }
  r.offset = le32(stackOffset) + le32(stackPointer) + 4;
  const uint8_t bytes[4] = {static_cast<uint8_t>(parameter), static_cast<uint8_t>(parameter >> 8),
                            static_cast<uint8_t>(parameter >> 16), static_cast<uint8_t>(parameter >> 24)};
  if (!link.WriteBlock(r.pso, r.offset, 4, prefix, bytes)) {
    r.outcome = ParameterOutcome::WriteFailed;
    r.message = "Parameter not passed: the write to PSO " + Hex(r.pso, 6) + " at offset " + Hex(r.offset, 8) +
                " was not acknowledged";
    return r;
  }
  r.outcome = ParameterOutcome::Written;
  return r;
}

}  // namespace tv
