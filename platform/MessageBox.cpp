#include "platform/MessageBox.h"

#include "platform/WindowHelpers.h"

#include <QMessageBox>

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
