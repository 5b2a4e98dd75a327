/*
 * Checks how points are read from a text file and laid over a plot. readPointSet takes the column
 * numbers and filters from DataFileSettings, finds the abscissa of each line in an S column or
 * from an element name, and drops lines that lie outside the lattice or fail the name filter. A
 * failed read returns no set and leaves one message in the scripted user interface.
 * PlotWindow::loadPointSet puts the dialogs in front of this: first the file name, then the
 * settings, then the read, and the new set is appended to the model. The reader may change the
 * settings it is given, so the tests check them afterwards too.
 */
#include "app/plots/plot_point_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/plots/plot_window.h"
#include "plot_test_host.h"

namespace kelta {
namespace {

using testing::TestPlotHost;

// Binary mode keeps "\r\n" and "\n" as the tests wrote them. The temporary stream is closed at the
// end of its statement, so the text is complete on disk before the path is returned. A second call
// with the same name overwrites the file.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / ("kelta_points_" + name);
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

struct PointSetFixture : ::testing::Test {
  TestPlotHost host;
  DataFileSettings settings;

  // M1 has no length, so it shares its exit with B1.
  void SetUp() override {
    // Exits: O1 1.0 m, qF1 1.5, B1 3.5, M1 3.5, qD1 4.0; 400 cm in all.
    host.setBeamLine({{"O1", 100}, {"qF1", 50}, {"B1", 200}, {"M1", 0}, {"qD1", 50}});
  }
  // Uses the fixture's own settings, so a test sees what the reader changed in them.
  std::optional<DataSet> read(const std::string& name, const std::string& text) {
    return readPointSet(writeFile(name, text), settings, host.analysedLattice(), host.scriptedUi);
  }
  const std::vector<ScriptedUi::Message>& messages() { return host.scriptedUi.messages; }
};

using PointSet = PointSetFixture;

TEST_F(PointSet, SColumnWithinTheLatticeWithErrorBarsAndNameFilter) {
  // By default S comes from element names; switched off, it is read from column 1. The other
  // defaults are data in column 2, error limits in 3 and 4, names in 5.
  settings.sFromNames = false;
  settings.scale = "2.";
  settings.nameFilter = "M*";
  const auto set = read("s.dat",
                        "# S data low high name\n"
                        "0 1.5 1.0 2.0 M1\n"
                        "50 2.5 2.0 3.0 M2\r\n"
                        "399.9 3 2 4 Q1\n"  // fails the name filter
                        "400 9 9 9 M3\n"    // at the lattice end: outside [0, 400)
                        "-1 9 9 9 M4\n"
                        "7\n"  // a single word is skipped
                        "\n");
  ASSERT_TRUE(set);
  EXPECT_TRUE(messages().empty());
  // M1 at 0 cm and M2 at 50 cm are left. The start of the lattice counts as inside, its end does
  // not, and the carriage return after M2 does no harm.
  EXPECT_EQ(set->count, 2);
  EXPECT_TRUE(set->hasErrorBars);
  EXPECT_EQ(set->x, (std::vector<float>{0.0f, 0.5f}));  // cm -> m
  EXPECT_EQ(set->y, (std::vector<float>{3.0f, 5.0f}));  // scaled by 2
  // The error columns hold the limits themselves, not distances from the data, and are scaled like
  // it: for M2 2.0 * 2 = 4 and 3.0 * 2 = 6.
  EXPECT_EQ(set->yLow, (std::vector<float>{2.0f, 4.0f}));
  EXPECT_EQ(set->yHigh, (std::vector<float>{4.0f, 6.0f}));
  // The name column served the filter only; names are kept when they give the abscissa.
  EXPECT_TRUE(set->names.empty());
  EXPECT_FLOAT_EQ(set->scale, 2.0f);
  EXPECT_EQ(set->colour, 3);  // "4"
  EXPECT_EQ(set->cross, 3);
  EXPECT_NE(set->source.find("kelta_points_s.dat"), std::string::npos);
}

TEST_F(PointSet, SRelativeToTheLatticeStart) {
  host.lattice.header.S = 1000;
  settings.sFromNames = false;
  settings.referenceToS0 = true;
  // Column "0" means that the column is not used; the lines here hold just S and data.
  settings.lowColumn = settings.highColumn = settings.nameColumn = "0";
  const auto set = read("s0.dat", "999 1\n1000 2\n1399 3\n1400 4\n");
  ASSERT_TRUE(set);
  // The range is now [1000, 1400): 1000 gives 0, 1399 gives (1399 - 1000) / 100 = 3.99 m, while
  // 999 and 1400 fall out.
  EXPECT_EQ(set->x, (std::vector<float>{0.0f, 3.99f}));
  EXPECT_EQ(set->y, (std::vector<float>{2.0f, 3.0f}));
  EXPECT_FALSE(set->hasErrorBars);
}

TEST_F(PointSet, NamesWithAPrefixGiveTheExitOfTheElement) {
  // S still comes from names here, so the first column is ignored. The prefix is put before the
  // word of the file: "F1" is looked up as "qF1".
  settings.namePrefix = "q";
  settings.nameColumn = "3";
  settings.lowColumn = settings.highColumn = "0";
  const auto set = read("names.dat",
                        "0.5 1.2 F1\n"    // qF1
                        "0.9 3.3 B1\n"    // no element qB1
                        "0.1 4.4 f1\n"    // qf1: names match exactly
                        "0.7 2.2 D1\n");  // qD1
  ASSERT_TRUE(set);
  // qF1 ends at 100 + 50 cm and qD1 at 400 cm. The end of the lattice is accepted for a name,
  // although an S column value of 400 is not.
  EXPECT_EQ(set->x, (std::vector<float>{1.5f, 4.0f}));
  EXPECT_EQ(set->y, (std::vector<float>{1.2f, 2.2f}));
  EXPECT_EQ(set->names, (std::vector<std::string>{"qF1", "qD1"}));
  EXPECT_FALSE(set->hasErrorBars);

  // The filter looks at the word of the file, without the prefix.
  settings.nameFilter = "D*";
  // "D1" passes "D*" and "F1" does not; tested against the full names "qD1" and "qF1", the filter
  // would leave nothing.
  const auto filtered = read("names.dat", "0.5 1.2 F1\n0.7 2.2 D1\n");
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->names, (std::vector<std::string>{"qD1"}));
}

TEST_F(PointSet, TheFirstCountedLineDecidesTheErrorBars) {
  settings.sFromNames = false;
  settings.nameColumn = "0";
  settings.dataColumn = "2";
  settings.lowColumn = "3";
  settings.highColumn = "4";
  // The first line that counts has 5 words; every later line keeps its bars.
  auto set = read("bars.dat", "500 1 2 3 4\n10 1 0.5 1.5 x\n20 2 1.5 2.5 y\n");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->hasErrorBars);
  EXPECT_EQ(set->yLow, (std::vector<float>{0.5f, 1.5f}));

  // Switching off one of the two error columns is enough, even though the lower limit is still in
  // the file.
  settings.highColumn = "0";  // an error column switched off: no bars
  set = read("bars.dat", "10 1 0.5 1.5 x\n20 2 1.5 2.5 y\n");
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->hasErrorBars);
  EXPECT_TRUE(set->yLow.empty());
}

TEST_F(PointSet, FailuresAreReportedAndGiveNoSet) {
  struct Case {
    const char* file;
    const char* sColumn;
    const char* text;
    const char* caption;
  };
  // In the first file the second line is one word shorter than the first, which fails the whole
  // read instead of just skipping the line. In the second, S = 500 and 600 lie beyond the 400 cm
  // lattice. The last asks for column 40 of a line with four words.
  const Case cases[] = {
      {"1 2 3 4\n1 2 3\n", "1", "There is no as many columns in the file as it is requested",
       "Reading error"},
      {"500 1 2 3\n600 1 2 3\n", "1", "There is no data in the file or all data are filterfrd out",
       "Reading error"},
      {"# only a comment\n\n", "1", "There is no data in the file or all data are filterfrd out",
       "Reading error"},
      {"1 2 3 4\n", "40", "There is no as many columns in the file as it is requested", "Reading error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Fresh settings for each case, because the reader writes a cut back column number into them.
    settings = DataFileSettings{};
    settings.sFromNames = false;
    settings.sColumn = c.sColumn;
    // Messages pile up in the interface; cleared here, the count of 1 below belongs to this case
    // alone.
    host.scriptedUi.messages.clear();
    EXPECT_FALSE(read("fail" + std::to_string(n++) + ".dat", c.file)) << c.file;
    ASSERT_EQ(messages().size(), 1u) << c.file;
    EXPECT_EQ(messages()[0].text, c.text);
    EXPECT_EQ(messages()[0].caption, c.caption);
  }
  // Holds what the last case left behind, so the row with column "40" has to stay last in the
  // table.
  EXPECT_EQ(settings.sColumn, "32");  // a column past the last readable word is cut back

  host.scriptedUi.messages.clear();
  EXPECT_FALSE(readPointSet("/nonexistent/points.dat", settings, host.analysedLattice(), host.scriptedUi));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "/nonexistent/points.dat");
  EXPECT_EQ(messages()[0].caption, "Error to open file - ");
}

// A column number past the range of int is past the last word too: it is cut back like any other,
// never wrapped round to a small column (4294967297 is 2^32 + 1).
TEST_F(PointSet, AColumnNumberBeyondIntIsCutBack) {
  settings.sFromNames = false;
  settings.sColumn = "4294967297";
  // The cut back column 32 is still past the four words of the line, hence the failure. Wrapped to
  // 32 bits the number would be 1, and the line would load with S = 1.
  EXPECT_FALSE(read("huge_column.dat", "1 2 3 4\n"));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "There is no as many columns in the file as it is requested");
  EXPECT_EQ(settings.sColumn, "32");
}

TEST_F(PointSet, WithoutALatticeNothingFallsInside) {
  host.hasLattice = false;
  settings.sFromNames = false;
  // S = 0 is inside the lattice of the other tests; without a lattice even this point is dropped,
  // and the message is the one for a file with all its data filtered out.
  EXPECT_FALSE(read("nolattice.dat", "0 1 2 3 4\n"));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "There is no data in the file or all data are filterfrd out");
}

TEST_F(PointSet, ColourAndMarkerAreRemaindersOfTheirNumbers) {
  settings.sFromNames = false;
  settings.lowColumn = settings.highColumn = settings.nameColumn = "0";
  // The index is (number + 3) mod 4, which keeps it within 0 to 3: "1" gives 0, "4" gives 3 and
  // "5" gives 0 again. An empty field counts as 0 and so gives 3, the same as "4".
  const std::pair<const char*, int> cases[] = {{"1", 0}, {"2", 1}, {"4", 3}, {"5", 0}, {"", 3}};
  for (const auto& [text, index] : cases) {
    settings.colour = settings.cross = text;
    const auto set = read("colour.dat", "1 1\n");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->colour, index) << text;
    EXPECT_EQ(set->cross, index) << text;
  }
}

TEST(NameFilterDialog, FieldsInTheirOrderWithTheirLimits) {
  const DialogDescription d = nameFilterDialog(DataFileSettings{});
  EXPECT_EQ(d.title, "Name Filter Dialog");
  struct Row {
    const char* label;
    DialogField::Kind kind;
    int length;
    const char* value;
    bool checked;
  };
  using K = DialogField::Kind;
  // The order matters beyond the looks of the dialog: the window test below edits fields by index,
  // 6 for the scale and 8 for the S from names box. Check boxes have length 0 and no text.
  const Row rows[] = {
      {"Column number for S coordinate[cm]", K::Text, 3, "1", false},
      {"Column number for data", K::Text, 3, "2", false},
      {"Column number for data - error", K::Text, 3, "3", false},
      {"Culumn data for data + error", K::Text, 3, "4", false},
      {"Color ( 1 - 4 )", K::Text, 3, "4", false},
      {"Cross type [1-4]", K::Text, 3, "4", false},
      {"Scaling factor", K::Text, 7, "1.", false},
      {"Reference S coordinate to S0", K::CheckBox, 0, "", false},
      {"Determine S coordinate from element name", K::CheckBox, 0, "", true},
      {"Column number for element names", K::Text, 3, "5", false},
      {"Name prefix", K::Text, 3, "", false},
      {"Filter for names", K::Text, 63, "*", false},
      {"Match Case", K::CheckBox, 0, "", true},
  };
  // Has to stop the test on a mismatch, since the loop uses the field index for the rows as well.
  ASSERT_EQ(d.fields.size(), std::size(rows));
  for (size_t i = 0; i < d.fields.size(); ++i) {
    EXPECT_EQ(d.fields[i].label, rows[i].label);
    EXPECT_EQ(d.fields[i].kind, rows[i].kind) << rows[i].label;
    EXPECT_EQ(d.fields[i].maxLength, rows[i].length) << rows[i].label;
    EXPECT_EQ(d.fields[i].text, rows[i].value) << rows[i].label;
    EXPECT_EQ(d.fields[i].checked, rows[i].checked) << rows[i].label;
  }
  EXPECT_EQ(d.fields[0].accepted, "0123456789");
  EXPECT_EQ(d.fields[4].accepted, "1234");
  // Exponent and signs are allowed, so a scale such as "-1.5e-3" can be typed.
  EXPECT_EQ(d.fields[6].accepted, "0123456789.eE+-");
  // The filter takes wildcards and punctuation besides letters and digits; the prefix takes no
  // '*', as it becomes part of a name that has to match exactly.
  for (char c : std::string("09AZaz*%.:;")) EXPECT_NE(d.fields[11].accepted.find(c), std::string::npos) << c;
  EXPECT_EQ(d.fields[10].accepted.find('*'), std::string::npos);
}

TEST_F(PointSet, LoadingIntoAWindowSetsColourAndMarkerByTheSetCount) {
  testing::RecordingCanvas canvas;
  PlotWindow& window = host.createPlotWindow("p %d");
  window.setCanvas(&canvas);
  // Two sets already there make the loaded one the third, which decides the colour and marker that
  // the dialog proposes.
  window.model().dataSets.resize(2);
  auto& ui = host.scriptedUi;
  const std::string path = writeFile("window.dat", "10 1 0 0 x\n20 2 0 0 y\n");

  ui.fileNames = {path};
  ui.dialogResults = {false};  // the dialog cancelled: nothing loaded
  window.loadPointSet();
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].fields[4].text, "3");  // 2 sets: (2 mod 4) + 1
  EXPECT_EQ(ui.dialogs[0].fields[5].text, "3");
  // Cancelling leaves the sets as they were and causes no redraw.
  EXPECT_EQ(window.model().dataSets.size(), 2u);
  EXPECT_TRUE(canvas.redraws.empty());

  ui.fileNames = {path};
  // Plays the user's typing in the dialog. With S taken from the column, the points lie at 10 and
  // 20 cm, and scale 10 turns the data 1 and 2 into 10 and 20.
  ui.dialogEdits.push_back([](DialogDescription& d) {
    d.fields[8].checked = false;  // S from the column
    d.fields[6].text = "10";
  });
  window.loadPointSet();
  ASSERT_EQ(window.model().dataSets.size(), 3u);
  const DataSet& set = window.model().dataSets.back();
  // The proposed number 3 was left alone, and 3 - 1 gives index 2.
  EXPECT_EQ(set.colour, 2);
  EXPECT_EQ(set.cross, 2);
  EXPECT_EQ(set.y, (std::vector<float>{10.0f, 20.0f}));
  EXPECT_EQ(set.source, path);
  EXPECT_FALSE(window.model().dataFileSettings.sFromNames);  // the dialog's values are kept
  EXPECT_EQ(window.model().dataFileSettings.scale, "10");
  // One redraw in all, from the load that succeeded.
  EXPECT_EQ(canvas.redraws, std::vector<bool>{true});

  ui.fileNames = {};  // the file dialog cancelled
  window.loadPointSet();
  EXPECT_EQ(window.model().dataSets.size(), 3u);
  // Without a file name the settings dialog is not opened, so the count stays at the two from
  // before.
  EXPECT_EQ(ui.dialogs.size(), 2u);
}

}  // namespace
}  // namespace kelta
