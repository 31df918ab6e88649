#pragma once
#include <QString>

// One queued redirect frame: the text for the remote display and where to send it.
struct TRedirParams {
  QString Text;
  QString Host;
  int Port = 0;
};
