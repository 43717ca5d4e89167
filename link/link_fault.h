// Why an exchange with the target did not give its answer: one vocabulary for
// the whole tool. The link names the fault of every exchange that fails; the
// operations carry it in their outcome and every front end maps it in its one
// place (an exit status, an exception, a response).
#pragma once

#include <cstdint>
#include <string>

namespace tv {

enum class LinkFault : uint8_t {
  None,            // answered as the protocol defines
  Refused,         // the target answered that it will not do it ("Error", "ER")
  NoReply,         // the reply did not come whole within the read time-out
  Garbled,         // bytes came that are not a well-formed answer to the command
  ConnectionLost,  // the peer closed the connection or the device went away
  ServerBusy,      // a serial server says another connection holds its device
};

// "refused", "no reply", "garbled reply", "connection lost", "server busy"
// ("" for None): the words the verdicts and JSON use.
const char* LinkFaultName(LinkFault fault);

// The fault of one failed exchange: the command word it failed on ("RO",
// "GL"; "" for the wake-up and raw reads) and what was wrong, in a phrase
// that quotes what came where that helps ("the data marker is 0x45, not '#'").
struct LinkFailure {
  LinkFault fault = LinkFault::None;
  std::string command;
  std::string detail;
  bool failed() const { return fault != LinkFault::None; }
  // "garbled reply to RO: the data marker is ..." ("" when not failed).
  std::string text() const;
};

}  // namespace tv
