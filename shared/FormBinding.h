// Binds a form's controls to its handlers from one table, the way a form description binds events
// by name, and routes every exception out of a handler to the application's exception handler.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <exception>
#include <functional>
#include <initializer_list>
#include <variant>

class QWidget;

// The events that the forms of both programs bind.
enum class TFormEvent { Click, DblClick, MouseDown, MouseEnter, MouseLeave, Toggled };

// The application's exception handler. Until the main window installs its own, an exception is
// shown in an error box with the application title (start-up, before the main window exists).
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler AHandler);
void HandleApplicationException(std::exception_ptr AError);
// The text that the error box shows for AError ("Unknown error" for what is no std::exception).
QString ExceptionMessage(std::exception_ptr AError);

// Runs AAction; whatever it throws goes to the application's exception handler, so that no
// exception crosses Qt's event loop.
template <class F>
void Guarded(F&& AAction) {
  try {
    AAction();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

template <class TForm>
struct TBinding {
  using TNotify = void (TForm::*)(QObject* Sender);
  // Mouse-down handlers also get the button and the mouse's position on the screen.
  using TMouse = void (TForm::*)(QObject* Sender, Qt::MouseButton AButton, const QPoint& AGlobalPos);
  const char* Control;  // objectName of the control, "" for the form itself
  TFormEvent Event;
  std::variant<TNotify, TMouse> Handler;
};

namespace FormBinding {
using TNotifyCall = std::function<void(QObject*)>;
using TMouseCall = std::function<void(QObject*, Qt::MouseButton, const QPoint&)>;
// Connects one event of AControl. Handlers run guarded.
void BindNotify(QWidget* AControl, TFormEvent AEvent, TNotifyCall ACall);
void BindMouse(QWidget* AControl, TMouseCall ACall);
// The control of that name inside AForm (AForm itself for ""); throws when there is none, since
// a table naming a missing control is a programming error.
QWidget* FindControl(QWidget* AForm, const char* AName);
}  // namespace FormBinding

template <class TForm>
void BindEvents(TForm* AForm, std::initializer_list<TBinding<TForm>> ATable) {
  for (const TBinding<TForm>& b : ATable) {
    QWidget* control = FormBinding::FindControl(AForm, b.Control);
    if (auto* notify = std::get_if<typename TBinding<TForm>::TNotify>(&b.Handler)) {
      auto handler = *notify;
      FormBinding::BindNotify(control, b.Event, [AForm, handler](QObject* ASender) { (AForm->*handler)(ASender); });
    } else {
      auto handler = std::get<typename TBinding<TForm>::TMouse>(b.Handler);
      FormBinding::BindMouse(control, [AForm, handler](QObject* ASender, Qt::MouseButton AButton, const QPoint& APos) {
        (AForm->*handler)(ASender, AButton, APos);
      });
    }
  }
}
