// The debugger's operations against byte-exact scripts: opening sessions,
// breakpoints, stepping, run to cursor, closing, and breakpoint events.
#include <gtest/gtest.h>

#include "debugger/debug_control.h"
#include "debugger/stepping.h"
#include "debug_script.h"

namespace tv {
namespace {

using test::DebugScript;
using test::kMarker;
using test::ProcessLayout;
using test::WordVec;

// Packs the four scripted code bytes at an offset with the lowest address in the lowest byte, the
// form a slot's Saved field has. At 124h the bytes are B5 BA BF C4, so the result is C4BFBAB5h.
uint32_t codeWord(uint32_t offset) {
  const auto b = DebugScript::Code(offset, 4);
  return static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The breakpoint for X16 code, the word 2FF0h. It is what toggle, step and run to cursor write;
// the entry breakpoint of a new X16 session is 5C 00 instead, see DebugScript::open.
const std::vector<uint8_t> kBreakX16 = {0xF0, 0x2F};
const std::vector<uint8_t> kBreakX32 = {0xCC, 0x00, 0x00, 0x00};

// Each test queues the exchanges it expects, then calls the debugger. Expectations must be queued
// before the call that uses them, because the scripted channel answers from that queue.
class DebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbg.installEventHook();
    // The CPUs listed here are the ones whose breakpoint log is read on an event. CPU 01 is the
    // local one, so its RB goes out without a prefix.
    script.link.CpuList[0] = 1;
  }
  // An exchange that was scripted but not sent fails the test, so a test also proves that the
  // debugger did not stop early.
  void TearDown() override { EXPECT_TRUE(script.channel->done()) << "not every scripted exchange took place"; }

  // Opens a session and checks at once that the whole opening script was used, so leftovers cannot
  // be mistaken for part of the operation under test.
  int open(const ProcessLayout& p) {
    script.open(p);
    const int index = dbg.openSession(p.fullSelector());
    EXPECT_TRUE(script.channel->done());
    return index;
  }
  // The index is a position in the list, not an identity: when session 0 closes, the next one
  // moves down to 0. Fetch the reference again after a close.
  DebugSession& session(int i = 0) { return dbg.sessions()[i]; }

  DebugScript script;
  // Declared after the script because it is built on the script's link and log; it is therefore
  // also destroyed before them.
  Debugger dbg{script.link, script.log, test::FakeDecode};
};

TEST_F(DebuggerTest, NewSessionSetsTheEntryBreakpointAndStartsTheProcess) {
  // Both modes run in the same debugger, so the second pass also checks that another code selector
  // gets a new session, at index 1, beside the first.
  for (const bool x32 : {false, true}) {
    SCOPED_TRACE(x32);
    ProcessLayout p;
    p.x32 = x32;
    p.code = x32 ? 0x40 : 0x36;
    const int index = open(p);  // the entry breakpoint: 5C 00 or CC 00 00 00 by WB, then RP
    ASSERT_EQ(x32 ? 1 : 0, index);
    const DebugSession& s = session(index);
    EXPECT_EQ(x32 ? 0x08 : 0x00, s.ModeByte);
    EXPECT_EQ(0x37, s.PsoSelector);
    EXPECT_EQ(1u, s.BreakpointMask);
    EXPECT_EQ(p.ip, s.Slots[0].Offset);
    // Four bytes are read and saved in both modes, although an X16 breakpoint replaces only two of
    // them.
    EXPECT_EQ(codeWord(p.ip), s.Slots[0].Saved);
    // The segment limit counts units of 32 bytes: 40h * 32 = 800h.
    EXPECT_EQ(0x800u, s.CodeLength);
    // 256 bytes from 120h: 2-byte or 4-byte instructions; the IP's row is selected.
    ASSERT_EQ(x32 ? 64u : 128u, dbg.codeView().rows().size());
    EXPECT_EQ(0x120u, dbg.codeView().rows()[0].offset);
    EXPECT_EQ(p.ip, dbg.codeView().rows()[static_cast<size_t>(dbg.codeView().selectedRow())].offset);
    EXPECT_EQ(index, dbg.CurrentSession);
    EXPECT_EQ(index, dbg.ShownSession);
  }
  EXPECT_EQ("", script.log.text());
}

TEST_F(DebuggerTest, OpeningTheSameProcessAgainSelectsItsSessionWithoutASecondEntryBreakpoint) {
  ProcessLayout p;
  open(p);
  // Only the context and the code view are read again. The script has no read of the PSO selector,
  // no WB and no RP, so sending one of them would fail here.
  script.contextRefresh(p, DebugScript::Image(p));
  script.codeFill(p);
  EXPECT_EQ(0, dbg.openSession(p.fullSelector()));
  EXPECT_EQ(1, dbg.sessions().count());
  EXPECT_EQ(1u, session().BreakpointMask);
}

TEST_F(DebuggerTest, RoutedProcessGetsItsCaptionPrefixAndRoutedCommands) {
  ProcessLayout p;
  p.prefix = "@02";
  open(p);  // every exchange of the script is routed to CPU 02
  // The CPU number is the top byte of the selector: 36h on CPU 02 is 02000036h, and the session
  // derives its prefix from it.
  EXPECT_EQ("02000036", SessionCaption(session().ProcessSelector));
  EXPECT_EQ("@02", session().SessionPrefix.text());
}

TEST_F(DebuggerTest, ToggleTwiceLeavesTheCodeAsItWasAndTheSlotFree) {
  ProcessLayout p;
  open(p);
  script.read("", p.code, 0x130, DebugScript::Code(0x130, 4));
  // The read comes before the write, since afterwards the target would return the breakpoint
  // instead of the code to save.
  script.write("WB", "", p.code, 0x130, kBreakX16);
  dbg.toggleBreakpoint(0x130);
  // Slot 0 holds the entry breakpoint, so the new one takes slot 1 and the mask becomes 1 | 2 = 3.
  EXPECT_EQ(3u, session().BreakpointMask);
  EXPECT_EQ(0x130u, session().Slots[1].Offset);
  // Removal needs no read: the bytes come from the slot. Of the four saved at 130h, F1 F6 FB 00,
  // only F1 F6 go back, the length of an X16 breakpoint.
  script.write("WB", "", p.code, 0x130, DebugScript::Code(0x130, 2));
  dbg.toggleBreakpoint(0x130);
  EXPECT_EQ(1u, session().BreakpointMask);
}

TEST_F(DebuggerTest, SavedCodeThatIsABreakpointIsNeverWrittenBack) {
  ProcessLayout p;
  open(p);
  // A slot whose saved code is the breakpoint instruction: toggle, close and
  // run refuse to write it, and say so.
  session().Slots[1] = {0x140, 0x2FF0, false};
  session().setInUse(1, true);
  dbg.toggleBreakpoint(0x140);
  EXPECT_FALSE(session().inUse(1));
  EXPECT_NE(std::string::npos,
            script.log.text().find("the saved code at 00000140 is a breakpoint instruction (F0 2F); it was not written back"));
  // For X16 only the low half counts: 12342FF0h starts with the bytes F0 2F, so it is a breakpoint
  // instruction whatever the upper half holds.
  session().Slots[2] = {0x150, 0x12342FF0, false};
  session().setInUse(2, true);
  // The process is stopped before code is put back. Only slot 0 has a write in the script; the
  // refusal for slot 2 makes the result not done.
  script.process("SP", p.code);
  script.write("WO", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  EXPECT_FALSE(dbg.closeSession(0).done());
  EXPECT_NE(std::string::npos, script.log.text().find("the code could not be put back at 00000150 (F0 2F)"));
}

TEST_F(DebuggerTest, AHitWhereThisToolWroteNothingIsTheProcesssOwnAndIsNeverWritten) {
  ProcessLayout p;
  open(p);
  // The event names an offset that no slot has, with the PSO of this session, so it is recorded in
  // the first free slot. The context is read again because the session is the one shown.
  script.rb("", {{0x140, p.pso}});
  script.contextRefresh(p, DebugScript::Image(p));
  script.link.signalEvent();
  ASSERT_TRUE(session().inUse(1));
  EXPECT_EQ(0x140u, session().Slots[1].Offset);
  EXPECT_TRUE(session().Slots[1].Own);
  // The slot must not save the instruction found there as if it were replaced code, or a later
  // restore would write a breakpoint.
  EXPECT_FALSE(IsBreakpointCode(session().Slots[1].Saved, false));
  // Toggling it off writes nothing; a toggle on code that already holds a
  // breakpoint instruction takes it as the process's own and writes nothing.
  dbg.toggleBreakpoint(0x140);
  EXPECT_FALSE(session().inUse(1));
  // The code read back starts with F0 2F, so there is nothing to replace and no WB follows. Slot
  // 1, just freed, is used again.
  script.read("", p.code, 0x160, {0xF0, 0x2F, 0x11, 0x22});
  dbg.toggleBreakpoint(0x160);
  ASSERT_TRUE(session().inUse(1));
  EXPECT_TRUE(session().Slots[1].Own);
  // Close puts back the entry code only.
  script.process("SP", p.code);
  script.write("WO", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  EXPECT_TRUE(dbg.closeSession(0).done());
  EXPECT_EQ("", script.log.text());
}

TEST_F(DebuggerTest, FailedReadOfTheReplacedCodeSetsNoBreakpoint) {
  ProcessLayout p;
  open(p);
  script.readFails("", p.code, 0x130, 4);
  dbg.toggleBreakpoint(0x130);
  // Without the replaced code there would be nothing to put back later, so the toggle ends before
  // its write and only the entry slot stays in use.
  EXPECT_EQ(1u, session().BreakpointMask);
}

TEST_F(DebuggerTest, FailedRestoreKeepsTheSlotSoTheCodeCanStillBePutBack) {
  ProcessLayout p;
  open(p);
  script.read("", p.code, 0x130, DebugScript::Code(0x130, 4));
  script.write("WB", "", p.code, 0x130, kBreakX16);
  dbg.toggleBreakpoint(0x130);
  // The restore is refused: the slot stays in use, marked, with its saved code.
  script.write("WB", "", p.code, 0x130, DebugScript::Code(0x130, 2), "ER");
  dbg.toggleBreakpoint(0x130);
  EXPECT_TRUE(session().inUse(1));
  EXPECT_TRUE(session().Slots[1].restoreFailed);
  EXPECT_EQ(codeWord(0x130), session().Slots[1].Saved);
  EXPECT_NE(std::string::npos, script.log.text().find("the code at 00000130 could not be put back"));
  // Its acknowledgement lost: still kept.
  script.write("WB", "", p.code, 0x130, DebugScript::Code(0x130, 2), "");
  dbg.toggleBreakpoint(0x130);
  EXPECT_TRUE(session().inUse(1));
  // The next toggle tries again and frees it.
  script.write("WB", "", p.code, 0x130, DebugScript::Code(0x130, 2));
  dbg.toggleBreakpoint(0x130);
  EXPECT_FALSE(session().inUse(1));
  EXPECT_FALSE(session().Slots[1].restoreFailed);
}

TEST_F(DebuggerTest, FailedBreakpointWriteIsReportedAndTheSlotKept) {
  ProcessLayout p;
  open(p);
  script.read("", p.code, 0x130, DebugScript::Code(0x130, 4));
  script.write("WB", "", p.code, 0x130, kBreakX16, "ER");
  dbg.toggleBreakpoint(0x130);
  // The slot keeps the code read before the write, so a later toggle or close can still put it
  // back.
  EXPECT_TRUE(session().inUse(1));
  EXPECT_NE(std::string::npos, script.log.text().find("the breakpoint at 00000130 could not be written"));
}

TEST_F(DebuggerTest, RunRemovesTheBreakpointThatHoldsTheProcess) {
  ProcessLayout p;
  open(p);
  // The entry breakpoint stands at the IP, 124h. Putting back B5 BA with WB is what lets the
  // process go on; no separate run command is sent.
  script.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  dbg.run();
  EXPECT_EQ(0u, session().BreakpointMask);
  dbg.run();  // nothing at the IP any more: nothing is sent
}

TEST_F(DebuggerTest, StepMovesTheBreakpointAndTheEventInItsLastReadRefreshesTheView) {
  ProcessLayout p;
  open(p);
  // The bytes B5 BA form the word BAB5h, which matches no branch, loop or return pattern and is 2
  // bytes long, so the next address is 126h.
  const uint32_t next = p.ip + 2;  // the word at the IP is no branch
  script.read("", p.code, next, DebugScript::Code(next, 4));
  // The new breakpoint must be in place before the code at the IP is restored, because that
  // restore releases the process and it could otherwise run past 126h.
  script.write("WB", "", p.code, next, kBreakX16);
  script.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  // The process reached the new breakpoint before the last read was answered.
  script.read("", p.code, p.ip, DebugScript::Code(p.ip, 4), kMarker);
  script.rb("", {{next, p.pso}});
  ProcessLayout moved = p;
  moved.ip = next;
  // The layout supplies only the addresses to read; the new IP comes from the image. No code fill
  // follows, since 126h lies in the 256 bytes from 120h already shown.
  script.contextRefresh(p, DebugScript::Image(moved));
  EXPECT_TRUE(dbg.step());
  EXPECT_EQ(1u, session().BreakpointMask);
  EXPECT_EQ(next, session().Slots[0].Offset);
  EXPECT_EQ(codeWord(next), session().Slots[0].Saved);
  EXPECT_EQ(next, session().ip());
  EXPECT_EQ(1u, session().Hits);
  EXPECT_EQ(0, dbg.LastHitSlot);
  EXPECT_EQ(next, dbg.codeView().rows()[static_cast<size_t>(dbg.codeView().selectedRow())].offset);
}

TEST_F(DebuggerTest, StepOverC9PlacesNoBreakpoint) {
  ProcessLayout p;
  p.x32 = true;
  open(p);
  // Changing the saved word is enough to choose the instruction being stepped over: step decides
  // from the slot, not from the target's memory.
  session().Slots[0].Saved = 0x000000C9;
  script.read("", p.code, p.ip + 4, DebugScript::Code(p.ip + 4, 4));
  script.write("WB", "", p.code, p.ip, WordVec(0xC9));
  script.read("", p.code, p.ip, DebugScript::Code(p.ip, 4));
  EXPECT_TRUE(dbg.step());
  // The slot still moves on to 128h, with the code read there, although no breakpoint was written
  // at that address.
  EXPECT_EQ(p.ip + 4, session().Slots[0].Offset);
}

TEST_F(DebuggerTest, StepOverAReturnReadsTheStackOfTheCurrentCpl) {
  ProcessLayout p;
  open(p);
  session().Slots[0].Saved = 0x0FF0;
  // CPL 1 (byte 2 is F4h): its stack pointer.
  test::PutWord(&session().Image[ctx::StackSelector + 16], 0x41);
  test::PutWord(&session().Image[ctx::StackOffset + 16], 0x1FC);
  // The word on top of the stack, 300h, is the return address, and the breakpoint goes there
  // rather than to IP + 2.
  script.read("", 0x41, 0x1FC, WordVec(0x300));
  script.read("", p.code, 0x300, DebugScript::Code(0x300, 4));
  script.write("WB", "", p.code, 0x300, kBreakX16);
  script.write("WB", "", p.code, p.ip, {0xF0, 0x0F});
  script.read("", p.code, p.ip, DebugScript::Code(p.ip, 4));
  EXPECT_TRUE(dbg.step());
  EXPECT_EQ(0x300u, session().Slots[0].Offset);
}

TEST_F(DebuggerTest, StepWithoutABreakpointAtTheIpDoesNothing) {
  ProcessLayout p;
  open(p);
  // Slot 0 still stands at 124h, so with the IP at 200h no slot matches. Both commands return
  // false before sending anything.
  test::PutWord(&session().Image[ctx::Ip], 0x200);
  EXPECT_FALSE(dbg.step());
  EXPECT_FALSE(dbg.runToCursor(0x140));
}

TEST_F(DebuggerTest, StepWhoseRestoreFailsKeepsBothBreakpointsInSlots) {
  ProcessLayout p;
  open(p);
  const uint32_t next = p.ip + 2;
  script.read("", p.code, next, DebugScript::Code(next, 4));
  script.write("WB", "", p.code, next, kBreakX16);
  script.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2), "ER");
  script.read("", p.code, p.ip, DebugScript::Code(p.ip, 4));
  EXPECT_TRUE(dbg.step());
  // Slot 0 still holds the code at the IP; the new breakpoint has its own slot.
  EXPECT_EQ(p.ip, session().Slots[0].Offset);
  EXPECT_EQ(codeWord(p.ip), session().Slots[0].Saved);
  EXPECT_TRUE(session().Slots[0].restoreFailed);
  EXPECT_TRUE(session().inUse(1));
  EXPECT_EQ(next, session().Slots[1].Offset);
  EXPECT_EQ(codeWord(next), session().Slots[1].Saved);
}

TEST_F(DebuggerTest, StepOntoAnotherBreakpointLetsTheProcessGoOnToIt) {
  ProcessLayout p;
  open(p);
  const uint32_t next = p.ip + 2;
  session().Slots[1] = {next, codeWord(next), false};
  session().setInUse(1, true);
  // The target returns the breakpoint already standing at 126h. No second one is written, and
  // these bytes must not replace the code saved in slot 1.
  script.read("", p.code, next, {0xF0, 0x2F, 0x00, 0x00});
  script.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  script.read("", p.code, p.ip, DebugScript::Code(p.ip, 4));
  EXPECT_TRUE(dbg.step());
  // Slot 0 is freed after its restore and slot 1 stays: mask 2.
  EXPECT_EQ(2u, session().BreakpointMask);
  EXPECT_EQ(codeWord(next), session().Slots[1].Saved);  // the original code, not the breakpoint
}

TEST_F(DebuggerTest, RunToCursorMovesTheBreakpointThere) {
  ProcessLayout p;
  open(p);
  script.read("", p.code, 0x140, DebugScript::Code(0x140, 4));
  // The breakpoint at the cursor goes out as WO, where step uses WB; the restore at the IP, which
  // releases the process, is a WB in both.
  script.write("WO", "", p.code, 0x140, kBreakX16);
  script.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2));
  // The closing read is at offset 0 here, not at the IP as in a step.
  script.read("", p.code, 0, DebugScript::Code(0, 4));
  EXPECT_TRUE(dbg.runToCursor(0x140));
  EXPECT_EQ(1u, session().BreakpointMask);
  EXPECT_EQ(0x140u, session().Slots[0].Offset);
  EXPECT_EQ(codeWord(0x140), session().Slots[0].Saved);
}

TEST_F(DebuggerTest, CloseStopsTheProcessPutsBackEveryBreakpointAndShowsTheFirstSession) {
  ProcessLayout a, b;
  b.code = 0x50;
  b.x32 = true;
  open(a);
  open(b);
  ASSERT_EQ(1, dbg.CurrentSession);
  // Selecting a session sends nothing: no exchange is scripted for it.
  dbg.selectSession(0);
  script.read("", a.code, 0x130, DebugScript::Code(0x130, 4));
  script.write("WB", "", a.code, 0x130, kBreakX16);
  dbg.toggleBreakpoint(0x130);
  bool allClosed = false;
  dbg.onAllClosed = [&] { allClosed = true; };
  // Stop first, then one WO for each slot in use, in slot order. Session b is not touched.
  script.process("SP", a.code);
  script.write("WO", "", a.code, a.ip, DebugScript::Code(a.ip, 2));
  script.write("WO", "", a.code, 0x130, DebugScript::Code(0x130, 2));
  EXPECT_TRUE(dbg.closeSession(0).done());
  ASSERT_EQ(1, dbg.sessions().count());
  // Session b has moved from index 1 to 0, and the current and shown indexes follow it.
  EXPECT_EQ(0x50u, session().ProcessSelector);
  EXPECT_TRUE(session().x32());
  EXPECT_EQ(0, dbg.CurrentSession);
  EXPECT_EQ(0, dbg.ShownSession);
  EXPECT_EQ(0x120u, dbg.codeView().rows().front().offset);
  EXPECT_FALSE(allClosed);
  script.process("SP", b.code);
  // An X32 restore writes all four bytes. This one is refused.
  script.write("WO", "", b.code, b.ip, DebugScript::Code(b.ip, 4), "ER");
  EXPECT_FALSE(dbg.closeSession(0).done());
  // Unlike a failed toggle, a failed close still removes the session, so the log has to carry the
  // address and the bytes. The callback runs once the list is empty, whether or not the code was
  // put back.
  EXPECT_TRUE(allClosed);
  EXPECT_EQ(0, dbg.sessions().count());
  EXPECT_EQ(-1, dbg.CurrentSession);
  EXPECT_NE(std::string::npos, script.log.text().find("the code could not be put back at 00000124 (B5 BA BF C4)"));
}

TEST_F(DebuggerTest, ClosingTheToolPutsBackTheBreakpointsOfEverySession) {
  ProcessLayout a, b;
  b.code = 0x50;
  open(a);
  open(b);
  // The script takes the sessions from the last to the first, finishing the stop and restore of
  // one before it goes on to the next.
  script.process("SP", b.code);
  script.write("WO", "", b.code, b.ip, DebugScript::Code(b.ip, 2));
  script.process("SP", a.code);
  script.write("WO", "", a.code, a.ip, DebugScript::Code(a.ip, 2));
  EXPECT_TRUE(dbg.closeAllSessions().done());
  EXPECT_EQ(0, dbg.sessions().count());
}

TEST_F(DebuggerTest, BreakpointLogWithNoEventsReadsOneMoreByteAndRecordsNothing) {
  ProcessLayout p;
  open(p);
  script.rb("", {});
  script.link.signalEvent();
  // The reply ends with a status byte after the count even when no events follow. Left unread, it
  // would be taken as the start of the next reply.
  EXPECT_EQ(0u, script.channel->pendingInput());
  EXPECT_EQ(1u, session().BreakpointMask);
  EXPECT_EQ(0u, session().Hits);
}

TEST_F(DebuggerTest, EventsOfARoutedCpuMatchOnlyTheSessionsOfThatCpu) {
  // Every listed CPU is asked for its log in turn, which gives the three RB exchanges below.
  script.link.CpuList = {};
  script.link.CpuList[0] = 1;
  script.link.CpuList[1] = 2;
  script.link.CpuList[2] = 5;
  // Two processes with the same PSO selector, on CPU 01 and CPU 02.
  const int local = dbg.sessions().add(0x34);
  const int routed = dbg.sessions().add(0x02000034);
  dbg.sessions()[local].PsoSelector = 0x35;
  dbg.sessions()[routed].PsoSelector = 0x35;
  dbg.sessions()[routed].ModeByte = 0x08;
  script.rb("", {});
  script.rb("@02", {{0x200, 0x35}, {0x208, 0x35}});
  // No session belongs to CPU 05, so this event is only counted as unmatched, though its PSO
  // selector equals that of both sessions.
  script.rb("@05", {{0x300, 0x35}});
  script.link.signalEvent();
  EXPECT_EQ(0u, dbg.sessions()[local].BreakpointMask);
  EXPECT_EQ(3u, dbg.sessions()[routed].BreakpointMask);
  EXPECT_EQ(0x200u, dbg.sessions()[routed].Slots[0].Offset);
  // The process's own breakpoint instruction: recorded, nothing saved to write back.
  EXPECT_TRUE(dbg.sessions()[routed].Slots[0].Own);
  EXPECT_FALSE(IsBreakpointCode(dbg.sessions()[routed].Slots[0].Saved, true));
  EXPECT_EQ(1, dbg.LastHitSlot);
  EXPECT_EQ(1u, dbg.unmatchedEvents());
  // A local event: the local session only.
  script.rb("", {{0x100, 0x35}});
  script.rb("@02", {{0x200, 0x35}});
  script.rb("@05", {});
  script.link.signalEvent();
  EXPECT_EQ(1u, dbg.sessions()[local].BreakpointMask);
  EXPECT_TRUE(dbg.sessions()[local].Slots[0].Own);
  EXPECT_EQ(0x100u, dbg.sessions()[local].Slots[0].Offset);
  // The offset 200h already has slot 0, so a repeated hit takes no new slot. It still counts: two
  // hits before and one now make 3.
  EXPECT_EQ(3u, dbg.sessions()[routed].BreakpointMask);
  EXPECT_EQ(0, dbg.LastHitSlot);
  EXPECT_EQ(3u, dbg.sessions()[routed].Hits);
}

// A CPU of the list that gives no reply to its first "RB" (a route to a CPU
// that does not exist gets none) is not asked again, so no later fetch waits
// its time-out; unless a session waits for its events, or the list changes.
TEST_F(DebuggerTest, ACpuThatNeverAnsweredTheBreakpointLogIsNotAskedAgain) {
  script.link.CpuList = {};
  script.link.CpuList[0] = 1;
  script.link.CpuList[1] = 2;
  script.link.CpuList[2] = 7;
  script.rb("", {});
  script.rb("@02", {});
  script.channel->expect("@070004RB \r");  // no reply
  script.link.signalEvent();
  // CPU 02 answered once: a reply it does not give later is no reason to drop it.
  script.rb("", {});
  script.channel->expect("@020004RB \r");
  script.link.signalEvent();
  script.rb("", {});
  script.rb("@02", {});
  script.link.signalEvent();
  // A session on CPU 07: its events are awaited, so it is asked again.
  const int routed = dbg.sessions().add(0x07000034);
  dbg.sessions()[routed].PsoSelector = 0x35;
  script.rb("", {});
  script.rb("@02", {});
  script.rb("@07", {{0x200, 0x35}});
  script.link.signalEvent();
  EXPECT_EQ(1u, dbg.sessions()[routed].BreakpointMask);
  // Another list: everything is asked again.
  dbg.sessions().remove(routed);
  script.link.CpuList[1] = 9;
  script.rb("", {});
  script.channel->expect("@090004RB \r");
  script.rb("@07", {});
  script.link.signalEvent();
  script.rb("", {});
  script.rb("@07", {});
  script.link.signalEvent();
}

TEST_F(DebuggerTest, ABreakpointLogIsTakenOnlyAsFarAsItIsLaidOut) {
  // A count that is no number or no log, or a record that is no event: the
  // fetch keeps the records before it and names the garbled reply.
  struct Case {
    const char* name;
    std::string reply;
    size_t records;
    LinkFault fault;
  };
  using test::kReady;
  const std::string two = "0000020000000035\r\n0000020800000035\r\n";
  const Case cases[] = {
      {"two events", "RB \r\n" + Hex(2, 16) + "\r\n" + two + kReady, 2, LinkFault::None},
      {"a count that is no number", "RB \r\n00000000000000Z2\r\n" + two + kReady, 0, LinkFault::Garbled},
      {"a count past any log", "RB \r\n" + Hex(1u << 20, 16) + "\r\n" + two, 0, LinkFault::Garbled},
      {"a record that is no event", "RB \r\n" + Hex(3, 16) + "\r\n" + two.substr(0, 18) + "00000208000000#5\r\n" +
                                        two.substr(0, 18) + kReady,
       1, LinkFault::Garbled},
  };
  script.link.CpuList = {};
  script.link.CpuList[0] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.link.clearLastFailure();
    script.channel->expect("RB \r", c.reply);
    EXPECT_EQ(FetchBreakpointRecords(script.link).size(), c.records);
    EXPECT_EQ(script.link.lastFailure().fault, c.fault);
    while (script.channel->pendingInput() > 0) script.link.ReadRaw(0, 1);
  }
}

TEST_F(DebuggerTest, EventMatchingCoversEverySessionAndEverySlot) {
  // Session i gets the PSO selector 200h + i, so 21Fh belongs to the last one, index 31.
  for (int i = 0; i < kMaxDebugSessions; ++i) dbg.sessions()[dbg.sessions().add(0x100 + i)].PsoSelector = 0x200 + i;
  DebugSession& last = dbg.sessions()[31];
  last.BreakpointMask = 0x7FFFFFFF;  // only slot 31 free
  script.rb("", {{0x400, 0x21F}});
  script.link.signalEvent();
  EXPECT_TRUE(last.inUse(31));
  EXPECT_EQ(0x400u, last.Slots[31].Offset);
  EXPECT_EQ(31, dbg.LastHitSlot);
  // With every slot in use nothing more is recorded.
  script.rb("", {{0x404, 0x21F}});
  script.link.signalEvent();
  EXPECT_EQ(0x400u, last.Slots[31].Offset);
  // The hit is counted even when no slot is left to record its offset.
  EXPECT_EQ(2u, last.Hits);
}

TEST_F(DebuggerTest, The33rdSessionIsDropped) {
  for (int i = 0; i < kMaxDebugSessions; ++i) dbg.sessions().add(0x100 + i);
  EXPECT_EQ(-1, dbg.openSession(0x99));  // nothing is sent
  EXPECT_EQ(kMaxDebugSessions, dbg.sessions().count());
}

TEST_F(DebuggerTest, DebugProcessCreatesTheProcessThenOpensIt) {
  script.link.CpuList[1] = 2;
  ProcessLayout p;
  p.code = 0x38;
  p.pso = 0x39;
  p.prefix = "@02";
  const std::string cp = "CP 000038 0000ABCD\r";
  // The reply ends with the event marker, yet the script has the RB exchanges after the whole
  // opening: the event waits until the session exists.
  script.channel->expect(test::Routed("@02", cp), cp + "\nOK\r\n" + kMarker);
  script.open(p);
  script.rb("", {});
  script.rb("@02", {});
  int refreshed = 0;
  Debugger::Hooks hooks;
  hooks.refreshTree = [&] { ++refreshed; };
  // A PSO of 0 means that the process is not created yet, so CP is sent first. The parameter goes
  // out as a second number of eight digits.
  EXPECT_EQ(DebugProcessOutcome::Opened, dbg.DebugProcess({0x38, 0, "Logger"}, CpuRoute::Routed(0x02), 0xABCD, hooks));
  EXPECT_EQ(1, refreshed);
  EXPECT_EQ(0x02000038u, session().ProcessSelector);
  EXPECT_TRUE(script.link.LinkIdle());
}

TEST_F(DebuggerTest, DebugProcessWithoutParameterAndItsFailures) {
  // A short "CP" reply: no session.
  script.channel->expect("CP 000038\r", "CP 000038\r\nOK");
  EXPECT_EQ(DebugProcessOutcome::CreateFailed, dbg.DebugProcess({0x38, 0, "Logger"}, CpuRoute(), 0));
  // An active process is not opened; nothing is sent.
  EXPECT_EQ(DebugProcessOutcome::ProcessActive, dbg.DebugProcess({0x34, 0x35, "Monitor [active]"}, CpuRoute(), 0));
  EXPECT_EQ(0, dbg.sessions().count());
  // A suspended one is.
  ProcessLayout p;
  script.open(p);
  // This process already has a PSO, so it is opened directly, with no CP.
  EXPECT_EQ(DebugProcessOutcome::Opened, dbg.DebugProcess({0x36, 0x37, "NetService [suspended]"}, CpuRoute(), 0));
}

TEST_F(DebuggerTest, RefusedCreateOpensNoSessionAndSaysSo) {
  // The acknowledgement decides, whatever the reply's length.
  script.channel->expect("CP 000038\r", "CP 000038\r\nER\r\n" + test::kReady);
  EXPECT_EQ(DebugProcessOutcome::CreateRefused, dbg.DebugProcess({0x38, 0, "Logger"}, CpuRoute(), 0));
  EXPECT_EQ(0, dbg.sessions().count());
  EXPECT_NE(std::string::npos, script.log.text().find("00000038: the target refused to create the process"));
  const std::string cp = "CP 000038 00000001\r";
  script.channel->expect(test::Routed("@02", cp), cp + "\nER\r\n" + test::kReady);
  EXPECT_EQ(DebugProcessOutcome::CreateRefused, dbg.DebugProcess({0x38, 0, "Logger"}, CpuRoute::Routed(0x02), 1));
  EXPECT_EQ(0, dbg.sessions().count());
}

// Every exchange of a command may carry the event marker. Whichever one the
// hit of the process comes in, it finds the slot the command recorded.
TEST_F(DebuggerTest, HitInsideAnyExchangeOfAStepFindsTheMovedBreakpoint) {
  // Each pass has its own script and debugger, so slots and counters start afresh; the script of
  // the fixture stays unused.
  for (int inside = 0; inside < 3; ++inside) {
    SCOPED_TRACE(inside);
    DebugScript sc;
    Debugger d{sc.link, sc.log, test::FakeDecode};
    d.installEventHook();
    sc.link.CpuList[0] = 1;
    ProcessLayout p;
    sc.open(p);
    d.openSession(p.code);
    const uint32_t next = p.ip + 2;
    ContextImage there = DebugScript::Image(p);
    test::PutWord(&there[ctx::Ip], next);
    // 0: the breakpoint's write, 1: the restore that lets the process go, 2: the last read.
    sc.read("", p.code, next, DebugScript::Code(next, 4));
    sc.write("WB", "", p.code, next, kBreakX16, "OK", inside == 0 ? kMarker : test::kReady);
    if (inside == 0) {
      // The process is still held at the IP at this moment, so its log is empty and nothing is
      // refreshed.
      sc.rb("", {});
    }
    sc.write("WB", "", p.code, p.ip, DebugScript::Code(p.ip, 2), "OK", inside == 1 ? kMarker : test::kReady);
    if (inside == 1) {
      // The hit is handled inside the restore, before the last read of the step. Slot 0 must
      // already stand at 126h by then, or the hit would be recorded in another slot as the
      // process's own breakpoint.
      sc.rb("", {{next, p.pso}});
      ProcessLayout moved = p;
      moved.ip = next;
      sc.contextRefresh(moved, there);
    }
    sc.read("", p.code, p.ip, DebugScript::Code(p.ip, 4), inside == 2 ? kMarker : test::kReady);
    if (inside == 2) {
      sc.rb("", {{next, p.pso}});
      ProcessLayout moved = p;
      moved.ip = next;
      sc.contextRefresh(moved, there);
    }
    EXPECT_TRUE(d.step());
    const DebugSession& s = d.sessions()[0];
    EXPECT_EQ(1u, s.BreakpointMask);
    EXPECT_EQ(next, s.Slots[0].Offset);
    EXPECT_EQ(codeWord(next), s.Slots[0].Saved);
    EXPECT_FALSE(s.Slots[0].Own);
    EXPECT_EQ(0, d.LastHitSlot);
    // A hit clears Released. In pass 0 no hit is reported after the restore, so the process still
    // counts as running.
    EXPECT_EQ(inside == 0, s.Released);
    EXPECT_EQ("", sc.log.text());
    EXPECT_TRUE(sc.channel->done());
  }
}

TEST_F(DebuggerTest, WindowCloseKeepsSessionsAndStopsEventRefresh) {
  ProcessLayout p;
  open(p);
  dbg.windowClosed();
  // The event is still recorded, in slot 1 (mask 3).
  script.rb("", {{0x130, p.pso}});
  script.link.signalEvent();  // no context refresh while the window is closed
  EXPECT_EQ(3u, session().BreakpointMask);
  EXPECT_EQ(1, dbg.sessions().count());
}

}  // namespace
}  // namespace tv
