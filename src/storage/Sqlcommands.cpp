/*
 * Builds the W2 statement text: ids {3, 17} become "3,17", placed between W2Head and W2Tail.
 */
#include "storage/Sqlcommands.h"

namespace Sqlcommands {

QString W2(const std::vector<long long>& ids) {
  QString list;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += QString::number(ids[i]);
  }
  return QString::fromLatin1(W2Head) + list + QString::fromLatin1(W2Tail);
}

}  // namespace Sqlcommands
