// Decoding with instruction-set files: the format's rules as tables of cases,
// each run through both the line scan and the compiled decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "debugger/instruction_decoder.h"
#include "debugger/instruction_set_file.h"

namespace tv {
namespace {

// Fixes the rules of the format by expected results. Each row of kCases goes through decodeBoth,
// which splits the text, runs both decoders and returns one answer once they have been compared.
// Further tests cover headers that must fail and the splitting of text into lines. The fixture
// then tests the cache over files in a folder of its own: a set is kept by its position in the
// list, and a failed or empty load leaves the position unloaded, so a later call reads the file
// again. kAll asks for all the bytes a case holds.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// The word 0x1234 passes the mask F000 with value 1000. RD is bits 8 to 11, 2, which has the name
// R2; RS is bits 4 to 7, 3, which has no name and is printed as a digit. The low four bits are in
// no field.
const char* kExample =
    "INSTRUCTIONS SIZE=16\n"
    "ADD RD,RS = 1000H ; 2 0F000H add registers\n"
    "ENDOF\n"
    "FIELD RD SIZE=4 POSITION=8\n"
    "R0 = 0\n"
    "R2 = 2\n"
    "ENDOF\n"
    "FIELD RS SIZE=4 POSITION=4\n"
    "ENDOF\n";

// Both decoders on the same input; they must agree.
DecodedInstruction decodeBoth(const std::string& file, const std::vector<uint8_t>& bytes, size_t available = kAll) {
  const auto lines = SplitInstructionSetText(file);
  // A given count goes through unchanged, so it must not exceed the bytes in the vector.
  const size_t a = available == kAll ? bytes.size() : available;
  const DecodedInstruction ref = LineScanDecode(lines, bytes.data(), a);
  const DecodedInstruction fast = CompiledInstructionSet::compile(lines).decode(bytes.data(), a);
  EXPECT_EQ(ref.text, fast.text);
  EXPECT_EQ(ref.length, fast.length);
  EXPECT_EQ(ref.matched, fast.matched);
  return fast;
}

struct Case {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::string file;
  std::vector<uint8_t> bytes;
  // How many bytes the decoders may look at. With 3 of 4 bytes, a line of length 4 is passed over
  // and a later line of length 2 is taken.
  size_t available;
  // Mnemonic, two blanks, operands, and after a semicolon the comment in upper case. When no line
  // matches it is the bytes in hexadecimal, so 34 02 gives 3402.
  std::string text;
  uint32_t length;
};

// Found by GoogleTest through argument look-up; without it a failing row is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCases, BothDecodersGiveTheExpectedTextAndLength) {
  const Case& c = GetParam();
  const DecodedInstruction r = decodeBoth(c.file, c.bytes, c.available);
  EXPECT_EQ(r.text, c.text);
  EXPECT_EQ(r.length, c.length);
}

// Puts other operands in place of RD,RS in kExample, five characters. If that text were gone, find
// would give npos and replace would throw.
std::string withTemplate(const std::string& operands) {
  std::string f = kExample;
  f.replace(f.find("RD,RS"), 5, operands);
  return f;
}

// The length without a match follows the last line that was tried: with 4 bytes held, A sets 2, B
// sets 3, and C, which needs 9, is passed over, so it is 3. With no such line it comes from the
// header, and the expected values fit (size - 1) / 8 + 1 in unsigned 32 bits: 12 gives 2, 0 gives
// 20000000 hex. A field block that lacks ENDOF reads on, so FIELD G SIZE=4 becomes an entry FIELD
// for the value 4. Fields print one digit per four bits begun: 60 bits give 15, 61 give 16.
const Case kCases[] = {
    {"Example", kExample, {0x34, 0x12}, kAll, "ADD  R2,3;ADD REGISTERS", 2},
    {"TemplatePunctuationIsCopiedWithoutBlanks", withTemplate("RD , [ RS ] + 4"), {0x34, 0x12}, kAll,
     "ADD  R2,[3]+4;ADD REGISTERS", 2},
    {"NoMatchGivesTheBytesInMemoryOrder", kExample, {0x34, 0x02}, kAll, "3402", 2},
    {"EnumerationNameForZero", kExample, {0x04, 0x10}, kAll, "ADD  R0,0;ADD REGISTERS", 2},
    {"EarlierMatchingLineWins",
     "INSTRUCTIONS SIZE=8\nFIRST = 01H ; 1 0FH\nSECOND = 01H ; 1 0FFH\nENDOF\n", {0x01}, kAll, "FIRST  ", 1},
    {"LaterLineMatchesWhenTheEarlierDoesNot",
     "INSTRUCTIONS SIZE=8\nFIRST = 02H ; 1 0FH\nSECOND = 01H ; 1 0FFH\nENDOF\n", {0x01}, kAll, "SECOND  ", 1},
    {"NoMatchLengthIsTheLastLineThatPassed",
     "INSTRUCTIONS SIZE=8\nA = 0FFFFH ; 2 0FFFFH\nB = 0FFFFFFH ; 3 0FFFFFFH\nC = 0FFH ; 9 0FFH\nENDOF\n",
     {1, 2, 3, 4}, kAll, "010203", 3},
    {"LineLongerThanAvailableIsSkipped",
     "INSTRUCTIONS SIZE=8\nLONG = 0H ; 4 0H\nSHORT = 0H ; 2 0H\nENDOF\n", {1, 2, 3, 4}, 3, "SHORT  ", 2},
    {"NoLinePassesGivesTheDefaultLength", "INSTRUCTIONS SIZE=16\nLONG = 0H ; 4 0H\nENDOF\n", {9, 8}, kAll, "0908", 2},
    {"Size12GivesTwoBytes", "INSTRUCTIONS SIZE=12\nENDOF\n", {9, 8, 7}, kAll, "0908", 2},
    {"Size8GivesOneByte", "INSTRUCTIONS SIZE=8\nENDOF\n", {9, 8, 7}, kAll, "09", 1},
    {"Size0WrapsToAHugeLengthCutToTheBytesHeld", "INSTRUCTIONS SIZE=0\nENDOF\n", {9, 8}, kAll, "0908", 0x20000000},
    {"FallbackCutToAvailable", "INSTRUCTIONS SIZE=32\nENDOF\n", {1, 2, 3, 4}, 2, "0102", 4},
    {"LengthZeroLineMatchesValueZero", "INSTRUCTIONS SIZE=16\nSTALL = 0H ; 0 0H\nENDOF\n", {5, 6}, kAll, "STALL  ", 0},
    {"LengthZeroLineThatFailsStillSetsTheLength", "INSTRUCTIONS SIZE=16\nSTALL = 1H ; 0 0FFH\nENDOF\n", {5, 6}, kAll, "", 0},
    {"Field64BitsPrintsSixteenDigits",
     "INSTRUCTIONS SIZE=64\nQ F = 0H ; 8 0H\nENDOF\nFIELD F SIZE=64 POSITION=0\nENDOF\n", {1, 2, 3, 4, 5, 6, 7, 0x88}, kAll,
     "Q  8807060504030201", 8},
    {"Field61BitsPrintsSixteenDigits",
     "INSTRUCTIONS SIZE=64\nQ F = 0H ; 8 0H\nENDOF\nFIELD F SIZE=61 POSITION=0\nENDOF\n", {1, 0, 0, 0, 0, 0, 0, 0xFF}, kAll,
     "Q  1F00000000000001", 8},
    {"Field60BitsPrintsFifteenDigits",
     "INSTRUCTIONS SIZE=64\nQ F = 0H ; 8 0H\nENDOF\nFIELD F SIZE=60 POSITION=4\nENDOF\n", {0x10, 0, 0, 0, 0, 0, 0, 0xFF}, kAll,
     "Q  FF0000000000001", 8},
    {"FieldOneBitPrintsOneDigit", "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=1 POSITION=7\nENDOF\n", {0x80}, kAll,
     "B  1", 1},
    {"FieldSizeZeroPrintsNothing", "INSTRUCTIONS SIZE=8\nB F,X = 0H ; 1 0H\nENDOF\nFIELD F POSITION=7\nENDOF\n", {0x80}, kAll,
     "B  ,X", 1},
    {"FieldPositionPast63IsZero", "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=70\nENDOF\n", {0xFF},
     kAll, "B  0", 1},
    {"FirstFieldLineWins",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=4\nENDOF\nFIELD F SIZE=4 POSITION=0\nENDOF\n", {0x12},
     kAll, "B  1", 1},
    {"FieldBlockBeforeTheInstructionBlock", "FIELD F SIZE=8 POSITION=0\nX = 12H\nENDOF\nINSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\n",
     {0x12}, kAll, "B  X", 1},
    {"EnumerationDecimalAndHex", "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=8 POSITION=0\nDEC = 18\nHEX = 18H\nENDOF\n",
     {0x18}, kAll, "B  HEX", 1},
    {"EnumerationFirstNameWins", "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=0\nONE = 1\nUNO = 1\nENDOF\n",
     {0x01}, kAll, "B  ONE", 1},
    {"UnclosedFieldRunsIntoTheNextBlock",
     "INSTRUCTIONS SIZE=8\nB F,G = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=0\nFIELD G SIZE=4 POSITION=4\nLATE = 3\nENDOF\n",
     {0x35}, kAll, "B  5,LATE", 1},
    {"UnclosedFieldReadsTheNextFieldLineAsAnEntry",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=0\nFIELD G SIZE=4 POSITION=4\nENDOF\n", {0x04}, kAll,
     "B  FIELD", 1},
    {"LowerCaseKeywords", "instructions size=16\nadd rd,rs = 1000h ; 2 0f000h add registers\nendof\nfield rd size=4 position=8\nr2 = 2\nendof\nfield rs size=4 position=4\nendof\n",
     {0x34, 0x12}, kAll, "ADD  R2,3;ADD REGISTERS", 2},
    {"EndofxClosesTheInstructionBlock", "INSTRUCTIONS SIZE=8\n  ENDOFX\nB = 0H ; 1 0H\nENDOF\n", {0x01}, kAll, "01", 1},
    {"EndofxDoesNotCloseAFieldBlock",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE=4 POSITION=0\nENDOFX\nAFTER = 5\nENDOF\n", {0x05}, kAll,
     "B  AFTER", 1},
    {"CommentStartingWithAFieldNameTakesItsValue",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H F is here, and more\nENDOF\nFIELD F SIZE=8 POSITION=0\nENDOF\n", {0x5A}, kAll,
     "B  5A;5A, AND MORE", 1},
    {"CommentWithoutCommaGetsTheDigitsInFront",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H F here\nENDOF\nFIELD F SIZE=8 POSITION=0\nENDOF\n", {0x5A}, kAll,
     "B  5A;5AF HERE", 1},
    {"CommentRewriteUsesTheHexEvenWhenANameIsShown",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H F, named\nENDOF\nFIELD F SIZE=8 POSITION=0\nNAME = 5AH\nENDOF\n", {0x5A}, kAll,
     "B  NAME;5A, NAMED", 1},
    {"CommentNotStartingWithTheNameStays",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H   see F, here\nENDOF\nFIELD F SIZE=8 POSITION=0\nENDOF\n", {0x5A}, kAll,
     "B  5A;SEE F, HERE", 1},
    {"ValueWithoutHReadsAsZero", "INSTRUCTIONS SIZE=8\nB = 12 ; 1 0FFH\nENDOF\n", {0x00}, kAll, "B  ", 1},
    {"HexStopsAtTheFirstH", "INSTRUCTIONS SIZE=8\nB = 12HX ; 1 0FFH\nENDOF\n", {0x12}, kAll, "B  ", 1},
    {"HexLetterOutsideAToFGivesSomeNibble", "INSTRUCTIONS SIZE=8\nB = 1GH ; 1 0FFH\nENDOF\n", {0x10}, kAll, "B  ", 1},
    {"LengthNotANumberReadsAsZero", "INSTRUCTIONS SIZE=16\nB = 0H ; X 0H\nENDOF\n", {1, 2}, kAll, "B  ", 0},
    {"HeaderSizeWithBlankSeparator", "INSTRUCTIONS SIZE 8\nENDOF\n", {1, 2}, kAll, "01", 1},
    {"FieldSizeWithBlanksAroundTheEqualsSignIsZero",
     "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE = 4 POSITION=0\nENDOF\n", {0x05}, kAll, "B  ", 1},
    {"FieldSizeWithBlankSeparator", "INSTRUCTIONS SIZE=8\nB F = 0H ; 1 0H\nENDOF\nFIELD F SIZE 4 POSITION 4\nENDOF\n", {0x35},
     kAll, "B  3", 1},
    {"NoInstructionsLineUsesTheLastLineAsHeader", "FIELD F SIZE=4\nENDOF\nSIZE=8\n", {7, 8}, kAll, "07", 1},
    {"LinesWithoutBothSeparatorsAreSkipped", "INSTRUCTIONS SIZE=8\nremark = only\nremark ; only\n\nB = 0H ; 1 0H\nENDOF\n", {3},
     kAll, "B  ", 1},
    {"EmptyFile", "", {1, 2}, kAll, "", 0},
    {"InstructionLineInsideTheBlockOnly", "INSTRUCTIONS SIZE=8\nENDOF\nB = 0H ; 1 0H\n", {3}, kAll, "03", 1},
    {"TemplateTokenNamingNoFieldIsCopied", "INSTRUCTIONS SIZE=8\nB R7,4 = 0H ; 1 0H\nENDOF\n", {3}, kAll, "B  R7,4", 1},
    {"ValueBitsOutsideTheWordNeverMatch", "INSTRUCTIONS SIZE=8\nB = 100H ; 1 0FFFH\nC = 0H ; 1 0H\nENDOF\n", {0}, kAll, "C  ", 1},
};

INSTANTIATE_TEST_SUITE_P(Format, DecodeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DecodeErrors, HeaderSizeThatIsNotANumberNamesTheFileAndLine) {
  // Each leaves the header without a readable size: a letter, blanks around the equals sign, no
  // size at all, and no INSTRUCTIONS line, where the last line, ENDOF, is taken as the header.
  for (const char* file : {"INSTRUCTIONS SIZE=X\nENDOF\n", "INSTRUCTIONS SIZE = 16\nENDOF\n", "INSTRUCTIONS\nENDOF\n",
                           "FIELD F SIZE=4\nENDOF\n"}) {
    SCOPED_TRACE(file);
    const auto lines = SplitInstructionSetText(file);
    const uint8_t b[2] = {1, 2};
    try {
      LineScanDecode(lines, b, 2, "/x/demo.isa");
      ADD_FAILURE() << "the line scan did not fail";
    } catch (const InstructionSetError& e) {
      EXPECT_NE(std::string(e.what()).find("/x/demo.isa, line"), std::string::npos) << e.what();
    }
    EXPECT_THROW(CompiledInstructionSet::compile(lines, "/x/demo.isa"), InstructionSetError);
  }
}

TEST(DecodeText, LinesSplitAtEveryLineEndAndAreUpperCased) {
  // The byte order mark is dropped. The literal is broken after it because the letter a would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(SplitInstructionSetText("\xEF\xBB\xBF" "a\r\nb\rc\nd"), (std::vector<std::string>{"A", "B", "C", "D"}));
  // A final line end closes a line and does not open a new one, so two of them leave one empty
  // line.
  EXPECT_EQ(SplitInstructionSetText("x\n\n"), (std::vector<std::string>{"X", ""}));
  // In CR CR LF LF the pair in the middle counts once, giving three empty lines. The row with a
  // zero byte passes its lengths, 9 and 8, as a plain literal would stop there.
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"ab", {"AB"}},
      {"\r\r\n\n", {"", "", ""}},
      {"mixed\r\n\rz", {"MIXED", "", "Z"}},
      {"a\rb\r", {"A", "B"}},
      {"\n\r", {"", ""}},
      {std::string("n\0x\xE9\xFFz{}\n", 9), {std::string("N\0X\xE9\xFFZ{}", 8)}},  // only ASCII letters change
  };
  for (const auto& c : cases) EXPECT_EQ(SplitInstructionSetText(c.text), c.lines) << c.text;
}

// GoogleTest builds a new fixture for each test, so each begins with an empty cache and its own
// folder.
class InstructionSetCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process number keep test programs running side by side out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() /
          ("tessvane-isa-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before anyone reads it. Binary mode keeps the line ends as given; an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  DecodedInstruction decode(const InstructionSetList& list, unsigned set) {
    const uint8_t b[2] = {0x34, 0x12};
    return DecodeInstruction(cache, list, b, 2, set);
  }
  std::filesystem::path dir;
  InstructionSetCache cache;
};

TEST_F(InstructionSetCacheTest, ExampleDecodesThroughTheList) {
  const InstructionSetList list{write("a.isa", kExample)};
  EXPECT_EQ(decode(list, 0).text, "ADD  R2,3;ADD REGISTERS");
  EXPECT_TRUE(cache.loaded(0));
}

TEST_F(InstructionSetCacheTest, FileReadsAsItsTextOrFailsSayingWhy) {
  std::filesystem::create_directories(dir / "folder.isa");
  // Larger than one read and than the limit, so the reader's chunks and its cut both show.
  const std::string big(kMaxInstructionSetFileBytes + 1, 'a');
  struct Case {
    const char* name;
    std::string path;
    const char* error;  // "" for none
  } cases[] = {
      {"text with every line end", write("ends.isa", "\xEF\xBB\xBFins\r\na\rb\nc"), ""},
      {"text over several reads", write("long.isa", std::string(40000, 'x') + "\nfield"), ""},
      {"missing", (dir / "none.isa").string(), ": No such file or directory"},
      {"folder", (dir / "folder.isa").string(), ": it is a directory"},
      {"too large", write("big.isa", big), " is larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!*c.error) {
      // The expected lines come from a separate read of the whole file, so a line end or byte lost
      // between the reader's chunks would show.
      std::ifstream in(c.path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(ReadInstructionSetLines(c.path), SplitInstructionSetText(text));
      continue;
    }
    try {
      ReadInstructionSetLines(c.path);
      ADD_FAILURE() << "no error";
    } catch (const InstructionSetError& e) {
      const std::string what = e.what();
      // Both the path and the reason have to appear; the reason for size spells out 16 MiB, so it
      // changes along with the limit.
      EXPECT_NE(what.find(c.path), std::string::npos) << what;
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
    }
  }
}

TEST_F(InstructionSetCacheTest, EmptyListOrEmptyPathGivesNothing) {
  // Position 0 of an empty list is answered with an empty result and no exception, as is an empty
  // path; 32 on an empty list throws, as a later test shows.
  EXPECT_EQ(decode({}, 0), DecodedInstruction{});
  EXPECT_EQ(decode({""}, 0), DecodedInstruction{});
  EXPECT_FALSE(cache.loaded(0));
}

TEST_F(InstructionSetCacheTest, LoadedPositionKeepsItsLinesAfterTheFileAndListChange) {
  const std::string path = write("a.isa", kExample);
  EXPECT_EQ(decode({path}, 0).length, 2u);
  // The file now says something else, but position 0 was loaded and is not read again.
  write("a.isa", "INSTRUCTIONS SIZE=8\nENDOF\n");
  EXPECT_EQ(decode({path}, 0).text, "ADD  R2,3;ADD REGISTERS");
  // Even another path at the position changes nothing, since the position and not the path is the
  // key.
  EXPECT_EQ(decode({write("b.isa", "INSTRUCTIONS SIZE=8\nENDOF\n")}, 0).text, "ADD  R2,3;ADD REGISTERS");
  // Position 1 is not loaded yet, so it reads the new file.
  EXPECT_EQ(decode({path, path}, 1).text, "34");
}

TEST_F(InstructionSetCacheTest, MissingFileFailsNamingItAndIsTriedAgain) {
  const std::string path = (dir / "later.isa").string();
  try {
    decode({path}, 0);
    ADD_FAILURE() << "no error";
  } catch (const InstructionSetError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_FALSE(cache.loaded(0));
  write("later.isa", kExample);
  // The same cache object succeeds now, so the failure was not remembered.
  EXPECT_EQ(decode({path}, 0).length, 2u);
}

TEST_F(InstructionSetCacheTest, BadHeaderFailsAndIsTriedAgainOnceFixed) {
  // The remark makes the bad header the second line: numbers start at 1 and count remarks. The
  // size is quoted in upper case because the lines were converted when split.
  const std::string path = write("bad.isa", "; remark\nINSTRUCTIONS SIZE=sixteen\nENDOF\n");
  try {
    decode({path}, 0);
    ADD_FAILURE() << "no error";
  } catch (const InstructionSetError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ", line 2"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("SIXTEEN"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(cache.loaded(0));
  write("bad.isa", kExample);
  EXPECT_EQ(decode({path}, 0).text, "ADD  R2,3;ADD REGISTERS");
}

TEST_F(InstructionSetCacheTest, SetNumberOutsideTheListFails) {
  const InstructionSetList list{write("a.isa", kExample)};
  EXPECT_THROW(decode(list, 1), InstructionSetError);
  EXPECT_THROW(decode(list, 32), InstructionSetError);
  EXPECT_THROW(decode({}, 32), InstructionSetError);
}

TEST_F(InstructionSetCacheTest, EmptyFileStaysUnloaded) {
  const std::string path = write("empty.isa", "");
  // An empty file gives an empty result instead of the header error that other text without a size
  // gets.
  EXPECT_EQ(decode({path}, 0), DecodedInstruction{});
  EXPECT_FALSE(cache.loaded(0));
  write("empty.isa", kExample);
  EXPECT_EQ(decode({path}, 0).length, 2u);
}

TEST_F(InstructionSetCacheTest, DirectoryIsNotAFile) { EXPECT_THROW(decode({dir.string()}, 0), InstructionSetError); }

}  // namespace
}  // namespace tv
