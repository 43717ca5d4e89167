// Object and memory-block transfers: exchanges byte for byte, the simulated
// target end to end, and every way a transfer can stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "ops/file_transfer.h"
#include "sim/memory.h"
#include "sysviews/sysviews_test_util.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::DumpReply;
using test::kReadyByte;

// Each test works in a directory of its own, made before it and removed after it with whatever it
// holds, so a leftover file from one test cannot satisfy a check in another.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time apart, and the test name keeps the tests of
    // one run apart.
    dir = fs::temp_directory_path() / ("tessvane-ops-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // A file that cannot be opened reads as an empty string, the same as an empty file; where the
  // difference matters, a test asks fs::exists.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary, so it is flushed and closed by the end of the statement, and the
  // code under test sees the whole file. Bytes already in the file are replaced.
  static void write(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  fs::path dir;
};

// Computes the bytes a simulated object holds from its CPU and selector, starting at the given
// offset. The expected data thus comes from the seed and not from a read over the link.
std::string Pattern(uint8_t cpu, uint32_t sel, uint64_t offset, size_t n) {
  std::string s(n, '\0');
  sim::FillPattern(sim::ObjectSeed(cpu, sel), offset, reinterpret_cast<uint8_t*>(s.data()), n);
  return s;
}

// Lengths are decimal: blanks around the digits are allowed, a hexadecimal prefix is not.
// Unreadable text gives -1, while a negative number that can be read keeps its value, so callers
// must treat everything below zero as no length.
TEST(TransferFields, BlockParametersParse) {
  struct LengthCase {
    const char* text;
    int64_t value;
  } lengths[] = {{"20", 20}, {" 7 ", 7}, {"0", 0}, {"-3", -3}, {"", -1}, {"12a", -1}, {"0x10", -1}, {"abc", -1}};
  for (const auto& c : lengths) EXPECT_EQ(ParseBlockLength(c.text), c.value) << c.text;
  // Addresses are hexadecimal without a prefix and fit in 48 bits, which is 12 digits. Text that
  // does not qualify gives an empty result.
  EXPECT_EQ(ParseStartAddress("1000"), 0x1000u);
  EXPECT_EQ(ParseStartAddress("FFFFFFFFFFFF"), 0xFFFFFFFFFFFFull);
  EXPECT_EQ(ParseStartAddress("00001FFFFFFFFF80"), 0x1FFFFFFFFF80ull);  // leading zeros do not count
  EXPECT_FALSE(ParseStartAddress("1000000000000"));                     // 13 digits: not a physical address
  EXPECT_FALSE(ParseStartAddress("12G"));
  EXPECT_FALSE(ParseStartAddress(""));
}

TEST(TransferFields, ObjectPropertiesMakeTheAttributeByte) {
  ObjectProperties p;
  EXPECT_EQ(p.attributeByte(), 0x3E);  // DPL 3, readable, writable
  // Privilege level 0 and not readable clear three bits, network sets one: 3E without 1C is 22,
  // and with 40 it is 62. The writable flag is left as it was.
  p.dpl = 0;
  p.readable = false;
  p.network = true;
  EXPECT_EQ(p.attributeByte(), 0x62);
  // The task id has 16 bits, so of five hexadecimal digits the last four count: 12345 becomes
  // 2345.
  p.taskIdText = "12345";
  EXPECT_EQ(p.taskId(), 0x2345);
  EXPECT_EQ(CreateObjectCommand(0, 0x3E, 0x12), "CO 0 3E 0012 \r");
  // The answer is the echoed command, a line feed, a two-letter status, a blank, 16 hexadecimal
  // digits, CR LF and the ready byte 9B.
  EXPECT_EQ(CreatedObjectSelector("CO 5 3E 0000 \r\nOK 0000000000000047\r\n\x9B"), 0x47u);
  EXPECT_EQ(CreatedObjectSelector("no line feed"), 0u);
  // A selector is taken only from an answer laid out whole: a garbled one
  // must never send the file's bytes into some other object.
  std::string why;
  // A refusal that is laid out properly also gives selector 0 but leaves the reason empty; that is
  // how a caller tells it from a garbled answer.
  EXPECT_EQ(CreatedObjectSelector("CO 5 3E 0000 \r\nER 0000000000000000\r\n\x9B", &why), 0u);
  EXPECT_EQ(why, "");
  // One fault in each: a G among the digits, an unknown status, a CR in the place of the line
  // feed, and a prompt in the place of the ready byte.
  for (const char* garbled : {"CO 5 3E 0000 \r\nOK 00000000000000G7\r\n\x9B", "CO 5 3E 0000 \r\nOX 0000000000000047\r\n\x9B",
                              "CO 5 3E 0000 \r\nOK 0000000000000047\r\r\x9B", "CO 5 3E 0000 \r\nOK 0000000000000047\r\n>"}) {
    // The string is shared by the rounds, so without the clear a reason from the round before
    // would pass the check below.
    why.clear();
    EXPECT_EQ(CreatedObjectSelector(garbled, &why), 0u) << garbled;
    EXPECT_NE(why, "") << garbled;
  }
}

TEST_F(TransferTest, MemoryBlockInBlocksWithAShorterLastOne) {
  test::ScriptedLink s;
  s.link.BlockSize = 16;
  const std::vector<uint8_t> first(16, 0xA5), second = test::Bytes({1, 2, 3, 4});
  // With blocks of 16, the 20 bytes go as 16 from 1000 and 4 from 1010. The address is sent as 12
  // hexadecimal digits, the length in decimal.
  const std::string c1 = "RR 000000001000 16\r", c2 = "RR 000000001010 4\r";
  s.channel->expect(c1, DumpReply(c1, first));
  s.channel->expect(c2, DumpReply(c2, second));
  const TransferResult r = SaveMemoryBlock(s.link, CpuRoute(), 0x1000, 20, path("m.bin"));
  EXPECT_TRUE(s.channel->done());
  ASSERT_TRUE(r.outcome.done());
  EXPECT_EQ(read(path("m.bin")), std::string(16, '\xA5') + "\x01\x02\x03\x04");
  EXPECT_EQ(r.outcome.log, (std::vector<std::string>{"20 bytes saved to the file " + path("m.bin"), ">"}));
}

// Length, address and host file are all checked before the first command, so a request that cannot
// succeed puts nothing on the link and leaves no file behind.
TEST_F(TransferTest, MemoryBlockThatCannotBeSavedSendsNothing) {
  struct Case {
    const char* name;
    uint64_t address;
    int64_t length;
    std::string file;
    TransferStage stage;
    bool fileMade;
  };
  // The fourth case starts at a valid address, but FFFFFFFFFFF0 plus 32 is 1000000000010, past the
  // 12 digits: the end of the block is checked as well as its start.
  const Case cases[] = {
      {"length 0: nothing at all", 0x1000, 0, path("a.bin"), TransferStage::Nothing, false},
      {"unreadable length", 0x1000, ParseBlockLength("x"), path("b.bin"), TransferStage::Nothing, false},
      {"address past 12 digits", 0x1000000000000ull, 16, path("c.bin"), TransferStage::BadAddress, false},
      {"block running past the address space", 0xFFFFFFFFFFF0ull, 32, path("d.bin"), TransferStage::BadAddress, false},
      {"file cannot be created", 0x1000, 16, path("no/such/dir/e.bin"), TransferStage::HostFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedLink s;
    const TransferResult r = SaveMemoryBlock(s.link, CpuRoute(), c.address, c.length, c.file);
    EXPECT_EQ(r.stage, c.stage);
    EXPECT_TRUE(s.channel->writes().empty());
    EXPECT_EQ(fs::exists(c.file), c.fileMade);
    // A length of zero or below is not treated as an error: there is no transfer and no log line
    // either.
    if (c.stage == TransferStage::Nothing) {
      EXPECT_TRUE(r.outcome.log.empty());
    }
    // The one line must name both the file and the cause. The size is asserted first because the
    // checks below index the log.
    if (c.stage == TransferStage::HostFile) {
      ASSERT_EQ(r.outcome.log.size(), 1u);
      EXPECT_NE(r.outcome.log[0].find(c.file), std::string::npos);
      EXPECT_NE(r.outcome.log[0].find("does not exist"), std::string::npos) << r.outcome.log[0];
    }
  }
}

TEST_F(TransferTest, LoadOfAnEmptyFileCreatesAnEmptyObjectAndWritesNoBlock) {
  test::ScriptedLink s;
  write(path("empty.bin"), "");
  // The first number of CO is the file's size, 0 here and 3 for the three-byte file in the next
  // test. The selector in the answer, 47, is logged with six digits.
  const std::string co = "CO 0 3E 0000 \r";
  s.channel->expect(co, co + "\nOK 0000000000000047\r\n" + kReadyByte);
  const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), path("empty.bin"), ObjectProperties{});
  EXPECT_TRUE(s.channel->done());
  ASSERT_TRUE(r.outcome.done());
  EXPECT_EQ(r.outcome.log, std::vector<std::string>{"0 bytes loaded into object 000047"});
}

TEST_F(TransferTest, LoadThatCannotCreateReportsNoBytes) {
  write(path("f.bin"), "abc");
  const std::string co = "CO 3 3E 0000 \r";
  // The first reply breaks off inside the selector, the second is a complete refusal. Both must
  // end at the Create stage, since without a selector there is nowhere to write.
  for (const std::string& reply : {co + "\nOK 00000", co + "\nER 0000000000000000\r\n" + kReadyByte}) {
    test::ScriptedLink s;
    s.channel->expect(co, reply);
    const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), path("f.bin"), ObjectProperties{});
    EXPECT_TRUE(s.channel->done());  // no WO to selector 0
    EXPECT_EQ(r.stage, TransferStage::Create);
    ASSERT_FALSE(r.outcome.log.empty());
    // Finding the text at position 0 makes this a prefix test; the error code after it is left
    // open, as the two replies fail in different ways.
    EXPECT_EQ(r.outcome.log[0].rfind("Handhacking error occurs, transfered bytes: 0 Error code: ", 0), 0u) << r.outcome.log[0];
  }
  // The host file is opened before the object is created, so a missing file leaves no empty object
  // on the target.
  test::ScriptedLink s;
  const TransferResult missing = LoadObjectFromFile(s.link, CpuRoute(), path("missing.bin"), ObjectProperties{});
  EXPECT_EQ(missing.stage, TransferStage::HostFile);
  EXPECT_NE(missing.outcome.log.at(0).find(path("missing.bin")), std::string::npos);
  EXPECT_TRUE(s.channel->writes().empty());
}

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated with
// the same bytes. Each character is the low byte of one draw.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(TransferTest, LoadAndSaveRoundTripOnTheSimulatedTarget) {
  // 70001 is more than 64 KB and a multiple of neither 256 nor 32, so the last block is short and
  // the object has to be padded.
  const std::string data = RandomBytes(70001, 7);
  write(path("in.bin"), data);
  for (bool binary : {false, true}) {
    for (int32_t block : {256, Link::MaxBlockSize(binary)}) {
      SCOPED_TRACE(std::string(binary ? "binary " : "text ") + std::to_string(block));
      test::SimLink s;
      s.link.BinaryMode = binary;
      s.link.BlockSize = block;
      ObjectProperties props;
      props.taskIdText = "1A";
      uint64_t calls = 0, last = 0;
      // The progress callback gets the bytes done and the total. The total stays the file size,
      // the count must grow with each call, and returning true lets the transfer go on.
      const TransferResult load = LoadObjectFromFile(s.link, CpuRoute::Routed(0x02), path("in.bin"), props, [&](uint64_t d, uint64_t t) {
        EXPECT_EQ(t, data.size());
        EXPECT_GT(d, last);
        last = d;
        ++calls;
        return true;
      });
      ASSERT_TRUE(load.outcome.done()) << load.outcome.log.at(0);
      // One call for each block, the short last one included: with blocks of 256, 70001 bytes make
      // 273 full blocks and one of 113, so 274 calls.
      EXPECT_EQ(calls, (data.size() + block - 1) / block);
      // The object is read straight from the simulated CPU 2, not over the link. An error that
      // load and save had in common would otherwise cancel out.
      const sim::Cpu& cpu = *s.target->world().cpu(2);
      EXPECT_EQ(cpu.entry(load.selector)->taskId, 0x1A);
      std::string held(data.size(), '\0');
      ASSERT_EQ(cpu.readObject(load.selector, 0, reinterpret_cast<uint8_t*>(held.data()), held.size()), sim::Access::Ok);
      EXPECT_EQ(held, data);

      const TransferResult save = SaveObjectToFile(s.link, CpuRoute::Routed(0x02), load.selector, path("out.bin"));
      ASSERT_TRUE(save.outcome.done());
      // The object is a whole number of 32-byte units: the data, then zeros.
      const std::string saved = read(path("out.bin"));
      // 70001 bytes round up to 2188 units of 32, which is 70016, so 15 bytes of padding follow
      // the data.
      EXPECT_EQ(saved.size(), (data.size() + 31) / 32 * 32);
      EXPECT_EQ(saved.substr(0, data.size()), data);
    }
  }
}

TEST_F(TransferTest, ObjectOfThreeSegmentsIsSavedInLinkOrderFromAnySegment) {
  test::SimLink s;
  // The whole object carries the pattern of its first segment, 21, so a save that began at the
  // selected segment or took the segments in another order would not match.
  const std::string whole = Pattern(1, 0x21, 0, 96 * 1024);
  for (uint32_t selected : {0x21u, 0x22u, 0x23u}) {
    const TransferResult r = SaveObjectToFile(s.link, CpuRoute(), selected, path("three.bin"));
    ASSERT_TRUE(r.outcome.done());
    EXPECT_EQ(r.done, whole.size());
    // Comparing to a bool keeps a failure from printing two 96 KB strings; the selector is enough
    // to find the case.
    EXPECT_EQ(read(path("three.bin")) == whole, true) << "selected " << selected;
    EXPECT_EQ(r.outcome.log.front(), std::to_string(whole.size()) + " bytes was saved in file " + path("three.bin"));
  }
  // Selector 0 counts as an object without data: the save succeeds and leaves an empty file under
  // the name asked for.
  const TransferResult none = SaveObjectToFile(s.link, CpuRoute(), 0, path("zero.bin"));
  ASSERT_TRUE(none.outcome.done());
  EXPECT_EQ(read(path("zero.bin")), "");
  EXPECT_EQ(none.outcome.log, (std::vector<std::string>{"0 bytes was saved in file " + path("zero.bin"), ">"}));
}

TEST_F(TransferTest, SaveStoppedShortKeepsThePartialFileAndSaysHowMuch) {
  struct Case {
    const char* name;
    std::function<void(sim::Target&)> fault;
    TransferStage stage;
    uint64_t kept;
  };
  const Case cases[] = {
      {"short reply at the third block",
       [](sim::Target& t) {
         // The fault strikes the third RO, so two blocks of 256 arrive whole. Nothing of the cut
         // third reply goes into the file, which stays at 512 bytes.
         sim::Fault f;
         f.kind = sim::FaultKind::Truncate;
         f.keep = 20;
         f.word = "RO";
         t.setRecurringFault(f, 3);
       },
       TransferStage::Transfer, 2 * 256},
      {"short descriptor read", [](sim::Target& t) { t.truncateNextReply(10, "RR"); }, TransferStage::Walk, 0},
      {"device lost", [](sim::Target& t) { t.unplug(); }, TransferStage::Walk, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimLink s;
    c.fault(*s.target);
    const TransferResult r = SaveObjectToFile(s.link, CpuRoute(), 0x20, path("part.bin"));
    EXPECT_EQ(r.stage, c.stage);
    EXPECT_EQ(r.done, c.kept);
    // What came is kept beside the name asked for; nothing is under it.
    EXPECT_EQ(read(path("part.bin.part")), Pattern(1, 0x20, 0, c.kept));
    EXPECT_FALSE(fs::exists(path("part.bin")));
    // The last three lines are fixed, while what comes before them may depend on the fault, so
    // they are indexed from the end.
    ASSERT_GE(r.outcome.log.size(), 3u);
    EXPECT_EQ(r.outcome.log[r.outcome.log.size() - 3], "Handhacking error occurs");
    EXPECT_EQ(r.outcome.log[r.outcome.log.size() - 2], std::to_string(c.kept) + " bytes kept in file " + path("part.bin.part"));
    EXPECT_EQ(r.outcome.log.back(), ">");
  }
}

TEST_F(TransferTest, CancelStopsBetweenBlocksAndSaysHowFarItGot) {
  test::SimLink s;
  int blocks = 0;
  // Returns true after the first block and false after the second, so the transfer stops with 512
  // bytes done. The block just finished still counts.
  auto stopAfterTwo = [&](uint64_t, uint64_t) { return ++blocks < 2; };
  const TransferResult save = SaveObjectToFile(s.link, CpuRoute(), 0x20, path("c.bin"), stopAfterTwo);
  EXPECT_EQ(save.stage, TransferStage::Cancelled);
  EXPECT_EQ(save.done, 512u);
  EXPECT_EQ(read(path("c.bin.part")).size(), 512u);
  EXPECT_FALSE(fs::exists(path("c.bin")));
  EXPECT_EQ(save.outcome.log.front(), "Cancelled: 512 bytes kept in file " + path("c.bin.part"));
  EXPECT_EQ(save.outcome.kind, Outcome::Kind::Partial);
  EXPECT_EQ(save.outcome.bytesDone, 512u);

  write(path("in.bin"), std::string(1000, 'x'));
  // The callback holds this counter by reference. Without the reset it would return false at once
  // and stop the load after 256 bytes.
  blocks = 0;
  const TransferResult load = LoadObjectFromFile(s.link, CpuRoute(), path("in.bin"), ObjectProperties{}, stopAfterTwo);
  EXPECT_EQ(load.stage, TransferStage::Cancelled);
  EXPECT_EQ(load.done, 512u);
  // 1000 bytes would take four WO commands; after the cancel no third one may go out.
  EXPECT_EQ(s.linesStartingWith("WO").size(), 2u);
}

TEST_F(TransferTest, LoadThatFailsMidwayReportsTheBytesConfirmed) {
  test::SimLink s;
  write(path("in.bin"), std::string(1000, 'x'));
  sim::Fault f;
  // The third block is sent but its acknowledgement is lost. The host cannot tell whether it was
  // stored, so it reports the 512 bytes of the two blocks that were confirmed.
  f.kind = sim::FaultKind::Drop;
  f.word = "WO";
  f.part = sim::ReplyPart::Data;
  s.target->setRecurringFault(f, 3);
  const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), path("in.bin"), ObjectProperties{});
  EXPECT_EQ(r.stage, TransferStage::Transfer);
  EXPECT_EQ(r.done, 512u);
  EXPECT_EQ(r.outcome.log.at(0), "Handhacking error occurs, transfered bytes: 512 Error code: 2");
}

TEST_F(TransferTest, FileLargerThanAnObjectIsRefusedUnread) {
  {
    // resize_file needs an existing file, and the inner scope closes the stream before the size is
    // changed.
    std::ofstream(path("huge.bin"), std::ios::binary);
  }
  fs::resize_file(path("huge.bin"), kLargestLoad + 1);  // sparse: nothing is written to disk
  test::ScriptedLink s;
  const TransferResult r = LoadObjectFromFile(s.link, CpuRoute(), path("huge.bin"), ObjectProperties{});
  EXPECT_EQ(r.stage, TransferStage::TooLarge);
  EXPECT_NE(r.outcome.log.at(0).find("4294967296 bytes"), std::string::npos) << r.outcome.log.at(0);
  EXPECT_TRUE(s.channel->writes().empty());
}

TEST_F(TransferTest, DeviceLostMidTransferKeepsWhatCame) {
  test::SimLink s;
  int blocks = 0;
  const TransferResult r = SaveObjectToFile(s.link, CpuRoute(), 0x21, path("lost.bin"), [&](uint64_t, uint64_t) {
    // The device goes away after the third block, but the callback still returns true. The stop
    // therefore comes from the failing fourth read and is reported as Transfer, not as Cancelled.
    if (++blocks == 3) s.target->unplug();
    return true;
  });
  EXPECT_EQ(r.stage, TransferStage::Transfer);
  EXPECT_EQ(r.done, 3u * 256);
  EXPECT_EQ(read(path("lost.bin.part")), Pattern(1, 0x21, 0, 3 * 256));
  EXPECT_FALSE(fs::exists(path("lost.bin")));
  EXPECT_EQ(r.outcome.kind, Outcome::Kind::Partial);
}

TEST_F(TransferTest, ChainThatRunsInACircleEndsTheSave) {
  test::SimLink s;
  sim::Cpu& cpu = *s.target->world().cpu(1);
  // This is a copy of the descriptor entry; the changed link takes effect when setEntry puts it
  // back.
  auto e = *cpu.entry(0x21);
  e.lowerLink = 0x23;  // 21 <- 23 <- 22 <- 21 ...
  cpu.setEntry(0x21, e);
  const TransferResult r = SaveObjectToFile(s.link, CpuRoute(), 0x22, path("loop.bin"));
  // The walk looks for a first segment and a circle has none, so it must notice the repeat by
  // itself. The save ends before the data transfer starts.
  EXPECT_EQ(r.stage, TransferStage::Walk);
  EXPECT_NE(r.outcome.log.at(0).find("circle"), std::string::npos);
}

}  // namespace
}  // namespace tv
