/*
 * Reads autorun rows from tab-separated text and brings their numbers to a fixed width. Every line
 * is checked in full before its row is added, and the first bad one throws, so the caller gets the
 * whole list or none of it.
 */
#include "cli/autorun_tsv.h"

#include <sstream>

#include "cli/command.h"
#include "link/text_parse.h"

namespace tv::cli {

std::vector<AutorunRow> ParseAutorunTsv(std::istream& in, const std::string& name) {
  std::vector<AutorunRow> rows;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted too, so messages give the line's real place in the text.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    // getline yields no cell after a final tab, so a line whose fourth cell is empty has three
    // cells and fails the count below.
    for (std::string cell; std::getline(s, cell, '\t');) cells.push_back(cell);
    const auto& t = AutorunTitles();
    if (number == 1 && cells.size() >= 1 && cells[0] == t[0]) continue;
    const std::string where = name + " line " + std::to_string(number) + ": ";
    if (cells.size() != 4) throw UsageError{where + "four tab-separated cells expected"};
    if (cells[0].empty()) throw UsageError{where + "the process name is empty"};
    if (cells[0].size() > kAutorunNameMax)
      throw UsageError{where + "the process name has " + std::to_string(cells[0].size()) + " characters; at most " +
                       std::to_string(kAutorunNameMax) + " fit"};
    if (cells[0].find('\0') != std::string::npos) throw UsageError{where + "the process name holds a NUL"};
    if (!AutorunNameFits(cells[0]))
      throw UsageError{where + "the process name starts with byte FFh, which would end the autorun list"};
    if (cells[1].empty() || parseHex32(cells[1], "CPU") > 0xFF) throw UsageError{where + "the CPU is 1 or 2 hexadecimal digits"};
    // Called for its check alone; the value is converted again below.
    parseHex32(cells[2], "Parameter");
    if (cells[3] != kAutorunYes && cells[3] != kAutorunNo) throw UsageError{where + "Run is Yes or No"};
    // CPU 3 becomes 03 and parameter 1f becomes 0000001F.
    rows.push_back({cells[0], Hex(HexToInt64(cells[1]), 2), Hex(HexToInt64(cells[2]), 8), cells[3]});
    // Tested after adding, so exactly kAutorunMaxRows rows still pass.
    if (rows.size() > kAutorunMaxRows) throw UsageError{name + ": at most " + std::to_string(kAutorunMaxRows) + " entries"};
  }
  return rows;
}

}  // namespace tv::cli
