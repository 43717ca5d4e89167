// Writes the seed corpus of every fuzz target from what the simulated target
// really says: make_corpus OUTDIR (normally fuzz/corpus). Each target gets a
// folder of a few dozen small files.
//   fuzz_replies     operation, flags and the reply stream of each operation
//   fuzz_sim_input   the command lines (and data) the tool wrote meanwhile
//   fuzz_layouts     decoder number and the bytes of the objects the views read
//   fuzz_autorun_tsv the autorun list as `autorun show` prints it
//   fuzz_settings    settings files as the tool writes them
//   fuzz_isa         the example instruction-set files with code bytes
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reply_modes.h"
#include "link/text_parse.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/sim_channel.h"
#include "sim/target.h"

namespace fs = std::filesystem;

namespace {

// A sim channel that keeps a copy of every byte read and written.
class RecordingChannel : public tv::Channel {
 public:
  explicit RecordingChannel(std::unique_ptr<tv::Channel> inner) : inner_(std::move(inner)) {}
  bool open() override { return inner_->open(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void setBaudRate(uint32_t b) override { inner_->setBaudRate(b); }
  void setDataCharacteristics(int w, int s, int p) override { inner_->setDataCharacteristics(w, s, p); }
  void setTimeouts(int r, int w) override { inner_->setTimeouts(r, w); }
  size_t queueCount() override { return inner_->queueCount(); }
  size_t read(uint8_t* dst, size_t n) override {
    const size_t k = inner_->read(dst, n);
    received.insert(received.end(), dst, dst + k);
    return k;
  }
  size_t write(const uint8_t* src, size_t n) override {
    const size_t k = inner_->write(src, n);
    sent.insert(sent.end(), src, src + k);
    return k;
  }
  bool alive() override { return inner_->alive(); }
  void close() override { inner_->close(); }
  std::string id() const override { return inner_->id(); }

  std::vector<uint8_t> received;
  std::vector<uint8_t> sent;

 private:
  std::unique_ptr<tv::Channel> inner_;
};

// A link to a fresh simulated target whose traffic is recorded.
struct SimLink {
  SimLink() {
    target = tv::sim::Target::create("sim");
    auto channel = std::make_unique<RecordingChannel>(tv::sim::makeSimChannel(target));
    recorder = channel.get();
    if (!channel->open()) std::abort();
    link.DeviceHandle = std::move(channel);
  }
  std::shared_ptr<tv::sim::Target> target;
  tv::Link link;
  RecordingChannel* recorder = nullptr;
};

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_corpus: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> withHead(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> out(head);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> readObject(tv::Link& link, uint32_t selector, size_t max, tv::CpuRoute prefix = {}) {
  std::vector<uint8_t> out;
  link.ReadWholeObject(selector, prefix, out);
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUTDIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* t : {"fuzz_replies", "fuzz_sim_input", "fuzz_layouts", "fuzz_autorun_tsv", "fuzz_settings", "fuzz_isa"})
    fs::create_directories(root / t);
  size_t files = 0;

  // Replies and the lines that asked for them: text, binary, routed binary.
  const uint8_t flagSets[] = {0x00, 0x01, 0x05 | 0x10};
  for (unsigned op = 0; op < fuzz::OpCount; ++op) {
    for (uint8_t flags : flagSets) {
      SimLink s;
      fuzz::RunReplyOp(s.link, static_cast<uint8_t>(op), flags);
      const std::string name = std::string(fuzz::ReplyOpName(op)) + "_" + std::to_string(flags);
      writeFile(root / "fuzz_replies" / name, withHead({static_cast<uint8_t>(op), flags}, s.recorder->received));
      if (flags != 0x01) writeFile(root / "fuzz_sim_input" / name, s.recorder->sent);
      files += 2;
    }
  }

  // Objects as the views read them.
  {
    SimLink s;
    tv::Link& link = s.link;
    const tv::PredefinedSelectors sel;
    auto layout = [&](uint8_t decoder, const std::string& name, const std::vector<uint8_t>& bytes) {
      writeFile(root / "fuzz_layouts" / name, withHead({decoder}, bytes));
      ++files;
    };
    layout(0, "system_registers", readObject(link, sel.systemRegisters(), 128));
    layout(0, "system_registers_cpu2", readObject(link, 3, 128, tv::CpuRoute::Routed(2)));
    layout(1, "descriptors", readObject(link, sel.value(tv::SelectorRole::DescriptorTable), 32 * 24));
    const auto interrupts = readObject(link, sel.value(tv::SelectorRole::InterruptTable), 8 * 4);
    layout(2, "interrupt", interrupts);
    const tv::ProcessListReply pl = tv::ReadProcessList(link, tv::CpuRoute());
    int psoCount = 0;
    for (const tv::ProcessRecord& r : pl.records) {
      if (r.psoSelector != 0 && psoCount < 3) {
        const auto pso = readObject(link, r.psoSelector, 4096);
        layout(3, "pso_" + r.name, pso);
        if (pso.size() > 0x48) layout(6, "context_" + r.name, {pso.begin() + 0x48, pso.end()});
        ++psoCount;
      }
      if (r.codeSelector != 0) layout(4, "code_" + r.name, readObject(link, r.codeSelector, 4096));
      const std::string text = r.name + " " + tv::Hex(r.codeSelector, 6) + " " + tv::Hex(r.psoSelector, 16) + "\r\n";
      layout(8, "record_" + r.name, bytesOf(text));
    }
    layout(5, "error_log", readObject(link, sel.value(tv::SelectorRole::ErrorLog), 512));
    const tv::AutorunRead autorun = tv::ReadAutorunList(link, sel);
    layout(7, "autorun_block", tv::BuildAutorunImage(autorun.rows).bytes);
    const auto status = tv::CoreStatusView(tv::ViewSession(link, tv::CpuRoute()));
    std::string report;
    for (const auto& l : status.lines) report += l.text + "\r\n";
    layout(8, "status_report", bytesOf("GS 0\r\n" + report + "\x9B"));
    layout(8, "breakpoint_records", bytesOf("0000001200004700  0000002400004700  "));

    // The autorun list as `autorun show` prints it.
    std::ostringstream tsv;
    const auto& t = tv::AutorunTitles();
    tsv << t[0] << "\t" << t[1] << "\t" << t[2] << "\t" << t[3] << "\n";
    for (const tv::AutorunRow& r : autorun.rows) tsv << r.name << "\t" << r.cpu << "\t" << r.parameter << "\t" << r.run << "\n";
    writeFile(root / "fuzz_autorun_tsv" / "show", bytesOf(tsv.str()));
    writeFile(root / "fuzz_autorun_tsv" / "edited",
              bytesOf("Process name\tCPU\tParameter\tRun\r\nDemo16\t1\t0\tYes\r\n\r\nLoader\t2\tCAFE\tNo\r\n"));
    writeFile(root / "fuzz_autorun_tsv" / "bad_cells", bytesOf("Demo16\t01\t00000000\n"));
    files += 3;
  }

  // Settings files as the tool writes them, one with every key set.
  {
    tv::IniFile ini;
    tv::Settings settings;
    settings.save(ini);
    writeFile(root / "fuzz_settings" / "defaults.ini", bytesOf(ini.text()));
    settings.device = "tcp:127.0.0.1:5555";
    settings.binaryMode = true;
    settings.blockSize = 4096;
    settings.instructionSets = {"examples/x16.isa", "examples/x32.isa"};
    // A monitor section with a few keys: written back it gets all 1275.
    tv::IniFile full;
    full.loadText(
        "; kept comment\r\n[Unknown]\r\nKey = value\r\n[Performance monitor]\r\nStayOnTop=1\r\nRefresh=3\r\n"
        "Accumulation 1=5000\r\nState mask 2=3\r\nCode selector 3=4294967295\r\n");
    settings.save(full);
    writeFile(root / "fuzz_settings" / "full_crlf.ini", bytesOf(full.text()));
    files += 2;
  }

  // Instruction-set files with code bytes (the last 8 bytes of an input).
  {
    SimLink s;
    const auto code = readObject(s.link, 0x47, 4096);
    const fs::path examples = fs::path(TESSVANE_SOURCE_DIR) / "examples";
    size_t at = 0;
    for (const char* name : {"first.isa", "x16.isa", "x32.isa"}) {
      std::ifstream in(examples / name, std::ios::binary);
      std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> input = text;
        for (int i = 0; i < 8; ++i) input.push_back(code.empty() ? 0 : code[(at + i) % code.size()]);
        at += 8 * 7;
        writeFile(root / "fuzz_isa" / (std::string(name) + "_" + std::to_string(k)), input);
        ++files;
      }
    }
  }
  std::printf("%zu files written under %s\n", files, root.c_str());
  return 0;
}
