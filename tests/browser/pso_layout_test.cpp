/*
 * Checks how the bytes of a PSO become the styled lines of its view, and the decoding beneath
 * them. BuildPso turns a PsoDef into bytes, Put overwrites single fields to give known or broken
 * values, and DescribePso is run on the result. A sound PSO gives nine header lines and then, for
 * each context frame, five heading lines, its registers and any application words. Bytes that are
 * cut or contradict themselves give the lines up to that point and one closing mark with the
 * reason, which is tried for chosen faults and for every possible length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/pso_layout.h"
#include "layout_builders.h"
#include "link/text_parse.h"

namespace tv {
namespace {

using test::BuildPso;
using test::FrameDef;
using test::FrameStarts;
using test::PsoDef;
using test::Put;

// Drops the styles, for tests that compare only the wording.
std::vector<std::string> Texts(const ViewLines& lines) {
  std::vector<std::string> t;
  for (const ViewLine& l : lines) t.push_back(l.text);
  return t;
}

bool IsMark(const ViewLine& l) { return l.text.find("[Shortened: ") != std::string::npos; }

// Searching backwards from position 0 can match only at the start of the text, so this counts
// lines that begin with the prefix. Each match adds 1.
size_t Count(const ViewLines& lines, const std::string& prefix) {
  size_t n = 0;
  for (const ViewLine& l : lines) n += l.text.rfind(prefix, 0) == 0;
  return n;
}

TEST(DescribePso, HeaderLinesHaveTheirTextsAndStyles) {
  const ViewLines lines = DescribePso(BuildPso(PsoDef{}));
  // Must be fatal: the copy of the first nine lines below would otherwise run past the end of a
  // shorter result.
  ASSERT_GE(lines.size(), 9u);
  const ViewLines head(lines.begin(), lines.begin() + 9);
  const ViewLines expect = {
      {"PSO Header information", LineStyle::Title},
      {"Activation timer:\t12.4 \xC2\xB5s", LineStyle::Strong},
      {"Remained available memory:\t3 Kb", LineStyle::Strong},
      {"Remained available objects:\t7", LineStyle::Strong},
      {"Exported procedures table offset: 00000040h, count: 2", LineStyle::Strong},
      {"Imported procedures table offset: 00000050h, count: 1", LineStyle::Strong},
      {"System messages queue offset: 00000080h, length: 16, RPTR: 3, WPTR: 5", LineStyle::Strong},
      {"Regular messages queue offset: 00000180h, length: 32, RPTR: 7, WPTR: 9", LineStyle::Strong},
      {"Context stack offset: 00000380h length: 4096 pointer: 00000000h", LineStyle::Strong},
  };
  EXPECT_EQ(head, expect);
}

TEST(DescribePso, AnX16FrameListsSixteenRegistersWithTheAdrColumn) {
  PsoDef d;
  d.frames = {FrameDef{false, 0, 0x2A, 0x500}};
  std::vector<uint8_t> pso = BuildPso(d);
  // Register 3: high half 0, low half 1234h, AFR 0, ADR slot 3 zero.
  const size_t B = d.stackOffset;
  // The registers start 88 bytes into the frame, in four blocks of sixteen 8-byte entries: low
  // halves, high halves, AFR and ADR slots. Register 3 therefore lies at 112, 240, 368 and 496.
  // The blocks end at 600, which is the context length 592 plus the eight bytes in front of the
  // context.
  Put(pso, B + 88 + 8 * 3, 0x1234, 8);
  Put(pso, B + 88 + 8 * 16 + 8 * 3, 0, 8);
  Put(pso, B + 88 + 16 * 16 + 8 * 3, 0, 8);
  Put(pso, B + 88 + 24 * 16 + 8 * 3, 0, 8);
  const ViewLines lines = DescribePso(pso);
  const std::vector<std::string> t = Texts(lines);
  // Nine header lines, then five for the frame (title, length, CSR with IP, stack pointers, column
  // heads) and one for each register.
  ASSERT_EQ(t.size(), 9u + 5u + 16u);
  EXPECT_EQ(lines[9], (ViewLine{"Context frame 0 X16 mode", LineStyle::Title}));
  EXPECT_EQ(t[10], "Context length: 592\t\t\tMessage parameter: 0000002Ah");
  EXPECT_EQ(t[11], "CSR: 00000003h\t\t\tIP: 0000012345h");
  EXPECT_EQ(t[12],
            "SP CPL0: 00000040[0000000100]\tSP CPL1: 00000041[0000000200]\tSP CPL2: 00000042[0000000300]\t"
            "SP CPL3: 00000043[0000000400]");
  EXPECT_EQ(t[13], "Nn\tGPR\t\t\t\t\t\tAFR\t\tADR");
  EXPECT_EQ(t[14], "00:\t" + std::string(29, '0') + "500h\t00000000h\tEE00000000h");
  // Register 1 has a high half of 500h as well as a low half of 501h, so this line shows that the
  // high half is printed first.
  EXPECT_EQ(t[15], "01:\t" + Hex(0x500, 16) + Hex(0x501, 16) + "h\t00000001h\tEE00000001h");
  EXPECT_EQ(t[17], "03:\t" + std::string(28, '0') + "1234h\t00000000h\t0000000000h");
  // The register number is decimal while the values are hexadecimal: register 10 holds 500h + 10 =
  // 50Ah.
  EXPECT_EQ(t[24], "10:\t" + std::string(29, '0') + "50Ah\t0000000Ah\tEE0000000Ah");
  EXPECT_EQ(lines[29].style, LineStyle::Body);
  EXPECT_EQ(Count(lines, "\tApplication-specific context:"), 0u);
}

TEST(DescribePso, AnX32FrameListsThirtyTwoRegistersAndTheAdrColumnOnTheFirstSixteen) {
  PsoDef d;
  d.frames = {FrameDef{true, 0, 0, 0}};
  const std::vector<std::string> t = Texts(DescribePso(BuildPso(d)));
  ASSERT_EQ(t.size(), 9u + 5u + 32u);
  EXPECT_EQ(t[9], "Context frame 0 X32 mode");
  // Sixteen more registers, each with two halves and an AFR of 8 bytes, add 384 bytes to the 592
  // of an X16 context. The ADR block does not grow, which is why registers from 16 on have no such
  // column.
  EXPECT_EQ(t[10].substr(0, 20), "Context length: 976\t");
  EXPECT_EQ(t[11], "CSR: 10000003h\t\t\tIP: 0000012345h");
  for (int i = 0; i < 32; ++i) {
    const std::string& line = t[14 + static_cast<size_t>(i)];
    EXPECT_EQ(line.substr(0, 4), (i < 10 ? "0" : "") + std::to_string(i) + ":\t");
    // The tabs stand after the number, before the AFR and before the ADR, so a missing column
    // shows as one tab less.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), i < 16 ? 3 : 2) << line;
  }
  EXPECT_EQ(t[45], "31:\t" + Hex(0, 16) + Hex(31, 16) + "h\t0000001Fh");
}

TEST(DescribePso, ApplicationWordsComeFourToALine) {
  PsoDef d;
  d.frames = {FrameDef{false, 40, 0, 0}};  // five words
  const ViewLines lines = DescribePso(BuildPso(d));
  // Forty bytes are five words: a heading, a line of four and a line of one. Each word is followed
  // by a space, even the last of its line.
  ASSERT_EQ(lines.size(), 9u + 5u + 16u + 3u);
  EXPECT_EQ(lines[30], (ViewLine{"\tApplication-specific context:", LineStyle::Strong}));
  EXPECT_EQ(lines[31], (ViewLine{"1111111111111111h 2222222222222222h 3333333333333333h 4444444444444444h ",
                                 LineStyle::Body}));
  EXPECT_EQ(lines[32], (ViewLine{"5555555555555555h ", LineStyle::Body}));
  // The context length includes the application bytes: 592 + 40 = 632.
  EXPECT_EQ(lines[10].text.substr(0, 20), "Context length: 632\t");
}

TEST(DescribePso, TheWalkDescribesEveryFrameUpToThePointer) {
  PsoDef d;
  d.frames = {FrameDef{true, 0, 1, 0}, FrameDef{false, 16, 2, 0}, FrameDef{true, 24, 3, 0}};
  const ViewLines all = DescribePso(BuildPso(d));
  EXPECT_EQ(Count(all, "Context frame "), 3u);
  EXPECT_EQ(Count(all, "Context frame 1 X16 mode"), 1u);
  EXPECT_EQ(Count(all, "Context frame 2 X32 mode"), 1u);
  EXPECT_FALSE(std::any_of(all.begin(), all.end(), IsMark));

  // A pointer of 0: only the frame at the start of the stack.
  d.pointer = 0;
  const ViewLines first = DescribePso(BuildPso(d));
  EXPECT_EQ(Count(first, "Context frame "), 1u);
  EXPECT_EQ(Count(first, "Context frame 0 X32 mode"), 1u);
  // A pointer inside frame 1 still describes frame 1, not frame 2.
  d.pointer = static_cast<int64_t>(FrameStarts(d)[1] - d.stackOffset + 8);
  EXPECT_EQ(Count(DescribePso(BuildPso(d)), "Context frame "), 2u);

  // The pointer is still the one inside frame 1, so the decoded list also stops after two frames.
  const auto frames = ContextFrames(BuildPso(d));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].context.mode, ContextMode::X16);
  EXPECT_EQ(frames[1].applicationWords, (std::vector<uint64_t>{0x1111111111111111ull, 0x2222222222222222ull}));
  EXPECT_EQ(frames[1].messageParameter, 2u);
  EXPECT_EQ(frames[0].context.registers.size(), 32u);
  // Entry 6 is made of two slots of 8 bytes, 12 for the offset and 13 for the selector. The filler
  // in the upper bytes of slot 13 must not reach the selector.
  EXPECT_EQ(frames[0].context.adr[6].selector, 0xDu);  // the low 4 bytes of slot 13
  EXPECT_EQ(frames[0].context.adr[6].offset, 0xEE0000000Cull);
  EXPECT_EQ(frames[0].context.ip, 0x12345u);
  EXPECT_EQ(frames[0].context.stackPointers[2].selector, 0x42u);
}

// Each case names the exact closing mark and the total number of lines, so it also fixes how much
// is still shown before the fault.
TEST(DescribePso, CorruptPsosGiveAMarkedShortenedText) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string lastLine;
    size_t lines;
  };
  std::vector<Case> cases;
  const std::vector<uint8_t> good = BuildPso(PsoDef{});
  cases.push_back({"empty", {}, "[Shortened: the PSO holds 0 bytes, its header needs 64]", 2});
  // Two bytes are enough for the activation timer, so one line more than for the empty PSO comes
  // before the mark.
  cases.push_back({"two bytes", {good.begin(), good.begin() + 2}, "[Shortened: the PSO holds 2 bytes, its header needs 64]", 3});
  cases.push_back({"63 bytes", {good.begin(), good.begin() + 63}, "[Shortened: the PSO holds 63 bytes, its header needs 64]", 5});
  {
    PsoDef d;
    std::vector<uint8_t> b = BuildPso(d);
    // Overwrites the offset of the context stack. The header is still whole, so its nine lines
    // come before the mark.
    Put(b, 52, 0xFFFFFFF0u, 4);
    cases.push_back({"stack offset past the end", b,
                     "[Shortened: context frame 0 at offset FFFFFFF0h lies past the end of the PSO (" +
                         std::to_string(b.size()) + " bytes)]",
                     10});
  }
  {
    PsoDef d;
    std::vector<uint8_t> b = BuildPso(d);
    // The first four bytes of a frame are its context length. Two lines of the frame are shown
    // before the length is rejected, which gives 9 + 2 + 1.
    Put(b, d.stackOffset, 100, 4);
    cases.push_back({"context length below the standard", b,
                     "[Shortened: the context length 100 is below the standard size 592; the frame and the frames "
                     "after it are not shown]",
                     12});
  }
  {
    PsoDef d;
    // The two whole words are still listed, so a heading, one line of words and the mark follow
    // the registers.
    d.frames = {FrameDef{false, 19, 0, 0}};  // two words and three bytes
    std::vector<uint8_t> b = BuildPso(d);
    cases.push_back({"not a whole word", b,
                     "[Shortened: the application-specific context ends in 3 bytes that are not a whole word]",
                     9 + 5 + 16 + 3});
  }
  {
    PsoDef d;
    // The walk goes on after the only frame, because the pointer lies further. FrameStarts(d)[1]
    // is the place where a second frame would begin.
    d.pointer = 0xFFFFFFFF;  // frames beyond the bytes
    std::vector<uint8_t> b = BuildPso(d);
    cases.push_back({"pointer past the end", b,
                     "[Shortened: context frame 1 at offset " + Hex(FrameStarts(d)[1], 8) +
                         "h lies past the end of the PSO (" + std::to_string(b.size()) + " bytes)]",
                     9 + 5 + 16 + 1});
  }
  {
    PsoDef d;
    std::vector<uint8_t> b = BuildPso(d);
    Put(b, d.stackOffset + 8, 0x08000000u, 4);  // says X32, holds an X16 frame's bytes
    // The length has to be raised to the X32 size as well, or the frame would be rejected for its
    // length before its bytes run out. It needs 8 + 976 = 984 bytes, and the resize below leaves
    // 608.
    Put(b, d.stackOffset, 976, 4);
    b.resize(d.stackOffset + 8 + 600);
    // The expected count is taken from the output itself, so this case checks the mark and the
    // frame title, not the number of lines.
    const ViewLines lines = DescribePso(b);
    cases.push_back({"X32 frame cut in its registers", b,
                     "[Shortened: context frame 0 runs past the end of the PSO (" + std::to_string(b.size()) + " bytes)]",
                     lines.size()});
    EXPECT_EQ(Count(lines, "Context frame 0 X32 mode"), 1u);
  }
  for (const Case& c : cases) {
    const ViewLines lines = DescribePso(c.bytes);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back().text, c.lastLine) << c.what;
    EXPECT_EQ(lines.back().style, LineStyle::Strong) << c.what;
    // The reason the mark gives, as a view's outcome names it.
    EXPECT_TRUE(lines.back().shortened) << c.what;
    EXPECT_EQ("[Shortened: " + ShortenedReason(lines) + "]", c.lastLine) << c.what;
    EXPECT_EQ(lines.size(), c.lines) << c.what;
  }
}

// Every prefix of a PSO describes as the whole does, as far as its bytes go,
// and then says that it stopped; no prefix reads past its bytes (the
// sanitizers watch each exact-size copy).
TEST(DescribePso, EveryPrefixIsDescribedAsFarAsItsBytesGo) {
  PsoDef d;
  // Both modes and application parts of 0, 40 and 8 bytes are mixed, so that the cuts fall inside
  // each kind of field.
  d.frames = {FrameDef{true, 0, 1, 7}, FrameDef{false, 40, 2, 9}, FrameDef{true, 8, 3, 11}};
  const std::vector<uint8_t> whole = BuildPso(d);
  const ViewLines full = DescribePso(whole);
  ASSERT_FALSE(std::any_of(full.begin(), full.end(), IsMark));
  EXPECT_EQ(ShortenedReason(full), "");
  size_t shortened = 0;
  for (size_t n = 0; n <= whole.size(); ++n) {
    const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    const ViewLines lines = DescribePso(prefix);
    // The whole PSO ends here, as does a prefix that lacks only bytes the text does not use.
    if (lines == full) continue;
    ++shortened;
    ASSERT_TRUE(IsMark(lines.back())) << n;
    // One line more than the full text is possible, when every line was complete and the mark
    // still follows.
    ASSERT_LE(lines.size(), full.size() + 1) << n;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      // Only the line right before the mark may differ, and then it must be the beginning of the
      // full line.
      if (i + 2 == lines.size() && lines[i] != full[i]) {
        // A line of application words cut short: the words that came.
        EXPECT_EQ(full[i].text.rfind(lines[i].text, 0), 0u) << n;
      } else {
        ASSERT_EQ(lines[i], full[i]) << "prefix " << n << " line " << i;
      }
    }
  }
  // The loop tries size + 1 lengths, so at most 16 of them, the full one included, may give the
  // unshortened text.
  EXPECT_GT(shortened, whole.size() - 16);  // only the unused word after the last context may be missing
}

TEST(PsoLayout, ExportEntriesDecodeTheirBits) {
  std::vector<uint8_t> e;
  Put(e, 0, 0x00001234, 4);
  // The fourth flag, the one that is 0 in the top four bits, is switchingEnabled. The low bits
  // hold the code selector 42h.
  Put(e, 4, 0xD7000042u, 4);  // 1101 0111: from requester, messages, interrupts; type 1, PL 3
  auto x = ExportEntry::decode(e);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->entryOffset, 0x1234u);
  EXPECT_EQ(x->codeSelector, 0x42u);
  EXPECT_EQ(x->entryPl, 3u);
  EXPECT_EQ(x->entryType, 1u);
  EXPECT_TRUE(x->interruptsEnabled);
  EXPECT_FALSE(x->switchingEnabled);
  EXPECT_TRUE(x->messagesEnabled);
  EXPECT_TRUE(x->fromRequester);
  // An entry takes 8 bytes and a header 64; one byte less must give no value instead of a partly
  // filled one.
  EXPECT_FALSE(ExportEntry::decode(std::span<const uint8_t>(e).first(7)));
  EXPECT_FALSE(PsoHeader::decode(std::vector<uint8_t>(63)));
  // With all of the bits below bit 27 set the mode is still X16, so only the top five bits can
  // make it X32.
  EXPECT_EQ(ModeOfCsr(0x07FFFFFF), ContextMode::X16);
  EXPECT_EQ(ModeOfCsr(0x80000000), ContextMode::X32);
}

}  // namespace
}  // namespace tv
