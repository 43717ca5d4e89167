// The telnet layer of an "rfc2217:" device: the byte stream of the serial
// line travels inside a telnet connection, with the line itself (speed, word
// length, parity, stop bits, flow control) set through the serial port
// control option (RFC 2217 over RFC 854).
//
// TelnetCodec knows nothing of sockets: it turns bytes received from the
// server into line data, option replies and subnegotiations, and turns line
// data into the escaped form the server expects. Every byte 0xFF of the line
// travels doubled (IAC IAC) both ways; anything else that follows an IAC is
// telnet's own and never reaches the line data, however the network splits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::telnet {

// Commands (RFC 854).
inline constexpr uint8_t SE = 240;
inline constexpr uint8_t NOP = 241;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t IAC = 255;

// Options.
inline constexpr uint8_t kBinary = 0;            // RFC 856
inline constexpr uint8_t kSuppressGoAhead = 3;   // RFC 858
inline constexpr uint8_t kComPortOption = 44;    // RFC 2217

// Serial port control commands, client to server; the server answers a
// command with the same code plus kServerOffset.
namespace comport {
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kNotifyLineState = 6;
inline constexpr uint8_t kNotifyModemState = 7;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;
inline constexpr uint8_t kParityMark = 4;
inline constexpr uint8_t kParitySpace = 5;
inline constexpr uint8_t kStopBitsOne = 1;
inline constexpr uint8_t kStopBitsTwo = 2;
inline constexpr uint8_t kControlNoFlowControl = 1;
}  // namespace comport

// Appends `n` bytes of line data to `out` with every 0xFF doubled.
void EscapeData(const uint8_t* src, size_t n, std::vector<uint8_t>& out);

// IAC SB option body... IAC SE, with every 0xFF of the body doubled.
std::vector<uint8_t> Subnegotiation(uint8_t option, const std::vector<uint8_t>& body);

// A serial port control command with a value of `width` bytes, most
// significant first (4 for the baud rate, 1 for the others).
std::vector<uint8_t> ComPortCommand(uint8_t command, uint32_t value, int width);

struct SubnegotiationFrame {
  uint8_t option = 0;
  std::vector<uint8_t> body;  // unescaped, without the option byte
  // The body was longer than kMaxSubnegotiation and is cut: no answer a
  // server owes is that long, so a consumer takes it for noise.
  bool truncated = false;
  bool operator==(const SubnegotiationFrame&) const = default;
};

// Where an option stands on one side of the connection (RFC 1143): the side
// that asked and has no answer yet is in Wanted.
enum class OptionState : uint8_t { Off, Wanted, On, Refused };

class TelnetCodec {
 public:
  // The options this end offers to enable on its own side (WILL) and asks
  // the server to enable on its side (DO): binary transmission both ways,
  // serial port control on ours, suppressed go-ahead both ways.
  TelnetCodec();

  // The requests that open the negotiation; each is sent once.
  std::vector<uint8_t> start();

  // Takes bytes received from the server: line data is appended to `data`,
  // the answers this end owes (option replies) to `replies`, finished
  // subnegotiations to subnegotiations(). A sequence split anywhere is
  // carried over to the next call.
  void feed(const uint8_t* src, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& replies);

  // Subnegotiations received so far, oldest first; taking them empties the
  // list. It holds kMaxPendingSubnegotiations at most: frames that come while
  // it is full are dropped, so that a consumer that takes them seldom (or a
  // server that sends nothing else) cannot grow it.
  std::vector<SubnegotiationFrame> takeSubnegotiations();

  OptionState local(uint8_t option) const { return local_[option]; }   // this end (WILL/WONT)
  OptionState remote(uint8_t option) const { return remote_[option]; } // the server (DO/DONT)

  // A subnegotiation body longer than this is cut there (the rest of it is
  // skipped up to its IAC SE and the frame marked truncated), so that a
  // broken server cannot grow it.
  static constexpr size_t kMaxSubnegotiation = 64;
  static constexpr size_t kMaxPendingSubnegotiations = 1024;

 private:
  enum class Parse : uint8_t { Data, Iac, Verb, SbOption, SbBody, SbIac };

  void request(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
  void negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies);
  // One byte of the subnegotiation body being received, up to its limit.
  void keep(uint8_t b);

  bool localWanted_[256] = {};
  bool remoteWanted_[256] = {};
  OptionState local_[256] = {};
  OptionState remote_[256] = {};
  Parse parse_ = Parse::Data;
  uint8_t verb_ = 0;
  SubnegotiationFrame sb_;
  std::vector<SubnegotiationFrame> frames_;
};

}  // namespace tv::telnet
