// TStartForm: the splash window that start-up shows while the program prepares itself.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TStartForm;
}

class TStartForm : public QWidget {
  Q_OBJECT
public:
  explicit TStartForm(QWidget* AOwner = nullptr);
  ~TStartForm() override;

  // Shows the splash centred on the screen and has it painted before returning.
  void ShowAndPaint();

private:
  void FormCreate();

  std::unique_ptr<Ui::TStartForm> ui;
};
