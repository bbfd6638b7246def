// TImageEx: the picture control of every image button of both programs; it also reports when
// the mouse enters and leaves it, so that its window can swap the picture for a hover look.
#pragma once

#include "platform/Image.h"

#include <functional>

class QEnterEvent;

using TNotifyEvent = std::function<void(QObject* Sender)>;

class TImageEx : public Platform::TImage {
  Q_OBJECT
public:
  explicit TImageEx(QWidget* AParent = nullptr);

  const TNotifyEvent& OnMouseLeave() const { return FOnMouseLeave; }
  void SetOnMouseLeave(TNotifyEvent AEvent) { FOnMouseLeave = std::move(AEvent); }
  const TNotifyEvent& OnMouseEnter() const { return FOnMouseEnter; }
  void SetOnMouseEnter(TNotifyEvent AEvent) { FOnMouseEnter = std::move(AEvent); }

protected:
  void enterEvent(QEnterEvent* AEvent) override { CMMouseEnter(AEvent); }
  void leaveEvent(QEvent* AEvent) override { CMMouseLeave(AEvent); }

private:
  void CMMouseEnter(QEnterEvent* AEvent);
  void CMMouseLeave(QEvent* AEvent);

  TNotifyEvent FOnMouseLeave;
  TNotifyEvent FOnMouseEnter;
};
