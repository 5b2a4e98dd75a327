#pragma once
// File|Import|from MAD-X Sequence: a MAD-X deck (its sequence or line, its strengths, its beam,
// and the files it CALLs) becomes a lattice file, through the conversions the TWISS table import
// uses.
#include <string>
#include <string_view>

#include "exchange/mad_import.h"
#include "exchange/madx_conversion.h"
#include "exchange/madx_deck.h"

namespace kelta {

inline constexpr const char* kImportMadxFilter =
    "(*.madx)|*.madx|(*.seq)|*.seq|(*.mad)|*.mad|(*.str)|*.str|(*.*)|*.*";

// Reads the deck paths.input (options.sequence chooses the sequence or line; options.readFile,
// when set, reads the deck and its CALLs) and converts it. A ring (no TWISS that gives BETX and
// BETY) gets its periodic solution as start values; a transfer line those of its TWISS. A
// result that is not ok has no output.
MadxImportResult importMadxDeck(const ImportPaths& paths, const MadxReadOptions& options = {});
// The same for the deck's text; paths.input names it, and CALLs are read relative to it.
MadxImportResult importMadxText(std::string_view text, const ImportPaths& paths,
                                const MadxReadOptions& options = {});

}  // namespace kelta
