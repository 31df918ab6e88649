// A stand-in for a program copy: takes the single-instance lock or asks the running copy to
// come forward. Prints "first", "restored" or "second <reached>".
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "desktop/shell/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SingleInstance instance;
  if (!instance.Acquire()) {
    std::printf("second %d\n", instance.RequestRestore() ? 1 : 0);
    return 0;
  }
  std::printf("first\n");
  std::fflush(stdout);
  QObject::connect(&instance, &SingleInstance::RestoreRequested, &app, [] {
    std::printf("restored\n");
    std::fflush(stdout);
  });
  QTimer::singleShot(20000, &app, &QCoreApplication::quit);
  return app.exec();
}
