// What a killed converter or updater left beside the user's and the program's files, noted where
// the converter keeps its settings and removed at the converter's next start.
#pragma once

#include <QString>

class TLumoAVConverter;

// The converter's note of the hidden files that its jobs write in place of kept outputs: a file
// beside its settings file.
QString ReplacementRecordFile();

// Has AConverter note its hidden files there.
void UseReplacementRecord(TLumoAVConverter& AConverter);

// At the converter's start, before any job has an output: the hidden files that a killed
// converter noted, and the download leftovers of a killed updater in AProgramFolder.
void RemoveStartLeftovers(const QString& AProgramFolder);
