#include <gtest/gtest.h>

#include "link/clock.h"
#include "link/message_log.h"
#include "link/supervisor.h"
#include "sim/sim_channel.h"
#include "sim_test_util.h"

namespace tv::sim {
namespace {

using namespace std::chrono_literals;
using test::kReady;
using test::Pattern;

size_t Send(Channel& ch, const std::string& s) {
  return ch.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string Read(Channel& ch, size_t n) {
  std::string s(n, '\0');
  s.resize(ch.read(reinterpret_cast<uint8_t*>(s.data()), n));
  return s;
}

struct SimChannelTest : ::testing::Test {
  std::shared_ptr<Target> target = Target::create("sim");
  SimChannel ch{target};
  void SetUp() override {
    ASSERT_TRUE(ch.open());
    ch.setTimeouts(30, 600);
  }
};

TEST_F(SimChannelTest, AnExchangeReadsTheWholeReply) {
  EXPECT_TRUE(ch.isOpen());
  EXPECT_TRUE(ch.alive());
  EXPECT_EQ(Send(ch, "GL 000028\r"), 10u);
  EXPECT_EQ(ch.queueCount(), 26u);
  EXPECT_EQ(Read(ch, 26), "GL 000028\r\n    16777216\r\n" + kReady);
  EXPECT_EQ(ch.queueCount(), 0u);
}

TEST_F(SimChannelTest, AShortReplyComesUpShortAfterTheTimeOut) {
  target->setClock(std::make_shared<VirtualClock>());  // the time-outs cost no wall time
  target->truncateNextReply(20);
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41).size(), 20u);
  // Nothing is left over for the next exchange.
  EXPECT_EQ(Read(ch, 1), "");
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41).size(), 41u);
}

TEST_F(SimChannelTest, ReadTakesOnlyWhatWasAskedFor) {
  Send(ch, "GP \rGP \r");
  EXPECT_EQ(Read(ch, 41).substr(0, 4), "GP \r");
  EXPECT_EQ(ch.queueCount(), 41u);
  EXPECT_EQ(Read(ch, 5), "GP \r\n");
  EXPECT_EQ(ch.queueCount(), 36u);
}

// On the host's clock, as the programs' "sim" device runs: the one test here
// that waits in real time (40 ms), for the real wait of a slow reply.
TEST_F(SimChannelTest, ADelayedReplyWithinTheTimeOutArrives) {
  ch.setTimeouts(2000, 600);
  target->delayNextReply(40ms);
  Send(ch, "CL \r");
  EXPECT_EQ(ch.queueCount(), 0u);
  EXPECT_EQ(Read(ch, 23 + 8), "CL \r\n0000000000000008\r\n02\r\n05\r" + kReady);
}

TEST_F(SimChannelTest, AReplyDelayedPastTheTimeOutIsMissedThenComes) {
  target->setClock(std::make_shared<VirtualClock>());  // the time-out and the delay cost no wall time
  target->delayNextReply(150ms);
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41), "");  // 30 ms time-out
  ch.setTimeouts(2000, 600);
  EXPECT_EQ(Read(ch, 41).size(), 41u);
}

// On a virtual clock a read waits without wall time: the time-out ends the
// read at exactly its length, and a held-back reply arrives at its time.
TEST_F(SimChannelTest, OnAVirtualClockTimeOutsAndSlowRepliesTakeTheirTimeExactly) {
  auto clock = std::make_shared<VirtualClock>();
  target->setClock(clock);
  EXPECT_EQ(&ch.clock(), clock.get());
  ch.setTimeouts(200, 600);
  const auto t0 = clock->now();
  target->delayNextReply(600ms);
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41), "");
  EXPECT_EQ(clock->now() - t0, 200ms);
  EXPECT_EQ(Read(ch, 41), "");
  EXPECT_EQ(clock->now() - t0, 400ms);
  ch.setTimeouts(1000, 600);
  // The read returns when the reply comes, not at its time-out.
  EXPECT_EQ(Read(ch, 41).size(), 41u);
  EXPECT_EQ(clock->now() - t0, 600ms);
  // A complete reply costs no time at all.
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41).size(), 41u);
  EXPECT_EQ(clock->now() - t0, 600ms);
}

// A test clock that never moves must not hang a read that waits for more.
TEST_F(SimChannelTest, AFrozenClockEndsAReadInsteadOfWaitingForever) {
  const sim::Clock::time_point frozen = sim::Clock::now();
  target->setClock([frozen] { return frozen; });
  target->delayNextReply(100ms);
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41), "");
  Send(ch, "GL 000028\r");  // behind the held-back reply: nothing overtakes it
  EXPECT_EQ(Read(ch, 26), "");
}

TEST_F(SimChannelTest, UnplugKillsTheChannelUntilANewOpen) {
  Send(ch, "GP \r");
  target->unplug();
  EXPECT_FALSE(ch.alive());
  EXPECT_TRUE(ch.isOpen());  // the handle stays until closed
  EXPECT_EQ(ch.queueCount(), 0u);
  EXPECT_EQ(Read(ch, 41), "");
  EXPECT_EQ(Send(ch, "GP \r"), 0u);
  SimChannel other(target);
  EXPECT_FALSE(other.open());

  target->replug();
  EXPECT_FALSE(ch.alive());  // an old handle stays dead
  EXPECT_EQ(Send(ch, "GP \r"), 0u);
  ch.close();
  EXPECT_FALSE(ch.isOpen());
  ASSERT_TRUE(ch.open());
  EXPECT_TRUE(ch.alive());
  Send(ch, "GP \r");
  EXPECT_EQ(Read(ch, 41).size(), 41u);
}

// A target that closes the link in the middle of a reply: the read gets what
// went out at once, without waiting out its time-out, and the channel is dead
// from then on, as a TCP stream is once its peer has closed it.
TEST_F(SimChannelTest, ATargetThatClosesGivesWhatItSentThenTheChannelDies) {
  auto clock = std::make_shared<VirtualClock>();
  target->setClock(clock);
  ch.setTimeouts(200, 600);
  Fault f;
  f.kind = FaultKind::Close;
  f.keep = kHalfReply;
  target->injectFault(f);
  const auto t0 = clock->now();
  Send(ch, "GL 000028\r");
  EXPECT_TRUE(ch.alive());
  EXPECT_EQ(ch.queueCount(), 13u);
  EXPECT_EQ(Read(ch, 26), "GL 000028\r\n  ");
  EXPECT_EQ(clock->now(), t0);
  EXPECT_FALSE(ch.alive());
  EXPECT_EQ(Send(ch, "GL 000028\r"), 0u);
  EXPECT_EQ(Read(ch, 26), "");
  SimChannel other(target);
  EXPECT_FALSE(other.open());
}

TEST_F(SimChannelTest, ClosedChannelMovesNothing) {
  ch.close();
  EXPECT_FALSE(ch.alive());
  EXPECT_EQ(Send(ch, "GP \r"), 0u);
  EXPECT_EQ(target->receivedBytes(), "");
}

// The connection's time-out runs on the device's clock: against a target in
// virtual time that never answers, connect gives up when that time is up.
TEST(SimVirtualTime, ConnectGivesUpAtItsTimeOutInTheTargetsTime) {
  auto target = Target::create("sim");
  auto clock = std::make_shared<VirtualClock>();
  target->setClock(clock);
  Fault silence;
  silence.kind = FaultKind::Drop;
  target->setRecurringFault(silence, 1);
  Link link;
  MessageLog log;
  Supervisor sup(link, log);
  sup.makeChannel = [&](const std::string&, std::string*) -> std::unique_ptr<Channel> { return makeSimChannel(target); };
  sup.deviceId = "sim";
  const auto t0 = clock->now();
  EXPECT_NE(sup.connect(3000, 20), Connected);
  EXPECT_EQ(&link.clock(), clock.get());
  EXPECT_GE(clock->now() - t0, 3000ms);
  EXPECT_LT(clock->now() - t0, 3000ms + 2 * std::chrono::milliseconds(kReadTimeoutMs + 20));

  target->setRecurringFault(silence, 0);
  EXPECT_EQ(sup.connect(3000, 20), Connected);
  // A clock set on the link wins over the device's.
  VirtualClock own;
  link.setClock(&own);
  EXPECT_EQ(&link.clock(), &own);
  link.setClock(nullptr);
  link.closeDevice();
  EXPECT_EQ(&link.clock(), &SteadyClock());
}

TEST(SimChannelShared, IdsNameSharedWorlds) {
  resetSharedTargets();
  struct Case {
    std::string id;
    bool made;
    std::string world;
  };
  const Case cases[] = {
      {"sim", true, "sim"}, {"sim:sim", true, "sim"}, {"sim:single", true, "single"},
      {"sim:", false, ""},  {"sim:nope", false, ""},  {"simx", false, ""},
      {"tty:/dev/null", false, ""},
  };
  for (const Case& c : cases) {
    auto ch = makeSimChannel(c.id);
    ASSERT_EQ(ch != nullptr, c.made) << c.id;
    if (!ch) continue;
    EXPECT_EQ(ch->id(), c.id);
    EXPECT_FALSE(ch->isOpen());
    auto* sim = dynamic_cast<SimChannel*>(ch.get());
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->target(), sharedTarget(c.world)) << c.id;
  }
  EXPECT_EQ(makeSimChannel(std::shared_ptr<Target>()), nullptr);
  resetSharedTargets();
}

TEST(SimChannelShared, AReconnectFindsTheSameWorld) {
  resetSharedTargets();
  {
    auto ch = makeSimChannel("sim");
    ASSERT_TRUE(ch->open());
    Send(*ch, test::Routed(5, "WO R000020 00000000 2\r"));
    Send(*ch, "@050002hi");
    ch->setTimeouts(50, 600);
    EXPECT_EQ(Read(*ch, 25 + 3).substr(25), "OK" + kReady);
  }
  auto ch = makeSimChannel("sim");
  ASSERT_TRUE(ch->open());
  ch->setTimeouts(50, 600);
  Send(*ch, test::Routed(5, "RO R000020 00000000 3\r"));
  EXPECT_EQ(Read(*ch, 22 + 3 + 4).substr(25, 3), "hi" + Pattern(5, sel::Small, 2, 1));
  // After a reset the next channel gets a fresh world.
  resetSharedTargets();
  EXPECT_NE(sharedTarget("sim"), dynamic_cast<SimChannel*>(ch.get())->target());
  resetSharedTargets();
}

}  // namespace
}  // namespace tv::sim
