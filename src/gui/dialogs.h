#pragma once
// Dialogs described as data, rendered by one builder, and the file-dialog filter strings.
#include <QDialog>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <vector>

#include "common/ui.h"

class QWidget;

namespace kelta {

// The size rules of every dialog: its fields stand in one column while the dialog fits the
// room of the screen; a taller dialog puts them into side-by-side columns (a group's heading
// never ends a column), and one that still does not fit scrolls, its OK and Cancel always in
// view. room: the size the dialog may take, its frame not counted; empty for the room of the
// screen the parent is on.
class DescribedDialog : public QDialog {
  Q_OBJECT
 public:
  DescribedDialog(const DialogDescription& description, QWidget* parent = nullptr, QSize room = {});
  // Copies what the controls hold into the description's fields, in their order.
  void store(DialogDescription& description) const;
  // The control of field i (a QLineEdit, QCheckBox, QRadioButton or QLabel).
  QWidget* control(size_t i) const { return controls_[i]; }
  // How the fields were laid out.
  int columns() const { return columns_; }
  bool scrolls() const { return scrolls_; }
  // The index of the first field of each column.
  const std::vector<size_t>& columnStarts() const { return columnStarts_; }

  // OK refuses a number that a field's rule does not accept: the message names the field, and
  // the dialog stays open on it.
  void accept() override;

 private:
  void layOut(QSize room);

  DialogDescription description_;
  std::vector<QWidget*> controls_;
  std::vector<QWidget*> labels_;  // the label beside a text field; null for the others
  int columns_ = 1;
  bool scrolls_ = false;
  std::vector<size_t> columnStarts_{0};
};

// Splits rows of the heights into at most `columns` columns of about equal height; a column
// starts before a heading rather than in the middle of its group when that costs little, and
// no column ends with a heading. The index of the first row of each column.
std::vector<size_t> splitColumns(const std::vector<int>& heights, const std::vector<bool>& headings,
                                 int columns);

// What a window manager adds around a top-level window, at most: the borders and the title bar.
inline constexpr int kWindowFrameWidth = 16;
inline constexpr int kWindowFrameHeight = 48;

// The room a dialog may take on the screen of the widget (the whole primary screen without
// one): the screen's available area without the window frame.
QSize dialogRoom(const QWidget* widget);

// A message box at least as wide as its caption needs: a short message would otherwise leave
// "Clos...rror" in the title bar, as the dialogs' titles are fitted.
class MessageBox : public QMessageBox {
  Q_OBJECT
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool titleFitted_ = false;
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
