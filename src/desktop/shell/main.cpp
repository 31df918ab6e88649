#include "desktop/shell/ClimoraApp.h"

#include "web/FileLimit.h"

int main(int argc, char** argv) {
  web::RaiseOpenFileLimit();  // before anything is opened: the web server sizes its cap from it
  return RunClimora(argc, argv);
}
