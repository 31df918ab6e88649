/*
 * Renders a rich-text guide into a PDF. GuideDocument resolves relative picture names: names under
 * "icons/" come from the icon folder and all others from the docs folder, and SVGs are read at a
 * fixed pixel bound. GuidePrinter::Layout must run first. It sets the margin, paint device and
 * page size, leaves a footer strip free and returns the page where each section starts. Print then
 * draws the document one page slice at a time and adds a footer with page numbers. Both methods
 * use the same writer, and the footer height is 10 mm at that writer's resolution.
 */
#include "GuidePrinter.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QUrl>

namespace guide {

namespace {
constexpr int kIconPixels = 128;  // an icon's pixels in the PDF, whatever size it is shown at

// Only SVGs are scaled. Their natural size is fitted into the 128-pixel square with the aspect
// ratio kept, so 48×24 becomes 128×64. Other pictures are read at their own size, and an SVG with
// no valid size is read unscaled.
QImage ReadImage(const QString& path) {
  QImageReader reader(path);
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSize size = reader.size();
    if (size.isValid())
      reader.setScaledSize(size.scaled(kIconPixels, kIconPixels, Qt::KeepAspectRatio));
  }
  return reader.read();
}
}  // namespace

GuideDocument::GuideDocument(QString docsDir, QString iconsDir)
    : docsDir_(std::move(docsDir)), iconsDir_(std::move(iconsDir)) {}

QVariant GuideDocument::loadResource(int type, const QUrl& name) {
  // Non-image resources and absolute URLs go to the default loader, so only relative picture names
  // reach the folder lookup.
  if (type != QTextDocument::ImageResource || !name.isRelative())
    return QTextDocument::loadResource(type, name);
  const QString path = name.path();
  // mid(6) drops the "icons/" prefix, so "icons/x.svg" maps to x.svg in the icon folder, while
  // "img/a.png" stays relative to the docs folder.
  const QString file = path.startsWith(QStringLiteral("icons/"))
                           ? QDir(iconsDir_).filePath(path.mid(6))
                           : QDir(docsDir_).filePath(path);
  QImage image = ReadImage(file);
  // An unreadable picture is reported and the null image is still returned.
  if (image.isNull()) qWarning("guide: cannot read the picture %s", qPrintable(file));
  return image;
}

// The footer strip is 10 mm in device pixels. At 1200 dpi that is 10 / 25.4 × 1200 ≈ 472.4.
GuidePrinter::GuidePrinter(QPdfWriter& pdf)
    : pdf_(pdf), footerHeight_(10.0 / 25.4 * pdf.resolution()) {}

QList<int> GuidePrinter::Layout(QTextDocument& doc) const {
  doc.setDocumentMargin(0);
  doc.documentLayout()->setPaintDevice(&pdf_);
  // Print reads back the page size set here, so Layout has to come first or the pages and the
  // clipping will not match.
  const qreal pageHeight = pdf_.height() - footerHeight_;
  doc.setPageSize(QSizeF(pdf_.width(), pageHeight));
  QList<int> sectionPages;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b.blockFormat().headingLevel() != 2) continue;
    // A heading after a page break starts a hair above the page's top edge.
    const qreal top = doc.documentLayout()->blockBoundingRect(b).top() + 1.0;
    // The +1.0 moves a heading that sits a hair above a page edge onto the page it starts. With a
    // page height of 1000 and a top of 2999.5, the sum is 3000.5, which gives page 3 + 1 = 4,
    // counted from 1.
    sectionPages << int(top / pageHeight) + 1;
  }
  return sectionPages;
}

void GuidePrinter::Print(QTextDocument& doc, const QString& footer) const {
  QPainter p(&pdf_);
  const QSizeF page = doc.pageSize();
  const int pages = doc.pageCount();
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette.setColor(QPalette::Text, Qt::black);
  for (int i = 0; i < pages; ++i) {
    if (i > 0) pdf_.newPage();
    p.save();
    p.setClipRect(QRectF(QPointF(0, 0), page));
    // The layout is one long strip. Shifting by i page heights brings page i's slice to the top,
    // and both clips keep the neighbouring pages out.
    p.translate(0, -i * page.height());
    ctx.clip = QRectF(0, i * page.height(), page.width(), page.height());
    doc.documentLayout()->draw(&p, ctx);
    p.restore();
    DrawFooter(p, footer, i + 1, pages);
  }
}

void GuidePrinter::DrawFooter(QPainter& p, const QString& text, int page, int pages) const {
  const qreal w = pdf_.width();
  // The footer band is the lower 60% of the footer strip, with a grey rule along its top edge.
  const qreal top = pdf_.height() - footerHeight_ * 0.6;
  p.save();
  p.setPen(QPen(QColor(0x90, 0x90, 0x90), pdf_.resolution() / 200.0));
  p.drawLine(QPointF(0, top), QPointF(w, top));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(8);
  p.setFont(font);
  p.setPen(QColor(0x50, 0x50, 0x50));
  const QRectF band(0, top, w, footerHeight_ * 0.6);
  p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, text);
  p.drawText(band, Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("Page %1 of %2").arg(page).arg(pages));
  p.restore();
}

}  // namespace guide
