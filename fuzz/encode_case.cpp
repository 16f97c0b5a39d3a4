// Writes the fuzz_zoral encoding of case files, for the seed corpus:
//   fuzz_encode_case OUT_DIR CASE.json...
// Each case gives two inputs: as it is, and with tracing forced on when it is off (so the
// trace lines of every step are exercised from the start).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "case/case_file.h"
#include "loan_input.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR CASE.json...\n", argv[0]);
    return 2;
  }
  fs::path out_dir(argv[1]);
  fs::create_directories(out_dir);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    zoral::casefile::Case c;
    try {
      c = zoral::casefile::ParseCaseText(text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      return 1;
    }
    std::string stem = fs::path(argv[i]).stem().string();
    const std::string plain = zoral::fuzz::Encode(c);
    std::ofstream(out_dir / (stem + ".bin"), std::ios::binary) << plain;
    std::erase_if(c.VSV, [](const zoral::casefile::Setting& s) {
      return zoral::core::text::Equal(s.NOMBRE, "Msp:DEBUGzoRAL");
    });
    c.VSV.push_back({"Msp:DEBUGzoRAL", std::string(1, '1')});
    const std::string traced = zoral::fuzz::Encode(c);
    if (traced != plain) std::ofstream(out_dir / (stem + "_traced.bin"), std::ios::binary) << traced;
  }
  return 0;
}
