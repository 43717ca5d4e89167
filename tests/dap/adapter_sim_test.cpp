// The debug adapter in-process against the simulated target, in virtual time:
// attach and launch in both register modes and on both CPUs, breakpoints and
// their stopped events, steps, disassembly against the code view, memory
// reads and writes (and their refusals), and the code object byte for byte as
// it was after every way a session can end.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "dap/adapter.h"
#include "debugger/instruction_set_file.h"
#include "debugger/stepping.h"
#include "link/clock.h"
#include "link/text_parse.h"
#include "sim/sim_channel.h"
#include "sim/world.h"
#include "sim/world_processes.h"
#include "support/device_backends.h"
#include "support/scripted_channel.h"
#include "support/test_paths.h"

namespace tv::dap {
namespace {

const std::string kExamples = test::ExamplesDir();

// What a test has to know of a process beforehand: `code` is the selector without a CPU byte,
// which fullCode adds, and `x32` picks the size and the value of the breakpoint instruction that
// is looked for in the code.
struct Demo {
  const char* name;
  uint8_t cpu;
  uint32_t code;  // the code object's selector
  bool x32;
};
// The demonstration processes of the built-in world.
const Demo kDemos[] = {{"Demo16_cpu01", 1, 0x47, false}, {"Demo32_cpu01", 1, 0x4B, true}, {"Demo16_cpu02", 2, 0x3C, false}};

// One demonstration process under one execution model; the flag goes unchanged into the
// simulator's execution rate through useModel.
struct Case {
  Demo demo;
  bool runBeforeAcknowledge;
};
// GoogleTest wants the names of a suite's instances to differ, so the flag has to be part of the
// name: Demo16_cpu01_inTime and Demo16_cpu01_atOnce are the same process under the two models.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.demo.name) + (info.param.runBeforeAcknowledge ? "_atOnce" : "_inTime");
}
// Three processes times two models give six cases, with the two models of a process next to each
// other.
std::vector<Case> AllCases() {
  std::vector<Case> out;
  for (const Demo& d : kDemos)
    for (bool atOnce : {false, true}) out.push_back({d, atOnce});
  return out;
}

// Requests go straight into adapter.handle, and whatever the adapter sends lands in `sent` in
// order. Responses are looked up there by request number and events through the cursor `seen`,
// while `target` lets a test look at the simulated memory and inject faults behind the adapter's
// back. GoogleTest builds a new fixture for each test, so the numbers and the list start afresh.
class DapSim : public ::testing::Test {
 protected:
  // The reset comes before sharedTarget so that a test does not take over memory changed by an
  // earlier one. The name "sim" is the device name attachArgs sends, and the clock is set before a
  // request can reach the target. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    test::installDeviceBackends();
    sim::resetSharedTargets();
    target = sim::sharedTarget("sim");
    ASSERT_TRUE(target);
    target->setClock(clock);
  }
  // TearDown runs before the fixture's members are destroyed, so the adapter and the `target`
  // pointer still exist when the shared targets are reset.
  void TearDown() override { sim::resetSharedTargets(); }

  // The current rate is read, changed in one flag and written back, which leaves its other
  // settings alone.
  void useModel(bool runBeforeAcknowledge) {
    sim::ExecutionRate rate = target->executor().rate();
    rate.runBeforeAcknowledge = runBeforeAcknowledge;
    target->executor().setRate(rate);
  }

  // The answer must already be in `sent` when handle returns, as nothing is polled here. Matching
  // on request_seq skips events sent along with it, and the cursor `seen` does not move, so
  // waitEvent can still find those. Without an answer the test is marked failed and an empty
  // object comes back.
  Json request(const std::string& command, Json args = Json::object()) {
    const int seq = nextSeq++;
    adapter.handle({{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", args}});
    for (const Json& m : sent)
      if (m["type"] == "response" && m["request_seq"] == seq) return m;
    ADD_FAILURE() << command << " got no response";
    return Json::object();
  }
  // Polls (2 ms of the target's time apart) until an event `name` comes
  // that was not seen before; null when none comes.
  Json waitEvent(const std::string& name, int polls = 500) {
    // A round looks at what is already there, then polls, then advances the clock by 2 ms, so an
    // event sent during the request itself is found without time passing. The default of 500
    // rounds covers 1000 ms of virtual time.
    for (int i = 0; i < polls; ++i) {
      // Messages passed over on the way count as seen: a wait for "stopped" that skips an output
      // event hides it from a later wait for "output", though events() still finds it. The
      // increment on return keeps the same event from being delivered twice.
      for (; seen < sent.size(); ++seen)
        if (sent[seen]["type"] == "event" && sent[seen]["event"] == name) return sent[seen++];
      adapter.poll();
      clock->advance(std::chrono::milliseconds(2));
    }
    // The last poll may have sent the event after the loop's last look, so what it added is
    // searched once more. With `polls` at 1 this is the look that finds the result of the single
    // poll.
    for (; seen < sent.size(); ++seen)
      if (sent[seen]["type"] == "event" && sent[seen]["event"] == name) return sent[seen++];
    return nullptr;
  }
  // Searches the whole history regardless of `seen`, so it also returns events that waitEvent has
  // consumed or skipped.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& m : sent)
      if (m["type"] == "event" && m["event"] == name) out.push_back(m);
    return out;
  }
  // Joins the text of all categories in the order sent. Tests take its size before an action and
  // search from that position, so that older text cannot satisfy the check.
  std::string output() const {
    std::string text;
    for (const Json& e : events("output")) text += e["body"]["output"].get<std::string>();
    return text;
  }

  // CPU and selector travel separately as hexadecimal text, for example "01" and "000047" for the
  // first demonstration process. The launch tests send the same arguments.
  Json attachArgs(const Demo& d, bool stopOnEntry = true) {
    return {{"device", "sim"},
            {"cpu", Hex(d.cpu, 2)},
            {"process", Hex(d.code, 6)},
            {"stopOnEntry", stopOnEntry},
            {"instructionSets", {kExamples + "/x16.isa", kExamples + "/x32.isa"}}};
  }
  // Attaches and waits for the entry stop.
  void attachAtEntry(const Demo& d) {
    // The caller sends "initialize" itself, which lets a test run several sessions one after the
    // other over one connection with a single initialize.
    const Json r = request("attach", attachArgs(d));
    ASSERT_TRUE(r["success"]) << r.dump();
    // The entry stop is waited for after this request, which tells the adapter that the client has
    // finished setting up.
    ASSERT_TRUE(request("configurationDone")["success"]);
    const Json stop = waitEvent("stopped");
    ASSERT_FALSE(stop.is_null());
    ASSERT_EQ("entry", stop["body"]["reason"]);
    ASSERT_EQ(1, stop["body"]["threadId"]);
  }
  // CPU 1 is written without a CPU byte, another CPU goes into the top byte: selector 0x3C on CPU
  // 2 becomes 0x0200003C, while 0x47 on CPU 1 stays 0x47.
  uint32_t fullCode(const Demo& d) const { return d.code | (d.cpu == 1 ? 0u : static_cast<uint32_t>(d.cpu) << 24); }
  // Reads the simulated CPU's memory directly and not through the adapter, so breakpoint
  // instructions standing in the code show up here although the adapter's own reads hide them.
  // Selector 0 means the process's code object; another selector is read on the same CPU and must
  // exist, as its length is dereferenced unchecked.
  std::vector<uint8_t> code(const Demo& d, uint32_t selector = 0) {
    sim::Cpu& cpu = *target->world().cpu(d.cpu);
    const uint32_t sel = selector ? selector : d.code;
    std::vector<uint8_t> bytes(static_cast<size_t>(*cpu.objectLength(sel)));
    EXPECT_EQ(sim::Access::Ok, cpu.readObject(sel, 0, bytes.data(), bytes.size()));
    return bytes;
  }
  // The IP is taken from the top frame as a client would see it, not from the debugger's session.
  // A reference that does not parse marks the test failed and gives 0.
  uint32_t ip() {
    const Json st = request("stackTrace", {{"threadId", 1}});
    const auto ref = ParseMemoryReference(st["body"]["stackFrames"][0]["instructionPointerReference"]);
    EXPECT_TRUE(ref.has_value());
    return ref ? ref->offset : 0;
  }
  // Steps `n` times; the IPs stepped from, in order.
  std::vector<uint32_t> stepThrough(int n) {
    // An address is recorded before its step, so the place where the last step stops is not in the
    // list: three steps give three addresses, and ip() afterwards tells the fourth place.
    std::vector<uint32_t> ips;
    for (int i = 0; i < n; ++i) {
      ips.push_back(ip());
      const Json r = request("next", {{"threadId", 1}});
      EXPECT_TRUE(r["success"]) << r.dump();
      const Json stop = waitEvent("stopped");
      EXPECT_FALSE(stop.is_null()) << "step " << i;
      // Without a stop there is no new IP to step from, and the remaining steps would each wait
      // out their 500 polls.
      if (stop.is_null()) break;
      EXPECT_EQ("step", stop["body"]["reason"]);
    }
    return ips;
  }

  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<sim::Target> target;
  std::vector<Json> sent;
  // Index of the first message in `sent` that waitEvent has not looked at yet; it moves forward
  // only.
  size_t seen = 0;
  int nextSeq = 1;
  // Declared last, the adapter is built after `sent` and destroyed before it, so the callback that
  // appends to the list has a live list for as long as the adapter exists.
  Adapter adapter{[this](const Json& m) { sent.push_back(m); }};
};

// Adds the parameter to the fixture, so that the tests on the plain DapSim run once and not once
// for each case.
class DapSimDemo : public DapSim, public ::testing::WithParamInterface<Case> {};

TEST_P(DapSimDemo, BreakpointsStepsAndDisconnectLeaveTheCodeAsItWas) {
  const Demo d = GetParam().demo;
  useModel(GetParam().runBeforeAcknowledge);
  // Taken before the attach, because the entry stop works by a breakpoint instruction in the code;
  // bytes read later would already contain it.
  const std::vector<uint8_t> before = code(d);
  const Json init = request("initialize", {{"adapterID", "tessvane"}});
  ASSERT_TRUE(init["success"]);
  EXPECT_EQ(true, init["body"]["supportsInstructionBreakpoints"]);
  attachAtEntry(d);
  ASSERT_EQ(1u, events("initialized").size());
  const Json threads = request("threads");
  ASSERT_EQ(1u, threads["body"]["threads"].size());
  EXPECT_EQ(1, threads["body"]["threads"][0]["id"]);
  const Json st = request("stackTrace", {{"threadId", 1}});
  const auto ipRef = ParseMemoryReference(st["body"]["stackFrames"][0]["instructionPointerReference"]);
  ASSERT_TRUE(ipRef);
  EXPECT_EQ(fullCode(d), ipRef->fullSelector);
  // The offset that went out as text must match the one the debugger holds for the session.
  EXPECT_EQ(adapter.debugger()->sessions()[adapter.session()].ip(), ipRef->offset);

  // Steps round the loop; a place seen twice gets a breakpoint.
  const std::vector<uint32_t> ips = stepThrough(24);
  std::map<uint32_t, int> visits;
  for (uint32_t a : ips) ++visits[a];
  uint32_t loopPlace = 0;
  // The map is ordered by address, so the highest address seen more than once wins. Leaving out
  // the current IP means that the first continue really has to run to reach the breakpoint.
  for (const auto& [a, n] : visits)
    if (n > 1 && a != ip()) loopPlace = a;
  ASSERT_NE(0u, loopPlace) << "the demonstration code loops";
  const Json set = request("setInstructionBreakpoints",
                           {{"breakpoints", {{{"instructionReference", MemoryReference(fullCode(d), loopPlace)}}}}});
  ASSERT_TRUE(set["success"]);
  ASSERT_EQ(true, set["body"]["breakpoints"][0]["verified"]) << set.dump();
  // The id given out here is what the stopped events must name in hitBreakpointIds.
  const int id = set["body"]["breakpoints"][0]["id"];

  // Continue comes back to it, and again: the breakpoint stays through continue.
  for (int round = 0; round < 3; ++round) {
    // The first round starts elsewhere in the loop, but the later two start on the breakpoint
    // itself. There the process has to get past the replaced instruction, and the breakpoint has
    // to stand again before the loop comes round, or no second stop would arrive.
    const Json go = request("continue", {{"threadId", 1}});
    ASSERT_TRUE(go["success"]) << "round " << round << ": " << go.dump();
    const Json stop = waitEvent("stopped");
    ASSERT_FALSE(stop.is_null()) << "round " << round;
    EXPECT_EQ("breakpoint", stop["body"]["reason"]);
    EXPECT_EQ(Json::array({id}), stop["body"]["hitBreakpointIds"]);
    EXPECT_EQ(loopPlace, ip()) << "round " << round;
  }
  // A continue with the breakpoint removed runs on; the session ends while
  // the process runs.
  ASSERT_TRUE(request("setInstructionBreakpoints", {{"breakpoints", Json::array()}})["success"]);
  ASSERT_TRUE(request("continue", {{"threadId", 1}})["success"]);
  // The empty list replaced the whole set, so nothing is left in the loop to stop at. Twenty polls
  // give the process 40 ms of virtual time to show that.
  EXPECT_TRUE(waitEvent("stopped", 20).is_null());
  const Json bye = request("disconnect");
  EXPECT_TRUE(bye["success"]) << bye.dump();
  EXPECT_FALSE(waitEvent("terminated", 1).is_null());
  EXPECT_TRUE(adapter.finished());
  EXPECT_EQ(before, code(d)) << "the code object changed";
  // The search is for the words shared by the failure messages, such as "could not be read" and
  // "could not be put back", so it catches a failed restore even when the response reports
  // success.
  EXPECT_EQ(std::string::npos, output().find("could not")) << output();
}

// Ends the session through clientGone and not by a request, so no response can tell how it went;
// the target's memory and the adapter's state are checked instead.
TEST_P(DapSimDemo, DisconnectInTheMiddleOfAStepPutsEveryCodeWordBack) {
  const Demo d = GetParam().demo;
  useModel(GetParam().runBeforeAcknowledge);
  const std::vector<uint8_t> before = code(d);
  request("initialize");
  attachAtEntry(d);
  // The addresses returned are those the three steps started from, and they become the
  // breakpoints.
  const std::vector<uint32_t> ips = stepThrough(3);
  // Three breakpoints ahead and one at the IP, then a step that has not been
  // answered by a stopped event yet.
  Json list = Json::array();
  for (uint32_t a : ips) list.push_back({{"instructionReference", MemoryReference(fullCode(d), a)}});
  const Json set = request("setInstructionBreakpoints", {{"breakpoints", list}});
  for (const Json& b : set["body"]["breakpoints"]) EXPECT_EQ(true, b["verified"]) << set.dump();
  // Without this check the comparison at the end would also hold if no breakpoint had ever been
  // written.
  EXPECT_NE(before, code(d)) << "breakpoint instructions stand in the code";
  // The request is answered, but nothing polls afterwards, so the step is still open when the
  // client goes.
  ASSERT_TRUE(request("next", {{"threadId", 1}})["success"]);
  adapter.clientGone();  // the connection dropped
  EXPECT_EQ(before, code(d));
  EXPECT_EQ(0, adapter.debugger()->sessions().count());
  EXPECT_TRUE(adapter.finished());
}

TEST_P(DapSimDemo, DisassemblyShowsTheCodeViewsTextAndTheSavedCode) {
  const Demo d = GetParam().demo;
  useModel(GetParam().runBeforeAcknowledge);
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  // A breakpoint two instructions on: the disassembly shows the code it replaced.
  const Json dis = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), at)},
                                           {"instructionOffset", -2},
                                           {"instructionCount", 10}});
  ASSERT_TRUE(dis["success"]) << dis.dump();
  const Json& ins = dis["body"]["instructions"];
  ASSERT_EQ(10u, ins.size());
  // An instructionOffset of -2 puts two instructions before the reference, so the referenced one
  // is at index 2 of the ten.
  EXPECT_EQ(MemoryReference(fullCode(d), at), ins[2]["address"]);
  // The code view's rows are keyed by the same reference text the disassembly uses, so the two can
  // be matched by address whatever range the view covers.
  const CodeView& view = adapter.debugger()->codeView();
  std::map<std::string, std::string> viewText;
  for (const CodeRow& row : view.rows()) viewText[MemoryReference(fullCode(d), row.offset)] = row.instruction;
  int compared = 0;
  for (const Json& i : ins) {
    // Looking the address up with count first matters, because operator[] would add an empty text
    // for an instruction outside the view and the comparison would fail on it.
    if (!viewText.count(i["address"])) continue;
    EXPECT_EQ(viewText[i["address"]], i["instruction"]) << i.dump();
    ++compared;
  }
  // Up to two of the ten instructions may lie outside the view. The lower limit keeps the test
  // from passing with next to nothing compared.
  EXPECT_GE(compared, 8);
  // Index 4 is two instructions after the IP at index 2, away from the place of the entry stop.
  const std::string bpRef = ins[4]["address"];
  const Json set = request("setInstructionBreakpoints", {{"breakpoints", {{{"instructionReference", bpRef}}}}});
  ASSERT_EQ(true, set["body"]["breakpoints"][0]["verified"]);
  const Json again = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), at)},
                                             {"instructionOffset", -2},
                                             {"instructionCount", 10}});
  // Compares the complete answers, bytes as well as text, from before and after the breakpoint was
  // set.
  EXPECT_EQ(ins, again["body"]["instructions"]);
  // The target holds the breakpoint instruction there; the adapter shows the code.
  const uint32_t bpOffset = ParseMemoryReference(bpRef)->offset;
  // The lowest address holds the lowest byte. In X32 mode the bytes CC 00 00 00 therefore combine
  // to 0x000000CC, which must equal the breakpoint word of that mode.
  const std::vector<uint8_t> now = code(d);
  uint32_t standing = 0;
  for (int b = 0; b < BreakpointBytes(d.x32); ++b) standing |= static_cast<uint32_t>(now[bpOffset + b]) << (8 * b);
  EXPECT_EQ(BreakpointWord(d.x32), standing);
  request("disconnect");
}

// Three parameterized tests with six cases each make eighteen tests, named by CaseName.
INSTANTIATE_TEST_SUITE_P(Demos, DapSimDemo, ::testing::ValuesIn(AllCases()), CaseName);

// The adapter keeps two views of a breakpoint's place: the target holds the breakpoint
// instruction, while reads and writes by the client work on the saved code. The test follows a
// write through both views and through the restore at the end.
TEST_F(DapSim, MemoryWritesOverABreakpointKeepItAndPutTheNewCodeBackAtTheEnd) {
  const Demo d = kDemos[1];
  const std::vector<uint8_t> original = code(d);
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  // Instructions of this X32 process take four bytes, so the breakpoint stands two words past the
  // IP. The read from bp - 4 then covers the word before it, its own word and the word after, but
  // not the entry place at bp - 8.
  const uint32_t bp = at + 8;
  ASSERT_EQ(true, request("setInstructionBreakpoints",
                          {{"breakpoints", {{{"instructionReference", MemoryReference(fullCode(d), bp)}}}}})["body"]
                      ["breakpoints"][0]["verified"]);
  // The read shows the code as the process sees it, not the breakpoint.
  const Json read = request("readMemory", {{"memoryReference", MemoryReference(fullCode(d), bp - 4)}, {"count", 12}});
  ASSERT_TRUE(read["success"]) << read.dump();
  const auto bytes = Base64Decode(read["body"]["data"]);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::vector<uint8_t>(original.begin() + bp - 4, original.begin() + bp + 8), *bytes);

  // A NOP over the breakpoint's place and the word after it.
  const std::vector<uint8_t> nops = {0x90, 0, 0, 0, 0x90, 0, 0, 0};
  const Json w = request("writeMemory", {{"memoryReference", MemoryReference(fullCode(d), bp)},
                                         {"data", Base64Encode(nops.data(), nops.size())}});
  ASSERT_TRUE(w["success"]) << w.dump();
  EXPECT_EQ(8, w["body"]["bytesWritten"]);
  // Memory and adapter now differ on purpose: the target's first word is still CC 00 00 00, while
  // the read that follows must return the NOP just written there.
  std::vector<uint8_t> now = code(d);
  EXPECT_EQ((std::vector<uint8_t>{0xCC, 0, 0, 0, 0x90, 0, 0, 0}),
            std::vector<uint8_t>(now.begin() + bp, now.begin() + bp + 8))
      << "the breakpoint instruction stays, the word after it is written";
  const Json read2 = request("readMemory", {{"memoryReference", MemoryReference(fullCode(d), bp)}, {"count", 8}});
  EXPECT_EQ(nops, *Base64Decode(read2["body"]["data"]));

  // A write that would hide a breakpoint instruction under the breakpoint is refused whole.
  const std::vector<uint8_t> bkpt = {0xCC, 0, 0, 0};
  const Json refused = request("writeMemory", {{"memoryReference", MemoryReference(fullCode(d), bp)},
                                               {"data", Base64Encode(bkpt.data(), bkpt.size())}});
  EXPECT_FALSE(refused["success"]);
  EXPECT_NE(std::string::npos, refused["message"].get<std::string>().find("breakpoint")) << refused.dump();

  request("disconnect");
  // The first NOP never reached the target's memory while the breakpoint stood. It appears here
  // only if the write also changed the saved word that the disconnect puts back; otherwise the
  // original word would return.
  std::vector<uint8_t> expected = original;
  std::copy(nops.begin(), nops.end(), expected.begin() + bp);
  const std::vector<uint8_t> after = code(d);
  ASSERT_EQ(expected.size(), after.size());
  // The sizes are asserted first so that the index fits both vectors, and comparing byte by byte
  // lets a failure name the offset.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(expected[i], after[i]) << "at " << Hex(i, 8);
}

// Runs a table of requests against one open session. None of them may disturb the session, as the
// later parts of the test go on using it.
TEST_F(DapSim, RefusedAndFailedRequestsAnswerFalseWithTheReason) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const std::vector<uint8_t> readOnlyBefore = code(d, sim::sel::ReadOnly);
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  const std::string b64 = Base64Encode(data.data(), data.size());
  // `reasonHas` is a piece the failure message must contain, not the whole message; `what` only
  // labels a failed row.
  struct Row {
    const char* what;
    const char* command;
    Json args;
    const char* reasonHas;
  };
  // The read-only object ends at 256, so four bytes written at 254 would reach 258 and are
  // answered as past the end, not as refused. The process is not in X32 mode, so R16 is no
  // register of it and the answer is expected to name R15. The second attach fails because a
  // session is already open.
  const std::vector<Row> rows = {
      {"write to a read-only object", "writeMemory",
       {{"memoryReference", MemoryReference(sim::sel::ReadOnly, 0)}, {"data", b64}}, "refused"},
      {"write past the end", "writeMemory",
       {{"memoryReference", MemoryReference(sim::sel::ReadOnly, 254)}, {"data", b64}}, "past the end"},
      {"read of an object that is not there", "readMemory",
       {{"memoryReference", MemoryReference(0xFFFF00, 0)}, {"count", 4}}, "FFFF00"},
      {"bad memory reference", "readMemory", {{"memoryReference", "R1"}, {"count", 4}}, "memoryReference"},
      {"bad base64", "writeMemory", {{"memoryReference", MemoryReference(sim::sel::Small, 0)}, {"data", "@@"}}, "base64"},
      {"evaluate of no register", "evaluate", {{"expression", "R16"}}, "R15"},
      {"pause of a process", "pause", Json::object(), "paused"},
      {"stack of a thread that is not there", "stackTrace", {{"threadId", 7}}, "thread"},
      {"variables of no scope", "variables", {{"variablesReference", 99}}, "99"},
      {"disassembly of nothing", "disassemble", {{"memoryReference", MemoryReference(fullCode(d), 0)}, {"instructionCount", 0}},
       "instructionCount"},
      {"second attach", "attach", attachArgs(d), "already"},
  };
  for (const Row& row : rows) {
    const Json r = request(row.command, row.args);
    EXPECT_FALSE(r["success"]) << row.what;
    EXPECT_NE(std::string::npos, r.value("message", "").find(row.reasonHas)) << row.what << ": " << r.dump();
  }
  // Neither of the two refused writes may have left part of its data in the object.
  EXPECT_EQ(readOnlyBefore, code(d, sim::sel::ReadOnly));
  // Instruction breakpoints outside the process's code are not verified, and say why.
  const Json outside = request(
      "setInstructionBreakpoints",
      {{"breakpoints",
        {{{"instructionReference", MemoryReference(sim::sel::Small, 0)}},
         {{"instructionReference", MemoryReference(fullCode(d) | 0x02000000u, ip())}},
         {{"instructionReference", "IP"}}}}});
  // The request as a whole succeeds, and the failure is told for each entry: another object's
  // selector, the right selector with the byte of CPU 2 for a process on CPU 1, and a text that is
  // no reference.
  ASSERT_TRUE(outside["success"]);
  ASSERT_EQ(3u, outside["body"]["breakpoints"].size());
  for (const Json& b : outside["body"]["breakpoints"]) {
    EXPECT_EQ(false, b["verified"]) << b.dump();
    EXPECT_FALSE(b.value("message", "").empty()) << b.dump();
  }
  EXPECT_TRUE(adapter.userBreakpoints().empty());
  // Let go with nothing to stop it: steps and a second continue are refused while it runs.
  ASSERT_TRUE(request("continue", {{"threadId", 1}})["success"]);
  // The breakpoint list is empty, so the process keeps running through the loop and the four
  // commands meet the same state.
  for (const char* command : {"next", "stepIn", "stepOut", "continue"}) {
    const Json r = request(command, {{"threadId", 1}});
    EXPECT_FALSE(r["success"]) << command;
    EXPECT_NE(std::string::npos, r.value("message", "").find("running")) << command << ": " << r.dump();
  }
  // And what does work: a register by name, a read past the end cut short.
  const Json r1 = request("evaluate", {{"expression", "r1"}});
  ASSERT_TRUE(r1["success"]);
  EXPECT_EQ(32u, r1["body"]["result"].get<std::string>().size());
  // From 250 to the end at 256 there are six bytes; the other four of the ten asked for are
  // reported as unreadable. The process is still running during this read.
  const Json cut = request("readMemory", {{"memoryReference", MemoryReference(sim::sel::ReadOnly, 250)}, {"count", 10}});
  ASSERT_TRUE(cut["success"]);
  EXPECT_EQ(4, cut["body"]["unreadableBytes"]);
  EXPECT_EQ(6u, Base64Decode(cut["body"]["data"])->size());
  request("disconnect");
}

TEST_F(DapSim, LaunchOpensASuspendedProcessAndRefusesARunningOne) {
  const Demo d = kDemos[1];
  request("initialize");
  const Json running = request("launch", attachArgs(d));
  EXPECT_FALSE(running["success"]);
  EXPECT_NE(std::string::npos, running["message"].get<std::string>().find("running")) << running.dump();
  // Stopped, the process can be launched; without stopOnEntry it runs on to
  // the client's breakpoint.
  ASSERT_TRUE(adapter.link().StopProcess(fullCode(d)));
  const std::vector<uint8_t> before = code(d);
  ASSERT_TRUE(request("launch", attachArgs(d, false))["success"]);
  // The loop's ADD runs in every round, wherever the process was stopped.
  const uint32_t entry = adapter.debugger()->sessions()[adapter.session()].ip();
  const Json dis = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), entry)},
                                           {"instructionOffset", -24},
                                           {"instructionCount", 48}});
  ASSERT_TRUE(dis["success"]) << dis.dump();
  std::string loopAdd;
  for (const Json& row : dis["body"]["instructions"])
    if (row.value("instruction", "").rfind("ADD  R1,R2", 0) == 0) loopAdd = row["address"];
  ASSERT_FALSE(loopAdd.empty()) << dis.dump();
  const Json set = request("setInstructionBreakpoints", {{"breakpoints", {{{"instructionReference", loopAdd}}}}});
  ASSERT_EQ(true, set["body"]["breakpoints"][0]["verified"]);
  ASSERT_TRUE(request("configurationDone")["success"]);
  const Json stop = waitEvent("stopped");
  ASSERT_FALSE(stop.is_null());
  EXPECT_EQ("breakpoint", stop["body"]["reason"]);
  EXPECT_EQ(ParseMemoryReference(loopAdd)->offset, ip());
  const Json scopes = request("scopes", {{"frameId", 1}});
  ASSERT_EQ(3u, scopes["body"]["scopes"].size());
  const Json regs = request("variables", {{"variablesReference", scopes["body"]["scopes"][0]["variablesReference"]}});
  EXPECT_EQ(32u, regs["body"]["variables"].size()) << "X32 mode has 32 registers";
  const Json pairs = request("variables", {{"variablesReference", scopes["body"]["scopes"][1]["variablesReference"]}});
  EXPECT_EQ(8u, pairs["body"]["variables"].size());
  EXPECT_EQ(true, request("terminate")["success"]);
  EXPECT_FALSE(waitEvent("terminated", 1).is_null());
  EXPECT_EQ(before, code(d));
}

TEST_F(DapSim, StepOutStopsAfterTheReturnOfTheCurrentRoutine) {
  // Demo32 calls routines by distance and by register; a step into the first
  // call and a step out comes back to the instruction after the call.
  const Demo d = kDemos[1];
  request("initialize");
  attachAtEntry(d);
  uint32_t callAt = 0;
  // Each round disassembles the one instruction at the IP and steps on if it is no call. The limit
  // of 60 keeps the search finite, and callAt still being 0 afterwards means none was found.
  for (int i = 0; i < 60 && callAt == 0; ++i) {
    const uint32_t here = ip();
    const Json dis = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), here)},
                                             {"instructionCount", 1}});
    // rfind with start position 0 can match at the beginning only, so this asks whether the text
    // starts with "CALL".
    if (dis["body"]["instructions"][0]["instruction"].get<std::string>().rfind("CALL", 0) == 0) {
      callAt = here;
      break;
    }
    stepThrough(1);
  }
  ASSERT_NE(0u, callAt) << "a call within 60 steps";
  stepThrough(1);  // into the routine
  // The instruction after the call is at callAt + 4. Being anywhere else shows that the step went
  // into the routine and not over it.
  EXPECT_NE(callAt + 4, ip());
  ASSERT_TRUE(request("stepOut", {{"threadId", 1}})["success"]);
  // The routine has to run to its return, so the wait is longer than usual: 2000 polls, or 4000 ms
  // of virtual time.
  const Json stop = waitEvent("stopped", 2000);
  ASSERT_FALSE(stop.is_null());
  EXPECT_EQ("step", stop["body"]["reason"]);
  EXPECT_EQ(callAt + 4, ip());
  request("disconnect");
}

}  // namespace
}  // namespace tv::dap

namespace tv::dap {
namespace {

TEST_F(DapSim, TargetMessagesAndTheToolsLogComeAsOutputEventsOfTheirOwnCategory) {
  request("initialize");
  attachAtEntry(kDemos[0]);
  const size_t before = events("output").size();
  // This text comes from the target without a request, so the adapter can only pick it up while
  // polling.
  target->sendUnsolicited("CPU 01: watchdog fed\r\n");
  ASSERT_FALSE(waitEvent("output", 20).is_null());
  std::string stdoutText, consoleText;
  // What is not "stdout" goes into the console text, so a message in a wrong category would turn
  // up there and fail the check below.
  for (const Json& e : events("output")) {
    (e["body"]["category"] == "stdout" ? stdoutText : consoleText) += e["body"]["output"].get<std::string>();
  }
  EXPECT_GT(events("output").size(), before);
  EXPECT_NE(std::string::npos, stdoutText.find("watchdog fed")) << stdoutText;
  EXPECT_EQ(std::string::npos, consoleText.find("watchdog fed")) << consoleText;
  EXPECT_NE(std::string::npos, consoleText.find("sim")) << "the tool's own log: " << consoleText;
  request("disconnect");
}

}  // namespace
}  // namespace tv::dap

namespace tv::dap {
namespace {

TEST_F(DapSim, ADisconnectThatCannotPutTheCodeBackSaysWhereInAnOutputEvent) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  Json list = Json::array();
  for (uint32_t off : {at + 2, at + 6}) list.push_back({{"instructionReference", MemoryReference(fullCode(d), off)}});
  const Json set = request("setInstructionBreakpoints", {{"breakpoints", list}});
  // The breakpoints must really stand in the code before the fault is set, or the disconnect would
  // have nothing to put back.
  for (const Json& b : set["body"]["breakpoints"]) ASSERT_EQ(true, b["verified"]) << set.dump();
  // Every write of object data goes unanswered from now on.
  sim::Fault drop;
  drop.kind = sim::FaultKind::Drop;
  drop.word = "WO";
  target->setRecurringFault(drop, 1);
  const Json bye = request("disconnect");
  // Cleared right after the disconnect, so the fault covers the restore and nothing later.
  target->clearFaults();
  EXPECT_FALSE(bye["success"]) << bye.dump();
  std::string said;
  for (const Json& e : events("output")) said += e["body"]["output"].get<std::string>();
  // Three places are expected although the client set two breakpoints: the one at the IP is the
  // entry breakpoint, which could not be removed either.
  for (uint32_t off : {at, at + 2, at + 6}) EXPECT_NE(std::string::npos, said.find(Hex(off, 8))) << said;
  // The session ends for the client even though the disconnect was answered with a failure.
  EXPECT_FALSE(events("terminated").empty());
}

}  // namespace
}  // namespace tv::dap

namespace tv::dap {
namespace {

TEST_F(DapSim, ABreakpointTheTargetDoesNotTakeIsNeverVerified) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  // Taken after the attach, so these bytes include the entry breakpoint, and comparing with them
  // shows what the breakpoint requests change.
  const std::vector<uint8_t> before = code(d);
  const Json list = Json::array({{{"instructionReference", MemoryReference(fullCode(d), at + 2)}}});
  // Code writes are refused: the breakpoint is not in the code, and its slot cannot be given back either.
  target->setRefusedWords({"WB", "WO"});
  const Json refused = request("setInstructionBreakpoints", {{"breakpoints", list}});
  ASSERT_EQ(1u, refused["body"]["breakpoints"].size()) << refused.dump();
  EXPECT_EQ(false, refused["body"]["breakpoints"][0]["verified"]) << refused.dump();
  EXPECT_EQ(before, code(d));
  // Asked again while writes are still refused: still not verified.
  const Json again = request("setInstructionBreakpoints", {{"breakpoints", list}});
  EXPECT_EQ(false, again["body"]["breakpoints"][0]["verified"]) << again.dump();
  // Once the target takes writes, the same request sets it.
  target->setRefusedWords({});
  // The list is the same as in the two refused requests. It is verified now only if the adapter
  // tries the write again and does not go by the earlier result.
  const Json taken = request("setInstructionBreakpoints", {{"breakpoints", list}});
  EXPECT_EQ(true, taken["body"]["breakpoints"][0]["verified"]) << taken.dump();
  // The breakpoint instruction stands there now, and goes with the session.
  EXPECT_NE(before[at + 2], code(d)[at + 2]);
  // After the disconnect only the byte at `at + 2` is compared, because `before` still holds the
  // entry breakpoint, which is gone from the code by then.
  EXPECT_TRUE(request("disconnect")["success"]);
  EXPECT_EQ(before[at + 2], code(d)[at + 2]);
}

TEST_F(DapSim, ALostDeviceEndsTheSessionAndTellsTheClient) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  target->unplug();
  EXPECT_FALSE(waitEvent("terminated", 5).is_null()) << "no terminated event after the device went away";
  EXPECT_EQ(-1, adapter.session());
  const std::vector<Json> exited = events("thread");
  ASSERT_FALSE(exited.empty());
  EXPECT_EQ("exited", exited.back()["body"]["reason"]);
  // The entry breakpoint is still in the code: the output says where, and why.
  EXPECT_NE(std::string::npos, output().find(Hex(at, 8))) << output();
  EXPECT_NE(std::string::npos, output().find("The connection to sim was lost")) << output();
  EXPECT_NE(std::string::npos, output().find("could not be put back because the connection was lost")) << output();
  // The client's disconnect that follows is answered, and says no more.
  const size_t terminatedBefore = events("terminated").size();
  EXPECT_TRUE(request("disconnect")["success"]);
  EXPECT_EQ(terminatedBefore, events("terminated").size());
  EXPECT_TRUE(adapter.finished());
}

TEST_F(DapSim, LaunchCreatesAProcessButARefusedEntryBreakpointEndsTheSession) {
  // Logger on CPU 01 is registered but not created, and its code object
  // takes no writes: the entry breakpoint is refused.
  const Demo logger{"Logger", 1, 0x38, false};
  // Finds the process by its code selector and gives its PSO, or 0 while the target lists none.
  // The 0u keeps both returns of one type, which the deduced return type of a lambda requires.
  auto pso = [&] {
    for (const sim::ProcessInfo& p : sim::Processes(*target->world().cpu(1)))
      if (p.codeObject == logger.code) return p.pso;
    return 0u;
  };
  ASSERT_EQ(0u, pso());
  const std::vector<uint8_t> before = code(logger);
  request("initialize");
  const Json r = request("launch", attachArgs(logger));
  EXPECT_FALSE(r["success"]);
  EXPECT_NE(std::string::npos, r.value("message", "").find("entry breakpoint")) << r.dump();
  EXPECT_NE(0u, pso()) << "CP created the process";
  EXPECT_EQ(-1, adapter.session());
  EXPECT_EQ(std::string::npos, output().find("could not be put back")) << output();
  // The code is as it was but for the PSO field the target filled in.
  std::vector<uint8_t> after = code(logger);
  ASSERT_EQ(before.size(), after.size());
  // The four bytes from 0x48 to 0x4B are copied over from the old state, so that the rest of the
  // object can be compared in one go.
  for (size_t i = 0x48; i < 0x4C; ++i) after[i] = before[i];
  EXPECT_EQ(before, after);
  // The connection stays usable: the next launch is refused the same way.
  EXPECT_FALSE(request("launch", attachArgs(logger))["success"]);
}

}  // namespace
}  // namespace tv::dap

namespace tv::dap {
namespace {

TEST_F(DapSim, AProcessTheTargetDoesNotStartEndsTheSession) {
  const Demo d = kDemos[0];
  const std::vector<uint8_t> before = code(d);
  request("initialize");
  // The refusal is in force for the attach alone. It is lifted before the checks and has to be
  // answered within the attach itself, as no configurationDone is sent.
  target->setRefusedWords({"RP"});
  const Json r = request("attach", attachArgs(d));
  target->setRefusedWords({});
  EXPECT_FALSE(r["success"]);
  EXPECT_EQ("refused by the target at RP: the target refused to start the process; the session was closed",
            r.value("message", ""))
      << r.dump();
  EXPECT_EQ(-1, adapter.session());
  EXPECT_TRUE(events("stopped").empty());
  // The entry breakpoint was put back when the session closed.
  EXPECT_EQ(before, code(d));
}

TEST_F(DapSim, CodeThatCannotBeReadOrDecodedIsSaidInTheOutput) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  // A copy of the working decoder, kept to wrap it in failing ones and to put it back later.
  const InstructionDecoder decoder = adapter.debugger()->decoder();
  // A decoder that decodes `whole` instructions, then fails.
  auto failingAfter = [&decoder](int whole) -> InstructionDecoder {
    // The count lives behind a shared pointer, so copies of the decoder object go on counting
    // together and do not each start from 0.
    auto calls = std::make_shared<int>(0);
    return [decoder, calls, whole](const uint8_t* bytes, size_t available, int setNumber) {
      // The count is compared before it is raised: with `whole` at 3 the calls numbered 0, 1 and 2
      // decode and the fourth throws, with 0 the very first one does.
      if ((*calls)++ >= whole) throw InstructionSetError("the instruction set went away");
      return decoder(bytes, available, setNumber);
    };
  };

  // The frame at the IP: its name says why it names no instruction.
  struct Frame {
    bool readFails;
    bool decodeFails;
    std::string nameEnds;  // after the IP
    std::string said;      // in the output
  };
  const Frame frames[] = {
      {true, false, "  (the code could not be read)", ": the code at IP " + Hex(at, 8) + " could not be read"},
      {false, true, "  (not decoded)",
       ": the instruction at IP " + Hex(at, 8) + " could not be decoded: the instruction set went away"},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.nameEnds);
    // Only one thing fails in each round: the row with the failing read gets the working decoder,
    // so its message cannot come from decoding.
    adapter.debugger()->setDecoder(f.decodeFails ? failingAfter(0) : decoder);
    if (f.readFails) target->truncateNextReply(5, "RO");
    const size_t before = output().size();
    const Json st = request("stackTrace", {{"threadId", 1}});
    target->clearFaults();
    // The missing instruction text must not cost the client the frame: the request succeeds, and
    // the reference to the IP is still given.
    ASSERT_TRUE(st["success"]) << st.dump();
    const Json& frame = st["body"]["stackFrames"][0];
    EXPECT_EQ(Hex(at, 8) + f.nameEnds, frame["name"]) << frame.dump();
    EXPECT_EQ(MemoryReference(fullCode(d), at), frame["instructionPointerReference"]);
    EXPECT_NE(std::string::npos, output().find(f.said, before)) << output().substr(before);
  }

  // The disassembly from a 32-byte boundary: three rows decode, then the
  // decoder fails; the rows after them say so, and so does the output.
  adapter.debugger()->setDecoder(failingAfter(3));
  // Clearing the low five bits rounds down to a multiple of 32, for example 0x2C to 0x20.
  const uint32_t from = at & ~31u;
  const size_t before = output().size();
  const Json dis = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), from)},
                                           {"instructionCount", 8}});
  ASSERT_TRUE(dis["success"]) << dis.dump();
  const Json& ins = dis["body"]["instructions"];
  ASSERT_EQ(8u, ins.size());
  for (size_t i = 0; i < ins.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ins[i]["address"].is_string());
    if (i < 3) {
      EXPECT_FALSE(ins[i].contains("presentationHint")) << ins[i].dump();
      EXPECT_TRUE(ins[i]["instructionBytes"].is_string()) << ins[i].dump();
    } else {
      EXPECT_EQ("?? (not decoded)", ins[i]["instruction"]);
      EXPECT_EQ("invalid", ins[i]["presentationHint"]);
    }
  }
  // The message names the last row that did decode, index 2, and is searched from `before` so that
  // the texts of the two frame rounds do not count.
  EXPECT_NE(std::string::npos,
            output().find("Disassembly: the code after " + ins[2]["address"].get<std::string>() +
                              " could not be decoded: the instruction set went away",
                          before))
      << output().substr(before);
  // Past the end of the object the place holders are plain ones, and nothing is said.
  adapter.debugger()->setDecoder(decoder);
  // An offset equal to the length is the first one past the end, so no byte is left to decode.
  const uint32_t length = static_cast<uint32_t>(code(d).size());
  const size_t quiet = output().size();
  const Json end = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), length)},
                                           {"instructionCount", 2}});
  ASSERT_TRUE(end["success"]) << end.dump();
  for (const Json& i : end["body"]["instructions"]) EXPECT_EQ("??", i["instruction"]) << i.dump();
  EXPECT_EQ(output().size(), quiet) << output().substr(quiet);
  request("disconnect");
}

TEST_F(DapSim, MalformedRequestsAreAnsweredWithTheReason) {
  struct Row {
    const char* what;
    Json message;
    const char* reasonHas;
  };
  // The rows carry their own numbers and complete messages, because request() would always send a
  // well-formed envelope. They need no session: the test expects each of them to fail before one
  // is opened.
  const std::vector<Row> rows = {
      {"command not a string", {{"seq", 1}, {"type", "request"}, {"command", 5}}, "unsupported"},
      {"unknown command", {{"seq", 2}, {"type", "request"}, {"command", "restartFrame"}}, "restartFrame"},
      {"stopOnEntry not a bool",
       {{"seq", 3}, {"type", "request"}, {"command", "attach"},
        {"arguments", {{"process", "47"}, {"stopOnEntry", "yes"}}}},
       "malformed"},
      {"process not text", {{"seq", 4}, {"type", "request"}, {"command", "attach"}, {"arguments", {{"process", 47}}}},
       "process"},
      {"cpu of three digits",
       {{"seq", 5}, {"type", "request"}, {"command", "attach"}, {"arguments", {{"process", "47"}, {"cpu", "102"}}}},
       "cpu"},
      {"instructionSets not a list",
       {{"seq", 6}, {"type", "request"}, {"command", "launch"},
        {"arguments", {{"process", "47"}, {"instructionSets", "x16.isa"}}}},
       "instructionSets"},
      {"device that is not there",
       {{"seq", 7}, {"type", "request"}, {"command", "attach"},
        {"arguments", {{"process", "47"}, {"device", "tcp:127.0.0.1:1"}}}},
       "127.0.0.1"},
      {"count not a number",
       {{"seq", 8}, {"type", "request"}, {"command", "readMemory"},
        {"arguments", {{"memoryReference", "0x0"}, {"count", "4"}}}},
       "count"},
  };
  for (const Row& row : rows) {
    const size_t before = sent.size();
    adapter.handle(row.message);
    ASSERT_GT(sent.size(), before) << row.what;
    // The pointer stays valid because nothing is added to `sent` until the next row. Events may be
    // sent along with the answer, so the new messages are searched by type.
    const Json* response = nullptr;
    for (size_t i = before; i < sent.size(); ++i)
      if (sent[i]["type"] == "response") response = &sent[i];
    ASSERT_NE(nullptr, response) << row.what;
    EXPECT_EQ(row.message["seq"], (*response)["request_seq"]) << row.what;
    EXPECT_FALSE((*response)["success"]) << row.what;
    EXPECT_NE(std::string::npos, response->value("message", "").find(row.reasonHas))
        << row.what << ": " << response->dump();
  }
  // Messages that are not requests get no answer.
  const size_t before = sent.size();
  adapter.handle(Json::array({1, 2}));
  adapter.handle({{"type", "response"}, {"seq", 9}});
  EXPECT_EQ(before, sent.size());
}

}  // namespace
}  // namespace tv::dap

namespace tv::dap {
namespace {

TEST_F(DapSim, RegistersOfAContextThatDidNotComeWholeAreAnsweredFalseWithTheReason) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  // The context is read again (as a hit reads it) with one of its "RO"
  // replies cut short: the context stack, or the second part of the image.
  struct Case {
    // Which of the "RO" replies to cut, counted from 0: 0 hits the context stack, 3 the second
    // part of the image. Without a value the context comes whole.
    std::optional<unsigned> cutRead;
    std::string message;  // "" when the registers are answered
  };
  const std::string whose = "the context of process " + SessionCaption(fullCode(d));
  // A whole read stands at both ends of the table. The last one shows that the registers are
  // answered again once a complete context has come after two failures.
  const Case cases[] = {
      {std::nullopt, ""},
      {0, "the registers are not current: failed at RO: " + whose +
              " could not be read: the context stack of PSO 000048 did not come"},
      {3, "the registers are not current: partial at RO (340 of 596 bytes): " + whose +
              " was read in part; the rest is as it was"},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.cutRead) {
      target->truncateNextReply(3, "RO", *c.cutRead);
    }
    const size_t before = output().size();
    // The refresh reads the context while the fault is pending. Clearing the fault directly
    // afterwards means the two requests below fail because of the remembered state and not because
    // of a cut reply of their own.
    adapter.debugger()->RefreshPSO(adapter.session());
    target->clearFaults();
    const Json vars = request("variables", {{"variablesReference", 1}});
    const Json eval = request("evaluate", {{"expression", "R1"}});
    for (const Json& r : {vars, eval}) {
      EXPECT_EQ(c.message.empty(), r["success"]) << r.dump();
      EXPECT_EQ(c.message, r.value("message", "")) << r.dump();
    }
    if (c.message.empty()) {
      EXPECT_FALSE(vars["body"]["variables"].empty()) << vars.dump();
      continue;
    }
    // The output says it as well, as the message log has it.
    EXPECT_NE(std::string::npos, output().find(c.message.substr(c.message.find(": ") + 2), before))
        << output().substr(before);
  }
  EXPECT_TRUE(request("disconnect")["success"]);
}

TEST_F(DapSim, AProcessTheTargetDoesNotStopAtTheEndIsSaidAndAnsweredFalse) {
  struct Case {
    Demo demo;  // a process of its own: one the target did not stop stays active
    bool refuse;
    bool cut;
    std::string message;  // "" when the end is answered true
  };
  // The two failures differ in what becomes of the process: a refused stop leaves it running,
  // while a stop whose reply was cut short has still taken effect.
  const Case cases[] = {
      {kDemos[0], false, false, ""},
      {kDemos[1], true, false, "refused by the target at SP: the target refused to stop the process"},
      {kDemos[2], false, true, "failed at SP: the process could not be stopped"},
  };
  request("initialize");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demo.name);
    // Read before the attach, so that it does not contain the entry breakpoint.
    const std::vector<uint8_t> original = code(c.demo);
    attachAtEntry(c.demo);
    if (c.refuse) target->setRefusedWords({"SP"});
    if (c.cut) target->truncateNextReply(3, "SP");
    const size_t said = output().size();
    const Json end = request("terminate");
    target->setRefusedWords({});
    target->clearFaults();
    EXPECT_EQ(c.message.empty(), end["success"]) << end.dump();
    EXPECT_EQ(c.message, end.value("message", "")) << end.dump();
    EXPECT_EQ(-1, adapter.session());
    if (!c.message.empty()) {
      // Cuts the part that names the command, so "refused by the target at SP: " goes and the
      // reason remains, which the output gives after "closed; ".
      const std::string why = c.message.substr(c.message.find(": ") + 2);
      EXPECT_NE(std::string::npos, output().find("closed; " + why, said)) << output().substr(said);
    }
    // The entry breakpoint is put back whatever became of the stop.
    EXPECT_EQ(original, code(c.demo));
    // Asks the simulated CPU itself and not the adapter: the process may still be running in the
    // refused case alone.
    EXPECT_EQ(c.refuse, target->world().cpu(c.demo.cpu)->runningProcesses().count(c.demo.code) != 0);
  }
}

TEST_F(DapSim, ADisassemblyStoppedByAnInstructionOfNoLengthSaysWhy) {
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const InstructionDecoder decoder = adapter.debugger()->decoder();
  const uint32_t from = ip() & ~31u;
  // A decoder that decodes `whole` instructions, then gives the next no length.
  struct Case {
    int whole;     // -1: the decoder as it is
    bool hasText;  // the zero-length answer names an instruction (else: no file for the set)
    std::string said;
  };
  // The rows cover three outcomes: all four instructions decode, the third has no length, and the
  // first has none, so that there is nothing to show.
  const Case cases[] = {
      {-1, true, ""},
      {2, true, "instruction set 0 gives the instruction at "},
      {0, false, "instruction set 0 has no file to decode "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // Made anew for each row, so the count starts at 0, and shared between copies of the decoder.
    // The lambda copies what it captures, the row included, so it does not depend on the loop
    // variable.
    auto calls = std::make_shared<int>(0);
    adapter.debugger()->setDecoder(c.whole < 0 ? decoder : InstructionDecoder([=](const uint8_t* b, size_t n, int set) {
      if ((*calls)++ < c.whole) return decoder(b, n, set);
      return DecodedInstruction{c.hasText ? "HALT" : "", 0u};
    }));
    const size_t before = output().size();
    const Json dis = request("disassemble", {{"memoryReference", MemoryReference(fullCode(d), from)},
                                             {"instructionCount", 4}});
    const std::string said = output().substr(before);
    // A disassembly without a single decoded instruction fails as a whole, while one that stops
    // later succeeds and fills up the rest with place holders.
    if (c.whole == 0) {
      // Nothing decodes: the request is answered false with the reason.
      EXPECT_FALSE(dis["success"]) << dis.dump();
      EXPECT_NE(std::string::npos, dis.value("message", "").find(c.said + Hex(from, 8) + " with")) << dis.dump();
      continue;
    }
    ASSERT_TRUE(dis["success"]) << dis.dump();
    const Json& ins = dis["body"]["instructions"];
    ASSERT_EQ(4u, ins.size());
    if (c.whole < 0) {
      for (const Json& i : ins) EXPECT_FALSE(i.contains("presentationHint")) << i.dump();
      EXPECT_EQ(std::string::npos, said.find("could not be decoded")) << said;
      continue;
    }
    for (size_t i = 0; i < ins.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(i >= 2u, ins[i].value("instruction", "") == "?? (not decoded)") << ins[i].dump();
      EXPECT_EQ(i >= 2u, ins[i].contains("presentationHint")) << ins[i].dump();
    }
    // The stop is said with where it was and what the set gave there.
    const auto stop = ParseMemoryReference(ins[1]["address"].get<std::string>());
    ASSERT_TRUE(stop.has_value());
    // The instruction bytes are text with two digits to a byte, so half the text's length is the
    // instruction's size. Eight digits, for example, mean four bytes, and the third instruction
    // then starts 4 after the second.
    const uint32_t third = stop->offset + static_cast<uint32_t>(ins[1]["instructionBytes"].get<std::string>().size() / 2);
    EXPECT_NE(std::string::npos,
              said.find("Disassembly: the code after " + ins[1]["address"].get<std::string>() + " could not be decoded: " +
                        c.said + Hex(third, 8) + " (HALT) no length"))
        << said;
  }
  // The last row left a decoder without results in place; the working one goes back in before the
  // session is ended.
  adapter.debugger()->setDecoder(decoder);
  request("disconnect");
}

// A request under which the connection goes away: `after` replies of it
// come, then the target is unplugged instead of the next.
struct LostCase {
  const char* name;
  const char* command;
  unsigned after;
  // The request's arguments, given the IP of the entry stop and the code object.
  std::function<Json(uint32_t ip, uint32_t code)> args;
};
std::string LostCaseName(const ::testing::TestParamInfo<LostCase>& info) { return info.param.name; }
const LostCase kLostCases[] = {
    {"stackTrace", "stackTrace", 0, [](uint32_t, uint32_t) { return Json{{"threadId", 1}}; }},
    {"next", "next", 1, [](uint32_t, uint32_t) { return Json{{"threadId", 1}}; }},
    {"continue", "continue", 0, [](uint32_t, uint32_t) { return Json{{"threadId", 1}}; }},
    {"readMemory", "readMemory", 1,
     [](uint32_t ip, uint32_t code) { return Json{{"memoryReference", MemoryReference(code, ip)}, {"count", 16}}; }},
    {"setInstructionBreakpoints", "setInstructionBreakpoints", 1,
     [](uint32_t ip, uint32_t code) {
       return Json{{"breakpoints", Json::array({{{"instructionReference", MemoryReference(code, ip + 6)}}})}};
     }},
    {"disconnect", "disconnect", 0, [](uint32_t, uint32_t) { return Json::object(); }},
};

class DapLost : public DapSim, public ::testing::WithParamInterface<LostCase> {};

TEST_P(DapLost, AConnectionLostUnderARequestAnswersItFalseSaysSoAndEndsTheSession) {
  const LostCase& c = GetParam();
  const Demo d = kDemos[0];
  request("initialize");
  attachAtEntry(d);
  const uint32_t at = ip();
  // A client breakpoint besides the entry's: two code words stand in the code.
  const Json set = request("setInstructionBreakpoints",
                           {{"breakpoints", Json::array({{{"instructionReference", MemoryReference(fullCode(d), at + 2)}}})}});
  ASSERT_EQ(true, set["body"]["breakpoints"][0]["verified"]) << set.dump();
  sim::Fault unplug;
  unplug.kind = sim::FaultKind::Unplug;
  unplug.after = c.after;
  target->injectFault(unplug);
  const size_t from = sent.size();
  const Json r = request(c.command, c.args(at, fullCode(d)));
  const std::string loss = "the connection to sim was lost";
  EXPECT_FALSE(r["success"]) << r.dump();
  EXPECT_EQ(0u, r.value("message", "").rfind(loss, 0)) << r.dump();

  // After the answer: the output says the loss and which code stays, then
  // the session's end; no stop is claimed.
  size_t answeredAt = 0, saidAt = 0, endedAt = 0;
  std::string said;
  for (size_t i = from; i < sent.size(); ++i) {
    const Json& m = sent[i];
    if (m["type"] == "response" && m["request_seq"] == r["request_seq"]) answeredAt = i;
    if (m["type"] != "event") continue;
    EXPECT_NE("stopped", m["event"]) << m.dump();
    if (m["event"] == "output") {
      said += m["body"]["output"].get<std::string>();
      if (!saidAt && said.find("The connection to sim was lost") != std::string::npos) saidAt = i;
    }
    if (m["event"] == "terminated" && !endedAt) endedAt = i;
  }
  EXPECT_LT(answeredAt, saidAt) << said;
  EXPECT_LT(saidAt, endedAt) << said;
  EXPECT_NE(std::string::npos, said.find("could not be put back")) << said;
  for (uint32_t off : {at, at + 2}) EXPECT_NE(std::string::npos, said.find(Hex(off, 8))) << said;
  EXPECT_EQ(-1, adapter.session());
  EXPECT_FALSE(adapter.link().isOpen());
  if (std::string(c.command) == "disconnect") {
    EXPECT_TRUE(adapter.finished());
    return;
  }
  // The target is not asked again: what is asked of it is answered with the
  // loss, the disconnect is answered and ends nothing more.
  for (const char* command : {"stackTrace", "next", "variables"}) {
    const Json again = request(command, {{"threadId", 1}, {"variablesReference", 1}});
    EXPECT_FALSE(again["success"]) << command;
    EXPECT_EQ(r["message"], again["message"]) << command;
  }
  const size_t terminated = events("terminated").size();
  EXPECT_TRUE(request("disconnect")["success"]);
  EXPECT_EQ(terminated, events("terminated").size());
}

INSTANTIATE_TEST_SUITE_P(Requests, DapLost, ::testing::ValuesIn(kLostCases), LostCaseName);

// A scripted peer whose reads, when less came than asked for, take their
// time-out on the virtual clock, as a device's do.
class TimedPeer : public test::ScriptedChannel {
 public:
  explicit TimedPeer(VirtualClock& clock) : clock_(clock) {}
  size_t read(uint8_t* dst, size_t n) override {
    const size_t got = ScriptedChannel::read(dst, n);
    if (got < n) clock_.advance(std::chrono::milliseconds(std::max(readTimeoutMs, 1)));
    return got;
  }
  Clock& clock() override { return clock_; }

 private:
  VirtualClock& clock_;
};

TEST_F(DapSim, LaunchAndAttachThatCannotConnectSayWhatTheServerOrTheLineSaid) {
  struct Case {
    const char* name;
    std::function<void(test::ScriptedChannel&)> peer;
    std::string said;
  };
  const Case cases[] = {
      {"a serial server whose device another connection holds",
       [](test::ScriptedChannel& ch) {
         ch.inject("Port's device already in use\r\n");
         ch.closeAfterInput = true;
       },
       "says its device is in use by another connection: \"Port's device already in use\" (still so after 3000 ms)"},
      {"a line that answers the wake-up with no prompt",
       [](test::ScriptedChannel& ch) {
         // Answered once, not with the target's prompt, then never again.
         ch.expect(" \r", "login: ");
         for (int i = 0; i < 400; ++i) ch.expect(" \r");
       },
       "does not answer (no reply to the wake-up prompt within 3000 ms; what came is not the target's prompt: "
       "\"login: \")"},
  };
  // The connect's pauses on the virtual clock.
  adapter.link().setClock(clock.get());
  for (const Case& c : cases) {
    for (const char* command : {"launch", "attach"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      int opens = 0;
      adapter.workspace().supervisor.makeChannel = [&](const std::string&, std::string*) -> std::unique_ptr<Channel> {
        ++opens;
        auto ch = std::make_unique<TimedPeer>(*clock);
        c.peer(*ch);
        return ch;
      };
      const Json r = request(command, {{"device", "tcp:lab:3001"}, {"process", "47"}});
      EXPECT_FALSE(r["success"]) << r.dump();
      EXPECT_NE(std::string::npos, r.value("message", "").find(c.said)) << r.dump();
      EXPECT_GE(opens, 1);
      EXPECT_EQ(-1, adapter.session());
      EXPECT_FALSE(adapter.link().isOpen());
    }
  }
  adapter.link().setClock(nullptr);
}

}  // namespace
}  // namespace tv::dap
