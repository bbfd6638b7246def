// The fonts that the forms name (Tahoma, MS Sans Serif, Arial at 8 points), with stand-ins of
// like width where the named family is not installed, so that the forms' fixed layouts hold.
#pragma once

class QFont;
class QWidget;

namespace Platform {

// AFamily at APoints points, falling back to Liberation Sans (Arial's metrics), then DejaVu Sans.
QFont FormFont(const char* AFamily, int APoints = 8);
// Gives AWidget (and so every child that does not set its own) FormFont(AFamily, APoints).
void SetFormFont(QWidget* AWidget, const char* AFamily, int APoints = 8);

}  // namespace Platform
