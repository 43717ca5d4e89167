// The debug adapter: requests of the debug adapter protocol mapped onto the
// debugger core (sessions, breakpoint slots, host-computed steps, the
// breakpoint-event fetch), over one device connection.
//
// One adapter serves one client. The client's launch or attach opens one
// debug session; the protocol shows it as one thread, whose id is the
// session's position in the session table plus one. Memory references name
// an object: "0x" + the full selector (CPU in the top byte) as 8 hexadecimal
// digits + the offset in the object as 8 digits.
//
// The adapter never waits on its own: handle() answers at once, and poll(),
// called between messages, fetches the breakpoint events, sends the stopped
// events and moves the message log into output events. Every wait inside an
// exchange runs on the link's clock.
//
// A connection lost in the middle of a request or between them ends the
// session there: the request under way is answered false with the loss,
// the output says it (and which code could not be put back), a terminated
// event follows, and nothing more is sent to the device or claimed about
// the target; later requests about it are answered false with the loss.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "debugger/debug_control.h"
#include "debugger/instruction_decoder.h"
#include "settings/settings.h"
#include "workspace/workspace.h"

namespace tv::dap {

using Json = nlohmann::json;

// "0x" + full selector (8 digits) + offset (8 digits).
std::string MemoryReference(uint32_t fullSelector, uint32_t offset);
struct ObjectAddress {
  uint32_t fullSelector = 0;
  uint32_t offset = 0;
};
// nullopt for anything but up to 16 hexadecimal digits after an optional "0x".
std::optional<ObjectAddress> ParseMemoryReference(const std::string& text);

std::string Base64Encode(const uint8_t* data, size_t n);
// nullopt for text that is not base64 (padding optional).
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);

class Adapter {
 public:
  using Send = std::function<void(const Json&)>;
  explicit Adapter(Send send);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // One message of the client (requests only; anything else is ignored).
  void handle(const Json& message);
  // Between messages: events from the target, stopped events, output.
  void poll();
  // The client went away without a disconnect: the session is closed and
  // every saved code word put back.
  void clientGone();
  // A disconnect was answered: the connection may end.
  bool finished() const { return finished_; }

  Workspace& workspace() { return ws_; }
  Link& link() { return ws_.link; }
  Debugger* debugger() { return dbg_.get(); }
  // The session's index in the table, or -1.
  int session() const { return session_; }
  // The offsets of the client's instruction breakpoints.
  std::vector<uint32_t> userBreakpoints() const;

  // Step-out gives up after this many steps without reaching the return.
  static constexpr int kStepOutLimit = 4096;

 private:
  enum class Pending { None, Entry, Step, Continue, ContinueRearm, StepOut };

  void respond(const Json& request, bool success, Json body = Json::object(), const std::string& message = "");
  void event(const std::string& name, Json body = Json::object());
  void flushLog(const std::string& category = "console");
  // Runs the handler of a request whose seq, command and arguments are sound.
  void dispatch(const Json& r);

  // Request handlers; each answers its request.
  void initialize(const Json& r);
  void launchOrAttach(const Json& r, bool attach);
  void configurationDone(const Json& r);
  // "" when the new session's entry breakpoint stands in the code, else why
  // not (a refused write leaves the code as it was: its slot is freed).
  std::string entryBreakpointFault(DebugSession& s);
  void threads(const Json& r);
  void stackTrace(const Json& r);
  void scopes(const Json& r);
  void variables(const Json& r);
  // Why the registers cannot be shown as they are ("" when the last read of
  // the context came whole).
  std::string contextFault() const;
  void disassemble(const Json& r);
  void setInstructionBreakpoints(const Json& r);
  void setBreakpoints(const Json& r);
  void resume(const Json& r, Pending how);
  // The object and place a memory request names, its length read from the
  // target; nullopt (and why) when it cannot be reached.
  struct MemoryTarget {
    uint32_t fullSelector = 0;
    int64_t start = 0;
    CpuRoute prefix;
    uint32_t selector = 0;
    int64_t length = 0;
  };
  std::optional<MemoryTarget> findMemoryTarget(const Json& r, std::string& why);
  // The same, answering the request with the reason when it cannot be reached.
  std::optional<MemoryTarget> memoryTarget(const Json& r);
  void readMemory(const Json& r);
  void writeMemory(const Json& r);
  void evaluate(const Json& r);
  void disconnect(const Json& r, bool terminate);

  // Opens the device and applies the settings; "" or why it failed.
  std::string connect(const Json& args);
  // Requests that need the target (and the session on it).
  static bool needsTarget(const std::string& command);
  DebugSession* current();
  int threadId() const { return session_ + 1; }
  CpuRoute prefixOf(uint32_t fullSelector) const;
  // The process stands at a breakpoint slot and nothing moves it.
  bool held();
  // Takes one host-computed step from the held place; false when none was made.
  bool stepOnce();
  // Sends the stopped event, unless the connection was lost (then where the
  // process stands is not known).
  void stopped(const std::string& reason);
  // poll() with the connection standing.
  void pollSession();
  // Closes the session (stop, every saved code word back); false when some
  // code could not be put back (the log says which).
  Outcome closeSession();
  // The connection went away: the session ends there (its code cannot be
  // put back, and the output says so and where), the device is closed and
  // the client is told.
  void connectionLost();
  // The loss in the message log, once per connection: also that the session
  // ends there, and whether code its breakpoints replaced stays in the target.
  void sayLost(bool sessionEnds, bool codeStays);
  // Bytes of the session's code object as the process sees them: the code
  // that breakpoints replaced is put back over the copy.
  void overlaySavedCode(uint32_t fullSelector, uint32_t offset, std::vector<uint8_t>& bytes);

  Send send_;
  int seq_ = 1;
  Workspace ws_;
  Settings settings_;
  InstructionSetList isaFiles_;
  InstructionSetCache cache_;
  std::unique_ptr<Debugger> dbg_;
  size_t logShown_ = 0;

  int session_ = -1;
  bool configured_ = false;
  bool stopOnEntry_ = false;
  bool finished_ = false;
  // Why the connection was lost ("" while it stands, and after a new one).
  std::string lost_;
  Pending pending_ = Pending::None;
  std::optional<uint32_t> rearm_;  // a client breakpoint a step moved away, to put back
  uint32_t lastStepWord_ = 0;
  int stepOutDepth_ = 0;
  int stepOutLeft_ = 0;
  std::map<uint32_t, int> userBreakpoints_;  // offset -> breakpoint id
  // Offsets whose breakpoint the target did not take but whose slot stays
  // (its code could not be put back either): never reported as set.
  std::set<uint32_t> unwritten_;
  int nextBreakpointId_ = 1;
};

}  // namespace tv::dap
