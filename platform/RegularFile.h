// How both programs read the files that they find in the program folder (the update list, its
// signature and key, the install journal, the note of made folders, the installed files): whatever
// stands at the name, a FIFO, a socket or a device included, opening it never waits, and nothing
// but a regular file is read.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// The longest small file that is read: an update list as the converter downloads one, which is
// far more than any signature, key, journal or note.
inline constexpr size_t SmallFileLimit = size_t{1} << 20;

// Whether the name's last part may be a symbolic link to the file.
enum class TLinks { Follow, Refuse };

// Opens AName (in the folder ADirFd, or a path with AT_FDCWD) for reading, without waiting; -1,
// with errno set, when it cannot be opened or is not a regular file.
int OpenRegularFileAt(int ADirFd, const char* AName, TLinks ALinks);

// Reads such a file whole; false when it cannot be opened as above or read, or is longer than
// SmallFileLimit.
bool ReadSmallFileAt(int ADirFd, const char* AName, TLinks ALinks, std::string& AData);
// The same with a path, following a link at its end.
bool ReadSmallFile(const std::string& APath, std::string& AData);

}  // namespace Platform
