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
// count, later ones and every other element are skipped.
class TemplateReader {
 public:
  explicit TemplateReader(const QByteArray& xml) : xml_(xml) {}

  TemplateLoadResult Read() {
    TemplateLoadResult res;
    if (!ReadRoot(res.error)) {
      if (res.error.isEmpty()) res.error = XmlError();
      return res;
    }
    while (xml_.readNextStartElement()) ReadSection();
    // Read to the end so that a fault anywhere in the file is found before anything is used.
    while (!xml_.atEnd()) xml_.readNext();
    if (xml_.hasError()) res.error = XmlError();
    if (res.ok()) res.tpl = std::move(tpl_);
    return res;
  }

 private:
  bool ReadRoot(QString& error) {
    if (!xml_.readNextStartElement()) return false;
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
    xml_.skipCurrentElement();
  }

  void ReadValues(const QString& parent) {
    QStringList seen;
    while (xml_.readNextStartElement()) {
      const QString name = xml_.qualifiedName().toString();
      const int index = IndexOf(parent, name);
      if (index < 0 || seen.contains(name)) {
        xml_.skipCurrentElement();
        continue;
      }
      seen << name;
      tpl_.rows[size_t(index)] = xml_.readElementText(QXmlStreamReader::IncludeChildElements);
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
    while (!xml_.atEnd()) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::StartElement:
          flush();
          tpl_.info << xml_.readElementText(QXmlStreamReader::IncludeChildElements);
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
