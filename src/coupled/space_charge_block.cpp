/*
 * Finds the space-charge block in a text and reads its current and bunch values by position into
 * the settings, returning 0 on success and 1 otherwise. When the block is absent, it offers to
 * append a default one.
 */
#include "coupled/space_charge_block.h"

#include <string>
#include <vector>

#include "common/text_functions.h"
#include "lattice/element.h"

namespace kelta {

namespace {

constexpr const char* kNoBlockQuestion = "There is no SpaceChargeBlock. Do you want to create it?";
constexpr const char* kNoBlockEnd = "Error: There is no EndSpaceChargeBlock statement";

}  // namespace

// Keep the line and value order in step with readSpaceChargeBlock, which assigns by position.
const std::array<const char*, 4>& defaultSpaceChargeBlock() {
  static const std::array<const char*, 4> lines{
      "SpaceChargeBlock", "  BeamCurrent[A]=0.1",
      "  BunchLength[cm]=1.0   dP/P=0.001   Alpha[-1,1]=0.   S_Offset[cm]=0.", "EndSpaceChargeBlock"};
  return lines;
}

int readSpaceChargeBlock(BetaBlockText& block, SpaceChargeSettings& settings) {
  const int header = findBlockLine(block, kSpaceChargeBlockStart);
  if (header < 0) {
    if (block.ui.message(kNoBlockQuestion, kSpaceChargeCaption, Buttons::OkCancel) == Answer::Ok) {
      const auto& lines = defaultSpaceChargeBlock();
      block.text.appendLines(std::vector<std::string>(lines.begin(), lines.end()));
    }
    // Returns 1 even after Ok: the appended block is read only by another call.
    return 1;
  }
  BlockLines lines(block, header);
  ContentLine line;
  // Filled separately so that a failed read leaves the caller's settings untouched.
  SpaceChargeSettings s;
  if (!lines.next(line)) return 1;
  s.current = readLineValues(line.text, 1).values[0];
  if (!lines.next(line)) return 1;
  const LineValues bunch = readLineValues(line.text, 4);
  s.bunchLength = bunch.values[0];
  s.dPP = bunch.values[1];
  s.alpha = bunch.values[2];
  s.sOffset = bunch.values[3];
  bool end = false;
  // Reaching the end goes on to the missing-end message; other failures return silently.
  if (!lines.nextOrEnd(line, end) && !end) return 1;
  if (end || !startsWith(kSpaceChargeBlockEnd, line.text)) {
    block.ui.message(kNoBlockEnd, kSpaceChargeCaption);
    return 1;
  }
  settings = s;
  return 0;
}

}  // namespace kelta
