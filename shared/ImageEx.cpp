/*
 * Runs the base enter or leave handling first, then calls the hover callback if one is set.
 */
#include "shared/ImageEx.h"

#include <QEnterEvent>

TImageEx::TImageEx(QWidget* AParent) : TImage(AParent) {}

void TImageEx::CMMouseEnter(QEnterEvent* AEvent) {
  TImage::enterEvent(AEvent);
  if (FOnMouseEnter) FOnMouseEnter(this);
}

void TImageEx::CMMouseLeave(QEvent* AEvent) {
  TImage::leaveEvent(AEvent);
  if (FOnMouseLeave) FOnMouseLeave(this);
}
