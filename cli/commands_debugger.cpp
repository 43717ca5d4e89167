// Commands of the debugger: decode (bytes given on the command line),
// disasm (code read from the target) and isa-check (an instruction-set file
// as the decoder reads it, and its mistakes).
#include <ostream>

#include "cli/command.h"
#include "debugger/instruction_decoder.h"
#include "debugger/isa_check.h"
#include "link/text_parse.h"

namespace tv::cli {

namespace {

// Decodes from the first byte to the last, one instruction a line: offset,
// tab, the bytes last first, tab, the decoded text. 0 when the walk reached
// the end, 1 when an instruction of length 0 stopped it.
int printInstructions(Context& c, const CompiledInstructionSet& set, const std::vector<uint8_t>& data, uint32_t base) {
  // DecodeRows does the whole walk before anything is printed, so both output forms show the same
  // rows. The base is the offset that belongs to the first byte: decode passes 0, disasm the
  // offset it read from.
  const DecodedRows walk = DecodeRows(set, data.data(), data.size(), base);
  if (c.json) {
    c.out << kJsonOpen << "\"instructions\":[";
    for (size_t i = 0; i < walk.rows.size(); ++i) {
      const DecodedRow& r = walk.rows[i];
      c.out << (i ? "," : "") << "{\"offset\":" << r.offset << ",\"length\":" << r.length
            << ",\"code\":" << jsonString(r.code) << ",\"text\":" << jsonString(r.text) << "}";
    }
    // Both a stalled walk and a cut last instruction make this false, though only the stall
    // changes the exit status.
    c.out << "],\"complete\":" << jsonBool(!walk.stalled && !walk.lastCut) << "}\n";
  } else {
    for (const DecodedRow& r : walk.rows) c.out << Hex(r.offset, 8) << "\t" << r.code << "\t" << r.text << "\n";
  }
  // The last instruction claims more bytes than the data holds. That is reported but still ends
  // with kOk, since a COUNT that stops inside an instruction is an ordinary request.
  if (walk.lastCut) {
    const DecodedRow& r = walk.rows.back();
    // The code text has two hex digits a byte: a row of length 4 with the code "0A1B" is reported
    // as 4 bytes long with only 2 given.
    c.err << "tessvane-cli: the instruction at offset " << Hex(r.offset, 8) << " is " << r.length
          << " bytes long; only " << r.code.size() / 2 << " are given\n";
  }
  // A length of 0 would keep the walk at the same offset for ever, so it ends there. The rows
  // decoded before that point have already been printed.
  if (walk.stalled) {
    c.err << "tessvane-cli: decoding stops at offset " << Hex(walk.stallOffset, 8)
          << ": the instruction set gives this instruction a length of 0\n";
    return kExchangeFailed;
  }
  return kOk;
}

// Errors of reading and of compiling are both printed here, so a caller that gets nullopt only has
// to return its exit status.
std::optional<CompiledInstructionSet> loadFile(Context& c, const std::string& path) {
  try {
    return CompiledInstructionSet::compile(ReadInstructionSetLines(path), path);
  } catch (const InstructionSetError& e) {
    c.err << "tessvane-cli: " << e.what() << "\n";
    return std::nullopt;
  }
}

Runner prepareDecode(Args& args) {
  const auto& p = args.positional(2, 2, "decode ISAFILE HEXBYTES");
  const std::string path = p[0];
  // The bytes are parsed before the Runner is made, so a malformed argument is found before the
  // instruction-set file is opened.
  const std::vector<uint8_t> bytes = parseHexBytes(p[1]);
  return [path, bytes](Context& c) {
    auto set = loadFile(c, path);
    if (!set) return static_cast<int>(kExchangeFailed);
    // A file can load without error and still hold nothing to decode with, which is why this is
    // tested apart from the load.
    if (set->empty()) {
      c.err << "tessvane-cli: " << path << " is empty: it decodes nothing\n";
      return static_cast<int>(kExchangeFailed);
    }
    return printInstructions(c, *set, bytes, 0);
  };
}

Runner prepareDisasm(Args& args) {
  const std::optional<std::string> isa = args.option("--isa");
  const std::optional<std::string> setText = args.option("--set");
  const std::string synopsis = "disasm SEL [OFFSET [COUNT]] (--isa FILE | --set N)";
  const auto& p = args.positional(1, 3, synopsis);
  // The two sides are equal when both options are given or when neither is, so this one test
  // demands exactly one of them.
  if (isa.has_value() == setText.has_value())
    throw UsageError{"disasm needs the instruction set: --isa FILE or --set N (a position of the instruction-set list)"};
  const uint32_t sel = parseHex32(p[0], "SEL");
  const uint32_t offset = p.size() > 1 ? parseHex32(p[1], "OFFSET") : 0;
  // COUNT is decimal and counts bytes, not instructions, from 1 to 1048576; OFFSET before it is
  // hexadecimal. A missing COUNT stays empty until the length of the object is known.
  const std::optional<uint64_t> count =
      p.size() > 2 ? std::optional<uint64_t>(parseDecimal(p[2], "COUNT", 1, 1u << 20)) : std::nullopt;
  const unsigned set = setText ? static_cast<unsigned>(parseDecimal(*setText, "--set", 0, kMaxInstructionSets - 1)) : 0;
  return [=](Context& c) {
    // A shared pointer lets both sources, a file named on the command line and a position of the
    // settings list, end in the same variable.
    std::shared_ptr<const CompiledInstructionSet> decoder;
    if (isa) {
      auto loaded = loadFile(c, *isa);
      if (!loaded) return static_cast<int>(kExchangeFailed);
      decoder = std::make_shared<const CompiledInstructionSet>(std::move(*loaded));
    } else {
      // The cache lives only in this branch; the shared pointer it hands out keeps the compiled
      // set alive afterwards.
      InstructionSetCache cache;
      try {
        decoder = cache.load(c.settings.instructionSets, set);
      } catch (const InstructionSetError& e) {
        c.err << "tessvane-cli: " << e.what() << "\n";
        return static_cast<int>(kExchangeFailed);
      }
    }
    // Covers a null pointer as well as a set that is there but empty. It comes before the first
    // exchange, so nothing is read from the target without a decoder.
    if (!decoder || decoder->empty()) {
      c.err << "tessvane-cli: no instruction set to decode with (the file or the list position is empty)\n";
      return static_cast<int>(kExchangeFailed);
    }
    const int32_t len = c.link.GetObjectLength(c.prefix, sel);
    // Rejecting zero and negative lengths here also makes the casts to unsigned below valid; a
    // negative length would otherwise turn into a huge one.
    if (len <= 0) {
      c.err << "tessvane-cli: CPU " << c.cpuName() << " reports no length for selector " << Hex(sel, 6) << "\n";
      return static_cast<int>(kExchangeFailed);
    }
    // With the offset below the length, the subtraction that follows cannot wrap and at least one
    // byte is left to read.
    if (offset >= static_cast<uint32_t>(len)) {
      c.err << "tessvane-cli: offset " << Hex(offset, 8) << " is past the end of the object (length " << len << ")\n";
      return static_cast<int>(kExchangeFailed);
    }
    // The request is cut to what the object still holds: with length 300, offset 100 (64
    // hexadecimal) and no COUNT, it is the smaller of 256 and 200, so 200 bytes.
    const uint64_t n = std::min<uint64_t>(count.value_or(256), static_cast<uint64_t>(len) - offset);
    std::vector<uint8_t> data(n, 0);
    const uint64_t got = c.link.ReadBlocks(sel, offset, n, c.prefix, data.data());
    // Drops the part of the buffer that was not filled, so that its zeros are not decoded as if
    // they were code.
    data.resize(got);
    // The bytes that did arrive are decoded and shown first. A short read is reported after them
    // and sets the exit status to kExchangeFailed, whatever the decoding came to.
    int rc = printInstructions(c, *decoder, data, offset);
    if (got < n) {
      c.err << "tessvane-cli: the read of selector " << Hex(sel, 6) << " stopped after " << got << " of " << n
            << " bytes: " << linkFaultText(c, "the reply did not come in full") << "\n";
      rc = kExchangeFailed;
    }
    return rc;
  };
}

Runner prepareIsaCheck(Args& args) {
  const auto& p = args.positional(1, 1, "isa-check ISAFILE");
  const std::string path = p[0];
  return [path](Context& c) {
    std::vector<std::string> lines;
    try {
      // Only the reading can end the command early. The lines are not compiled here, because
      // compiling stops with an exception, while the check collects its findings in a list beside
      // what it parsed.
      lines = ReadInstructionSetLines(path);
    } catch (const InstructionSetError& e) {
      c.err << "tessvane-cli: " << e.what() << "\n";
      return static_cast<int>(kExchangeFailed);
    }
    const IsaCheck check = CheckInstructionSet(lines);
    const ParsedInstructionSet& s = check.parsed;
    // Writes the number without padding and with a trailing H: 31 becomes 1FH. In the JSON these
    // are strings, since many readers lose digits of integers above 2 to the power 53.
    auto hexH = [](uint64_t v) { return Hex(v, 1) + "H"; };
    if (c.json) {
      c.out << kJsonOpen << "\"file\":" << jsonString(path) << ",\"header\":{\"line\":" << s.headerLine
            << ",\"instructionsLine\":" << (s.hasBlock ? "true" : "false");
      // The default length and the header error are left out when there is none, so a reader must
      // test for the member instead of expecting null or an empty string.
      if (s.defaultLength) c.out << ",\"defaultLength\":" << *s.defaultLength;
      if (!s.headerError.empty()) c.out << ",\"error\":" << jsonString(s.headerError);
      c.out << "},\"instructions\":[";
      // The order of the array matters: it is the order in which the instructions are tried.
      for (size_t i = 0; i < s.instructions.size(); ++i) {
        const ParsedInstruction& in = s.instructions[i];
        c.out << (i ? "," : "") << "{\"line\":" << in.line << ",\"mnemonic\":" << jsonString(in.mnemonic)
              << ",\"template\":" << jsonString(JoinTemplate(in.operands)) << ",\"value\":" << jsonString(hexH(in.value))
              << ",\"length\":" << in.length << ",\"mask\":" << jsonString(hexH(in.mask))
              << ",\"comment\":" << jsonString(in.comment) << "}";
      }
      c.out << "],\"fields\":[";
      for (size_t i = 0; i < s.fields.size(); ++i) {
        const ParsedField& f = s.fields[i];
        // Here "names" is the number of entries of the field, not the entries themselves.
        c.out << (i ? "," : "") << "{\"line\":" << f.line << ",\"name\":" << jsonString(f.name) << ",\"size\":" << f.size
              << ",\"position\":" << f.position << ",\"names\":" << f.entries.size() << ",\"endLine\":" << f.endLine << "}";
      }
      c.out << "],\"problems\":[";
      for (size_t i = 0; i < check.problems.size(); ++i)
        c.out << (i ? "," : "") << "{\"line\":" << check.problems[i].line
              << ",\"message\":" << jsonString(check.problems[i].message) << "}";
      c.out << "]}\n";
    } else {
      c.out << path << "\n";
      // The empty file is tested first because it has no header line to point at; what remains is
      // either a header with a default length or one with an error to show.
      if (s.empty) {
        c.out << "header: none (the file is empty)\n";
      } else if (s.defaultLength) {
        c.out << "header: line " << s.headerLine << (s.hasBlock ? "" : " (the last line: no INSTRUCTIONS line)")
              << ", default length " << *s.defaultLength << (*s.defaultLength == 1 ? " byte" : " bytes") << "\n";
      } else {
        c.out << "header: line " << s.headerLine << ": " << s.headerError << "\n";
      }
      c.out << "instruction lines, tried in this order: " << s.instructions.size() << "\n";
      for (const ParsedInstruction& in : s.instructions) {
        c.out << "  line " << in.line << "\t" << in.mnemonic << "\t" << JoinTemplate(in.operands) << "\tvalue "
              << hexH(in.value) << "\tlength " << in.length << "\tmask " << hexH(in.mask) << "\n";
      }
      c.out << "fields: " << s.fields.size() << "\n";
      for (const ParsedField& f : s.fields) {
        c.out << "  line " << f.line << "\t" << f.name << "\tSIZE " << f.size << "\tPOSITION " << f.position << "\t"
              << f.entries.size() << (f.entries.size() == 1 ? " name" : " names") << "\n";
      }
      if (check.problems.empty()) {
        c.out << "no problems\n";
      } else {
        c.out << check.problems.size() << (check.problems.size() == 1 ? " problem:\n" : " problems:\n");
        for (const IsaProblem& pr : check.problems)
          c.out << "  " << (pr.line ? "line " + std::to_string(pr.line) : std::string("file")) << ": " << pr.message
                << "\n";
      }
    }
    // Problems give the failing exit status though no exchange took place, so a script can test a
    // file by the status alone. The full report is printed in either case.
    return check.problems.empty() ? static_cast<int>(kOk) : static_cast<int>(kExchangeFailed);
  };
}

}  // namespace

void addDebuggerCommands(CommandTable& table) {
  // The boolean is false for decode and isa-check, whose Runners work from their arguments and a
  // file without using c.link, and true for disasm, which reads the target.
  table.push_back({"decode", "decode ISAFILE HEXBYTES",
                   "decodes the bytes (in memory order) with an instruction-set file, one instruction a line", false,
                   prepareDecode});
  table.push_back({"disasm", "disasm SEL [OFFSET [COUNT]] (--isa FILE | --set N)",
                   "reads code from the target and decodes it (COUNT bytes, default 256)", true, prepareDisasm});
  table.push_back({"isa-check", "isa-check ISAFILE",
                   "shows an instruction-set file as the decoder reads it and lists its problems", false,
                   prepareIsaCheck});
}

}  // namespace tv::cli
