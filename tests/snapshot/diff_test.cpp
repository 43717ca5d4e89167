// diff on snapshot files made here, extent by extent: each object's byte
// ranges that differ and those a snapshot records as not read, whatever the
// two files' extents look like (cut at other offsets, read in part, never
// reached, missing on one side), for many objects of several CPUs in one
// pass, and the lines and JSON that say so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "snapshot/diff.h"
#include "snapshot/snapshot_file.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using snapshot::ByteRange;

// Writes pairs of small snapshot files from literal descriptions, diffs them and checks the result
// as structures, as text and as JSON. A description goes through writeSnapshot into a file, and
// compare writes two of them, opens both and hands them to DiffSnapshots. The bytes come from a
// pattern of selector and offset, so two sides agree wherever both were read and nothing was
// flipped. The table of cases is used twice, by sides to build the objects and by the first test
// to look up what is expected, and both walks must give out selectors in the same order.
struct Extent {
  // `done` counts the bytes read from the start of the extent and must not exceed `length`, which
  // sizes the buffer they are written to. {0, 1000, 400} has bytes 0 to 399 read and 400 to 999
  // not read.
  uint64_t offset, length, done;
};

struct Object {
  uint32_t selector;
  uint64_t length;
  std::vector<Extent> extents;
  // Offsets here count from the start of the object, not of an extent, so one range may run over a
  // cut between extents. Ranges must not overlap: a byte in two of them would be inverted twice
  // and come out unchanged.
  std::vector<ByteRange> flipped;  // bytes that differ from the pattern
};

struct Cpu {
  uint8_t number;
  std::vector<Object> objects;
};

// Depends on the offset in the object, never on the extent, so the same object cut differently
// still holds the same bytes. The shifted term keeps blocks 512 bytes apart from being equal:
// selector 0x20 gives E0 at offset 0 and E1 at offset 512.
uint8_t patternByte(uint32_t selector, uint64_t offset) {
  return static_cast<uint8_t>(selector * 31 + offset * 7 + (offset >> 9));
}

// A finished snapshot holding these objects: the bytes of each extent are
// the pattern (inverted where `flipped` says) up to `done`, zeros after.
void writeSnapshot(const std::string& path, const std::vector<Cpu>& cpus) {
  snapshot::SnapshotWriter w;
  std::string error;
  // A failed ASSERT leaves only this helper; compare carries on and then reports on opening the
  // file.
  ASSERT_TRUE(w.create(path + ".partial", &error)) << error;
  ASSERT_TRUE(w.begin());
  for (const Cpu& c : cpus) {
    snapshot::CpuRecord rec;
    rec.cpu = c.number;
    // Registers are zero in every file, so they add no differences of their own to a diff.
    rec.registers.assign(snapshot::kRegisterBlockBytes, 0);
    ASSERT_TRUE(w.putCpu(rec));
    for (const Object& o : c.objects) {
      ASSERT_TRUE(w.putObject(c.number, {o.selector, o.length, 0x10, snapshot::Holding::Held, {}}));
      for (const Extent& x : o.extents) {
        ASSERT_TRUE(w.putExtent(c.number, {o.selector, x.offset, x.length, 0}));
        // The extent stays on record with no bytes stored, which is how a range never reached is
        // made.
        if (x.done == 0) continue;
        // The buffer spans the whole extent even when only part was read. The zeros after `done`
        // differ from the other side's pattern, so a diff that ignored `done` would report them as
        // changed.
        std::vector<uint8_t> bytes(x.length, 0);
        for (uint64_t i = 0; i < x.done; ++i) {
          const uint64_t at = x.offset + i;
          bytes[i] = patternByte(o.selector, at);
          for (const ByteRange& f : o.flipped)
            if (f.offset <= at && at < f.offset + f.length) bytes[i] = static_cast<uint8_t>(~bytes[i]);
        }
        ASSERT_TRUE(w.storeExtent(c.number, o.selector, x.offset, bytes, x.done));
      }
    }
  }
  ASSERT_TRUE(w.commit());
  ASSERT_TRUE(w.finish(path, &error)) << error;
}

class DiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("tessvane-diff-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Both snapshots written and compared.
  snapshot::SnapshotDiff compare(const std::vector<Cpu>& first, const std::vector<Cpu>& second) {
    const std::string a = (dir / "a.tvs").string(), b = (dir / "b.tvs").string();
    fs::remove(a);
    fs::remove(b);
    writeSnapshot(a, first);
    writeSnapshot(b, second);
    snapshot::SnapshotFile fa, fb;
    std::string error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(fa.open(a, &error)) << error;
    EXPECT_TRUE(fb.open(b, &error)) << error;
    return snapshot::DiffSnapshots(fa, fb);
  }
  fs::path dir;
};

constexpr uint64_t kMiB = 1 << 20;

// `changed` and `unread` are the expected ranges, in order of offset. A flip inside a part that
// either side did not read belongs in `unread` alone: with 400 of 1000 bytes read and a flip at
// 500, only {400, 600} is expected.
struct Case {
  const char* what;
  uint64_t length;
  std::vector<Extent> first, second;
  std::vector<ByteRange> flipped;  // in the second
  std::vector<ByteRange> changed, unread;
};

const std::vector<Case>& cases() {
  // Bytes that one side has no extent for count as changed, while bytes of an extent not read
  // count as unread. Where the second extent starts at 500000 with 700 bytes read, the flip at
  // 500100 is still compared and the unread part starts at 500700.
  static const std::vector<Case> all = {
      {"the same bytes", 4096, {{0, 4096, 4096}}, {{0, 4096, 4096}}, {}, {}, {}},
      {"two runs of changed bytes", 4096, {{0, 4096, 4096}}, {{0, 4096, 4096}}, {{10, 3}, {20, 2}},
       {{10, 3}, {20, 2}}, {}},
      {"a run over a piece's end", 200000, {{0, 200000, 200000}}, {{0, 200000, 200000}}, {{65530, 12}},
       {{65530, 12}}, {}},
      {"a run over an extent's end", 2 * kMiB, {{0, kMiB, kMiB}, {kMiB, kMiB, kMiB}},
       {{0, kMiB, kMiB}, {kMiB, kMiB, kMiB}}, {{kMiB - 2, 3}}, {{kMiB - 2, 3}}, {}},
      {"every byte", 64, {{0, 64, 64}}, {{0, 64, 64}}, {{0, 64}}, {{0, 64}}, {}},
      {"the same bytes cut otherwise", 100000, {{0, 100000, 100000}}, {{0, 30000, 30000}, {30000, 70000, 70000}}, {},
       {}, {}},
      {"read in part by the second", 1000, {{0, 1000, 1000}}, {{0, 1000, 400}}, {}, {}, {{400, 600}}},
      {"read in part by the first", 1000, {{0, 1000, 400}}, {{0, 1000, 1000}}, {}, {}, {{400, 600}}},
      {"unread, not changed, where the other changed", 1000, {{0, 1000, 400}}, {{0, 1000, 1000}}, {{500, 10}}, {},
       {{400, 600}}},
      {"changed before the part not read", 1000, {{0, 1000, 400}}, {{0, 1000, 1000}}, {{100, 1}, {500, 10}},
       {{100, 1}}, {{400, 600}}},
      {"never reached", 8192, {{0, 8192, 8192}}, {{0, 8192, 0}}, {}, {}, {{0, 8192}}},
      {"an extent only one side has", 8192, {{0, 4096, 4096}, {4096, 4096, 4096}}, {{0, 4096, 4096}}, {},
       {{4096, 4096}}, {}},
      {"cut otherwise, changed and read in part", kMiB, {{0, kMiB, kMiB}},
       {{0, 500000, 500000}, {500000, kMiB - 500000, 700}}, {{500100, 1}}, {{500100, 1}},
       {{500700, kMiB - 500700}}},
      {"no extents on either side", 4096, {}, {}, {}, {}, {}},
      {"two extents of one read in part", 3 * kMiB, {{0, kMiB, kMiB}, {kMiB, kMiB, 10}, {2 * kMiB, kMiB, kMiB}},
       {{0, kMiB, kMiB}, {kMiB, kMiB, kMiB}, {2 * kMiB, kMiB, 20}}, {{5, 1}, {2 * kMiB + 5, 1}},
       {{5, 1}, {2 * kMiB + 5, 1}}, {{kMiB + 10, kMiB - 10}, {2 * kMiB + 20, kMiB - 20}}},
  };
  return all;
}

// Every case as an object of its own (selectors 0x20, 0x22, ...), with an
// object between each two that no extent holds.
std::vector<Cpu> sides(uint8_t cpu, bool second) {
  Cpu c{cpu, {}};
  uint32_t selector = 0x20;
  for (const Case& k : cases()) {
    c.objects.push_back({selector, k.length, second ? k.second : k.first, second ? k.flipped : std::vector<ByteRange>{}});
    // Gets the odd selector after its case, so a stray result can be told from a case by parity.
    c.objects.push_back({selector + 1, 256, {}, {}});
    selector += 2;
  }
  return {c};
}

TEST_F(DiffTest, EachObjectNamesTheBytesThatDifferAndThoseNotRead) {
  std::vector<Cpu> first = sides(1, false), second = sides(1, true);
  // A second CPU with the same selectors, every byte read and the same, its
  // extents cut otherwise in the second snapshot.
  Cpu whole{2, {}}, cut{2, {}};
  for (const Object& o : first[0].objects) {
    const uint64_t half = o.length / 2;
    whole.objects.push_back({o.selector, o.length, {{0, o.length, o.length}}, {}});
    cut.objects.push_back({o.selector, o.length, {{0, half, half}, {half, o.length - half, o.length - half}}, {}});
  }
  // Added after the loop, since growing `first` may move the very objects the loop reads.
  first.push_back(whole);
  second.push_back(cut);
  const snapshot::SnapshotDiff d = compare(first, second);
  ASSERT_EQ(d.cpus.size(), 2u);
  EXPECT_TRUE(d.cpus[1].empty()) << snapshot::DiffText(d);
  const auto& found = d.cpus[0].objects;
  uint32_t selector = 0x20;
  for (const Case& k : cases()) {
    auto it = std::find_if(found.begin(), found.end(), [&](const snapshot::ObjectChange& o) { return o.selector == selector; });
    // Such an object must be absent from the result, not listed with empty ranges.
    if (k.changed.empty() && k.unread.empty()) {
      EXPECT_EQ(it, found.end()) << k.what;
    } else if (it == found.end()) {
      ADD_FAILURE() << k.what << ": not found";
    } else {
      EXPECT_EQ(it->kind, snapshot::ObjectChange::Kind::Changed) << k.what;
      EXPECT_EQ(it->ranges, k.changed) << k.what;
      EXPECT_EQ(it->unread, k.unread) << k.what;
    }
    selector += 2;
  }
  // Nothing else: the objects between hold no bytes on either side.
  for (const snapshot::ObjectChange& o : found) EXPECT_EQ(o.selector % 2, 0u) << o.selector;
}

TEST_F(DiffTest, TheLinesAndTheJsonSayIt) {
  Cpu a{1, {{0x30, 4096, {{0, 4096, 4096}}, {}}, {0x31, 1000, {{0, 1000, 1000}}, {}}, {0x32, 64, {{0, 64, 64}}, {}}}};
  Cpu b{1,
        {{0x30, 4096, {{0, 2048, 2048}, {2048, 2048, 2048}}, {{2047, 2}, {4000, 16}}},
         {0x31, 1000, {{0, 1000, 300}}, {{10, 1}}},
         {0x33, 64, {{0, 64, 64}}, {}}}};
  const snapshot::SnapshotDiff d = compare({a}, {b});
  // The text gives the last byte inclusively and in hex: offset 2047 with length 2 is 7FF..800,
  // and the unread 300 with length 700 is 12C..3E7.
  EXPECT_EQ(snapshot::DiffText(d),
            "CPU 01:\n"
            "  object 000030 changed: bytes 000007FF..00000800, 00000FA0..00000FAF\n"
            "  object 000031 changed: bytes 0000000A..0000000A; unread in a snapshot, not compared: bytes "
            "0000012C..000003E7\n"
            "  object 000032 deleted (64 bytes)\n"
            "  object 000033 created (64 bytes)\n");
  // JSON gives decimal offset and length instead, and has an "unread" key just for the object with
  // unread bytes.
  EXPECT_EQ(snapshot::DiffJson(d),
            "{\"cpus\":[{\"cpu\":1,\"in_first\":true,\"in_second\":true,\"notes\":[],\"registers\":[],\"objects\":["
            "{\"selector\":48,\"change\":\"changed\",\"old_length\":4096,\"new_length\":4096,\"descriptor_changed\":false,"
            "\"ranges\":[{\"offset\":2047,\"length\":2},{\"offset\":4000,\"length\":16}]},"
            "{\"selector\":49,\"change\":\"changed\",\"old_length\":1000,\"new_length\":1000,\"descriptor_changed\":false,"
            "\"ranges\":[{\"offset\":10,\"length\":1}],\"unread\":[{\"offset\":300,\"length\":700}]},"
            "{\"selector\":50,\"change\":\"deleted\",\"old_length\":64,\"new_length\":0,\"descriptor_changed\":false,"
            "\"ranges\":[]},"
            "{\"selector\":51,\"change\":\"created\",\"old_length\":0,\"new_length\":64,\"descriptor_changed\":false,"
            "\"ranges\":[]}],\"processes\":[],\"new_errors\":[]}]}\n");
}

TEST_F(DiffTest, OfManyObjectsOnlyThoseChangedAreNamed) {
  // Objects of 64 bytes, one extent each; every 997th differs in the second.
  Cpu a{1, {}}, b{1, {}};
  std::vector<uint32_t> changed;
  // Selectors 256 to 5255 hold five multiples of 997, from 997 to 4985.
  for (uint32_t s = 0x100; s < 0x100 + 5000; ++s) {
    a.objects.push_back({s, 64, {{0, 64, 64}}, {}});
    const bool differs = s % 997 == 0;
    // The flipped byte moves with the selector, at 37 for 997 and 10 for 1994, so a range reported
    // under the wrong object shows.
    b.objects.push_back({s, 64, {{0, 64, 64}}, differs ? std::vector<ByteRange>{{s % 64, 1}} : std::vector<ByteRange>{}});
    if (differs) changed.push_back(s);
  }
  const snapshot::SnapshotDiff d = compare({a}, {b});
  ASSERT_EQ(d.cpus.size(), 1u);
  std::vector<uint32_t> named;
  for (const snapshot::ObjectChange& o : d.cpus[0].objects) {
    named.push_back(o.selector);
    EXPECT_EQ(o.ranges, (std::vector<ByteRange>{{o.selector % 64, 1}})) << o.selector;
  }
  // Compares order too: objects must come in ascending selector order.
  EXPECT_EQ(named, changed);
}

}  // namespace
}  // namespace tv
