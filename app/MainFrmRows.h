// What the main window's own files share about its job list: the columns, the data a row keeps
// and the caption of the window's message boxes.
#pragma once

#include "engine/ConverterTypes.h"

#include <QString>
#include <Qt>
#include <algorithm>

namespace MainFrmRows {

inline const QString Caption = QStringLiteral("Orvelle Video Converter");

// Row data: the hidden output folder (sub-item 7), the input and output paths, and the length in
// microseconds of the file kept under the output's name, as Add Files found it (none: no file was
// there, or it is no media the libraries read).
constexpr int RoleOutputFolder = Qt::UserRole;
constexpr int RoleInput = Qt::UserRole + 2;
constexpr int RoleOutput = Qt::UserRole + 3;
constexpr int RoleKeptLength = Qt::UserRole + 4;

// Columns: the caption, then sub-items 0 to 6.
enum { colInput, colTotalTime, colFileSize, colOutput, colProgress, colFPS, colDurationTime, colOutSize };

// Out-of-range values put into the settings by other means reach the engine clamped.
inline TLogLevel ClampedLogLevel(int AValue) { return static_cast<TLogLevel>(std::clamp(AValue, 0, 4)); }
inline TConvertPriority ClampedPriority(int AValue) { return static_cast<TConvertPriority>(std::clamp(AValue, 0, 3)); }

}  // namespace MainFrmRows
