// Commands of the performance monitor: perf samples the counters of every
// CPU as the monitor window does; perf-setup writes one CPU's monitor set-up
// and stores it in the settings file's section "Performance monitor".
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "cli/command.h"
#include "link/text_parse.h"
#include "perfmon/perf_monitor.h"
#include "perfmon/perf_params.h"

namespace tv::cli {

namespace {

// Only the letters A to Z change, whatever the locale, so other bytes, UTF-8 ones included, pass
// through untouched. The string comes by value and the copy is returned.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// The accumulation the CPU works with: its PMCR, read from the register
// block; the settings file's value when the read fails.
// The CPU's accumulation time from its PMCR; `read` says whether it came
// (else the stored one stands in).
uint32_t cpuAccumulation(Context& c, CpuRoute prefix, uint8_t cpu, const PerfMonitorSettings& stored, bool& read) {
  uint8_t pmcr[4];
  // This must stay the last exchange before the return: preparePerf looks at lastExchangeFault()
  // right after the call to learn whether the CPU replied at all, and another exchange in between
  // would hide that.
  read = c.link.ReadObject(kPerfParamSelector, kPerfParamOffset + 8, 4, prefix, pmcr);
  if (read) {
    // The register arrives with its lowest byte first: 10 27 00 00 gives 0x2710, that is 10000.
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int. The mask then drops the register's other fields.
    const uint32_t word = uint32_t{pmcr[0]} | uint32_t{pmcr[1]} << 8 | uint32_t{pmcr[2]} << 16 | uint32_t{pmcr[3]} << 24;
    return word & kPmcrAccumulationMask;
  }
  return stored.cpus[cpu].accumulation;
}

// A value shown with the window's rounding, as a JSON number.
std::string numberJson(const std::string& text) {
  // The text itself is returned, not the parsed number printed again, so "12.50" keeps its last
  // zero and the output agrees with the window. The parse only decides whether the text may stand
  // in JSON as it is.
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also takes a leading blank, "+1", ".5", "inf" and "nan", none of which JSON allows; the
  // test of the first character refuses them. The end test below refuses text after the number,
  // such as "12 %", and such values become null.
  const bool plain = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
  return plain && end == text.c_str() + text.size() && std::isfinite(v) ? text : "null";
}

// The options are parsed here, and the returned runner holds copies of them, so it does not depend
// on args when it runs later. The runner first finds each CPU's divisor, then takes the samples.
Runner preparePerf(Args& args) {
  const bool csv = args.flag("--csv");
  uint64_t samples = 1, interval = 1000;
  if (auto v = args.option("--samples")) samples = parseDecimal(*v, "--samples", 1, 1000000);
  // An interval of 0 is allowed and means no pause at all. The upper limit of 3600000 ms, one
  // hour, also keeps the later cast to int for sleepMs from overflowing.
  if (auto v = args.option("--interval")) interval = parseDecimal(*v, "--interval", 0, 3600000);
  args.positional(0, 0, "perf [--samples N] [--interval MS] [--csv]");
  return [=](Context& c) {
    PerfMonitorSettings stored;
    stored.loadFile(c.settingsPath);
    const std::vector<uint8_t> cpus = c.supervisor.cpus();
    // These three vectors run parallel to cpus and are read with the same index k below. Each way
    // through the loop must therefore push exactly one element into each of them.
    std::vector<CpuRoute> prefixes;
    std::vector<uint32_t> accumulation;
    std::vector<bool> reached;
    int rc = kOk;
    for (uint8_t cpu : cpus) {
      prefixes.push_back(CpuRoute::To(cpu, c.link.LocalCpu));
      bool pmcrRead = false;
      uint32_t a = cpuAccumulation(c, prefixes.back(), cpu, stored, pmcrRead);
      // No reply to the first exchange: the CPU is not reached (a route to a
      // CPU that does not exist gets none). It is left out of the samples
      // rather than each of its reads waiting the time-out.
      reached.push_back(c.link.lastExchangeFault() != LinkFault::NoReply);
      if (!reached.back()) {
        c.err << "tessvane-cli: CPU " << Hex(cpu, 2) << " was not reached (no reply to RO); it is left out\n";
        // A CPU left out makes the whole run end with a failure status, though the others are
        // still sampled. rc is not set back to kOk by a later success.
        rc = kExchangeFailed;
        // A place holder that keeps the indexes in step; it is never divided by, because the
        // sampling loop skips CPUs that were not reached.
        accumulation.push_back(0);
        continue;
      }
      if (!pmcrRead) {
        // Figures over a time the CPU may not use are no measurement: said, and the run fails.
        c.err << "tessvane-cli: the PMCR of CPU " << Hex(cpu, 2) << " could not be read ("
              << linkFaultText(c, "the reply did not come in full") << "); its figures divide by the stored "
              << AccumulationText(a) << " \xC2\xB5s\n";
        rc = kExchangeFailed;
      }
      // Both sources can give 0, the register and the stored value, so the test comes after
      // either. Unlike a failed read this is only a warning and leaves the exit status alone.
      if (a == 0) {
        c.err << "tessvane-cli: CPU " << Hex(cpu, 2) << " has an accumulation time of 0; dividing by the default "
              << AccumulationText(kDefaultAccumulation) << " \xC2\xB5s\n";
        a = kDefaultAccumulation;
      }
      accumulation.push_back(a);
    }
    const char sep = csv ? ',' : '\t';
    // JSON rows name their own fields, so a heading would only break a reader that takes one
    // object per line.
    if (!c.json) {
      c.out << (csv ? "cpu,max_performance,average_performance,min_performance\n"
                    : "CPU\tMax. performance\tAverage performance\tMin. performance\n");
    }
    for (uint64_t s = 0; s < samples; ++s) {
      // The pause lies between samples, not before the first or after the last: 3 samples at 1000
      // ms sleep twice. The time the reads take comes on top, so the interval is not an exact
      // period.
      if (s > 0 && interval > 0) c.link.clock().sleepMs(static_cast<int>(interval));
      c.supervisor.CheckReceiver();
      for (size_t k = 0; k < cpus.size(); ++k) {
        if (!reached[k]) continue;
        const std::optional<PerfSample> sample = ReadPerfSample(c.link, prefixes[k]);
        // A failed read costs this CPU one row of this sample; the next round tries it again. A
        // table can thus hold fewer rows than samples times CPUs, and the status tells that it
        // happened.
        if (!sample) {
          c.err << "tessvane-cli: GP on CPU " << Hex(cpus[k], 2) << " failed ("
                << linkFaultText(c, "the reply did not come in full") << ")\n";
          rc = kExchangeFailed;
          continue;
        }
        const uint32_t a = accumulation[k];
        // The row carries the raw counters and the divisor beside the computed figures, so a
        // reader can work them out again. The CPU number is converted to int because a uint8_t
        // would be written as a character.
        if (c.json) {
          c.out << kJsonOpen << "\"sample\":" << s << ",\"cpu\":" << int{cpus[k]}
                << ",\"max\":" << numberJson(PerformanceText(sample->max, a))
                << ",\"average\":" << numberJson(PerformanceText(sample->avg, a))
                << ",\"min\":" << numberJson(PerformanceText(sample->min, a)) << ",\"counters\":{\"max\":"
                << sample->max << ",\"average\":" << sample->avg << ",\"min\":" << sample->min
                << "},\"accumulation\":" << a << "}\n";
        } else {
          c.out << Hex(cpus[k], 2) << sep << PerformanceText(sample->max, a) << sep
                << PerformanceText(sample->avg, a) << sep << PerformanceText(sample->min, a) << "\n";
        }
      }
      // Flushing once a round lets a reader on a pipe see a sample when it is taken, not when a
      // buffer fills.
      c.out.flush();
    }
    return rc;
  };
}

// Takes a state by name, in either case, or by its index as plain decimal text: "2" matches, "02"
// does not. The result is the index, which is also what StateMaskText turns back into the name.
uint8_t parseState(const std::string& text) {
  for (unsigned i = 0; i < kStateMaskCount; ++i)
    if (lower(text) == lower(std::string(StateMaskText(i))) || text == std::to_string(i)) return static_cast<uint8_t>(i);
  std::string names;
  for (unsigned i = 0; i < kStateMaskCount; ++i) names += std::string(i ? ", " : "") + "\"" + std::string(StateMaskText(i)) + "\"";
  throw UsageError{"--state must be one of " + names + " (or 0 to 5): \"" + text + "\""};
}

// Every argument is checked before the runner exists, so a wrong one throws before anything is
// written to the CPU or to the settings file.
Runner preparePerfSetup(Args& args) {
  const auto accumulation = args.option("--accumulation");
  const auto state = args.option("--state");
  const auto switching = args.option("--switching");
  const auto process = args.option("--process");
  const auto code = args.option("--code");
  const auto& p = args.positional(1, 1,
                                  "perf-setup CPU [--accumulation US] [--state NAME] [--switching yes|no] "
                                  "[--process HEX] [--code HEX]");
  const std::string& cpuText = p[0];
  // The size tests come first, so the digits are indexed only when they are there. "1F" passes and
  // gives CPU 31; an empty text, "1G" and "100" are refused. Two digits at most also mean that the
  // cast to uint8_t loses nothing.
  if (cpuText.empty() || cpuText.size() > 2 || !isHexDigit(cpuText[0]) || (cpuText.size() == 2 && !isHexDigit(cpuText[1])))
    throw UsageError{"CPU must be a CPU number as 1 or 2 hexadecimal digits: \"" + cpuText + "\""};
  const uint8_t cpu = static_cast<uint8_t>(HexToInt64(cpuText));

  // An option that was not given stays an empty optional right into PerfSetupChange. That keeps
  // "not given" apart from a given value such as --switching no.
  std::optional<uint32_t> units;
  if (accumulation) {
    std::string error;
    units = ParseAccumulation(*accumulation, &error);
    if (!units) throw UsageError{"--accumulation: " + error};
    // A value that parses to 0 units is refused here, since perf cannot divide by an accumulation
    // of 0 and would fall back to the default.
    if (*units == 0) throw UsageError{"--accumulation must be at least 0.01 \xC2\xB5s: \"" + *accumulation + "\""};
  }
  std::optional<uint8_t> stateMask;
  if (state) stateMask = parseState(*state);
  std::optional<bool> switchOn;
  if (switching) {
    const std::string s = lower(*switching);
    if (s == "yes") {
      switchOn = true;
    } else if (s == "no") {
      switchOn = false;
    } else {
      throw UsageError{"--switching takes yes or no: \"" + *switching + "\""};
    }
  }
  std::optional<uint32_t> processSel, codeSel;
  if (process) processSel = parseHex32(*process, "--process");
  if (code) codeSel = parseHex32(*code, "--code");

  PerfSetupChange change;
  change.accumulation = units;
  change.stateMask = stateMask;
  change.switchingIncluded = switchOn;
  change.processSelector = processSel;
  change.codeSelector = codeSel;
  // The route is made inside the runner because it needs the link's LocalCpu, which is at hand
  // only when the command runs.
  return [=](Context& c) {
    const PerfSetupResult r = SetUpPerfMonitor(c.link, CpuRoute::To(cpu, c.link.LocalCpu), cpu, c.settingsPath, change);
    const PerfSettings& s = r.settings;
    if (r.defaultAccumulation)
      c.err << "tessvane-cli: the stored accumulation time of CPU " << Hex(cpu, 2)
            << " cannot be used; writing the default " << AccumulationText(kDefaultAccumulation) << " \xC2\xB5s\n";
    // Written to the CPU unless it failed before the store.
    const bool written = r.outcome.done() || r.outcome.step == "store";
    // After a failure before the store the settings in the result do not describe the CPU, so only
    // the outcome is reported. When the store itself failed, the CPU has the new set-up: its
    // values are still printed and the status still tells of the failure.
    if (!written) return reportOutcome(c, r.outcome, OutcomeLines::Stderr);
    if (!c.json)
      c.out << "CPU " << Hex(cpu, 2) << ": accumulation " << AccumulationText(s.accumulation) << " \xC2\xB5s, state \""
            << StateMaskText(s.stateMask) << "\", switching time " << (s.switchingIncluded ? "included" : "excluded")
            << ", process " << SelectorText(s.processSelector) << ", code " << SelectorText(s.codeSelector) << ", PMCR "
            << Hex(PmcrWord(s), 8) << "\n";
    if (cpu == 0) c.err << "tessvane-cli: CPU 00 has no keys in the settings file; its set-up is not stored\n";
    // The accumulation goes out twice, as the rounded text and in whole units, so a program can
    // use the exact value. reportOutcome writes these fields only for an outcome that is done, so
    // a failed store gives the error object alone.
    return reportOutcome(c, r.outcome, OutcomeLines::Stderr,
                         "\"cpu\":" + std::to_string(cpu) + ",\"accumulation\":" +
                             numberJson(AccumulationText(s.accumulation)) + ",\"accumulationUnits\":" +
                             std::to_string(s.accumulation) + ",\"state\":" +
                             jsonString(std::string(StateMaskText(s.stateMask))) + ",\"switchingIncluded\":" +
                             jsonBool(s.switchingIncluded) + ",\"process\":" + std::to_string(s.processSelector) +
                             ",\"code\":" + std::to_string(s.codeSelector) + ",\"pmcr\":" + std::to_string(PmcrWord(s)) +
                             ",\"stored\":" + jsonBool(r.stored));
  };
}

}  // namespace

void addPerfmonCommands(CommandTable& table) {
  table.push_back({"perf", "perf [--samples N] [--interval MS] [--csv]",
                   "samples the performance counters of every CPU: maximum, average and minimum performance", true,
                   preparePerf});
  table.push_back({"perf-setup",
                   "perf-setup CPU [--accumulation US] [--state NAME] [--switching yes|no] [--process HEX] [--code HEX]",
                   "writes a CPU's performance monitor set-up and stores it in the settings file", true,
                   preparePerfSetup});
}

}  // namespace tv::cli
