// Snapshots end to end against the simulated target: a snapshot reopened as
// a world answers every read command as the live target did; one taken over
// TCP from tessvane-sim matches one taken in-process; diff names exactly what
// a write changed; interrupted captures resume; bad files are refused with a
// message that says what is wrong.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../support/cli_fixture.h"
#include "../support/output_paths.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/text_parse.h"
#include "sim/sim_server.h"
#include "sim/world_snapshot.h"
#include "sim/world_system.h"
#include "snapshot/capture.h"
#include "snapshot/diff.h"
#include "snapshot/snapshot_file.h"
#include "support/test_paths.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using K = Outcome::Kind;

// Takes the target as a parameter because the TCP test has a second one of its own, which must
// stand still just like the shared one.
void StopProcesses(sim::Target& t) { t.executor().setRate({0, 0, std::chrono::microseconds(0)}); }

// Base of the tests here. Snapshots are taken either with snap(), which goes through the command
// line, or with openLink() and CaptureSnapshot(), which give access to progress, resuming and
// single failures. Both reach the same target, so a change made directly in target->world() shows
// up in the next snapshot.
class SnapshotTest : public test::SimCliTest {
 protected:
  void SetUp() override {
    SimCliTest::SetUp();
    // Processes that run would change their PSOs between the snapshot and the comparison.
    StopProcesses(*target);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // The extra options, such as {"--cpu", "02"}, end up between the fixed device options and the
  // command word. Without a --cpu option all the CPUs are captured.
  test::CliResult snap(const std::string& file, std::vector<std::string> before = {}) {
    // Binary blocks of 16 KiB: the default world holds some 75 MiB of objects.
    before.insert(before.begin(), {"--device", "sim", "--binary", "--block-size", "16384"});
    before.push_back("snapshot");
    before.push_back(file);
    return runCli(before);
  }
  // A link straight to the shared target, for the capture's own interface.
  std::unique_ptr<Link> openLink() {
    // Binary mode and block size are left at their defaults; tests that move many bytes set them
    // on the link they get.
    auto link = std::make_unique<Link>();
    link->DeviceHandle = sim::makeSimChannel(target);
    EXPECT_TRUE(link->DeviceHandle->open());
    link->LocalCpu = 1;
    return link;
  }
  // The CPU numbers are those of the built-in world "sim", and localCpu agrees with the LocalCpu
  // that openLink() sets.
  static snapshot::CaptureOptions allCpus() {
    snapshot::CaptureOptions o;
    o.cpus = {1, 2, 5};
    o.localCpu = 1;
    return o;
  }
};

// One CPU per case, so each stays short under the sanitizers.
class ReopenedSnapshotTest : public SnapshotTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReopenedSnapshotTest, AnswersEveryReadCommandAsTheTargetDid) {
  const std::string file = path("whole.tvs");
  const test::CliResult r = snap(file);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(snapshot::PartialPath(file)));
  // The copy served from the file runs on the test's virtual clock too.
  const std::shared_ptr<sim::Target> served = sim::sharedTarget(file);
  ASSERT_TRUE(served);
  served->setClock(clock);

  const std::string cpu = GetParam();
  std::vector<std::vector<std::string>> commands = {
      {"regs"},           {"dt"},
      {"interrupts"},     {"errors", "--keep"},
      {"status"},         {"ps"},
      {"tree", "--json"}, {"length", "21"},
      {"read", "20"},     {"read", "21", "7FF0", "64"},
      {"read", "28", "3FFFF0", "48"}, {"read", "4", "F000", "96"},
      {"read", "24"},     {"read", "25", "0", "64"},
      {"flash", "ls"},    {"autorun", "show"},
      {"read", "F", "0", "520"},      {"length", "77"},
  };
  // Process views of the processes the CPU has.
  if (cpu == "01") commands.insert(commands.end(), {{"pso", "35"}, {"process", "34"}, {"exports", "34"}, {"imports", "34"}});
  if (cpu == "02") commands.insert(commands.end(), {{"pso", "37"}, {"process", "36"}});
  for (const auto& c : commands) {
    std::vector<std::string> live = {"--device", "sim", "--cpu", cpu}, copy = {"--device", "sim:" + file, "--cpu", cpu};
    live.insert(live.end(), c.begin(), c.end());
    copy.insert(copy.end(), c.begin(), c.end());
    const test::CliResult a = runCli(live), b = runCli(copy);
    std::string joined;
    for (const auto& w : c) joined += w + " ";
    EXPECT_EQ(a.code, b.code) << joined << b.err;
    EXPECT_EQ(a.out, b.out) << joined;
    // Every command but the (empty) lists of errors and flash files prints something.
    EXPECT_FALSE(a.out.empty() && c[0] != "errors" && c[0] != "flash") << joined;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCpu, ReopenedSnapshotTest, ::testing::Values("01", "02", "05"));

TEST_F(SnapshotTest, SharedMemoryIsRecordedByReferenceAndFreeMemoryIsNotRead) {
  const std::string file = path("refs.tvs");
  ASSERT_EQ(snap(file, {"--cpu", "02"}).code, 0);
  snapshot::SnapshotFile f;
  std::string error;
  ASSERT_TRUE(f.open(file, &error)) << error;
  // The option --cpu 02 limits the file to that one CPU.
  ASSERT_EQ(f.cpus().size(), 1u);
  EXPECT_EQ(f.cpus()[0].cpu, 2);
  struct Case {
    uint32_t selector;
    snapshot::Holding holding;
  };
  // An alias is an object whose bytes are recorded elsewhere in the snapshot, so storing them
  // again would only make the file larger. Objects 20 and 21 are held, with bytes of their own.
  for (const Case& c : {Case{0x04, snapshot::Holding::Alias}, Case{0x0B, snapshot::Holding::Alias},
                        Case{0x03, snapshot::Holding::Alias}, Case{0x21, snapshot::Holding::Held},
                        Case{0x20, snapshot::Holding::Held}}) {
    auto o = f.object(2, c.selector);
    ASSERT_TRUE(o) << c.selector;
    EXPECT_EQ(o->holding, c.holding) << c.selector;
  }
  uint64_t wholeRam = 0, all = 0;
  for (const auto& x : f.extents(2)) {
    // Adds up the stored bytes of every object, and separately those kept under "Whole RAM", so
    // that each sum can be checked against its own bound.
    all += x.length;
    if (x.selector == 0x04) wholeRam += x.length;
  }
  // "Whole RAM" keeps only the bytes no other object holds (the process
  // registry among them), never the 40 MiB of free segments.
  EXPECT_GT(wholeRam, 0u);
  EXPECT_LT(wholeRam, 1u << 20);
  // The 40 MiB of free segments alone would exceed this bound, so it fails as soon as free memory
  // is stored under any selector.
  EXPECT_LT(all, 26u << 20);
  bool seesDescriptorTable = false;
  // An alias also names what holds its bytes. For object 0B that is the captured descriptor table
  // and not another object.
  for (const auto& a : f.aliases(2)) seesDescriptorTable |= a.selector == 0x0B && a.holder == "descriptor table";
  EXPECT_TRUE(seesDescriptorTable);
  // The live object 21 and its copy hold the same bytes.
  std::vector<uint8_t> live(96 * 1024), copy(96 * 1024);
  // Reads the target's memory directly, without the link, so the expected bytes do not depend on
  // the code that took the snapshot.
  ASSERT_EQ(target->world().cpu(2)->readObject(0x21, 0, live.data(), live.size()), sim::Access::Ok);
  size_t at = 0;
  for (const auto& x : f.extents(2, 0x21)) {
    // Each extent is copied to its own offset within the object, so the order in which the extents
    // arrive does not matter.
    ASSERT_TRUE(f.readObjectBytes(2, 0x21, x.offset, copy.data() + x.offset, x.length));
    at += x.length;
  }
  // Despite its name, this is the sum of the extent lengths. It must come to the full 96 KiB, or
  // part of the object has no stored bytes.
  EXPECT_EQ(at, copy.size());
  EXPECT_EQ(live, copy);
}

// Runs a server's loop on its own thread for the life of the object.
struct Serving {
  // Held by reference, so the server must outlive this object. It is declared before the thread
  // because members are initialised in that order and the thread uses it at once.
  sim::SimServer& server;
  std::thread thread;
  explicit Serving(sim::SimServer& s) : server(s), thread([this] { server.run(); }) {}
  ~Serving() {
    // Has to come before join(), which waits until run() returns. The join cannot be left out
    // either: destroying a std::thread that is still joinable ends the program.
    server.stop();
    thread.join();
  }
};

// Over a real loopback socket to a server thread, as tessvane-sim serves a
// target: both ends wait in real time for the other's bytes (the socket is
// the point of the test), but no time-out is waited out.
TEST_F(SnapshotTest, ASnapshotOverTcpMatchesOneTakenInProcess) {
  // A second target with the same built-in world, so the two captures share no state and still
  // have to agree byte for byte.
  auto served = sim::Target::create("sim");
  StopProcesses(*served);
  sim::SimServer server(served);
  std::string error;
  // Port 0 lets the system pick a free port, which server.port() then gives. This way parallel
  // test runs do not collide.
  ASSERT_TRUE(server.listenTcp("127.0.0.1", 0, &error)) << error;
  const std::string overTcp = path("tcp.tvs"), inProcess = path("local.tvs");
  {
    // Limited to this block so that the thread is stopped once the capture is over. If the ASSERT
    // below returns early, the destructor still stops and joins it.
    Serving serving(server);
    const test::CliResult r =
        runCli({"--device", "tcp:127.0.0.1:" + std::to_string(server.port()), "--binary", "--block-size", "16384",
                "snapshot", overTcp});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  ASSERT_EQ(snap(inProcess).code, 0);
  snapshot::SnapshotFile a, b;
  ASSERT_TRUE(a.open(inProcess, &error)) << error;
  ASSERT_TRUE(b.open(overTcp, &error)) << error;
  // The file records the device as it was given on the command line. The diff below must be empty
  // all the same, so where a snapshot came from does not count as a difference.
  EXPECT_EQ(b.meta("device").value_or(""), "tcp:127.0.0.1:" + std::to_string(server.port()));
  const snapshot::SnapshotDiff d = snapshot::DiffSnapshots(a, b);
  EXPECT_TRUE(d.empty()) << snapshot::DiffText(d);
  // An empty diff still lists every CPU it compared. Without this check, two files with no CPUs at
  // all would pass as equal.
  EXPECT_EQ(d.cpus.size(), 3u);
}

TEST_F(SnapshotTest, DiffAfterAWriteNamesExactlyTheWrittenRange) {
  const std::string before = path("before.tvs"), after = path("after.tvs");
  ASSERT_EQ(snap(before).code, 0);
  // Sixteen bytes across the boundary of the first two segments of object 21,
  // each one different from what was there.
  std::vector<uint8_t> old(16);
  ASSERT_EQ(target->world().cpu(1)->readObject(0x21, 0x7FF8, old.data(), old.size()), sim::Access::Ok);
  std::string hexBytes;
  // Inverting makes sure that each byte changes, whatever it was: 41 becomes BE. The cast is
  // needed because ~ works on int and would give FFFFFFBE.
  for (uint8_t b : old) hexBytes += Hex(static_cast<uint8_t>(~b), 2);
  ASSERT_EQ(simCli({"write", "21", "7FF8", hexBytes}).code, 0);
  ASSERT_EQ(snap(after).code, 0);

  const test::CliResult text = runCli({"diff", before, after});
  ASSERT_EQ(text.code, 0) << text.err;
  // The text gives the last changed byte, not the one after it: 16 bytes from 7FF8 end at 8007.
  // CPUs without changes are named too.
  EXPECT_EQ(text.out,
            "CPU 01:\n"
            "  object 000021 changed: bytes 00007FF8..00008007\n"
            "CPU 02: no differences\n"
            "CPU 05: no differences\n");
  const test::CliResult json = runCli({"--json", "diff", before, after});
  ASSERT_EQ(json.code, 0);
  // The JSON form uses decimal numbers and a length in place of an end: selector 33 is 0x21,
  // offset 32760 is 0x7FF8 and 98304 is 96 KiB.
  EXPECT_NE(json.out.find("{\"selector\":33,\"change\":\"changed\",\"old_length\":98304,\"new_length\":98304,"
                          "\"descriptor_changed\":false,\"ranges\":[{\"offset\":32760,\"length\":16}]}"),
            std::string::npos)
      << json.out;
  // Unchanged snapshots: nothing to report.
  EXPECT_EQ(runCli({"diff", after, after}).out, "CPU 01: no differences\nCPU 02: no differences\nCPU 05: no differences\n");
}

TEST_F(SnapshotTest, DiffNamesCreatedObjectsProcessStatesAndNewErrors) {
  const std::string before = path("b.tvs"), after = path("a.tvs");
  ASSERT_EQ(snap(before).code, 0);
  ASSERT_EQ(simCli({"stop", "34", "--yes"}).code, 0);           // Monitor: active -> suspended
  sim::SystemError recorded;
  recorded.selector = 0x77;
  recorded.process = 0x35;
  recorded.code = 0x01;
  // Written straight into the simulated CPU's memory, as is the object made below, so neither
  // needs a command or an exchange over the link.
  sim::RecordSystemError(*target->world().cpu(1), recorded);
  sim::Cpu& cpu = *target->world().cpu(1);
  const auto made = cpu.createObject(sim::ObjectRequest{.size = 64, .seed = std::nullopt});
  ASSERT_TRUE(made);
  ASSERT_EQ(snap(after).code, 0);
  snapshot::SnapshotFile a, b;
  std::string error;
  // The second file is opened only if the first one could be, so error keeps the message of the
  // one that failed.
  ASSERT_TRUE(a.open(before, &error) && b.open(after, &error)) << error;
  const snapshot::SnapshotDiff d = snapshot::DiffSnapshots(a, b);
  ASSERT_EQ(d.cpus.size(), 3u);
  // The three CPUs come in the order 1, 2, 5, and all the changes above were made on CPU 1.
  const snapshot::CpuDiff& c = d.cpus[0];
  // Exactly one entry, because a process whose state stayed the same is not listed.
  ASSERT_EQ(c.processes.size(), 1u) << snapshot::DiffText(d);
  EXPECT_EQ(c.processes[0].name, "Monitor");
  EXPECT_EQ(c.processes[0].oldState, "active");
  EXPECT_EQ(c.processes[0].newState, "suspended");
  ASSERT_EQ(c.newErrors.size(), 1u);
  // The error record begins with the selector, lowest byte first, so its first byte is 0x77.
  EXPECT_EQ(c.newErrors[0].record[0], 0x77);
  // Searched and not counted, because stopping the process and recording the error may change
  // other objects as well.
  EXPECT_TRUE(std::any_of(c.objects.begin(), c.objects.end(), [&](const snapshot::ObjectChange& o) {
    return o.selector == *made && o.kind == snapshot::ObjectChange::Kind::Created;
  })) << snapshot::DiffText(d);
  // The process table's length and the free memory are registers that changed.
  std::vector<std::string> names;
  for (const auto& r : c.registers) names.push_back(r.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "PLR"), names.end());
  // The new object of 64 bytes takes two units of 32 bytes from the free memory that TFMR counts.
  EXPECT_NE(std::find(names.begin(), names.end(), "TFMR"), names.end());
}

TEST_F(SnapshotTest, AnInterruptedSnapshotResumesWhereItStopped) {
  const std::string file = path("resumed.tvs"), whole = path("whole.tvs");
  auto link = openLink();
  uint64_t stoppedAt = 0;
  // Returning false from the progress callback stops the capture. stoppedAt keeps the last figure
  // reported, the first one to reach 3,000,000, for the comparison at the end.
  auto cancelEarly = [&](const snapshot::CaptureProgress& p) {
    stoppedAt = p.done;
    return p.done < 3'000'000;
  };
  snapshot::CaptureOptions o = allCpus();
  o.device = "sim";
  link->BinaryMode = true;
  link->BlockSize = 16384;
  snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, file, o, cancelEarly);
  ASSERT_EQ(r.outcome.kind, K::Partial) << r.outcome.verdict();
  // A stop asked for by the caller has its own step, so it can be told from a failed exchange.
  EXPECT_EQ(r.outcome.step, kStepCancel);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(snapshot::PartialPath(file)));
  // Without --resume the unfinished work is not thrown away.
  r = snapshot::CaptureSnapshot(*link, file, o);
  EXPECT_EQ(r.outcome.kind, K::Failed);
  EXPECT_EQ(r.outcome.step, kStepHostFile);
  // The refusal has to name the option that continues the work, since the user cannot go on
  // without it.
  EXPECT_NE(r.outcome.reason.find("--resume"), std::string::npos);
  // Resumed: only what was missing comes over the link.
  o.resume = true;
  r = snapshot::CaptureSnapshot(*link, file, o);
  ASSERT_EQ(r.outcome.kind, K::Done) << r.outcome.verdict();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(snapshot::PartialPath(file)));
  o.resume = false;
  // An uninterrupted capture of the same target serves as the measure, both for the bytes read and
  // for the content.
  const snapshot::CaptureResult full = snapshot::CaptureSnapshot(*link, whole, o);
  ASSERT_EQ(full.outcome.kind, K::Done);
  // With a stop at 3,000,000 the resumed run has to read at least 1,500,000 bytes fewer than a
  // full one. Only half is demanded, which leaves room for data that is read a second time.
  EXPECT_LT(r.bytesRead + stoppedAt / 2, full.bytesRead);
  snapshot::SnapshotFile a, b;
  std::string error;
  ASSERT_TRUE(a.open(file, &error) && b.open(whole, &error)) << error;
  EXPECT_TRUE(snapshot::DiffSnapshots(a, b).empty()) << snapshot::DiffText(snapshot::DiffSnapshots(a, b));
}

TEST_F(SnapshotTest, AResumeRefusesATableThatChanged) {
  const std::string file = path("changed.tvs");
  auto link = openLink();
  snapshot::CaptureOptions o = allCpus();
  // Stops after 100,000 bytes, which is enough to leave an unfinished file to resume.
  auto r = snapshot::CaptureSnapshot(*link, file, o, [](const snapshot::CaptureProgress& p) { return p.done < 100'000; });
  ASSERT_EQ(r.outcome.kind, K::Partial);
  // The new object takes an entry in CPU 2's descriptor table. The partial file was made against
  // the old table, so going on would mix two states of the memory in one snapshot.
  ASSERT_TRUE(target->world().cpu(2)->createObject(sim::ObjectRequest{.size = 4096, .seed = std::nullopt}));
  o.resume = true;
  r = snapshot::CaptureSnapshot(*link, file, o);
  EXPECT_EQ(r.outcome.kind, K::Failed);
  EXPECT_EQ(r.outcome.step, "RR");
  EXPECT_NE(r.outcome.reason.find("descriptor table of CPU 02 changed"), std::string::npos) << r.outcome.reason;
  // A refused resume does not delete the unfinished file.
  EXPECT_TRUE(fs::exists(snapshot::PartialPath(file)));
}

TEST_F(SnapshotTest, AFailedObjectReadIsRecordedAndTheSnapshotGoesOn) {
  const std::string file = path("failed.tvs");
  auto link = openLink();
  snapshot::CaptureOptions o;
  o.cpus = {1};
  o.localCpu = 1;
  // The first object read of all comes back cut short.
  target->truncateNextReply(10, "RO");
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, file, o);
  ASSERT_EQ(r.outcome.kind, K::Failed) << r.outcome.verdict();
  ASSERT_EQ(r.outcome.step, "RO");
  // Unlike a cancelled capture, one with a failed object read runs to its end and gets its final
  // name. The outcome is still Failed, so the caller learns that the file has gaps.
  ASSERT_TRUE(fs::exists(file));
  ASSERT_EQ(r.failures.size(), 1u);
  // rfind with position 0 tests whether the text starts with "object ".
  EXPECT_EQ(r.failures[0].what.rfind("object ", 0), 0u) << r.failures[0].what;
  EXPECT_NE(r.failures[0].message.find("failed"), std::string::npos) << r.failures[0].message;
  snapshot::SnapshotFile f;
  std::string error;
  ASSERT_TRUE(f.open(file, &error)) << error;
  ASSERT_EQ(f.failures().size(), 1u);
  // Skips the seven characters of "object " and reads the selector as hexadecimal, so "object
  // 000021" would give 0x21.
  const uint32_t failed = static_cast<uint32_t>(std::stoul(r.failures[0].what.substr(7), nullptr, 16));
  // The failure is stored with the object as well as in the file's list of failures, so a reader
  // of the object alone can see it.
  EXPECT_FALSE(f.object(1, failed)->error.empty());
  // The world still loads; it says which bytes it lacks.
  std::vector<std::string> warnings;
  auto world = sim::LoadSnapshotWorld(file, &error, &warnings);
  ASSERT_TRUE(world) << error;
  // One failed read gives one warning. The missing bytes do not keep the world from loading.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("were not captured"), std::string::npos);
}

TEST_F(SnapshotTest, BytesAReadMissedAreUnreadInADiffNotChanged) {
  const std::string clean = path("clean.tvs"), failed = path("missed.tvs");
  auto link = openLink();
  snapshot::CaptureOptions o;
  o.cpus = {1};
  o.localCpu = 1;
  ASSERT_EQ(snapshot::CaptureSnapshot(*link, clean, o).outcome.kind, K::Done);
  // Armed only after the clean capture has finished, so the second capture alone is hit. Nothing
  // changes on the target in between, which is why every difference found below has to be an
  // unread range.
  target->truncateNextReply(10, "RO");
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, failed, o);
  ASSERT_EQ(r.outcome.kind, K::Failed) << r.outcome.verdict();
  ASSERT_EQ(r.outcome.step, "RO");
  // at() throws if no failure was recorded, where [] would read past the end of an empty vector.
  const uint32_t missed = static_cast<uint32_t>(std::stoul(r.failures.at(0).what.substr(7), nullptr, 16));
  snapshot::SnapshotFile a, b;
  std::string error;
  ASSERT_TRUE(a.open(clean, &error)) << error;
  ASSERT_TRUE(b.open(failed, &error)) << error;
  // Either way round: nothing changed, some bytes were not read.
  for (const auto& d : {snapshot::DiffSnapshots(a, b), snapshot::DiffSnapshots(b, a)}) {
    ASSERT_EQ(d.cpus.size(), 1u);
    // Only the object whose read was cut short is listed, in either order of the two files.
    ASSERT_EQ(d.cpus[0].objects.size(), 1u) << snapshot::DiffText(d);
    const snapshot::ObjectChange& c = d.cpus[0].objects[0];
    EXPECT_EQ(c.selector, missed);
    EXPECT_TRUE(c.ranges.empty()) << snapshot::DiffText(d);
    ASSERT_FALSE(c.unread.empty());
    // The gap starts with the object's first byte, because the failed read was the first one made
    // of it.
    EXPECT_EQ(c.unread.front().offset, 0u);
    EXPECT_NE(snapshot::DiffText(d).find("unread in a snapshot, not compared: bytes 00000000.."), std::string::npos)
        << snapshot::DiffText(d);
  }
}

// CPUs that the CPU list names but that do not exist (a route to them gets
// no reply at all) cost one read time-out each: their first exchange is not
// sent again, and nothing more is sent to them. They are recorded as not
// reached, and the CPUs that answer are captured whole.
TEST_F(SnapshotTest, ACpuThatIsNotReachedCostsOneTimeOut) {
  auto clock = std::make_shared<VirtualClock>();
  target->setClock(clock);
  auto link = openLink();
  link->ReadRetries = 1;  // as on a network device
  snapshot::CaptureOptions o;
  o.cpus = {5, 3, 4, 0x7F};
  o.localCpu = 1;
  target->clearRecord();
  const auto t0 = clock->now();
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, path("absent.tvs"), o);
  const auto spent = clock->now() - t0;
  EXPECT_EQ(r.outcome.kind, K::Failed) << r.outcome.verdict();
  EXPECT_EQ(link->ReadRetries, 1) << "the link's resend is given back";
  // Three time-outs, not one per read of each absent CPU nor a resend each.
  EXPECT_GE(spent, std::chrono::milliseconds(3 * kReadTimeoutMs));
  EXPECT_LT(spent, std::chrono::milliseconds(4 * kReadTimeoutMs));
  std::map<int, int> lines;
  for (const sim::Received& x : target->received()) ++lines[x.cpu];
  for (int absent : {3, 4, 0x7F}) EXPECT_EQ(lines[absent], 1) << absent;
  snapshot::SnapshotFile f;
  std::string error;
  ASSERT_TRUE(f.open(path("absent.tvs"), &error)) << error;
  std::map<int, std::string> errors;
  for (const snapshot::CpuRecord& c : f.cpus()) errors[c.cpu] = c.error;
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[5], "");
  for (int absent : {3, 4, 0x7F}) EXPECT_EQ(errors[absent].rfind("not reached", 0), 0u) << errors[absent];
  ASSERT_EQ(r.failures.size(), 3u);
  for (const snapshot::FailureRow& x : r.failures) EXPECT_NE(x.cpu, 5) << x.what << ": " << x.message;
  EXPECT_FALSE(f.processes(5).empty());
}

// A CPU that stops answering in the middle of a capture is given up after
// two reads in a row get no reply: the rest of its objects and its lists are
// recorded as not read instead of each waiting its time-out.
TEST_F(SnapshotTest, ACpuThatStopsAnsweringIsGivenUp) {
  target->setClock(std::make_shared<VirtualClock>());
  auto link = openLink();
  snapshot::CaptureOptions o;
  o.cpus = {2};
  o.localCpu = 1;
  int objectBlocks = 0;
  size_t linesWhenSilent = 0;
  auto silenceAfterAFewObjects = [&](const snapshot::CaptureProgress& p) {
    if (p.what.rfind("object ", 0) == 0 && ++objectBlocks == 3) {
      sim::Fault drop;
      drop.kind = sim::FaultKind::Drop;
      target->setRecurringFault(drop, 1);
      linesWhenSilent = target->received().size();
    }
    return true;
  };
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, path("silent.tvs"), o, silenceAfterAFewObjects);
  target->setRecurringFault({}, 0);
  ASSERT_GT(linesWhenSilent, 0u);
  EXPECT_EQ(target->received().size(), linesWhenSilent + 2) << "reads after the CPU went quiet";
  EXPECT_EQ(r.outcome.kind, K::Failed) << r.outcome.verdict();
  bool stopped = false, listsNotRead = false;
  for (const snapshot::FailureRow& x : r.failures) {
    stopped |= x.what == "cpu" && x.message.find("stopped answering") != std::string::npos;
    listsNotRead |= x.what == "process list" && x.message.find("not read") != std::string::npos;
  }
  EXPECT_TRUE(stopped && listsNotRead);
  snapshot::SnapshotFile f;
  std::string error;
  ASSERT_TRUE(f.open(path("silent.tvs"), &error)) << error;
  size_t notRead = 0;
  for (const snapshot::ObjectRow& x : f.objects(2)) notRead += x.error.find("had stopped answering") != std::string::npos;
  EXPECT_GT(notRead, 3u);
}

// A DTR that puts the table past the end of physical memory: the CPU is
// recorded without a table, and nothing of the claimed table is read.
TEST_F(SnapshotTest, ADtrPastTheEndOfMemoryIsNoTable) {
  auto link = openLink();
  sim::Cpu& cpu = *target->world().cpu(5);
  auto regs = cpu.systemRegisters();
  const uint8_t dtr[8] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(dtr, dtr + 8, regs.begin());
  cpu.setSystemRegisters(regs);
  snapshot::CaptureOptions o;
  o.cpus = {5};
  o.localCpu = 1;
  target->clearRecord();
  const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, path("nodtr.tvs"), o);
  EXPECT_EQ(r.outcome.kind, K::Failed) << r.outcome.verdict();
  EXPECT_EQ(target->received().size(), 1u) << "only the register block was read";
  snapshot::SnapshotFile f;
  std::string error;
  ASSERT_TRUE(f.open(path("nodtr.tvs"), &error)) << error;
  ASSERT_EQ(f.cpus().size(), 1u);
  EXPECT_NE(f.cpus()[0].error.find("past the end of physical memory"), std::string::npos) << f.cpus()[0].error;
}

// The snapshot file goes only where it was asked for, by the rules of every
// host output file; a path that cannot be written costs no exchange.
TEST_F(SnapshotTest, TheFileGoesOnlyWhereAskedAndABadPathCostsNoExchange) {
  auto link = openLink();
  link->BinaryMode = true;
  link->BlockSize = 16384;
  snapshot::CaptureOptions o;
  o.cpus = {5};
  o.localCpu = 1;
  // The first callback tries one capture at the given path and returns whether it produced a file;
  // the second checks the content of a file by the text that every SQLite 3 database begins with.
  test::ExpectOutputPathRules(
      [&](const std::string& p) {
        const uint64_t before = target->repliesSent();
        const snapshot::CaptureResult r = snapshot::CaptureSnapshot(*link, p, o);
        if (!r.outcome.done()) {
          EXPECT_EQ(r.outcome.step, kStepHostFile) << r.outcome.verdict();
          // No reply was sent in the meantime, so the path is checked before the first exchange
          // and not after minutes of reading.
          EXPECT_EQ(target->repliesSent(), before) << "exchanges before the path was refused";
        }
        // Holds for refused paths as well as for successful captures: neither leaves a partial
        // file behind.
        EXPECT_FALSE(fs::exists(snapshot::PartialPath(p)));
        return r.outcome.done();
      },
      [](const std::string& bytes) { EXPECT_EQ(bytes.rfind("SQLite format 3", 0), 0u) << bytes.size() << " bytes"; });
}

// A capture that stops leaves nothing under the name asked for: not a short
// file, and not a replaced one.
TEST_F(SnapshotTest, AStoppedCaptureLeavesTheOldFileUnderTheName) {
  auto link = openLink();
  const std::string file = path("kept.tvs");
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the capture starts.
  std::ofstream(file) << "the old file";
  snapshot::CaptureOptions o;
  o.cpus = {5};
  o.localCpu = 1;
  const snapshot::CaptureResult r =
      snapshot::CaptureSnapshot(*link, file, o, [](const snapshot::CaptureProgress& p) { return p.done < 4096; });
  EXPECT_EQ(r.outcome.kind, K::Partial);
  std::ifstream in(file);
  // The empty braces stand for the iterator that marks the end of the stream, so the whole file is
  // read.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old file");
  EXPECT_TRUE(fs::exists(snapshot::PartialPath(file)));
  // Checked with ASSERT because front() on an empty log is undefined.
  ASSERT_FALSE(r.outcome.log.empty());
  EXPECT_NE(r.outcome.log.front().find("kept in " + snapshot::PartialPath(file)), std::string::npos)
      << r.outcome.log.front();
}

TEST_F(SnapshotTest, AResumeWithoutAnUnfinishedSnapshotIsRefusedAndWritesNothing) {
  const std::string file = path("finished.tvs");
  ASSERT_EQ(snap(file, {"--cpu", "2"}).code, 0);
  // Time and size are noted before the attempt, so that even a rewrite with the same content would
  // be noticed.
  const auto before = fs::last_write_time(file);
  const auto size = fs::file_size(file);
  test::CliResult resumed = runCli({"--device", "sim", "--cpu", "2", "snapshot", file, "--resume"});
  EXPECT_EQ(resumed.code, 2) << resumed.err;
  EXPECT_NE(resumed.err.find("no unfinished snapshot"), std::string::npos) << resumed.err;
  EXPECT_EQ(fs::last_write_time(file), before);
  EXPECT_EQ(fs::file_size(file), size);
  EXPECT_FALSE(fs::exists(snapshot::PartialPath(file)));
  // Nor is a new file started under a name that has none.
  resumed = runCli({"--device", "sim", "--cpu", "2", "snapshot", path("never.tvs"), "--resume"});
  // Both refusals give exit code 2: it makes no difference whether the name belongs to a finished
  // snapshot or to no file.
  EXPECT_EQ(resumed.code, 2);
  EXPECT_FALSE(fs::exists(path("never.tvs")));
  EXPECT_FALSE(fs::exists(snapshot::PartialPath(path("never.tvs"))));
}

TEST_F(SnapshotTest, WritesChangeTheLoadedCopyNeverTheFile) {
  const std::string file = path("ro.tvs");
  ASSERT_EQ(snap(file, {"--cpu", "01"}).code, 0);
  const auto stamp = fs::last_write_time(file);
  const std::string device = "sim:" + file;
  ASSERT_EQ(runCli({"--device", device, "write", "20", "0", "A1A2"}).code, 0);
  // A separate command that still sees the written bytes: the loaded copy lasts from one runCli
  // call to the next within this process.
  EXPECT_EQ(runCli({"--device", device, "read", "20", "0", "2"}).out, "00000000 A1 A2\n");
  EXPECT_EQ(fs::last_write_time(file), stamp);
  std::string error;
  // Loads the file a second time, apart from the copy that was written to, and so shows what is
  // really on disk.
  auto fresh = sim::LoadSnapshotWorld(file, &error);
  ASSERT_TRUE(fresh) << error;
  uint8_t b[2];
  ASSERT_EQ(fresh->cpu(1)->readObject(0x20, 0, b, 2), sim::Access::Ok);
  EXPECT_NE(b[0] == 0xA1 && b[1] == 0xA2, true);
}

// Rewrites a copy of a good snapshot with SQL.
void Spoil(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  // Creates the database if the file does not exist, which the "other-database" case relies on.
  // ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  // The message stays null when the SQL succeeds, and sqlite3_free does nothing with a null
  // pointer.
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST_F(SnapshotTest, BadFilesAreRefusedWithAMessageThatSaysWhatIsWrong) {
  const std::string good = path("good.tvs");
  ASSERT_EQ(snap(good, {"--cpu", "05"}).code, 0);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, "no such snapshot file"},
      {"foreign", [](const std::string& f) { std::ofstream(f) << "Process name\tCPU\n"; }, "is not a Tessvane snapshot"},
      {"other-database", [](const std::string& f) { Spoil(f, "CREATE TABLE t(x)"); }, "is not a Tessvane snapshot"},
      {"truncated",
       [&](const std::string& f) {
         fs::copy_file(good, f);
         fs::resize_file(f, fs::file_size(f) / 2);
       },
       "is damaged"},
      {"newer",
       [&](const std::string& f) {
         fs::copy_file(good, f);
         Spoil(f, "UPDATE meta SET value = '7' WHERE key = 'format_version'");
       },
       "format version 7; this tool reads versions up to 1"},
      {"unfinished",
       [&](const std::string& f) {
         fs::copy_file(good, f);
         Spoil(f, "UPDATE meta SET value = '0' WHERE key = 'complete'");
       },
       "unfinished snapshot"},
      {"bytes-missing",
       [&](const std::string& f) {
         fs::copy_file(good, f);
         Spoil(f, "UPDATE extents SET bytes = zeroblob(length - 5) WHERE selector = 32");
       },
       "the bytes of object 000020 of CPU 05 at offset 00000000 are missing (1019 of 1024 bytes stored)"},
  };
  for (const Case& c : cases) {
    const std::string file = path(c.name + ".tvs");
    c.make(file);
    std::string error;
    snapshot::SnapshotFile f;
    EXPECT_FALSE(f.open(file, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    auto world = sim::LoadSnapshotWorld(file, &error);
    EXPECT_FALSE(world) << c.name;
    // The window and tessvane-cli say it when they try to open the device.
    const test::CliResult r = runCli({"--device", "sim:" + file, "--timeout", "300", "regs"});
    EXPECT_EQ(r.code, 3) << c.name;
    if (c.name != "missing") {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // The simulator refuses to start on it.
    const std::string errFile = path(c.name + ".err");
    const int status = std::system((test::ProgramPath("tessvane-sim") + " --tcp 0 --world '" + file + "' >/dev/null 2>'" +
                                    errFile + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.name;
    std::ifstream in(errFile);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find(c.name == "missing" ? "no world or snapshot file named" : c.message), std::string::npos)
        << c.name << ": " << said;
  }
}

}  // namespace
}  // namespace tv

