// Ways into a converter's jobs for the tests that see only the converter's face (the window
// tests). Declared with the face alone; defined with the engine's tests (tests/engine/JobHooks.cpp),
// so that a test that calls them compiles no FFmpeg header.
#pragma once

#include <string>

class TCustomAVConverter;

namespace jobhooks {

// Job AIndex's run, when it comes, fails at once, as a conversion that raised AReason does.
void FailRunWith(TCustomAVConverter& AConverter, int AIndex, const std::string& AReason);

}  // namespace jobhooks
