/*
 * Creates the history query window as its own top-level window.
 */
#include "reports/Query.h"

#include "shell/AppContext.h"

TFormQuery::TFormQuery(AppContext& ctx) : QWidget(nullptr, Qt::Window), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Query on History Records"));
}
