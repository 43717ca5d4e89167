// The debug sessions: one per debugged process, up to 32, each with 32
// breakpoint slots and a copy of the process's current context.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "debugger/context_image.h"
#include "link/cpu_route.h"

namespace tv {

inline constexpr int kMaxDebugSessions = 32;
inline constexpr int kBreakpointSlots = 32;

struct BreakpointSlot {
  uint32_t Offset = 0;  // offset in the code object
  uint32_t Saved = 0;   // the code the breakpoint replaced, little-endian
  // The last attempt to put the saved code back failed: the slot stays in
  // use, so the code can still be restored.
  bool restoreFailed = false;
  // The breakpoint instruction there is the process's own (a hit at a place
  // this tool never wrote): nothing was saved and nothing is written back.
  bool Own = false;
};

struct DebugSession {
  uint32_t ProcessSelector = 0;  // full selector of the code object (CPU in the top byte)
  int32_t PsoSelector = -1;      // -1: never used
  CpuRoute SessionPrefix;
  uint32_t BreakpointMask = 0;
  std::array<BreakpointSlot, kBreakpointSlots> Slots{};
  ContextImage Image{};
  uint8_t ModeByte = 0;
  uint32_t CodeLength = 0;
  std::vector<std::string> CodeRows;  // the code view's rows while another session is shown
  // Breakpoint events matched to this session, and the offset of the last.
  uint64_t Hits = 0;
  uint32_t LastHitOffset = 0;
  // The process was let go (started, run, stepped) and no breakpoint event
  // has come for it since: the window polls for its hit.
  bool Released = false;
  // Hits when the process was last let go: more since, and it stands at one.
  uint64_t HitsAtRelease = 0;
  void letGo() {
    Released = true;
    HitsAtRelease = Hits;
  }

  bool x32() const { return IsX32(ModeByte); }
  int setNumber() const { return ModeByte >> 3; }
  uint32_t ip() const { return ImageIp(Image); }
  uint32_t codeSelector() const { return ImageCodeSelector(Image, x32()); }
  bool inUse(int slot) const { return (BreakpointMask >> slot) & 1u; }
  void setInUse(int slot, bool on);
  // The first slot in use at `offset`, or -1.
  int slotAt(uint32_t offset) const;
  // The first free slot, or -1.
  int firstFree() const;
};

// The attached CPU for a process of it (top byte 0), else the CPU of the top byte.
CpuRoute SessionPrefixFor(uint32_t fullSelector);
// The tab caption: the full selector in 8 hexadecimal digits.
std::string SessionCaption(uint32_t fullSelector);

// The sessions in tab order; entries past the last tab hold none.
class DebugSessionTable {
 public:
  int count() const { return count_; }
  bool full() const { return count_ >= kMaxDebugSessions; }
  bool valid(int index) const { return index >= 0 && index < count_; }
  DebugSession& operator[](int index) { return entries_[static_cast<size_t>(index)]; }
  const DebugSession& operator[](int index) const { return entries_[static_cast<size_t>(index)]; }

  // The session of this process, or -1.
  int find(uint32_t processSelector) const;
  // A fresh session at the end; -1 when all 32 are taken.
  int add(uint32_t processSelector);
  // Removes a session; the later ones move one entry down.
  void remove(int index);

 private:
  std::array<DebugSession, kMaxDebugSessions> entries_{};
  int count_ = 0;
};

}  // namespace tv
