// How the programs order release versions: the converter offers, and the updater installs, only
// a release above the installed one.
#pragma once

#include <string>

// Versions compare part by part (parts split at "."): parts of digits as numbers, any other part
// as text, byte by byte, after every number; a version that ends where a longer one goes on is
// the smaller, and the empty version is the smallest. <0, 0 or >0 as AA is below, equal to or
// above AB.
int CompareVersions(const std::string& AA, const std::string& AB);
// True when ARelease is above AInstalled: an update, never a step back.
bool IsNewerVersion(const std::string& ARelease, const std::string& AInstalled);
