#include "ops/file_transfer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>

#include "link/channel.h"
#include "link/link.h"
#include "link/object_write.h"
#include "link/read_memory.h"
#include "link/text_parse.h"
#include "views/byte_span.h"

namespace tv {

namespace {

// Eight bytes are read from this physical address; the low five, times 32, give the address of the
// descriptor table.
constexpr uint64_t kDescriptorTableRegister = 0x1FFFFFFFFF80ull;
// Serves both as the size of one table entry and as the unit in which the register counts the
// table's address.
constexpr uint64_t kDescriptorBytes = 32;

std::string handhacking(uint64_t done, uint8_t writeStatus) {
  return "Handhacking error occurs, transfered bytes: " + std::to_string(done) +
         " Error code: " + std::to_string(writeStatus);
}

std::string kept(uint64_t bytes, const std::string& path) {
  return std::to_string(bytes) + " bytes kept in file " + path;
}

// The end of a save: closes the file (renaming it over the name asked for
// when it is complete) and writes the log lines.
void finishSave(TransferResult& r, OutputFile& out, const std::string& successLine) {
  std::string error;
  // The commit is tried for a complete save alone. If it fails, the stage moves to HostFile before
  // the switch, so the log tells what was kept instead of claiming success.
  if (r.stage == TransferStage::Done && !out.commit(error)) {
    r.stage = TransferStage::HostFile;
    r.outcome.log.push_back(error);
  }
  HostFile& file = out.file();
  // Closed ahead of the switch, so that the size asked for in the HostFile case is taken after
  // writing has ended.
  file.close();
  switch (r.stage) {
    case TransferStage::Done:
      r.outcome.log.push_back(successLine);
      break;
    case TransferStage::Cancelled:
      r.outcome.log.push_back("Cancelled: " + kept(r.done, file.path()));
      break;
    case TransferStage::HostFile:
      // A failed write leaves what reached the file: its size on disk, not
      // the bytes handed to the buffers; a device keeps nothing.
      if (const std::optional<uint64_t> size = file.keptBytes()) {
        r.outcome.log.push_back(kept(*size, file.path()));
      } else {
        r.outcome.log.push_back("Nothing kept: " + file.path() + " is not a regular file");
      }
      break;
    // Reached by saves that stopped at Transfer or Walk; the stages that end a save before its
    // file is opened return without calling finishSave.
    default:
      r.outcome.log.push_back("Handhacking error occurs");
      r.outcome.log.push_back(kept(r.done, file.path()));
      break;
  }
  r.outcome.log.push_back(">");
}

// The verdict from where the transfer stopped, unless one is set already.
void settle(TransferResult& r) {
  Outcome& o = r.outcome;
  switch (r.stage) {
    case TransferStage::Done:
    case TransferStage::Nothing: return;
    case TransferStage::HostFile:
      if (r.done > 0) {
        o.partial(kStepHostFile, "the host file could not be written", r.done, r.total);
      } else {
        o.fail(kStepHostFile, "the host file could not be used");
      }
      return;
    case TransferStage::TooLarge: o.fail("file size", "the file is larger than an object can be"); return;
    case TransferStage::BadAddress:
      o.fail("address", "the block passes the end of the physical address space");
      return;
    case TransferStage::Create: o.fail("CO", "the target gave no new object"); return;
    case TransferStage::NotWritable:
      o.fail("object properties", "an object that is not writable cannot be loaded");
      return;
    case TransferStage::ReadBack: o.fail(kStepReadBack, "what was read back differs"); return;
    case TransferStage::Walk: o.fail("descriptor walk", "the object's segments could not be followed"); return;
    case TransferStage::Cancelled: o.partial(kStepCancel, "cancelled", r.done, r.total); return;
    case TransferStage::Transfer:
      if (r.done > 0) {
        o.partial(kStepBlock, "a block's exchange failed", r.done, r.total);
      } else {
        o.fail(kStepBlock, "a block's exchange failed");
      }
      return;
  }
}

// An empty callback means that nobody can cancel; otherwise a return of false is the request to
// stop.
bool cancelled(const TransferProgress& progress, uint64_t done, uint64_t total) {
  return progress && !progress(done, total);
}

// One "RR" of up to MaxReadMemoryCount() bytes; false when the reply came short.
bool readPhysical(Link& link, CpuRoute prefix, uint64_t address, uint32_t count, uint8_t* dest) {
  return ReadMemory(link, address, count, prefix, dest).complete;
}

}  // namespace

uint8_t ObjectProperties::attributeByte() const {
  // The DPL is masked to two bits, so 5 would act as 1. With the defaults (DPL 3, readable,
  // writable) the steps give 0Ch, 0Eh, 1Eh and finally 3Eh.
  uint8_t a = static_cast<uint8_t>(((dpl & 3) * 4) | 2);
  if (readable) a |= 0x10;
  if (writable) a |= 0x20;
  if (network) a |= 0x40;
  return a;
}

// The cast drops the higher digits: "12345" gives 2345h.
uint16_t ObjectProperties::taskId() const { return static_cast<uint16_t>(HexToInt64(taskIdText)); }

// Negative numbers are returned as they are, so -1 can also be the user's own "-1". saveMemory
// treats any length of 0 or less as nothing to do, which covers both meanings.
int64_t ParseBlockLength(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int64_t value = 0;
  const char* first = text.data();
  // std::from_chars does not accept a leading plus sign, so it is stepped over by hand.
  if (!text.empty() && text.front() == '+') ++first;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  // The number must reach the end of the text: "10h" stops at the h and gives -1, as does a value
  // too large for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

std::optional<uint64_t> ParseStartAddress(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // The cast matters because std::isxdigit is undefined for negative char values.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Tested after the leading zeros are gone, so sixteen digits such as "0000000000001000" pass as
  // "1000". At most 12 digits remain, which keeps the result below kPhysicalAddressLimit.
  if (text.size() > 12) return std::nullopt;
  return HexToInt64(text);
}

std::string CreateObjectCommand(uint64_t size, uint8_t attributes, uint16_t taskId) {
  // For 4096 bytes, attributes 32h and task 0 this is "CO 4096 32 0000 " plus the carriage return,
  // 17 characters. The space before the carriage return counts towards the reply length worked out
  // from the command.
  return "CO " + std::to_string(size) + " " + Hex(attributes, 2) + " " + Hex(taskId, 4) + " \r";
}

uint32_t CreatedObjectSelector(std::string_view reply, std::string* garbled) {
  const size_t lf = reply.find('\n');
  std::string why;
  if (lf == std::string_view::npos || lf + 23 > reply.size()) {
    why = "no answer after the echo";
  } else {
    const std::string_view word = reply.substr(lf + 1, 3), digits = reply.substr(lf + 4, 16);
    if ((word != "OK " && word != "ER ") || !IsHexDigits(digits) ||
        reply.substr(lf + 20, 2) != "\r\n" || !IsStatusByte(static_cast<uint8_t>(reply[lf + 22])))
      why = "\"" + QuoteBytes(reply.substr(lf, 23)) + "\" is not an answer to CO";
    else if (word == "OK ")
      return static_cast<uint32_t>(HexToInt64(digits));
  }
  if (garbled) *garbled = why;
  return 0;
}

std::string LoadProgressCaption(const std::string& path) { return "Loading object from file: " + path; }
std::string SaveObjectProgressCaption(const std::string& path) { return "Saving object to the file: " + path; }
std::string SaveMemoryProgressCaption(const std::string& path) { return "Saving memory block to file: " + path; }

namespace {

TransferResult loadObject(Link& link, CpuRoute prefix, const std::string& path,
                          const ObjectProperties& properties, const TransferProgress& progress,
                          const std::function<void()>& checkReceiver, bool verify) {
  TransferResult r;
  std::string data;
  {
    HostFile file;
    uint64_t onDisk = 0;
    if (!file.openForReading(path) || !file.size(onDisk)) {
      r.stage = TransferStage::HostFile;
      r.outcome.log.push_back(file.error());
      return r;
    }
    if (onDisk > kLargestLoad) {
      r.stage = TransferStage::TooLarge;
      r.total = onDisk;
      r.outcome.log.push_back("File " + path + " holds " + std::to_string(onDisk) + " bytes: an object holds at most " +
                      std::to_string(kLargestLoad));
      return r;
    }
    if (!file.readAll(data)) {
      r.stage = TransferStage::HostFile;
      r.outcome.log.push_back(file.error());
      return r;
    }
  }
  const uint64_t size = data.size();
  r.total = size;
  if (size > kLargestLoad) {
    r.stage = TransferStage::TooLarge;
    r.outcome.log.push_back("File " + path + " holds " + std::to_string(size) + " bytes: an object holds at most " +
                    std::to_string(kLargestLoad));
    return r;
  }

  if (!properties.writable && size > 0) {
    // The target refuses every write to such an object: the load could only
    // leave an empty object behind.
    r.stage = TransferStage::NotWritable;
    r.outcome.log.push_back("Object not loaded: an object that is not writable cannot take the " +
                            std::to_string(size) + " bytes of " + path);
    return r;
  }

  const std::string command = CreateObjectCommand(size, properties.attributeByte(), properties.taskId());
  const size_t expected = command.size() + kCreateObjectReplyExtra;
  if (checkReceiver) checkReceiver();
  const size_t got = link.Exchange(command, prefix, expected);
  std::string garbled;
  if (got >= expected)
    r.selector =
        CreatedObjectSelector(std::string_view(reinterpret_cast<const char*>(link.RxBuffer.data()), got), &garbled);
  if (!garbled.empty()) link.noteFailure(LinkFault::Garbled, "CO", garbled);
  if (got < expected || r.selector == 0) {
    r.stage = TransferStage::Create;
    r.outcome.log.push_back(handhacking(0, link.WriteStatus));
    r.outcome.log.push_back(got < expected ? "The reply to CO came short: no object is known to be created"
                            : !garbled.empty()
                                ? "The reply to CO is not an answer (" + garbled + "): no object is known to be created"
                                : "The target created no object for " + std::to_string(size) + " bytes");
    return r;
  }

  const uint64_t block = static_cast<uint64_t>(link.EffectiveBlockSize());
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  bool refused = false;
  if (block == 0 && size > 0) r.stage = TransferStage::Transfer;
  while (block > 0 && r.done < size) {
    if (checkReceiver) checkReceiver();
    const uint64_t chunk = std::min(size - r.done, block);
    if (!link.WriteObject(r.selector, static_cast<uint32_t>(r.done), static_cast<uint16_t>(chunk), prefix,
                          bytes + r.done)) {
      r.stage = TransferStage::Transfer;
      break;
    }
    // A complete acknowledgement can still be a refusal ("ER"): the bytes did not go in.
    if (link.lastWriteRefused()) {
      r.stage = TransferStage::Transfer;
      refused = true;
      r.outcome.refuse("WO", "the target refused the data (ER) at offset " + Hex(r.done, 8));
      break;
    }
    r.done += chunk;
    if (r.done < size && cancelled(progress, r.done, size)) {
      r.stage = TransferStage::Cancelled;
      break;
    }
  }
  if (r.stage == TransferStage::Done && progress) progress(size, size);

  const std::string object = Hex(r.selector, 6);
  ReadBackMismatch readBack;
  if (r.stage == TransferStage::Done && verify && size > 0) {
    if (!properties.readable) {
      r.outcome.log.push_back("Object " + object + " is not readable: the load was not read back");
    } else {
      if (checkReceiver) checkReceiver();
      if (!VerifyReadBack(link, r.selector, 0, reinterpret_cast<const uint8_t*>(data.data()), size, prefix, r.outcome,
                          &readBack))
        r.stage = TransferStage::ReadBack;
    }
  }
  switch (r.stage) {
    case TransferStage::Done:
      r.outcome.log.push_back(std::to_string(size) + " bytes loaded into object " + object);
      break;
    case TransferStage::Cancelled:
      r.outcome.log.push_back("Cancelled: " + std::to_string(r.done) + " of " + std::to_string(size) +
                              " bytes loaded into object " + object);
      break;
    default: {
      if (r.stage == TransferStage::Transfer) r.outcome.log.push_back(handhacking(r.done, link.WriteStatus));
      if (refused)
        r.outcome.log.push_back("The target refused the write at offset " + Hex(r.done, 8) + " of object " + object +
                                " (is the object writable?)");
      // An object that does not hold the file is no load: it goes again. The
      // exchange that stopped the load is what its verdict names.
      r.outcome.cause = link.lastFailure();
      const std::string remove = "DO " + object + "\r";
      if (checkReceiver) checkReceiver();
      const bool removed = link.Exchange(remove, prefix, 16) >= 16 && link.checkAnswer(remove) == Link::Answer::Ok;
      // Only bytes that came back and differ show that it does not hold the file.
      const bool unchecked = r.stage == TransferStage::ReadBack && !readBack.differs;
      r.outcome.log.push_back(removed ? "Object " + object + " removed again: " +
                                            (unchecked ? "what it holds could not be read back" : "it does not hold the file")
                                      : "Object " + object + " holds the first " + std::to_string(r.done) + " of " +
                                            std::to_string(size) + " bytes; it could not be removed");
      break;
    }
  }
  return r;
}

// Goes down the lower links to the first segment, then up the upper links, copying each segment on
// the way. A selector from the middle of a chain therefore saves the whole object. Selector 0
// skips both walks, yet the table register is still read and a failure there fails the save.
TransferResult saveObject(Link& link, CpuRoute prefix, uint32_t selector, const std::string& path,
                          const TransferProgress& progress, const std::function<void()>& checkReceiver) {
  TransferResult r;
  r.selector = selector;
  OutputFile out;
  std::string error;
  if (!out.open(path, error)) {
    r.stage = TransferStage::HostFile;
    r.outcome.log.push_back(error);
    return r;
  }
  HostFile& file = out.file();
  // An empty reason adds no line; finishSave and settle have the words for those stops.
  auto fail = [&](TransferStage stage, std::string why) {
    r.stage = stage;
    if (!why.empty()) r.outcome.log.push_back(std::move(why));
  };

  // Called once for the whole save, whereas loadObject and saveMemory call it again before each
  // block.
  if (checkReceiver) checkReceiver();
  uint8_t dtr[8] = {};
  uint64_t table = 0;
  if (!readPhysical(link, prefix, kDescriptorTableRegister, 8, dtr)) {
    fail(TransferStage::Walk, "The descriptor table register could not be read");
  } else {
    // A register value of 100h puts the table at 2000h; field 8 of segment 3 is then at 2000h +
    // 60h + 8 = 2068h.
    table = ReadLE(dtr, 5) * kDescriptorBytes;
  }
  auto entryAddress = [&](uint32_t s, uint64_t field) { return table + uint64_t{s} * kDescriptorBytes + field; };

  // The first segment: follow the lower links down to the one without.
  uint32_t head = r.stage == TransferStage::Done ? selector : 0;
  std::set<uint32_t> seen;
  while (head != 0) {
    seen.insert(head);
    uint8_t link4[4] = {};
    if (!readPhysical(link, prefix, entryAddress(head, 8), 4, link4)) {
      fail(TransferStage::Walk, "The descriptor of segment " + Hex(head, 6) + " could not be read");
      head = 0;
      break;
    }
    // Three of the four bytes form the selector; 0 marks the first segment. If segment 9 links
    // down to 8 and 8 to 0, the head becomes 8.
    const uint32_t lower = static_cast<uint32_t>(ReadLE(link4, 3));
    if (lower == 0) break;
    if (seen.count(lower)) {
      fail(TransferStage::Walk, "The lower links of object " + Hex(selector, 6) + " run in a circle");
      head = 0;
      break;
    }
    head = lower;
  }

  std::vector<uint8_t> buffer(kLinkBufferSize);
  const uint64_t block = static_cast<uint64_t>(link.EffectiveBlockSize());
  // The upward walk meets the same segments again, so the marks of the downward walk would look
  // like a circle.
  seen.clear();
  for (uint32_t s = head; s != 0 && r.stage == TransferStage::Done;) {
    if (!seen.insert(s).second) {
      fail(TransferStage::Walk, "The upper links of object " + Hex(selector, 6) + " run in a circle");
      break;
    }
    uint8_t entry[12] = {};
    if (!readPhysical(link, prefix, entryAddress(s, 12), 12, entry)) {
      fail(TransferStage::Walk, "The descriptor of segment " + Hex(s, 6) + " could not be read");
      break;
    }
    const uint32_t next = static_cast<uint32_t>(ReadLE(entry, 3));
    const uint64_t lower = ReadLE(entry + 4, 4) * 32;
    // Bounds are stored in units of 32 bytes: 2 and 5 mean offsets 64 up to 160, 96 bytes. The cap
    // at 2^32 keeps every position within the 32-bit offset that ReadObject is given.
    const uint64_t upper = std::min<uint64_t>(ReadLE(entry + 8, 4) * 32, uint64_t{1} << 32);
    // The total grows as segments are found, so progress is measured against the segments met so
    // far. A segment whose upper bound is not above its lower one adds nothing and is passed over.
    if (upper > lower) r.total += upper - lower;
    if (block == 0 && upper > lower) fail(TransferStage::Transfer, "");
    for (uint64_t pos = lower; block > 0 && pos < upper;) {
      const uint64_t chunk = std::min(upper - pos, block);
      if (!link.ReadObject(s, static_cast<uint32_t>(pos), static_cast<uint16_t>(chunk), prefix, buffer.data())) {
        fail(TransferStage::Transfer, "");
        break;
      }
      if (!file.append(buffer.data(), chunk)) {
        fail(TransferStage::HostFile, file.error());
        break;
      }
      r.done += chunk;
      pos += chunk;
      // Cancelling is offered while this segment or a following one is left; after the last byte
      // of the last segment the save counts as complete.
      if ((pos < upper || next != 0) && cancelled(progress, r.done, r.total)) {
        fail(TransferStage::Cancelled, "");
        break;
      }
    }
    s = next;
  }
  if (r.stage == TransferStage::Done && progress) progress(r.done, r.total);
  finishSave(r, out, std::to_string(r.done) + " bytes was saved in file " + path);
  return r;
}

TransferResult saveMemory(Link& link, CpuRoute prefix, uint64_t address, int64_t length,
                          const std::string& path, const TransferProgress& progress,
                          const std::function<void()>& checkReceiver) {
  TransferResult r;
  // Returns before the output file is opened, so a file already at that path is left alone.
  if (length <= 0) {
    r.stage = TransferStage::Nothing;
    return r;
  }
  const uint64_t total = static_cast<uint64_t>(length);
  r.total = total;
  // Written as a subtraction so that address plus length cannot overflow; the first test keeps the
  // subtraction itself from wrapping. From FFFFFFFFFFF0h there is room for 16 bytes, and 17 are
  // turned down.
  if (address >= kPhysicalAddressLimit || total > kPhysicalAddressLimit - address) {
    r.stage = TransferStage::BadAddress;
    r.outcome.log.push_back("Memory block not saved: " + std::to_string(total) + " bytes from address " + Hex(address, 12) +
                    " pass the end of the physical address space (" + Hex(kPhysicalAddressLimit - 1, 12) + ")");
    return r;
  }
  OutputFile out;
  std::string error;
  if (!out.open(path, error)) {
    r.stage = TransferStage::HostFile;
    r.outcome.log.push_back(error);
    return r;
  }
  HostFile& file = out.file();
  // Bounded twice: by the link's block size and by what a single "RR" can return.
  const uint64_t block =
      std::min<uint64_t>(static_cast<uint64_t>(link.EffectiveBlockSize()), MaxReadMemoryCount());
  std::vector<uint8_t> buffer(std::max<uint64_t>(block, 1));
  if (block == 0) r.stage = TransferStage::Transfer;
  while (block > 0 && r.done < total) {
    const uint64_t chunk = std::min(total - r.done, block);
    if (checkReceiver) checkReceiver();
    if (!readPhysical(link, prefix, address + r.done, static_cast<uint32_t>(chunk), buffer.data())) {
      r.stage = TransferStage::Transfer;
      break;
    }
    if (!file.append(buffer.data(), chunk)) {
      // The chunk was read but is not counted, since done covers bytes the file accepted.
      r.stage = TransferStage::HostFile;
      r.outcome.log.push_back(file.error());
      break;
    }
    r.done += chunk;
    if (r.done < total && cancelled(progress, r.done, total)) {
      r.stage = TransferStage::Cancelled;
      break;
    }
  }
  if (r.stage == TransferStage::Done && progress) progress(total, total);
  finishSave(r, out, std::to_string(r.done) + " bytes saved to the file " + path);
  return r;
}

}  // namespace

TransferResult LoadObjectFromFile(Link& link, CpuRoute prefix, const std::string& path,
                                  const ObjectProperties& properties, const TransferProgress& progress,
                                  const std::function<void()>& checkReceiver, bool verify) {
  TransferResult r = loadObject(link, prefix, path, properties, progress, checkReceiver, verify);
  settle(r);
  return r;
}

TransferResult SaveObjectToFile(Link& link, CpuRoute prefix, uint32_t selector, const std::string& path,
                                const TransferProgress& progress, const std::function<void()>& checkReceiver) {
  TransferResult r = saveObject(link, prefix, selector, path, progress, checkReceiver);
  settle(r);
  return r;
}

TransferResult SaveMemoryBlock(Link& link, CpuRoute prefix, uint64_t address, int64_t length,
                               const std::string& path, const TransferProgress& progress,
                               const std::function<void()>& checkReceiver) {
  TransferResult r = saveMemory(link, prefix, address, length, path, progress, checkReceiver);
  settle(r);
  return r;
}

}  // namespace tv
