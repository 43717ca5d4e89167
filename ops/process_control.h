// Process control: run, create suspended, stop, kill, and passing a 32-bit
// parameter to a process. Each operation takes the process selector (the
// selector of the process's code object) and what the process node says of
// its state; the front end asks its questions first and refreshes the views
// afterwards. Every command goes with the routing header for `prefix`, after
// `checkReceiver`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/cpu_route.h"
#include "link/outcome.h"

namespace tv {

class Link;
class PredefinedSelectors;
struct TreeNode;

// The dialogs' texts.
inline constexpr const char* kRunProcessCaption = "Run process";
inline constexpr const char* kCreateSuspendedCaption = "Create suspended process";
inline constexpr const char* kRunParameterPrompt = "Run parameter:";
inline constexpr const char* kRunParameterDefault = "0";
inline constexpr const char* kStopQuestion = "Do You wanna to stop the process ?";
inline constexpr const char* kKillQuestion = "Do You wanna to kill the process ?";
inline constexpr const char* kConfirmationCaption = "Confirmation";
inline constexpr const char* kPassParameterCaption = "Run process with parameter";
inline constexpr const char* kPassParameterPrompt = "Enter 32-bit parameter in HEX:";

inline constexpr size_t kCreateProcessReplyLength = 25;
inline constexpr size_t kProcessReplyLength = 16;

// "CP " + selector (6 hex) + " " + parameter (8 hex) + CR.
std::string CreateProcessCommand(uint32_t processSelector, uint32_t parameter);
// word ("RP", "SP", "KP") + " " + selector (6 hex) + CR.
std::string ProcessCommand(std::string_view word, uint32_t processSelector);
// The parameter of an entry: the low 32 bits of its hexadecimal value.
uint32_t ProcessParameter(std::string_view entry);

// The process node a command acts on: the node itself or the nearest kind-100
// node on the path from the root to it; null when there is none. `path` runs
// from the top node down to the selected node.
const TreeNode* FindProcessNode(const std::vector<const TreeNode*>& path);
// Whether a process node's text marks it suspended.
bool IsSuspendedText(std::string_view nodeText);

enum class ProcessStep { None, Create, Run, Stop, Kill };

// The command word of a step: "CP", "RP", "SP", "KP" ("" for None).
const char* ProcessStepWord(ProcessStep step);

struct ProcessCommandResult {
  std::vector<ProcessStep> sent;             // commands written, in order
  ProcessStep failedAt = ProcessStep::None;  // the command whose reply came short or was refused
  // Failed at the command whose reply came short, refused at the one the
  // target answered "ER"; the commands after it are not sent.
  Outcome outcome;
};

// Run (16): a suspended process gets "RP"; any other "CP" with the parameter
// and, when its 25 bytes came, "RP" without a second receiver check.
ProcessCommandResult RunProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                       bool suspended, uint32_t parameter,
                                       const std::function<void()>& checkReceiver = {});
// Create suspended (17): "CP" with the parameter.
ProcessCommandResult CreateSuspendedProcess(Link& link, CpuRoute prefix, uint32_t processSelector,
                                            uint32_t parameter, const std::function<void()>& checkReceiver = {});
// Stop (18): "SP".
ProcessCommandResult StopProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                        const std::function<void()>& checkReceiver = {});
// Kill (19): a suspended process gets "KP"; any other "SP" first and, when its
// 16 bytes came, "KP".
ProcessCommandResult KillProcessCommand(Link& link, CpuRoute prefix, uint32_t processSelector,
                                        bool suspended, const std::function<void()>& checkReceiver = {});

enum class ParameterOutcome {
  Written,             // the parameter is in the current context frame
  SystemProcess,       // the system PSO's selector: nothing to do
  NoPso,               // the process has no PSO (or it could not be read)
  ContextUnreadable,   // the context stack offset or pointer could not be read: nothing written
  WriteFailed,         // the write's reply came short or the target refused it
};

struct PassParameterResult {
  ParameterOutcome what = ParameterOutcome::NoPso;
  uint32_t pso = 0;      // the PSO that receives it
  uint32_t offset = 0;   // where in the PSO it went (or would have gone)
  // Done when written, and when there is nothing to do (the system process);
  // the log lines say what happened.
  Outcome outcome;
};

// Pass parameter (21): the PSO selector from offset 72 of the code object,
// the context stack offset (52) and pointer (60) of the PSO, then the
// parameter, 4 bytes little-endian, at offset + pointer + 4 with "WB".
PassParameterResult PassProcessParameter(Link& link, CpuRoute prefix, const PredefinedSelectors& selectors,
                                         uint32_t processSelector, uint32_t parameter,
                                         const std::function<void()>& checkReceiver = {});

}  // namespace tv
