// Feeds arbitrary text to the reader of external data files, with the column settings taken from
// the first bytes, and draws the points read so that every value reaches the pixel mapping.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/plots/recording_surface.h"
#include "app/tools/external_plot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelta::ExternalPlotState settings;
  if (size >= 2) {
    // Columns from -2 to 23: outside 1 to 20 as well.
    settings.xColumn = static_cast<int>(data[0] % 26) - 2;
    for (size_t i = 0; i < settings.curves.size(); ++i)
      settings.curves[i].column = static_cast<int>((data[1] >> (2 * i)) % 4 == 0 ? 0 : (data[1] >> i) % 24);
    data += 2;
    size -= 2;
  }
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  kelta::ExternalData read = kelta::readExternalData(in, settings);

  kelta::ConsoleUi ui;
  kelta::ExternalPlot plot(ui, "fuzz", settings);
  kelta::ExternalPlotState& state = plot.state();
  state.pointCount = static_cast<int>(read.x.size());
  state.x = std::move(read.x);
  for (size_t i = 0; i < state.curves.size(); ++i) state.curves[i].y = std::move(read.y[i]);
  state.loaded = true;
  kelta::RecordingSurface surface;
  plot.draw(surface, {0, 0, 320, 200}, true, false);
  plot.mouseDoubleClick({0, 0, 320, 200}, {100, 100}, kelta::MouseButton::Left);
  plot.draw(surface, {0, 0, 320, 200}, true, true);
  return 0;
}
