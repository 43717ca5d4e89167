// Serving the adapter over a byte stream: standard input and output, or one
// loopback TCP connection after another.
#pragma once

#include <functional>
#include <string>

namespace tv::dap {

class Adapter;

// Reads framed requests from `in`, answers on `out`, and polls the adapter
// between messages (every `pollMs` while nothing comes). Returns when the
// client disconnects or the input ends (the session is then closed and its
// code put back). `setup` runs on the new adapter before the first message.
// False when the stream broke (bad framing or a failed write).
bool Serve(int in, int out, int pollMs = 20, const std::function<void(Adapter&)>& setup = {});

// Listens on 127.0.0.1:`port` (0: any free port), reports the port through
// `listening`, and serves one connection at a time with a fresh adapter
// each, until `connections` have been served (0: for ever). An error text
// when the port could not be opened, else "".
std::string ServeTcp(int port, const std::function<void(int port)>& listening, int connections = 0);

}  // namespace tv::dap
