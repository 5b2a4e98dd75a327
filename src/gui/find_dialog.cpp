/*
 * Searches and replaces in a QPlainTextEdit, and provides the modeless dialog that asks for it.
 * The dialog does not touch the editor: its buttons emit signals, and SearchOptions carries the
 * settings in through load() and out through options(). The three search functions take those
 * options and keep their place in the editor's own cursor and selection, so a user's click between
 * two searches moves the point where the next one starts.
 */
#include "gui/find_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace kelta {

namespace {

// The direction is a separate argument because replaceAll() goes down whatever options.down says.
QTextDocument::FindFlags flagsOf(const SearchOptions& options, bool down) {
  QTextDocument::FindFlags flags;
  if (options.matchCase) flags |= QTextDocument::FindCaseSensitively;
  if (options.wholeWord) flags |= QTextDocument::FindWholeWords;
  if (!down) flags |= QTextDocument::FindBackward;
  return flags;
}

// Tells whether the selection is the searched text itself, so that replaceNext() does not
// overwrite something else the user selected.
bool isMatch(const QTextCursor& selection, const SearchOptions& options) {
  if (!selection.hasSelection()) return false;
  const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
  return selection.selectedText().compare(options.findText, cs) == 0;
}

}  // namespace

// The search does not wrap around: false at the end of the document, or at its start when going
// up, with the cursor and selection unchanged.
bool findNext(QPlainTextEdit& editor, const SearchOptions& options) {
  if (options.findText.isEmpty()) return false;
  // The document searches on from the selection's end (from its start when going up), so
  // the match already selected is not found again.
  const QTextCursor found =
      editor.document()->find(options.findText, editor.textCursor(), flagsOf(options, options.down));
  if (found.isNull()) return false;
  editor.setTextCursor(found);
  return true;
}

// Works in two steps: the first call usually just selects a match, and the next one replaces it
// and moves on, so the user sees each match before it changes. The result tells whether a further
// match was found, not whether a text was replaced.
bool replaceNext(QPlainTextEdit& editor, const SearchOptions& options) {
  if (options.findText.isEmpty()) return false;
  QTextCursor selection = editor.textCursor();
  if (isMatch(selection, options)) {
    // insertText() replaces the selection and leaves the cursor behind the new text. textCursor()
    // gave a copy, so it is set back before findNext() reads the editor's cursor.
    selection.insertText(options.replaceText);
    editor.setTextCursor(selection);
  }
  return findNext(editor, options);
}

// Covers the whole document from its start, wherever the editor's cursor is, and returns the
// number of replacements.
int replaceAll(QPlainTextEdit& editor, const SearchOptions& options) {
  if (options.findText.isEmpty()) return 0;
  QTextDocument* document = editor.document();
  QTextCursor block(document);
  // The edit block belongs to the document, so the changes made through other cursors join it and
  // one undo takes them all back. It has to be closed on every way out, which is why the loop ends
  // with break and not with a return.
  block.beginEditBlock();
  QTextCursor at(document);
  int count = 0;
  for (;;) {
    // From the end of the last replacement on: a replacement holding the text is not searched.
    QTextCursor found = document->find(options.findText, at, flagsOf(options, true));
    if (found.isNull()) break;
    found.insertText(options.replaceText);
    // Going on behind the inserted text also makes the loop end: replacing "a" by "aa" in "aaa"
    // gives six letters and a count of 3. Text that comes together by a removal is not matched
    // again: taking "ab" out of "aabb" leaves "ab", with a count of 1.
    at = found;
    ++count;
  }
  block.endEditBlock();
  // Without a replacement the user's cursor and selection stay where they were.
  if (count > 0) editor.setTextCursor(at);
  return count;
}

// Builds either form of the dialog. The replace field and the two replace buttons are made only
// when replace is set, so the other methods test those pointers before using them.
FindDialog::FindDialog(bool replace, QWidget* parent) : QDialog(parent) {
  setWindowTitle(replace ? "Replace" : "Find");
  setModal(false);

  auto* fields = new QGridLayout;
  findEdit_ = new QLineEdit;
  auto* findLabel = new QLabel("Fi&nd what:");
  findLabel->setBuddy(findEdit_);
  fields->addWidget(findLabel, 0, 0);
  fields->addWidget(findEdit_, 0, 1);
  if (replace) {
    replaceEdit_ = new QLineEdit;
    auto* replaceLabel = new QLabel("Re&place with:");
    replaceLabel->setBuddy(replaceEdit_);
    fields->addWidget(replaceLabel, 1, 0);
    fields->addWidget(replaceEdit_, 1, 1);
  }
  wholeWord_ = new QCheckBox("Match &whole word only");
  matchCase_ = new QCheckBox("Match &case");
  // Both direction buttons are made in either form, because load() checks one of them without
  // asking which form it is.
  up_ = new QRadioButton("&Up");
  down_ = new QRadioButton("&Down");
  down_->setChecked(true);

  auto* options = new QHBoxLayout;
  auto* checks = new QVBoxLayout;
  checks->addWidget(wholeWord_);
  checks->addWidget(matchCase_);
  checks->addStretch();
  options->addLayout(checks);
  // Replace works downwards, as in the usual editors; only Find has a direction.
  if (!replace) {
    auto* direction = new QGroupBox("Direction");
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(up_);
    directionLayout->addWidget(down_);
    options->addWidget(direction);
  } else {
    up_->hide();
    down_->hide();
  }

  auto* left = new QVBoxLayout;
  left->addLayout(fields);
  left->addLayout(options);

  auto* buttons = new QVBoxLayout;
  findNext_ = new QPushButton("&Find Next");
  // Enter in a text field then presses Find Next.
  findNext_->setDefault(true);
  buttons->addWidget(findNext_);
  connect(findNext_, &QPushButton::clicked, this, &FindDialog::findNextRequested);
  if (replace) {
    replace_ = new QPushButton("&Replace");
    replaceAll_ = new QPushButton("Replace &All");
    buttons->addWidget(replace_);
    buttons->addWidget(replaceAll_);
    connect(replace_, &QPushButton::clicked, this, &FindDialog::replaceRequested);
    connect(replaceAll_, &QPushButton::clicked, this, &FindDialog::replaceAllRequested);
  }
  auto* cancel = new QPushButton("Cancel");
  buttons->addWidget(cancel);
  buttons->addStretch();
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  connect(findEdit_, &QLineEdit::textChanged, this, &FindDialog::updateButtons);
  // textChanged has not fired for the field's empty start, so the buttons get their first state
  // here.
  updateButtons();
  // Next keeps its key while the dialog has the focus.
  auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
  connect(next, &QShortcut::activated, this, [this] {
    // The shortcut does not go through the button, so it has to respect the disabled state itself;
    // otherwise it would ask for a search with an empty text.
    if (findNext_->isEnabled()) emit findNextRequested();
  });
}

void FindDialog::load(const SearchOptions& options) {
  // Keeps setText() from running updateButtons() through textChanged. The blocker lasts to the end
  // of the method, so the direct call at the bottom is what brings the buttons up to date.
  const QSignalBlocker blockFind(findEdit_);
  findEdit_->setText(options.findText);
  // Typing at once replaces the loaded text.
  findEdit_->selectAll();
  if (replaceEdit_) replaceEdit_->setText(options.replaceText);
  wholeWord_->setChecked(options.wholeWord);
  matchCase_->setChecked(options.matchCase);
  (options.down ? down_ : up_)->setChecked(true);
  updateButtons();
}

// Reads the controls as they are now. Without a replace field, replaceText keeps the default of
// SearchOptions.
SearchOptions FindDialog::options() const {
  SearchOptions o;
  o.findText = findEdit_->text();
  if (replaceEdit_) o.replaceText = replaceEdit_->text();
  o.wholeWord = wholeWord_->isChecked();
  o.matchCase = matchCase_->isChecked();
  // The replace form reports down even if load() was given an upward search, since its direction
  // buttons are hidden and the user could not change it.
  o.down = !isReplace() ? down_->isChecked() : true;
  return o;
}

// An empty search text matches nothing, so the search buttons are disabled for it; Cancel stays
// available. A text of blanks counts as a text.
void FindDialog::updateButtons() {
  const bool any = !findEdit_->text().isEmpty();
  findNext_->setEnabled(any);
  if (replace_) replace_->setEnabled(any);
  if (replaceAll_) replaceAll_->setEnabled(any);
}

}  // namespace kelta
