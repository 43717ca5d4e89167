// A small INI-style text file reader and writer that keeps a user's file as
// it is.
//
// Why our own: the settings file has section and key names with blanks in
// them ("[USB section]", "Refresh interval=1") that must stand as written, and
// a file that a user edited by hand must come back from a load and save with
// every line in its place.
//
// Format and rules
// - A line whose first non-blank character is '[' and which holds a later ']'
//   is a section header; the name is the text between them without
//   surrounding blanks ("[ USB section ]" names "USB section").
// - A line whose first non-blank character is ';' or '#' is a comment.
// - A line holding '=' with a non-empty name before it is a key line: the
//   name is the text before the first '=', the value the text after it, both
//   without surrounding blanks, tabs or CRs. Values carry no quoting.
// - Every other line (blank, odd, binary junk) is kept verbatim and ignored.
//   Key lines before the first section header are kept but not addressable.
// - Section and key names are matched case-insensitively for ASCII letters,
//   as the classic Windows profile functions do; other bytes match exactly.
//   When a name occurs twice, the first occurrence wins: the first section of
//   that name, and the first key of that name in it. Later duplicates are
//   kept verbatim and never read or changed.
// - Line ends: LF and CRLF both load, per line. Saving writes every line with
//   the ending it had; new lines get the file's style (the ending of its
//   first line, LF for a file without one). A UTF-8 byte-order mark at the
//   start is kept and skipped for parsing.
// - Limits: only the first kMaxBytes bytes and the first kMaxLines lines are
//   read; whatever lies beyond is treated as absent (and is not written back
//   by a later save).
//
// Writing
// - setString/setInt/setBool change the value of an existing key in place
//   (keeping the file's spelling of the key name) or append `key=value` after
//   the last key line of the section (after its header when it has none); a
//   new section is appended at the end of the file, after a blank line when
//   the file does not already end with one.
// - Values are written as given, except that CR, LF and NUL are removed so a
//   value can never start a new line (and so inject keys or sections).
//   Surrounding blanks of a value do not survive a reload (reading trims).
// - A section or key name that could not be read back as itself (empty,
//   surrounding blanks, CR/LF/NUL, ']' in a section name, '=' in a key name
//   or a key name starting with '[', ';' or '#') is refused: the setter
//   returns false and changes nothing.
//
// Reading integers: the trimmed value must be an optional '+' or '-' followed
// by decimal digits only, and fit the result type; anything else (empty,
// "0x10", "12abc", "1 2", out of range) gives the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tv {

class IniFile {
 public:
  static constexpr size_t kMaxBytes = size_t{16} << 20;  // 16 MiB
  static constexpr size_t kMaxLines = size_t{1} << 20;

  IniFile() = default;

  // Replaces the content with the given text (cut to the limits above).
  void loadText(std::string_view text);

  // Replaces the content with the file's text. On failure (missing file,
  // unreadable, a folder) the content is emptied, false is returned and
  // *error, when given, says why. A file longer than kMaxBytes loads its
  // first kMaxBytes.
  bool loadFile(const std::string& path, std::string* error = nullptr);

  // The file's text as it would be saved.
  std::string text() const;

  // Writes text() through the checked host-file writer (WriteOutputFile):
  // a new file in the same folder, synced, then renamed over `path` (over the
  // target of `path` when it is a symbolic link; a FIFO or character device
  // is written in place; a folder or other kind of file is refused). On
  // failure the old file is untouched, the temporary file removed, false
  // returned and *error set. A replaced file keeps its permission bits; a new
  // one gets the user's default (0666 less the umask).
  bool saveFile(const std::string& path, std::string* error = nullptr) const;

  bool hasSection(std::string_view section) const;
  bool hasKey(std::string_view section, std::string_view key) const;

  // The trimmed value, or `def` when the section or key is absent. A CR or
  // NUL inside the value is dropped, as the setters drop it, so a value read
  // and written back reads as itself.
  std::string getString(std::string_view section, std::string_view key,
                        std::string_view def = {}) const;
  // Decimal 32-bit signed integer (see the rules above), else `def`.
  int32_t getInt(std::string_view section, std::string_view key, int32_t def) const;
  // Decimal 64-bit signed integer, else `def`.
  int64_t getInt64(std::string_view section, std::string_view key, int64_t def) const;
  // Read as a 64-bit integer: non-zero is true; not an integer gives `def`.
  bool getBool(std::string_view section, std::string_view key, bool def) const;

  // Return false, changing nothing, for a refused name (see above).
  bool setString(std::string_view section, std::string_view key, std::string_view value);
  bool setInt(std::string_view section, std::string_view key, int64_t value);
  bool setUInt(std::string_view section, std::string_view key, uint64_t value);
  bool setBool(std::string_view section, std::string_view key, bool value);

  // setString for each entry, in order, with the section found once and the
  // keys it does not hold yet inserted together. Returns false, changing
  // nothing, when the section name or any key name is refused.
  struct KeyValue {
    std::string_view key;
    std::string_view value;
  };
  bool setStrings(std::string_view section, const std::vector<KeyValue>& entries);

  // Calls f(key, value) for every addressable key of a section (the first
  // line of each name), in file order: the key as spelled in the file, the
  // value as parseInt64 and the integer getters read it (getString also drops
  // CR and NUL from it). Nothing is called for an absent section. The views
  // point into the file's text: they hold until the next change.
  template <class F>
  void forEachKey(std::string_view section, F&& f) const {
    const Section* s = findSection(section);
    if (!s) return;
    for (const Line& l : s->body)
      if (l.first) f(keyOf(l), rawValue(l));
  }

  // The names of the addressable sections and of the keys of one section, in
  // file order, first occurrences only, spelled as in the file.
  std::vector<std::string> sectionNames() const;
  std::vector<std::string> keyNames(std::string_view section) const;

  // Whether two section or key names are the same name (ASCII letters folded).
  static bool sameName(std::string_view a, std::string_view b) { return FoldedEqual{}(a, b); }

  // Parses a decimal integer as the getters do; false when it does not read.
  static bool parseInt64(std::string_view text, int64_t& out);

 private:
  enum class Kind : uint8_t { Other, Key };
  enum class Eol : uint8_t { None, Lf, CrLf };

  // A line's text (without its line end) is a span of text_.
  struct Line {
    size_t at = 0, length = 0;
    Eol eol = Eol::None;
    Kind kind = Kind::Other;
    bool first = false;  // a key line that is the first of its name in its section
    // Key lines: where the trimmed key name and the value (after the blanks
    // that follow '=') start in the line, and the name's length.
    size_t keyAt = 0, keyLength = 0, valueAt = 0;
  };

  // The key lines of a section, indexed by name with ASCII letters folded:
  // an open-addressed table of body positions with their names' hashes, the
  // names themselves read from the lines, so a section of a thousand keys
  // costs no allocation per key.
  class KeyIndex {
   public:
    // Body index of the key, or SIZE_MAX.
    size_t find(std::string_view text, const std::vector<Line>& body, std::string_view key, size_t hash) const;
    // Adds body[at] under its key unless that name is indexed already;
    // true when added.
    bool insert(std::string_view text, const std::vector<Line>& body, size_t at);
    // Adds body[at], whose name (of this hash) is not indexed yet.
    void add(size_t at, size_t hash);
    // Room for `more` keys without growing.
    void reserve(size_t more);

   private:
    struct Slot {
      uint32_t hash = 0;
      uint32_t line = 0;  // body index + 1; 0: empty
    };
    void grow();
    void rehash(size_t size);  // a power of two
    std::vector<Slot> slots_;
    size_t count_ = 0;
  };

  // Names compare and hash with ASCII letters folded, so a lookup by a
  // string_view needs no folded copy of the name.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using NameIndex = std::unordered_map<std::string, size_t, FoldedHash, FoldedEqual>;

  struct Section {
    Line header;                 // unused for the prelude
    std::string name;            // as in the file
    std::vector<Line> body;      // lines after the header up to the next one
    KeyIndex keys;               // name as first spelled -> body index
    size_t lastKey = SIZE_MAX;   // body index of the last key line
  };

  std::string_view lineText(const Line& line) const { return {text_.data() + line.at, line.length}; }
  std::string_view keyOf(const Line& line) const { return {text_.data() + line.at + line.keyAt, line.keyLength}; }
  // A key line's value as read (see getString for what the string form drops).
  std::string_view rawValue(const Line& line) const {
    return {text_.data() + line.at + line.valueAt, line.length - line.valueAt};
  }
  // A new line holding `text`, stored at the end of text_.
  Line newLine(std::string_view text, Eol eol, Kind kind);
  // Puts a value (CR, LF and NUL already removed) where the line's value starts.
  void replaceValue(Line& line, std::string_view cleanedValue);
  // Drops the text of replaced values from text_ once it outweighs the rest.
  void compact();
  // The section to write into, appended (after a blank line) when absent.
  Section& sectionForWrite(std::string_view section);
  // setString into a found section, the names already checked.
  void setInSection(Section& s, std::string_view key, std::string_view value);
  const Line* findKeyLine(std::string_view section, std::string_view key) const;
  Section* findSection(std::string_view section);
  const Section* findSection(std::string_view section) const;
  Line& lastLine();
  bool hasLines() const;
  void clear();

  std::string text_;    // every line's text (see Line), BOM and line ends not included
  size_t garbage_ = 0;  // bytes of text_ no line holds any more
  std::string bom_;
  Eol style_ = Eol::Lf;
  Section prelude_;                 // lines before the first header
  std::vector<Section> sections_;
  NameIndex sectionIndex_;  // name as first spelled -> index
};

}  // namespace tv
