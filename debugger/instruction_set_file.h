// Instruction-set description files: plain text that names the bit patterns
// of an instruction set (mnemonic, operand template, value, length, mask) and
// the bit fields whose values the templates print (as hexadecimal numbers or
// as the names of an enumeration). examples/README.md shows the format.
//
// A file is read once as upper-cased lines. Decoding matches the bytes at one
// code position against the instruction lines in file order; the first line
// that matches wins. Two decoders give the same results for every input:
//  - LineScanDecode scans the raw lines again on every call, exactly as the
//    format reads (the reference);
//  - CompiledInstructionSet parses the lines once into tables and indexes the
//    instruction lines by the bits that tell them apart (the fast one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tv {

// A file that cannot be opened or read, an instruction-set number outside the
// list, or a header whose SIZE is not a decimal number. The message names the
// file (and the line where there is one).
class InstructionSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DecodedInstruction {
  std::string text;     // "" when no file or no lines
  uint32_t length = 0;  // bytes; can exceed the bytes given (see the fallback)
  bool matched = false;  // an instruction line matched (else the text is the hex fallback)
  bool operator==(const DecodedInstruction&) const = default;
};

// Files larger than this are refused (an instruction-set file is a page or two).
inline constexpr uint64_t kMaxInstructionSetFileBytes = 16u << 20;

// The file's lines, upper-cased (ASCII letters only). Lines end at CR LF, LF
// or CR; a UTF-8 byte-order mark is dropped. Throws InstructionSetError.
std::vector<std::string> ReadInstructionSetLines(const std::string& path);
// The same for text already in memory (tests, fuzzing).
std::vector<std::string> SplitInstructionSetText(std::string_view text);

// ----- the parsed file -----

struct ParsedInstruction {
  size_t line = 0;  // 1-based
  std::string mnemonic;
  std::vector<std::string> operands;  // the template's tokens
  std::string valueToken, lengthToken, maskToken;
  uint64_t value = 0;
  uint64_t length = 0;  // saturated; lines of 9 bytes or more never match
  uint64_t mask = 0;
  std::string comment;
};

struct EnumerationEntry {
  size_t line = 0;
  std::string name;
  std::string numberToken;
  uint64_t number = 0;
};

struct ParsedField {
  size_t line = 0;  // the FIELD line
  std::string name;
  bool hasSize = false, hasPosition = false;
  std::string sizeToken, positionToken;  // the tokens read as the numbers
  uint64_t size = 0, position = 0;       // decimal, else 0; saturated
  std::vector<EnumerationEntry> entries;  // in file order
  size_t endLine = 0;  // the ENDOF line that closes the enumeration; 0: runs to the end of the file
};

struct ParsedInstructionSet {
  bool empty = true;         // no lines at all
  bool hasBlock = false;     // an INSTRUCTIONS line exists
  size_t headerLine = 0;     // 1-based: the INSTRUCTIONS line, else the last line
  size_t blockEnd = 0;       // 1-based line that closed the block; 0: the end of the file
  std::optional<uint32_t> defaultLength;  // bytes, from SIZE
  std::string headerError;  // why SIZE could not be read (when defaultLength is empty)
  std::vector<ParsedInstruction> instructions;  // in file order
  std::vector<size_t> halfLines;                // block lines with only one of ';' and '='
  std::vector<ParsedField> fields;              // every FIELD line, in file order

  // The field a template token names: the first FIELD line with that name.
  const ParsedField* field(const std::string& name) const;
};

ParsedInstructionSet ParseInstructionSet(const std::vector<std::string>& lines);

// ----- decoding -----

// The reference decoder: scans `lines` (upper-cased) for every call. `path`
// only names the file in errors. Throws InstructionSetError for a bad header.
DecodedInstruction LineScanDecode(const std::vector<std::string>& lines, const uint8_t* bytes, size_t available,
                                  const std::string& path = {});

class CompiledInstructionSet {
 public:
  // Parses the lines into tables. Throws InstructionSetError when the header's
  // SIZE is not a decimal number (a file with no lines is fine: it decodes to
  // nothing).
  static CompiledInstructionSet compile(std::vector<std::string> lines, const std::string& path = {});

  // The instruction at `bytes` (of which `available` are held). Never reads
  // past bytes[available - 1]: the hexadecimal fallback shows at most the
  // bytes held, even when the reported length is larger.
  DecodedInstruction decode(const uint8_t* bytes, size_t available) const;
  // The same into `out`, reusing its buffer.
  void decode(const uint8_t* bytes, size_t available, DecodedInstruction& out) const;

  bool empty() const { return lines_.empty(); }
  const std::string& path() const { return path_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const ParsedInstructionSet& parsed() const { return parsed_; }
  uint32_t defaultLength() const { return defaultLength_; }

 private:
  struct Field {
    std::string name;
    uint64_t size = 0;
    unsigned shift = 0;  // 64: the value is 0
    uint64_t mask = 0;
    int digits = 1;
    // First enumeration name per value: dense for narrow fields, sorted pairs otherwise.
    std::vector<int32_t> dense;  // index into names, -1 none
    std::vector<std::pair<uint64_t, int32_t>> sparse;
    std::vector<std::string> names;
  };
  struct Part {
    int32_t field = -1;  // -1: a literal
    std::string text;    // the literal, or the field's name
  };
  struct Line {
    uint32_t length = 0;
    uint64_t value = 0, mask = 0, wordMask = 0;
    bool live = false;  // can match at all
    std::string prefix;  // mnemonic and two blanks
    std::vector<Part> parts;
    std::string comment;
  };
  // The instruction lines that take part when `available` (capped at 8) bytes
  // are held, in file order, bucketed by a few bits of the raw bytes.
  struct Index {
    uint32_t lastLength = 0;  // the reported length when nothing matches
    std::vector<unsigned> keyBits;
    std::vector<uint32_t> start;  // bucket b: entries[start[b] .. start[b + 1])
    std::vector<uint32_t> entries;
  };

  void buildIndex(size_t available);
  void appendField(const Field& f, uint64_t word, std::string& text, std::string& comment, bool& commentCopied,
                   const std::string*& commentText) const;

  std::string path_;
  std::vector<std::string> lines_;
  ParsedInstructionSet parsed_;
  uint32_t defaultLength_ = 0;
  std::vector<Field> fields_;
  std::vector<Line> instr_;
  Index index_[9];
};

}  // namespace tv
