// Help opens the user's guide: every page of docs/guide is in its contents and built in, links
// lead to pages and back, and the search finds a word in another page.
#include "gui/help_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>

#include "gui/main_frame.h"

namespace kelta {
namespace {

// Tests drive a HelpWindow, opened by the frame's Help command or built directly, and read its
// state back through its accessors. The guide directory on disk, listed here, is the reference:
// the contents list and the built-in copies under :/guide/ are compared with it, so a page added
// there but not built in fails. A page is known by its file name throughout: in the list's
// UserRole data, in link targets and in currentPage(). clickLink finds a link in the rendered
// document and clicks where it is drawn, so its caller shows the window first.
QStringList guidePagesOnDisk() { return QDir(KELTA_GUIDE_DIR).entryList({"*.md"}, QDir::Files, QDir::Name); }

// Clicks the first link to the target in the page shown, as a user would.
bool clickLink(HelpWindow& help, const QString& target) {
  QTextBrowser* browser = help.browser();
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      // A fragment is a run of text in one format, so a link never shares one with plain text,
      // whose anchorHref() is empty.
      if (fragment.charFormat().anchorHref() != target) continue;
      QTextCursor cursor(browser->document());
      // One position into the link puts the caret after its first character; at the very start the
      // click could land on the text before it.
      cursor.setPosition(fragment.position() + 1);
      browser->setTextCursor(cursor);
      // Scrolling comes before cursorRect() is read: the rectangle is in viewport coordinates, and
      // a click outside the viewport would miss the link.
      browser->ensureCursorVisible();
      QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(cursor).center());
      return true;
    }
  }
  return false;
}

TEST(HelpWindow, HelpCommandOpensTheGuideWithEveryPageInItsContents) {
  MainFrame frame;
  frame.action(CommandId::Help)->trigger();
  HelpWindow* help = frame.helpWindow();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(frame.session().helpOpened);
  EXPECT_EQ(help->currentPage(), "README.md");
  EXPECT_TRUE(help->browser()->toPlainText().startsWith("Kelta user's guide"));

  QSet<QString> listed;
  for (int row = 0; row < help->contents()->count(); ++row)
    listed.insert(help->contents()->item(row)->data(Qt::UserRole).toString());
  const QStringList onDisk = guidePagesOnDisk();
  // Guards the comparison below: a wrong directory gives an empty list, which an empty contents
  // list would equal.
  ASSERT_GE(onDisk.size(), 8);
  EXPECT_EQ(listed, QSet<QString>(onDisk.begin(), onDisk.end()));
  // The set has dropped duplicates, so only the count shows a page listed twice.
  EXPECT_EQ(help->contents()->count(), onDisk.size());

  // A second Help shows the same window.
  frame.action(CommandId::Help)->trigger();
  EXPECT_EQ(frame.helpWindow(), help);
}

TEST(HelpWindow, EveryPageAndImageIsBuiltIn) {
  // Matches a Markdown picture and captures its target: ![Frame](closed.png) gives closed.png.
  static const QRegularExpression image(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]+)\\)"));
  for (const QString& page : guidePagesOnDisk()) {
    QFile source(QStringLiteral(KELTA_GUIDE_DIR "/") + page);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile builtIn(":/guide/" + page);
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly)) << page.toStdString();
    EXPECT_EQ(builtIn.readAll(), source.readAll()) << page.toStdString();
    // The comparison above read the file to its end; without the seek the text would be empty and
    // no picture would be checked.
    source.seek(0);
    const QString text = QString::fromUtf8(source.readAll());
    for (auto it = image.globalMatch(text); it.hasNext();) {
      const QString target = it.next().captured(1);
      EXPECT_TRUE(QFile::exists(":/guide/" + target)) << target.toStdString();
    }
  }
}

TEST(HelpWindow, FollowsALinkAndGoesBackAndForward) {
  HelpWindow help;
  help.show();
  ASSERT_TRUE(help.hasGuide());
  ASSERT_TRUE(clickLink(help, "commands.md"));
  EXPECT_EQ(help.currentPage(), "commands.md");
  // Rendered as Markdown: the heading's text without its marks.
  const QString text = help.browser()->toPlainText();
  EXPECT_TRUE(text.startsWith("Commands\n")) << text.left(40).toStdString();
  EXPECT_FALSE(text.contains("## "));
  // The contents list must follow a link too, not only a click on one of its own rows.
  EXPECT_EQ(help.contents()->currentItem()->data(Qt::UserRole).toString(), "commands.md");

  ASSERT_TRUE(help.backButton()->isEnabled());
  help.backButton()->click();
  EXPECT_EQ(help.currentPage(), "README.md");
  // Going back must render the Markdown again; the raw source would show the heading's mark.
  EXPECT_FALSE(help.browser()->toPlainText().contains("# Kelta"));
  ASSERT_TRUE(help.forwardButton()->isEnabled());
  help.forwardButton()->click();
  EXPECT_EQ(help.currentPage(), "commands.md");

  // A page chosen in the contents list.
  const auto items = help.contents()->findItems("Element types", Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1);
  // Emits the list's own signal, so the row need not be scrolled into view and clicked.
  help.contents()->itemClicked(items.front());
  EXPECT_EQ(help.currentPage(), "elements.md");
}

TEST(HelpWindow, SearchFindsAWordInTheFollowingPages) {
  HelpWindow help;
  help.show();
  QTest::keyClicks(help.searchField(), "lithium lens");
  QTest::keyClick(help.searchField(), Qt::Key_Return);
  EXPECT_EQ(help.currentPage(), "elements.md");
  EXPECT_EQ(help.browser()->textCursor().selectedText().toLower(), "lithium lens");

  // Enter again finds the next occurrence, after the first.
  const int first = help.browser()->textCursor().position();
  ASSERT_TRUE(help.findNext("lithium lens"));
  // Passes on another page or further down the same one; selecting the first match again fails
  // both.
  EXPECT_TRUE(help.currentPage() != "elements.md" || help.browser()->textCursor().position() > first);

  EXPECT_FALSE(help.findNext("xyzzy-not-in-the-guide"));
}

TEST(HelpWindow, PicturesFitTheWidthOfThePage) {
  HelpWindow help;
  help.resize(700, 500);
  help.show();
  ASSERT_TRUE(help.showPage("getting-started.md"));
  QApplication::processEvents();
  const int room = help.browser()->viewport()->width();
  int pictures = 0;
  for (QTextBlock block = help.browser()->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      // Text fragments convert to an invalid image format and are skipped.
      const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
      if (!image.isValid()) continue;
      ++pictures;
      EXPECT_GT(image.width(), 100);
      EXPECT_LT(image.width(), room);
    }
  }
  // Without this count a page with no pictures would pass, as the loop would check nothing.
  EXPECT_GE(pictures, 2);
}

}  // namespace
}  // namespace kelta
