/*
 * Builds the delete-records dialog with its title and keeps the shared application context for
 * later use.
 */
#include "shell/Deletedbrecord.h"

#include "shell/AppContext.h"

TDelDBRecForm::TDelDBRecForm(AppContext& ctx) : QDialog(nullptr), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Delete records"));
}

void TDelDBRecForm::ExecuteDeleteAction() {}
void TDelDBRecForm::ExecuteTimer() {}
