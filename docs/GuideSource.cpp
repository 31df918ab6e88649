/*
 * Assembles the guide's HTML from plain strings, using regular expressions that are compiled once
 * as function-local statics. FragmentBody trims each fragment and gives it a section heading.
 * InsertFragments places the fragments in the main text, and NumberSections numbers the headings
 * and collects their titles. InsertContents builds the contents table from those titles, and
 * WidenTables gives tables that have no width the full text width.
 */
#include "GuideSource.h"

#include <QRegularExpression>

namespace guide {

namespace {
const QString kMarker = QStringLiteral("<!-- guide fragments -->");
}

QString FragmentBody(const QString& html) {
  // The greedy (.*) with DotMatchesEverything spans from the first <body…> tag to the last
  // </body>, across newlines.
  static const QRegularExpression body(
      QStringLiteral("<body[^>]*>(.*)</body>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression h3(
      QStringLiteral("<h3([^>]*)>(.*?)</h3>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const auto m = body.match(html);
  QString text = m.hasMatch() ? m.captured(1) : html;
  // A fragment that already has an h2 is returned as it stands. Otherwise only its first h3 is
  // promoted, and its attributes are kept: "<h3 id=x>Mail</h3>" becomes "<h2 id=x>Mail</h2>". The
  // two-argument arg substitutes both values in one pass.
  if (text.contains(QStringLiteral("<h2"), Qt::CaseInsensitive)) return text;
  const auto first = h3.match(text);
  if (first.hasMatch())
    text.replace(first.capturedStart(), first.capturedLength(),
                 QStringLiteral("<h2%1>%2</h2>").arg(first.captured(1), first.captured(2)));
  return text;
}

QString InsertFragments(const QString& mainHtml, const QStringList& fragmentBodies) {
  const QString joined = fragmentBodies.join(QLatin1Char('\n'));
  QString html = mainHtml;
  qsizetype at = html.indexOf(kMarker);
  // Fallback order: before the marker, so the marker stays after the fragments; then before the
  // last </body>; then at the end.
  if (at < 0) at = html.lastIndexOf(QStringLiteral("</body>"), -1, Qt::CaseInsensitive);
  if (at < 0) at = html.size();
  html.insert(at, joined + QLatin1Char('\n'));
  return html;
}

QStringList NumberSections(QString& html) {
  // A number already written there is dropped, so renumbering does not stack numbers. "<h2> 3.
  // Setup</h2>" as the first heading becomes "<h2>1. Setup</h2>".
  static const QRegularExpression h2(
      QStringLiteral("<h2([^>]*)>\\s*(?:\\d+\\.\\s*)?(.*?)</h2>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  QStringList titles;
  QString out;
  qsizetype last = 0;
  auto it = h2.globalMatch(html);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString title = m.captured(2).simplified();
    titles << title;
    // The text is rebuilt into out rather than replaced in place, because in-place edits would
    // shift the offsets of later matches.
    out += html.mid(last, m.capturedStart() - last);
    out += QStringLiteral("<h2%1>%2. %3</h2>").arg(m.captured(1)).arg(titles.size()).arg(title);
    last = m.capturedEnd();
  }
  out += html.mid(last);
  html = out;
  return titles;
}

void InsertContents(QString& html, const QStringList& titles, const QList<int>& pages) {
  QString toc = QStringLiteral(
      "<h3 class=\"contents\">Contents</h3>\n"
      "<table class=\"contents\" width=\"100%\" cellpadding=\"2\" cellspacing=\"0\">\n");
  for (int i = 0; i < titles.size(); ++i) {
    // On the first layout pass the pages list is empty, so every row shows "00".
    const int page = i < pages.size() ? pages[i] : 0;
    toc += QStringLiteral("<tr><td>%1. %2</td><td align=\"right\">%3</td></tr>\n")
               .arg(i + 1)
               .arg(titles[i], page > 0 ? QString::number(page) : QStringLiteral("00"));
  }
  toc += QStringLiteral("</table>\n");
  // Placed before section 1. With no h2 at all, the table goes at the end. Its own heading is an
  // h3, so it is never numbered.
  const qsizetype at = html.indexOf(QStringLiteral("<h2"), 0, Qt::CaseInsensitive);
  html.insert(at < 0 ? html.size() : at, toc);
}

void WidenTables(QString& html) {
  // The lookahead skips any table tag that already has a width attribute. "<table class=x>"
  // becomes "<table width="100%" class=x>".
  static const QRegularExpression table(QStringLiteral("<table(?![^>]*\\bwidth=)"),
                                        QRegularExpression::CaseInsensitiveOption);
  html.replace(table, QStringLiteral("<table width=\"100%\""));
}

}  // namespace guide
