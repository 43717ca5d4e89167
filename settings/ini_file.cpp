/*
 * Keeps INI text in one buffer, text_, and describes it as lines holding offsets into that buffer,
 * so a value can be edited without reformatting the lines around it. loadText() splits the text
 * into sections and indexes their keys by hash. The getters go through findSection() and
 * findKeyLine(), the setters through sectionForWrite() and setInSection(). An edit rewrites a
 * value in place or moves its line to the end of text_; the bytes left dead are counted in
 * garbage_ until compact() drops them. text() writes the lines in section order, so their order
 * inside text_ doesn't matter.
 */
#include "settings/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/host_file.h"

namespace tv {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII letters folded to lower case, eight bytes at a time: a byte from 'A'
// to 'Z' gains 0x20, every other byte (UTF-8 included) stays as it is.
uint64_t foldWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  // With bit 7 cleared, the largest sum below is 0x7F + 0x3F = 0xBE, so no byte carries into its
  // neighbour.
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;  // bit 7 set where low7 >= 'A'
  const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // bit 7 set where low7 > 'Z'
  // ~w drops bytes of 0x80 and up: 0xC1 has the low bits of 'A' but must stay as it is. For 'Z',
  // 0x5A + 0x25 = 0x7F leaves pastZ clear; for '[', 0x5B + 0x25 = 0x80 sets it.
  const uint64_t upper = atLeastA & ~pastZ & ~w & (0x80 * kOnes);
  // 0x80 >> 2 is 0x20, the distance from upper to lower case.
  return w | (upper >> 2);
}

// Up to eight bytes of `s` from `at` as a little-endian word, zero-padded.
uint64_t loadWord(std::string_view s, size_t at) {
  uint64_t w = 0;
  // Needs at < s.size(), or the subtraction wraps. The zero padding makes "a" and "a\0" the same
  // word, so callers must take the length into account themselves.
  std::memcpy(&w, s.data() + at, std::min<size_t>(8, s.size() - at));
  return w;
}

// A header line gives its name; anything else gives false.
bool headerName(std::string_view line, std::string_view& name) {
  std::string_view t = line;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  if (t.empty() || t.front() != '[') return false;
  const size_t close = t.find(']', 1);
  if (close == std::string_view::npos) return false;
  // What follows the first ']' is ignored: "[ A ] x" gives "A". The name may be empty, and it is a
  // view into the caller's line.
  name = trim(t.substr(1, close - 1));
  return true;
}

// A key line gives its name and value; anything else gives false.
bool keyAndValue(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = line;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  // A line starting with '[' but lacking ']' is no header, and it is no key either, even if it
  // holds '='.
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
  // The first '=' separates: "a=b=c" gives key "a" and value "b=c".
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(t.substr(0, eq));
  if (key.empty()) return false;
  // Only the blanks around the separator go: a value keeps its trailing blanks.
  value = t.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

bool hasSurroundingBlanks(std::string_view s) {
  // Empty counts as blank-edged, which is what lets validKeyName() call front() after this test.
  return s.empty() || isBlank(s.front()) || isBlank(s.back());
}

// The empty test comes first because an empty view may have a null data(), which memchr must not
// be given.
bool holds(std::string_view s, char c) { return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr; }

bool hasLineBreakOrNul(std::string_view s) { return holds(s, '\r') || holds(s, '\n') || holds(s, '\0'); }

// Accepts just the names that headerName() reads back unchanged: "a]b" would come back as "a".
bool validSectionName(std::string_view s) {
  return !hasSurroundingBlanks(s) && !hasLineBreakOrNul(s) && !holds(s, ']');
}

bool validKeyName(std::string_view s) {
  if (hasSurroundingBlanks(s) || hasLineBreakOrNul(s)) return false;
  if (holds(s, '=')) return false;
  // With one of these first characters the written line would be read back as a header, a comment
  // or plain text, and the key would be lost.
  return s.front() != '[' && s.front() != ';' && s.front() != '#';
}

// Removes the characters rather than replacing them: "a\r\nb" becomes "ab". A line break left in
// would split the value into two lines on the next load.
std::string cleanValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

std::string errnoText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

}  // namespace

// Names that FoldedEqual calls equal must hash alike; both fold through foldWord(), so a change to
// the folding has to reach both.
size_t IniFile::FoldedHash::operator()(std::string_view s) const {
  // A multiply-xorshift mix over the folded words, seeded with the length,
  // then a finish that carries every input bit into the low bits (the table
  // index): names that differ only in their last bytes ("Accumulation 12",
  // "Accumulation 13") must not crowd into a few slots.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  for (size_t at = 0; at < s.size(); at += 8) {
    h = (h ^ foldWord(loadWord(s, at))) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

bool IniFile::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  // Lengths are compared first because the zero-padded words below can't tell a short name from
  // one with trailing NULs.
  if (a.size() != b.size()) return false;
  if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t at = 0; at < a.size(); at += 8)
    if (foldWord(loadWord(a, at)) != foldWord(loadWord(b, at))) return false;
  return true;
}

// Linear probing; `h` must be FoldedHash of `key`. The result is an index into `body`, or SIZE_MAX
// when the key is absent. The loop ends at an empty slot, and add() guarantees one by keeping the
// table at most half full.
size_t IniFile::KeyIndex::find(std::string_view text, const std::vector<Line>& body, std::string_view key,
                               size_t h) const {
  if (slots_.empty()) return SIZE_MAX;
  // Table sizes are powers of two (16, then doubled or quadrupled), so the mask replaces a modulo.
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask; slots_[i].line != 0; i = (i + 1) & mask) {
    // The stored hash sorts out most mismatches before the key text is read.
    if (slots_[i].hash != static_cast<uint32_t>(h)) continue;
    const Line& l = body[slots_[i].line - 1];
    if (FoldedEqual{}(std::string_view(text.data() + l.at + l.keyAt, l.keyLength), key)) return slots_[i].line - 1;
  }
  return SIZE_MAX;
}

// Returns false for a repeated key and leaves the earlier line in the index, so lookups find the
// first occurrence.
bool IniFile::KeyIndex::insert(std::string_view text, const std::vector<Line>& body, size_t at) {
  const Line& added = body[at];
  const std::string_view key(text.data() + added.at + added.keyAt, added.keyLength);
  const size_t h = FoldedHash{}(key);
  if (find(text, body, key, h) != SIZE_MAX) return false;
  add(at, h);
  return true;
}

// Doesn't look for duplicates: the caller must already have had a miss from find() for this key.
void IniFile::KeyIndex::add(size_t at, size_t h) {
  // With 16 slots the ninth key triggers growth: (8 + 1) * 2 = 18 > 16, and the table goes to 64.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (slots_[i].line != 0) i = (i + 1) & mask;
  // The line is stored plus one, so that 0 can mark an empty slot.
  slots_[i] = Slot{static_cast<uint32_t>(h), static_cast<uint32_t>(at + 1)};
  ++count_;
}

// Makes room for `more` further keys with one rehash at most: 5 keys and 20 more need 50 slots, so
// 16 becomes 64.
void IniFile::KeyIndex::reserve(size_t more) {
  size_t size = slots_.empty() ? 16 : slots_.size();
  while ((count_ + more) * 2 > size) size *= 2;
  if (size != slots_.size()) rehash(size);
}

void IniFile::KeyIndex::grow() { rehash(slots_.empty() ? 16 : slots_.size() * 4); }

// `size` must be a power of two larger than the number of keys. The entries are known to be
// distinct, so they are placed without comparing names, and count_ stays as it is.
void IniFile::KeyIndex::rehash(size_t size) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  // The stored hash is the low 32 bits of the name's: enough to place it
  // again in any table of up to 2^32 slots.
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.line == 0) continue;
    size_t i = s.hash & mask;
    while (slots_[i].line != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void IniFile::clear() {
  text_.clear();
  garbage_ = 0;
  bom_.clear();
  style_ = Eol::Lf;
  prelude_ = Section{};
  sections_.clear();
  sectionIndex_.clear();
}

void IniFile::loadText(std::string_view text) {
  clear();
  // The limit counts a leading byte order mark too; text past it is dropped and won't come back
  // from text().
  if (text.size() > kMaxBytes) text = text.substr(0, kMaxBytes);
  if (text.substr(0, kBom.size()) == kBom) {
    bom_ = std::string(kBom);
    text.remove_prefix(kBom.size());
  }
  text_.assign(text);
  // Parsing goes on over the stored copy, so the pointer differences below are offsets into text_.
  text = text_;

  bool styleKnown = false;
  size_t lines = 0;
  Section* current = &prelude_;
  size_t pos = 0;
  while (pos < text.size() && lines < kMaxLines) {
    const size_t nl = text.find('\n', pos);
    Line line;
    std::string_view body;
    // A last line without a line break is marked None, so text() doesn't add one.
    if (nl == std::string_view::npos) {
      body = text.substr(pos);
      line.eol = Eol::None;
      pos = text.size();
    } else {
      body = text.substr(pos, nl - pos);
      if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
        line.eol = Eol::CrLf;
      } else {
        line.eol = Eol::Lf;
      }
      pos = nl + 1;
      if (!styleKnown) {
        // The first line break found sets the style for lines added later; a text without one
        // keeps Lf from clear().
        style_ = line.eol;
        styleKnown = true;
      }
    }
    line.at = static_cast<size_t>(body.data() - text.data());
    line.length = body.size();
    ++lines;

    std::string_view name;
    if (headerName(body, name)) {
      Section s;
      s.name = std::string(name);
      s.header = std::move(line);
      sections_.push_back(std::move(s));
      // For a repeated section name the index keeps the first one. Later ones stay in sections_
      // and are written out, but lookups by name don't reach them.
      sectionIndex_.try_emplace(sections_.back().name, sections_.size() - 1);
      // push_back may have moved the sections, so the pointer has to be taken anew here.
      current = &sections_.back();
      continue;
    }
    std::string_view key, value;
    if (keyAndValue(body, key, value)) {
      line.kind = Kind::Key;
      // Offsets count from the start of the line: "  a = 5" gives keyAt 2, keyLength 1 and valueAt
      // 6. Moving the line within text_ therefore changes only `at`.
      line.keyAt = static_cast<size_t>(key.data() - body.data());
      line.keyLength = key.size();
      line.valueAt = static_cast<size_t>(value.data() - body.data());
    }
    current->body.push_back(line);
    // Keys ahead of the first header are kept for output but not indexed, so the getters can't
    // find them.
    if (current != &prelude_ && line.kind == Kind::Key) {
      const size_t at = current->body.size() - 1;
      current->body.back().first = current->keys.insert(text_, current->body, at);
      // Repeated keys count here as well: new keys go in after this line, and no indexed line may
      // follow it.
      current->lastKey = at;
    }
  }
}

bool IniFile::loadFile(const std::string& path, std::string* error) {
  // Clearing first means that a failed load leaves the object empty rather than with its former
  // content.
  clear();
  // Non-blocking open, so that a FIFO or device node given as the path cannot
  // hang us; anything but a regular file is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errnoText(path, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  std::string data;
  // The reported size only sets the reservation; reading goes on to the end of the file or to
  // kMaxBytes.
  const size_t want = std::min<size_t>(kMaxBytes, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  data.reserve(want);
  char buf[65536];
  while (data.size() < kMaxBytes) {
    const size_t chunk = std::min(sizeof buf, kMaxBytes - data.size());
    const ssize_t n = ::read(fd, buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may change errno.
      const int err = errno;
      ::close(fd);
      if (error) *error = errnoText(path, err);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  loadText(data);
  return true;
}

std::string IniFile::text() const {
  size_t size = bom_.size();
  // Two bytes per line cover the longest line end, so the reservation is an upper bound.
  auto measure = [&size](const Line& l) { size += l.length + 2; };
  for (const Line& l : prelude_.body) measure(l);
  for (const Section& s : sections_) {
    measure(s.header);
    for (const Line& l : s.body) measure(l);
  }
  std::string out;
  out.reserve(size);
  out = bom_;
  auto put = [this, &out](const Line& l) {
    out += lineText(l);
    if (l.eol == Eol::Lf) out += '\n';
    if (l.eol == Eol::CrLf) out += "\r\n";
  };
  for (const Line& l : prelude_.body) put(l);
  for (const Section& s : sections_) {
    put(s.header);
    for (const Line& l : s.body) put(l);
  }
  return out;
}

bool IniFile::saveFile(const std::string& path, std::string* error) const {
  std::string why;
  if (WriteOutputFile(path, text(), why)) return true;
  if (error) *error = why;
  return false;
}

// The pointer holds until sections_ next grows or is cleared.
const IniFile::Section* IniFile::findSection(std::string_view section) const {
  const auto it = sectionIndex_.find(section);
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::findSection(std::string_view section) {
  const auto it = sectionIndex_.find(section);
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Line* IniFile::findKeyLine(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (!s) return nullptr;
  const size_t at = s->keys.find(text_, s->body, key, FoldedHash{}(key));
  return at == SIZE_MAX ? nullptr : &s->body[at];
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
  return findKeyLine(section, key) != nullptr;
}

std::string IniFile::getString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  const Line* line = findKeyLine(section, key);
  // The default stands for a missing key only; a key with an empty value gives an empty string.
  if (!line) return std::string(def);
  const std::string_view v = rawValue(*line);
  // A CR or NUL inside the value (a lone CR ends no line) is dropped, as the
  // writers drop it, so that a value read and written back reads the same.
  std::string value;
  for (char c : v)
    if (c != '\r' && c != '\0') value += c;
  // What the dropped bytes kept from the separator goes as well ("=\r\t x").
  const size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}

// Takes an optional sign and then digits only, with blanks allowed around the whole: "+5" is read,
// "- 5" and "5x" are refused. `out` is left untouched on failure.
bool IniFile::parseInt64(std::string_view text, int64_t& out) {
  std::string_view t = trim(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: after 1844674407370955161 a 5 still fits in 64
    // bits, a 6 doesn't.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
    // The minimum is handled apart because its magnitude, 2^63, doesn't fit in int64_t and so
    // can't be cast and then negated.
    out = magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                        : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMaxPositive) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

int64_t IniFile::getInt64(std::string_view section, std::string_view key, int64_t def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return def;
  const std::string_view v = rawValue(*line);
  int64_t value = 0;
  return parseInt64(v, value) ? value : def;
}

int32_t IniFile::getInt(std::string_view section, std::string_view key, int32_t def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return def;
  const std::string_view v = rawValue(*line);
  int64_t value = 0;
  if (!parseInt64(v, value)) return def;
  // Out of range gives the default, not the nearest limit: 3000000000 isn't clamped to 2147483647.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return def;
  }
  return static_cast<int32_t>(value);
}

bool IniFile::getBool(std::string_view section, std::string_view key, bool def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return def;
  const std::string_view v = rawValue(*line);
  int64_t value = 0;
  // Any number other than zero is true; a word such as "yes" doesn't parse and gives the default.
  return parseInt64(v, value) ? value != 0 : def;
}

bool IniFile::hasLines() const {
  return !prelude_.body.empty() || !sections_.empty();
}

// Call only when hasLines() is true; with neither sections nor prelude lines there is no element
// to refer to.
IniFile::Line& IniFile::lastLine() {
  if (!sections_.empty()) {
    Section& s = sections_.back();
    return s.body.empty() ? s.header : s.body.back();
  }
  return prelude_.body.back();
}

// Finds the section or appends it at the end. The reference holds until another section is added.
// The name must have passed validSectionName().
IniFile::Section& IniFile::sectionForWrite(std::string_view section) {
  if (Section* s = findSection(section)) return *s;
  if (hasLines()) {
    Line& last = lastLine();
    // Without a line end here the new header would be joined to the last line.
    if (last.eol == Eol::None) last.eol = style_;
    // One blank line is put before the new header unless the last line is blank already.
    if (!trim(lineText(last)).empty()) {
      Section& owner = sections_.empty() ? prelude_ : sections_.back();
      owner.body.push_back(newLine({}, style_, Kind::Other));
    }
  }
  Section fresh;
  fresh.name = std::string(section);
  fresh.header = newLine("[" + fresh.name + "]", style_, Kind::Other);
  sections_.push_back(std::move(fresh));
  sectionIndex_.emplace(std::string(section), sections_.size() - 1);
  return sections_.back();
}

// Puts the text at the very end of text_, which setInSection() relies on when it appends '=' to
// the key just stored. The key and value offsets are left to the caller.
IniFile::Line IniFile::newLine(std::string_view text, Eol eol, Kind kind) {
  Line line;
  line.at = text_.size();
  line.length = text.size();
  line.eol = eol;
  line.kind = kind;
  text_ += text;
  return line;
}

// `cleanedValue` must not be a view into text_, which is resized and overwritten here. It must
// also be free of line breaks.
void IniFile::replaceValue(Line& line, std::string_view cleanedValue) {
  const size_t length = line.valueAt + cleanedValue.size();
  if (line.at + line.length == text_.size()) {
    // The last text stored: it grows or shrinks where it is.
    text_.resize(line.at + line.valueAt);
    text_ += cleanedValue;
  } else if (length <= line.length) {
    // Replaces as many bytes as it writes, so no other line's offset moves. Turning "a=12" into
    // "a=5" leaves one dead byte behind.
    text_.replace(line.at + line.valueAt, cleanedValue.size(), cleanedValue);
    garbage_ += line.length - length;
  } else {
    // Moves to the end of the text, with its layout up to the value.
    const size_t at = text_.size();
    text_.append(text_, line.at, line.valueAt);
    text_ += cleanedValue;
    // The whole former copy of the line is dead now, its key included.
    garbage_ += line.length;
    line.at = at;
  }
  line.length = length;
  // The value as read starts after the blanks that follow '=': a value given
  // with leading blanks loses them on reading.
  const std::string_view t = lineText(line);
  size_t at = line.valueAt;
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  line.valueAt = at;
  // Compacting copies every line, so it waits until the dead bytes pass 64 KiB and make up more
  // than half of text_.
  if (garbage_ > (size_t{64} << 10) && garbage_ * 2 > text_.size()) compact();
}

// Only `at` changes: key and value offsets are relative to the line, and the key indexes hold
// positions in `body`. A line that is not yet in prelude_ or a section would lose its text.
void IniFile::compact() {
  std::string kept;
  kept.reserve(text_.size() - garbage_);
  auto keep = [this, &kept](Line& l) {
    const size_t at = kept.size();
    kept.append(text_, l.at, l.length);
    l.at = at;
  };
  for (Line& l : prelude_.body) keep(l);
  for (Section& s : sections_) {
    keep(s.header);
    for (Line& l : s.body) keep(l);
  }
  text_ = std::move(kept);
  garbage_ = 0;
}

void IniFile::setInSection(Section& s, std::string_view key, std::string_view value) {
  // The value is copied only when it must be cleaned or lies in the text it
  // is written into.
  std::string cleaned;
  std::string_view v = value;
  const bool inText = !value.empty() && value.data() >= text_.data() && value.data() < text_.data() + text_.size();
  if (inText || hasLineBreakOrNul(value)) {
    cleaned = cleanValue(value);
    v = cleaned;
  }
  const size_t h = FoldedHash{}(key);
  if (const size_t at = s.keys.find(text_, s.body, key, h); at != SIZE_MAX) {
    // Keep the line's own layout up to the value: indentation, the key's
    // spelling and any blanks after '='.
    replaceValue(s.body[at], v);
    return;
  }

  // A new key goes right after the last key line, so blank lines and comments that end the section
  // stay below it. A section without keys takes it directly under the header.
  const size_t at = s.lastKey == SIZE_MAX ? 0 : s.lastKey + 1;
  Line& before = at == 0 ? s.header : s.body[at - 1];
  if (before.eol == Eol::None) before.eol = style_;
  Line added = newLine(key, style_, Kind::Key);
  text_ += '=';
  // The '=' was appended outside newLine(), so the length is corrected by hand: key "abc" gives
  // length 4 and valueAt 4.
  added.length = key.size() + 1;
  added.keyLength = key.size();
  added.valueAt = added.length;
  // `added` isn't in the body yet, so compact() would miss it. It can't run here: the line is the
  // last text, so no dead bytes are added, and text_ has only grown since the last threshold
  // check.
  replaceValue(added, v);
  // Only non-key lines follow the last key line, so no stored index moves.
  if (at == s.body.size()) {
    s.body.push_back(std::move(added));
  } else {
    s.body.insert(s.body.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
  }
  // The miss from find() above makes add() enough; its hash is used again.
  s.keys.add(at, h);
  s.body[at].first = true;
  s.lastKey = at;
}

bool IniFile::setString(std::string_view section, std::string_view key, std::string_view value) {
  // Both names are checked before sectionForWrite(), so a refused key doesn't leave an empty
  // section behind.
  if (!validSectionName(section) || !validKeyName(key)) return false;
  setInSection(sectionForWrite(section), key, value);
  return true;
}

bool IniFile::setStrings(std::string_view section, const std::vector<KeyValue>& entries) {
  if (!validSectionName(section)) return false;
  // All keys are checked before the first write, so the entries go in together or not at all. If a
  // key is repeated, its last value wins.
  for (const KeyValue& e : entries)
    if (!validKeyName(e.key)) return false;
  if (entries.empty()) return true;
  // The reference stays good through the loop, as setInSection() adds no sections.
  Section& s = sectionForWrite(section);
  size_t bytes = 0;
  // The extra byte is for '='; line ends are not stored in text_ but added by text().
  for (const KeyValue& e : entries) bytes += e.key.size() + e.value.size() + 1;
  text_.reserve(text_.size() + bytes);
  s.body.reserve(s.body.size() + entries.size());
  s.keys.reserve(entries.size());
  for (const KeyValue& e : entries) setInSection(s, e.key, e.value);
  return true;
}

bool IniFile::setInt(std::string_view section, std::string_view key, int64_t value) {
  return setString(section, key, std::to_string(value));
}

bool IniFile::setUInt(std::string_view section, std::string_view key, uint64_t value) {
  return setString(section, key, std::to_string(value));
}

bool IniFile::setBool(std::string_view section, std::string_view key, bool value) {
  return setString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::sectionNames() const {
  std::vector<std::string> names;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const auto it = sectionIndex_.find(sections_[i].name);
    // The index points at the first section of a name, so a repeated header is listed once, in the
    // place of its first occurrence.
    if (it != sectionIndex_.end() && it->second == i) names.push_back(sections_[i].name);
  }
  return names;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
  std::vector<std::string> names;
  forEachKey(section, [&names](std::string_view key, std::string_view) { names.emplace_back(key); });
  return names;
}

}  // namespace tv
