#pragma once
// File|Import and File|Export: the converters of the exchange library driven from the session,
// with their file dialogs, the mass dialogs and the progress windows; and the column file of
// lattice functions that the command line writes.
#include <string>

#include "app/session/session.h"
#include "common/ui.h"
#include "exchange/lattice_export.h"
#include "exchange/mad_import.h"

namespace kelta {

inline constexpr const char* kImportMadFilter = "(*.twiss)|*.twiss|(*.out)|*.out|(*.*)|*.*";
inline constexpr const char* kImportDimadFilter = "(*.out)|*.out|(*.*)|*.*";
inline constexpr const char* kImportResolveFilter = "(*.res)|*.res|(*.*)|*.*";
inline constexpr const char* kImportOutputFilter = "(*.opt)|*.opt|(*.*)|*.*";
inline constexpr const char* kOpenErrorCaption = "Error to open file - ";
inline constexpr const char* kSaveErrorCaption = "Error to open file for save. File name -";

// The "Export Dialog" settings.
struct ExportDialogSettings {
  bool hideFirstLetter = false;
  bool linacCavities = false;
};

// The dialog of the Export commands; false when it was cancelled.
bool runExportDialog(Ui& ui, ExportDialogSettings& settings);

// The "Import from MAD" dialog: total energy and particle mass, "$Mp" and "$Me" understood;
// asked again after a mass it cannot read.
std::optional<MadBeam> askMadBeam(Ui& ui, const std::string& defaultTotalEnergy);

void importMadCommand(Session& session);
void importDimadCommand(Session& session);
void importResolveCommand(Session& session);
void exportCommand(Session& session, ExportFormat format);

// The export after its dialogs, on the analysed lattice: converts, shows the warnings, writes
// the file and says where, and puts the summary line into the text output window. False when
// the file could not be written (its message shown).
bool writeExport(Session& session, ExportFormat format, const ExportDialogSettings& settings,
                 const std::string& path);

// Writes the column file of lattice functions; 0 on success, 1 on failure (the message shown).
int writeColumnFile(Session& session, const std::string& path, const std::string& filter, bool matchCase,
                    bool omitFirstLetter, const std::string& extra, bool closeFirst);

// File|Import|from MAD-X TFS, File|Import|from MAD-X Sequence and File|Export|to MAD-X.
void importTfsCommand(Session& session);
void importMadxCommand(Session& session);
void exportMadxCommand(Session& session);

// The MAD-X deck of the analysed lattice, with a TWISS that writes the TFS table of the deck's
// name; says where it went and puts what MAD-X cannot take into the text output window. False
// when the file could not be written (its message shown).
bool writeMadxExport(Session& session, const std::string& path);

// The table of lattice functions as a MAD-X TFS table, with the filter of the Function Dialog;
// 0 on success, 1 when the ring does not close, 2 when the file cannot be written.
int writeFunctionsTfs(Session& session, const std::string& path);

void installExchangeCommands(Session& session);

}  // namespace kelta
