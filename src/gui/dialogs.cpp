#include "gui/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

namespace kelta {

namespace {

QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Labels use "&&" for a literal ampersand, as Qt does.
QString labelText(const std::string& label) { return toQString(label); }

QValidator* acceptedCharacters(const std::string& accepted, QObject* parent) {
  QString set;
  for (const char c : accepted) {
    if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') set += '\\';
    set += QChar(c);
  }
  return new QRegularExpressionValidator(QRegularExpression("[" + set + "]*"), parent);
}

}  // namespace

DescribedDialog::DescribedDialog(const DialogDescription& description, QWidget* parent) : QDialog(parent) {
  setWindowTitle(toQString(description.title));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  std::map<int, QButtonGroup*> groups;
  for (const DialogField& field : description.fields) {
    QWidget* control = nullptr;
    switch (field.kind) {
      case DialogField::Kind::Text: {
        auto* edit = new QLineEdit(toQString(field.text), this);
        if (!field.accepted.empty()) edit->setValidator(acceptedCharacters(field.accepted, edit));
        if (field.maxLength > 0) edit->setMaxLength(field.maxLength);
        form->addRow(labelText(field.label), edit);
        control = edit;
        break;
      }
      case DialogField::Kind::CheckBox: {
        auto* box = new QCheckBox(labelText(field.label), this);
        box->setChecked(field.checked);
        form->addRow(box);
        control = box;
        break;
      }
      case DialogField::Kind::Radio: {
        auto* button = new QRadioButton(labelText(field.label), this);
        QButtonGroup*& group = groups[field.radioGroup];
        if (!group) group = new QButtonGroup(this);
        group->addButton(button);
        button->setChecked(field.checked);
        form->addRow(button);
        control = button;
        break;
      }
      case DialogField::Kind::Caption:
      case DialogField::Kind::Group: {
        auto* label = new QLabel(toQString(field.label), this);
        if (field.kind == DialogField::Kind::Group) {
          QFont font = label->font();
          font.setBold(true);
          label->setFont(font);
        }
        form->addRow(label);
        control = label;
        break;
      }
    }
    controls_.push_back(control);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  fitTitle(*this);
}

void DescribedDialog::store(DialogDescription& description) const {
  for (size_t i = 0; i < description.fields.size() && i < controls_.size(); ++i) {
    DialogField& field = description.fields[i];
    if (auto* edit = qobject_cast<QLineEdit*>(controls_[i]))
      field.text = edit->text().toStdString();
    else if (auto* button = qobject_cast<QAbstractButton*>(controls_[i]))
      field.checked = button->isChecked();
  }
}

int titleBarWidth(const QString& title) {
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  // Icon, minimise, maximise and close take about a square of the bar's height each.
  constexpr int kBarSquares = 5;
  return metrics.horizontalAdvance(title) + kBarSquares * (metrics.height() + 8);
}

void fitTitle(QDialog& dialog) {
  // A title cut short ("Step o…ration") hides what the dialog asks for. A layout may set the
  // dialog's smallest size itself (QInputDialog does), so the width goes into the layout.
  const int width = titleBarWidth(dialog.windowTitle());
  if (QLayout* layout = dialog.layout())
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
  else
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), width));
}

bool runDescribedDialog(DialogDescription& description, QWidget* parent) {
  DescribedDialog dialog(description, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.store(description);
  return true;
}

QString toQtFilter(const std::string& filter) {
  const QStringList parts = toQString(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    const QString patterns = QString(parts[i + 1]).replace(';', ' ');
    if (patterns.isEmpty()) continue;
    if (!name.contains('(')) name += " (" + patterns + ")";
    filters << name;
  }
  return filters.join(";;");
}

QString withFilterSuffix(const QString& name, const QString& selectedFilter) {
  if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  const qsizetype open = selectedFilter.lastIndexOf('('), close = selectedFilter.lastIndexOf(')');
  if (open < 0 || close < open) return name;
  const QStringList patterns = selectedFilter.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
  if (patterns.size() != 1 || !patterns[0].startsWith("*.")) return name;
  const QString suffix = patterns[0].mid(2);
  if (suffix.isEmpty() || suffix.contains('*') || suffix.contains('?')) return name;
  return name + '.' + suffix;
}

}  // namespace kelta
