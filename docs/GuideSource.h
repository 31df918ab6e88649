#pragma once
// Puts the user guide's HTML together: the main text with its fragments inserted, the sections
// numbered in order, a table of contents and tables that span the text width.
#include <QString>
#include <QStringList>

namespace guide {

// The body of a fragment file: what lies between <body> and </body>, or the whole text. A
// fragment without an <h2> of its own gets one from its first <h3>, so it always makes a section.
QString FragmentBody(const QString& html);

// The main text with the fragments inserted, in the given order, at the marker
// "<!-- guide fragments -->" (before </body> when the main text has no marker).
QString InsertFragments(const QString& mainHtml, const QStringList& fragmentBodies);

// Numbers every <h2> as "N. title" (a number already written there is replaced) and returns the
// titles in order.
QStringList NumberSections(QString& html);

// Inserts the table of contents before the first <h2>; pages[i] is the page of section i
// (0 when not known yet).
void InsertContents(QString& html, const QStringList& titles, const QList<int>& pages);

// Gives every <table> without a width the full text width.
void WidenTables(QString& html);

}  // namespace guide
