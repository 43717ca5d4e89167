// One verdict for every operation: the outcome type itself, object writes
// with their read-back, refusals, and the command-line tool's mapping of an
// outcome to its exit status, message and JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/channel.h"
#include "link/clock.h"
#include "link/object_write.h"
#include "link/outcome.h"
#include "link/text_parse.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "settings/selectors.h"
#include "sim/flash.h"
#include "sim/world_processes.h"
#include "support/cli_fixture.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using K = Outcome::Kind;

// Runs operations against a simulated target, or in one case a scripted channel, and compares the
// returned outcome with what was sent and with what the target really holds. Most tests walk a
// table of cases, and a refusal, lost reply or delay is set on the target before the operation
// starts, since it has to be in force while the operation runs. The held bytes are read straight
// from the simulated CPU, so checking them adds nothing to the recorded lines. Virtual time lets
// time-outs expire without real waiting. The last group drives the same paths through the
// command-line tool and checks exit code, output and error text.
TEST(Outcome, TheFirstVerdictStandsAndIsSaidInOneLine) {
  struct Case {
    const char* name;
    std::function<void(Outcome&)> steps;
    K kind;
    std::string verdict;
    // Compared with OutcomeLogLines(), not with the log field: that function adds the verdict to
    // the kept lines as a sentence with a capital and a full stop. A Done outcome adds none, so
    // its lines come back as they went in.
    std::vector<std::string> logLines;
  };
  const std::vector<Case> cases = {
      {"nothing happened to it", [](Outcome&) {}, K::Done, "", {}},
      {"done keeps its lines", [](Outcome& o) { o.addLog("a"); }, K::Done, "", {"a"}},
      {"refusal", [](Outcome& o) { o.refuse("DO", "no such object"); }, K::Refused,
       "refused by the target at DO: no such object", {"Refused by the target at DO: no such object."}},
      {"a later failure does not hide a refusal",
       [](Outcome& o) {
         // The order matters here: refuse() settles the outcome, so the fail() after it changes
         // neither the kind nor the verdict and leaves no second line in the log.
         o.refuse("WO", "ER");
         o.fail("read-back", "differs");
       },
       K::Refused, "refused by the target at WO: ER", {"Refused by the target at WO: ER."}},
      {"partial with its bytes",
       [](Outcome& o) {
         o.addLog("x");
         // The two numbers are bytes done and bytes in total, and they appear in the verdict as
         // "512 of 1000 bytes". The later fail() would otherwise turn a transfer that moved
         // something into one that reports no progress.
         o.partial("block", "lost", 512, 1000);
         o.fail("later", "ignored");
       },
       K::Partial, "partial at block (512 of 1000 bytes): lost", {"x", "Partial at block (512 of 1000 bytes): lost."}},
      {"the verdict goes before a closing prompt line",
       [](Outcome& o) {
         o.addLog("kept");
         // A last line of just ">" counts as the prompt. The lines "kept" and ">" followed by a
         // failure therefore come out as "kept", the failure, ">", which keeps the prompt at the
         // end of the log.
         o.addLog(">");
         o.fail("host file", "gone");
       },
       K::Failed, "failed at host file: gone", {"kept", "Failed at host file: gone.", ">"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o;
    c.steps(o);
    EXPECT_EQ(o.kind, c.kind);
    // done() holds for Done alone. A Partial outcome has moved bytes, yet a caller that tests
    // done() must still treat it as unsuccessful.
    EXPECT_EQ(o.done(), c.kind == K::Done);
    EXPECT_EQ(o.verdict(), c.verdict);
    EXPECT_EQ(OutcomeLogLines(o), c.logLines);
  }
}

// ----- object writes and their read-back -----

TEST(ObjectWrite, RefusedShortAndUnverifiedWritesAreNeverDone) {
  // Every row writes the same 40 bytes at offset 0x100 in blocks of 16, that is 16 + 16 + 8. Three
  // blocks explain the three reads of a full read-back, and two acknowledged blocks explain the 32
  // in the partial row.
  struct Case {
    const char* name;
    std::vector<std::string> refuse;  // words the target refuses
    sim::Fault fault;                 // recurring on the data acknowledgements
    // The fault hits one acknowledgement in this many: 3 loses the third, after 32 bytes have been
    // confirmed, and 1 loses the very first. With 0 the loop installs no fault at all.
    unsigned every;
    bool verify;
    K kind;
    // Counts acknowledged bytes only. A block whose acknowledgement was lost may have reached the
    // object, but it is not counted as written.
    uint64_t written;
  };
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  drop.word = "WO";
  // Limits the fault to the answer that follows the data. The answer to the WO command line still
  // arrives, so the data does go out before the reply is missed.
  drop.part = sim::ReplyPart::Data;
  const std::vector<Case> cases = {
      {"clean, read back", {}, {}, 0, true, K::Done, 40},
      {"clean, not read back", {}, {}, 0, false, K::Done, 40},
      {"refused from the first block", {"WO"}, {}, 0, true, K::Refused, 0},
      {"an acknowledgement lost after two blocks", {}, drop, 3, true, K::Partial, 32},
      {"the first acknowledgement lost", {}, drop, 1, true, K::Failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    s.target->setClock(std::make_shared<VirtualClock>());  // lost replies time out at once
    s.link.BlockSize = 16;
    s.target->setRefusedWords(c.refuse);
    if (c.every) s.target->setRecurringFault(c.fault, c.every);
    std::vector<uint8_t> bytes(40);
    // The values run from 0xA0 to 0xC7 without repeating, so a block stored at the wrong place or
    // sent twice cannot compare equal by chance.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const ObjectWrite w = WriteObjectBytes(s.link, 0x21, 0x100, bytes.data(), bytes.size(), CpuRoute(), c.verify);
    EXPECT_EQ(w.outcome.kind, c.kind) << w.outcome.verdict();
    EXPECT_EQ(w.written, c.written);
    // A read-back happens only after a complete write. Rows that stopped early must show no RO
    // line even though they asked for verification.
    EXPECT_EQ(s.linesStartingWith("RO").size(), c.verify && c.kind == K::Done ? 3u : 0u);
    std::vector<uint8_t> held(bytes.size());
    s.target->world().cpu(1)->readObject(0x21, 0x100, held.data(), held.size());
    // What a refusal or a lost acknowledgement left is not known to be there.
    if (c.kind == K::Done) {
      EXPECT_EQ(held, bytes);
    }
    if (c.kind == K::Refused) {
      // The refusal came at the first block, so the object must not hold the new bytes, and the
      // reason has to name that block's offset in the object, 0x100, not its position in the
      // buffer.
      EXPECT_NE(held, bytes);
      EXPECT_NE(w.outcome.reason.find("offset 00000100"), std::string::npos) << w.outcome.reason;
    }
    if (c.kind != K::Done) {
      // stoppedAt is an offset within the object. With two blocks acknowledged it is 0x100 + 32 =
      // 0x120, and with none it stays at 0x100.
      EXPECT_EQ(w.stoppedAt, 0x100 + c.written);
      EXPECT_FALSE(w.readBack.has_value());
    }
  }
}

// `write` as the front ends ask for it: the object's length settles what may
// be sent, and a stop asked for by the progress is a cancel, not a lost
// acknowledgement.
TEST(ObjectWrite, AWriteWithinAnObjectIsBoundedByItsLengthAndCanBeCancelled) {
  // These rows go through WriteWithinObject(), which asks for the object's length before it sends
  // data. A row with writes 0 proves that the rejection came from that check and not from the
  // target.
  struct Case {
    const char* name;
    uint32_t selector;
    uint32_t offset;
    int stopAfterBlocks;  // the progress says stop after this many blocks (0: never)
    K kind;
    std::string step;
    uint64_t written;
    size_t writes;  // "WO" lines sent
  };
  // The bounds rows meet at 0x400: 0x3D8 + 40 ends exactly there and fits, while 0x3D9 + 40 =
  // 0x401 does not. For 0xFFFFFFF0 the end is 0x100000018; cut to 32 bits it would be 0x18 and
  // seem to fit, so the check must not wrap.
  const std::vector<Case> cases = {
      {"fits, read back", 0x20, 0x3D8, 0, K::Done, "", 40, 3},
      {"no such object", 0x7FFF, 0, 0, K::Failed, "GL", 0, 0},
      {"one byte past the end", 0x20, 0x3D9, 0, K::Failed, "WO", 0, 0},
      {"an offset beyond the end", 0x20, 0xFFFFFFF0u, 0, K::Failed, "WO", 0, 0},
      {"stopped after the first block", 0x20, 0, 1, K::Partial, kStepCancel, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    s.target->setClock(std::make_shared<VirtualClock>());
    s.link.BlockSize = 16;
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x60 + i);
    int blocks = 0;
    std::function<bool(uint64_t, uint64_t)> progress;
    // Returning false asks for a stop. With stopAfterBlocks 1 the first call raises blocks to 1, 1
    // < 1 is false, and the write ends after 16 bytes. With 0 the function stays empty, so the
    // write also has to cope with having no progress callback.
    if (c.stopAfterBlocks) progress = [&](uint64_t, uint64_t) { return ++blocks < c.stopAfterBlocks; };
    const ObjectWrite w =
        WriteWithinObject(s.link, c.selector, c.offset, bytes.data(), bytes.size(), CpuRoute(), true, progress);
    EXPECT_EQ(w.outcome.kind, c.kind) << w.outcome.verdict();
    // The step tells the two early rejections apart: "GL" when no length could be had, "WO" when
    // the length is known but the range does not fit. The second carries the name of a word that
    // was never sent.
    EXPECT_EQ(w.outcome.step, c.step);
    EXPECT_EQ(w.written, c.written);
    EXPECT_EQ(s.linesStartingWith("WO").size(), c.writes);
    if (c.kind == K::Done) {
      std::vector<uint8_t> held(bytes.size());
      s.target->world().cpu(1)->readObject(c.selector, c.offset, held.data(), held.size());
      EXPECT_EQ(held, bytes);
    } else if (c.kind == K::Partial) {
      // A cancel reports its progress like any other partial write: 16 of 40 bytes done, and
      // stoppedAt 16 past the starting offset, from where a caller could go on.
      EXPECT_EQ(w.outcome.bytesDone, c.written);
      EXPECT_EQ(w.outcome.bytesTotal, bytes.size());
      EXPECT_EQ(w.stoppedAt, c.offset + c.written);
      EXPECT_TRUE(s.linesStartingWith("RO").empty()) << "a cancelled write is not read back";
    }
  }
}

TEST(ObjectWrite, AReadBackThatDiffersNamesTheFirstOffset) {
  // The target acknowledges the write but the object holds something else.
  test::ScriptedLink s;
  // The script fixes the whole exchange: the command line is echoed and followed by the ready
  // byte, then the data goes out and is answered with OK, then the read follows. A change in the
  // format of the sent lines breaks this test.
  s.channel->expect("WO 000020 00000010 4\r", "WO 000020 00000010 4\r\r\n" + test::kReadyByte);
  s.channel->expect(" 01 02 03 04", "OK" + test::kReadyByte);
  // The third byte comes back as 9 where 3 was written. Index 2 from offset 0x10 gives 0x12, the
  // offset the reason must name.
  s.channel->expect("RO 000020 00000010 4\r", test::DumpReply("RO 000020 00000010 4\r", {1, 2, 9, 4}));
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const ObjectWrite w = WriteObjectBytes(s.link, 0x20, 0x10, bytes, 4, CpuRoute(), true);
  EXPECT_TRUE(s.channel->done());
  // All four bytes were acknowledged, so written stays 4 although the verdict is Failed. The count
  // speaks of acknowledgements, the kind of the result after comparing.
  EXPECT_EQ(w.written, 4u);
  EXPECT_EQ(w.outcome.kind, K::Failed);
  EXPECT_EQ(w.outcome.step, kStepReadBack);
  EXPECT_NE(w.outcome.reason.find("first byte that differs is at offset 00000012"), std::string::npos)
      << w.outcome.reason;
  ASSERT_TRUE(w.readBack.has_value());
  EXPECT_TRUE(w.readBack->differs);
  // After a read-back that differs, stoppedAt points at the first wrong byte, 0x12, and not at the
  // end of the written range, 0x14.
  EXPECT_EQ(w.stoppedAt, 0x12u);
}

// ----- a network device: one more try of a read, never of a write -----

TEST(ReadRetry, AReadThatCameLateIsSentOnceMoreAndAWriteNever) {
  // One word per row has its reply held back, and the number of times that word was sent shows
  // whether the link repeated it.
  struct Case {
    const char* name;
    std::string word;  // the reply held back
    int retries;
    bool done;
    size_t sent;  // how often the word went out
  };
  // The WO row also allows one retry. Its single sent line therefore shows that ReadRetries covers
  // reads and the length query but leaves writes alone: a late acknowledgement does not tell
  // whether the data was stored.
  const std::vector<Case> cases = {
      {"RO late, one retry", "RO", 1, true, 2},
      {"RO late, serial: no retry", "RO", 0, false, 1},
      {"GL late, one retry", "GL", 1, true, 2},
      {"WO late: never sent twice", "WO", 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    s.target->setClock(std::make_shared<VirtualClock>());
    s.link.ReadRetries = c.retries;
    // Late by more than one time-out, less than two.
    s.target->delayNextReply(std::chrono::milliseconds(kReadTimeoutMs + kReadTimeoutMs / 2), c.word);
    uint8_t got[16] = {};
    const uint8_t bytes[4] = {1, 2, 3, 4};
    bool done = false;
    // Exactly one of these three calls runs in a row, chosen by the word. GetObjectLength() has no
    // separate success flag here, so a length above zero counts as done.
    if (c.word == "RO") done = s.link.ReadObject(0x21, 0x40, sizeof got, CpuRoute(), got);
    if (c.word == "GL") done = s.link.GetObjectLength(CpuRoute(), 0x21) > 0;
    if (c.word == "WO") done = s.link.WriteObject(0x21, 0x40, 4, CpuRoute(), bytes);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(s.linesStartingWith(c.word).size(), c.sent);
    if (c.word == "RO" && c.done) {
      std::vector<uint8_t> want(sizeof got);
      s.target->world().cpu(1)->readObject(0x21, 0x40, want.data(), want.size());
      EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof got), want);
    }
    // After a retry, the first reply that came late is left behind and does
    // not pass for the next one. (After a failure the receiver check takes
    // what is left, as here.)
    uint8_t next[8] = {};
    // The follow-up read uses another offset and length, 0x80 and 8 bytes, than the first one at
    // 0x40, so an answer left over from the first read does not match what is asked for.
    std::vector<uint8_t> want(sizeof next);
    s.target->world().cpu(1)->readObject(0x21, 0x80, want.data(), want.size());
    // Three time-outs of virtual time pass the delay of one and a half, so the late reply is
    // already waiting when the next read starts. Without this step the stale reply might not be
    // there to be confused with the new one.
    s.target->clock().sleepMs(3 * kReadTimeoutMs);
    // Only the failed rows are emptied by hand. After a successful retry nothing is drained here,
    // so the link itself has to get past the stale reply.
    if (!c.done) {
      uint8_t b[256];
      while (s.link.DeviceHandle->read(b, sizeof b)) {
      }
    }
    ASSERT_TRUE(s.link.ReadObject(0x21, 0x80, sizeof next, CpuRoute(), next));
    EXPECT_EQ(std::vector<uint8_t>(next, next + sizeof next), want);
  }
}

// ----- loads -----

class LoadOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Tests within one process share the name one after another, which works because TearDown()
    // removes the folder with everything the cases put in it.
    dir = fs::temp_directory_path() / ("tessvane-load-outcome-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // At the block size of 128 used below, 300 bytes make blocks of 128, 128 and 44, hence the
    // three reads expected from a verified load.
    std::ofstream(dir / "in.bin", std::ios::binary) << std::string(300, 'q');
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(LoadOutcome, AFailedLoadRemovesItsObjectAndSaysSo) {
  // A load creates its object first and then writes into it, so a refused write leaves an object
  // behind that the load must delete. objectStays tells whether that object should still exist
  // afterwards.
  struct Case {
    const char* name;
    std::vector<std::string> refuse;
    K kind;
    bool objectStays;
  };
  const std::vector<Case> cases = {
      {"clean", {}, K::Done, true},
      {"writes refused", {"WO"}, K::Refused, false},
      // The object cannot be removed either: it stays and the log says so.
      {"writes and deletes refused", {"WO", "DO"}, K::Refused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    s.link.BlockSize = 128;
    s.target->setRefusedWords(c.refuse);
    const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), (dir / "in.bin").string(), ObjectProperties{});
    EXPECT_EQ(r.outcome.kind, c.kind) << r.outcome.verdict();
    // The selector is set in the failing rows too, even if the object has been removed again. The
    // check below needs it to ask the simulated CPU about that very object.
    ASSERT_NE(r.selector, 0u);
    EXPECT_EQ(s.target->world().cpu(1)->objectLength(r.selector).has_value(), c.objectStays);
    const std::string said = r.outcome.log.empty() ? "" : r.outcome.log.back();
    if (c.kind == K::Done) {
      EXPECT_EQ(s.linesStartingWith("RO").size(), 3u);  // read back block by block
      EXPECT_EQ(said, "300 bytes loaded into object " + Hex(r.selector, 6));
    } else {
      EXPECT_NE(said.find(c.objectStays ? "could not be removed" : "removed again"), std::string::npos) << said;
    }
  }
}

TEST_F(LoadOutcome, AnObjectThatTakesNoWritesIsNotCreated) {
  test::SimLink s;
  ObjectProperties p;
  p.writable = false;
  const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), (dir / "in.bin").string(), p);
  EXPECT_EQ(r.outcome.kind, K::Failed);
  EXPECT_EQ(r.stage, TransferStage::NotWritable);
  // No line at all was sent, so the load gave up before creating anything and has nothing to
  // remove.
  EXPECT_TRUE(s.lines().empty());
}

// ----- host output files -----

TEST_F(LoadOutcome, ASaveWritesOnlyTheFileAskedForAndSettlesItFirst) {
  const fs::path real = dir / "real.bin";
  struct Case {
    const char* name;
    // Called inside the loop, just before the save, so the files of one row are made only when its
    // turn comes.
    std::function<std::string()> prepare;  // returns the path to save to
    bool saved;
    std::function<void(const std::string&)> check = {};
  };
  const std::vector<Case> cases = {
      {"absent", [&] { return (dir / "new.bin").string(); }, true,
       [](const std::string& p) { EXPECT_FALSE(fs::exists(p + ".part")); }},
      {"a regular file keeps its mode",
       [&] {
         std::ofstream(dir / "old.bin") << "old";
         // Owner read and write only is narrower than the usual default for new files. A save that
         // put a fresh file in place of the old one without carrying the mode over would be
         // noticed.
         fs::permissions(dir / "old.bin", fs::perms::owner_read | fs::perms::owner_write);
         return (dir / "old.bin").string();
       },
       true,
       [](const std::string& p) {
         EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a link stays a link, its target is written",
       [&] {
         std::ofstream(real) << "before";
         fs::create_symlink(real, dir / "link.bin");
         return (dir / "link.bin").string();
       },
       true,
       [&](const std::string& p) {
         // Replacing the path itself would turn the link into a regular file and leave real.bin
         // with its 6 bytes "before". A size of 64 there shows that the save went through the
         // link.
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_EQ(fs::file_size(real), 64u);
       }},
      {"a character device is written in place", [] { return std::string("/dev/null"); }, true,
       [](const std::string& p) { EXPECT_TRUE(fs::is_character_file(p)); }},
      {"a folder is refused", [&] { return dir.string(); }, false},
      {"a missing folder is refused", [&] { return (dir / "none" / "x.bin").string(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    const std::string p = c.prepare();
    const TransferResult r = SaveMemoryBlock(s.link, CpuRoute(), 0x1000, 64, p);
    EXPECT_EQ(r.outcome.done(), c.saved) << r.outcome.verdict();
    if (c.saved) {
      // The size of a device is not meaningful to file_size(), so this row relies on its own check
      // that /dev/null is still a character device.
      if (p != "/dev/null") {
        EXPECT_EQ(fs::file_size(p), 64u);
      }
    } else {
      EXPECT_TRUE(s.lines().empty()) << "an exchange before the path was settled";
      EXPECT_EQ(r.outcome.step, kStepHostFile);
    }
    if (c.check) c.check(p);
  }
}

// ----- flash verdicts: the target's wording plays no part -----

TEST(FlashVerdicts, CommandsAreJudgedByWhatTheTargetHolds) {
  const PredefinedSelectors selectors;
  // The whole sequence runs twice, the second time with the target's messages spelled backwards. A
  // command that looked for words in those messages would pass the first round and fail the
  // second.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "messages reversed" : "messages as usual");
    test::SimLink s;
    s.target->setClock(std::make_shared<VirtualClock>());  // the delete's wait costs no wall time
    s.target->setReversedMessages(reversed);
    std::string said;
    // Takes whatever the target has said and keeps it in said, so that the wording can be checked
    // at the end. The flash commands call it themselves to clear the line of messages.
    auto drain = [&] {
      uint8_t b[256];
      while (size_t n = s.link.DeviceHandle->read(b, sizeof b)) said.append(reinterpret_cast<char*>(b), n);
    };
    const Pause none = [](int) {};
    EXPECT_TRUE(FlashPut(s.link, CpuRoute(), "000020", "one", drain, none).outcome.done());
    // A second save under the same name is not a save.
    EXPECT_EQ(FlashPut(s.link, CpuRoute(), "000020", "one", drain, none).outcome.kind, K::Failed);
    const FlashCommandResult load = FlashLoad(s.link, CpuRoute(), selectors.descriptorTable(), "one", drain, none);
    EXPECT_TRUE(load.outcome.done()) << load.outcome.verdict();
    // created names the object that the load brought into being. Finding it in the simulated CPU
    // shows that the success was not merely reported.
    EXPECT_TRUE(s.target->world().cpu(1)->objectLength(load.created).has_value());
    EXPECT_EQ(FlashLoad(s.link, CpuRoute(), selectors.descriptorTable(), "none", drain, none).outcome.kind, K::Failed);
    EXPECT_TRUE(FlashRemove(s.link, CpuRoute(), "one", drain).outcome.done());
    // Counted after the first removal, so the second one, for a name that is no longer listed,
    // must leave the number as it is.
    const size_t deletes = s.linesStartingWith("DF").size();
    EXPECT_EQ(FlashRemove(s.link, CpuRoute(), "one", drain).outcome.kind, K::Failed);
    EXPECT_EQ(s.linesStartingWith("DF").size(), deletes);  // not listed: not sent
    // Gives the flash a file again. The wrong code can only be shown to have failed while
    // something is there that an erase would have removed.
    FlashPut(s.link, CpuRoute(), "000020", "two", drain, none);
    EXPECT_EQ(FlashErase(s.link, CpuRoute(), 1, "wrong", drain, none).outcome.kind, K::Failed);
    const FlashCommandResult erased = FlashErase(s.link, CpuRoute(), 1, sim::kFlashSecurityCode, drain, none);
    EXPECT_TRUE(erased.outcome.done());
    ASSERT_FALSE(erased.outcome.log.empty());
    EXPECT_NE(erased.outcome.log.back().find("is erased"), std::string::npos) << erased.outcome.log.back();
    // An empty flash shows nothing either way: a wrong code is not called an erase.
    const FlashCommandResult again = FlashErase(s.link, CpuRoute(), 1, "wrong", drain, none);
    ASSERT_FALSE(again.outcome.log.empty());
    EXPECT_EQ(again.outcome.log.back().find("is erased"), std::string::npos) << again.outcome.log.back();
    EXPECT_NE(again.outcome.log.back().find("cannot be told"), std::string::npos) << again.outcome.log.back();
    // The target's own words came through as they are.
    EXPECT_EQ(said.find("Flash erased") != std::string::npos, !reversed) << said;
    EXPECT_EQ(said.find("desare hsalF") != std::string::npos, reversed) << said;
  }
}

TEST(FlashVerdicts, ARefusingTargetFailsEveryFlashCommand) {
  const PredefinedSelectors selectors;
  test::SimLink s;
  s.target->setClock(std::make_shared<VirtualClock>());
  const Pause none = [](int) {};
  // The target's messages are taken as the receiver check would take them.
  const auto drain = [&s] {
    uint8_t b[256];
    while (s.link.DeviceHandle->read(b, sizeof b)) {
    }
  };
  // Stored while the target still accepts everything, because the refusals set next would stop
  // this save as well.
  const FlashCommandResult kept = FlashPut(s.link, CpuRoute(), "000020", "kept", drain, none);
  ASSERT_TRUE(kept.outcome.done()) << kept.outcome.verdict();
  s.target->setRefusedWords({"WF", "RF", "DF", "EA"});
  EXPECT_EQ(FlashPut(s.link, CpuRoute(), "000020", "new", drain, none).outcome.kind, K::Failed);
  EXPECT_EQ(FlashLoad(s.link, CpuRoute(), selectors.descriptorTable(), "kept", drain, none).outcome.kind, K::Failed);
  EXPECT_EQ(FlashRemove(s.link, CpuRoute(), "kept", drain).outcome.kind, K::Failed);
  EXPECT_EQ(FlashErase(s.link, CpuRoute(), 1, sim::kFlashSecurityCode, drain, none).outcome.kind, K::Failed);
  // One surviving name settles three results together: "new" was not saved, and "kept" was neither
  // removed nor erased. Listing the files is not among the refused words, so it still works.
  EXPECT_EQ(RefreshFiles(s.link, CpuRoute(), drain).names, std::vector<std::string>{"kept"});
}

// ----- the command-line tool -----

class OutcomeCli : public test::SimCliTest {};

TEST_F(OutcomeCli, ARefusalIsAFailureWhereverTheToolWritesOrCommands) {
  std::ofstream(dir / "in.bin", std::ios::binary) << std::string(100, 'z');
  // The selectors are looked up once, before the loop replaces the target. The rows therefore rely
  // on every fresh target giving these processes the same code objects.
  std::string monitor, logger;
  for (const sim::ProcessInfo& p : sim::Processes(*target->world().cpu(1))) {
    if (p.name == "Monitor") monitor = Hex(p.codeObject, 6);
    if (p.name == "Logger") logger = Hex(p.codeObject, 6);
  }
  ASSERT_FALSE(monitor.empty());
  ASSERT_FALSE(logger.empty());
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // the word the target refuses
    std::string says;     // in the error output
  };
  const std::vector<Case> cases = {
      {{"write", "21", "10", "0102"}, "WO", "refused by the target at WO"},
      {{"--binary", "write", "21", "10", "0102"}, "WO", "refused by the target at WO"},
      {{"load-object", (dir / "in.bin").string()}, "WO", "refused by the target at WO"},
      {{"delete", "2F", "--yes"}, "DO", "refused by the target at DO"},
      {{"param", monitor, "1"}, "WB", "refused by the target at WB"},
      {{"stop", monitor, "--yes"}, "SP", "refused by the target at SP"},
      {{"kill", monitor, "--yes"}, "SP", "refused by the target at SP"},
      {{"run", logger}, "RP", "refused by the target at RP"},
      {{"create", logger}, "CP", "refused by the target at CP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with " + c.refused + " refused");
    // Refused words are set after this call, on the new target. The new target also keeps the
    // effects of one row, such as a deleted object, out of the next.
    freshTarget();
    target->setRefusedWords({c.refused});
    const test::CliResult r = simCli(c.args);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_FALSE(r.err.empty());
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
}

TEST_F(OutcomeCli, FlashCommandsExitByWhatTheTargetHoldsWhateverItsWording) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "messages reversed" : "messages as usual");
    freshTarget();  // on virtual time: the waits for messages cost no wall time
    target->setReversedMessages(reversed);
    test::CliResult r = simCli({"flash", "put", "20", "boot"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The tool passes the target's message on unchanged, backwards or not, with the line end still
    // last. The exit code is the same in both rounds, which shows that it does not come from this
    // text.
    EXPECT_EQ(r.out, reversed ? "setyb 4201 ,devas toob eliF\n" : "File boot saved, 1024 bytes\n");
    r = simCli({"flash", "load", "boot"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = simCli({"flash", "load", "nothing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no new object"), std::string::npos) << r.err;
    r = simCli({"flash", "rm", "boot", "--yes"});
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

TEST_F(OutcomeCli, JsonCarriesTheVerdict) {
  target->setRefusedWords({"WO"});
  const test::CliResult r = simCli({"--json", "write", "21", "10", "0102"});
  EXPECT_EQ(r.code, 1);
  // The one line on standard output is the error object with the verdict.
  EXPECT_EQ(r.out,
            "{\"schema\":1,\"error\":{\"message\":\"refused by the target at WO: the target refused the data (ER) at "
            "offset 00000010\",\"exit\":1,\"fault\":\"refused\"}}\n");
}

TEST_F(OutcomeCli, NoVerifySkipsTheReadBack) {
  const std::string tsv = (dir / "autorun.tsv").string();
  std::ofstream(tsv) << "Process name\tCPU\tParameter\tRun\nMonitor\t1\t17\tYes\n";
  struct Case {
    std::vector<std::string> args;
    bool readBack;
  };
  const std::vector<Case> cases = {
      {{"write", "21", "10", "0102"}, true},
      {{"write", "21", "10", "0102", "--no-verify"}, false},
      {{"autorun", "set", tsv, "--yes"}, true},
      {{"autorun", "set", tsv, "--yes", "--no-verify"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    freshTarget();
    // Drops what was recorded up to here, so that only lines caused by the command itself are
    // counted.
    target->clearRecord();
    const test::CliResult r = simCli(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    // The reads after the last write are the read-back.
    size_t readsAfterWrites = 0;
    // Each WO sets the count back to zero, so RO, WO, RO gives 1 and RO, WO gives 0. Reads made
    // before the write, for instance to look at the present content, do not pass for a read-back.
    for (const sim::Received& rec : target->received()) {
      if (rec.text.rfind("WO", 0) == 0) readsAfterWrites = 0;
      if (rec.text.rfind("RO", 0) == 0) ++readsAfterWrites;
    }
    EXPECT_EQ(readsAfterWrites > 0, c.readBack) << readsAfterWrites;
  }
}

}  // namespace
}  // namespace tv
