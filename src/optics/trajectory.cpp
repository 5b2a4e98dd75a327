#include "optics/trajectory.h"

#include <algorithm>

#include "common/format.h"
#include "common/text_functions.h"
#include "lattice/lattice_reader.h"

namespace kelta {

namespace {

constexpr std::string_view kBlockStart = "TrajParamBlock";

// The first line of the block, searched after "end list"; -1 when there is none.
int findTrajBlock(const TextBuffer& text, const Lattice& lattice) {
  const int from = std::max(0, lattice.anchors.lastElementLine + 2);
  for (int n = from; n < text.lineCount(); ++n)
    if (startsWith(kBlockStart, text.line(n))) return n;
  return -1;
}

}  // namespace

const std::array<const char*, 5>& defaultTrajBlock() {
  static const std::array<const char*, 5> lines{"TrajParamBlock", "\tX[cm]=0. \tTeta_X[rad]=0.",
                                                "\tY[cm]=0. \tTeta_Y[rad]=0.", "\ts[cm]=0. \tDeltaP/P=0.",
                                                "EndTrajParamBlock"};
  return lines;
}

int readTrajBlock(AnalysisContext& context, bool rewrite, bool writeOnly, bool keepLongitudinal,
                  ParticleVector& v) {
  TextBuffer& text = *context.text;
  const int start = findTrajBlock(text, context.lattice);
  if (start < 0) {
    if (context.ui.message("There is no TrajParamBlock. Do you want to create it?", "Trajectory",
                           Buttons::OkCancel) == Answer::Ok) {
      const auto& lines = defaultTrajBlock();
      text.appendLines(std::vector<std::string>(lines.begin(), lines.end()));
    }
    v.fill(0.0);
    return 1;
  }
  static constexpr const char* kFormats[3] = {"\tX[cm]=%lg \tTeta_X[rad]=%lg", "\tY[cm]=%lg \tTeta_Y[rad]=%lg",
                                               "\ts[cm]=%lg \tDeltaP/P=%lg"};
  for (int k = 0; k < 3; ++k) {
    const int n = start + 1 + k;
    const bool writable = !(k == 2 && keepLongitudinal);
    if (!writeOnly) {
      std::string line, missing;
      if (!substituteVariables(text.line(n), context.calculator, line, missing)) {
        context.ui.message(missing, "Variable not found");
        text.setCaret(n, 0);
        return 1;
      }
      const LineValues values = readLineValues(line, 2);
      v[static_cast<size_t>(2 * k)] = values.values[0];
      v[static_cast<size_t>(2 * k + 1)] = values.values[1];
      if (!rewrite) continue;
    }
    if (writable && n < text.lineCount())
      text.replaceLine(n, format(kFormats[k], v[static_cast<size_t>(2 * k)], v[static_cast<size_t>(2 * k + 1)]));
  }
  return 0;
}

}  // namespace kelta
