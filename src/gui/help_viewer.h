#pragma once
// The user's guide in a window of its own: the contents list, the page, back and forward, and a
// search field that finds a text in the current page and then in the pages after it. The pages
// are the Markdown files of docs/guide, built into the program under ":/guide".
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QTextBrowser;
class QToolButton;

namespace kelta {

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // root: the folder of the pages, a resource path (":/guide") or a folder on disk.
  explicit HelpWindow(QWidget* parent = nullptr, const QString& root = QStringLiteral(":/guide"));

  // True when the contents page was found, so there is a guide to show.
  bool hasGuide() const { return !pages_.isEmpty(); }
  // The page files in the order of the contents page, the contents page first.
  const QStringList& pages() const { return pages_; }
  // Shows a page by its file name ("commands.md"); false when it is not one of the pages.
  bool showPage(const QString& page);
  // The file name of the page shown.
  QString currentPage() const;
  // Finds the text after the selection of the current page, else in the following pages
  // (wrapping round); selects it and returns true, or tells "Not found" and returns false.
  bool findNext(const QString& text);

  QTextBrowser* browser() const { return browser_; }
  QListWidget* contents() const { return contents_; }
  QLineEdit* searchField() const { return search_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitImages();
  QUrl urlOf(const QString& page) const;
  QString readPage(const QString& page) const;
  void openLink(const QUrl& link);
  void sourceChanged(const QUrl& source);

  QString root_;
  QStringList pages_;
  QStringList plainTexts_;  // the rendered text of each page, for the search
  QTextBrowser* browser_ = nullptr;
  QListWidget* contents_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* status_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
};

}  // namespace kelta
