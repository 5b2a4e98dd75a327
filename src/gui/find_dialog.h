#pragma once
// Search|Find and Search|Replace of text windows: the two modeless dialogs of a text editor and
// the searches they run on the active editor. Search|Next repeats the last search.
#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kelta {

struct SearchOptions {
  QString findText;
  QString replaceText;
  bool matchCase = false;
  bool wholeWord = false;
  bool down = true;
};

// Selects the next match after the selection or caret (before it when searching up); false,
// with the caret unchanged, when there is none. The search does not wrap around.
bool findNext(QPlainTextEdit& editor, const SearchOptions& options);
// Replaces the selection when it is a match, then selects the next match; false when no match
// follows.
bool replaceNext(QPlainTextEdit& editor, const SearchOptions& options);
// Replaces every match in the whole text as one undo step; the number replaced.
int replaceAll(QPlainTextEdit& editor, const SearchOptions& options);

class FindDialog : public QDialog {
  Q_OBJECT
 public:
  FindDialog(bool replace, QWidget* parent = nullptr);

  bool isReplace() const { return replaceEdit_ != nullptr; }
  void load(const SearchOptions& options);
  SearchOptions options() const;

  QLineEdit* findEdit() const { return findEdit_; }
  QLineEdit* replaceEdit() const { return replaceEdit_; }
  QCheckBox* wholeWordBox() const { return wholeWord_; }
  QCheckBox* matchCaseBox() const { return matchCase_; }
  QRadioButton* upButton() const { return up_; }
  QRadioButton* downButton() const { return down_; }
  QPushButton* findNextButton() const { return findNext_; }
  QPushButton* replaceButton() const { return replace_; }
  QPushButton* replaceAllButton() const { return replaceAll_; }

 signals:
  void findNextRequested();
  void replaceRequested();
  void replaceAllRequested();

 private:
  void updateButtons();

  QLineEdit* findEdit_ = nullptr;
  QLineEdit* replaceEdit_ = nullptr;
  QCheckBox* wholeWord_ = nullptr;
  QCheckBox* matchCase_ = nullptr;
  QRadioButton* up_ = nullptr;
  QRadioButton* down_ = nullptr;
  QPushButton* findNext_ = nullptr;
  QPushButton* replace_ = nullptr;
  QPushButton* replaceAll_ = nullptr;
};

}  // namespace kelta
