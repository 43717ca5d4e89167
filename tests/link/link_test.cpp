/*
 * Plays whole command and reply exchanges against a Link, with a scripted channel standing in for
 * the device, and checks the bytes sent, the data returned and the fault recorded. The fixture
 * gives a fresh Link its channel; a test then queues pairs of expected command and canned reply,
 * calls a Link method and compares the results. Replies come from small builders that follow the
 * text and binary dump formats, so a test can damage one byte and see how the link reacts.
 * Exchanges must be queued in the order the link makes them, since the fixture ends by asking
 * whether the script was used up. The last test works without the fixture: it compares a printed
 * session of a reset Link with that of a new one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/outcome.h"
#include "link/text_parse.h"
#include "support/scripted_channel.h"

namespace tv {
namespace {

using test::ScriptedChannel;

// A reply ends in one of these two status bytes. They differ in the single bit 0x20 (0x9B against
// 0xBB), and the one with the bit set is what makes the link count an event and run its hook.
const std::string kReady = "\x9B";
const std::string kEvent = "\xBB";

// The target's text-mode dump: "RO" CR LF, 16 "hh " pairs a line, CR LF per
// line, then a prompt and the status byte.
std::string textReply(const std::string& echo, const std::vector<uint8_t>& data, const std::string& status = kReady) {
  // After the echo a dump of n bytes takes 4 characters for the mark, 3 per byte, 2 per line and 2
  // for prompt and status: 4 bytes make 4 + 12 + 2 + 2 = 20.
  std::string r = echo + "RO\r\n";
  for (size_t i = 0; i < data.size(); ++i) {
    r += Hex(data[i], 2) + " ";
    // One test covers both a full line and the last one, so 16 bytes get a single line end, not
    // two, while 20 bytes get one after the 16th and one after the 20th.
    if (i % 16 == 15 || i + 1 == data.size()) r += "\r\n";
  }
  return r + ">" + status;
}

// The binary form carries the data raw between a "#" mark and the status byte, so a reply is the
// echo plus n + 4 bytes. The string is built from iterators because the data may hold zero bytes.
std::string binaryReply(const std::string& echo, const std::vector<uint8_t>& data, const std::string& status = kReady) {
  return echo + "\r\n#" + std::string(data.begin(), data.end()) + status;
}

// Gives test data in which a shifted or swapped block shows up: the values step by 7 modulo 256
// (1, 8, 15, ... for the default seed) and do not repeat within 256 bytes.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The link owns the channel, and the raw pointer lets a test go on scripting it. That pointer is
// good only while the link keeps this device, so a test must not replace or close it before
// TearDown has used it.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ch = std::make_unique<ScriptedChannel>();
    // Taken before the move, which leaves ch empty.
    channel = ch.get();
    link.DeviceHandle = std::move(ch);
  }
  void TearDown() override { EXPECT_TRUE(channel->done()) << "not every scripted exchange took place"; }

  Link link;
  ScriptedChannel* channel = nullptr;
};

// A routed command is preceded by the route and its own length in hex, the final CR included: "RO
// 000003 00000008 20" and CR are 22 characters, hence 0016, and the extra R of binary mode makes
// it 0017. The echo comes back without that header, so a link that counted the header into the
// reply length would wait for 7 bytes that never come.
TEST_F(LinkTest, ReadObjectFramesEachModeAndRoute) {
  struct Case {
    bool binary;
    CpuRoute prefix;
    std::string sent;  // what goes on the wire
    std::string echo;  // what comes back first
  };
  const Case cases[] = {
      {false, CpuRoute(), "RO 000003 00000008 20\r", "RO 000003 00000008 20\r"},
      {false, CpuRoute::Routed(2), "@020016RO 000003 00000008 20\r", "RO 000003 00000008 20\r"},
      {true, CpuRoute(), "RO R000003 00000008 20\r", "RO R000003 00000008 20\r"},
      {true, CpuRoute::Routed(5), "@050017RO R000003 00000008 20\r", "RO R000003 00000008 20\r"},
  };
  // Twenty bytes make the text dump run over two lines, 16 and 4.
  const auto data = pattern(20);
  for (const auto& c : cases) {
    link.BinaryMode = c.binary;
    channel->expect(c.sent, c.binary ? binaryReply(c.echo, data) : textReply(c.echo, data));
    std::vector<uint8_t> dest(20, 0);
    ASSERT_TRUE(link.ReadObject(3, 8, 20, c.prefix, dest.data())) << c.sent;
    EXPECT_EQ(dest, data) << c.sent;
    EXPECT_EQ(channel->pendingInput(), 0u) << "the reply length must count the echo alone";
  }
}

// Three stray bytes stand before the echo, so a first read of the expected length ends three bytes
// short of the status byte. The link has to drop the noise and fetch the missing three; an empty
// input afterwards shows that it took neither fewer nor more. With 33 bytes the text dump has
// lines of 16, 16 and 1.
TEST_F(LinkTest, ReadObjectRealignsOnNoiseBeforeTheEcho) {
  for (bool binary : {false, true}) {
    link.BinaryMode = binary;
    const auto data = pattern(33, binary ? 9 : 3);
    const std::string echo = binary ? "RO R00000B 00000100 33\r" : "RO 00000B 00000100 33\r";
    channel->expect(echo, "\r\n>" + (binary ? binaryReply(echo, data) : textReply(echo, data)));
    std::vector<uint8_t> dest(33, 0);
    ASSERT_TRUE(link.ReadObject(0x0B, 0x100, 33, CpuRoute(), dest.data()));
    EXPECT_EQ(dest, data);
    EXPECT_EQ(channel->pendingInput(), 0u);
  }
}

TEST_F(LinkTest, ReadObjectFailuresLeaveTheDestinationAlone) {
  const std::string echo = "RO 000003 00000000 4\r";
  const std::string full = textReply(echo, {1, 2, 3, 4});
  struct Case {
    const char* name;
    std::string reply;
  };
  // The last case is the subtle one: two bytes of noise and a reply cut by two add up to exactly
  // the expected length, so counting bytes alone would accept it. Once the noise is dropped, two
  // bytes are missing and the read must fail.
  const Case cases[] = {
      {"short reply", full.substr(0, full.size() - 1)},
      {"no reply", ""},
      {"full length without the echo", std::string(full.size(), 'x')},
      {"noise whose tail never comes", "zz" + full.substr(0, full.size() - 2)},
  };
  for (const auto& c : cases) {
    channel->expect(echo, c.reply);
    // The filler 0xEE occurs nowhere in the replies, so a partly copied answer would be seen.
    std::vector<uint8_t> dest(4, 0xEE);
    EXPECT_FALSE(link.ReadObject(3, 0, 4, CpuRoute(), dest.data())) << c.name;
    EXPECT_EQ(dest, std::vector<uint8_t>(4, 0xEE)) << c.name;
  }
}

TEST_F(LinkTest, FullLengthReplyWithoutAWholeDumpIsAFailedRead) {
  // A reply of the right length whose dump cannot be read in full is not
  // data: the read fails and the destination stays as it was.
  const std::string echo = "RO 000003 00000000 2\r";
  const std::string whole = textReply(echo, {0x42, 0x43});
  struct Case {
    const char* name;
    std::string reply;
  };
  std::string noMark = whole, nul = whole;
  noMark.replace(echo.size(), 4, "XXXX");               // the dump's header mark is gone
  // The echo holds no "43", so the search lands on the second data pair. The byte is overwritten
  // in place and the length stays right, leaving only the content to give the fault away.
  nul[whole.find("43")] = '\0';                          // the text ends before the second pair
  const Case cases[] = {{"no header mark", noMark}, {"NUL in the dump", nul}};
  for (const auto& c : cases) {
    channel->expect(echo, c.reply);
    uint8_t dest[2] = {0x11, 0x11};
    EXPECT_FALSE(link.ReadObject(3, 0, 2, CpuRoute(), dest)) << c.name;
    EXPECT_EQ(dest[0], 0x11) << c.name;
    EXPECT_EQ(dest[1], 0x11) << c.name;
  }
}

TEST_F(LinkTest, EveryExchangeAlignsOnItsWholeEcho) {
  // Noise that looks like the start of a reply (a prompt, another command's
  // echo, the late tail of an earlier reply) is skipped up to the echo of the
  // command that was sent.
  const std::string echo = "GL 000020\r";
  const std::string reply = echo + "\n        1024\r\n\x9B";
  // The first literal needs an explicit length because it begins with a zero byte; the 11 takes in
  // its closing zero as well. In the third, "GL 0000" matches the echo up to the G of the real
  // one, so the search must be able to start again at that G instead of skipping past it.
  const std::string cases[] = {
      std::string("\x00\xFF#>GL 00\n", 11),       // a piece of a GL echo
      "GL 000021\r\n        7\r\n\x9B",         // a whole reply to another GL
      "GL 0000",                                     // noise ending in the echo's first bytes
  };
  for (const std::string& noise : cases) {
    channel->expect(echo, noise + reply);
    EXPECT_EQ(link.GetObjectLength(CpuRoute(), 0x20), 1024) << noise;
    EXPECT_EQ(channel->pendingInput(), 0u) << noise;
  }
  // A full-length reply without the echo is none at all.
  channel->expect(echo, std::string(reply.size(), 'x'));
  EXPECT_EQ(link.GetObjectLength(CpuRoute(), 0x20), 0);
}

TEST_F(LinkTest, EveryReplyIsCheckedBeforeAByteOfItIsUsed) {
  // A reply of the right length is no answer until its fixed parts are what
  // the protocol lays down: nothing of a malformed one reaches the caller,
  // and the fault is named.
  const std::string bin = "RO R000020 00000000 4\r", txt = "RO 000020 00000000 4\r";
  const std::string okBin = binaryReply(bin, {1, 2, 3, 4}), okTxt = textReply(txt, {0x60, 0xA1, 3, 4});
  // Works on a copy, so the good replies stay usable for the next case. Counted from the end of
  // the echo, a text dump has its first digit pair at 4 and 5 and the blank at 6; counted from the
  // end of the reply, the status byte is at 1, the prompt at 2 and the line end at 4 and 3.
  auto with = [](std::string s, size_t at, char c) { s[at] = c; return s; };
  struct Case {
    std::string name;
    bool binary;
    std::string echo, reply;
    LinkFault fault;  // None: read whole
  };
  const Case cases[] = {
      {"binary, whole", true, bin, okBin, LinkFault::None},
      {"binary, no data marker", true, bin, with(okBin, bin.size() + 2, '$'), LinkFault::Garbled},
      {"binary, a status byte that is none", true, bin, with(okBin, okBin.size() - 1, '>'), LinkFault::Garbled},
      // The refusal is as long as a 4-byte binary read's reply: it is never data.
      {"binary, refused", true, bin, bin + "\r\nError\r\n" + kReady, LinkFault::Refused},
      {"text, whole", false, txt, okTxt, LinkFault::None},
      {"text, a digit that is none", false, txt, with(okTxt, txt.size() + 5, 'G'), LinkFault::Garbled},
      {"text, a pair without its blank", false, txt, with(okTxt, txt.size() + 6, '-'), LinkFault::Garbled},
      {"text, the line end missing", false, txt, with(okTxt, okTxt.size() - 4, ' '), LinkFault::Garbled},
      {"text, no closing prompt", false, txt, with(okTxt, okTxt.size() - 2, '#'), LinkFault::Garbled},
      {"text, refused", false, txt, txt + "\r\nError\r\n" + kReady, LinkFault::Refused},
      {"no echo", false, txt, std::string(okTxt.size(), 'x'), LinkFault::Garbled},
      {"nothing", false, txt, "", LinkFault::NoReply},
  };
  for (const auto& c : cases) {
    link.BinaryMode = c.binary;
    channel->expect(c.echo, c.reply);
    uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const bool ok = link.ReadObject(0x20, 0, 4, CpuRoute(), dest);
    EXPECT_EQ(ok, c.fault == LinkFault::None) << c.name;
    EXPECT_EQ(link.lastExchangeFault(), c.fault) << c.name;
    // The fault alone is not enough: the caller's buffer must be untouched and the failure must
    // name the command, whichever part of the reply was wrong.
    if (!ok) {
      EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), std::vector<uint8_t>(4, 0xEE)) << c.name;
      EXPECT_EQ(link.lastFailure().command, "RO") << c.name;
    }
    // A refusal is over at once: nothing of it is left to spill into the next reply.
    EXPECT_EQ(channel->pendingInput(), 0u) << c.name;
  }
}

TEST_F(LinkTest, TheFixedFieldsOfEveryAnswerAreChecked) {
  const std::string gl = "GL 000020\r", gp = "GP \r", rp = "RP 000047\r";
  const std::string counters = "\n0000000000000010 0000000000000020\r\n";
  struct Case {
    std::string name;
    std::string echo, reply;
    LinkFault fault;
    std::function<bool()> call;  // true when the primitive said it was answered
  };
  uint8_t perf[16];
  auto length = [&] { return link.GetObjectLength(CpuRoute(), 0x20) == 1024; };
  // A length of 0 is ambiguous, since a failed exchange returns it too. The fault, read after the
  // call, tells "No object" (None) from a reply that could not be used.
  auto none = [&] { return link.GetObjectLength(CpuRoute(), 0x20) == 0 && link.lastExchangeFault() == LinkFault::None; };
  auto counts = [&] { return link.GetPerfCounters(perf, CpuRoute()); };
  auto run = [&] { return link.RunProcess(0x47); };
  // The GL field is 12 characters wide and the bad replies keep that width, so they pass any
  // length check and must fail on content. The value 999999999999 is all digits but does not fit
  // the 32-bit length.
  const Case cases[] = {
      {"GL, a length", gl, gl + "\n        1024\r\n" + kReady, LinkFault::None, length},
      {"GL, no object is an answer", gl, gl + "\n   No object\r\n" + kReady, LinkFault::None, none},
      {"GL, control bytes in the field", gl, gl + "\n      \x01\x02\x03\x04\x05\x06\r\n" + kReady, LinkFault::Garbled, length},
      {"GL, no line end", gl, gl + "\n        1024\r\r" + kReady, LinkFault::Garbled, length},
      {"GL, too large", gl, gl + "\n999999999999\r\n" + kReady, LinkFault::Garbled, length},
      {"GP, two counters", gp, gp + counters + kReady, LinkFault::None, counts},
      {"GP, a digit that is none", gp, gp + "\n00000000000000Z0 0000000000000020\r\n" + kReady, LinkFault::Garbled, counts},
      {"GP, no status byte", gp, gp + counters + "x", LinkFault::Garbled, counts},
      {"RP, OK", rp, rp + "\nOK\r\n" + kReady, LinkFault::None, run},
      {"RP, ER is answered and refused", rp, rp + "\nER\r\n" + kReady, LinkFault::Refused, run},
      {"RP, neither", rp, rp + "\nOX\r\n" + kReady, LinkFault::Garbled, run},
  };
  for (const auto& c : cases) {
    channel->expect(c.echo, c.reply);
    const bool answered = c.call();
    EXPECT_EQ(link.lastExchangeFault(), c.fault) << c.name;
    // The return value of RunProcess says whether the target answered, not whether it agreed: ER
    // gives true together with the fault Refused. A caller that needs to know the process was
    // started must look at the fault as well.
    EXPECT_EQ(answered, c.fault == LinkFault::None || c.name.find("ER is answered") != std::string::npos) << c.name;
  }
  // The last case was garbled, not refused, so the flag has to be off even though the command
  // before it ended in a refusal: it speaks of the latest command alone.
  EXPECT_TRUE(link.lastCommandRefused() == false);
}

TEST_F(LinkTest, ALostLinkSendsNothingMoreAndSaysSo) {
  link.BinaryMode = true;
  const std::string cmd = "RO R000020 00000000 8\r";
  channel->expect(cmd, cmd + "\r\n#abc");  // cut in the middle, then the peer is gone
  // This is what separates a lost connection from a plain time-out. The read needs 12 bytes after
  // the echo and gets 6; with the peer gone as well, the fault is ConnectionLost.
  channel->closeAfterInput = true;
  uint8_t dest[8] = {};
  EXPECT_FALSE(link.ReadObject(0x20, 0, 8, CpuRoute(), dest));
  EXPECT_EQ(link.lastExchangeFault(), LinkFault::ConnectionLost);
  EXPECT_TRUE(link.connectionLost());
  // Nothing is scripted for the length read that follows, and the count of writes must not move:
  // the link has to refuse by itself, before it touches the channel.
  const size_t writes = channel->writes().size();
  EXPECT_EQ(link.GetObjectLength(CpuRoute(), 0x20), 0);
  EXPECT_EQ(link.lastExchangeFault(), LinkFault::ConnectionLost);
  EXPECT_EQ(channel->writes().size(), writes) << "a lost link sent more";

  // Every later verdict says the connection was lost, not what the target holds.
  Outcome o;
  // This is the wrong conclusion a caller would draw from the length 0 above. SettleLinkFault has
  // to replace that reason with the state of the link, or the user would be told that the object
  // does not exist.
  o.fail("GL", "no object under selector 000020");
  SettleLinkFault(o, link);
  EXPECT_EQ(o.fault, LinkFault::ConnectionLost);
  EXPECT_EQ(o.reason.find("no object"), std::string::npos) << o.reason;
  EXPECT_NE(o.verdict().find("was lost"), std::string::npos) << o.verdict();
}

TEST_F(LinkTest, ARefusalIsNeverSentAgainATimeOutIs) {
  // One retry is allowed in both halves. The refusal uses one write all the same, because the
  // target has given its answer; the silent exchange uses two, which brings the total to 3.
  link.ReadRetries = 1;
  const std::string cmd = "RO 000020 00000000 4\r";
  channel->expect(cmd, cmd + "\r\nError\r\n" + kReady);
  uint8_t dest[4];
  EXPECT_FALSE(link.ReadObject(0x20, 0, 4, CpuRoute(), dest));
  EXPECT_EQ(channel->writes().size(), 1u);
  // No reply in time: once more.
  channel->expect(cmd, "");
  channel->expect(cmd, textReply(cmd, {1, 2, 3, 4}));
  EXPECT_TRUE(link.ReadObject(0x20, 0, 4, CpuRoute(), dest));
  EXPECT_EQ(channel->writes().size(), 3u);
}

TEST_F(LinkTest, EventMarkerRunsTheHookAfterTheCallersDataAreSafe) {
  const std::string outer = "RO 000010 00000000 4\r";
  const std::string inner = "RO 00000E 00000000 2\r";
  // The marker arrives with the outer reply, yet dest must still hold 1, 2, 3, 4 after the hook
  // has done two reads of its own over the same link.
  channel->expect(outer, textReply(outer, {1, 2, 3, 4}, kEvent));
  // The hook reads the breakpoint log; its own reply carries the marker too,
  // which must not nest the hook inside itself but ask for one more round.
  channel->expect(inner, textReply(inner, {9, 9}, kEvent));
  channel->expect(inner, textReply(inner, {8, 8}));
  int depth = 0, maxDepth = 0, rounds = 0;
  // The first round reads the reply that carries the marker again, which asks for a second round;
  // that one ends with the plain status byte and the loop stops. A nested call would raise
  // maxDepth to 2, and a lost marker would leave rounds at 1 and the second inner exchange unused.
  link.setEventHook([&] {
    ++rounds;
    maxDepth = std::max(maxDepth, ++depth);
    uint8_t log[2];
    EXPECT_TRUE(link.ReadObject(0x0E, 0, 2, CpuRoute(), log));
    --depth;
  });
  std::vector<uint8_t> dest(4, 0);
  ASSERT_TRUE(link.ReadObject(0x10, 0, 4, CpuRoute(), dest.data()));
  EXPECT_EQ(dest, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(link.eventHookCalls(), 2u);
}

// No hook is set here, and the counter still goes up, so eventHookCalls() counts the markers acted
// on and not only runs of an installed hook.
TEST_F(LinkTest, MarkerPositionsOfTheOtherPrimitives) {
  // GP: byte 40; RP/SP: byte 15; WO: byte 2 of the acknowledgement.
  channel->expect("GP \r", "GP \r\n" + std::string(16, '0') + " " + std::string(16, '0') + "\r\n" + kEvent);
  uint8_t counters[16];
  ASSERT_TRUE(link.GetPerfCounters(counters, CpuRoute()));
  EXPECT_EQ(link.eventHookCalls(), 1u);

  channel->expect("RP 000123\r", "RP 000123\r\nOK\r\n" + kEvent);
  EXPECT_TRUE(link.RunProcess(0x123));
  EXPECT_EQ(link.eventHookCalls(), 2u);

  // The reply to the command line ends in the plain status byte, so the count can rise only
  // through the marker in the acknowledgement.
  channel->expect("WO 000020 00000000 1\r", "WO 000020 00000000 1\r\r\n" + kReady);
  channel->expect(" 5A", "OK" + kEvent);
  const uint8_t byte = 0x5A;
  EXPECT_TRUE(link.WriteObject(0x20, 0, 1, CpuRoute(), &byte));
  EXPECT_EQ(link.eventHookCalls(), 3u);

  // GL has no marker position.
  channel->expect("GL 000020\r", "GL 000020\r\n          16\r\n" + kEvent);
  EXPECT_EQ(link.GetObjectLength(CpuRoute(), 0x20), 16);
  EXPECT_EQ(link.eventHookCalls(), 3u);
}

TEST_F(LinkTest, WriteObjectSendsTheDataInEachModeAndRoute) {
  const std::vector<uint8_t> data = {0x0A, 0xFF, 0x00};
  const std::string raw(data.begin(), data.end());
  struct Case {
    bool binary;
    CpuRoute prefix;
    std::vector<std::string> writes;
  };
  // A write has two steps: the command line with its echo, then the data with an acknowledgement.
  // Text data go out as a blank and two digits per byte, 9 characters for 3 bytes, with the
  // routing header in the same write. In binary mode the header "@050003" is a write of its own,
  // ahead of the raw bytes.
  const Case cases[] = {
      {false, CpuRoute(), {"WO 000040 00000010 3\r", " 0A FF 00"}},
      {false, CpuRoute::Routed(2), {"@020015WO 000040 00000010 3\r", "@020009 0A FF 00"}},
      {true, CpuRoute(), {"WO R000040 00000010 3\r", raw}},
      {true, CpuRoute::Routed(5), {"@050016WO R000040 00000010 3\r", "@050003", raw}},
  };
  for (const auto& c : cases) {
    link.BinaryMode = c.binary;
    const std::string& cmd = c.writes[0];
    // The target echoes the command without its header, which is 7 characters: 3 for the route and
    // 4 for the length.
    const std::string echo = cmd.substr(c.prefix.attached() ? 0 : 7);
    channel->expect(cmd, echo + "\r\n" + kReady);
    // Only the last write gets the acknowledgement. A separate binary header gets no answer, so a
    // link that waited for one there would stall.
    for (size_t i = 1; i < c.writes.size(); ++i)
      channel->expect(c.writes[i], i + 1 == c.writes.size() ? "OK" + kReady : "");
    // A value the link does not set itself, so the 0 checked below must come from this call.
    link.WriteStatus = 9;
    EXPECT_TRUE(link.WriteObject(0x40, 0x10, 3, c.prefix, data.data())) << cmd;
    EXPECT_EQ(link.WriteStatus, 0) << cmd;
  }
}

// The status is 1 when the reply to the command line fails, so that no data were sent, and 2 when
// the data went out but their acknowledgement was not whole. In the second case the target may or
// may not have stored them.
TEST_F(LinkTest, WriteStatusTellsWhereAWriteStopped) {
  const uint8_t byte = 1;
  channel->expect("WO 000040 00000000 1\r", "WO 000040");  // short echo
  EXPECT_FALSE(link.WriteObject(0x40, 0, 1, CpuRoute(), &byte));
  EXPECT_EQ(link.WriteStatus, 1);

  channel->expect("WO 000040 00000000 1\r", "WO 000040 00000000 1\r\r\n" + kReady);
  channel->expect(" 01", "O");  // short acknowledgement
  EXPECT_FALSE(link.WriteObject(0x40, 0, 1, CpuRoute(), &byte));
  EXPECT_EQ(link.WriteStatus, 2);

  // WriteBlock is the same exchange but leaves WriteStatus alone.
  channel->expect("WB 000040 00000000 1\r", "");
  // The 2 left by the failed WriteObject must survive both a failed and a successful WriteBlock,
  // so WriteStatus says nothing about this call.
  EXPECT_FALSE(link.WriteBlock(0x40, 0, 1, CpuRoute(), &byte));
  EXPECT_EQ(link.WriteStatus, 2);
  channel->expect("WB 000040 00000000 1\r", "WB 000040 00000000 1\r\r\n" + kReady);
  channel->expect(" 01", "OK" + kReady);
  EXPECT_TRUE(link.WriteBlock(0x40, 0, 1, CpuRoute(), &byte));
  EXPECT_EQ(link.WriteStatus, 2);
}

// A refused block was not written: the loop stops there and says so, in
// both modes, whether the refusal is the first block or a later one.
TEST_F(LinkTest, WriteBlocksStopsAtABlockTheTargetRefuses) {
  const std::vector<uint8_t> data = pattern(6);
  // Six bytes go out as a block of 4 at offset 0 and one of 2 at offset 4. The commands give
  // offsets in hex and counts in decimal.
  link.BlockSize = 4;
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    link.BinaryMode = binary;
    const std::string first = binary ? "WO R000040 00000000 4\r" : "WO 000040 00000000 4\r";
    const std::string second = binary ? "WO R000040 00000004 2\r" : "WO 000040 00000004 2\r";
    auto dataOf = [&](size_t from, size_t n) {
      if (binary) return std::string(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n));
      std::string t;
      for (size_t i = from; i < from + n; ++i) t += " " + Hex(data[i], 2);
      return t;
    };
    channel->expect(first, first + "\r\n" + kReady).expect(dataOf(0, 4), "ER" + kReady);
    // The result counts the bytes of the blocks accepted before the stop: 0 when the first is
    // refused, 4 when the second is, 6 when both are taken. A result below the size does not say
    // why; lastWriteRefused() does.
    EXPECT_EQ(link.WriteBlocks(0x40, 0, data.size(), CpuRoute(), data.data()), 0u);
    EXPECT_TRUE(link.lastWriteRefused());

    channel->expect(first, first + "\r\n" + kReady).expect(dataOf(0, 4), "OK" + kReady);
    channel->expect(second, second + "\r\n" + kReady).expect(dataOf(4, 2), "ER" + kReady);
    EXPECT_EQ(link.WriteBlocks(0x40, 0, data.size(), CpuRoute(), data.data()), 4u);
    EXPECT_TRUE(link.lastWriteRefused());

    channel->expect(first, first + "\r\n" + kReady).expect(dataOf(0, 4), "OK" + kReady);
    channel->expect(second, second + "\r\n" + kReady).expect(dataOf(4, 2), "OK" + kReady);
    EXPECT_EQ(link.WriteBlocks(0x40, 0, data.size(), CpuRoute(), data.data()), data.size());
    // The round before ended in a refusal, so this also shows that a successful write clears the
    // flag.
    EXPECT_FALSE(link.lastWriteRefused());
  }
}

TEST_F(LinkTest, GetObjectLengthReadsOnlyAnIntegerField) {
  struct Case {
    std::string field;  // 12 characters at positions 11..22
    int32_t length;
  };
  // The number must reach the right edge of the field: blanks or zeros may stand before it and one
  // sign directly in front of the digits, but nothing may follow. So "  16777216  " gives 0
  // although the value would fit, and so do a blank inside the number, a double sign and a lone
  // sign.
  const Case cases[] = {
      {"         128", 128}, {"000000004096", 4096}, {"          -5", -5}, {"   No object", 0},
      {"            ", 0},   {"       12 34", 0},    {"  16777216  ", 0},  {"99999999999 ", 0},
      {"         +12", 12},  {"+00000000012", 12},  {"         +-5", 0},  {"          +-", 0},
      {"           +", 0},   {"         - 5", 0},
  };
  for (const auto& c : cases) {
    channel->expect("GL 00000B\r", "GL 00000B\r\n" + c.field + "\r\n" + kReady);
    EXPECT_EQ(link.GetObjectLength(CpuRoute(), 0x0B), c.length) << '"' << c.field << '"';
  }
  channel->expect("@01000AGL 00000B\r", "GL 00000B\r\n         12");  // short
  EXPECT_EQ(link.GetObjectLength(CpuRoute::Routed(0x01), 0x0B), 0);
}

TEST_F(LinkTest, ReadWholeObjectMovesBlocksAndStopsAtTheFirstFailure) {
  // Forty bytes in blocks of 16 need reads of 16, 16 and 8, at offsets 0, 0x10 and 0x20.
  link.BlockSize = 16;
  const auto data = pattern(40);
  channel->expect("GL 000021\r", "GL 000021\r\n          40\r\n" + kReady);
  for (int off : {0, 16}) {
    std::string echo = "RO 000021 " + Hex(off, 8) + " 16\r";
    channel->expect(echo, textReply(echo, std::vector<uint8_t>(data.begin() + off, data.begin() + off + 16)));
  }
  channel->expect("RO 000021 00000020 8\r", "");  // the last block fails
  std::vector<uint8_t> out;
  int32_t length = 0;
  // The return value and the size of out tell what was really read, 32, while length keeps the 40
  // that the target announced. A caller finds a short read by comparing the two.
  EXPECT_EQ(link.ReadWholeObject(0x21, CpuRoute(), out, &length), 32);
  EXPECT_EQ(length, 40);
  EXPECT_EQ(out, std::vector<uint8_t>(data.begin(), data.begin() + 32));
}

TEST_F(LinkTest, AGarbledLengthCostsNoMemoryBeyondTheDataThatCame) {
  // The field is well formed and holds the largest 32-bit length, so it cannot be rejected as
  // text. What keeps memory low is that the buffer must grow with the blocks received; reserving
  // the announced length would ask for 2 GB.
  channel->expect("GL 000021\r", "GL 000021\r\n  2147483647\r\n" + kReady);
  channel->expect("RO 000021 00000000 256\r", "");
  std::vector<uint8_t> out;
  EXPECT_EQ(link.ReadWholeObject(0x21, CpuRoute(), out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_LE(out.capacity(), 1u << 20);
}

TEST_F(LinkTest, ReadObjectRangeRefusesRangesPastTheEnd) {
  channel->expect("GL 000021\r", "GL 000021\r\n          40\r\n" + kReady);
  // Starts with one element so that the refused call can be seen to empty it.
  std::vector<uint8_t> out = {1};
  // The range is checked against the length fetched just before: 30 + 11 = 41 lies past 40, while
  // 30 + 10 = 40 below ends exactly at the end and is allowed.
  EXPECT_FALSE(link.ReadObjectRange(0x21, 30, 11, CpuRoute(), out));  // no RO is sent
  EXPECT_TRUE(out.empty());

  const std::string echo = "RO 000021 0000001E 10\r";
  const auto data = pattern(10);
  channel->expect("GL 000021\r", "GL 000021\r\n          40\r\n" + kReady);
  channel->expect(echo, textReply(echo, data));
  ASSERT_TRUE(link.ReadObjectRange(0x21, 30, 10, CpuRoute(), out));
  EXPECT_EQ(out, data);
}

// The target prints each counter with its highest digit first, and the result holds the lowest
// byte first. So 0123456789ABCDEF fills bytes 0 to 7 from EF up to 01, and the second counter
// fills bytes 8 to 15 in the same way.
TEST_F(LinkTest, PerfCountersAreLittleEndian) {
  channel->expect("@02" "0004GP \r", "GP \r\n0123456789ABCDEF FEDCBA9876543210\r\n" + kReady);
  uint8_t c[16];
  ASSERT_TRUE(link.GetPerfCounters(c, CpuRoute::Routed(0x02)));
  EXPECT_EQ(c[0], 0xEF);
  EXPECT_EQ(c[7], 0x01);
  EXPECT_EQ(c[8], 0x10);
  EXPECT_EQ(c[15], 0xFE);
}

// These calls take no route: the top byte of the selector is the route and the rest goes into the
// command. 0x05000123 becomes "@05" and selector 000123, and a top byte of 0 means the attached
// CPU, with no header.
TEST_F(LinkTest, ProcessCommandsRouteByTheFullSelector) {
  channel->expect("@05000ASP 000123\r", "SP 000123\r\nOK\r\n" + kReady);
  EXPECT_TRUE(link.StopProcess(0x05000123));
  channel->expect("RP 000124\r", "RP 000124\r\nOK");  // short
  EXPECT_FALSE(link.RunProcess(0x00000124));
}

TEST_F(LinkTest, BlockSizesTheBuffersCannotCarryAreNeverSent) {
  for (bool binary : {false, true}) {
    link.BinaryMode = binary;
    const int32_t max = Link::MaxBlockSize(binary);
    EXPECT_GT(max, binary ? 32000 : 10000);
    // A setting above the limit is not an error; the link works with the limit instead.
    link.BlockSize = 32768;
    EXPECT_EQ(link.EffectiveBlockSize(), max);
    // Counts whose reply or data line would not fit are refused before
    // anything is written (the scripted channel fails on any write).
    std::vector<uint8_t> dest(65535);
    EXPECT_FALSE(link.ReadObject(0xFFFFFFFF, 0xFFFFFFFF, static_cast<uint16_t>(max + 16), CpuRoute::Routed(0x01), dest.data()));
    // In text mode a byte takes three characters, so 10921 bytes with the 7 characters of the
    // header come to 3 * 10921 + 7 = 32770. In binary mode 32761 + 7 = 32768.
    const uint16_t tooLong = binary ? 32761 : 10921;
    EXPECT_FALSE(link.WriteObject(0xFFFFFFFF, 0xFFFFFFFF, tooLong, CpuRoute::Routed(0x01), dest.data()));
    EXPECT_FALSE(link.ReadObject(3, 0, 0, CpuRoute(), dest.data()));
  }
  // The longest possible command at the limit still fits its reply.
  link.BinaryMode = false;
  const int32_t max = Link::MaxBlockSize(false);
  // Eight-digit selector and offset and a five-digit count make the longest echo, 27 characters,
  // and the reply has to hold it together with the dump. If MaxBlockSize allowed for a shorter
  // echo, this read would be refused.
  const std::string echo = "RO FFFFFFFF FFFFFFFF " + std::to_string(max) + "\r";
  channel->expect("@01" + Hex(echo.size(), 4) + echo, textReply(echo, pattern(static_cast<size_t>(max))));
  std::vector<uint8_t> dest(static_cast<size_t>(max));
  EXPECT_TRUE(link.ReadObject(0xFFFFFFFF, 0xFFFFFFFF, static_cast<uint16_t>(max), CpuRoute::Routed(0x01), dest.data()));
  EXPECT_EQ(dest, pattern(static_cast<size_t>(max)));
}

TEST_F(LinkTest, NonPositiveBlockSizeMovesNothing) {
  for (int32_t size : {0, -5}) {
    link.BlockSize = size;
    // The length is still asked for; it is the block reads that must not start, since a step of 0
    // or less would never reach the end.
    channel->expect("GL 000021\r", "GL 000021\r\n          40\r\n" + kReady);
    std::vector<uint8_t> out;
    EXPECT_EQ(link.ReadWholeObject(0x21, CpuRoute(), out), 0);
  }
}

// Everything a session can observe of a link with no device yet, then one
// short session on a new device: a block read whose reply carries the event
// marker and a length read that comes up short.
std::string observeFreshSession(Link& link) {
  std::ostringstream seen;
  auto allZero = [](const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
  };
  // Printed before a device is attached, so that it shows the state reset() left and not the
  // effects of the session. A new setting of Link belongs in this line, or a reset that forgets it
  // goes unnoticed.
  seen << "open=" << link.isOpen() << " binary=" << link.BinaryMode << " block=" << link.BlockSize
       << " status=" << int(link.WriteStatus) << " local=" << int(link.LocalCpu)
       << " cpus=" << std::count(link.CpuList.begin(), link.CpuList.end(), 0) << " retries=" << link.ReadRetries
       << " idle=" << link.LinkIdle() << " depth=" << link.busyDepth() << " refused=" << link.lastWriteRefused()
       << " events=" << link.eventHookCalls() << " tx=" << link.TxBuffer.size() << '/' << allZero(link.TxBuffer)
       << " rx=" << link.RxBuffer.size() << '/' << allZero(link.RxBuffer) << '\n';
  auto ch = std::make_unique<ScriptedChannel>();
  ScriptedChannel* channel = ch.get();
  link.DeviceHandle = std::move(ch);
  seen << "steady=" << (&link.clock() == &SteadyClock()) << '\n';
  // The trace puts the exact bytes and expected lengths into the result, so a leftover mode, block
  // size or mask that alters the traffic changes the text even where no getter shows it.
  link.setTrace([&seen](const TraceEvent& e) {
    seen << (e.kind == TraceEvent::Sent ? "> " : "< ")
         << ScriptedChannel::escape(std::string(e.bytes.begin(), e.bytes.end())) << " /" << e.expected << '\n';
  });
  const std::string ro = "RO 000003 00000000 4\r";
  channel->expect(ro, textReply(ro, {1, 2, 3, 4}, kEvent));
  channel->expect("GL 000020\r", "GL 000020\r\n         12");
  uint8_t dest[4] = {};
  // The chain relies on its operands being evaluated from left to right, which C++17 guarantees
  // for <<: the block read must come before the length read, and the event count and done() after
  // both.
  seen << "read=" << link.ReadBlocks(3, 0, 4, CpuRoute(), dest) << " byte=" << int(dest[3])
       << " length=" << link.GetObjectLength(CpuRoute(), 0x20) << " events=" << link.eventHookCalls()
       << " idle=" << link.LinkIdle() << " done=" << channel->done() << '\n';
  // The trace holds a reference to the local stream, so it must be gone before this function
  // returns.
  link.setTrace(nullptr);
  link.closeDevice();
  return seen.str();
}

TEST(LinkResetTest, AResetLinkBehavesAsANewOne) {
  int staleCalls = 0;
  VirtualClock virtualClock;
  struct Case {
    const char* what;
    std::function<void(Link&)> use;
  };
  const Case cases[] = {
      {"settings",
       [](Link& l) {
         l.BinaryMode = true;
         l.BlockSize = 16;
         l.WriteStatus = 7;
         l.LocalCpu = 2;
         l.CpuList[0] = 1;
         l.CpuList[1] = 2;
         l.ReadRetries = 2;
       }},
      {"hooks and clock",
       [&](Link& l) {
         l.setEventHook([&] { ++staleCalls; });
         l.setTrace([&](const TraceEvent&) { ++staleCalls; });
         l.setProgress([&](uint64_t, uint64_t) { return ++staleCalls, false; });
         l.setClock(&virtualClock);
       }},
      {"pending masks",
       [](Link& l) {
         // No exchange takes place between setting these and the reset, so nothing else can use
         // them up.
         l.maskNextSend(0, 4);
         l.maskNextReceive(0, 4);
       }},
      {"an open device",
       [](Link& l) {
         l.DeviceHandle = std::make_unique<ScriptedChannel>();
         l.DeviceHandle->open();
       }},
      {"a finished session",
       [](Link& l) {
         auto ch = std::make_unique<ScriptedChannel>();
         const std::string wo = "WO 000020 00000000 1\r";
         // The write is refused and its acknowledgement carries the event marker, which leaves
         // both a refusal flag and an event count behind. WriteObject still returns true, because
         // the target did answer.
         ch->expect(wo, wo + "\r\n" + kReady).expect(" 5A", "ER" + kEvent);
         ch->expect("GP \r", "GP \r\n" + std::string(16, '7') + " " + std::string(16, '8') + "\r\n" + kReady);
         l.DeviceHandle = std::move(ch);
         // Ends with the lambda, so the lease is over before reset() runs.
         BusyLease lease(l);
         const uint8_t byte = 0x5A;
         uint8_t counters[16];
         EXPECT_TRUE(l.WriteObject(0x20, 0, 1, CpuRoute(), &byte));
         EXPECT_TRUE(l.GetPerfCounters(counters, CpuRoute()));
         // Makes sure there is something to clear; without it the comparison could pass on a link
         // that was never used.
         ASSERT_TRUE(l.lastWriteRefused());
         ASSERT_EQ(l.eventHookCalls(), 1u);
       }},
  };
  Link fresh;
  const std::string expected = observeFreshSession(fresh);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    c.use(link);
    const uint8_t* tx = link.TxBuffer.data();
    const uint8_t* rx = link.RxBuffer.data();
    link.reset();
    EXPECT_EQ(link.TxBuffer.data(), tx) << "the buffers are kept, not made anew";
    EXPECT_EQ(link.RxBuffer.data(), rx);
    EXPECT_EQ(observeFreshSession(link), expected);
    // The session just observed sends, receives and gets an event marker, so an event or trace
    // hook that survived the reset would have raised the count.
    EXPECT_EQ(staleCalls, 0) << "a hook set before the reset ran after it";
  }
}

}  // namespace
}  // namespace tv
