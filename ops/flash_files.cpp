#include "ops/flash_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "link/link.h"
#include "link/text_parse.h"
#include "views/tree_nodes.h"

namespace tv {

namespace {

// A view into the receive buffer, not a copy: it holds good until the next read.
std::string_view rx(const Link& link, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(link.RxBuffer.data()), n);
}

// Sends a flash command whose answer the tool reads only in part: L − 1 bytes.
FlashCommandResult partialEcho(Link& link, CpuRoute prefix, const std::string& command,
                               const std::function<void()>& checkReceiver, const Pause& pauseBeforeRead) {
  FlashCommandResult r;
  if (checkReceiver) checkReceiver();
  // For "DF abc" and its carriage return, 7 bytes, 6 are awaited; what follows stays on the line
  // for later reads.
  const size_t expected = command.size() - 1;
  if (pauseBeforeRead) {
    // The read comes after the pause: send first, read later.
    std::string line = prefix.header(command.size()) + command;
    // This path sends raw bytes, so it adds the route header and checks the length itself, keeping
    // one byte of the buffer spare.
    if (line.size() + 1 > kLinkBufferSize) {
      r.outcome.fail(kStepInput, "The command line is too long");
      return r;
    }
    // A send that falls short still goes through the pause and the read; the verdict follows after
    // both.
    r.sent = link.WriteRaw(line.data(), line.size()) == line.size();
    pauseBeforeRead(kFlashPauseMs);
    r.replyBytes = link.ReadRaw(0, expected);
  } else {
    r.replyBytes = link.Exchange(command, prefix, expected);
    // Exchange reports just the reply's length, so the command counts as sent. A short or absent
    // answer is not a failure here; callers can see it in replyBytes.
    r.sent = true;
  }
  if (!r.sent) r.outcome.fail(command.substr(0, 2), "the command could not be sent");
  return r;
}

void markerTest(Link& link, FlashCommandResult& r) {
  // The test for at least one byte keeps the index from wrapping when nothing came.
  if (r.replyBytes >= 1 && link.RxBuffer[r.replyBytes - 1] == EventMarker) {
    r.marker = true;
    link.signalEvent();
  }
}

}  // namespace

std::string DeleteFileQuestion(const std::string& name) { return "Do You want to delete file: " + name; }

std::vector<std::string> SplitFileNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    names.emplace_back(text.substr(start, i - start));
    // A carriage return with its line feed is one break. "A", two such breaks and "B" give "A", an
    // empty name and "B"; a break at the very end adds no further name.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) names.emplace_back(text.substr(start));
  return names;
}

FlashFileList RefreshFiles(Link& link, CpuRoute prefix, const std::function<void()>& checkReceiver) {
  FlashFileList list;
  if (checkReceiver) checkReceiver();
  const size_t got = link.Exchange("GC \r", prefix, kFileListHeadLength);
  if (got < kFileListHeadLength) {
    list.outcome.fail("GC", "the reply to GC came short");
    return list;
  }
  const std::string_view head = rx(link, got);
  if (head[4] != '\n' || head.substr(21, 2) != "\r\n") {
    const std::string why = "\"" + QuoteBytes(head.substr(4)) + "\" is not a file list length";
    link.noteFailure(LinkFault::Garbled, "GC", why);
    list.outcome.fail("GC", why);
    return list;
  }
  list.headArrived = true;
  const std::string_view field = rx(link, got).substr(5, 16);
  const bool hex = std::all_of(field.begin(), field.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  const uint64_t n = static_cast<uint32_t>(HexToInt64(field));
  list.announced = n;
  if (!hex || n + 2 > kLinkBufferSize) {
    list.outcome.fail("GC", "the file list length \"" + std::string(field) + "\" is not a length the tool can take");
    return list;
  }
  if (n == 0) {
    if (link.ReadRaw(0, 1) != 1) {
      list.outcome.fail("GC", "the byte of the empty file list did not come");
    } else if (!IsStatusByte(link.RxBuffer[0])) {
      link.noteFailure(LinkFault::Garbled, "GC", "the status byte is " + Hex(link.RxBuffer[0], 2) + "h");
      list.outcome.fail("GC", "the empty file list does not end with a status byte");
    }
    return list;
  }
  const size_t body = link.ReadRaw(0, n + 1);
  if (body < n + 1) {
    list.outcome.fail("GC", "the file list came short: " + std::to_string(body) + " of " + std::to_string(n + 1) + " bytes");
    return list;
  }
  // Names of printable characters, each ended by CR LF, then the status byte.
  const std::string_view names = rx(link, n);
  const bool control = std::any_of(names.begin(), names.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n';
  });
  if (control || names.size() < 2 || names.substr(names.size() - 2) != "\r\n" || !IsStatusByte(link.RxBuffer[n])) {
    const std::string why = "the file list \"" + QuoteBytes(names) + "\" is not names ended by line ends and a status byte";
    link.noteFailure(LinkFault::Garbled, "GC", why);
    list.outcome.fail("GC", why);
    return list;
  }
  list.names = SplitFileNames(names);
  return list;
}

FlashSaveDefaults FlashSaveDefaultsFor(const TreeNode* node, std::string_view tableRowSelector) {
  FlashSaveDefaults d;
  // Relies on the order of the node kinds: NodeProcess and those after it supply name and
  // selector. A null node or an earlier kind takes the selector of the table row and leaves the
  // file name at its default.
  if (node && node->kind >= NodeProcess) {
    d.fileName = node->text;
    const size_t bracket = d.fileName.find('[');
    // Cuts the bracket and the character before it: "main [12]" has its bracket at 5 and becomes
    // "main". A bracket at the very start leaves an empty name.
    if (bracket != std::string::npos) d.fileName.resize(bracket >= 1 ? bracket - 1 : 0);
    d.selectorText = Hex(node->selector, 6);
  } else {
    d.selectorText = std::string(tableRowSelector);
  }
  return d;
}

std::optional<std::string> CheckCommandText(std::string_view text, const char* what) {
  // A carriage return ends a command, so one inside the text would let the rest go out as a
  // command of its own. Reading the characters as unsigned lets bytes from 80h up pass.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return std::string("The ") + what + " holds a control character";
  if (text.size() > 512) return std::string("The ") + what + " is longer than 512 characters";
  return std::nullopt;
}

FlashCommandResult SaveObjectToFlash(Link& link, CpuRoute prefix, const std::string& selectorText,
                                     const std::string& fileName, const std::function<void()>& checkReceiver,
                                     const Pause& pause) {
  FlashCommandResult r;
  if (auto bad = CheckCommandText(selectorText, "selector"); bad) {
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  if (auto bad = CheckCommandText(fileName, "file name"); bad) {
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  // An empty pause is replaced by one on the link's clock, so partialEcho takes its send, pause,
  // read path here. LoadFlashFile and DeleteFlashFile pass none and read at once.
  r = partialEcho(link, prefix, "WF " + selectorText + " " + fileName + "\r", checkReceiver,
                  pause ? pause : Pause([&link](int ms) { RunPause({}, ms, link.clock()); }));
  markerTest(link, r);
  return r;
}

FlashCommandResult LoadFlashFile(Link& link, CpuRoute prefix, const std::string& fileName,
                                 const std::function<void()>& checkReceiver, const Pause& pause) {
  FlashCommandResult r;
  if (auto bad = CheckCommandText(fileName, "file name"); bad) {
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  r = partialEcho(link, prefix, "RF " + fileName + "\r", checkReceiver, {});
  // Noted before the pause and checkReceiver, as either may lead to the buffer being changed; the
  // event itself is signalled after them.
  const bool marker = r.replyBytes >= 1 && link.RxBuffer[r.replyBytes - 1] == EventMarker;
  RunPause(pause, kFlashPauseMs, link.clock());
  if (checkReceiver) checkReceiver();
  if (marker) {
    r.marker = true;
    link.signalEvent();
  }
  return r;
}

FlashCommandResult DeleteFlashFile(Link& link, CpuRoute prefix, const std::string& fileName,
                                   const std::function<void()>& checkReceiver) {
  FlashCommandResult r;
  if (auto bad = CheckCommandText(fileName, "file name"); bad) {
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  r = partialEcho(link, prefix, "DF " + fileName + "\r", checkReceiver, {});
  // Clears the first byte of the echo, which would otherwise be the first thing the loop tests.
  link.RxBuffer[0] = 0;
  // Each pass tests the byte the previous one read and then reads another, up to kDeleteWaitReads
  // times. Other bytes, such as the rest of the echo, are collected in consumed. A read that
  // brings nothing clears the byte.
  for (int i = 0; i < kDeleteWaitReads; ++i) {
    const uint8_t b = link.RxBuffer[0];
    if (b == ReadyStatus || b == EventMarker) {
      r.status = b;
      break;
    }
    if (link.ReadRaw(0, 1) == 1) {
      const uint8_t got = link.RxBuffer[0];
      if (got != ReadyStatus && got != EventMarker) r.consumed.push_back(static_cast<char>(got));
    } else {
      link.RxBuffer[0] = 0;
    }
  }
  // The byte of the last read has not been tested inside the loop, so it is looked at here. If no
  // status came, the outcome is left as it is and FlashRemove decides by the file list.
  if (!r.status && (link.RxBuffer[0] == ReadyStatus || link.RxBuffer[0] == EventMarker)) r.status = link.RxBuffer[0];
  if (r.status == EventMarker) {
    r.marker = true;
    link.signalEvent();
  }
  return r;
}

FlashCommandResult EraseEntireFlash(Link& link, CpuRoute prefix, const std::string& securityCode,
                                    const std::function<void()>& checkReceiver, const Pause& pause) {
  FlashCommandResult r;
  if (auto bad = CheckCommandText(securityCode, "security code"); bad) {
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  if (checkReceiver) checkReceiver();
  std::string command = "EA " + securityCode + "\r";
  // The target echoes the line: that echo is taken here, masked in the trace,
  // so that the code never reaches the message log.
  link.maskNextSend(3, securityCode.size());
  link.maskNextReceive(0, command.size());
  r.replyBytes = link.Exchange(command, prefix, command.size());
  r.sent = true;
  // The code leaves no copy behind in the tool.
  auto wipe = [](std::vector<uint8_t>& buffer, size_t n) {
    std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(std::min(buffer.size(), n)), 0);
  };
  // Done after the exchange and before the pause, so the code does not sit in the buffers during
  // the wait. The length is cut to the buffer's size. Afterwards replyBytes still gives the count,
  // but the echoed bytes are zero.
  wipe(link.TxBuffer, command.size() + 8);
  wipe(link.RxBuffer, command.size() + 1);
  std::fill(command.begin(), command.end(), '\0');
  RunPause(pause, kFlashPauseMs, link.clock());
  return r;
}

// The tests run from least to most known: no list, files left, empty both times, erased. An empty
// list before and after looks the same whether or not the command worked, hence the separate
// sentence.
std::string EraseVerdict(int cpu, const FlashFileList& listAfter, bool listedNoneBefore) {
  const std::string core = "CPU " + Hex(static_cast<uint64_t>(cpu & 0xFF), 2);
  if (!listAfter.outcome.done()) return "The flash of " + core + " could not be listed after the erase: not known to be erased";
  if (!listAfter.names.empty())
    return "The flash of " + core + " was not erased: it still lists " + std::to_string(listAfter.names.size()) +
           (listAfter.names.size() == 1 ? " file" : " files");
  if (listedNoneBefore)
    return "The flash of " + core + " lists no file, as before the erase: whether the target took it cannot be told";
  return "The flash of " + core + " is erased: it lists no file";
}

namespace {

bool lists(const FlashFileList& list, const std::string& name) {
  return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
}

// Which entries of the descriptor table describe an object or a stream;
// nullopt when the table could not be read.
std::optional<std::vector<bool>> usedEntries(Link& link, CpuRoute prefix, uint32_t table) {
  std::vector<uint8_t> bytes;
  int32_t length = 0;
  const int32_t got = link.ReadWholeObject(table, prefix, bytes, &length);
  if (got <= 0 || got < length) return std::nullopt;
  std::vector<bool> used(bytes.size() / 32);
  // Byte 7 of each 32-byte entry decides by its low two bits: 82h gives 2 and counts as used, 81h
  // gives 1 and does not. Rounding the number of entries down keeps the index inside the table.
  for (size_t i = 0; i < used.size(); ++i) used[i] = (bytes[32 * i + 7] & 3u) >= 2;
  return used;
}

}  // namespace

FlashCommandResult FlashPut(Link& link, CpuRoute prefix, const std::string& selectorText,
                            const std::string& fileName, const std::function<void()>& checkReceiver,
                            const Pause& pause) {
  // An unreadable list does not stop the save; it just withholds the verdict at the end, because a
  // file found afterwards may have been there already.
  const FlashFileList before = RefreshFiles(link, prefix, checkReceiver);
  FlashCommandResult r = SaveObjectToFlash(link, prefix, selectorText, fileName, checkReceiver, pause);
  if (!r.outcome.done()) return r;
  r.listAfter = RefreshFiles(link, prefix, checkReceiver);
  if (!r.listAfter.outcome.done()) {
    r.outcome.fail("GC", "the file list could not be read to check the save");
  } else if (!lists(r.listAfter, fileName)) {
    r.outcome.fail("WF", "the file list has no file " + fileName + " after the save");
  } else if (before.outcome.done() && lists(before, fileName)) {
    // The name was listed both times, so its presence proves nothing about this save.
    r.outcome.fail("WF", "a file " + fileName + " was listed before the save already: not known to be saved");
  } else if (!before.outcome.done()) {
    r.outcome.fail("GC", "the file list could not be read before the save: not known to be saved");
  }
  return r;
}

FlashCommandResult FlashLoad(Link& link, CpuRoute prefix, uint32_t descriptorTable,
                             const std::string& fileName, const std::function<void()>& checkReceiver,
                             const Pause& pause) {
  if (auto bad = CheckCommandText(fileName, "file name"); bad) {
    FlashCommandResult r;
    r.outcome.fail(kStepInput, *bad);
    return r;
  }
  if (checkReceiver) checkReceiver();
  const auto before = usedEntries(link, prefix, descriptorTable);
  FlashCommandResult r = LoadFlashFile(link, prefix, fileName, checkReceiver, pause);
  if (!r.outcome.done()) return r;
  if (checkReceiver) checkReceiver();
  const auto after = usedEntries(link, prefix, descriptorTable);
  if (!before || !after) {
    // The step is the exchange that failed (the table's length or a block of it).
    const std::string& failed = link.lastFailure().command;
    r.outcome.fail(failed == "GL" ? "GL" : "RO", "the descriptor table could not be read to check the load");
    return r;
  }
  for (size_t i = 1; i < after->size(); ++i) {
    if ((*after)[i] && (i >= before->size() || !(*before)[i])) {
      r.created = static_cast<uint32_t>(i);
      break;
    }
  }
  if (r.created == 0) r.outcome.fail("RF", "the descriptor table holds no new object after the load of " + fileName);
  return r;
}

FlashCommandResult FlashRemove(Link& link, CpuRoute prefix, const std::string& fileName,
                               const std::function<void()>& checkReceiver) {
  const FlashFileList before = RefreshFiles(link, prefix, checkReceiver);
  // Stops when the list is readable and lacks the name. If it could not be read, "DF" is still
  // sent and the list taken afterwards decides.
  if (before.outcome.done() && !lists(before, fileName)) {
    FlashCommandResult r;
    r.listAfter = before;
    r.outcome.fail("GC", "the flash lists no file " + fileName + ": nothing sent");
    return r;
  }
  FlashCommandResult r = DeleteFlashFile(link, prefix, fileName, checkReceiver);
  if (!r.outcome.done()) return r;
  r.listAfter = RefreshFiles(link, prefix, checkReceiver);
  if (!r.listAfter.outcome.done()) {
    r.outcome.fail("GC", "the file list could not be read to check the delete");
  } else if (lists(r.listAfter, fileName)) {
    r.outcome.fail("DF", "the file " + fileName + " is still listed");
  }
  return r;
}

FlashCommandResult FlashErase(Link& link, CpuRoute prefix, int cpu, const std::string& securityCode,
                              const std::function<void()>& checkReceiver, const Pause& pause) {
  const FlashFileList before = RefreshFiles(link, prefix, checkReceiver);
  const bool listedNoneBefore = before.outcome.done() && before.names.empty();
  FlashCommandResult r = EraseEntireFlash(link, prefix, securityCode, checkReceiver, pause);
  if (!r.outcome.done()) return r;
  r.listAfter = RefreshFiles(link, prefix, checkReceiver);
  // Logged ahead of the checks, so the sentence is there for failures too. An empty list that was
  // empty before stays a done outcome, and this line is what tells the user that the effect is
  // unknown.
  r.outcome.addLog(EraseVerdict(cpu, r.listAfter, listedNoneBefore));
  if (!r.listAfter.outcome.done()) {
    r.outcome.fail("GC", "the file list could not be read to check the erase");
  } else if (!r.listAfter.names.empty()) {
    r.outcome.fail("EA", "the flash still lists " + std::to_string(r.listAfter.names.size()) +
                             (r.listAfter.names.size() == 1 ? " file" : " files"));
  }
  return r;
}

}  // namespace tv
