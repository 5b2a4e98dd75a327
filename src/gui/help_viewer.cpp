/*
 * Shows a folder of Markdown pages in a window with a page list, a browser, history buttons and a
 * search field. The constructor reads the contents page first, takes the list of pages from its
 * links and renders each page once to plain text, so that a search can pass over pages without a
 * match. Page changes from the list, the buttons, links and the search all go through the browser,
 * whose sourceChanged signal then updates the row, the status label and the picture widths in one
 * place. pages_, plainTexts_ and the list rows share one index and must be filled in the same
 * order.
 */
#include "gui/help_viewer.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelta {

namespace {

constexpr const char* kContentsPage = "README.md";

// The text of the first level-one heading, else the file name.
QString titleOf(const QString& markdown, const QString& page) {
  // MultilineOption lets ^ and $ match at each line, so the heading need not open the file. A
  // space must follow the first #: "# Plots" gives "Plots", while "## Plots" does not match.
  static const QRegularExpression heading(QStringLiteral("^# +(.+)$"), QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = heading.match(markdown);
  return match.hasMatch() ? match.captured(1).trimmed() : page;
}

// Looks at the path alone, so "plots.md#axes" still counts as a page.
bool isPage(const QUrl& url) { return url.path().endsWith(QStringLiteral(".md"), Qt::CaseInsensitive); }

}  // namespace

HelpWindow::HelpWindow(QWidget* parent, const QString& root) : QWidget(parent, Qt::Window), root_(root) {
  setWindowTitle(QStringLiteral("Kelta Help"));
  resize(900, 640);

  back_ = new QToolButton(this);
  back_->setText(QStringLiteral("Back"));
  back_->setShortcut(QKeySequence::Back);
  back_->setEnabled(false);
  forward_ = new QToolButton(this);
  forward_->setText(QStringLiteral("Forward"));
  forward_->setShortcut(QKeySequence::Forward);
  forward_->setEnabled(false);
  auto* home = new QToolButton(this);
  home->setText(QStringLiteral("Contents"));
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("Search (Enter finds the next)"));
  search_->setClearButtonEnabled(true);
  status_ = new QLabel(this);

  auto* bar = new QHBoxLayout;
  bar->addWidget(back_);
  bar->addWidget(forward_);
  bar->addWidget(home);
  bar->addSpacing(12);
  bar->addWidget(search_, 1);
  bar->addWidget(status_);

  contents_ = new QListWidget(this);
  browser_ = new QTextBrowser(this);
  browser_->setOpenLinks(false);  // links to pages load as Markdown, others open outside
  auto* splitter = new QSplitter(this);
  splitter->addWidget(contents_);
  splitter->addWidget(browser_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({220, 680});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(splitter, 1);

  // The contents page names every page, in reading order.
  const QString contentsText = readPage(kContentsPage);
  // A contents page that is unreadable or empty leaves pages_ empty; hasGuide() is then false and
  // no page is loaded.
  if (!contentsText.isEmpty()) {
    pages_.append(kContentsPage);
    // Group 1 is the file name without its anchor: "](plots.md#axes)" gives "plots.md". Excluding
    // the colon keeps out links that carry a scheme, such as web addresses.
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)#:]+\\.md)(#[^)]*)?\\)"));
    for (auto it = link.globalMatch(contentsText); it.hasNext();) {
      const QString page = it.next().captured(1);
      // A page linked more than once keeps the place of its first link.
      if (!pages_.contains(page)) pages_.append(page);
    }
  }
  // A page that cannot be read still gets an empty text and a row titled with its file name, which
  // keeps the three lists in step.
  for (const QString& page : pages_) {
    const QString markdown = readPage(page);
    QTextDocument document;
    document.setMarkdown(markdown);
    plainTexts_.append(document.toPlainText());
    auto* item =
        new QListWidgetItem(page == kContentsPage ? QStringLiteral("Contents") : titleOf(markdown, page));
    item->setData(Qt::UserRole, page);
    contents_->addItem(item);
  }

  connect(contents_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { showPage(item->data(Qt::UserRole).toString()); });
  connect(contents_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { showPage(item->data(Qt::UserRole).toString()); });
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::openLink);
  connect(browser_, &QTextBrowser::sourceChanged, this, &HelpWindow::sourceChanged);
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
  connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(home, &QToolButton::clicked, this, [this] { showPage(kContentsPage); });
  connect(search_, &QLineEdit::returnPressed, this, [this] { findNext(search_->text()); });

  // Escape closes the guide, as it closes a dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // The viewport is watched rather than the browser, because its width is the one fitImages()
  // measures.
  browser_->viewport()->installEventFilter(this);
  // Comes after the connections, so that the first page also selects its row and has its pictures
  // fitted.
  if (hasGuide()) showPage(kContentsPage);
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == browser_->viewport() && event->type() == QEvent::Resize) fitImages();
  return QWidget::eventFilter(watched, event);
}

// Pictures wider than the page are shown narrower, keeping their proportions.
void HelpWindow::fitImages() {
  QTextDocument* document = browser_->document();
  constexpr int kListIndent = 72;  // pictures stand inside numbered steps
  // For a viewport of 680 and a document margin of 4 this leaves 680 - 8 - 72 = 600 pixels.
  const int room =
      browser_->viewport()->width() - 2 * static_cast<int>(document->documentMargin()) - kListIndent;
  if (room <= 0) return;
  struct Fit {
    int position, length;
    QTextImageFormat format;
  };
  // The new formats are collected first and applied after the walk, since changing the document
  // would disturb the fragments being iterated.
  std::vector<Fit> fits;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextImageFormat format = fragment.charFormat().toImageFormat();
      if (!format.isValid()) continue;
      const QUrl url = browser_->source().resolved(QUrl(format.name()));
      // QImage reads resources by a path that starts with a colon: "qrc:/guide/a.png" becomes
      // ":/guide/a.png". The path leaves out the fragment added below, so each pass starts from
      // the original picture and a widened window can show it larger again.
      const QImage picture(url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path()
                                                                : url.toLocalFile());
      if (picture.isNull()) continue;
      // The document gets a smoothly scaled copy; its own scaling would be coarse.
      const int width = std::min(picture.width(), room);
      // The width in the fragment gives each size a resource name of its own, so a copy made for
      // another width is not picked up.
      QUrl scaled = url;
      scaled.setFragment(QString::number(width));
      document->addResource(QTextDocument::ImageResource, scaled,
                            picture.scaledToWidth(width, Qt::SmoothTransformation));
      format.setName(scaled.toString());
      format.setWidth(width);
      // A picture of 1200 by 800 shown 600 wide becomes 400 high.
      format.setHeight(picture.height() * static_cast<double>(width) / picture.width());
      fits.push_back({fragment.position(), fragment.length(), format});
    }
  }
  // A change of format leaves the text length alone, so the stored positions hold through the
  // whole loop.
  for (const Fit& fit : fits) {
    QTextCursor cursor(document);
    cursor.setPosition(fit.position);
    cursor.setPosition(fit.position + fit.length, QTextCursor::KeepAnchor);
    cursor.setCharFormat(fit.format);
  }
}

QUrl HelpWindow::urlOf(const QString& page) const {
  const QString path = root_ + QLatin1Char('/') + page;
  return path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path);
}

QString HelpWindow::readPage(const QString& page) const {
  QFile file(root_ + QLatin1Char('/') + page);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

bool HelpWindow::showPage(const QString& page) {
  if (!pages_.contains(page)) return false;
  browser_->setSource(urlOf(page), QTextDocument::MarkdownResource);
  return true;
}

QString HelpWindow::currentPage() const { return QFileInfo(browser_->source().path()).fileName(); }

void HelpWindow::openLink(const QUrl& link) {
  // A bare "#anchor" stays on the page and only scrolls, without a new source.
  if (link.isRelative() && link.path().isEmpty()) {
    browser_->scrollToAnchor(link.fragment());
    return;
  }
  const QUrl target = browser_->source().resolved(link);
  // The scheme is tested too, so a web address ending in .md goes to the desktop's handler.
  if (isPage(target) && (target.scheme() == QLatin1String("qrc") || target.isLocalFile())) {
    browser_->setSource(target, QTextDocument::MarkdownResource);
    return;
  }
  QDesktopServices::openUrl(target);
}

// Told with the new address: source() may still name the page before.
void HelpWindow::sourceChanged(const QUrl& source) {
  // A page outside the list gives -1, which leaves no row current.
  const int index = static_cast<int>(pages_.indexOf(QFileInfo(source.path()).fileName()));
  const QSignalBlocker blocker(contents_);
  contents_->setCurrentRow(index);
  status_->clear();
  fitImages();
}

bool HelpWindow::findNext(const QString& text) {
  status_->clear();
  if (text.isEmpty() || pages_.isEmpty()) return false;
  if (browser_->find(text)) return true;
  // A shown page outside the list counts as index 0.
  const int current = static_cast<int>(std::max<qsizetype>(pages_.indexOf(currentPage()), 0));
  const int count = static_cast<int>(pages_.size());
  // The following pages, then the current one again from its top.
  for (int step = 1; step <= count; ++step) {
    // With five pages and the third index current, the steps visit 4, 0, 1, 2 and 3.
    const int index = (current + step) % count;
    // Ignores case because find() does so by default; a stricter test would skip pages with a
    // match.
    if (!plainTexts_[index].contains(text, Qt::CaseInsensitive)) continue;
    if (index != current) showPage(pages_[index]);
    // find() starts at the cursor, so the search of a whole page has to begin from its top.
    browser_->moveCursor(QTextCursor::Start);
    if (browser_->find(text)) return true;
  }
  status_->setText(QStringLiteral("Not found"));
  return false;
}

}  // namespace kelta
