/*
 * Finds the coupled state at the start of the lattice and runs the commands that compute or
 * rewrite it. Closing, updating and the start state of the views first pass through prepare, so
 * they work on an idle session with an analysed lattice. A ring's state then comes from its
 * periodic solution and a line's from the beta block in the lattice text. Closing goes the other
 * way and writes its solution into that block, where later commands can read it.
 */
#include "app/commands/coupled_commands.h"

#include <string>
#include <vector>

#include "app/commands/coupled_views_commands.h"
#include "app/commands/space_charge_commands.h"
#include "app/commands/views_commands.h"
#include "app/text/text_output.h"
#include "coupled/close4d_printout.h"
#include "optics/twiss.h"

namespace kelta {

namespace {

using Status = Start4DResult::Status;

// The idle test and the analysis every coupled command begins with.
Status prepare(Session& session) {
  // The idle test comes first, so no analysis starts while a fit is running, and the caller can
  // tell a stopped fit from a fault.
  if (!session.passesIdleTest()) return Status::FitStopped;
  return session.analyseBeforeCommand() ? Status::Ready : Status::Failed;
}

TransferMatrix sessionPeriodMatrix(Session& session) {
  return periodMatrix(session.lattice, &session.control, &session.ui()).matrix;
}

// Fields 1-15 of the ring's periodic solution; false after a message.
bool periodicState(Session& session, TwissState4D& state) {
  const TrackingMessage message =
      periodicState4D({&session.lattice, &session.control, &session.ui()}, session.lattice, state);
  if (!message.empty()) session.ui().message(message.text, message.caption);
  return message.empty();
}

}  // namespace

BetaBlockText sessionBetaBlock(Session& session) {
  AnalysisContext context = session.analysisContext();
  return betaBlockText(context);
}

Start4DResult start4DState(Session& session, bool needsEmittances) {
  Start4DResult result;
  result.status = prepare(session);
  if (!result.ready()) return result;
  // Set back from Ready so that each early return below reports a failure; Ready is given again
  // only when the state is complete.
  result.status = Status::Failed;
  const bool ring = session.control.isRing();
  TwissState4D block;
  // A ring that needs no emittances skips the block altogether, so a fault in the block cannot
  // stop it.
  if (!ring || needsEmittances) {
    BetaBlockText text = sessionBetaBlock(session);
    if (read4DBetaBlock(text, false, session.coupledOpticsUpdate, block) != 0) return result;
  }
  if (!ring) {
    result.state = block;
  } else {
    if (!periodicState(session, result.state)) return result;
    // The periodic solution covers fields 1-15 without the emittances, so these are added
    // afterwards. When the block was not read they are those of a default TwissState4D; a caller
    // that uses them must pass needsEmittances.
    result.state.emit1 = block.emit1;
    result.state.emit2 = block.emit2;
  }
  result.status = Status::Ready;
  return result;
}

bool close4D(Session& session) {
  if (prepare(session) != Status::Ready) return false;
  Ui& ui = session.ui();
  Close4DResults r;
  r.period = sessionPeriodMatrix(session);
  r.totalLength = session.lattice.totalLength;
  Eigenvalues4D lambda{};
  // A nonzero result means there is no periodic solution. The block then stays as it was, but the
  // results are still printed, marked as failed.
  r.failed = eigenAnalysis4D(r.period, lambda, r.vectors, ui) != 0;
  r.eigenvalues = lambda;
  bool complete = !r.failed;
  if (r.failed) {
    ui.message(kCannotCloseLattice4D, k4DViewCaption);
  } else {
    // Each step reports its own fault and the next one still runs: the user sees all of them
    // and the block holds what could be computed.
    for (const std::string& message :
         {twiss4DFromEigenvectors(r.vectors, r.state), periodicDispersion4D(r.period, r.state)}) {
      // Both calls in the list have run, from left to right, before the first message is looked
      // at. An empty message means that step had no fault.
      if (message.empty()) continue;
      ui.message(message, k4DViewCaption);
      complete = false;
    }
    BetaBlockText block = sessionBetaBlock(session);
    write4DBetaBlock(block, r.state);
    r.excitedOrbit = excitedOrbitReport(session);
  }

  std::vector<std::string> lines;
  printClose4DResults(r, ui, lines);
  TextTable table;
  table.beginTable(session.textOutputWindow4D());
  for (const std::string& line : lines) table.appendLine(line);
  table.endTable();
  return complete;
}

bool update4DBetas(Session& session) {
  if (prepare(session) != Status::Ready) return false;
  BetaBlockText block = sessionBetaBlock(session);
  TwissState4D state;
  // The second true stands where start4DState passes the session's update flag, so the update
  // happens whatever the 4D control dialog says. The state read is dropped; the rewritten block is
  // the result.
  return read4DBetaBlock(block, true, true, state) == 0;
}

const DialogTable<Session>& coupledControlDialogTable() {
  // The record bound here is the session itself, because the flag is its direct member.
  static const DialogTable<Session> table{
      kCoupledControlDialogTitle, {checkRow<Session>(kCoupledUpdateLabel, &Session::coupledOpticsUpdate)}};
  return table;
}

void coupledControlDialog(Session& session) { coupledControlDialogTable().run(session.ui(), session); }

void installCoupledCommands(Session& session) {
  // The lambdas drop the bool results; the user has only the messages and the text window to go
  // by.
  session.setCommandHandler(CommandId::Close4D, [](Session& s) { close4D(s); });
  session.setCommandHandler(CommandId::Update4DBetas, [](Session& s) { update4DBetas(s); });
  session.setCommandHandler(CommandId::Control4D, coupledControlDialog);
  installCoupledViewCommands(session);
  installSpaceChargeCommands(session);
}

}  // namespace kelta
