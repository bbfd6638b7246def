#include "platform/MessageBox.h"

#include "platform/WindowHelpers.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

namespace Platform {

namespace {

TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

QMessageBox::Icon ToQt(TMsgIcon AIcon) {
  switch (AIcon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Question: return QMessageBox::Question;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

// The width a frame needs to show ACaption whole: the window manager draws it in a bold title
// font, beside the window's icon and up to three buttons, each a square of the title bar's
// height, with a margin as wide again.
int CaptionWidth(const QWidget* ABox, const QString& ACaption) {
  QFont title = ABox->font();
  title.setBold(true);
  const int square = ABox->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, ABox);
  return QFontMetrics(title).horizontalAdvance(ACaption) + 5 * square;
}

// A box is only as wide as its text and buttons; a short text would cut the caption short. The
// box sizes itself from its layout's minimum width whenever it is shown.
void MakeRoomForCaption(QMessageBox* ABox, const QString& ACaption) {
  auto* grid = qobject_cast<QGridLayout*>(ABox->layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(CaptionWidth(ABox, ACaption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook AHook) {
  TMessageBoxHook previous = std::move(Hook());
  Hook() = std::move(AHook);
  return previous;
}

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* AOwner, const QString& ACaption, const QString& AText,
                                           TMsgIcon AIcon, TMsgButtons AButtons) {
  QString text = AText;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  const bool yesNo = AButtons == TMsgButtons::YesNo;
  auto box = std::make_unique<QMessageBox>(ToQt(AIcon), ACaption, text,
                                           yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, AOwner);
  ShowCloseBoxOnly(box.get());
  AskNoResizing(box.get());
  MakeRoomForCaption(box.get(), ACaption);
  return box;
}

int ShowMessageBox(QWidget* AOwner, const QString& ACaption, const QString& AText, TMsgIcon AIcon,
                   TMsgButtons AButtons) {
  if (Hook()) return Hook()({ACaption, AText, AIcon, AButtons});
  const bool yesNo = AButtons == TMsgButtons::YesNo;
  const std::unique_ptr<QMessageBox> box = NewMessageBox(AOwner, ACaption, AText, AIcon, AButtons);
  switch (box->exec()) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Ok: return mrOk;
    default: return yesNo ? mrNo : mrOk;
  }
}

QString WithFullStop(const QString& AText) {
  if (!AText.isEmpty() && AText.back() > u'.') return AText + u'.';
  return AText;
}

}  // namespace Platform
