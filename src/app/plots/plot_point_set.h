#pragma once
// Point sets loaded into a plot window from column files: the "Name Filter Dialog" and the
// reading of the file.
#include <optional>
#include <string>

#include "app/commands/dialog_table.h"
#include "app/plots/plot_model.h"
#include "common/ui.h"

namespace kelta {

struct Lattice;

// The "Name Filter Dialog" on the settings, fields in the order of the record.
const DialogTable<DataFileSettings>& nameFilterDialogTable();
DialogDescription nameFilterDialog(const DataFileSettings& settings);
void readNameFilterDialog(const DialogDescription& dialog, DataFileSettings& settings);

bool pointFileReadable(const std::string& path);

// Reads a point set with the settings of the dialog. Abscissas are metres: the exit of the
// element named in the name column, or (S - S0)/100 from the S column in cm. Column numbers
// above 33 are cut back (the settings keep the cut text). Shows every failure through the Ui and
// returns none then. The lattice gives the names, S0 and the length; none means no lattice.
std::optional<DataSet> readPointSet(const std::string& path, DataFileSettings& settings,
                                    const Lattice* lattice, Ui& ui);

}  // namespace kelta
