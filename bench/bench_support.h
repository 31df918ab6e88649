#pragma once
// Small helpers shared by the benchmarks: the process's memory and thread figures, and the
// simulator.
#include <QByteArray>
#include <QProcess>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.rfind(k, 0) == 0) return std::stol(line.substr(k.size()));
  return -1;
}

// The process's threads now, from the same file.
inline long ThreadCount() {
  return StatusKb("Threads");
}

// Starts a memory measurement: clears the peak and returns the resident size now.
inline long StartPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS");
}
inline double PeakMb(long startKb) { return (StatusKb("VmHWM") - startKb) / 1024.0; }

#ifdef CLIMORA_SIM_PATH
// Starts climora-sim with a system-chosen Modbus TCP port; returns the port or 0.
inline int StartSimulator(QProcess& sim) {
  sim.start(CLIMORA_SIM_PATH,
            {"--modbus-tcp-port", "0", "--ydn-tcp-port", "off", "--control-port", "off"});
  QByteArray out;
  while (!out.contains("ready\n") && sim.waitForReadyRead(5000)) out += sim.readAllStandardOutput();
  for (const QByteArray& line : out.split('\n'))
    if (line.startsWith("modbus-tcp ")) return line.mid(line.lastIndexOf(':') + 1).toInt();
  return 0;
}
#endif
