/*
 * Keeps the open sessions packed in the first count_ entries of a fixed array, so tab order is
 * array order and a search stops at count_. A breakpoint slot is taken or freed by its mask bit
 * alone; its stored offset outlives the bit, so a lookup tests the bit before comparing offsets.
 */
#include "debugger/debug_session.h"

#include "link/link.h"
#include "link/text_parse.h"

namespace tv {

void DebugSession::setInUse(int slot, bool on) {
  const uint32_t bit = 1u << slot;
  BreakpointMask = on ? (BreakpointMask | bit) : (BreakpointMask & ~bit);
}

int DebugSession::slotAt(uint32_t offset) const {
  for (int i = 0; i < kBreakpointSlots; ++i)
    if (inUse(i) && Slots[static_cast<size_t>(i)].Offset == offset) return i;
  return -1;
}

int DebugSession::firstFree() const {
  for (int i = 0; i < kBreakpointSlots; ++i)
    if (!inUse(i)) return i;
  return -1;
}

CpuRoute SessionPrefixFor(uint32_t fullSelector) { return CpuRoute::OfFullSelector(fullSelector); }

std::string SessionCaption(uint32_t fullSelector) { return Hex(fullSelector, 8); }

int DebugSessionTable::find(uint32_t processSelector) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[static_cast<size_t>(i)].ProcessSelector == processSelector) return i;
  return -1;
}

int DebugSessionTable::add(uint32_t processSelector) {
  if (full()) return -1;
  DebugSession& s = entries_[static_cast<size_t>(count_)];
  s = DebugSession{};
  s.ProcessSelector = processSelector;
  s.SessionPrefix = SessionPrefixFor(processSelector);
  return count_++;
}

void DebugSessionTable::remove(int index) {
  if (!valid(index)) return;
  // Removing 1 of 4 moves entries 2 and 3 to 1 and 2, so an index or reference kept to a later
  // session then means another one.
  for (int i = index; i + 1 < count_; ++i)
    entries_[static_cast<size_t>(i)] = std::move(entries_[static_cast<size_t>(i + 1)]);
  --count_;
  entries_[static_cast<size_t>(count_)] = DebugSession{};
}

}  // namespace tv
