#include "devices/Templates.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace templates {

namespace {

struct RowElement {
  const char* parent;
  const char* element;
};

// Settings grid rows 1..19 and the elements that fill them.
constexpr std::array<RowElement, kSettingsRows> kRowElements = {{
    {"description", "model"},    {"description", "interface"},   {"description", "protocol"},
    {"description", "value"},    {"description", "register"},    {"description", "variabletype"},
    {"description", "format"},   {"description", "measurement"}, {"description", "highlimit"},
    {"description", "lowlimit"}, {"description", "hysteresis"},  {"settings", "commport"},
    {"settings", "baudrate"},    {"settings", "parity"},         {"settings", "data"},
    {"settings", "stopbit"},     {"settings", "ipaddress"},      {"settings", "ipport"},
    {"settings", "slaveid"},
}};

// Reads the template's document; the first "description", "settings" and "info" under the root
// count, later ones and every other element are skipped. Every token is read through Next(),
// which counts the open elements and refuses deeper nesting than kMaxTemplateDepth, and no step
// recurses, so no document can exhaust the stack.
class TemplateReader {
 public:
  explicit TemplateReader(const QByteArray& xml) : xml_(xml) {}

  TemplateLoadResult Read() {
    TemplateLoadResult res;
    if (!ReadRoot(res.error)) {
      if (res.error.isEmpty()) res.error = XmlError();
      return res;
    }
    while (NextStartElement()) ReadSection();
    // Read to the end so that a fault anywhere in the file is found before anything is used.
    while (!Done()) Next();
    if (xml_.hasError()) res.error = XmlError();
    if (res.ok()) res.tpl = std::move(tpl_);
    return res;
  }

 private:
  bool Done() const { return xml_.atEnd() || xml_.hasError(); }

  QXmlStreamReader::TokenType Next() {
    const QXmlStreamReader::TokenType token = xml_.readNext();
    if (token == QXmlStreamReader::EndElement) {
      --depth_;
    } else if (token == QXmlStreamReader::StartElement && ++depth_ > kMaxTemplateDepth) {
      xml_.raiseError(QStringLiteral("the elements are nested more than %1 levels deep.")
                          .arg(kMaxTemplateDepth));
      return QXmlStreamReader::Invalid;
    }
    return token;
  }

  // The next start element before the end of the current one.
  bool NextStartElement() {
    while (!Done()) {
      const QXmlStreamReader::TokenType token = Next();
      if (token == QXmlStreamReader::StartElement) return true;
      if (token == QXmlStreamReader::EndElement) return false;
    }
    return false;
  }

  // Reads past the end of the element just started.
  void SkipElement() {
    const int outer = depth_ - 1;
    while (depth_ > outer && !Done()) Next();
  }

  // The text of the element just started with that of every element inside it, in order.
  QString ElementText() {
    QString text;
    const int outer = depth_ - 1;
    while (depth_ > outer && !Done()) {
      const QXmlStreamReader::TokenType token = Next();
      if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::EntityReference)
        text += xml_.text();
    }
    return text;
  }

  bool ReadRoot(QString& error) {
    if (!NextStartElement()) return false;
    if (xml_.qualifiedName() != QLatin1String(kTemplateRoot)) {
      error = QStringLiteral(
                  "its root element is \"%1\"; a device template has the root "
                  "element \"%2\".")
                  .arg(xml_.qualifiedName().toString(), QLatin1String(kTemplateRoot));
      return false;
    }
    return true;
  }

  void ReadSection() {
    const QString name = xml_.qualifiedName().toString();
    if (!seenSections_.contains(name)) {
      seenSections_ << name;
      if (name == QLatin1String("description") || name == QLatin1String("settings"))
        return ReadValues(name);
      if (name == QLatin1String("info")) return ReadInfo();
    }
    SkipElement();
  }

  void ReadValues(const QString& parent) {
    QStringList seen;
    while (NextStartElement()) {
      const QString name = xml_.qualifiedName().toString();
      const int index = IndexOf(parent, name);
      if (index < 0 || seen.contains(name)) {
        SkipElement();
        continue;
      }
      seen << name;
      tpl_.rows[size_t(index)] = ElementText();
    }
  }

  // Every child node of "info" gives one line: an element its text, a text node its text.
  void ReadInfo() {
    QString pending;
    auto flush = [&] {
      const QString line = pending.trimmed();
      if (!line.isEmpty()) tpl_.info << line;
      pending.clear();
    };
    while (!Done()) {
      switch (Next()) {
        case QXmlStreamReader::StartElement:
          flush();
          tpl_.info << ElementText();
          break;
        case QXmlStreamReader::Characters:
          pending += xml_.text();
          break;
        case QXmlStreamReader::EndElement:
          flush();
          return;
        default:
          break;
      }
    }
  }

  static int IndexOf(const QString& parent, const QString& element) {
    for (size_t i = 0; i < kRowElements.size(); ++i)
      if (parent == QLatin1String(kRowElements[i].parent) &&
          element == QLatin1String(kRowElements[i].element))
        return int(i);
    return -1;
  }

  QString XmlError() const {
    return QStringLiteral("line %1, column %2: %3")
        .arg(xml_.lineNumber())
        .arg(xml_.columnNumber())
        .arg(xml_.errorString());
  }

  QXmlStreamReader xml_;
  DeviceTemplate tpl_;
  QStringList seenSections_;
  int depth_ = 0;  // elements open at the current token
};

}  // namespace

QString Folder(const QString& applicationFolder) {
  return applicationFolder + QStringLiteral("Sensor");
}

QStringList List(const QString& folder) {
  QDir dir(folder);
  if (folder.isEmpty() || !dir.exists()) return {};
  return dir.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::Readable,
                       QDir::Name | QDir::IgnoreCase);
}

TemplateLoadResult Parse(const QByteArray& xml) {
  return TemplateReader(xml).Read();
}

TemplateLoadResult Load(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    TemplateLoadResult res;
    res.error = QStringLiteral("the file cannot be opened (%1).").arg(f.errorString());
    return res;
  }
  return Parse(f.readAll());
}

}  // namespace templates
