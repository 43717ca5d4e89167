// The telnet layer of "rfc2217:" devices, byte for byte: escaping, the
// removal of telnet sequences from the received stream however it is split,
// subnegotiation frames and the option answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/telnet_codec.h"

namespace tv::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Comparing the bytes as text makes a failed check readable: {0x0E, 0x10} prints as "0E 10".
std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t v : b) {
    if (!out.empty()) out += ' ';
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

TEST(TelnetEscapeTest, EveryFFIsDoubledAndNothingElseChanges) {
  struct Case {
    std::string line;
    std::string wire;
  };
  // The last case takes an explicit length so that its NUL is kept. It also holds FE, FA and F0,
  // which mean something in telnet only after an FF and so pass through unchanged.
  const Case cases[] = {
      {"", ""},
      {"RO 000026 00000000 32735\r", "RO 000026 00000000 32735\r"},
      {"\xFF", "\xFF\xFF"},
      {"\xFF\xFF", "\xFF\xFF\xFF\xFF"},
      {"a\xFF" "b\xFF", "a\xFF\xFF" "b\xFF\xFF"},
      {std::string("\r\0\n\xFE\xFA\xF0", 6), std::string("\r\0\n\xFE\xFA\xF0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(bytes(c.line)));
    Bytes out = {0x11};  // appended to, not replaced
    const Bytes line = bytes(c.line);
    EscapeData(line.data(), line.size(), out);
    Bytes want = {0x11};
    const Bytes wire = bytes(c.wire);
    want.insert(want.end(), wire.begin(), wire.end());
    EXPECT_EQ(hex(out), hex(want));
  }
}

TEST(TelnetEscapeTest, SerialPortCommandsAreFramedWithTheirValueMostSignificantFirst) {
  struct Case {
    uint8_t command;
    uint32_t value;
    int width;
    Bytes wire;
  };
  // A frame is FF FA, the option 44, the command, the value in `width` bytes, then FF F0. 921600
  // is 0x000E1000, which gives 00 0E 10 00; the commands of width 1 carry a single value byte.
  const Case cases[] = {
      {comport::kSetBaudRate, 921600, 4, {0xFF, 0xFA, 44, 1, 0x00, 0x0E, 0x10, 0x00, 0xFF, 0xF0}},
      {comport::kSetBaudRate, 0, 4, {0xFF, 0xFA, 44, 1, 0, 0, 0, 0, 0xFF, 0xF0}},
      // A value byte 0xFF travels doubled inside the frame.
      {comport::kSetBaudRate, 0x0001FFFF, 4, {0xFF, 0xFA, 44, 1, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
      {comport::kSetDataSize, 8, 1, {0xFF, 0xFA, 44, 2, 8, 0xFF, 0xF0}},
      {comport::kSetParity, comport::kParityNone, 1, {0xFF, 0xFA, 44, 3, 1, 0xFF, 0xF0}},
      {comport::kSetStopSize, comport::kStopBitsOne, 1, {0xFF, 0xFA, 44, 4, 1, 0xFF, 0xF0}},
      {comport::kSetControl, comport::kControlNoFlowControl, 1, {0xFF, 0xFA, 44, 5, 1, 0xFF, 0xF0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.value));
    EXPECT_EQ(hex(ComPortCommand(c.command, c.value, c.width)), hex(c.wire));
  }
}

TEST(TelnetCodecTest, StartAsksForBinaryBothWaysSerialPortControlAndNoGoAhead) {
  TelnetCodec codec;
  EXPECT_EQ(hex(codec.start()), hex({0xFF, WILL, kBinary, 0xFF, WILL, kComPortOption, 0xFF, WILL, kSuppressGoAhead,
                                     0xFF, DO, kBinary, 0xFF, DO, kSuppressGoAhead}));
  // Asking does not switch an option on: it stays Wanted until the other side answers.
  EXPECT_EQ(codec.local(kBinary), OptionState::Wanted);
  EXPECT_EQ(codec.remote(kBinary), OptionState::Wanted);
  EXPECT_EQ(codec.local(kComPortOption), OptionState::Wanted);
  EXPECT_TRUE(codec.start().empty()) << "the requests went twice";
}

// One received stream, fed whole, split in two at every place, and byte by
// byte: the line data, the answers and the frames are the same each way.
struct StreamCase {
  const char* name;
  Bytes received;
  // What is left for the line once the telnet sequences are gone and each doubled FF has become
  // one byte.
  Bytes data;
  // The option answers that have to go back to the server, in the order in which they arose.
  Bytes replies;
  // The option byte and the unescaped body of each completed frame: FF SB 44 102 8 FF SE gives
  // {44, {102, 8}}.
  std::vector<SubnegotiationFrame> frames;
};

// These streams meet a codec that has not called start(), so a first DO for a wanted option is
// itself an offer and is answered with WILL. Its repeat changes no state and gets no answer, which
// keeps the two ends from answering each other forever. A refused option is different: it is
// declined again each time it is offered.
const StreamCase kStreams[] = {
    {"plain data", {'R', 'O', '\r', 0x00, 0x9B}, {'R', 'O', '\r', 0x00, 0x9B}, {}, {}},
    {"doubled FF is one data byte", {0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0xFF, 0x02, 0xFF, 0xFF}, {}, {}},
    {"commands without data vanish", {'a', 0xFF, NOP, 'b', 0xFF, 249, 0xFF, SE, 'c'}, {'a', 'b', 'c'}, {}, {}},
    {"baud rate answer amid data",
     {'x', 0xFF, SB, 44, 101, 0x00, 0x0E, 0x10, 0x00, 0xFF, SE, 'y'},
     {'x', 'y'},
     {},
     {{44, {101, 0x00, 0x0E, 0x10, 0x00}}}},
    {"doubled FF inside a frame",
     {0xFF, SB, 44, 101, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, SE},
     {},
     {},
     {{44, {101, 0x00, 0x01, 0xFF, 0xFF}}}},
    {"two frames back to back",
     {0xFF, SB, 44, 102, 8, 0xFF, SE, 0xFF, SB, 44, 103, 1, 0xFF, SE},
     {},
     {},
     {{44, {102, 8}}, {44, {103, 1}}}},
    {"a frame left without its end is dropped, the data after it kept",
     {0xFF, SB, 44, 106, 0x10, 0xFF, NOP, 'o', 'k'},
     {'o', 'k'},
     {},
     {}},
    {"a frame left for an option request, which is answered",
     {0xFF, SB, 44, 106, 0xFF, DO, 24, 'o', 'k'},
     {'o', 'k'},
     {0xFF, WONT, 24},
     {}},
    {"a frame left for another frame, which is kept",
     {0xFF, SB, 44, 106, 0xFF, SB, 44, 107, 0x30, 0xFF, SE, 'k'},
     {'k'},
     {},
     {{44, {107, 0x30}}}},
    {"unknown options are refused both ways",
     {0xFF, DO, 24, 'a', 0xFF, WILL, 1},
     {'a'},
     {0xFF, WONT, 24, 0xFF, DONT, 1},
     {}},
    {"offers of wanted options are taken once",
     {0xFF, DO, kBinary, 0xFF, WILL, kSuppressGoAhead, 0xFF, DO, kBinary, 0xFF, WILL, kSuppressGoAhead},
     {},
     {0xFF, WILL, kBinary, 0xFF, DO, kSuppressGoAhead},
     {}},
    {"the server's own echo is declined", {0xFF, WILL, 1, 0xFF, WILL, 1}, {}, {0xFF, DONT, 1, 0xFF, DONT, 1}, {}},
};

struct Result {
  Bytes data, replies;
  std::vector<SubnegotiationFrame> frames;
};

// The cuts are ascending positions in the stream, and the last piece runs from the last cut to the
// end. A stream of 5 bytes with the cut {2} is fed as bytes 0 to 1 and then 2 to 4; no cuts at all
// feed it whole.
Result feedInPieces(const Bytes& stream, const std::vector<size_t>& cuts) {
  TelnetCodec codec;
  Result r;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : stream.size();
    // One codec sees all the pieces, so it has to remember a half-received sequence between calls.
    // The outputs are passed in again each time and must be appended to, not replaced.
    codec.feed(stream.data() + from, to - from, r.data, r.replies);
    // Frames are collected after every piece, so taking them must not disturb a frame that is
    // still being received.
    for (auto& f : codec.takeSubnegotiations()) r.frames.push_back(std::move(f));
    from = to;
  }
  return r;
}

TEST(TelnetCodecTest, ReceivedStreamsGiveTheSameResultHoweverTheyAreSplit) {
  for (const StreamCase& c : kStreams) {
    // The empty list of cuts stands for the whole stream. A stream of 5 bytes is run six times:
    // whole, with one cut at each of 1 to 4, and byte by byte.
    std::vector<std::vector<size_t>> splits = {{}};
    for (size_t cut = 1; cut < c.received.size(); ++cut) splits.push_back({cut});
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.received.size(); ++cut) everyByte.push_back(cut);
    splits.push_back(everyByte);
    for (const auto& cuts : splits) {
      SCOPED_TRACE(std::string(c.name) + ", cut after " + (cuts.empty() ? "nothing" : std::to_string(cuts[0])) +
                   (cuts.size() > 1 ? " and every byte" : ""));
      const Result r = feedInPieces(c.received, cuts);
      EXPECT_EQ(hex(r.data), hex(c.data));
      EXPECT_EQ(hex(r.replies), hex(c.replies));
      EXPECT_EQ(r.frames, c.frames);
    }
  }
}

TEST(TelnetCodecTest, AnOverlongFrameIsCutAndTheDataAfterItSurvives) {
  TelnetCodec codec;
  Bytes stream = {0xFF, SB, 44, 106};
  // With the command byte 106 the body comes to 1001 bytes, which has to stay above
  // kMaxSubnegotiation for this test to cut anything.
  stream.insert(stream.end(), 1000, 0x42);
  stream.insert(stream.end(), {0xFF, SE, 'z'});
  Bytes data, replies;
  codec.feed(stream.data(), stream.size(), data, replies);
  // The bytes beyond the limit are swallowed up to FF SE and do not spill into the line data; only
  // the 'z', 0x7A, comes through.
  EXPECT_EQ(hex(data), "7A");
  const auto frames = codec.takeSubnegotiations();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].body.size(), TelnetCodec::kMaxSubnegotiation);
  EXPECT_TRUE(codec.takeSubnegotiations().empty()) << "taking the frames did not empty the list";
}

// The answers to this end's own requests: agreed, refused, and withdrawn
// after being agreed (which is answered, since the state changes).
TEST(TelnetCodecTest, AnswersToOurRequestsSettleTheOptions) {
  // One verb from the server and the answer it should draw, where an empty reply means silence.
  struct Step {
    uint8_t verb, option;
    Bytes reply;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    OptionState localBinary, remoteBinary, localComPort;
  };
  // DO and DONT settle this end's side of an option, WILL and WONT the server's side. A DONT that
  // meets a Wanted option makes it Refused without an answer, while one that meets an option
  // already On makes it Off and is confirmed with WONT. An option that no step mentions stays
  // Wanted, as in the last case.
  const Case cases[] = {
      {"all agreed",
       {{DO, kBinary, {}}, {WILL, kBinary, {}}, {DO, kComPortOption, {}}},
       OptionState::On, OptionState::On, OptionState::On},
      {"serial port control refused",
       {{DO, kBinary, {}}, {WILL, kBinary, {}}, {DONT, kComPortOption, {}}},
       OptionState::On, OptionState::On, OptionState::Refused},
      {"binary refused by the server for its side",
       {{DO, kBinary, {}}, {WONT, kBinary, {}}, {DO, kComPortOption, {}}},
       OptionState::On, OptionState::Refused, OptionState::On},
      {"agreed, then withdrawn",
       {{DO, kBinary, {}}, {WILL, kBinary, {}}, {DO, kComPortOption, {}}, {DONT, kComPortOption, {0xFF, WONT, 44}},
        {WONT, kBinary, {0xFF, DONT, kBinary}}},
       OptionState::On, OptionState::Off, OptionState::Off},
      {"refused, then offered after all",
       {{DONT, kBinary, {}}, {DO, kBinary, {0xFF, WILL, kBinary}}},
       OptionState::On, OptionState::Wanted, OptionState::Wanted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec;
    // The requests have to go out first: they make the options Wanted, so that the server's DO
    // counts as an answer and not as an offer that needs a reply.
    codec.start();
    for (const Step& s : c.steps) {
      const Bytes in = {0xFF, s.verb, s.option};
      // Fresh buffers for each step tie a reply to the one request that caused it.
      Bytes data, replies;
      codec.feed(in.data(), in.size(), data, replies);
      EXPECT_EQ(hex(replies), hex(s.reply)) << "after " << hex(in);
      EXPECT_TRUE(data.empty());
    }
    EXPECT_EQ(codec.local(kBinary), c.localBinary);
    EXPECT_EQ(codec.remote(kBinary), c.remoteBinary);
    EXPECT_EQ(codec.local(kComPortOption), c.localComPort);
  }
}

}  // namespace
}  // namespace tv::telnet
