// The user guide PDF as a reader sees it: several A4 pages, body type of a readable size spread
// over the text width, and every section of the main text and of each fragment at a page start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <algorithm>
#include <map>
#include <vector>

namespace {

const QString kPdf = QStringLiteral(CLIMORA_GUIDE_PDF);

// The tool's standard output, or an empty text when it failed or took longer than 30 s.
QString RunTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct Word {
  double x0, y0, x1, y1;
  QString text;
};
struct Page {
  double width = 0, height = 0;
  std::vector<Word> words;
  // The words of the page's first line, joined by blanks.
  QString FirstLine() const {
    QStringList line;
    for (const Word& w : words)
      if (std::abs(w.y0 - words.front().y0) < 1.0) line << w.text;
    return line.join(QLatin1Char(' '));
  }
};

std::vector<Page> ReadPages() {
  const QString xml = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), kPdf, "-"});
  static const QRegularExpression tag(QStringLiteral(
      R"re(<page width="([\d.]+)" height="([\d.]+)">|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  std::vector<Page> pages;
  for (auto it = tag.globalMatch(xml); it.hasNext();) {
    const auto m = it.next();
    if (!m.captured(1).isEmpty()) {
      pages.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), {}});
    } else if (!pages.empty()) {
      const QString text = QTextDocumentFragment::fromHtml(m.captured(7)).toPlainText();
      pages.back().words.push_back({m.captured(3).toDouble(), m.captured(4).toDouble(),
                                    m.captured(5).toDouble(), m.captured(6).toDouble(),
                                    text.normalized(QString::NormalizationForm_KC)});
    }
  }
  return pages;
}

// The <h2> titles of the guide's main text and of every fragment, as plain text.
QStringList SourceSectionTitles() {
  const QDir docs(QStringLiteral(CLIMORA_SOURCE_DIR "/docs"));
  QStringList files{QStringLiteral("guide.html")};
  files += docs.entryList({QStringLiteral("guide-*.html")}, QDir::Files);
  static const QRegularExpression h2(
      QStringLiteral("<h2[^>]*>\\s*(?:\\d+\\.\\s*)?(.*?)</h2>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  QStringList titles;
  for (const QString& name : files) {
    QFile f(docs.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QString html = QString::fromUtf8(f.readAll());
    // A fragment without a section heading is headed by its first subsection's title.
    if (!html.contains(QStringLiteral("<h2"), Qt::CaseInsensitive)) {
      const auto h3 = QRegularExpression(QStringLiteral("<h3[^>]*>(.*?)</h3>"),
                                         QRegularExpression::DotMatchesEverythingOption)
                          .match(html);
      if (h3.hasMatch()) html = QStringLiteral("<h2>%1</h2>").arg(h3.captured(1));
    }
    for (auto it = h2.globalMatch(html); it.hasNext();)
      titles << QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText().simplified();
  }
  return titles;
}

class GuidePdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pages_ = ReadPages(); }
  static std::vector<Page> pages_;
};
std::vector<Page> GuidePdf::pages_;

TEST_F(GuidePdf, HasSeveralA4Pages) {
  const QString info = RunTool(QStringLiteral("pdfinfo"), {kPdf});
  const auto count = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
  ASSERT_TRUE(count.hasMatch()) << "pdfinfo cannot read " << kPdf.toStdString();
  EXPECT_GT(count.captured(1).toInt(), 5);
  ASSERT_EQ(size_t(count.captured(1).toInt()), pages_.size());
  for (const Page& p : pages_) {
    EXPECT_NEAR(p.width, 595.3, 1.5);
    EXPECT_NEAR(p.height, 841.9, 1.5);
  }
}

TEST_F(GuidePdf, BodyTypeIsReadableAndSpansTheTextWidth) {
  std::vector<double> heights;
  double left = 1e9, right = 0;
  for (const Page& p : pages_)
    for (const Word& w : p.words) {
      heights.push_back(w.y1 - w.y0);
      left = std::min(left, w.x0);
      right = std::max(right, w.x1);
    }
  ASSERT_GT(heights.size(), 500u) << "the guide has hardly any text";
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  // A word's box is ascent plus descent, about 1.16 times the type size in these fonts.
  const double bodyPoints = heights[heights.size() / 2] / 1.16;
  EXPECT_GE(bodyPoints, 9.5);
  EXPECT_LE(bodyPoints, 12.0);
  // Margins on both sides, and lines that use the width between them.
  EXPECT_GT(left, 40.0);
  EXPECT_LT(right, 595.3 - 40.0);
  EXPECT_GT(right - left, 400.0);
}

TEST_F(GuidePdf, EverySectionOfTheTextAndItsFragmentsStartsAPage) {
  const QStringList expected = SourceSectionTitles();
  ASSERT_GE(expected.size(), 8);
  static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\. (.+)$"));
  std::map<QString, int> seen;  // first line of a section's page -> section number
  int next = 1;
  for (size_t i = 1; i < pages_.size(); ++i) {
    if (pages_[i].words.empty()) continue;
    const auto m = numbered.match(pages_[i].FirstLine());
    // A section that goes on over a further page, perhaps with an item of a numbered list.
    if (!m.hasMatch()) continue;
    const bool title = std::any_of(expected.begin(), expected.end(), [&](const QString& t) {
      return t.startsWith(m.captured(2));
    });
    if (!title) continue;
    EXPECT_EQ(m.captured(1).toInt(), next++) << "page " << i + 1;
    seen[m.captured(2)] = m.captured(1).toInt();
  }
  EXPECT_EQ(size_t(next - 1), size_t(expected.size()));
  for (const QString& title : expected) {
    const bool found = std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
      return title.startsWith(s.first);  // a long title may wrap onto a second line
    });
    EXPECT_TRUE(found) << "no page starts with the section " << title.toStdString();
  }
}

}  // namespace
