// Target replies of any shape to every primitive, the CPU list exchange, the
// receiver drain, the flash file list and delete wait, the autorun read and
// the object save's descriptor walk. The first input byte picks the mode, the rest is the
// byte stream the device sends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/link.h"
#include "link/supervisor.h"
#include "ops/autorun.h"
#include "ops/file_transfer.h"
#include "ops/flash_files.h"
#include "settings/selectors.h"

namespace {

class ReplayChannel : public tv::Channel {
 public:
  ReplayChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool open() override { return true; }
  bool isOpen() const override { return true; }
  void setBaudRate(uint32_t) override {}
  void setDataCharacteristics(int, int, int) override {}
  void setTimeouts(int, int) override {}
  size_t queueCount() override { return std::min<size_t>(size_ - pos_, 64); }
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min(n, size_ - pos_);
    std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  size_t write(const uint8_t*, size_t n) override { return n; }
  bool alive() override { return pos_ < size_; }
  void close() override {}
  std::string id() const override { return "replay"; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  tv::Link link;
  link.DeviceHandle = std::make_unique<ReplayChannel>(data + 1, size - 1);
  link.BinaryMode = mode & 1;
  link.BlockSize = (mode & 2) ? 16 : 300;
  int nested = 0;
  link.setEventHook([&] {
    if (++nested > 8) return;
    uint8_t b[4];
    link.ReadObject(0x0E, 0, 4, "", b);
  });
  std::vector<uint8_t> buf(512);
  switch ((mode >> 2) % 9) {
    case 0:
      link.ReadObject(3, 0, static_cast<uint16_t>(1 + mode % 200), (mode & 0x80) ? "@02" : "", buf.data());
      break;
    case 1: {
      std::vector<uint8_t> out;
      link.ReadWholeObject(0x20, "", out);
      break;
    }
    case 2:
      link.WriteObject(0x20, 0, 40, "@05", buf.data());
      link.GetPerfCounters(buf.data(), "");
      break;
    case 3:
      link.GetObjectLength("", 3);
      link.RunProcess(0x02000123);
      break;
    case 6:
      tv::RefreshFiles(link, (mode & 0x80) ? "@02" : "");
      tv::DeleteFlashFile(link, "", "name");
      break;
    case 7:
      tv::ReadAutorunList(link, tv::PredefinedSelectors{});
      break;
    case 8:
      tv::SaveObjectToFile(link, "", 0x21, "/dev/null");
      break;
    default: {
      tv::MessageLog log;
      tv::Supervisor sup(link, log);
      sup.ConnectionState = tv::TargetAnswered;
      for (int i = 0; i < 4; ++i) sup.tick();
      break;
    }
  }
  return 0;
}
