/*
 * Exercises the simulated machine from the bottom up: first physical memory that is filled by rule
 * and stored only where written, then whole worlds of CPUs whose descriptor tables, segments and
 * registers live in that memory. Small helpers turn reads into strings, so that raw bytes can be
 * compared with expected ones. Much of the expected content is computed from a seed and an offset,
 * which lets the same bytes be checked by object offset and by physical address. The world tests
 * call World::make first and then work through its CPUs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "sim/memory.h"
#include "sim/world.h"
#include "sim_test_util.h"

namespace tv::sim {
namespace {

using test::Pattern;

// A refused read is reported here but does not end the test: the string is still returned, so the
// caller's own comparison runs as well.
std::string Bytes(const PhysicalMemory& m, uint64_t addr, size_t n) {
  std::string s(n, '\0');
  EXPECT_TRUE(m.read(addr, reinterpret_cast<uint8_t*>(s.data()), n));
  return s;
}

// Goes through the descriptor table instead of physical addresses, so a read may span several
// segments. Anything but Access::Ok is reported here, and the caller still gets a string of n
// bytes.
std::string ObjectBytes(const Cpu& cpu, uint32_t selector, uint64_t offset, size_t n) {
  std::string s(n, '\0');
  EXPECT_EQ(cpu.readObject(selector, offset, reinterpret_cast<uint8_t*>(s.data()), n), Access::Ok);
  return s;
}

// Puts the lowest byte first: the bytes 34 12 give 0x1234. n must not exceed 8, because a shift of
// 64 or more is undefined for a 64-bit value.
uint64_t Le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// ----- physical memory -----

TEST(SimMemory, UnwrittenMemoryReadsItsLaidContentWithoutAllocating) {
  PhysicalMemory m;
  EXPECT_EQ(Bytes(m, 0x123456, 5), std::string(5, '\0'));
  ASSERT_TRUE(m.lay(0x10000, 0x400000, Fill::pattern(77, 1000)));
  ASSERT_TRUE(m.lay(0x500000, 100, Fill::constant(0xFF)));
  std::string expect(64, '\0');
  // The read starts 0x3000 bytes into the region laid at 0x10000, whose own pattern starts at
  // 1000, so the two offsets add up.
  FillPattern(77, 1000 + 0x3000, reinterpret_cast<uint8_t*>(expect.data()), 64);
  EXPECT_EQ(Bytes(m, 0x13000, 64), expect);
  // Starts one byte before the region and ends one byte after it (1 + 100 + 1 = 102), so an error
  // of one at either edge shows up as a wrong byte.
  EXPECT_EQ(Bytes(m, 0x500000 - 1, 102), std::string(1, '\0') + std::string(100, '\xFF') + std::string(1, '\0'));
  EXPECT_EQ(m.residentPages(), 0u);
}

TEST(SimMemory, WriteAcrossPagesIsReadBackAndKeepsTheRestOfThePage) {
  PhysicalMemory m;
  m.lay(0, 0x10000, Fill::pattern(5));
  std::string data = "across the page boundary";
  // Puts 7 of the 24 bytes at the end of page 2 and the other 17 at the start of page 3, hence the
  // two resident pages expected below.
  const uint64_t at = PhysicalMemory::kPageSize * 3 - 7;
  ASSERT_TRUE(m.write(at, reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(Bytes(m, at, data.size()), data);
  EXPECT_EQ(m.residentPages(), 2u);
  std::string before(16, '\0');
  // These 16 bytes share a page with the start of the write. They keep the laid pattern only if a
  // page takes on its fill content before the first write to it.
  FillPattern(5, at - 16, reinterpret_cast<uint8_t*>(before.data()), 16);
  EXPECT_EQ(Bytes(m, at - 16, 16), before);
}

TEST(SimMemory, LayingOverAPartOfARegionKeepsTheOffsetsOfTheRest) {
  PhysicalMemory m;
  m.lay(0x1000, 0x3000, Fill::pattern(9, 0));
  m.lay(0x2000, 0x10, Fill::constant(0xAA));
  // The region was laid at 0x1000 with pattern offset 0, so the byte at addr must be pattern byte
  // addr - 0x1000, whatever has been laid over its middle.
  auto expectPattern = [&](uint64_t addr) {
    uint8_t b = 0;
    m.read(addr, &b, 1);
    EXPECT_EQ(b, PatternByte(9, addr - 0x1000)) << std::hex << addr;
  };
  // The three addresses are the last byte before the overlay, the first one after it and the last
  // of the region. At 0x2010 the pattern must go on at offset 0x1010; a tail that started again at
  // 0 would fail here.
  expectPattern(0x1FFF);
  expectPattern(0x2010);
  expectPattern(0x3FFF);
  EXPECT_EQ(Bytes(m, 0x2000, 0x10), std::string(0x10, '\xAA'));
}

TEST(SimMemory, LayingReplacesWrittenBytesOnlyInsideTheRange) {
  PhysicalMemory m;
  std::string ones(3 * PhysicalMemory::kPageSize, '\x01');
  m.write(0, reinterpret_cast<const uint8_t*>(ones.data()), ones.size());
  // The range begins and ends inside a page: it covers the end of page 0, all of page 1 and the
  // first 100 bytes of page 2. Both partly covered pages have to keep their other bytes.
  m.lay(100, 2 * PhysicalMemory::kPageSize, Fill::constant(0));
  // The explicit length is needed because the expected bytes contain zeros, at which a plain C
  // string would end.
  EXPECT_EQ(Bytes(m, 98, 4), std::string("\x01\x01\0\0", 4));
  const uint64_t end = 100 + 2 * PhysicalMemory::kPageSize;
  EXPECT_EQ(Bytes(m, end - 2, 4), std::string("\0\0\x01\x01", 4));
  // A range far larger than the written pages drops them all.
  m.lay(0, uint64_t{1} << 40, Fill::constant(7));
  EXPECT_EQ(m.residentPages(), 0u);
  EXPECT_EQ(Bytes(m, 98, 4), std::string(4, '\x07'));
}

TEST(SimMemory, RangesPastTheAddressSpaceAreRefused) {
  PhysicalMemory m;
  uint8_t b[4] = {};
  // A range may end exactly at the limit; one byte further is refused.
  EXPECT_TRUE(m.read(kPhysicalLimit - 4, b, 4));
  EXPECT_FALSE(m.read(kPhysicalLimit - 3, b, 4));
  EXPECT_FALSE(m.write(kPhysicalLimit, b, 1));
  // Here address plus length wraps round to 2, so a check that merely compared the sum with the
  // limit would let the read through.
  EXPECT_FALSE(m.read(~uint64_t{0} - 1, b, 4));
  EXPECT_FALSE(m.lay(kPhysicalLimit - 1, 2, Fill::constant(1)));
}

// ----- the built-in worlds -----

TEST(SimWorld, BuiltInWorldsHaveTheirCpus) {
  auto sim = World::make("sim");
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->attachedCpu(), 1);
  EXPECT_EQ(sim->cpuNumbers(), (std::vector<uint8_t>{1, 2, 5}));
  auto single = World::make("single");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->cpuNumbers(), (std::vector<uint8_t>{1}));
  EXPECT_EQ(World::make("nope"), nullptr);
  // A CPU number the world does not have gives null, not another CPU.
  EXPECT_EQ(sim->cpu(3), nullptr);
}

TEST(SimWorld, BuildingAWorldCostsFewPages) {
  auto w = World::make("sim");
  // Holds only while large contents are laid as fills. Writing them out byte by byte would make
  // every page they touch resident.
  for (uint8_t n : w->cpuNumbers()) EXPECT_LT(w->cpu(n)->memory().residentPages(), 16u) << int(n);
}

TEST(SimWorld, RegisterBlockHoldsCpuNumberAndTablePointers) {
  auto w = World::make("sim");
  for (uint8_t n : w->cpuNumbers()) {
    const Cpu& cpu = *w->cpu(n);
    SystemRegisters r = cpu.systemRegisters();
    EXPECT_EQ(r[reg::MPCR], n);
    // The first five bytes of DTR hold the table's address in units of 32 bytes, and the next
    // three its limit in entries.
    EXPECT_EQ(Le(&r[reg::DTR], 5) * 32, cpu.descriptorTableAddress());
    EXPECT_EQ(Le(&r[reg::DTR + 5], 3), cpu.descriptorTableLimit());
    EXPECT_EQ(Le(&r[reg::PLR], 3), sel::ProcessTable);
    EXPECT_EQ(Le(&r[reg::INTCR], 3), sel::InterruptTable);
    EXPECT_EQ(Le(&r[reg::CPSR], 3), sel::KernelPso);
    // The tables are big enough for the lengths the registers give.
    EXPECT_GE(*cpu.objectLength(sel::ProcessTable), 4 * Le(&r[reg::PLR + 6], 2));
    EXPECT_GE(*cpu.objectLength(sel::InterruptTable), 8 * Le(&r[reg::INTCR + 4], 2));
    // TFMR counts the free segments, in units of 32 bytes.
    uint64_t free = 0;
    // Starts at 1 because selector 0 is the null selector. A free segment's upperLimit is added as
    // it stands, with no one added to it.
    for (uint32_t s = 1; s < cpu.descriptorTableLimit(); ++s) {
      auto e = cpu.entry(s);
      if (e->type() == EntryType::FreeSegment) free += e->upperLimit;
    }
    EXPECT_GT(free, 0u);
    EXPECT_EQ(Le(&r[reg::TFMR], 5), free);
    // The same block is the "System registers" object.
    std::string obj = ObjectBytes(cpu, sel::SystemRegisters, 0, kSystemRegisterSize);
    EXPECT_EQ(obj, std::string(r.begin(), r.end()));
  }
}

TEST(SimWorld, PredefinedSelectorsAreObjects) {
  auto w = World::make("sim");
  const Cpu& cpu = w->attached();
  struct Case {
    uint32_t selector;
    uint64_t length;
  };
  const Case cases[] = {
      {sel::KernelCode, 64 * 1024},   {sel::IoSpace, 4096},
      {sel::SystemRegisters, 128},    {sel::WholeRam, cpu.ramBytes()},
      {sel::KernelStack, 16 * 1024},  {sel::KernelPso, 4096},
      {sel::InterruptTable, 512},     {sel::ProcessTable, 128},
      {sel::DescriptorTable, 256 * 32}, {sel::ServiceSelector, 4096},
      {sel::BreakpointLog, 1024},     {sel::ErrorLog, 4096},
      {sel::FlashControl, 64},        {sel::FlashData, 1024 * 1024},
      {sel::FlashWriteBuffer, 4096},
  };
  for (const Case& c : cases) {
    auto e = cpu.entry(c.selector);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type(), EntryType::Object) << c.selector;
    EXPECT_EQ(cpu.objectLength(c.selector), c.length) << c.selector;
  }
  // These entries are unused, which is not the same as a free segment: they have type Free, and
  // asking for their length gives no value.
  for (uint32_t free : {0u, 6u, 7u, 13u, 0x13u, 0x27u}) {
    EXPECT_EQ(cpu.entry(free)->type(), EntryType::Free) << free;
    EXPECT_FALSE(cpu.objectLength(free)) << free;
  }
  // The limit is one past the last entry, so as a selector it is already out of range.
  EXPECT_FALSE(cpu.objectLength(cpu.descriptorTableLimit()));
}

TEST(SimWorld, DescriptorTableObjectHoldsTheEntries) {
  auto w = World::make("sim");
  const Cpu& cpu = w->attached();
  std::string table = ObjectBytes(cpu, sel::DescriptorTable, 0, 256 * 32);
  bool sawFreeSegment = false, sawStream = false;
  for (uint32_t s = 0; s < 256; ++s) {
    uint8_t bytes[32];
    cpu.entry(s)->encode(bytes);
    // Compares the entry as the CPU reports it with the 32 bytes stored at s * 32. Entry 0x21, for
    // example, starts at byte 1056.
    EXPECT_EQ(table.substr(s * 32, 32), std::string(reinterpret_cast<char*>(bytes), 32)) << s;
    auto e = DescriptorEntry::decode(reinterpret_cast<const uint8_t*>(table.data()) + s * 32);
    // The two flags show that the loop met other kinds of entry than plain objects; without them a
    // table lacking those kinds would pass unnoticed.
    sawFreeSegment |= e.type() == EntryType::FreeSegment;
    sawStream |= e.type() == EntryType::Stream;
  }
  EXPECT_TRUE(sawFreeSegment);
  EXPECT_TRUE(sawStream);
  // The table is also where DTR points, in physical memory.
  EXPECT_EQ(Bytes(cpu.memory(), cpu.descriptorTableAddress(), 256 * 32), table);
}

TEST(SimWorld, DescriptorEntryRoundTripsEveryField) {
  DescriptorEntry e;
  // The base fills all five of its bytes, and neighbouring fields hold different values, so a
  // field written at the wrong place or cut short changes the encoded bytes.
  e.base = 0xFEDCBA9876;
  e.taskId = 0x1234;
  e.typeByte = 0x72;
  e.lowerLink = 0x01000005;
  e.upperLink = 0x89ABCDEF;
  e.lowerLimit = 0x11223344;
  e.upperLimit = 0x55667788;
  e.owner = 0x99AABBCC;
  e.spare = 0xDDEEFF00;
  uint8_t b[32];
  e.encode(b);
  EXPECT_EQ(Le(b, 5), 0xFEDCBA9876u);
  EXPECT_EQ(b[7], 0x72);
  EXPECT_EQ(Le(b + 20, 4), 0x55667788u);
  DescriptorEntry d = DescriptorEntry::decode(b);
  uint8_t c[32];
  d.encode(c);
  EXPECT_EQ(std::memcmp(b, c, 32), 0);
  EXPECT_EQ(d.type(), EntryType::Object);

  // The attribute 0x40 shares byte 7 with the entry type, giving 0x43. The top two bits of byte 15
  // are checked alone, since the shift drops the rest of that byte.
  DescriptorEntry s = DescriptorEntry::stream(0x100, 0x1234, 200, 3, 0x40);
  s.encode(b);
  EXPECT_EQ(b[7], 0x43);
  EXPECT_EQ(Le(b + 8, 3), 0x1234u);
  EXPECT_EQ(b[12], 200);
  EXPECT_EQ(b[15] >> 6, 3);
}

TEST(SimWorld, MultiSegmentObjectsAreChainedAndReadByObjectOffset) {
  auto w = World::make("sim");
  const Cpu& cpu = w->attached();
  EXPECT_EQ(cpu.segments(sel::ThreeSegment), (std::vector<uint32_t>{0x21, 0x22, 0x23}));
  // The chain runs 28, 2A, 29, 2B, so segments must be found by following the links. Taking them
  // in order of selector would swap the two middle quarters of the object.
  EXPECT_EQ(cpu.segments(sel::Big16M), (std::vector<uint32_t>{0x28, 0x2A, 0x29, 0x2B}));
  // Any segment's selector names the whole object.
  EXPECT_EQ(cpu.segments(0x29), cpu.segments(sel::Big16M));
  EXPECT_EQ(cpu.objectLength(0x2B), 16u << 20);
  EXPECT_EQ(cpu.objectLength(sel::ThreeSegment), 96u * 1024);
  EXPECT_EQ(cpu.objectLength(sel::Big4M), 4u << 20);
  EXPECT_EQ(cpu.segments(sel::Big4M).size(), 1u);

  struct Case {
    uint32_t selector;
    uint64_t offset;
    size_t n;
  };
  // Most cases straddle a segment boundary. In the second, 10 bytes lie on each side; in the
  // third, one byte of segment 1, all 32 KiB of segment 2 and one byte of segment 3 are read at
  // once. Since the pattern counts by object offset, it must run on across each join.
  const Case cases[] = {
      {sel::ThreeSegment, 0, 64},
      {sel::ThreeSegment, 32 * 1024 - 10, 20},   // segment 1 -> 2
      {sel::ThreeSegment, 32 * 1024 - 1, 32 * 1024 + 2},  // 1 -> 2 -> 3
      {sel::ThreeSegment, 96 * 1024 - 8, 8},
      {sel::Big16M, (4u << 20) - 3, 6},
      {sel::Big16M, (12u << 20) - 100, 200},
      {sel::Big16M, (16u << 20) - 1, 1},
      {sel::Big4M, (4u << 20) - 16, 16},
      {sel::Stream, 4000, 96},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectBytes(cpu, c.selector, c.offset, c.n), Pattern(1, c.selector, c.offset, c.n))
        << c.selector << " @" << c.offset;
  }
  // Another CPU holds other content at the same selector.
  EXPECT_NE(ObjectBytes(*w->cpu(2), sel::Small, 0, 32), ObjectBytes(cpu, sel::Small, 0, 32));
  EXPECT_EQ(ObjectBytes(*w->cpu(5), sel::Small, 0, 32), Pattern(5, sel::Small, 0, 32));
}

TEST(SimWorld, WriteAcrossSegmentsLandsInEachSegmentsMemory) {
  auto w = World::make("sim");
  Cpu& cpu = w->attached();
  std::string data = "0123456789ABCDEF";
  const uint64_t at = (4u << 20) - 8;  // the last 8 bytes of segment 28, the first 8 of 2A
  ASSERT_EQ(cpu.writeObject(sel::Big16M, at, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
            Access::Ok);
  // Reads 4 bytes more on each side of the 16 written, to show that the write did not spill over.
  EXPECT_EQ(ObjectBytes(cpu, sel::Big16M, at - 4, 24),
            Pattern(1, sel::Big16M, at - 4, 4) + data + Pattern(1, sel::Big16M, at + 16, 4));
  // Seen through "Whole RAM" at the physical places the two segments give.
  uint64_t base28 = cpu.entry(0x28)->base * 32, base2A = cpu.entry(0x2A)->base * 32;
  EXPECT_EQ(ObjectBytes(cpu, sel::WholeRam, base28 + (4u << 20) - 8, 8), data.substr(0, 8));
  EXPECT_EQ(ObjectBytes(cpu, sel::WholeRam, base2A, 8), data.substr(8));
  // Other CPUs are untouched.
  EXPECT_EQ(ObjectBytes(*w->cpu(2), sel::Big16M, at, 16), Pattern(2, sel::Big16M, at, 16));
}

TEST(SimWorld, AccessIsCheckedAgainstKindLimitsAndAttributes) {
  auto w = World::make("sim");
  Cpu& cpu = w->attached();
  uint8_t b[8] = {};
  struct Case {
    uint32_t selector;
    uint64_t offset;
    size_t n;
    bool write;
    Access expect;
  };
  // 1016 + 8 ends exactly at the length of 1024, while 1017 + 8 is one too many. The huge offset
  // plus 8 wraps round to 5 and must still be out of range. The read-only object takes the read
  // and denies the write, so the attribute is tested apart from the limits.
  const Case cases[] = {
      {sel::Small, 1024 - 8, 8, false, Access::Ok},
      {sel::Small, 1024 - 7, 8, false, Access::OutOfRange},
      {sel::Small, ~uint64_t{0} - 2, 8, false, Access::OutOfRange},
      {sel::ReadOnly, 0, 8, false, Access::Ok},
      {sel::ReadOnly, 0, 8, true, Access::Denied},
      {sel::KernelCode, 0, 8, true, Access::Denied},
      {0x13, 0, 1, false, Access::NoObject},   // free entry
      {0x2C, 0, 1, false, Access::NoObject},   // free segment
      {0, 0, 1, false, Access::NoObject},      // null selector
      {0xFFFFFF, 0, 1, false, Access::NoObject},
  };
  for (const Case& c : cases) {
    Access a = c.write ? cpu.writeObject(c.selector, c.offset, b, c.n) : cpu.readObject(c.selector, c.offset, b, c.n);
    EXPECT_EQ(a, c.expect) << c.selector << " @" << c.offset << (c.write ? " write" : " read");
  }
}

TEST(SimWorld, CreateAndFreeObjectsMoveFreeMemory) {
  auto w = World::make("sim");
  Cpu& cpu = w->attached();
  // Fetches the register block anew on each call, so it sees what creating and freeing have done
  // to the count of free units.
  auto tfmr = [&] { return Le(cpu.systemRegisters().data() + reg::TFMR, 5); };
  const uint64_t freeBefore = tfmr();

  ObjectRequest request;
  request.size = 100000;  // not a multiple of 32
  request.segments = 3;
  request.seed = 42;
  request.owner = 0x55;
  auto s = cpu.createObject(request);
  ASSERT_TRUE(s);
  // Selectors below FirstUser are not handed out, even though some of them are free.
  EXPECT_GE(*s, sel::FirstUser);
  const uint64_t rounded = (100000 + 31) / 32 * 32;
  EXPECT_EQ(cpu.objectLength(*s), rounded);
  auto segs = cpu.segments(*s);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(cpu.entry(segs[1])->owner, 0x55u);
  // The object takes 3125 units of 32 bytes, and the free count must fall by exactly that:
  // splitting it into three segments costs no extra memory.
  EXPECT_EQ(tfmr(), freeBefore - rounded / 32);
  // Content is the seed's pattern by object offset, across the segments.
  std::string got = ObjectBytes(cpu, *s, 0, rounded);
  std::string expect(rounded, '\0');
  FillPattern(42, 0, reinterpret_cast<uint8_t*>(expect.data()), expect.size());
  EXPECT_EQ(got, expect);

  // Any segment's selector frees the whole chain, here the last one. The entries turn into free
  // segments and not into unused entries, which is why TFMR returns to its old value.
  EXPECT_TRUE(cpu.freeObject(segs[2]));
  EXPECT_FALSE(cpu.objectLength(*s));
  for (uint32_t seg : segs) EXPECT_EQ(cpu.entry(seg)->type(), EntryType::FreeSegment);
  EXPECT_EQ(tfmr(), freeBefore);
  EXPECT_FALSE(cpu.freeObject(*s));
}

TEST(SimWorld, ObjectsThatDoNotFitChangeNothing) {
  auto w = World::make("sim");
  Cpu& cpu = w->attached();
  std::string before = ObjectBytes(cpu, sel::DescriptorTable, 0, 256 * 32);
  ObjectRequest request;
  // Cannot fit, because the world's existing objects already take part of the RAM.
  request.size = cpu.ramBytes();
  EXPECT_FALSE(cpu.createObject(request));
  request.size = 0;
  EXPECT_FALSE(cpu.createObject(request));
  // Comparing the whole table shows that neither refusal left an entry or link behind.
  EXPECT_EQ(ObjectBytes(cpu, sel::DescriptorTable, 0, 256 * 32), before);
}

TEST(SimWorld, SystemObjectsCannotBeFreed) {
  auto w = World::make("sim");
  Cpu& cpu = w->attached();
  for (uint32_t s : {sel::KernelCode, sel::WholeRam, sel::DescriptorTable, sel::FlashWriteBuffer}) {
    EXPECT_FALSE(cpu.freeObject(s)) << s;
    EXPECT_EQ(cpu.entry(s)->type(), EntryType::Object);
  }
  // The contrast to the refusals above: an ordinary object of the built-in world can be freed.
  EXPECT_TRUE(cpu.freeObject(sel::Stream));
  EXPECT_EQ(cpu.entry(sel::Stream)->type(), EntryType::FreeSegment);
}

TEST(SimWorld, BreakpointEventsArePerCpuAndMakeTheWorldPending) {
  auto w = World::make("sim");
  EXPECT_FALSE(w->eventsPending());
  w->cpu(5)->addBreakpointEvent({0x40, 0x31});
  EXPECT_TRUE(w->eventsPending());
  EXPECT_TRUE(w->cpu(1)->breakpointEvents().empty());
  // Taking the events also removes them. Since CPU 5 held the only one, the world is no longer
  // pending afterwards.
  auto taken = w->cpu(5)->takeBreakpointEvents();
  EXPECT_EQ(taken, (std::vector<BreakpointEvent>{{0x40, 0x31}}));
  EXPECT_FALSE(w->eventsPending());
}

TEST(SimWorld, EachCpuHasItsOwnPerformanceMonitorUnit) {
  auto w = World::make("sim");
  RunLoadModel(*w->cpu(1), 10);
  EXPECT_EQ(w->cpu(1)->perfUnit().intervalsSinceRead(), 10u);
  EXPECT_EQ(w->cpu(2)->perfUnit().intervalsSinceRead(), 0u);
  RunLoadModel(*w->cpu(2), 10);
  const auto one = w->cpu(1)->perfUnit().read();
  const auto two = w->cpu(2)->perfUnit().read();
  // Both units have run 10 intervals by now, so a difference comes from the CPUs themselves and
  // not from unequal running time.
  EXPECT_NE(one, two);
  EXPECT_GT(one[0], 0u);
  // The unit works with the interval the register block holds (12.5 us).
  EXPECT_EQ(PerfSetupOf(*w->cpu(1)).accumulation(), 1250u);
}

}  // namespace
}  // namespace tv::sim
