/*
 * Builds the simulator's answer bytes for Modbus RTU, Modbus TCP and YDN requests. Each answer
 * function checks that the model answers the addressed unit, counts the request, builds the frame
 * from the unit's registers and faults, and passes it to Shape, which turns the faults into a
 * Reply: silence, a dropped connection, or one or two timed parts. Crc16 and YdnChecksum are also
 * used by the server to check requests.
 */
#include "SimFrames.h"

#include <optional>

namespace sim {
namespace {

uint16_t Word(const QByteArray& b, int at) {
  return static_cast<uint16_t>((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

void AppendWord(QByteArray& b, uint16_t v) {
  b.append(char(v >> 8));
  b.append(char(v & 0xFF));
}

QByteArray ExceptionPdu(int code) {
  QByteArray pdu;
  pdu.append(char(0x84));
  pdu.append(char(code));
  return pdu;
}

// The answer PDU to a Modbus request PDU for one unit.
QByteArray ModbusPdu(Model& model, int unit, const QByteArray& pdu, double seconds) {
  const Faults& f = model.FaultsOf(unit);
  // A forced exception comes before every check of the request, even a malformed one.
  if (f.exception != 0) return ExceptionPdu(f.exception);
  // Only function code 4 with an address and a count (5 bytes) is served; anything else gets
  // exception 1.
  if (pdu.size() < 5 || uint8_t(pdu[0]) != 4) {
    QByteArray e = ExceptionPdu(1);
    e[0] = char(uint8_t(pdu.isEmpty() ? 0 : pdu[0]) | 0x80);
    return e;
  }
  const int address = Word(pdu, 1);
  const int count = Word(pdu, 3);
  // The limit keeps the one-byte byte count in range: 125 registers give 250.
  if (count < 1 || count > 125) return ExceptionPdu(3);
  QByteArray answer;
  answer.append(char(4));
  answer.append(char(2 * count));
  for (int r = address; r < address + count; ++r) {
    const auto v = model.Register(unit, r, seconds);
    // One unmapped register anywhere in the range turns the whole answer into exception 2.
    if (!v) return ExceptionPdu(2);
    AppendWord(answer, *v);
  }
  return answer;
}

// Silence, a dropped connection, or the bytes with truncation, padding, delay and split.
Reply Shape(const Faults& f, QByteArray bytes, char padding) {
  Reply r;
  // Silent is checked first, so a unit with both silent and close stays silent with the connection
  // open.
  if (f.silent) return r;
  if (f.closeConnection) {
    r.closeConnection = true;
    return r;
  }
  r.send = true;
  // Truncation is capped at the frame length, so truncate 20 on a 9-byte frame sends nothing.
  if (f.truncate > 0) bytes.chop(std::min<qsizetype>(f.truncate, bytes.size()));
  if (f.extra > 0) bytes.append(QByteArray(f.extra, padding));
  r.delayMs = f.delayMs;
  // An odd length puts the extra byte in the second part: 9 bytes become 4 then 5.
  if (f.splitMs >= 0 && bytes.size() > 1) {
    r.first = bytes.left(bytes.size() / 2);
    r.second = bytes.mid(bytes.size() / 2);
    r.splitMs = f.splitMs;
  } else {
    r.first = bytes;
  }
  return r;
}

QByteArray Hex(unsigned v, int digits) {
  // right() keeps the low digits of a wider value: Hex(0x12345, 4) gives "2345".
  return QByteArray::number(v, 16).toUpper().rightJustified(digits, '0').right(digits);
}

// INFO of the answer: temperature (sign digit, 12-bit magnitude) and humidity word.
QByteArray YdnInfo(const Model& model, int unit, double seconds) {
  // Read as signed tenths: 0xFFDD is -35, giving "1023". Magnitudes are capped at 0xFFF, and
  // unmapped registers read as 0.
  const int t = static_cast<int16_t>(model.Register(unit, 0, seconds).value_or(0));
  const unsigned magnitude = std::min(t < 0 ? -t : t, 0xFFF);
  const unsigned h = model.Register(unit, 1, seconds).value_or(0);
  return (t < 0 ? "1" : "0") + Hex(magnitude, 3) + Hex(h, 4);
}

// "~", body, checksum over the body, CR; lower case when asked.
QByteArray YdnFrame(QByteArray body, const Faults& f) {
  // Lower-casing comes before summing, so the checksum fits the characters actually sent.
  if (f.lowerCase) body = body.toLower();
  uint16_t sum = YdnChecksum(body.constData(), int(body.size()));
  if (f.badChecksum) ++sum;
  QByteArray chk = Hex(sum, 4);
  if (f.lowerCase) chk = chk.toLower();
  return "~" + body + chk + "\r";
}

}  // namespace

uint16_t Crc16(const char* data, int length) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < length; ++i) {
    crc ^= uint8_t(data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint16_t YdnChecksum(const char* text, int length) {
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) sum += uint8_t(text[i]);
  // The two's complement of the byte sum modulo 65536: "10" sums to 0x61 and gives 0xFF9F.
  return static_cast<uint16_t>((~sum + 1) & 0xFFFF);
}

int RtuRequestLength(uint8_t functionCode) {
  switch (functionCode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // Unit, function, two words and a CRC.
      return 8;
    default:
      return 0;
  }
}

Reply ModbusRtuAnswer(Model& model, const QByteArray& request, double seconds) {
  const int unit = uint8_t(request[0]);
  // An unanswered unit gets a Reply with send false and is not counted.
  if (!model.Answers(unit)) return {};
  model.CountRequest(unit);
  const Faults& f = model.FaultsOf(unit);
  QByteArray frame;
  frame.append(char(f.wrongUnit ? OtherUnit(unit) : unit));
  // Strips the unit byte and the two CRC bytes to leave the PDU.
  frame.append(ModbusPdu(model, unit, request.mid(1, request.size() - 3), seconds));
  uint16_t crc = Crc16(frame.constData(), int(frame.size()));
  if (f.badChecksum) crc ^= 0xFFFF;
  frame.append(char(crc & 0xFF));
  frame.append(char(crc >> 8));
  return Shape(f, frame, 0);
}

Reply ModbusTcpAnswer(Model& model, const QByteArray& request, double seconds) {
  const int unit = uint8_t(request[6]);
  if (!model.Answers(unit)) return {};
  model.CountRequest(unit);
  const QByteArray pdu = ModbusPdu(model, unit, request.mid(7), seconds);
  QByteArray frame = request.left(4);  // transaction and protocol identifiers echoed
  // The MBAP length counts the unit byte as well as the PDU.
  AppendWord(frame, static_cast<uint16_t>(pdu.size() + 1));
  const Faults& f = model.FaultsOf(unit);
  frame.append(char(f.wrongUnit ? OtherUnit(unit) : unit));
  frame.append(pdu);
  return Shape(f, frame, 0);
}

Reply YdnAnswer(Model& model, const QByteArray& request, double seconds) {
  // Frames that are too short or don't start with "~" are ignored without being counted.
  if (request.size() < 18 || request[0] != '~') return {};
  bool ok = false;
  const int unit = request.mid(3, 2).toInt(&ok, 16);
  if (!ok || !model.Answers(unit)) return {};
  model.CountRequest(unit);
  const Faults& f = model.FaultsOf(unit);
  const int n = int(request.size());
  // The checksum covers everything between "~" and the four hex digits before CR. Those digits are
  // compared as upper-case hex.
  const QByteArray covered = request.mid(1, n - 6);
  const bool checksumOk =
      Hex(YdnChecksum(covered.constData(), int(covered.size())), 4) == request.mid(n - 5, 4);
  QByteArray body = "10" + Hex(f.wrongUnit ? OtherUnit(unit) : unit, 2) + "E0";
  // A forced return code takes precedence over the checksum and command checks.
  if (f.returnCode != 0) {
    body += Hex(f.returnCode, 2) + "0000";  // the return code asked for, no INFO
  } else if (!checksumOk) {
    body +=
        "02"
        "0000";  // RTN 2: checksum error, no INFO
  } else if (request.mid(7, 2) != "4A") {
    body +=
        "04"
        "0000";  // RTN 4: command not supported
  } else {
    // INFO is always 8 characters: sign, three magnitude digits, four humidity digits.
    body +=
        "00"
        "8008" +
        YdnInfo(model, unit, seconds);
  }
  // YDN padding uses the character '0'; Modbus pads with zero bytes.
  return Shape(f, YdnFrame(body, f), '0');
}

}  // namespace sim
