#pragma once
// Dialogs described as data, rendered by one builder, and the file-dialog filter strings.
#include <QDialog>
#include <QString>
#include <vector>

#include "common/ui.h"

class QWidget;

namespace kelta {

class DescribedDialog : public QDialog {
  Q_OBJECT
 public:
  DescribedDialog(const DialogDescription& description, QWidget* parent = nullptr);
  // Copies what the controls hold into the description's fields, in their order.
  void store(DialogDescription& description) const;
  // The control of field i (a QLineEdit, QCheckBox, QRadioButton or QLabel).
  QWidget* control(size_t i) const { return controls_[i]; }

 private:
  std::vector<QWidget*> controls_;
};

// The width a dialog's title bar needs to show the title whole in the title font: the text,
// the window icon and the buttons beside it.
int titleBarWidth(const QString& title);
// Widens the dialog to at least that width for its title.
void fitTitle(QDialog& dialog);

// Runs the dialog modally; true, with the fields updated, when OK closed it.
bool runDescribedDialog(DialogDescription& description, QWidget* parent);

// "(*.opt)|*.opt|All Files (*.*)|*.*|" -> "(*.opt);;All Files (*.*)": each shown name followed
// by its patterns when the name does not list them.
QString toQtFilter(const std::string& filter);

// A name typed without an extension gets the one of the chosen Qt filter when that filter has a
// single pattern "*.ext": choosing "TFS table (*.tfs)" and typing "ring" saves ring.tfs.
QString withFilterSuffix(const QString& name, const QString& selectedFilter);

}  // namespace kelta
