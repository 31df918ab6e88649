#include "service/Commands.h"

#include <array>

#include "service/ConfigCheck.h"

namespace {

constexpr std::array<ServiceCommand, 1> kCommands{{
    {"check", "checks the data folder without starting: settings, database, devices, templates",
     RunCheckCommand},
}};

}  // namespace

std::span<const ServiceCommand> ServiceCommands() {
  return kCommands;
}

const ServiceCommand* FindServiceCommand(const QString& name) {
  for (const ServiceCommand& c : kCommands)
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

QString ServiceCommandsHelp() {
  QString out;
  for (const ServiceCommand& c : kCommands)
    out += QStringLiteral("  %1  %2\n").arg(QLatin1String(c.name), QLatin1String(c.summary));
  return out;
}
