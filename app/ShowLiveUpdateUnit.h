// TShowLiveUpdateForm: the "Live Update" wait window shown while an update check that the user
// asked for runs.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TShowLiveUpdateForm;
}

class TShowLiveUpdateForm : public QDialog {
  Q_OBJECT
public:
  explicit TShowLiveUpdateForm(QWidget* AOwner = nullptr);
  ~TShowLiveUpdateForm() override;

private:
  std::unique_ptr<Ui::TShowLiveUpdateForm> ui;
};

// The wait window while it exists, else null.
extern TShowLiveUpdateForm* ShowLiveUpdateForm;
