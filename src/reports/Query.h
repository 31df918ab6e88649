#pragma once
// The history query window.
#include <QWidget>

struct AppContext;

class TFormQuery : public QWidget {
  Q_OBJECT
 public:
  explicit TFormQuery(AppContext& ctx);

 private:
  AppContext& ctx_;
};
