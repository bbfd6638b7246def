#include "platform/FormFont.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace Platform {

QFont FormFont(const char* AFamily, int APoints) {
  QFont font;
  // The named family first; the stand-ins keep its width, where the system's default sans font
  // (often DejaVu Sans) runs about a tenth wider.
  font.setFamilies({QString::fromLatin1(AFamily), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans")});
  font.setPointSize(APoints);
  return font;
}

void SetFormFont(QWidget* AWidget, const char* AFamily, int APoints) {
  const QFont font = FormFont(AFamily, APoints);
  AWidget->setFont(font);
  // Group boxes, headers and item views take the platform's font of their class rather than
  // their parent's, so each control gets the form's font itself, unless it names its own.
  const QList<QWidget*> children = AWidget->findChildren<QWidget*>();
  for (QWidget* child : children)
    if (!child->testAttribute(Qt::WA_SetFont)) child->setFont(font);
  // Style sheets resolve their fonts when they are applied; applying them again builds their
  // sizes and weights on the new font.
  if (!AWidget->styleSheet().isEmpty()) AWidget->setStyleSheet(AWidget->styleSheet());
  for (QWidget* child : children)
    if (!child->styleSheet().isEmpty()) child->setStyleSheet(child->styleSheet());
}

}  // namespace Platform
