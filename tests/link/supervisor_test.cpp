/*
 * Drives a Supervisor by hand, one tick at a time, against a scripted channel, and checks the
 * connection state, status text, log and callbacks after the ticks that matter. A tick opens the
 * device, later ones prompt the target and drain its answer, and a further one reads the CPU
 * number and CPU list, after which the state is Connected. From then on ticks move target output
 * into the log and notice a lost device. What a tick will write has to be queued on the channel
 * before that tick runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/supervisor.h"
#include "link/text_parse.h"
#include "support/scripted_channel.h"

namespace tv {
namespace {

using test::ScriptedChannel;

const std::string kReady = "\x9B";
// The scripted answers start with this same text, since the target echoes the command ahead of its
// reply.
const std::string kCpuRead = "RO 000003 00000008 1\r";

// Holds the supervisor with its link and log, and records what its callbacks report so that tests
// can compare counts and branches.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() : sup(link, log) {
    // Called once per open attempt. The returned pointer owns the channel and `channel` only
    // observes it, so after a reopen the old address must not be used, and expectations can be
    // queued only after the tick that opened it.
    sup.makeChannel = [this](const std::string& id, std::string* error) -> std::unique_ptr<Channel> {
      ++opens;
      if (!deviceThere) {
        if (error) *error = "no such device " + id;
        return nullptr;
      }
      auto ch = std::make_unique<ScriptedChannel>();
      ch->networked = networked;
      channel = ch.get();
      return ch;
    };
    sup.onCpuAdded = [this](uint8_t cpu) { branches.push_back(cpu); };
    // Mirrors a tree that is emptied, so `branches` holds only the CPUs added since the last
    // clear.
    sup.onTreeCleared = [this] { branches.clear(); ++treeClears; };
    sup.onDeviceLost = [this] { ++losses; };
  }

  // Ticks through open and wake-up, then answers the CPU number and the list.
  void connectWith(uint8_t cpu, const std::string& clReply, const std::string& listBytes) {
    // Takes four ticks from Disconnected: open, prompt, drain, then number and list together. The
    // state after the last one is left for the caller to check.
    sup.deviceId = "S123";
    sup.tick();
    ASSERT_EQ(sup.ConnectionState, PortOpened);
    channel->expect(" \r", " \r\r\n>");
    sup.tick();  // nothing waited: prompt the target
    ASSERT_EQ(sup.ConnectionState, PortOpened);
    sup.tick();  // the prompt's answer is drained
    ASSERT_EQ(sup.ConnectionState, TargetAnswered);
    channel->expect(kCpuRead, kCpuRead + "RO\r\n" + Hex(cpu, 2) + " \r\n>" + kReady);
    // Queued along with the number read because one tick sends both commands.
    channel->expect("CL \r", clReply + listBytes);
    sup.tick();
  }

  Link link;
  MessageLog log;
  // Declared after the link and the log, which its constructor takes, so both exist before it and
  // outlive it.
  Supervisor sup;
  ScriptedChannel* channel = nullptr;
  bool deviceThere = true;
  bool networked = false;
  int opens = 0, treeClears = 0, losses = 0;
  std::vector<uint8_t> branches;
};

// The list length in bytes as 16 hex digits: 16 gives "0000000000000010". An entry takes four
// bytes, two digits and a line end.
std::string clHeader(size_t n) { return "CL \r\n" + Hex(n, 16) + "\r\n"; }

TEST_F(SupervisorTest, WithoutAStoredDeviceNothingIsTried) {
  for (int i = 0; i < 3; ++i) sup.tick();
  EXPECT_EQ(sup.ConnectionState, Disconnected);
  EXPECT_EQ(sup.statusText(), "No connections");
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(SupervisorTest, FailedOpenIsRetriedEveryTick) {
  deviceThere = false;
  sup.deviceId = "S123";
  sup.tick();
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, Disconnected);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(sup.statusText(), "No connections");
}

TEST_F(SupervisorTest, ConnectsAndBuildsOneBranchPerCpu) {
  // 16 bytes are four entries; in the last one the status byte stands where the others have their
  // line feed.
  connectWith(0x01, clHeader(16), "01\r\n02\r\n05\r\n02\r" + kReady);
  EXPECT_EQ(sup.ConnectionState, Connected);
  EXPECT_EQ(sup.statusText(), "Tessvane connected to the processor system");
  EXPECT_EQ(log.text(), "Device S123 opened\n");
  // The attached CPU first; its own number in the list and repeats add nothing.
  EXPECT_EQ(branches, (std::vector<uint8_t>{0x01, 0x02, 0x05}));
  EXPECT_EQ(link.LocalCpu, 0x01);
  EXPECT_EQ(link.CpuList[0], 0x01);
  EXPECT_EQ(link.CpuList[1], 0x02);
  EXPECT_EQ(link.CpuList[2], 0x05);
  EXPECT_EQ(link.CpuList[3], 0x00);
  EXPECT_TRUE(channel->done());
}

TEST_F(SupervisorTest, TickListenersRunOnTheTicksOfTheConnectedState) {
  int calls = 0;
  sup.addTickListener([&] {
    ++calls;
    EXPECT_EQ(0, link.busyDepth());  // nothing else holds the link
  });
  sup.tick();  // no device stored
  // The tick that reaches Connected does not run the listeners itself, so the count is still 0
  // here.
  connectWith(0x01, clHeader(0), kReady);
  ASSERT_EQ(sup.ConnectionState, Connected);
  EXPECT_EQ(0, calls);
  sup.tick();
  sup.tick();
  EXPECT_EQ(2, calls);
  EXPECT_TRUE(channel->done());
}

TEST_F(SupervisorTest, AMissingOrShortCpuListLeavesOnlyTheAttachedCpu) {
  struct Case {
    const char* name;
    std::string header, list;
    size_t leftover;  // bytes of the reply not consumed
  };
  // A bad list is dropped whole: the valid 02 ahead of the cut and the 03 after "ZZ" add no
  // branch. With a length of 6, no multiple of four, or an absurd one, the list is not read at
  // all, so its 6 or 4 bytes stay pending.
  const Case cases[] = {
      {"empty list reads the status byte", clHeader(0), kReady, 0},
      {"short header", "CL \r\n0000", "", 0},
      {"short list", clHeader(8), "02\r\n0", 0},
      {"an entry that is no CPU number", clHeader(8), "ZZ\r\n03\r" + kReady, 0},
      {"a list length that is no number", "CL \r\n00000000000000G8\r\n", "", 0},
      {"a length that is no whole number of entries", clHeader(6), "02\r\n0\r", 6},
      {"absurd length", clHeader(0xFFFFFF), "02\r" + kReady, 4},
  };
  for (const auto& c : cases) {
    // connectWith() expects its first tick to open the device, so each case has to begin
    // disconnected.
    link.closeDevice();
    sup.restart();
    branches.clear();
    connectWith(0x07, c.header, c.list);
    EXPECT_EQ(sup.ConnectionState, Connected) << c.name;
    EXPECT_EQ(branches, std::vector<uint8_t>{0x07}) << c.name;
    EXPECT_EQ(channel->pendingInput(), c.leftover) << c.name;
  }
}

TEST_F(SupervisorTest, FailedCpuNumberReadIsRetried) {
  sup.deviceId = "S123";
  sup.tick();
  channel->expect(" \r", " \r\r\n>");
  sup.tick();
  sup.tick();
  ASSERT_EQ(sup.ConnectionState, TargetAnswered);
  // The reply stops before the number, so the state must not advance and no branch may appear.
  channel->expect(kCpuRead, "RO 0");  // short
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, TargetAnswered);
  EXPECT_TRUE(branches.empty());
}

TEST_F(SupervisorTest, OnlyTheTargetsPromptWakesTheConnection) {
  // Bytes that are not the answer to the prompt (noise, the tail of an
  // earlier session, a server's message) are kept to be quoted, and the
  // target is prompted until it answers.
  sup.deviceId = "S123";
  sup.tick();
  channel->inject("garbage");
  sup.tick();  // stale bytes drained: not an answer
  EXPECT_EQ(sup.ConnectionState, PortOpened);
  channel->expect(" \r", "noise again");
  sup.tick();  // nothing waited: prompt
  sup.tick();  // the answer is no prompt
  EXPECT_EQ(sup.ConnectionState, PortOpened);
  // Input from separate ticks is joined in order of arrival.
  EXPECT_EQ(sup.wakeInput(), "garbagenoise again");
  channel->expect(" \r", " \r\r\n>");
  sup.tick();
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, TargetAnswered);
}

TEST_F(SupervisorTest, AServerThatSpeaksAndClosesIsBusyAndTriedAgain) {
  // A serial server whose device another connection holds says so and closes:
  // its words are quoted, whatever they are, and connect() keeps trying
  // until the server lets this connection have the device.
  VirtualClock clock;
  link.setClock(&clock);
  sup.deviceId = "S123";
  // Counts down per open: with 2, the first and second opens are refused and the third is served,
  // hence three opens.
  int busyOpens = 2;
  sup.makeChannel = [&](const std::string&, std::string*) -> std::unique_ptr<Channel> {
    ++opens;
    auto ch = std::make_unique<ScriptedChannel>();
    channel = ch.get();
    if (busyOpens-- > 0) {
      ch->inject("Device held elsewhere\r\n");
      ch->closeAfterInput = true;
    } else {
      // connect() runs all the ticks itself, so the whole exchange is queued at once.
      ch->expect(" \r", " \r\r\n>");
      ch->expect(kCpuRead, kCpuRead + "RO\r\n05 \r\n>" + kReady);
      ch->expect("CL \r", clHeader(0) + kReady);
    }
    return ch;
  };
  EXPECT_EQ(sup.connect(5000, 10), Connected);
  EXPECT_EQ(opens, 3);
  EXPECT_NE(log.text().find("\"Device held elsewhere\""), std::string::npos) << log.text();
  EXPECT_FALSE(sup.serverBusy());

  // Still busy at the time-out: the connection is not made and says why.
  link.closeDevice();
  sup.restart();
  busyOpens = 1000;
  EXPECT_NE(sup.connect(200, 10), Connected);
  EXPECT_TRUE(sup.serverBusy());
  EXPECT_NE(sup.openError().find("in use by another connection: \"Device held elsewhere\""), std::string::npos)
      << sup.openError();
  // The clock is local to this test while the link belongs to the fixture, so it is detached
  // before it goes out of scope.
  link.setClock(nullptr);
}

TEST_F(SupervisorTest, ReceiverMovesTargetOutputIntoTheLog) {
  connectWith(0x01, clHeader(0), kReady);
  struct Case {
    const char* name;
    std::string before, input, after;
  };
  // The marker literal is split because "def" would otherwise be read as more hex digits of the
  // escape; the NUL case passes its length 5, or the string would end at "ok".
  const Case cases[] = {
      {"text is appended unchanged", "x\n", "Process 12 done\r\n", "x\nProcess 12 done\r\n"},
      {"backspace removes the last character", "ab", "\b", "a"},
      {"backspace after a line feed changes nothing", "ab\n", "\b", "ab\n"},
      {"the rest after a backspace is dropped", "ab", "\bcd", "a"},
      {"backspace on an empty log", "", "\b", ""},
      {"a marker anywhere shows nothing", "x", "abc\xBB" "def", "x"},
      {"text ends at the first NUL", "", std::string("ok\0no", 5), "ok"},
  };
  for (const auto& c : cases) {
    log.clear();
    log.append(c.before);
    channel->inject(c.input);
    // The counter runs on across cases, so only the difference counts.
    const uint64_t hooks = link.eventHookCalls();
    sup.tick();
    EXPECT_EQ(log.text(), c.after) << c.name;
    // The expected hook call is picked by the word "marker" in the case name, so renaming that
    // case changes the check.
    EXPECT_EQ(link.eventHookCalls() - hooks, std::string(c.name).find("marker") != std::string::npos ? 1u : 0u)
        << c.name;
    EXPECT_TRUE(link.LinkIdle()) << c.name;
    EXPECT_EQ(channel->pendingInput(), 0u) << c.name;
  }
}

TEST_F(SupervisorTest, LosingTheDeviceClearsEverythingAndReconnects) {
  // Four bytes are one entry, CPU 02, which with the attached 01 makes two branches.
  connectWith(0x01, clHeader(4), "02\r" + kReady);
  ASSERT_EQ(branches.size(), 2u);
  channel->setAlive(false);
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, Disconnected);
  EXPECT_EQ(losses, 1);
  EXPECT_TRUE(branches.empty());
  EXPECT_FALSE(link.DeviceHandle);

  deviceThere = false;  // still unplugged
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, Disconnected);
  EXPECT_EQ(sup.statusText(), "No connections");
  deviceThere = true;  // plugged back in
  sup.tick();
  EXPECT_EQ(sup.ConnectionState, PortOpened);
  // After a reopen the text lags the state: it says "Port opened" only after the next tick, which
  // sends the prompt.
  EXPECT_EQ(sup.statusText(), "No connections");
  channel->expect(" \r");
  sup.tick();
  EXPECT_EQ(sup.statusText(), "Port opened");
}

TEST_F(SupervisorTest, ANetworkDeviceWaitsLongerAndRetriesReadsASerialOneNeither) {
  struct Case {
    bool network;
    int setting;
    int readTimeout;
    int retries;
  };
  // A serial device keeps kReadTimeoutMs whatever the setting says and gets no retry; a network
  // one takes the setting as its time-out and gets one.
  const Case cases[] = {
      {false, 2000, kReadTimeoutMs, 0},
      {true, 2000, 2000, 1},
      {true, 5000, 5000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.network) + " " + std::to_string(c.setting));
    sup.restart();
    // Set ahead of the tick, because the factory copies it into the channel as it opens.
    networked = c.network;
    sup.networkReadTimeoutMs = c.setting;
    sup.deviceId = "D";
    sup.tick();
    ASSERT_EQ(sup.ConnectionState, PortOpened);
    EXPECT_EQ(channel->readTimeoutMs, c.readTimeout);
    EXPECT_EQ(link.ReadRetries, c.retries);
  }
}

}  // namespace
}  // namespace tv
