#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/text_parse.h"
#include "support/scripted_channel.h"
#include "workspace/workspace.h"

namespace tv {
namespace {

using test::ScriptedChannel;

const std::string kReady = "\x9B";
const std::string kCpuRead = "RO 000003 00000008 1\r";

// A session over a scripted device: each connection gets a fresh channel.
class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    ws.supervisor.deviceId = "S123";
    ws.supervisor.makeChannel = [this](const std::string&, std::string*) -> std::unique_ptr<Channel> {
      auto ch = std::make_unique<ScriptedChannel>();
      channel = ch.get();
      return ch;
    };
  }

  // Ticks from the disconnected state to connected: the device is attached
  // to `cpu`, and the target lists `others` ("NN\r\n" each).
  void connect(uint8_t cpu, const std::string& others) {
    Supervisor& sup = ws.supervisor;
    sup.tick();
    ASSERT_EQ(sup.ConnectionState, PortOpened);
    channel->expect(" \r", " \r\r\n>");
    sup.tick();
    sup.tick();
    ASSERT_EQ(sup.ConnectionState, TargetAnswered);
    channel->expect(kCpuRead, kCpuRead + "RO\r\n" + Hex(cpu, 2) + " \r\n>" + kReady);
    channel->expect("CL \r", "CL \r\n" + Hex(others.size(), 16) + "\r\n" + others + kReady);
    sup.tick();
    ASSERT_EQ(sup.ConnectionState, Connected);
    ASSERT_TRUE(channel->done());
  }

  // Sends "GS 0" on the workspace's route; true when the wire saw `line`.
  void expectGsSentAs(const std::string& line) {
    channel->expect(line, "GS 0\r\n" + kReady);
    ws.link.Exchange("GS 0\r", ws.prefix(), 7);
    EXPECT_TRUE(channel->done());
  }

  Workspace ws;
  ScriptedChannel* channel = nullptr;
};

TEST_F(WorkspaceTest, TheChosenCpuRoutesTheCommands) {
  connect(0x01, "02\r\n05\r");
  EXPECT_EQ(ws.selectedCpu(), 0x01);  // nothing chosen: the attached CPU
  EXPECT_EQ(ws.prefix(), CpuRoute::Attached());
  expectGsSentAs("GS 0\r");

  ws.selectCpu(5);
  EXPECT_EQ(ws.selectedCpu(), 5);
  EXPECT_EQ(ws.prefix(), CpuRoute::Routed(5));
  expectGsSentAs("@050005GS 0\r");

  ws.selectCpu(1);  // the attached CPU itself goes without a header
  EXPECT_EQ(ws.prefix(), CpuRoute::Attached());
  expectGsSentAs("GS 0\r");
}

// After the connection ends, however it ends, nothing of the CPU chosen on
// it is used: not its number, not its route, not on the next connection.
TEST_F(WorkspaceTest, ADisconnectForgetsTheChosenCpu) {
  struct Case {
    const char* how;
    std::function<void(Workspace&, ScriptedChannel&)> disconnect;
  };
  const Case cases[] = {
      {"the device is lost",
       [](Workspace& ws, ScriptedChannel& ch) {
         ch.setAlive(false);
         ws.supervisor.tick();
       }},
      {"another device is chosen",
       [](Workspace& ws, ScriptedChannel&) {
         ws.supervisor.restart();
         ws.supervisor.tick();  // the disconnected state's step (it opens the new device)
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (ws.supervisor.ConnectionState == Connected) ws.supervisor.restart();
    connect(0x01, "02\r\n05\r");
    ws.selectCpu(5);
    ASSERT_EQ(ws.prefix(), CpuRoute::Routed(5));

    c.disconnect(ws, *channel);
    EXPECT_EQ(ws.prefix(), CpuRoute::Attached());
    EXPECT_EQ(ws.selectedCpu(), ws.link.LocalCpu);

    // The next connection's device is attached to CPU 02 and knows no CPU 05.
    if (ws.supervisor.ConnectionState == PortOpened) ws.supervisor.restart();
    connect(0x02, "");
    EXPECT_EQ(ws.selectedCpu(), 0x02);
    EXPECT_EQ(ws.prefix(), CpuRoute::Attached());
    expectGsSentAs("GS 0\r");
  }
}

}  // namespace
}  // namespace tv
