// What the main window's own files share about its job list: the columns, the data a row keeps
// and the caption of the window's message boxes.
#pragma once

#include "engine/ConverterTypes.h"

#include <QString>
#include <Qt>
#include <algorithm>

namespace MainFrmRows {

inline const QString Caption = QStringLiteral("Orvelle Video Converter");

// Row data: the hidden output folder (sub-item 7), the input and output paths.
constexpr int RoleOutputFolder = Qt::UserRole;
constexpr int RoleInput = Qt::UserRole + 2;
constexpr int RoleOutput = Qt::UserRole + 3;

// Columns: the caption, then sub-items 0 to 6.
enum { colInput, colTotalTime, colFileSize, colOutput, colProgress, colFPS, colDurationTime, colOutSize };

// Out-of-range values put into the settings by other means reach the engine clamped.
inline TLogLevel ClampedLogLevel(int AValue) { return static_cast<TLogLevel>(std::clamp(AValue, 0, 4)); }
inline TConvertPriority ClampedPriority(int AValue) { return static_cast<TConvertPriority>(std::clamp(AValue, 0, 3)); }

}  // namespace MainFrmRows
