// The one message-box helper of both programs: caption, text, icon and buttons. "\r" and
// "\r\n" in the text are line breaks. Tests install a hook that sees and answers each box.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace Platform {

enum class TMsgIcon { None, Information, Question, Warning, Error };
enum class TMsgButtons { OK, YesNo };
enum TModalResult { mrNone = 0, mrOk = 1, mrYes = 6, mrNo = 7 };

struct TMessageBoxCall {
  QString Caption;
  QString Text;  // as given, before the line breaks are turned into "\n"
  TMsgIcon Icon;
  TMsgButtons Buttons;
};

using TMessageBoxHook = std::function<int(const TMessageBoxCall&)>;

int ShowMessageBox(QWidget* AOwner, const QString& ACaption, const QString& AText, TMsgIcon AIcon,
                   TMsgButtons AButtons);
// The box that ShowMessageBox shows, not yet shown.
std::unique_ptr<QMessageBox> NewMessageBox(QWidget* AOwner, const QString& ACaption, const QString& AText,
                                           TMsgIcon AIcon, TMsgButtons AButtons);
// Installs a hook that replaces the modal box (empty to remove); returns the previous one.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook AHook);

// The text of an error box: a full stop is appended when the last character sorts above ".".
QString WithFullStop(const QString& AText);

}  // namespace Platform
