#include "link/telnet_codec.h"

#include <cstring>

namespace tv::telnet {

namespace {

// The end of the run of bytes other than IAC that starts at `from`.
const uint8_t* runEnd(const uint8_t* from, const uint8_t* end) {
  const void* iac = std::memchr(from, IAC, static_cast<size_t>(end - from));
  return iac ? static_cast<const uint8_t*>(iac) : end;
}

}  // namespace

void EscapeData(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
  out.reserve(out.size() + n + n / 64 + 4);
  const uint8_t* end = src + n;
  for (const uint8_t* p = src; p < end;) {
    const uint8_t* run = runEnd(p, end);
    out.insert(out.end(), p, run);
    if (run == end) break;
    out.insert(out.end(), {IAC, IAC});
    p = run + 1;
  }
}

std::vector<uint8_t> Subnegotiation(uint8_t option, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {IAC, SB, option};
  EscapeData(body.data(), body.size(), out);
  out.push_back(IAC);
  out.push_back(SE);
  return out;
}

std::vector<uint8_t> ComPortCommand(uint8_t command, uint32_t value, int width) {
  std::vector<uint8_t> body = {command};
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(value >> shift));
  return Subnegotiation(kComPortOption, body);
}

TelnetCodec::TelnetCodec() {
  for (uint8_t option : {kBinary, kComPortOption, kSuppressGoAhead}) localWanted_[option] = true;
  for (uint8_t option : {kBinary, kSuppressGoAhead}) remoteWanted_[option] = true;
}

void TelnetCodec::request(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  OptionState& state = (verb == WILL ? local_ : remote_)[option];
  if (state != OptionState::Off) return;
  state = OptionState::Wanted;
  out.insert(out.end(), {IAC, verb, option});
}

std::vector<uint8_t> TelnetCodec::start() {
  std::vector<uint8_t> out;
  for (uint8_t option : {kBinary, kComPortOption, kSuppressGoAhead}) request(WILL, option, out);
  for (uint8_t option : {kBinary, kSuppressGoAhead}) request(DO, option, out);
  return out;
}

// The answers follow RFC 1143: an option is answered only when its state
// changes, so two ends that disagree cannot loop; an answer to a request of
// ours is not answered again.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
  const bool ours = verb == DO || verb == DONT;       // about this end's side
  const bool enable = verb == DO || verb == WILL;
  OptionState& state = (ours ? local_ : remote_)[option];
  const bool wanted = (ours ? localWanted_ : remoteWanted_)[option];
  const uint8_t yes = ours ? WILL : DO;
  const uint8_t no = ours ? WONT : DONT;
  auto reply = [&](uint8_t answer) { replies.insert(replies.end(), {IAC, answer, option}); };

  if (enable) {
    if (!wanted) {
      reply(no);
      return;
    }
    if (state == OptionState::On) return;
    if (state != OptionState::Wanted) reply(yes);
    state = OptionState::On;
    return;
  }
  if (state == OptionState::On) {
    state = OptionState::Off;
    reply(no);
  } else if (state == OptionState::Wanted) {
    state = OptionState::Refused;
  }
}

void TelnetCodec::feed(const uint8_t* src, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& replies) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = src[i];
    switch (parse_) {
      case Parse::Data:
        if (b == IAC) {
          parse_ = Parse::Iac;
        } else {
          // The whole run up to the next IAC at once.
          const uint8_t* run = runEnd(src + i, src + n);
          data.insert(data.end(), src + i, run);
          i = static_cast<size_t>(run - src) - 1;
        }
        break;
      case Parse::Iac:
        parse_ = Parse::Data;
        if (b == IAC) {
          data.push_back(IAC);
        } else if (b >= WILL) {
          verb_ = b;
          parse_ = Parse::Verb;
        } else if (b == SB) {
          parse_ = Parse::SbOption;
        }
        // Any other command (NOP, go-ahead, a stray SE, ...) carries no data.
        break;
      case Parse::Verb:
        negotiate(verb_, b, replies);
        parse_ = Parse::Data;
        break;
      case Parse::SbOption:
        sb_ = SubnegotiationFrame{b, {}};
        parse_ = Parse::SbBody;
        break;
      case Parse::SbBody:
        if (b == IAC) {
          parse_ = Parse::SbIac;
        } else {
          keep(b);
        }
        break;
      case Parse::SbIac:
        if (b == IAC) {
          keep(IAC);
          parse_ = Parse::SbBody;
        } else if (b == SE) {
          if (frames_.size() < kMaxPendingSubnegotiations) frames_.push_back(std::move(sb_));
          sb_ = {};
          parse_ = Parse::Data;
        } else {
          // A server that leaves a subnegotiation without IAC SE: drop it and
          // take the IAC as the start of the command it begins, so that the
          // data after it is not swallowed.
          sb_ = {};
          parse_ = Parse::Data;
          if (b >= WILL) {
            verb_ = b;
            parse_ = Parse::Verb;
          } else if (b == SB) {
            parse_ = Parse::SbOption;
          }
        }
        break;
    }
  }
}

void TelnetCodec::keep(uint8_t b) {
  if (sb_.body.size() < kMaxSubnegotiation) {
    sb_.body.push_back(b);
  } else {
    sb_.truncated = true;
  }
}

std::vector<SubnegotiationFrame> TelnetCodec::takeSubnegotiations() {
  std::vector<SubnegotiationFrame> out;
  out.swap(frames_);
  return out;
}

}  // namespace tv::telnet
