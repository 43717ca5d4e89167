/*
 * Checks the texts made from a code object's bytes: the process description, the export table and
 * the import table. BuildCode turns a CodeDef into bytes, and the Describe functions give the
 * lines for them directly. The functions ending in Text get the same bytes through a
 * RecordingSource, which shows the ranges they read and in what order, and can make one read fail.
 * The later tests shorten or corrupt the bytes, or fail a read, and expect a mark wherever text is
 * lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/code_object.h"
#include "layout_builders.h"

namespace tv {
namespace {

using test::BuildCode;
using test::CodeDef;

// The micro sign as its two UTF-8 bytes, independent of the encoding the source is compiled with.
const std::string kMu = "\xC2\xB5";

ViewLines Body(std::initializer_list<const char*> texts) {
  ViewLines v;
  for (const char* t : texts) v.push_back({t, LineStyle::Body});
  return v;
}

// Searches inside each line and not just at its start, because the mark of a lost object line is
// indented by a tab.
bool HasMark(const ViewLines& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const ViewLine& l) { return l.text.find("[Shortened: ") != std::string::npos; });
}

// Records every read; fails the read numbered `failAt` (from 0) when set.
class RecordingSource : public CodeObjectSource {
 public:
  explicit RecordingSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
  bool read(uint32_t offset, uint32_t count, std::vector<uint8_t>& out) override {
    // The read is recorded before it may fail, so a failed one is listed too and its number is
    // size - 1. With failAt = 1 read 0 passes and the second returns false with out untouched; -1
    // matches no read.
    reads.push_back({offset, count});
    if (static_cast<int>(reads.size()) - 1 == failAt) return false;
    return inner_.read(offset, count, out);
  }
  void checkReceiver() override { ++checks; }
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  int failAt = -1;
  int checks = 0;

 private:
  SpanCodeSource inner_;
};

CodeDef MonitorCode() {
  CodeDef d;
  // The number after the name is the index of the object record: TimerTick with 1 lives in
  // MonitorIrq, GetStatus with 0 in MonitorMain.
  d.exports = {
      {"TimerTick", 1, 0x30, 0x444},       // interrupt handler, PL 0, interrupts and switching
      {},                                  // empty entry
      {"GetStatus", 0, 0xC7, 0x3A4},       // procedure, PL 3, messages, from the caller
      {"Report", 2, 0x7E, 0x4E4},          // regular message, PL 2
  };
  d.imports = {{"NetService", "Send"}, {}, {"Logger", "Write"}};
  // The last number times 32 is the record's size in bytes, as the chain test below relies on: 4
  // puts the second record 128 bytes after the first, and 3 puts the third 96 bytes after that.
  d.records = {{"MonitorMain", 0x3C, 4}, {"MonitorIrq", 0x3D, 3}, {"MonitorMsg", 0x3E, 5}};
  return d;
}

TEST(ProcessDescription, ProcessWordsDecodeIntoTheirLines) {
  struct Case {
    uint32_t word;
    const char* cpl;
    const char* task;
    const char* state;
  };
  // The low 16 bits are the task ID, and bits 18 and 19 the CPL: 000CFFFF gives task FFFF and CPL
  // 3. The first word has bits 16, 17 and 20 to 23 set and shows all four states Enabled; the
  // other two have them clear and show Disabled.
  const Case cases[] = {{0x00F30012, "0", "0012", "Enabled"}, {0x00040000, "1", "0000", "Disabled"},
                        {0x000CFFFF, "3", "FFFF", "Disabled"}};
  for (const Case& c : cases) {
    CodeDef d;
    d.word = c.word;
    d.exports = {{"A", 0, 0, 0}};
    d.imports = {{"B", "C"}, {}};
    const ViewLines lines = DescribeProcess("Monitor [active]", BuildCode(d));
    ViewLines expect = {{"Process: Monitor", LineStyle::Title}};
    const std::string s = c.state;
    for (const std::string& t :
         {std::string(), "Starting CPL:\t\t" + std::string(c.cpl), "Task ID:\t\t" + std::string(c.task),
          "Errors processing:\t" + s, "Hardware interrupts:\t" + s, "Process switching:\t" + s,
          "Messages processing:\t" + s, std::string("Starting offset:\t\t0000000180"),
          std::string("Max. avail. memory:\t1024 Kb"), std::string("Max. avail. objects:\t64"),
          std::string("System stack size:\t4096 Bytes"), "Activation timer:\t12.4 " + kMu + "s",
          std::string("System queue length:\t16"), std::string("Regular queue length:\t32")})
      expect.push_back({t, LineStyle::Body});
    expect.push_back({"Program stacks sizes", LineStyle::Header});
    for (const char* t : {"Stack for CPL=0:\t4 Kb", "Stack for CPL=1:\t2 Kb", "Stack for CPL=2:\t0 Kb",
                          "Stack for CPL=3:\t8 Kb"})
      expect.push_back({t, LineStyle::Body});
    expect.push_back({"Message tables", LineStyle::Header});
    expect.push_back({"Export table records:\t1", LineStyle::Body});
    // The count is of records, so the empty import counts as well.
    expect.push_back({"Import table records:\t2", LineStyle::Body});
    EXPECT_EQ(lines, expect) << std::hex << c.word;
  }
}

TEST(ProcessDescription, TheTitleNamesTheProcessWithoutItsStatus) {
  const std::vector<uint8_t> code = BuildCode(CodeDef{});
  EXPECT_EQ(DescribeProcess("Logger", code).front().text, "Process: Logger");
  EXPECT_EQ(DescribeProcess("NetService [suspended]", code).front().text, "Process: NetService");
  EXPECT_EQ(ProcessNameOf(""), "");
  // The name ends at the first space, whatever follows it; a name that itself held a space would
  // be cut there.
  EXPECT_EQ(ProcessNameOf("a b c"), "a");
}

TEST(ProcessDescription, OneReadOfFiftyTwoBytesAtSeventySix) {
  const std::vector<uint8_t> code = BuildCode(CodeDef{});
  RecordingSource src(code);
  ProcessDescriptionText(src, "X");
  // 76 + 52 = 128, the end of the header, so one exchange is enough for the whole description.
  EXPECT_EQ(src.reads, (std::vector<std::pair<uint32_t, uint32_t>>{{76, 52}}));
  EXPECT_EQ(src.checks, 1);
  // A code object that ends before its header does: the title and the mark.
  const std::vector<uint8_t> cut(code.begin(), code.begin() + 127);
  const ViewLines lines = DescribeProcess("X", cut);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "[Shortened: the code object's bytes 0000004Ch to 0000007Fh could not be read]");
}

TEST(ExportTable, RecordsShowTheirTypeFlagsObjectAndOffset) {
  // The flags hold the PL in bits 0 and 1, the type in bits 2 and 3, interrupts and switching in
  // bits 4 and 5, messages in bit 6 and the caller's PL and TaskID in bit 7. C7h is 1100 0111: PL
  // 3, type 1 (a procedure), interrupts and switching off, messages on, passed from the caller.
  const ViewLines lines = DescribeExportTable(BuildCode(MonitorCode()));
  ViewLines expect = {{"Exported procedures", LineStyle::Title}};
  // A used record ends with a blank line, but an empty one is a single line with none after it.
  const ViewLines body = Body({"",
                               "Interrupt handler: TimerTick",
                               "\tEntry PL: 0",
                               "\tHardware interrupts: Enabled",
                               "\tProcess switching: Enabled",
                               "\tMessage processing: Disabled",
                               "\tPL and TaskID extracted from code object",
                               "\tObject name: MonitorIrq",
                               "\tProcedure selector: 0000003Dh",
                               "\tProcedure offset: 00000444h",
                               "",
                               "Empty entry",
                               "Procedure: GetStatus",
                               "\tEntry PL: 3",
                               "\tHardware interrupts: Disabled",
                               "\tProcess switching: Disabled",
                               "\tMessage processing: Enabled",
                               "\tPL and TaskID passed from caller",
                               "\tObject name: MonitorMain",
                               "\tProcedure selector: 0000003Ch",
                               "\tProcedure offset: 000003A4h",
                               "",
                               "Regular message: Report",
                               "\tEntry PL: 2",
                               "\tHardware interrupts: Enabled",
                               "\tProcess switching: Enabled",
                               "\tMessage processing: Enabled",
                               "\tPL and TaskID extracted from code object",
                               "\tObject name: MonitorMsg",
                               "\tProcedure selector: 0000003Eh",
                               "\tProcedure offset: 000004E4h",
                               ""});
  expect.insert(expect.end(), body.begin(), body.end());
  EXPECT_EQ(lines, expect);
  // No record above has type 2, so its text is checked directly.
  EXPECT_EQ(ExportTypeText(2), "System message: ");
}

TEST(ExportTable, TheObjectLookupWalksTheChainOnceOneSizeReadPerStep) {
  const CodeDef d = MonitorCode();
  const std::vector<uint8_t> code = BuildCode(d);
  RecordingSource src(code);
  ExportTableText(src);
  // The object records start after the 128 byte header, 4 exports of 64 bytes and 3 imports of
  // 128: 128 + 256 + 384 = 768. The size of a record lies 64 bytes into it, and adding it gives
  // the start of the next. Positions already found are kept, so Report goes on from record 1
  // without reading the size of record 0 again.
  const uint32_t chain = 128 + 4 * 64 + 3 * 128;  // 0x300
  using R = std::vector<std::pair<uint32_t, uint32_t>>;
  const R expect = {
      {112, 2}, {128, 256},
      // E and I once, for the start of the chain.
      {112, 4},
      // TimerTick, object index 1: the size of record 0, record 1.
      {chain + 64, 4}, {chain + 128, 64},
      // GetStatus, object index 0: no size read.
      {chain, 64},
      // Report, object index 2: one more step of the chain.
      {chain + 128 + 64, 4}, {chain + 128 + 96, 64},
  };
  EXPECT_EQ(src.reads, expect);
  // Five checks for eight reads: the receiver is not checked at every read.
  EXPECT_EQ(src.checks, 2 + 3);
}

// A code object of many exports into the far end of a long chain (or any
// bytes that look so) costs a read per chain step and per record, not per
// export: 65,535 exports times 255 steps would be millions of exchanges.
TEST(ExportTable, ManyExportsReadEachChainStepAndRecordOnce) {
  CodeDef d;
  // Every export lives in object record 39 or 7.
  for (int i = 0; i < 300; ++i)
    d.exports.push_back({"Proc" + std::to_string(i), uint8_t(i % 2 ? 39 : 7), 0x30, uint32_t(i) * 16});
  for (int k = 0; k < 40; ++k) d.records.push_back({"Obj" + std::to_string(k), uint32_t(0x40 + k), 4});
  const std::vector<uint8_t> code = BuildCode(d);
  const ViewLines expected = DescribeExportTable(code);
  RecordingSource src(code);
  const ViewLines lines = ExportTableText(src);
  EXPECT_EQ(lines, expected);
  // The counts, the table, 39 steps of the chain and the two records.
  EXPECT_EQ(src.reads.size(), 2u + 1u + 39u + 2u);
}

TEST(ExportTable, NoExportsGiveTheirLine) {
  const ViewLines lines = DescribeExportTable(BuildCode(CodeDef{}));
  ViewLines expect = {{"Exported procedures", LineStyle::Title}};
  const ViewLines body = Body({"", "Process has no exported procedures"});
  expect.insert(expect.end(), body.begin(), body.end());
  EXPECT_EQ(lines, expect);
}

TEST(ImportTable, RecordsFollowTheExportTable) {
  const ViewLines lines = DescribeImportTable(BuildCode(MonitorCode()));
  ViewLines expect = {{"Imported procedures", LineStyle::Title}};
  const ViewLines body = Body({"", "Process: NetService\t\t\tEntry: Send", "Empty entry", "Process: Logger\t\t\tEntry: Write"});
  expect.insert(expect.end(), body.begin(), body.end());
  EXPECT_EQ(lines, expect);
  const std::vector<uint8_t> code = BuildCode(MonitorCode());
  RecordingSource s2(code);
  ImportTableText(s2);
  // The place of the imports depends on the number of exports, so both counts are read first: 128
  // + 4 * 64 = 384, then 3 records of 128 bytes.
  EXPECT_EQ(s2.reads, (std::vector<std::pair<uint32_t, uint32_t>>{{112, 2}, {114, 2}, {128 + 4 * 64, 3 * 128}}));

  CodeDef none;
  none.exports = {{"A", 0, 0, 0}};
  EXPECT_EQ(DescribeImportTable(BuildCode(none)).back().text, "Process has no import procedures");
}

TEST(CodeObject, NamesWithoutATerminatingZeroEndWithTheirFieldAndAreMarked) {
  CodeDef d;
  // Longer than the name field of an export, which holds 58 characters; the object name field
  // holds 60 and both import fields 64, and here each is filled to its end.
  const std::string longName(70, 'N');
  d.exports = {{longName, 0, 0x04, 0, false}};
  d.imports = {{std::string(64, 'P'), std::string(64, 'E')}};
  d.records = {{std::string(60, 'R'), 0x44, 3}};
  std::vector<uint8_t> code = BuildCode(d);
  const ViewLines exports = DescribeExportTable(code);
  EXPECT_EQ(exports[2].text, "Procedure: " + std::string(58, 'N') + " [no terminating zero]");
  EXPECT_EQ(exports[8].text, "\tObject name: " + std::string(60, 'R') + " [no terminating zero]");
  const ViewLines imports = DescribeImportTable(code);
  EXPECT_EQ(imports[2].text, "Process: " + std::string(64, 'P') + " [no terminating zero]\t\t\tEntry: " +
                                 std::string(64, 'E') + " [no terminating zero]");
  // Control characters are not passed to the view.
  code[128] = '\n';
  EXPECT_EQ(DescribeExportTable(code)[2].text.substr(0, 13), "Procedure: ?N");
}

TEST(CodeObject, TablesAndChainsPastTheEndAreMarked) {
  CodeDef d = MonitorCode();
  std::vector<uint8_t> code = BuildCode(d);
  {
    std::vector<uint8_t> b = code;
    // 128 + 100 * 64 = 6528, so the last byte wanted is 197Fh. The table is read as one piece, so
    // none of the four real records is listed.
    test::Put(b, 112, 100, 2);  // 100 exports: the table runs past the bytes
    const ViewLines lines = DescribeExportTable(b);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "[Shortened: the code object's bytes 00000080h to 0000197Fh could not be read]");
  }
  {
    std::vector<uint8_t> b = code;
    test::Put(b, 0x300 + 64, 0xFFFFFFFF, 4);  // record 0's size sends the walk far away
    const ViewLines lines = DescribeExportTable(b);
    // TimerTick (index 1) and Report (index 2) lose their object lines; GetStatus keeps its.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const ViewLine& l) {
                // The tab tells the mark of a single lost object from one that ends the whole
                // view.
                return l.text.rfind("\t[Shortened: ", 0) == 0;
              }),
              2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const ViewLine& l) { return l.text.rfind("\tObject name: ", 0) == 0; }),
              1);
    EXPECT_EQ(lines.back().text, "");  // every record is still listed to its end
  }
}

// Every prefix of a code object: nothing is read past it, and a text that is
// not the whole one carries a mark.
TEST(CodeObject, EveryPrefixGivesTheWholeTextOrAMarkedOne) {
  const std::vector<uint8_t> whole = BuildCode(MonitorCode());
  const ViewLines fullExports = DescribeExportTable(whole);
  const ViewLines fullImports = DescribeImportTable(whole);
  const ViewLines fullProcess = DescribeProcess("M", whole);
  // Runs from no bytes at all up to and including the whole object.
  for (size_t n = 0; n <= whole.size(); ++n) {
    const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    for (const auto& [got, full] : {std::pair{DescribeExportTable(prefix), fullExports},
                                    std::pair{DescribeImportTable(prefix), fullImports},
                                    std::pair{DescribeProcess("M", prefix), fullProcess}}) {
      // A prefix may give the full text if the bytes cut off are not used: the process description
      // needs only the first 128, so from there on it needs no mark.
      if (got != full) {
        ASSERT_TRUE(HasMark(got)) << n;
      }
    }
  }
}

TEST(CodeObject, AFailedDeviceReadEndsTheViewWithAMark) {
  const std::vector<uint8_t> code = BuildCode(MonitorCode());
  RecordingSource clean(code);
  ExportTableText(clean);
  // Pins the number of reads for the loop below; with fewer, a late failAt would never strike and
  // there would be no mark to find.
  ASSERT_EQ(clean.reads.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    RecordingSource src(code);
    src.failAt = k;
    const ViewLines lines = ExportTableText(src);
    EXPECT_TRUE(HasMark(lines)) << "read " << k;
  }
  RecordingSource src(code);
  src.failAt = 1;  // the table itself
  // Title, blank line and mark: without the table no record can be listed.
  EXPECT_EQ(ExportTableText(src).size(), 3u);
  RecordingSource imp(code);
  // Read 0 is the export count at 112; read 1 is the import count at 114, which is 72h in the
  // mark.
  imp.failAt = 1;  // the import count
  const ViewLines lines = ImportTableText(imp);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, "[Shortened: the code object's bytes 00000072h to 00000073h could not be read]");
}

TEST(CodeObject, HeaderDecodesFromEitherRead) {
  const std::vector<uint8_t> code = BuildCode(MonitorCode());
  auto whole = CodeObjectHeader::decode(code);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->psoSelector, 0x35u);
  EXPECT_EQ(whole->taskId(), 0x12);
  EXPECT_EQ(whole->exportCount, 4);
  EXPECT_EQ(whole->importCount, 3);
  // The second argument is the offset of the span's first byte within the code object. Fields that
  // lie before it are left at 0, as psoSelector shows, and the rest must equal those of the whole
  // decode.
  auto tail = CodeObjectHeader::decode(std::span<const uint8_t>(code).subspan(76, 52), 76);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->psoSelector, 0u);
  EXPECT_EQ(tail->processWord, whole->processWord);
  EXPECT_EQ(tail->programStacks, whole->programStacks);
  // 39 bytes from 76 end with byte 114, the first half of the import count, so there is no header
  // to return.
  EXPECT_FALSE(CodeObjectHeader::decode(std::span<const uint8_t>(code).subspan(76, 39), 76));
  EXPECT_EQ(ObjectChainStart(4, 3), 0x300u);
}

}  // namespace
}  // namespace tv
