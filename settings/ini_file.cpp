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

char foldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A header line gives its name; anything else gives false.
bool headerName(std::string_view line, std::string_view& name) {
  std::string_view t = line;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  if (t.empty() || t.front() != '[') return false;
  const size_t close = t.find(']', 1);
  if (close == std::string_view::npos) return false;
  name = trim(t.substr(1, close - 1));
  return true;
}

// A key line gives its name and value; anything else gives false.
bool keyAndValue(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = line;
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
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
  return s.empty() || isBlank(s.front()) || isBlank(s.back());
}

bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool validSectionName(std::string_view s) {
  return !hasSurroundingBlanks(s) && !hasLineBreakOrNul(s) && s.find(']') == std::string_view::npos;
}

bool validKeyName(std::string_view s) {
  if (hasSurroundingBlanks(s) || hasLineBreakOrNul(s)) return false;
  if (s.find('=') != std::string_view::npos) return false;
  return s.front() != '[' && s.front() != ';' && s.front() != '#';
}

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

size_t IniFile::FoldedHash::operator()(std::string_view s) const {
  // FNV-1a over the folded bytes.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(foldChar(c));
    h *= 0x100000001b3ull;
  }
  return static_cast<size_t>(h);
}

bool IniFile::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldChar(a[i]) != foldChar(b[i])) return false;
  return true;
}

void IniFile::clear() {
  bom_.clear();
  style_ = Eol::Lf;
  prelude_ = Section{};
  sections_.clear();
  sectionIndex_.clear();
}

void IniFile::loadText(std::string_view text) {
  clear();
  if (text.size() > kMaxBytes) text = text.substr(0, kMaxBytes);
  if (text.substr(0, kBom.size()) == kBom) {
    bom_ = std::string(kBom);
    text.remove_prefix(kBom.size());
  }

  bool styleKnown = false;
  size_t lines = 0;
  Section* current = &prelude_;
  size_t pos = 0;
  while (pos < text.size() && lines < kMaxLines) {
    const size_t nl = text.find('\n', pos);
    Line line;
    std::string_view body;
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
        style_ = line.eol;
        styleKnown = true;
      }
    }
    line.text = std::string(body);
    ++lines;

    std::string_view name;
    if (headerName(line.text, name)) {
      Section s;
      s.name = std::string(name);
      s.header = std::move(line);
      sections_.push_back(std::move(s));
      sectionIndex_.try_emplace(sections_.back().name, sections_.size() - 1);
      current = &sections_.back();
      continue;
    }
    std::string_view key, value;
    if (keyAndValue(line.text, key, value)) {
      line.kind = Kind::Key;
      if (current != &prelude_) {
        current->keys.try_emplace(std::string(key), current->body.size());
        current->lastKey = current->body.size();
      }
    }
    current->body.push_back(std::move(line));
  }
}

bool IniFile::loadFile(const std::string& path, std::string* error) {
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
  const size_t want = std::min<size_t>(kMaxBytes, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  data.reserve(want);
  char buf[65536];
  while (data.size() < kMaxBytes) {
    const size_t chunk = std::min(sizeof buf, kMaxBytes - data.size());
    const ssize_t n = ::read(fd, buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  auto measure = [&size](const Line& l) { size += l.text.size() + 2; };
  for (const Line& l : prelude_.body) measure(l);
  for (const Section& s : sections_) {
    measure(s.header);
    for (const Line& l : s.body) measure(l);
  }
  std::string out;
  out.reserve(size);
  out = bom_;
  auto put = [&out](const Line& l) {
    out += l.text;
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
  const auto it = s->keys.find(key);
  return it == s->keys.end() ? nullptr : &s->body[it->second];
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
  return findKeyLine(section, key) != nullptr;
}

std::string IniFile::getString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return std::string(def);
  std::string_view k, v;
  keyAndValue(line->text, k, v);
  // A CR or NUL inside the value (a lone CR ends no line) is dropped, as the
  // writers drop it, so that a value read and written back reads the same.
  std::string value;
  for (char c : v)
    if (c != '\r' && c != '\0') value += c;
  // What the dropped bytes kept from the separator goes as well ("=\r\t x").
  const size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}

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
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return false;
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
  std::string_view k, v;
  keyAndValue(line->text, k, v);
  int64_t value = 0;
  return parseInt64(v, value) ? value : def;
}

int32_t IniFile::getInt(std::string_view section, std::string_view key, int32_t def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return def;
  std::string_view k, v;
  keyAndValue(line->text, k, v);
  int64_t value = 0;
  if (!parseInt64(v, value)) return def;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return def;
  }
  return static_cast<int32_t>(value);
}

bool IniFile::getBool(std::string_view section, std::string_view key, bool def) const {
  const Line* line = findKeyLine(section, key);
  if (!line) return def;
  std::string_view k, v;
  keyAndValue(line->text, k, v);
  int64_t value = 0;
  return parseInt64(v, value) ? value != 0 : def;
}

bool IniFile::hasLines() const {
  return !prelude_.body.empty() || !sections_.empty();
}

IniFile::Line& IniFile::lastLine() {
  if (!sections_.empty()) {
    Section& s = sections_.back();
    return s.body.empty() ? s.header : s.body.back();
  }
  return prelude_.body.back();
}

bool IniFile::setString(std::string_view section, std::string_view key, std::string_view value) {
  if (!validSectionName(section) || !validKeyName(key)) return false;
  const std::string v = cleanValue(value);

  Section* s = findSection(section);
  if (!s) {
    if (hasLines()) {
      Line& last = lastLine();
      if (last.eol == Eol::None) last.eol = style_;
      if (!trim(last.text).empty()) {
        Section& owner = sections_.empty() ? prelude_ : sections_.back();
        owner.body.push_back(Line{std::string(), style_, Kind::Other});
      }
    }
    Section fresh;
    fresh.name = std::string(section);
    fresh.header = Line{"[" + fresh.name + "]", style_, Kind::Other};
    sections_.push_back(std::move(fresh));
    sectionIndex_.emplace(std::string(section), sections_.size() - 1);
    s = &sections_.back();
  }

  if (const auto it = s->keys.find(key); it != s->keys.end()) {
    // Keep the line's own layout up to the value: indentation, the key's
    // spelling and any blanks after '='.
    std::string& text = s->body[it->second].text;
    size_t start = text.find('=') + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    text.resize(start);
    text += v;
    return true;
  }

  const size_t at = s->lastKey == SIZE_MAX ? 0 : s->lastKey + 1;
  Line& before = at == 0 ? s->header : s->body[at - 1];
  if (before.eol == Eol::None) before.eol = style_;
  Line added{std::string(), style_, Kind::Key};
  added.text.reserve(key.size() + 1 + v.size());
  added.text.append(key).append(1, '=').append(v);
  s->body.insert(s->body.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
  // Only non-key lines follow the last key line, so no stored index moves.
  s->keys.emplace(std::string(key), at);
  s->lastKey = at;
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
    if (it != sectionIndex_.end() && it->second == i) names.push_back(sections_[i].name);
  }
  return names;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
  std::vector<std::string> names;
  const Section* s = findSection(section);
  if (!s) return names;
  for (size_t i = 0; i < s->body.size(); ++i) {
    std::string_view k, v;
    if (s->body[i].kind != Kind::Key || !keyAndValue(s->body[i].text, k, v)) continue;
    const auto it = s->keys.find(k);
    if (it != s->keys.end() && it->second == i) names.emplace_back(k);
  }
  return names;
}

}  // namespace tv
