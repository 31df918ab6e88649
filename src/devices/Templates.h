#pragma once
// Device templates: one XML file per kind of device in the template folder beside the program.
// Reading a template never touches a window; the dialog applies the result.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

inline constexpr const char* kTemplateRoot = "quendrasensorconfigurator";
inline constexpr int kSettingsRows = 19;  // rows 1..19 of the settings grid
// Elements nested deeper than this make the document an error (a template needs three levels).
inline constexpr int kMaxTemplateDepth = 64;

struct DeviceTemplate {
  // Index i holds the value for settings row i + 1, or nothing when the template leaves that
  // row alone.
  std::array<std::optional<QString>, kSettingsRows> rows;
  QStringList info;  // description lines in document order
};

struct TemplateLoadResult {
  DeviceTemplate tpl;
  QString error;  // empty when the file was read
  bool ok() const { return error.isEmpty(); }
};

namespace templates {

// The template folder: the program folder (with its trailing separator) followed by "Sensor".
QString Folder(const QString& applicationFolder);

// The file names ("*.xml") of the folder, sorted by name; empty when the folder does not exist.
QStringList List(const QString& folder);

// Parses a template from its bytes. A document with another root element, malformed XML or
// elements nested deeper than kMaxTemplateDepth gives an error and no values.
TemplateLoadResult Parse(const QByteArray& xml);

// Reads and parses one file; a file that cannot be opened gives an error.
TemplateLoadResult Load(const QString& path);

}  // namespace templates
