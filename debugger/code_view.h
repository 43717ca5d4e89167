// The code view's rows: the instructions of a debugged process's code
// object around its instruction pointer, one row per instruction, with the
// replaced code shown where breakpoints stand. The rows grow by 32 bytes when
// the first or last row is selected; they are saved into the session while
// another session is shown. Plain data for the window, the command-line tool
// and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "debugger/debug_session.h"
#include "debugger/instruction_decoder.h"
#include "link/cpu_route.h"
#include "link/outcome.h"

namespace tv {

class Link;

// The step of a code view whose descriptor chain loops or runs too long, and
// of one whose instruction set could not decode the code.
inline constexpr const char* kStepDescriptorChain = "descriptor chain";
inline constexpr const char* kStepDecode = "decode";

// Decodes the instruction at `bytes` (the caller holds `available` bytes from
// there) with the instruction set `setNumber`. May throw on a file or
// conversion error; the view then keeps the rows it has. A length of 0 gives
// the caller no way forward.
using InstructionDecoder = std::function<DecodedInstruction(const uint8_t* bytes, size_t available, int setNumber)>;

// DecodeInstruction over `cache` and the instruction-set list `list` gives at
// each call (both outlive the decoder).
InstructionDecoder BindInstructionDecoder(InstructionSetCache& cache, std::function<const InstructionSetList&()> list);

struct CodeRow {
  uint32_t offset = 0;
  std::string code;         // the instruction's bytes, last byte first
  std::string instruction;  // the decoded text (see DecodeCodeRows)
  friend bool operator==(const CodeRow&, const CodeRow&) = default;
};

// How a row's Instruction cell is made from the decoded text.
enum class RowTextStyle {
  Fill,    // the text up to its first ";"
  Scroll,  // the first ";" turned into "|", or "|" appended when there is none
};

// Decodes `bytes` (code from offset `start`) into rows. Where a breakpoint
// slot of the session stands, up to `restoreBytes` of its saved code are put
// over the copy first (never past its end). Stops at the end of the bytes,
// or early at an instruction of length 0 or a decoder error; an early stop
// says why in `error` (the rows so far are kept).
std::vector<CodeRow> DecodeCodeRows(std::span<const uint8_t> bytes, uint32_t start, const DebugSession& session,
                                    size_t restoreBytes, const InstructionDecoder& decode, RowTextStyle style,
                                    std::string* error = nullptr);

// The code object's length in bytes from its descriptor chain (object 0Bh):
// first segment, then the segments above it. A failed read ends the walk
// with the length so far (0 when the first segment could not be read); a
// chain that comes back to a segment already seen ends it too.
struct CodeLengthWalk {
  uint32_t length = 0;
  int reads = 0;
  // Done when every read came and the chain ended with a zero link. Failed
  // when no length could be worked out (a read on the way down to the first
  // segment failed, at "RO"; or that way came back on itself, at
  // kStepDescriptorChain); partial when the way up stopped so (the length
  // counts the segments before it).
  Outcome outcome;
};
CodeLengthWalk WalkCodeLength(Link& link, CpuRoute prefix, uint32_t codeSelector);

// Row colours.
enum class RowColour { Window, Breakpoint, Current };
inline constexpr uint32_t kBreakpointRowRgb = 0xFFE0E0;
inline constexpr uint32_t kCurrentRowRgb = 0xE0E0FF;

class CodeView {
 public:
  static constexpr size_t kMaxRows = 256;
  static constexpr uint32_t kGrowBytes = 32;

  const std::vector<CodeRow>& rows() const { return rows_; }
  // The selected instruction row (0 = the first), or -1.
  int selectedRow() const { return selected_; }
  void clear();

  // Fills the rows afresh around the session's instruction pointer (and
  // works out its CodeLength). The outcome: failed or partial where the
  // length walk stopped; failed at "RO" when the code could not be read;
  // failed at kStepDecode with the decoder's message when it stopped on an
  // error (the rows before it are kept).
  Outcome fill(Link& link, DebugSession& session, const InstructionDecoder& decode);

  // Selects a row; when it is the first or the last, the rows grow by 32
  // bytes above or below. The selection stays on the same instruction. The
  // outcome of the growth: failed at "RO" when the bytes could not be read
  // (the rows stay as they were), at kStepDecode on a decoder error.
  Outcome select(Link& link, const DebugSession& session, const InstructionDecoder& decode, int row);

  // Save and restore of the rows across a session change.
  std::vector<std::string> saveRows() const;
  void restoreRows(const std::vector<std::string>& lines);

  // Selects the last row at `offset`; false (selection kept) when none.
  bool selectOffset(uint32_t offset);

  RowColour colour(size_t row, const DebugSession& session) const;

 private:
  Outcome growTop(Link& link, const DebugSession& session, const InstructionDecoder& decode);
  Outcome growBottom(Link& link, const DebugSession& session, const InstructionDecoder& decode);

  std::vector<CodeRow> rows_;
  int selected_ = -1;
};

}  // namespace tv
