// Program-wide helpers of both programs: platform choice, the application title, ending the
// program, the silent abort, and starting a program by its path.
#pragma once

#include <QString>
#include <stdexcept>

class QWidget;

namespace Platform {

// A silent abort: it ends what is running and shows nothing.
class EAbort : public std::runtime_error {
public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// Before the QApplication exists: prefer xcb where DISPLAY is set and nothing else was asked.
void PreferXcbPlatform();
// Right after the QApplication exists: numbers are formatted and parsed with ".".
void FixNumericLocale();

// The program file's name up to its first ".", every character after the first in lower case.
QString TitleFromProgramName(const QString& AFileName);
QString ApplicationTitle();

// The folder of the running program file, ending in "/".
QString ProgramFolder();

// Ends the program from its message loop (queued, so that it also ends nested loops).
void RequestApplicationExit();

// Starts a program by its absolute path, detached, in its own folder. False when it did not start.
bool StartProgram(const QString& AAbsolutePath);

}  // namespace Platform
