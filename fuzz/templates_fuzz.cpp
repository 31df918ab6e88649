// The device template reader on arbitrary bytes: it must end with values or a clear error,
// whatever the nesting, encoding or markup.
#include <cstdlib>

#include "devices/Templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TemplateLoadResult res =
      templates::Parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!res.ok()) {
    // A refused document gives no values at all.
    for (const auto& row : res.tpl.rows)
      if (row) std::abort();
    if (!res.tpl.info.isEmpty()) std::abort();
  }
  return 0;
}
