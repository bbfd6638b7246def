/*
 * Routes exceptions from form handlers to one process-wide handler and connects form controls'
 * events to callbacks. HandleApplicationException ignores EAbort and hands anything else to the
 * installed handler; when none is installed, or the handler itself throws, it shows an error box
 * instead. BindNotify chooses by control type: an image's Click signal, a button's clicked or
 * toggled signal, a TImageEx's enter and leave callbacks, or otherwise a TEventHook that filters
 * the control's events. BindMouse always uses a hook for presses, and every callback runs inside
 * Guarded, so no exception reaches Qt's event loop.
 */
#include "shared/FormBinding.h"

#include "platform/Application.h"
#include "platform/MessageBox.h"
#include "shared/ImageEx.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <stdexcept>

namespace {

TExceptionHandler& InstalledHandler() {
  // A function-local static exists on first use, whatever order files are initialised in. It stays
  // empty until SetApplicationExceptionHandler is called.
  static TExceptionHandler handler;
  return handler;
}

// Rethrows only to test the type; an EAbort is a deliberate abort and shows nothing.
bool IsSilentAbort(std::exception_ptr AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const Platform::EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Calls back for chosen events of one control; owned by the control.
class TEventHook : public QObject {
public:
  using TCall = std::function<void(QEvent*)>;
  // The control is the hook's QObject parent, so the hook is deleted together with the control.
  // That is why callers create hooks with new and keep no pointer.
  TEventHook(QWidget* AControl, QEvent::Type AType, TCall ACall)
      : QObject(AControl), FType(AType), FCall(std::move(ACall)) {
    AControl->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Only events of the chosen type on the parent control fire the call. The base filter returns
    // false, so the event still reaches the control.
    if (AEvent->type() == FType && AWatched == parent()) FCall(AEvent);
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  QEvent::Type FType;
  TCall FCall;
};

}  // namespace

QString ExceptionMessage(std::exception_ptr AError) {
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

void SetApplicationExceptionHandler(TExceptionHandler AHandler) { InstalledHandler() = std::move(AHandler); }

void HandleApplicationException(std::exception_ptr AError) {
  if (!AError || IsSilentAbort(AError)) return;
  if (InstalledHandler()) {
    // The handler itself must not let anything escape into the event loop.
    try {
      InstalledHandler()(AError);
      return;
    } catch (...) {
    }
  }
  // This error box is also the fallback when the installed handler throws, and any exception from
  // the box itself is swallowed.
  try {
    Platform::ShowMessageBox(nullptr, QStringLiteral("Orvelle Video Converter"),
                             Platform::WithFullStop(ExceptionMessage(AError)), Platform::TMsgIcon::Error,
                             Platform::TMsgButtons::OK);
  } catch (...) {
  }
}

namespace FormBinding {

QWidget* FindControl(QWidget* AForm, const char* AName) {
  // A null or empty name stands for the form itself.
  if (!AName || !*AName) return AForm;
  auto* control = AForm->findChild<QWidget*>(QString::fromLatin1(AName));
  if (!control) throw std::logic_error(std::string("no control named ") + AName);
  return control;
}

void BindNotify(QWidget* AControl, TFormEvent AEvent, TNotifyCall ACall) {
  // ACall is captured by value, so the callback stays valid after BindNotify returns.
  auto guarded = [ACall](QObject* ASender) { Guarded([&] { ACall(ASender); }); };
  switch (AEvent) {
    case TFormEvent::Click:
      if (auto* image = qobject_cast<Platform::TImage*>(AControl)) {
        QObject::connect(image, &Platform::TImage::Click, image, guarded);
      } else if (auto* button = qobject_cast<QAbstractButton*>(AControl)) {
        QObject::connect(button, &QAbstractButton::clicked, button, [guarded, button] { guarded(button); });
      } else {
        new TEventHook(AControl, QEvent::MouseButtonRelease, [guarded, AControl](QEvent* AEvent) {
          auto* e = static_cast<QMouseEvent*>(AEvent);
          // A release counts as a click only for the left button and only when it ends inside the
          // control. For example, pressing and then dragging off the control before releasing
          // calls nothing.
          if (e->button() == Qt::LeftButton && AControl->rect().contains(e->position().toPoint())) guarded(AControl);
        });
      }
      break;
    case TFormEvent::DblClick:
      new TEventHook(AControl, QEvent::MouseButtonDblClick, [guarded, AControl](QEvent*) { guarded(AControl); });
      break;
    case TFormEvent::MouseEnter:
      // A TImageEx reports through its own callback slots, and setting one replaces the previous
      // callback, so each image keeps one enter and one leave binding.
      if (auto* image = qobject_cast<TImageEx*>(AControl))
        image->SetOnMouseEnter(guarded);
      else
        new TEventHook(AControl, QEvent::Enter, [guarded, AControl](QEvent*) { guarded(AControl); });
      break;
    case TFormEvent::MouseLeave:
      if (auto* image = qobject_cast<TImageEx*>(AControl))
        image->SetOnMouseLeave(guarded);
      else
        new TEventHook(AControl, QEvent::Leave, [guarded, AControl](QEvent*) { guarded(AControl); });
      break;
    case TFormEvent::Toggled:
      if (auto* button = qobject_cast<QAbstractButton*>(AControl))
        QObject::connect(button, &QAbstractButton::toggled, button, [guarded, button] { guarded(button); });
      else
        throw std::logic_error("Toggled needs a button");
      break;
    case TFormEvent::MouseDown:
      // A MouseDown row whose handler is a notify handler is a table error; BindEvents sends mouse
      // handlers to BindMouse instead.
      throw std::logic_error("MouseDown needs a mouse handler");
  }
}

void BindMouse(QWidget* AControl, TMouseCall ACall) {
  new TEventHook(AControl, QEvent::MouseButtonPress, [ACall, AControl](QEvent* AEvent) {
    auto* e = static_cast<QMouseEvent*>(AEvent);
    const Qt::MouseButton button = e->button();
    // The press point is taken in screen coordinates, which is what the AGlobalPos parameter of a
    // TMouse handler expects.
    const QPoint at = e->globalPosition().toPoint();
    Guarded([&] { ACall(AControl, button, at); });
  });
}

}  // namespace FormBinding
