/*
 * Builds Qt dialogs from a DialogDescription and brings what was typed back into one. The
 * constructor makes one control per field, then layOut() picks the number of columns from the
 * controls' size hints, once, before the dialog is shown. description_.fields, controls_ and
 * labels_ share one index, which layOut(), store() and accept() rely on. OK goes through accept(),
 * which checks a copy of the description, and runDescribedDialog() writes to the caller's
 * description only after that succeeded. The remaining functions measure title bars and screens
 * and convert file-dialog filters.
 */
#include "gui/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "common/text_functions.h"

namespace kelta {

namespace {

// The text is taken as UTF-8, which is also what toStdString() gives back in store().
QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Labels use "&&" for a literal ampersand, as Qt does.
QString labelText(const std::string& label) { return toQString(label); }

// Builds a pattern for any number of the accepted characters, so an empty field passes too.
// Characters with a meaning inside [...] are escaped: "0-9" becomes [0\-9]* and accepts 0, the
// minus sign and 9, not a range of digits.
QValidator* acceptedCharacters(const std::string& accepted, QObject* parent) {
  QString set;
  for (const char c : accepted) {
    if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') set += '\\';
    set += QChar(c);
  }
  return new QRegularExpressionValidator(QRegularExpression("[" + set + "]*"), parent);
}

}  // namespace

DescribedDialog::DescribedDialog(const DialogDescription& description, QWidget* parent, QSize room)
    : QDialog(parent), description_(description) {
  setWindowTitle(toQString(description.title));
  setModal(true);
  std::map<int, QButtonGroup*> groups;
  for (const DialogField& field : description.fields) {
    QWidget* control = nullptr;
    QLabel* label = nullptr;
    switch (field.kind) {
      case DialogField::Kind::Text: {
        auto* edit = new QLineEdit(toQString(field.text), this);
        if (!field.accepted.empty()) edit->setValidator(acceptedCharacters(field.accepted, edit));
        // Zero or less leaves Qt's own limit in place. Setting a limit also cuts an initial text
        // that is longer.
        if (field.maxLength > 0) edit->setMaxLength(field.maxLength);
        label = new QLabel(labelText(field.label), this);
        label->setBuddy(edit);
        control = edit;
        break;
      }
      case DialogField::Kind::CheckBox: {
        auto* box = new QCheckBox(labelText(field.label), this);
        box->setChecked(field.checked);
        control = box;
        break;
      }
      case DialogField::Kind::Radio: {
        auto* button = new QRadioButton(labelText(field.label), this);
        // The reference lets the new group be stored in the map; a number seen for the first time
        // starts as null. Radio buttons under one parent would otherwise exclude each other, so
        // each radioGroup number gets a QButtonGroup and keeps a checked button of its own.
        QButtonGroup*& group = groups[field.radioGroup];
        if (!group) group = new QButtonGroup(this);
        group->addButton(button);
        button->setChecked(field.checked);
        control = button;
        break;
      }
      case DialogField::Kind::Caption:
      case DialogField::Kind::Group: {
        auto* caption = new QLabel(toQString(field.label), this);
        if (field.kind == DialogField::Kind::Group) {
          QFont font = caption->font();
          font.setBold(true);
          caption->setFont(font);
        }
        control = caption;
        break;
      }
    }
    // Both lists grow for each field, with a null label where there is none, so that their indexes
    // stay those of description.fields.
    controls_.push_back(control);
    labels_.push_back(label);
  }
  // The default QSize is invalid and so counts as empty, as does a size with a zero side.
  layOut(room.isEmpty() ? dialogRoom(parent) : room);
}

// Tries one column, then two to four, and takes the first arrangement that fits the room; if none
// does, one scrolling column is used. It needs controls_ and labels_ complete, and the window
// title set, since the title counts in the width.
void DescribedDialog::layOut(QSize room) {
  constexpr int kMaxColumns = 4;
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* outer = new QVBoxLayout(this);

  // The sizes are added up from the controls' own, before anything is laid out or shown.
  const QStyle* look = style();
  // A style may answer -1 when it has no single spacing value, which would make the sums too
  // small.
  const int hSpace = std::max(0, look->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  const int vSpace = std::max(0, look->pixelMetric(QStyle::PM_LayoutVerticalSpacing));
  const QMargins margins = outer->contentsMargins();
  std::vector<int> heights;
  std::vector<bool> headings;
  for (size_t i = 0; i < controls_.size(); ++i) {
    int height = controls_[i]->sizeHint().height();
    if (labels_[i]) height = std::max(height, labels_[i]->sizeHint().height());
    heights.push_back(height);
    headings.push_back(description_.fields[i].kind == DialogField::Kind::Group);
  }
  // The size of the dialog with columns starting at the given fields: starts {0, 3} with 5 fields
  // means fields 0 to 2 and 3 to 4. A column is as wide as its widest unlabelled control or its
  // label and field parts together: labels of 80, fields of 120 and a spacing of 6 give 206,
  // unless a check box needs more. Widths add up across columns, while the tallest column sets the
  // height.
  auto sizeOf = [&](const std::vector<size_t>& starts) {
    int width = 0, height = 0;
    for (size_t c = 0; c < starts.size(); ++c) {
      const size_t end = c + 1 < starts.size() ? starts[c + 1] : controls_.size();
      int labelWidth = 0, fieldWidth = 0, spanWidth = 0, columnHeight = 0;
      for (size_t i = starts[c]; i < end; ++i) {
        const int w = controls_[i]->sizeHint().width();
        if (labels_[i]) {
          labelWidth = std::max(labelWidth, labels_[i]->sizeHint().width());
          fieldWidth = std::max(fieldWidth, w);
        } else {
          spanWidth = std::max(spanWidth, w);
        }
        columnHeight += heights[i] + (i > starts[c] ? vSpace : 0);
      }
      width += std::max(spanWidth, labelWidth + hSpace + fieldWidth) + (c > 0 ? hSpace : 0);
      height = std::max(height, columnHeight);
    }
    const int buttonRow = vSpace + buttons->sizeHint().height();
    return QSize(std::max(width, titleBarWidth(windowTitle())) + margins.left() + margins.right(),
                 height + buttonRow + margins.top() + margins.bottom());
  };
  auto fits = [&](QSize size) { return size.width() <= room.width() && size.height() <= room.height(); };

  std::vector<size_t> starts{0};
  bool fitted = fits(sizeOf(starts));
  for (int n = 2; n <= kMaxColumns && !fitted; ++n) {
    const std::vector<size_t> tried = splitColumns(heights, headings, n);
    if (tried.size() <= starts.size()) break;  // no more columns can be made
    starts = tried;
    fitted = fits(sizeOf(starts));
  }
  scrolls_ = !fitted;
  // sizeOf(starts) further down must describe this single column, not the last arrangement tried.
  if (scrolls_) starts = {0};  // what does not fit even in columns scrolls in one
  columnStarts_ = starts;
  columns_ = static_cast<int>(starts.size());

  // Made without a parent because its owner depends on the outcome: the scroll area takes it over
  // in setWidget(), otherwise it becomes a child of the dialog. The controls, made as children of
  // the dialog, move into it with its layout.
  auto* fields = new QWidget;
  auto* row = new QHBoxLayout(fields);
  row->setContentsMargins(0, 0, 0, 0);
  for (size_t c = 0; c < starts.size(); ++c) {
    auto* form = new QFormLayout;
    const size_t end = c + 1 < starts.size() ? starts[c + 1] : controls_.size();
    for (size_t i = starts[c]; i < end; ++i) {
      if (labels_[i])
        form->addRow(labels_[i], controls_[i]);
      else
        form->addRow(controls_[i]);
    }
    row->addLayout(form);
  }
  if (scrolls_) {
    auto* area = new QScrollArea(this);
    area->setWidget(fields);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The area is as large as the room leaves it; OK and Cancel stay below it.
    const QSize chrome(margins.left() + margins.right(),
                       margins.top() + margins.bottom() + vSpace + buttons->sizeHint().height());
    // sizeOf() includes the margins and the button row, so they are taken off to get the size of
    // the fields alone.
    const QSize content = sizeOf(starts) - chrome;
    const int bar = look->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The width of a scroll bar is added so that the vertical bar does not take it from the
    // fields. Both sides are capped by the room: with fields 900 high, a room of 600 and 60 for
    // margins and buttons, the area asks for 540.
    area->setMinimumSize(std::min(content.width() + bar, room.width() - chrome.width()),
                         std::min(content.height(), room.height() - chrome.height()));
    outer->addWidget(area, 1);
    setMaximumSize(room);
  } else {
    fields->setParent(this);
    outer->addWidget(fields);
  }
  outer->addWidget(buttons);
  // Comes last because fitTitle() adds its spacer to the dialog's layout, which has to exist by
  // then.
  fitTitle(*this);
}

// The check works on a copy, so description_ keeps the values the dialog was opened with. On a
// refusal the base accept() is not called, which keeps the dialog open with the typed text in
// place.
void DescribedDialog::accept() {
  DialogDescription typed = description_;
  store(typed);
  if (const auto refused = firstRefusal(typed)) {
    MessageBox box(QMessageBox::NoIcon, toQString(kInputErrorCaption),
                   toQString(wrapMessageText(refused->message)), QMessageBox::Ok, this);
    box.exec();
    // The refusal carries the index of the field, which is also that of its control. A text is
    // selected so that typing replaces it.
    if (QWidget* field = controls_[refused->field]) {
      field->setFocus();
      if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    }
    return;
  }
  QDialog::accept();
}

// Check boxes and radio buttons are both QAbstractButtons and share the second branch; captions
// match neither cast and are left alone. The loop ends at the shorter list, so a description of
// another length is not overrun.
void DescribedDialog::store(DialogDescription& description) const {
  for (size_t i = 0; i < description.fields.size() && i < controls_.size(); ++i) {
    DialogField& field = description.fields[i];
    if (auto* edit = qobject_cast<QLineEdit*>(controls_[i]))
      field.text = edit->text().toStdString();
    else if (auto* button = qobject_cast<QAbstractButton*>(controls_[i]))
      field.checked = button->isChecked();
  }
}

// Fills columns from the top, starting a new one when the next row would pass the average height.
// Six rows of 10 in two columns have a target of 30: the fourth row would make 40, so the starts
// are {0, 3}. The result may hold fewer columns than asked for, and the last one takes all
// remaining rows, however tall.
std::vector<size_t> splitColumns(const std::vector<int>& heights, const std::vector<bool>& headings,
                                 int columns) {
  std::vector<size_t> starts{0};
  const size_t count = heights.size();
  if (columns <= 1 || count < 2) return starts;
  long total = 0;
  for (int h : heights) total += h;
  const double target = static_cast<double>(total) / columns;
  // A break before a heading is taken this early rather than later in the group.
  constexpr double kEarlyBreak = 0.6;
  double height = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool roomForAnother = static_cast<int>(starts.size()) < columns;
    const bool full = height + heights[i] > target;
    // In the same example a heading at row 2 is met at height 20, which is at least 0.6 * 30 = 18,
    // so the column breaks there and the starts are {0, 2}.
    const bool groupStarts = headings[i] && height >= kEarlyBreak * target;
    // i > starts.back() keeps each column from being empty.
    if (roomForAnother && i > starts.back() && (full || groupStarts)) {
      size_t at = i;
      // A heading stays with the rows of its group.
      if (!headings[i] && headings[i - 1] && i - 1 > starts.back()) at = i - 1;
      starts.push_back(at);
      height = 0;
      // A heading carried over already belongs to the new column, so its height counts there.
      for (size_t k = at; k < i; ++k) height += heights[k];
    }
    height += heights[i];
  }
  return starts;
}

// Qt sizes a dialog without its frame, hence the subtraction: an available area of 1920 by 1040
// leaves 1904 by 992. The fixed size serves when there is no screen to ask.
QSize dialogRoom(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {800, 600};
  return screen->availableGeometry().size() - QSize(kWindowFrameWidth, kWindowFrameHeight);
}

void MessageBox::showEvent(QShowEvent* event) {
  // A box can be shown more than once, and each pass would add another row to its layout. The
  // title is measured at the first show, so it should be set before that.
  if (!titleFitted_) {
    // The box sizes itself from its layout's minimum width when shown.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
      grid->addItem(
          new QSpacerItem(titleBarWidth(windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
          grid->rowCount(), 0, 1, grid->columnCount());
    titleFitted_ = true;
  }
  // The base class works out the size here, so the spacer must already be in the layout.
  QMessageBox::showEvent(event);
}

int titleBarWidth(const QString& title) {
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  // Icon, minimise, maximise and close take about a square of the bar's height each.
  constexpr int kBarSquares = 5;
  // With a title font 16 high, the icon and buttons take 5 * (16 + 8) = 120 on top of the text.
  return metrics.horizontalAdvance(title) + kBarSquares * (metrics.height() + 8);
}

// Reads the title as it is now, so the title has to be set first. Each call on a dialog with a
// layout adds one more spacer, so one call per dialog is enough.
void fitTitle(QDialog& dialog) {
  // A title cut short ("Step o…ration") hides what the dialog asks for. A layout may set the
  // dialog's smallest size itself (QInputDialog does), so the width goes into the layout.
  const int width = titleBarWidth(dialog.windowTitle());
  if (QLayout* layout = dialog.layout())
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
  else
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), width));
}

// On Cancel the description is left as it was. After OK the values have already passed the check
// in accept(), which ran on the dialog's own copy.
bool runDescribedDialog(DialogDescription& description, QWidget* parent) {
  DescribedDialog dialog(description, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.store(description);
  return true;
}

QString toQtFilter(const std::string& filter) {
  const QStringList parts = toQString(filter).split('|');
  QStringList filters;
  // Parts are taken in pairs of name and patterns. A closing '|' leaves an empty last part without
  // a partner, which the condition i + 1 < size drops. "Tables|*.tfs;*.txt|" becomes "Tables
  // (*.tfs *.txt)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    if (patterns.isEmpty()) continue;
    if (!name.contains('(')) name += " (" + patterns + ")";
    filters << name;
  }
  return filters.join(";;");
}

// The name comes back unchanged whenever the extension is not certain: it has one already
// ("ring.v2"), the filter lists several patterns, or the pattern is a wildcard such as *.*.
QString withFilterSuffix(const QString& name, const QString& selectedFilter) {
  if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  // The last pair of parentheses holds the patterns; a name may contain others before it. A
  // missing ')' gives -1, which the test close < open also catches.
  const qsizetype open = selectedFilter.lastIndexOf('('), close = selectedFilter.lastIndexOf(')');
  if (open < 0 || close < open) return name;
  const QStringList patterns = selectedFilter.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
  if (patterns.size() != 1 || !patterns[0].startsWith("*.")) return name;
  const QString suffix = patterns[0].mid(2);
  if (suffix.isEmpty() || suffix.contains('*') || suffix.contains('?')) return name;
  return name + '.' + suffix;
}

}  // namespace kelta
