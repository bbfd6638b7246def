// Stands in for the converter in the updater's tests: leaves a mark beside itself when started.
#include <filesystem>
#include <fstream>

int main() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::ofstream(self.parent_path() / "launched") << "started\n";
  return 0;
}
