#include "SimCommands.h"

#include <QRegularExpression>
#include <QStringList>
#include <set>

namespace sim {
namespace {

QString Ok(const QString& text = {}) {
  return text.isEmpty() ? "OK" : "OK " + text;
}
QString Err(const QString& text) {
  return "ERR " + text;
}

bool ToInt(const QString& s, int* v) {
  bool ok = false;
  *v = s.startsWith("0x", Qt::CaseInsensitive) ? s.mid(2).toInt(&ok, 16) : s.toInt(&ok);
  return ok;
}

bool ToNumbers(const QStringList& w, int from, int count, double* out) {
  if (w.size() != from + count) return false;
  for (int i = 0; i < count; ++i) {
    const QString& text = w[from + i];
    bool ok = false;
    int asInt = 0;
    if (text.startsWith("0x", Qt::CaseInsensitive)) {
      ok = ToInt(text, &asInt);
      out[i] = asInt;
    } else {
      out[i] = text.toDouble(&ok);
    }
    if (!ok) return false;
  }
  return true;
}

// "const 5", "ramp 0 4095 1", "sine 210 30 600", "abshum 0 1" from word `from` on.
bool ParseSource(const QStringList& w, int from, Source* s) {
  if (w.size() <= from) return false;
  const QString kind = w[from].toLower();
  double n[3] = {};
  if (kind == "const" && ToNumbers(w, from + 1, 1, n)) {
    *s = {Source::Kind::Const, Source::Part::Word, n[0], 0, 0};
  } else if (kind == "ramp" && ToNumbers(w, from + 1, 3, n)) {
    *s = {Source::Kind::Ramp, Source::Part::Word, n[0], n[1], n[2]};
  } else if (kind == "sine" && ToNumbers(w, from + 1, 3, n)) {
    *s = {Source::Kind::Sine, Source::Part::Word, n[0], n[1], n[2]};
  } else if (kind == "abshum" && ToNumbers(w, from + 1, 2, n)) {
    *s = {Source::Kind::AbsHumidity, Source::Part::Word, n[0], n[1], 0};
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseUnits(const QString& text, std::vector<int>* units) {
  units->clear();
  if (text.compare("all", Qt::CaseInsensitive) == 0) {
    for (int u = 0; u < Model::kUnits; ++u) units->push_back(u);
    return true;
  }
  std::set<int> ids;
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QStringList range = part.split('-');
    int lo = 0, hi = 0;
    if (range.size() > 2 || !ToInt(range[0], &lo) || !ToInt(range.value(1, range[0]), &hi) ||
        lo < 0 || hi >= Model::kUnits || lo > hi)
      return false;
    for (int u = lo; u <= hi; ++u) ids.insert(u);
  }
  units->assign(ids.begin(), ids.end());
  return !units->empty();
}

bool ParseAddresses(const QString& text, Addresses* out) {
  out->clear();
  const QStringList range = text.split('-');
  QHostAddress first(range[0]), last(range.value(1, range[0]));
  if (range.size() > 2 || first.protocol() != QAbstractSocket::IPv4Protocol ||
      last.protocol() != QAbstractSocket::IPv4Protocol)
    return false;
  const quint32 a = first.toIPv4Address(), b = last.toIPv4Address();
  if (a > b || b - a >= Commands::kMaxEndpoints) return false;
  for (quint64 v = a; v <= b; ++v) out->push_back(QHostAddress(quint32(v)));
  return true;
}

namespace {

// "15020" or "15020-15029"; 0 lets the system choose.
bool ParsePorts(const QString& text, std::vector<int>* out) {
  out->clear();
  const QStringList range = text.split('-');
  int lo = 0, hi = 0;
  if (range.size() > 2 || !ToInt(range[0], &lo) || !ToInt(range.value(1, range[0]), &hi) ||
      lo < 0 || hi > 65535 || lo > hi || (lo == 0 && hi != 0))
    return false;
  for (int p = lo; p <= hi; ++p) out->push_back(p);
  return true;
}

bool ParseEndpointFault(const QStringList& w, int from, EndpointFault* f) {
  using Kind = EndpointFault::Kind;
  const QString kind = w.value(from).toLower();
  const bool noArg = w.size() == from + 1;
  if (kind == "late" && w.size() == from + 2) {
    f->kind = Kind::Late;
    return ToInt(w[from + 1], &f->lateMs) && f->lateMs >= 0;
  }
  const struct {
    const char* word;
    Kind kind;
  } kinds[] = {{"none", Kind::None},
               {"blackhole", Kind::Blackhole},
               {"silent", Kind::Silent},
               {"refuse", Kind::Refuse}};
  for (const auto& k : kinds)
    if (kind == k.word && noArg) return f->kind = k.kind, true;
  return false;
}

QString Reply(const QString& error) {
  return error.isEmpty() ? Ok() : Err(error);
}

}  // namespace

QString Commands::AddEndpoints(const QStringList& w) {
  Addresses addresses;
  std::vector<int> ports;
  if (w.size() != 5 || (w[1] != "modbus-tcp" && w[1] != "ydn-tcp") || w[3] != "port" ||
      !ParseAddresses(w[2], &addresses) || !ParsePorts(w[4], &ports) ||
      addresses.size() * ports.size() > kMaxEndpoints)
    return Err("usage: endpoints modbus-tcp|ydn-tcp <addresses> port <ports> (at most 4096)");
  if (!hooks_.addEndpoints) return Err("no endpoints here");
  return Reply(hooks_.addEndpoints(w[1], addresses, ports));
}

QString Commands::SetEndpointFault(const QStringList& w) {
  Addresses addresses;
  std::vector<int> ports;
  EndpointFault fault;
  const QString where = w.value(1);
  const qsizetype colon = where.lastIndexOf(':');
  if (w.size() < 3 || colon < 0 || !ParseAddresses(where.left(colon), &addresses) ||
      !ParsePorts(where.mid(colon + 1), &ports) || ports.size() != 1 ||
      !ParseEndpointFault(w, 2, &fault))
    return Err("usage: endpoint <addresses>:<port> blackhole|silent|late <ms>|refuse|none");
  if (!hooks_.endpointFault) return Err("no endpoints here");
  return Reply(hooks_.endpointFault(addresses, ports[0], fault));
}

QString Commands::Apply(const QString& line) {
  const QString text = line.section('#', 0, 0).trimmed();
  if (text.isEmpty()) return {};
  const QStringList w = text.split(QRegularExpression("\\s+"));
  const QString verb = w[0].toLower();
  std::vector<int> units;
  if (verb == "units" && w.size() == 2 && ParseUnits(w[1], &units)) {
    if (w[1].compare("all", Qt::CaseInsensitive) == 0) {
      model_.AnswerAllUnits();
    } else {
      model_.SetUnits({units.begin(), units.end()});
    }
    return Ok();
  }
  if (verb == "defaults" && w.size() == 1) {
    model_.LoadDefaultMap();
    return Ok();
  }
  if (verb == "noregisters" && w.size() == 1) {
    model_.ClearRegisters();
    return Ok();
  }
  if (verb == "reg") return Reg(w);
  if (verb == "fault") return Fault(w);
  if (verb == "clear") return Clear(w);
  if (verb == "endpoints") return AddEndpoints(w);
  if (verb == "endpoint") return SetEndpointFault(w);
  if ((verb == "refuse" || verb == "accept") && w.size() == 2) {
    const QString error =
        hooks_.setListening ? hooks_.setListening(w[1], verb == "accept") : QString("no listeners");
    return error.isEmpty() ? Ok() : Err(error);
  }
  if (verb == "requests" && w.size() == 2 && ParseUnits(w[1], &units) && units.size() == 1)
    return Ok(QString::number(model_.Requests(units[0])));
  if (verb == "ports" && w.size() == 1) return Ok(hooks_.ports ? hooks_.ports() : QString());
  if (verb == "quit" && w.size() == 1) {
    if (hooks_.quit) hooks_.quit();
    return Ok();
  }
  return Err("unknown or malformed command: " + text);
}

QString Commands::Reg(const QStringList& w) {
  std::vector<int> units;
  int reg = 0;
  if (w.size() < 4 || !ParseUnits(w[1], &units) || !ToInt(w[2], &reg) || reg < 0 || reg > 0xFFFF)
    return Err("usage: reg <ids>|all <n> [float] <source>");
  const bool isFloat = w[3].compare("float", Qt::CaseInsensitive) == 0;
  Source s;
  if (!ParseSource(w, isFloat ? 4 : 3, &s) || (isFloat && reg == 0xFFFF))
    return Err("bad register source: " + w.mid(3).join(' '));
  const bool all = w[1].compare("all", Qt::CaseInsensitive) == 0;
  for (int u : all ? std::vector<int>{-1} : units) {
    if (isFloat) {
      model_.SetFloatRegister(u, reg, s);
    } else {
      model_.SetRegister(u, reg, s);
    }
  }
  return Ok();
}

QString Commands::Fault(const QStringList& w) {
  std::vector<int> units;
  if (w.size() < 3 || !ParseUnits(w[1], &units)) return Err("usage: fault <ids>|all <kind> [arg]");
  const QString kind = w[2].toLower();
  int arg = 0;
  const bool hasArg = w.size() == 4 && ToInt(w[3], &arg) && arg >= 0;
  const bool noArg = w.size() == 3;
  std::function<void(Faults&)> change;
  if (kind == "none" && noArg)
    change = [](Faults& f) { f = Faults{}; };
  else if (kind == "silent" && noArg)
    change = [](Faults& f) { f.silent = true; };
  else if (kind == "badcrc" && noArg)
    change = [](Faults& f) { f.badChecksum = true; };
  else if (kind == "lowercase" && noArg)
    change = [](Faults& f) { f.lowerCase = true; };
  else if (kind == "close" && noArg)
    change = [](Faults& f) { f.closeConnection = true; };
  else if (kind == "wrongunit" && noArg)
    change = [](Faults& f) { f.wrongUnit = true; };
  else if (kind == "rtn" && hasArg && arg >= 1 && arg <= 255)
    change = [arg](Faults& f) { f.returnCode = arg; };
  else if (kind == "delay" && hasArg)
    change = [arg](Faults& f) { f.delayMs = arg; };
  else if (kind == "split" && hasArg)
    change = [arg](Faults& f) { f.splitMs = arg; };
  else if (kind == "exception" && hasArg && arg >= 1 && arg <= 255)
    change = [arg](Faults& f) { f.exception = arg; };
  else if (kind == "truncate" && hasArg)
    change = [arg](Faults& f) { f.truncate = arg; };
  else if (kind == "extra" && hasArg)
    change = [arg](Faults& f) { f.extra = arg; };
  else
    return Err("bad fault: " + w.mid(2).join(' '));
  for (int u : units) change(model_.FaultsOf(u));
  return Ok();
}

QString Commands::Clear(const QStringList& w) {
  std::vector<int> units;
  if (w.size() > 2 || !ParseUnits(w.value(1, "all"), &units))
    return Err("usage: clear [<ids>|all]");
  for (int u : units) model_.ClearFaults(u);
  return Ok();
}

QString Commands::ApplyFile(const QString& text) {
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    const QString reply = Apply(lines[i]);
    if (reply.startsWith("ERR")) return QString("line %1: %2").arg(i + 1).arg(reply.mid(4));
  }
  return {};
}

}  // namespace sim
