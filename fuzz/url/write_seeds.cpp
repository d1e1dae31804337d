// Writes each input of a URL conformance data file to a file of its own.
// usage: fuzz_url_seeds <urltestdata.json> <folder>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_url_seeds <urltestdata.json> <folder>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  const auto data = nlohmann::json::parse(in, nullptr, false);
  if (data.is_discarded() || !data.is_array()) {
    std::cerr << "fuzz_url_seeds: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::filesystem::path folder = argv[2];
  std::filesystem::create_directories(folder);
  int written = 0;
  for (const auto& c : data) {
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
    std::ofstream(folder / std::to_string(written++), std::ios::binary) << c["input"].get<std::string>();
  }
  std::cout << "fuzz_url_seeds: " << written << " seeds in " << folder << "\n";
  return 0;
}
