// The flash file store and the autorun list: exchanges byte for byte, the
// simulated flash controller and file store end to end.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser/process_list.h"
#include "ops/autorun.h"
#include "ops/flash_files.h"
#include "settings/selectors.h"
#include "sim/flash.h"
#include "sim/world_processes.h"
#include "sysviews/sysviews_test_util.h"
#include "views/tree_nodes.h"

namespace tv {
namespace {

using test::kReadyByte;

// Stands in for the waits between flash steps, so the tests do not spend the time a real device
// needs.
const Pause kNoPause = [](int) {};

// Builds the start of a GC answer: the echo, a line feed, the length of the list as 16 hexadecimal
// digits, and CR LF.
std::string ListHead(uint64_t n) { return "GC \r\n" + Hex(n, 16) + "\r\n"; }

TEST(FlashFiles, FileListReadsTheAnnouncedLengthOrNothing) {
  struct Case {
    const char* name;
    std::string reply;
    bool complete;
    std::vector<std::string> names;
    size_t leftOver;  // bytes the list read did not take
  };
  // The length covers the names with their line ends but not the status byte after them. In the
  // second case that is 3 for a, 3 for bb, 3 for cc and 4 for dd, 13 together. When the length
  // cannot be used, the bytes after the head stay unread, which gives the 3 and the 1 left over.
  const Case cases[] = {
      {"empty flash: one more byte", ListHead(0) + kReadyByte, true, {}, 0},
      {"names ended by CR, LF or CR LF", ListHead(13) + "a\r\nbb\ncc\rdd\r\n" + kReadyByte, true, {"a", "bb", "cc", "dd"}, 0},
      {"short list", ListHead(13) + "a\r\nbb", false, {}, 0},
      {"short head", "GC \r\n0000", false, {}, 0},
      {"garbage length", "GC \r\nZZZZZZZZZZZZZZZZ\r\nabc", false, {}, 3},
      {"length past the buffer", ListHead(0xFFFFFFF0) + "x", false, {}, 1},
      {"a control byte in a name", ListHead(5) + "a\x01b\r\n" + kReadyByte, false, {}, 0},
      {"no status byte after the names", ListHead(4) + "ab\r\n>", false, {}, 0},
      {"the last name without its line end", ListHead(4) + "abcd" + kReadyByte, false, {}, 0},
      {"no line feed after the echo", "GC \rX" + Hex(0, 16) + "\r\n", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedLink s;
    s.channel->expect("GC \r", c.reply);
    const FlashFileList list = RefreshFiles(s.link, CpuRoute());
    EXPECT_EQ(list.outcome.done(), c.complete);
    if (!c.complete) {
      EXPECT_EQ(list.outcome.step, "GC");
      EXPECT_FALSE(list.outcome.reason.empty());
    }
    // A list that fails gives no names at all, even where some arrived whole, as a does in the
    // short list. Callers need not handle half a list.
    EXPECT_EQ(list.names, c.names);
    EXPECT_EQ(s.channel->pendingInput(), c.leftOver);
  }
}

TEST(FlashFiles, DefaultNameAndSelectorComeFromTheSelectedNode) {
  const TreeNode process{"Monitor [active]", NodeProcess, 0x34, 0x35, {}};
  const TreeNode pso{"PSO 000035", NodePso, 0x35, 0, {}};
  const TreeNode files{"Files", NodeFiles, 0, 1, {}};
  // The state in brackets is not part of the process name, so it is cut from the caption. The
  // selector is the node's first number, 34, not its second.
  EXPECT_EQ(FlashSaveDefaultsFor(&process, "").fileName, "Monitor");
  EXPECT_EQ(FlashSaveDefaultsFor(&process, "").selectorText, "000034");
  EXPECT_EQ(FlashSaveDefaultsFor(&pso, "").fileName, "PSO 000035");
  // A Files node stands for no object: the name is left empty and the selector falls back to the
  // text passed in.
  EXPECT_EQ(FlashSaveDefaultsFor(&files, "000021").fileName, "");
  EXPECT_EQ(FlashSaveDefaultsFor(&files, "000021").selectorText, "000021");
}

TEST(FlashFiles, DeleteWaitsForTheStatusByteAtMostAHundredReads) {
  {
    test::ScriptedLink s;
    s.channel->expect("DF x\r", "DF x\r\nFile x deleted\r\n" + kReadyByte + "after");
    const FlashCommandResult r = DeleteFlashFile(s.link, CpuRoute(), "x");
    // The first read takes the four characters of DF x without the carriage return, which is why
    // that return opens the consumed text below.
    EXPECT_EQ(r.replyBytes, 4u);
    EXPECT_EQ(r.status, ReadyStatus);
    EXPECT_EQ(r.consumed, "\r\nFile x deleted\r\n");
    EXPECT_EQ(s.channel->pendingInput(), 5u);  // it stopped at the status byte
  }
  {
    test::ScriptedLink s;
    // No status byte comes. After the four echoed characters there are 150 dots, so a limit of 100
    // reads must leave 50 of them.
    s.channel->expect("DF x\r", "DF x" + std::string(150, '.'));
    const FlashCommandResult r = DeleteFlashFile(s.link, CpuRoute(), "x");
    EXPECT_FALSE(r.status);
    EXPECT_EQ(s.channel->pendingInput(), 50u);  // 100 single-byte reads, then it gave up
  }
  {
    test::ScriptedLink s;
    // A routed command starts with @, the CPU in two digits and the length in four; DF x with its
    // carriage return makes 5. The echo comes back without this prefix.
    s.channel->expect("@050005DF x\r", "DF x\r\xBB");
    // Here the byte BB follows the echo. It sets the marker and leads to one call of the event
    // hook.
    EXPECT_TRUE(DeleteFlashFile(s.link, CpuRoute::Routed(0x05), "x").marker);
    EXPECT_EQ(s.link.eventHookCalls(), 1u);
  }
}

// A carriage return ends a command, so a name holding one would make the target run the rest as a
// second command, here DF b. Such text is refused before any byte goes out, whichever field it is
// in.
TEST(FlashFiles, TextWithAControlCharacterIsNeverSent) {
  test::ScriptedLink s;
  EXPECT_FALSE(SaveObjectToFlash(s.link, CpuRoute(), "000020", "a\rDF b", {}, kNoPause).sent);
  EXPECT_FALSE(LoadFlashFile(s.link, CpuRoute(), "a\nb", {}, kNoPause).sent);
  // The length is given because a plain literal would end at the NUL and the test would send a
  // harmless name.
  EXPECT_FALSE(DeleteFlashFile(s.link, CpuRoute(), std::string("a\0b", 3)).sent);
  EXPECT_FALSE(EraseEntireFlash(s.link, CpuRoute(), "12\r34", {}, kNoPause).sent);
  EXPECT_TRUE(s.channel->writes().empty());
}

TEST(FlashFiles, SecurityCodeIsMaskedInTheTraceAndLeftNowhere) {
  // Also when noise comes before the echo, which then lands later in the
  // reply and is completed by a second read.
  for (const std::string noise : {"", "~#\r\n"}) {
    test::ScriptedLink s;
    std::string trace;
    // The bytes of all events go into one string, so a code split over two events would still be
    // found.
    s.link.setTrace([&](const TraceEvent& e) { trace.append(e.bytes.begin(), e.bytes.end()); });
    // The prefix holds 000F, the 15 bytes of the command: EA, a blank, the 11 characters of the
    // code and the carriage return.
    s.channel->expect("@02000FEA S3cr3t-Code\r", noise + "EA S3cr3t-Code\r\r\nFlash erased\r\n" + kReadyByte);
    EraseEntireFlash(s.link, CpuRoute::Routed(0x02), "S3cr3t-Code", {}, kNoPause);
    EXPECT_TRUE(s.channel->done());
    EXPECT_EQ(trace.find("S3cr3t"), std::string::npos) << trace;
    // The inner part is searched for as well, because a mask that is off by a character or two
    // could leave it readable while the full word is gone.
    EXPECT_EQ(trace.find("3cr3"), std::string::npos) << trace;
    EXPECT_NE(trace.find("EA ***********"), std::string::npos) << trace;
    // The link keeps its last bytes in its own buffers, so the code has to be wiped there too. The
    // routed command is 22 bytes long, well inside the 64 looked at.
    const std::string tx(s.link.TxBuffer.begin(), s.link.TxBuffer.begin() + 64);
    const std::string rx(s.link.RxBuffer.begin(), s.link.RxBuffer.begin() + 64);
    EXPECT_EQ(tx.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(rx.find("3cr3"), std::string::npos);
    // The 17 bytes are CR LF, the 12 characters of the message, CR LF and the ready byte.
    EXPECT_EQ(s.channel->pendingInput(), 17u);  // what follows the echo is left for the receiver check
  }
}

// The target's messages, as the receiver check would log them.
std::string Drain(test::SimLink& s) {
  // Reads until a read returns nothing, so the next command finds its own echo first and not old
  // messages.
  std::string out;
  uint8_t b[256];
  while (size_t n = s.link.DeviceHandle->read(b, sizeof b)) out.append(reinterpret_cast<char*>(b), n);
  return out;
}

TEST(FlashFilesSim, FilesAreSavedListedLoadedDeletedAndErased) {
  test::SimLink s;
  sim::Cpu& cpu = *s.target->world().cpu(2);
  const uint32_t probe = sim::Processes(cpu)[1].codeObject;  // "Probe", with a PSO
  EXPECT_TRUE(SaveObjectToFlash(s.link, CpuRoute::Routed(0x02), Hex(probe, 6), "Probe", {}, kNoPause).sent);
  SaveObjectToFlash(s.link, CpuRoute::Routed(0x02), "000020", "pattern object", {}, kNoPause);
  // The save calls leave the target's messages waiting. They are taken off here, or the list read
  // would meet them where it expects its echo.
  Drain(s);
  EXPECT_EQ(RefreshFiles(s.link, CpuRoute::Routed(0x02)).names, (std::vector<std::string>{"Probe", "pattern object"}));
  EXPECT_TRUE(RefreshFiles(s.link, CpuRoute()).names.empty());  // every CPU has its own flash

  // A code object comes back as a process that is not created yet.
  LoadFlashFile(s.link, CpuRoute::Routed(0x02), "Probe", {}, kNoPause);
  const std::string said = Drain(s);
  EXPECT_NE(said.find("File Probe loaded into object "), std::string::npos) << said;
  const auto processes = sim::Processes(cpu);
  ASSERT_FALSE(processes.empty());
  const sim::ProcessInfo& back = processes.back();  // the registry's newest entry
  EXPECT_EQ(back.name, "Probe");
  EXPECT_EQ(back.pso, 0u);
  std::vector<uint8_t> original(static_cast<size_t>(*cpu.objectLength(probe)));
  std::vector<uint8_t> loaded(original.size());
  cpu.readObject(probe, 0, original.data(), original.size());
  cpu.readObject(back.codeObject, 0, loaded.data(), loaded.size());
  // The loaded object has zeros in bytes 72 to 75, so the expected copy gets them too; all other
  // bytes must match exactly.
  std::fill(original.begin() + 72, original.begin() + 76, 0);
  EXPECT_EQ(loaded, original);

  const FlashCommandResult del = DeleteFlashFile(s.link, CpuRoute::Routed(0x02), "pattern object");
  EXPECT_EQ(del.status, ReadyStatus);  // it came after the target's delay
  EXPECT_NE(del.consumed.find("deleted"), std::string::npos);
  EXPECT_EQ(RefreshFiles(s.link, CpuRoute::Routed(0x02)).names, std::vector<std::string>{"Probe"});

  // A wrong code is still sent; it is the target that refuses it. The refusal shows in its message
  // and in the file that is still listed.
  EraseEntireFlash(s.link, CpuRoute::Routed(0x02), "wrong", {}, kNoPause);
  EXPECT_NE(Drain(s).find("Wrong security code"), std::string::npos);
  EXPECT_EQ(RefreshFiles(s.link, CpuRoute::Routed(0x02)).names.size(), 1u);
  EraseEntireFlash(s.link, CpuRoute::Routed(0x02), sim::kFlashSecurityCode, {}, kNoPause);
  EXPECT_NE(Drain(s).find("Flash erased"), std::string::npos);
  const FlashFileList empty = RefreshFiles(s.link, CpuRoute::Routed(0x02));
  EXPECT_TRUE(empty.outcome.done());
  EXPECT_TRUE(empty.names.empty());
}

// ----- the simulated flash controller -----

struct Controller {
  sim::Cpu& cpu;
  // Runs one controller command. The bytes must be in the write buffer before the count is
  // written, because the count is what starts the command; the last call tells the simulated
  // controller of that write.
  void send(std::vector<uint8_t> bytes) {
    cpu.writeObject(sim::sel::FlashWriteBuffer, 0, bytes.data(), bytes.size());
    // The count is 16 bits with the low byte first, so six bytes are written as 06 00.
    const uint8_t count[2] = {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)};
    cpu.writeObject(sim::sel::FlashControl, 0, count, 2);
    sim::FlashControlWritten(cpu, sim::sel::FlashControl, 0, 2);
  }
  // Reads one byte of the flash through its data object, without a controller command. It starts
  // from 0, so a read that fails does not look like an erased byte, which is FF.
  uint8_t at(uint64_t a) {
    uint8_t b = 0;
    cpu.readObject(sim::sel::FlashData, a, &b, 1);
    return b;
  }
};

TEST(FlashController, BehavesAsASerialNorFlash) {
  auto target = sim::Target::create("sim");
  Controller c{*target->world().cpu(1)};
  // 02 programs a page, 06 enables writing and 20 erases a sector. Three address bytes follow,
  // highest first: 00 01 10 is 110, and 55 is the data.
  c.send({0x02, 0, 0x01, 0x10, 0x55});  // no write enable: nothing
  EXPECT_EQ(c.at(0x110), 0xFF);
  c.send({0x06});
  c.send({0x02, 0, 0x01, 0x10, 0x55, 0x66});
  EXPECT_EQ(c.at(0x110), 0x55);
  EXPECT_EQ(c.at(0x111), 0x66);
  c.send({0x02, 0, 0x01, 0x10, 0x11});  // the latch went with the last program
  EXPECT_EQ(c.at(0x110), 0x55);
  c.send({0x06});
  // The first byte meets 55 and is skipped; combining the bits would have given 11. The FF changes
  // nothing, and 77 lands on the erased byte at 112, so one used byte does not stop the rest.
  c.send({0x02, 0, 0x01, 0x10, 0x11, 0xFF, 0x77});  // over an unerased byte: unchanged
  EXPECT_EQ(c.at(0x110), 0x55);
  EXPECT_EQ(c.at(0x112), 0x77);
  c.send({0x06});
  // 1FF is the last byte of its 256-byte page, so the second byte goes to 100, the start of the
  // same page, and not to 200.
  c.send({0x02, 0, 0x01, 0xFF, 1, 2});  // wraps within the page
  EXPECT_EQ(c.at(0x1FF), 1);
  EXPECT_EQ(c.at(0x100), 2);
  c.send({0x20, 0, 0, 0});  // erase without write enable: nothing
  EXPECT_EQ(c.at(0x110), 0x55);
  c.send({0x06});
  // FFF is the last address of the first 4 KB sector, and the bytes at 110 and 112 go with it.
  c.send({0x20, 0, 0x0F, 0xFF});  // any address in the sector
  EXPECT_EQ(c.at(0x110), 0xFF);
  EXPECT_EQ(c.at(0x112), 0xFF);
}

// ----- the autorun list -----

AutorunRow Row(std::string name, std::string run = "Yes") { return {std::move(name), "01", "0000001F", std::move(run)}; }

TEST(Autorun, ImageKeepsNamesUpTo56Characters) {
  const std::string n56(56, 'a'), n57(57, 'b');
  const AutorunImage image = BuildAutorunImage({Row(n56), Row(""), Row(n57), Row("Calc", "No")});
  // The numbers are those of the input rows. Dropped rows leave no gap: Calc, row 3, takes the
  // second entry at 128.
  EXPECT_EQ(image.droppedRows, (std::vector<size_t>{1, 2}));
  ASSERT_EQ(image.bytes.size(), kAutorunBlockSize);
  // The first 64 bytes hold no entry and stay erased; entries of 64 bytes follow, the first at 64.
  EXPECT_TRUE(std::all_of(image.bytes.begin(), image.bytes.begin() + 64, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(std::string(image.bytes.begin() + 64, image.bytes.begin() + 120), n56);
  // 56 characters fill 64 to 119, and the NUL that ends the name comes at 120. This is why a name
  // of 57 is refused.
  EXPECT_EQ(image.bytes[120], 0);
  EXPECT_EQ(image.bytes[121], 0xFF);  // bytes the name does not use stay erased
  // Byte 58 of an entry is the run flag, FF for Yes and 00 for No. Byte 59 holds the second
  // column, and the third starts at byte 60 with its low byte first, so 0000001F begins with 1F.
  EXPECT_EQ(image.bytes[64 + 58], 0xFF);
  EXPECT_EQ(image.bytes[64 + 59], 0x01);
  EXPECT_EQ(image.bytes[64 + 60], 0x1F);
  EXPECT_EQ(image.bytes[128 + 58], 0x00);  // "No"
  EXPECT_EQ(DecodeAutorunBlock(image.bytes), (std::vector<AutorunRow>{Row(n56), Row("Calc", "No")}));
  // Two entries end at 192. The FF that follows is where the reader finds the end of the list.
  EXPECT_TRUE(std::all_of(image.bytes.begin() + 192, image.bytes.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(Autorun, NamesThatWouldNotReadBackAreLeftOut) {
  // FFh first would end the list there, losing the rows after it too; a NUL
  // would cut the name.
  const std::string ff = "\xFF" "Calc", nul = std::string("Ca\0lc", 5);
  EXPECT_FALSE(AutorunNameFits(ff));
  EXPECT_FALSE(AutorunNameFits(nul));
  // FF ends the list only as the first byte of an entry, so later in a name it is allowed.
  EXPECT_TRUE(AutorunNameFits("C\xFF"));
  const AutorunImage image = BuildAutorunImage({Row("Monitor"), Row(ff), Row(nul), Row("Calc", "No")});
  EXPECT_EQ(image.droppedRows, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(DecodeAutorunBlock(image.bytes), (std::vector<AutorunRow>{Row("Monitor"), Row("Calc", "No")}));
}

TEST(Autorun, EveryEditIsAChangeAndOverLongNamesAreRefused) {
  AutorunList list;
  list.load({Row("Monitor")});
  // Loading sets the state that edits are measured against, so it also clears an earlier change.
  EXPECT_FALSE(list.changed());
  list.toggleRun(0);
  EXPECT_TRUE(list.changed());
  EXPECT_EQ(list.rows()[0].run, "No");

  list.load({Row("Monitor")});
  EXPECT_TRUE(list.addRow());
  EXPECT_TRUE(list.changed());
  EXPECT_FALSE(list.addRow());  // the new last row is empty
  // A refused text leaves the cell as it was; it is not cut to the 56 characters that fit.
  EXPECT_FALSE(list.setCell(1, 0, std::string(57, 'x')));
  EXPECT_TRUE(list.rows()[1].name.empty());
  EXPECT_TRUE(list.setCell(1, 0, std::string(56, 'x')));
  list.setCell(1, 0, "");
  EXPECT_TRUE(list.removeRow());
  EXPECT_EQ(list.rows().size(), 1u);
  EXPECT_FALSE(list.removeRow());  // at least one row stays

  // An empty list loads as one row, in keeping with the rule that the last row cannot be removed.
  list.load({});
  EXPECT_EQ(list.rows().size(), 1u);
  // All rows are named, so the refusal comes from the row limit and not from an empty last row.
  std::vector<AutorunRow> many(kAutorunMaxRows, Row("P"));
  list.load(many);
  EXPECT_FALSE(list.addRow());
}

// Collects the WO commands in the order they were sent. Erasing and programming both work through
// them, so their number shows how much was done to the flash.
std::vector<std::string> FlashWrites(test::SimLink& s) {
  std::vector<std::string> out;
  for (const auto& l : s.lines())
    if (l.rfind("WO ", 0) == 0) out.push_back(l);
  return out;
}

TEST(AutorunSim, WritesAndReadsBackThroughTheController) {
  const PredefinedSelectors selectors;
  struct Case {
    const char* name;
    std::vector<AutorunRow> rows;
    int pages;
  };
  std::vector<AutorunRow> five;
  for (int i = 0; i < 5; ++i) five.push_back(Row("Proc" + std::to_string(i)));
  // A page of 256 bytes has room for four entries of 64, and the first place stays free, so three
  // rows fill page 0. Five rows need 64 plus 320, or 384 bytes, and reach into page 1.
  const Case cases[] = {
      {"empty list: erase only", {}, 0},
      {"three entries: page 0 only", {Row("A"), Row("B"), Row("C")}, 1},
      {"five entries: pages 0 and 1", five, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    // Something there before; the editor takes no route: it works on the attached CPU.
    WriteAutorunBlock(s.link, selectors, BuildAutorunImage({Row("Old1"), Row("Old2"), Row("Old3"), Row("Old4")}).bytes, kNoPause);
    // Without this the commands that wrote the old list would be counted too. The old list of four
    // reached into page 1, so a shorter one reads back right only if the erase cleared that page
    // as well.
    s.target->clearRecord();
    const AutorunWriteResult r = WriteAutorunBlock(s.link, selectors, BuildAutorunImage(c.rows).bytes, kNoPause);
    EXPECT_TRUE(r.outcome.done()) << r.outcome.verdict();
    // For 0, 1 and 2 pages the count below comes to 5, 10 and 15 WO commands.
    EXPECT_EQ(r.pagesProgrammed, c.pages);
    // Erase: two buffer writes and two count writes; each page five writes; then the fast read.
    EXPECT_EQ(FlashWrites(s).size(), 4u + 5u * static_cast<size_t>(c.pages) + 1u);
    for (const auto& rec : s.target->received()) EXPECT_FALSE(rec.routed);
    const AutorunRead back = ReadAutorunList(s.link, selectors);
    EXPECT_TRUE(back.outcome.done()) << back.outcome.verdict();
    EXPECT_EQ(back.rows, c.rows);
  }
}

TEST(AutorunSim, FailedWriteSaysWhatFailedAndWhatTheFlashHolds) {
  const PredefinedSelectors selectors;
  test::SimLink s;
  WriteAutorunBlock(s.link, selectors, BuildAutorunImage({Row("Old")}).bytes, kNoPause);
  // The acknowledgement of the page data (the eighth WO) does not come.
  sim::Fault f;
  // The count starts when the fault is set, so the first write does not shift it. Commands 1 to 4
  // erase and 5 to 9 program page 0, which puts the eighth inside that page.
  f.kind = sim::FaultKind::Drop;
  f.word = "WO";
  f.part = sim::ReplyPart::Data;
  s.target->setRecurringFault(f, 8);
  const AutorunWriteResult r = WriteAutorunBlock(s.link, selectors, BuildAutorunImage({Row("New")}).bytes, kNoPause);
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
  EXPECT_EQ(r.failedStep, AutorunStep::PageData);
  EXPECT_EQ(r.failedPage, 0);
  // After a failed step the sector is read again, because the report has to say what is really
  // there. The erase had already gone through, so the old list is lost along with the new one.
  ASSERT_TRUE(r.readBack);
  const auto& report = r.outcome.log;
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0], "Autorun block not written: the page data of page 0 failed");
  EXPECT_EQ(report[2], "The autorun sector is erased: no process starts automatically");
}

// The programming stops at the first page that is all FFh, so an image with
// bytes after such a page cannot be written whole: the read-back finds the
// first byte that differs, and only the read-back can.
TEST(AutorunSim, TheReadBackNamesTheFirstOffsetThatDiffersUnlessSkipped) {
  const PredefinedSelectors selectors;
  std::vector<uint8_t> image(kAutorunBlockSize, 0xFF);
  // Page 0 is all FF, and the one byte that matters is at 256 plus 3, or 259, which is the 0103
  // named in the reason.
  image[kFlashPageSize + 3] = 0x41;
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    test::SimLink s;
    const AutorunWriteResult r = WriteAutorunBlock(s.link, selectors, image, kNoPause, verify);
    // Reads after the last write: the read-back, and only with verify.
    size_t readsAfterWrites = 0;
    for (const auto& rec : s.target->received()) {
      // Each write sets the count back to 0, so reads made between the steps drop out and only
      // those after the last write remain.
      if (rec.text.rfind("WO", 0) == 0) readsAfterWrites = 0;
      if (rec.text.rfind("RO", 0) == 0) ++readsAfterWrites;
    }
    if (verify) {
      EXPECT_EQ(r.outcome.kind, Outcome::Kind::Failed);
      EXPECT_EQ(r.outcome.step, kStepReadBack);
      EXPECT_NE(r.outcome.reason.find("first at offset 0103"), std::string::npos) << r.outcome.reason;
      EXPECT_EQ(r.mismatches, std::vector<size_t>{kFlashPageSize + 3});
      EXPECT_GT(readsAfterWrites, 0u);
    } else {
      // Without the read-back, done means that the exchanges worked, not that the flash holds the
      // image: the byte at 0103 is missing here as well.
      EXPECT_TRUE(r.outcome.done()) << r.outcome.verdict();
      EXPECT_FALSE(r.readBack);
      EXPECT_EQ(readsAfterWrites, 0u);
    }
  }
}

}  // namespace
}  // namespace tv
